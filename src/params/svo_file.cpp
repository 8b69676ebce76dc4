// SPDX-License-Identifier: GPL-3.0-or-later
#include "params/svo_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <limits>

#include "util/file_io.h"

namespace servoprog {

util::Result<ParamFile> ReadParamFile(const std::string& path) {
  // Only the first 95 bytes count, so no size is too large.
  const util::Result<util::InputFile> input =
      util::OpenInputFile(path, std::numeric_limits<std::uint64_t>::max(), util::InputKind::kRegularOnly);
  if (!input) return input.error();
  ParamFile file;
  file.size = input->size;
  // One byte more than a block, so a read that fills the buffer shows that the file runs on: a
  // 96-byte file gives n = 96, bytes_read 95 and longer true; a 40-byte file gives 40 and false.
  std::uint8_t buf[kParamBlockSize + 1];
  const long long n = util::ReadFull(input->fd.Get(), buf, sizeof buf);
  if (n < 0) return util::FileError("cannot read: " + util::Reason(errno));
  file.bytes_read = std::min(static_cast<std::size_t>(n), kParamBlockSize);
  file.longer = static_cast<std::size_t>(n) > kParamBlockSize;
  // Bytes past bytes_read keep the block's zeros.
  std::copy_n(buf, file.bytes_read, file.block.begin());
  return file;
}

}  // namespace servoprog
