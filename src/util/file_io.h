// SPDX-License-Identifier: GPL-3.0-or-later
// Reading input files safely and replacing output files without clobbering.
//
// Reading: every input (settings, scenario, script, package, parameter file)
// goes through OpenInputFile / ReadInputFile, which refuse a directory and,
// unless asked otherwise, anything that is not a regular file (a FIFO or
// /dev/zero never ends), and check the size against a limit before a byte is
// read. Errors are util::Error: the message is a reason without the path, for
// the caller to prefix (InputFileError does): "is a directory", "not a regular
// file", "larger than N bytes" (kind kInput), "cannot open: <reason>",
// "cannot read: <reason>" (kind kFile, the system's reason).
//
// Writing: AtomicOutput writes a new file beside the target and renames it
// over the target on Commit, so a failure leaves the old file as it was.
//   - A symlink output is followed: the new file goes beside the final target
//     and replaces it, and the link stays a link. A dangling link is refused
//     ("a dangling symbolic link (...)") and stays as it was.
//   - A character device output (/dev/null) is written in place; it is never
//     turned into a regular file. Opening it never waits.
//   - A directory output is refused ("is a directory"); a FIFO, a socket or a
//     block device ("not a regular file"): writing one may wait for a reader
//     for good, or destroy what the device holds.
//   - The temporary file is removed on failure, on destruction without
//     Commit, and when SIGINT, SIGTERM or SIGHUP ends the process while it
//     exists (the signal then takes its usual course). A signal that a handler
//     of the program's own takes leaves it: the program goes on, and the
//     output is committed or discarded as usual.
//   Every output of the program (parameter files, backups, packages, the
//   emulator's state, traces) goes through it, so there is one rule for all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.h"

namespace servoprog::util {

// An open file descriptor, closed on destruction.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int Get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int Release();
  void Reset(int fd = -1);

 private:
  int fd_ = -1;
};

struct InputFile {
  UniqueFd fd;
  std::uint64_t size = 0;  // bytes, for a regular file; 0 otherwise
  bool regular = false;
};

enum class InputKind {
  kRegularOnly,  // settings, scenarios, scripts, packages
  kAnyReadable,  // readers that stop after a fixed number of bytes
};

// Opens `path` for reading. Fails for a directory, for a non-regular file
// under kRegularOnly, and for a regular file larger than `max_bytes`.
Result<InputFile> OpenInputFile(const std::string& path, std::uint64_t max_bytes, InputKind kind);

// The whole of a regular file of at most `max_bytes` bytes.
Result<std::string> ReadInputFile(const std::string& path, std::uint64_t max_bytes);

// Reads up to `size` bytes, retrying short reads and EINTR; stops at the end.
// Returns the count, or -1 with errno set.
long long ReadFull(int fd, void* buffer, std::size_t size);

// Writes all of `size` bytes, retrying short writes and EINTR. False with
// errno set on failure.
bool WriteFull(int fd, const void* data, std::size_t size);

// The system's reason for errno `code`, lower-case first letter
// ("no such file or directory").
std::string Reason(int code);

// The one message for an input file that cannot be read, from the error of
// OpenInputFile / ReadInputFile: "cannot open 'PATH': no such file or
// directory", "cannot open 'PATH': is a directory", "cannot read 'PATH':
// input/output error". The text form takes such an error's message where only
// the message was kept (a command's result, the cipher's file error).
std::string InputFileError(const std::string& path, const Error& error);
std::string InputFileError(const std::string& path, const std::string& reason);

// What CommitNew did with the name it was given.
enum class NewName {
  kTaken,  // the name exists: nothing changed, the bytes wait for another name
  kGiven,  // the bytes have the name
};

class AtomicOutput {
 public:
  AtomicOutput() = default;
  ~AtomicOutput() { Discard(); }
  AtomicOutput(const AtomicOutput&) = delete;
  AtomicOutput& operator=(const AtomicOutput&) = delete;

  // Prepares the output. The error's message is the reason ("no such file or
  // directory", "permission denied", "is a directory", ...).
  Status Open(const std::string& path);
  // A temporary file in `folder` (".<stem>-XXXXXX") for an output whose name
  // is given at the end (CommitNew).
  Status OpenIn(const std::string& folder, const std::string& stem);
  // The new file's permission bits (otherwise the old file's, or 0666 less
  // the umask; 0600 for CommitNew).
  void SetMode(unsigned mode) { mode_ = static_cast<int>(mode & 07777); }
  // The open file, for what only a descriptor can do (its times).
  int Descriptor() const { return fd_.Get(); }
  // Appends bytes. The error's message is the reason ("no space left on
  // device").
  Status Write(const void* data, std::size_t size);
  // Makes the written bytes the output's content. On an error the old content
  // stays (for a regular file).
  Status Commit();
  // Gives the written bytes the new name `path` (in the temporary file's
  // folder) unless that name exists: then kTaken, and the bytes wait for
  // another name. An error discards them.
  Result<NewName> CommitNew(const std::string& path);
  // Drops what was written; the temporary file is removed.
  void Discard();

  // The path that receives the content (the symlink's target for a link).
  const std::string& Target() const { return target_; }
  // The temporary file beside the target; empty when writing in place.
  const std::string& TempPath() const { return temp_; }

 private:
  Status OpenTemporary(std::string temp);

  std::string target_;
  std::string temp_;
  int slot_ = -1;  // in the signal-cleanup table
  UniqueFd fd_;
  bool in_place_ = false;
  int mode_ = -1;
};

// The file an output to `path` writes: symlinks followed. A dangling link is
// refused ("a dangling symbolic link (<target> does not exist)"), so that no
// output creates a file somewhere the user did not name.
Result<std::string> ResolveOutputPath(const std::string& path);

// Whether an output may go to `path`, without opening it: a name to create, a
// regular file or a character device; otherwise the reason, as Open gives it
// ("is a directory", "not a regular file", "a dangling symbolic link (...)").
Status CheckOutputPath(const std::string& path);

// For tests: a function every Commit calls just before its rename (to raise a
// signal there). nullptr removes it.
void SetBeforeRenameHook(void (*hook)());

// Replaces `path` with `contents` through AtomicOutput.
Status WriteFileAtomically(const std::string& path, std::string_view contents);

// Follows a chain of symlinks to the path that finally names a file (which
// need not exist). Fails for a loop or a link that cannot be read.
Result<std::string> ResolveSymlinks(const std::string& path);

}  // namespace servoprog::util
