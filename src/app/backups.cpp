// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/backups.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <regex>

#include "util/file_io.h"

namespace servoprog {

namespace {

// A backup's modification time is set to the instant in its name; coarse
// file systems (FAT keeps 2 s) round it, a user's file is off by far more.
constexpr std::int64_t kStampToleranceNs = 2'000'000'000;
// Backups dated further ahead than this make the folder's dates suspect.
constexpr std::int64_t kFutureToleranceNs = 60'000'000'000;

std::int64_t ToNs(std::chrono::system_clock::time_point when) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
}

// Creates `path` and its missing parents with mode 0700.
bool MakeFolders(const std::string& path) {
  if (path.empty()) return false;
  for (std::size_t at = 1; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != '/') continue;
    const std::string part = path.substr(0, at);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string TimeText(std::chrono::system_clock::time_point when) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
  const std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  ::gmtime_r(&secs, &tm);
  char text[64];
  std::snprintf(text, sizeof text, "%04d%02d%02d-%02d%02d%02d-%03d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
  return text;
}

std::string DateText(std::int64_t ns) {
  const std::time_t secs = static_cast<std::time_t>(ns / 1000000000);
  std::tm tm{};
  ::gmtime_r(&secs, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm);
  return text;
}

// Held while a backup is linked into place and the folder pruned: another run
// pruning the same folder at the same time would count the other's fresh
// backup among the oldest, and the two could leave none. The lock is on the
// folder itself, so it adds no file; a lock that cannot be had (a file
// system without locks) is gone without.
class FolderLock {
 public:
  explicit FolderLock(const std::string& folder)
      : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ < 0) return;
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~FolderLock() {
    if (fd_ >= 0) ::close(fd_);  // closing lets the lock go
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int fd_;
};

}  // namespace

std::optional<std::int64_t> BackupStore::NameTimeMs(const std::string& file_name) {
  // <servo name>_<firmware>_<YYYYMMDD-HHMMSS-mmm>[-N].svo, both names from SanitiseName.
  static const std::regex kName(R"(^[A-Za-z0-9_-]+_[A-Za-z0-9_-]+_(\d{4})(\d{2})(\d{2})-(\d{2})(\d{2})(\d{2})-(\d{3})(-[1-9]\d{0,2})?\.svo$)");
  std::smatch m;
  if (file_name.size() > 120 || !std::regex_match(file_name, m, kName)) return std::nullopt;
  auto field = [&](int i) { return std::stoi(m[i].str()); };
  std::tm tm{};
  tm.tm_year = field(1) - 1900;
  tm.tm_mon = field(2) - 1;
  tm.tm_mday = field(3);
  tm.tm_hour = field(4);
  tm.tm_min = field(5);
  tm.tm_sec = field(6);
  const int mon = tm.tm_mon, mday = tm.tm_mday, hour = tm.tm_hour, min = tm.tm_min, sec = tm.tm_sec;
  const std::time_t secs = ::timegm(&tm);
  // timegm normalises: a day 32 or a minute 61 is no name we wrote.
  if (secs == static_cast<std::time_t>(-1) || tm.tm_mon != mon || tm.tm_mday != mday || tm.tm_hour != hour ||
      tm.tm_min != min || tm.tm_sec != sec) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(secs) * 1000 + field(7);
}

std::string DefaultBackupFolder() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
    return std::string(xdg) + "/servoprog/backups";
  }
  if (const char* home = std::getenv("HOME"); home && *home) {
    return std::string(home) + "/.local/share/servoprog/backups";
  }
  return {};
}

std::string EmulatedBackupFolder(const std::string& folder) {
  std::string base = folder;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base + "-emulated";
}

BackupStore::BackupStore(std::string folder, std::size_t max_files, WallClock wall_clock, Warn warn)
    : folder_(std::move(folder)),
      max_files_(max_files == 0 ? 1 : max_files),
      wall_clock_(wall_clock ? std::move(wall_clock) : WallClock([] { return std::chrono::system_clock::now(); })),
      warn_(std::move(warn)) {}

std::string BackupStore::SanitiseName(const std::string& name) {
  std::string out;
  for (unsigned char c : name) {
    if (out.size() >= 32) break;
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_';
    out += keep ? static_cast<char>(c) : '_';
  }
  // Blanks and '*' pad short names: trailing ones say nothing.
  while (!out.empty() && out.back() == '_') out.pop_back();
  return out.empty() ? "servo" : out;
}

void BackupStore::WarnOnce(const std::string& message) {
  if (warned_) return;
  warned_ = true;
  if (warn_) warn_(message);
}

std::optional<std::string> BackupStore::Keep(const ParamBlock& block, const std::string& servo_name,
                                             const std::string& firmware) {
  if (!Enabled()) {
    if (!off_warning_.empty()) WarnOnce(off_warning_);
    return std::nullopt;
  }
  const util::Result<std::string> kept = WriteBackup(block, servo_name, firmware);
  if (!kept) {
    WarnOnce("servoprog: warning: cannot keep a backup in " + folder_ + ": " + kept.message() +
             "; backups are skipped");
    return std::nullopt;
  }
  return *kept;
}

util::Result<std::string> BackupStore::WriteBackup(const ParamBlock& block, const std::string& servo_name,
                                                   const std::string& firmware) {
  if (!MakeFolders(folder_)) return util::FileError(util::Reason(errno == 0 ? ENOTDIR : errno));

  // Through the one atomic writer: a signal never leaves its temporary file.
  util::AtomicOutput out;
  if (util::Status opened = out.OpenIn(folder_, "backup"); !opened) return opened.error();
  out.SetMode(0600);
  const auto when = wall_clock_();
  if (util::Status written = out.Write(block.data(), block.size()); !written) return written.error();
  // The file's time is the backup's time, so the listing and the pruning
  // follow the same clock as the names.
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
  const timespec times[2] = {{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)},
                             {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)}};
  (void)::futimens(out.Descriptor(), times);

  const std::string version = SanitiseName(firmware.empty() ? "unknown" : firmware);
  const std::string stem = folder_ + "/" + SanitiseName(servo_name) + "_" + version + "_" + TimeText(when);
  // A name is never replaced: a second backup in the same millisecond takes
  // the next number.
  const FolderLock locked(folder_);
  for (int n = 0; n < 1000; ++n) {
    const std::string candidate = stem + (n == 0 ? "" : "-" + std::to_string(n)) + ".svo";
    const util::Result<util::NewName> named = out.CommitNew(candidate);
    if (!named) return named.error();
    if (*named == util::NewName::kGiven) {
      Prune(candidate, when);
      return candidate;
    }
  }
  return util::FileError(util::Reason(EEXIST));
}

std::vector<BackupEntry> BackupStore::List(const std::string& folder) {
  std::vector<BackupEntry> entries;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return entries;
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    const std::optional<std::int64_t> named_ms = NameTimeMs(name);
    if (!named_ms) continue;
    const std::string path = folder + "/" + name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != static_cast<off_t>(kParamBlockSize)) {
      continue;
    }
    const std::int64_t mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    const std::int64_t off = mtime_ns - *named_ms * 1000000;
    if (off <= -kStampToleranceNs || off >= kStampToleranceNs) continue;
    entries.push_back({path, name, mtime_ns, static_cast<std::uint64_t>(st.st_size)});
  }
  ::closedir(dir);
  // Newest first; within the same instant the later name (its time, then its number) first.
  std::sort(entries.begin(), entries.end(), [](const BackupEntry& a, const BackupEntry& b) {
    if (a.mtime_ns != b.mtime_ns) return a.mtime_ns > b.mtime_ns;
    return a.file_name > b.file_name;
  });
  return entries;
}

void BackupStore::Prune(const std::string& just_written, std::chrono::system_clock::time_point now) {
  // The folder is listed once per run and then only when the count of files
  // this run knows of passes the cap, so a batch does not scan it per servo.
  if (known_files_ && ++*known_files_ <= max_files_) return;
  std::vector<BackupEntry> entries = List(folder_);
  // The backup just written always stays, even when a clock set back puts
  // it behind all the others.
  std::erase_if(entries, [&](const BackupEntry& e) { return e.path == just_written; });
  const std::int64_t now_ns = ToNs(now);
  const auto future = std::count_if(entries.begin(), entries.end(),
                                    [&](const BackupEntry& e) { return e.mtime_ns > now_ns + kFutureToleranceNs; });
  if (future > 0 && !warned_dates_) {
    warned_dates_ = true;
    if (warn_) {
      warn_("servoprog: warning: " + std::to_string(future) + " backup(s) in " + folder_ +
            " are dated after the current time (" + DateText(now_ns) +
            "); is the system clock right? The new backup is kept; the oldest by date are pruned");
    }
  }
  for (std::size_t i = max_files_ - 1; i < entries.size(); ++i) ::unlink(entries[i].path.c_str());
  known_files_ = std::min(entries.size() + 1, max_files_);
}

}  // namespace servoprog
