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

  if (servo_.module_kind == ModuleKind::mkFull) editor_.ShowParams(servo_.current_params);
  else if (servo_.module_kind == ModuleKind::mkReduced) editor_.ShowReducedParams(servo_.current_params);
  return {};
}

util::CommandResult ParamFiles::SaveFile(const std::string& path) {
  auto refuse = [&](const std::string& reason) {
    view_.ShowError("Cannot create file " + path);
    return util::CommandResult{util::CommandOutcome::kBadInput, {}, reason};
  };
  if (path.empty() || path.back() == '/') return refuse("is a directory");

  std::string target;
  std::string reason;
  if (!util::ResolveSymlinks(path, target, reason)) return refuse(reason);
  // Only a regular file (or nothing) may be replaced: a device or a FIFO is
  // no parameter file.
  struct stat existing {};
  if (::stat(target.c_str(), &existing) == 0) {
    if (S_ISDIR(existing.st_mode)) return refuse("is a directory");
    if (!S_ISREG(existing.st_mode)) return refuse("not a regular file");
    // A file the user may not write stays protected, although the folder
    // would let the rename replace it.
    if (::access(target.c_str(), W_OK) != 0) return refuse(util::Reason(errno));
  }

  util::AtomicOutput out;
  if (!out.Open(path, reason)) return refuse(reason);
  if (servo_.module_kind == ModuleKind::mkFull) editor_.CollectParams(servo_.current_params);
  else if (servo_.module_kind == ModuleKind::mkReduced) editor_.CollectReducedParams(servo_.current_params);
  if (!out.Write(servo_.current_params.data(), servo_.current_params.size(), reason) || !out.Commit(reason))
    return refuse(reason);
  return {};
}

}  // namespace servoprog
