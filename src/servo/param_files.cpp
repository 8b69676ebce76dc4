// SPDX-License-Identifier: GPL-3.0-or-later
#include "servo/param_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string>

#include "util/file_io.h"

namespace servoprog {

ParamFiles::ParamFiles(ParamEditor& editor, ServoState& servo, ParamView& view)
    : editor_(editor), servo_(servo), view_(view) {}

util::CommandResult ParamFiles::imgOpenClick() {
  const auto path = view_.AskOpenFile(kOpenFilter, kOpenFilterIndex);
  // Cancelling returns before any file is touched, so the editor and current_params stay as they
  // were.
  if (!path) return {util::CommandOutcome::kCancelled, {}, {}};
  return OpenFile(*path);
}

util::CommandResult ParamFiles::imgSaveClick() {
  const auto path = view_.AskSaveFile(kSaveFilter);
  if (!path) return {util::CommandOutcome::kCancelled, {}, {}};
  return SaveFile(*path);
}

util::CommandResult ParamFiles::OpenFile(const std::string& path) {
  const util::Result<ParamFile> loaded = ReadParamFile(path);
  if (!loaded) {
    view_.ShowError("Cannot open file " + path);
    return {util::CommandOutcome::kBadInput, {}, loaded.message()};
  }
  // A short file changes only as many leading bytes as it holds.
  std::copy_n(loaded->block.begin(), loaded->bytes_read, servo_.current_params.begin());

  // current_params is already updated at this point; only a full or reduced module refreshes an
  // editor page, any other kind leaves the editor showing what it had.
  if (servo_.module_kind == ModuleKind::mkFull) editor_.ShowParams(servo_.current_params);
  else if (servo_.module_kind == ModuleKind::mkReduced) editor_.ShowReducedParams(servo_.current_params);
  return {};
}

util::CommandResult ParamFiles::SaveFile(const std::string& path) {
  // Every failure below goes through this lambda, so the user always sees the same message while
  // the returned reason says which check failed.
  auto refuse = [&](const std::string& reason) {
    view_.ShowError("Cannot create file " + path);
    return util::CommandResult{util::CommandOutcome::kBadInput, {}, reason};
  };
  // Caught before any filesystem call: an empty path or one like "cfg/" names no file.
  if (path.empty() || path.back() == '/') return refuse("is a directory");

  // The checks below look at what a symbolic link points to, not at the link itself.
  const util::Result<std::string> target = util::ResolveSymlinks(path);
  if (!target) return refuse(target.message());
  // Only a regular file (or nothing) may be replaced: a device or a FIFO is
  // no parameter file.
  struct stat existing {};
  // When stat fails, for example because the file does not exist yet, the checks are skipped and a
  // new file may be created.
  if (::stat(target->c_str(), &existing) == 0) {
    if (S_ISDIR(existing.st_mode)) return refuse("is a directory");
    if (!S_ISREG(existing.st_mode)) return refuse("not a regular file");
    // A file the user may not write stays protected, although the folder
    // would let the rename replace it.
    if (::access(target->c_str(), W_OK) != 0) return refuse(util::Reason(errno));
  }

  util::AtomicOutput out;
  if (const util::Status opened = out.Open(path); !opened) return refuse(opened.message());
  // The editor is collected only after the output has opened, so a refused path leaves
  // current_params unchanged.
  if (servo_.module_kind == ModuleKind::mkFull) editor_.CollectParams(servo_.current_params);
  else if (servo_.module_kind == ModuleKind::mkReduced) editor_.CollectReducedParams(servo_.current_params);
  // The whole block is written, current_params.size() bytes, whatever size the opened file had.
  if (const util::Status written = out.Write(servo_.current_params.data(), servo_.current_params.size()); !written)
    return refuse(written.message());
  if (const util::Status committed = out.Commit(); !committed) return refuse(committed.message());
  return {};
}

}  // namespace servoprog
