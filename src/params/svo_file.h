// SPDX-License-Identifier: GPL-3.0-or-later
// The one reader of parameter files (.svo): Open, show, diff, batch and edit
// all read through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "params/param_block.h"
#include "util/result.h"

namespace servoprog {

// A parameter file as read: its first 95 bytes over zeros.
struct ParamFile {
  ParamBlock block{};
  std::size_t bytes_read = 0;          // 0..95
  bool longer = false;                 // more than 95 bytes follow
  std::optional<std::uintmax_t> size;  // the file's size
};

// Reads the first 95 bytes of `path`, which must be a regular file: a FIFO or
// a device is refused at once, never waited on. The error is util's input
// file error ("cannot open: no such file or directory", "is a directory", "not
// a regular file", "cannot read: <reason>"); util::InputFileError words it
// with the path.
util::Result<ParamFile> ReadParamFile(const std::string& path);

}  // namespace servoprog
