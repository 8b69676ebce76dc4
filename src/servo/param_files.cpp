#include "servo/param_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

namespace servoprog {

namespace {

// Reads up to `size` bytes; short files give fewer. -1 on a read error.
ssize_t ReadUpTo(int fd, std::uint8_t* buffer, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd, buffer + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

bool WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Where a save really goes: through a symbolic link to the file it names, so
// the link stays a link.
std::string SaveTarget(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    if (char* real = ::realpath(path.c_str(), nullptr)) {
      std::string target(real);
      std::free(real);
      return target;
    }
  }
  return path;
}

std::string FolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

ParamFiles::ParamFiles(ParamEditor& editor, ServoState& servo, ParamView& view)
    : editor_(editor), servo_(servo), view_(view) {}

void ParamFiles::imgOpenClick() {
  const auto path = view_.AskOpenFile(kOpenFilter, kOpenFilterIndex);
  if (!path) return;
  OpenFile(*path);
}

void ParamFiles::imgSaveClick() {
  const auto path = view_.AskSaveFile(kSaveFilter);
  if (!path) return;
  SaveFile(*path);
}

bool ParamFiles::OpenFile(const std::string& path) {
  // Non-blocking, so a FIFO cannot hold the window; only regular files are
  // taken as parameter files.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) ::close(fd);
    view_.ShowError("Cannot open file " + path);
    return false;
  }
  ParamBlock loaded{};
  const ssize_t n = ReadUpTo(fd, loaded.data(), loaded.size());
  ::close(fd);
  if (n < 0) {
    view_.ShowError("Cannot open file " + path);
    return false;
  }
  // A short file changes only as many leading bytes as it holds.
  std::copy_n(loaded.begin(), static_cast<std::size_t>(n), servo_.current_params.begin());

  if (servo_.module_kind == ModuleKind::mkFull) editor_.ShowParams(servo_.current_params);
  else if (servo_.module_kind == ModuleKind::mkReduced) editor_.ShowReducedParams(servo_.current_params);
  return true;
}

bool ParamFiles::SaveFile(const std::string& path) {
  const std::string target = SaveTarget(path);
  auto refuse = [&] {
    view_.ShowError("Cannot create file " + path);
    return false;
  };

  // Only a regular file (or nothing) may be replaced.
  struct stat existing {};
  const bool exists = ::stat(target.c_str(), &existing) == 0;
  if (exists && !S_ISREG(existing.st_mode)) return refuse();
  // A file the user may not write stays protected, although the folder would
  // let the rename replace it.
  if (exists && ::access(target.c_str(), W_OK) != 0) return refuse();
  if (target.empty() || target.back() == '/') return refuse();

  std::string temp = FolderOf(target) + "/.svo-XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return refuse();
  auto fail = [&] {
    ::close(fd);
    ::unlink(temp.c_str());
    return refuse();
  };

  // An existing file keeps its permissions; a new one gets the usual ones.
  mode_t mode = 0666;
  if (exists) {
    mode = existing.st_mode & 07777;
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode &= ~mask;
  }
  if (::fchmod(fd, mode) != 0) return fail();

  if (servo_.module_kind == ModuleKind::mkFull) editor_.CollectParams(servo_.current_params);
  else if (servo_.module_kind == ModuleKind::mkReduced) editor_.CollectReducedParams(servo_.current_params);

  if (!WriteAll(fd, servo_.current_params.data(), servo_.current_params.size())) return fail();
  if (::fsync(fd) != 0) return fail();
  if (::close(fd) != 0) {
    ::unlink(temp.c_str());
    return refuse();
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    ::unlink(temp.c_str());
    return refuse();
  }
  return true;
}

}  // namespace servoprog
