// SPDX-License-Identifier: GPL-3.0-or-later
#include "util/file_io.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>

#include <pthread.h>

namespace servoprog::util {

namespace {

// Temporary files that a signal must not leave behind. The handler only reads
// the table, so it stays async-signal-safe.
constexpr int kCleanupSlots = 32;
struct CleanupSlot {
  std::atomic<bool> used{false};
  char path[PATH_MAX] = {};
};
CleanupSlot g_slots[kCleanupSlots];
std::mutex g_slots_mutex;

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction g_previous[3];

void (*g_before_rename)() = nullptr;

// A signal that ends the process removes the temporaries first. One that a
// handler of the program's own takes (a command that finishes before it
// stops) leaves them: the process goes on and commits or discards them.
void RemoveTemporaries(int sig) {
  const int saved = errno;
  for (int i = 0; i < 3; ++i) {
    if (kSignals[i] != sig) continue;
    const struct sigaction& prev = g_previous[i];
    if ((prev.sa_flags & SA_SIGINFO) == 0 && prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN) {
      prev.sa_handler(sig);
    } else if ((prev.sa_flags & SA_SIGINFO) == 0 && prev.sa_handler == SIG_DFL) {
      for (CleanupSlot& slot : g_slots) {
        if (slot.used.load(std::memory_order_acquire)) ::unlink(slot.path);
      }
      ::sigaction(sig, &prev, nullptr);
      ::raise(sig);
    }
  }
  errno = saved;
}

// Puts the cleanup handler in front of whatever handles the signals now. A
// program handler installed later and restored since is taken in again, so
// the handler follows the program's own changes.
void InstallHandlers() {
  for (int i = 0; i < 3; ++i) {
    struct sigaction current {};
    if (::sigaction(kSignals[i], nullptr, &current) != 0) continue;
    // A signal the program ignores stays ignored; an SA_SIGINFO handler is left alone.
    if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler == SIG_IGN) continue;
    if (current.sa_handler == RemoveTemporaries) continue;
    struct sigaction ours {};
    ours.sa_handler = RemoveTemporaries;
    sigemptyset(&ours.sa_mask);
    ours.sa_flags = SA_RESTART;
    g_previous[i] = current;
    ::sigaction(kSignals[i], &ours, nullptr);
  }
}

// Holds SIGINT, SIGTERM and SIGHUP back for its lifetime, so that a temporary
// file and its entry in the table come and go together.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kSignals) sigaddset(&set, sig);
    ::pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~SignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t old_;
};

// Called with the signals held.
int RegisterTemporary(const std::string& path) {
  if (path.size() >= PATH_MAX) return -1;
  std::lock_guard<std::mutex> lock(g_slots_mutex);
  InstallHandlers();
  for (int i = 0; i < kCleanupSlots; ++i) {
    if (g_slots[i].used.load(std::memory_order_relaxed)) continue;
    std::memcpy(g_slots[i].path, path.c_str(), path.size() + 1);
    g_slots[i].used.store(true, std::memory_order_release);
    return i;
  }
  return -1;
}

void UnregisterTemporary(int slot) {
  if (slot < 0) return;
  std::lock_guard<std::mutex> lock(g_slots_mutex);
  g_slots[slot].used.store(false, std::memory_order_release);
}

std::string DirName(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) Reset(other.Release());
  return *this;
}

int UniqueFd::Release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void UniqueFd::Reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

std::string InputFileError(const std::string& path, const std::string& error) {
  const std::string quoted = "'" + path + "'";
  for (const char* verb : {"cannot open", "cannot read"}) {
    const std::string prefix = std::string(verb) + ": ";
    if (error.rfind(prefix, 0) == 0) return std::string(verb) + " " + quoted + ": " + error.substr(prefix.size());
  }
  return "cannot open " + quoted + (error.empty() ? "" : ": " + error);
}

std::string Reason(int code) {
  std::string text = std::strerror(code);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

bool OpenInputFile(const std::string& path, std::uint64_t max_bytes, InputKind kind, InputFile& file,
                   std::string& error) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer; cleared below.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd) {
    error = errno == EISDIR ? "is a directory" : "cannot open: " + Reason(errno);
    return false;
  }
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) {
    error = "cannot read: " + Reason(errno);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    error = "is a directory";
    return false;
  }
  file.regular = S_ISREG(st.st_mode);
  if (!file.regular && kind == InputKind::kRegularOnly) {
    error = "not a regular file";
    return false;
  }
  if (file.regular && static_cast<std::uint64_t>(st.st_size) > max_bytes) {
    error = "larger than " + std::to_string(max_bytes) + " bytes";
    return false;
  }
  const int flags = ::fcntl(fd.Get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK);
  file.size = file.regular ? static_cast<std::uint64_t>(st.st_size) : 0;
  file.fd = std::move(fd);
  return true;
}

long long ReadFull(int fd, void* buffer, std::size_t size) {
  auto* p = static_cast<char*>(buffer);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd, p + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<long long>(done);
}

bool WriteFull(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool ReadInputFile(const std::string& path, std::uint64_t max_bytes, std::string& data, std::string& error) {
  InputFile file;
  if (!OpenInputFile(path, max_bytes, InputKind::kRegularOnly, file, error)) return false;
  data.clear();
  data.resize(static_cast<std::size_t>(file.size));
  const long long n = ReadFull(file.fd.Get(), data.data(), data.size());
  if (n < 0) {
    error = "cannot read: " + Reason(errno);
    data.clear();
    return false;
  }
  data.resize(static_cast<std::size_t>(n));
  // The file may have grown since it was measured: read on, within the limit.
  char extra[4096];
  for (;;) {
    const long long more = ReadFull(file.fd.Get(), extra, sizeof extra);
    if (more < 0) {
      error = "cannot read: " + Reason(errno);
      data.clear();
      return false;
    }
    if (more == 0) break;
    if (data.size() + static_cast<std::size_t>(more) > max_bytes) {
      error = "larger than " + std::to_string(max_bytes) + " bytes";
      data.clear();
      return false;
    }
    data.append(extra, static_cast<std::size_t>(more));
  }
  return true;
}

bool ResolveSymlinks(const std::string& path, std::string& resolved, std::string& error) {
  std::string current = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      resolved = current;
      return true;
    }
    char buf[PATH_MAX];
    const ssize_t n = ::readlink(current.c_str(), buf, sizeof buf - 1);
    if (n < 0) {
      error = "cannot follow the link: " + Reason(errno);
      return false;
    }
    std::string target(buf, static_cast<std::size_t>(n));
    current = (!target.empty() && target[0] == '/') ? target : DirName(current) + "/" + target;
  }
  error = Reason(ELOOP);
  return false;
}

bool AtomicOutput::Open(const std::string& path, std::string& error) {
  Discard();
  if (path.empty()) {
    error = Reason(ENOENT);
    return false;
  }
  if (!ResolveOutputPath(path, target_, error)) return false;
  struct stat st {};
  if (::stat(target_.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      error = "is a directory";
      return false;
    }
    if (!S_ISREG(st.st_mode)) {
      // A device node, FIFO or socket is written in place, never replaced.
      fd_.Reset(::open(target_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
      if (!fd_) {
        error = Reason(errno);
        return false;
      }
      in_place_ = true;
      return true;
    }
  }
  if (!target_.empty() && target_.back() == '/') {
    error = "is a directory";
    return false;
  }
  const std::string name = target_.substr(target_.rfind('/') == std::string::npos ? 0 : target_.rfind('/') + 1);
  return OpenTemporary(DirName(target_) + "/." + name + ".XXXXXX", error);
}

bool AtomicOutput::OpenIn(const std::string& folder, const std::string& stem, std::string& error) {
  Discard();
  target_.clear();
  return OpenTemporary(folder + "/." + stem + "-XXXXXX", error);
}

bool AtomicOutput::OpenTemporary(std::string temp, std::string& error) {
  SignalsHeld held;
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    error = Reason(errno);
    return false;
  }
  fd_.Reset(fd);
  temp_ = temp;
  slot_ = RegisterTemporary(temp_);
  return true;
}

bool AtomicOutput::Write(const void* data, std::size_t size, std::string& error) {
  if (!fd_) {
    error = Reason(EBADF);
    return false;
  }
  if (!WriteFull(fd_.Get(), data, size)) {
    error = Reason(errno);
    return false;
  }
  return true;
}

bool AtomicOutput::Commit(std::string& error) {
  if (!fd_) {
    error = Reason(EBADF);
    return false;
  }
  if (in_place_) {
    const int fd = fd_.Release();
    if (::close(fd) != 0 && errno != EINTR) {
      error = Reason(errno);
      return false;
    }
    in_place_ = false;
    return true;
  }
  // The new file gets the old one's mode, or the usual one for a new file
  // (mkstemp makes it private).
  struct stat st {};
  mode_t mode;
  if (mode_ >= 0) {
    mode = static_cast<mode_t>(mode_);
  } else if (::stat(target_.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    mode = st.st_mode & 07777;
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  if (::fchmod(fd_.Get(), mode) != 0 || ::fsync(fd_.Get()) != 0) {
    error = Reason(errno);
    Discard();
    return false;
  }
  const int fd = fd_.Release();
  if (::close(fd) != 0) {
    error = Reason(errno);
    Discard();
    return false;
  }
  if (g_before_rename != nullptr) g_before_rename();
  SignalsHeld held;
  if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    error = Reason(errno);
    Discard();
    return false;
  }
  UnregisterTemporary(slot_);
  slot_ = -1;
  temp_.clear();
  return true;
}

void AtomicOutput::Discard() {
  SignalsHeld held;
  fd_.Reset();
  if (!temp_.empty()) ::unlink(temp_.c_str());
  UnregisterTemporary(slot_);
  slot_ = -1;
  temp_.clear();
  in_place_ = false;
}

bool AtomicOutput::CommitNew(const std::string& path, bool& exists, std::string& error) {
  exists = false;
  if (temp_.empty()) {
    error = Reason(EBADF);
    return false;
  }
  if (fd_) {
    const mode_t mode = mode_ >= 0 ? static_cast<mode_t>(mode_) : 0600;
    if (::fchmod(fd_.Get(), mode) != 0 || ::fsync(fd_.Get()) != 0 || ::close(fd_.Release()) != 0) {
      error = Reason(errno);
      Discard();
      return false;
    }
  }
  if (g_before_rename != nullptr) g_before_rename();
  SignalsHeld held;
  // link() never replaces an existing name.
  if (::link(temp_.c_str(), path.c_str()) != 0) {
    exists = errno == EEXIST;
    error = Reason(errno);
    if (!exists) Discard();
    return false;
  }
  target_ = path;
  Discard();
  return true;
}

bool ResolveOutputPath(const std::string& path, std::string& target, std::string& error) {
  if (!ResolveSymlinks(path, target, error)) return false;
  struct stat st {};
  if (target != path && ::lstat(target.c_str(), &st) != 0 && errno == ENOENT) {
    // Writing would create a file wherever the link points: refuse, and keep the link.
    error = "a dangling symbolic link (" + target + " does not exist)";
    return false;
  }
  return true;
}

void SetBeforeRenameHook(void (*hook)()) { g_before_rename = hook; }

bool WriteFileAtomically(const std::string& path, std::string_view contents, std::string& error) {
  AtomicOutput out;
  return out.Open(path, error) && out.Write(contents.data(), contents.size(), error) && out.Commit(error);
}

}  // namespace servoprog::util
