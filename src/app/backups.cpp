#include "app/backups.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "util/file_io.h"

namespace servoprog {

namespace {

bool IsSvoName(const std::string& name) {
  return name.size() > 4 && name[0] != '.' && name.compare(name.size() - 4, 4, ".svo") == 0;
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

}  // namespace

std::string DefaultBackupFolder() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
    return std::string(xdg) + "/servoprog/backups";
  }
  if (const char* home = std::getenv("HOME"); home && *home) {
    return std::string(home) + "/.local/share/servoprog/backups";
  }
  return {};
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

std::string BackupStore::Keep(const ParamBlock& block, const std::string& servo_name, const std::string& firmware) {
  if (!Enabled()) return {};
  auto failed = [&](const std::string& reason) {
    WarnOnce("servoprog: warning: cannot keep a backup in " + folder_ + ": " + reason + "; backups are skipped");
    return std::string();
  };
  if (!MakeFolders(folder_)) return failed(util::Reason(errno == 0 ? ENOTDIR : errno));

  // Through the one atomic writer: a signal never leaves its temporary file.
  util::AtomicOutput out;
  std::string error;
  if (!out.OpenIn(folder_, "backup", error)) return failed(error);
  out.SetMode(0600);
  const auto when = wall_clock_();
  if (!out.Write(block.data(), block.size(), error)) return failed(error);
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
  for (int n = 0; n < 1000; ++n) {
    const std::string candidate = stem + (n == 0 ? "" : "-" + std::to_string(n)) + ".svo";
    bool exists = false;
    if (out.CommitNew(candidate, exists, error)) {
      Prune();
      return candidate;
    }
    if (!exists) return failed(error);
  }
  return failed(util::Reason(EEXIST));
}

std::vector<BackupEntry> BackupStore::List(const std::string& folder) {
  std::vector<BackupEntry> entries;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return entries;
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (!IsSvoName(name)) continue;
    const std::string path = folder + "/" + name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    entries.push_back({path, name,
                       static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec,
                       static_cast<std::uint64_t>(st.st_size)});
  }
  ::closedir(dir);
  // Newest first; within the same instant the later name (its time, then its number) first.
  std::sort(entries.begin(), entries.end(), [](const BackupEntry& a, const BackupEntry& b) {
    if (a.mtime_ns != b.mtime_ns) return a.mtime_ns > b.mtime_ns;
    return a.file_name > b.file_name;
  });
  return entries;
}

void BackupStore::Prune() {
  // The folder is listed once per run and then only when the count of files
  // this run knows of passes the cap, so a batch does not scan it per servo.
  if (known_files_ && ++*known_files_ <= max_files_) return;
  auto entries = List(folder_);
  for (std::size_t i = max_files_; i < entries.size(); ++i) ::unlink(entries[i].path.c_str());
  known_files_ = std::min(entries.size(), max_files_);
}

}  // namespace servoprog
