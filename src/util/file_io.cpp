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
#include <optional>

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

std::string InputFileError(const std::string& path, const std::string& reason) {
  const std::string quoted = "'" + path + "'";
  for (const char* verb : {"cannot open", "cannot read"}) {
    const std::string prefix = std::string(verb) + ": ";
    if (reason.rfind(prefix, 0) == 0) return std::string(verb) + " " + quoted + ": " + reason.substr(prefix.size());
  }
  return "cannot open " + quoted + (reason.empty() ? "" : ": " + reason);
}

std::string InputFileError(const std::string& path, const Error& error) { return InputFileError(path, error.message); }

std::string Reason(int code) {
  std::string text = std::strerror(code);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

Result<InputFile> OpenInputFile(const std::string& path, std::uint64_t max_bytes, InputKind kind) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer; cleared below.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd) return errno == EISDIR ? InputError("is a directory") : FileError("cannot open: " + Reason(errno));
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) return FileError("cannot read: " + Reason(errno));
  if (S_ISDIR(st.st_mode)) return InputError("is a directory");
  InputFile file;
  file.regular = S_ISREG(st.st_mode);
  if (!file.regular && kind == InputKind::kRegularOnly) return InputError("not a regular file");
  if (file.regular && static_cast<std::uint64_t>(st.st_size) > max_bytes) {
    return InputError("larger than " + std::to_string(max_bytes) + " bytes");
  }
  const int flags = ::fcntl(fd.Get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK);
  file.size = file.regular ? static_cast<std::uint64_t>(st.st_size) : 0;
  file.fd = std::move(fd);
  return file;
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

Result<std::string> ReadInputFile(const std::string& path, std::uint64_t max_bytes) {
  Result<InputFile> file = OpenInputFile(path, max_bytes, InputKind::kRegularOnly);
  if (!file) return file.error();
  std::string data(static_cast<std::size_t>(file->size), '\0');
  const long long n = ReadFull(file->fd.Get(), data.data(), data.size());
  if (n < 0) return FileError("cannot read: " + Reason(errno));
  data.resize(static_cast<std::size_t>(n));
  // The file may have grown since it was measured: read on, within the limit.
  char extra[4096];
  for (;;) {
    const long long more = ReadFull(file->fd.Get(), extra, sizeof extra);
    if (more < 0) return FileError("cannot read: " + Reason(errno));
    if (more == 0) break;
    if (data.size() + static_cast<std::size_t>(more) > max_bytes) {
      return InputError("larger than " + std::to_string(max_bytes) + " bytes");
    }
    data.append(extra, static_cast<std::size_t>(more));
  }
  return data;
}

Result<std::string> ResolveSymlinks(const std::string& path) {
  std::string current = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    char buf[PATH_MAX];
    const ssize_t n = ::readlink(current.c_str(), buf, sizeof buf - 1);
    if (n < 0) return FileError("cannot follow the link: " + Reason(errno));
    std::string target(buf, static_cast<std::size_t>(n));
    current = (!target.empty() && target[0] == '/') ? target : DirName(current) + "/" + target;
  }
  return FileError(Reason(ELOOP));
}

namespace {

// What an output may not be: a directory, or what is neither a regular file
// nor a character device. Empty when `mode` is fine.
std::optional<Error> RefusedOutputType(mode_t mode) {
  if (S_ISDIR(mode)) return InputError("is a directory");
  if (!S_ISREG(mode) && !S_ISCHR(mode)) return InputError("not a regular file");
  return std::nullopt;
}

}  // namespace

Status CheckOutputPath(const std::string& path) {
  if (path.empty()) return FileError(Reason(ENOENT));
  Result<std::string> target = ResolveOutputPath(path);
  if (!target) return target.error();
  struct stat st {};
  if (::stat(target->c_str(), &st) == 0) {
    if (std::optional<Error> refused = RefusedOutputType(st.st_mode)) return *refused;
  }
  if (!target->empty() && target->back() == '/') return InputError("is a directory");
  return {};
}

Status AtomicOutput::Open(const std::string& path) {
  Discard();
  if (path.empty()) return FileError(Reason(ENOENT));
  Result<std::string> target = ResolveOutputPath(path);
  if (!target) return target.error();
  target_ = std::move(*target);
  struct stat st {};
  if (::stat(target_.c_str(), &st) == 0) {
    if (std::optional<Error> refused = RefusedOutputType(st.st_mode)) return *refused;
    if (!S_ISREG(st.st_mode)) {
      // A character device is written in place, never replaced. O_NONBLOCK:
      // the open must not wait (a FIFO put there since the check fails at
      // once instead); cleared for the writes.
      fd_.Reset(::open(target_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
      if (!fd_) return FileError(Reason(errno));
      struct stat opened {};
      if (::fstat(fd_.Get(), &opened) != 0) return FileError(Reason(errno));
      if (std::optional<Error> refused = RefusedOutputType(opened.st_mode)) {
        fd_.Reset();
        return *refused;
      }
      const int flags = ::fcntl(fd_.Get(), F_GETFL);
      if (flags >= 0) ::fcntl(fd_.Get(), F_SETFL, flags & ~O_NONBLOCK);
      in_place_ = true;
      return {};
    }
  }
  if (!target_.empty() && target_.back() == '/') return InputError("is a directory");
  const std::string name = target_.substr(target_.rfind('/') == std::string::npos ? 0 : target_.rfind('/') + 1);
  return OpenTemporary(DirName(target_) + "/." + name + ".XXXXXX");
}

Status AtomicOutput::OpenIn(const std::string& folder, const std::string& stem) {
  Discard();
  target_.clear();
  return OpenTemporary(folder + "/." + stem + "-XXXXXX");
}

Status AtomicOutput::OpenTemporary(std::string temp) {
  SignalsHeld held;
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return FileError(Reason(errno));
  fd_.Reset(fd);
  temp_ = temp;
  slot_ = RegisterTemporary(temp_);
  return {};
}

Status AtomicOutput::Write(const void* data, std::size_t size) {
  if (!fd_) return FileError(Reason(EBADF));
  if (!WriteFull(fd_.Get(), data, size)) return FileError(Reason(errno));
  return {};
}

Status AtomicOutput::Commit() {
  if (!fd_) return FileError(Reason(EBADF));
  if (in_place_) {
    const int fd = fd_.Release();
    if (::close(fd) != 0 && errno != EINTR) return FileError(Reason(errno));
    in_place_ = false;
    return {};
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
  // Each failure below discards the temporary file after taking errno.
  auto fail = [this] {
    Error error = FileError(Reason(errno));
    Discard();
    return error;
  };
  if (::fchmod(fd_.Get(), mode) != 0 || ::fsync(fd_.Get()) != 0) return fail();
  if (::close(fd_.Release()) != 0) return fail();
  if (g_before_rename != nullptr) g_before_rename();
  SignalsHeld held;
  if (::rename(temp_.c_str(), target_.c_str()) != 0) return fail();
  UnregisterTemporary(slot_);
  slot_ = -1;
  temp_.clear();
  return {};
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

Result<NewName> AtomicOutput::CommitNew(const std::string& path) {
  if (temp_.empty()) return FileError(Reason(EBADF));
  auto fail = [this] {
    Error error = FileError(Reason(errno));
    Discard();
    return error;
  };
  if (fd_) {
    const mode_t mode = mode_ >= 0 ? static_cast<mode_t>(mode_) : 0600;
    if (::fchmod(fd_.Get(), mode) != 0 || ::fsync(fd_.Get()) != 0 || ::close(fd_.Release()) != 0) return fail();
  }
  if (g_before_rename != nullptr) g_before_rename();
  SignalsHeld held;
  // link() never replaces an existing name.
  if (::link(temp_.c_str(), path.c_str()) != 0) {
    if (errno == EEXIST) return NewName::kTaken;
    return fail();
  }
  target_ = path;
  Discard();
  return NewName::kGiven;
}

Result<std::string> ResolveOutputPath(const std::string& path) {
  Result<std::string> target = ResolveSymlinks(path);
  if (!target) return target;
  struct stat st {};
  if (*target != path && ::lstat(target->c_str(), &st) != 0 && errno == ENOENT) {
    // Writing would create a file wherever the link points: refuse, and keep the link.
    return InputError("a dangling symbolic link (" + *target + " does not exist)");
  }
  return target;
}

void SetBeforeRenameHook(void (*hook)()) { g_before_rename = hook; }

Status WriteFileAtomically(const std::string& path, std::string_view contents) {
  AtomicOutput out;
  if (Status opened = out.Open(path); !opened) return opened;
  if (Status written = out.Write(contents.data(), contents.size()); !written) return written;
  return out.Commit();
}

}  // namespace servoprog::util
