// SPDX-License-Identifier: GPL-3.0-or-later
// The parameter block decoder and `show`'s text and JSON output over any
// file content (short, exact or long).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <sstream>

#include "cli/verb_show.h"
#include "params/param_block.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace servoprog;
  cli::ParamFile file;
  file.bytes_read = std::min(size, file.block.size());
  std::copy_n(data, file.bytes_read, file.block.begin());
  file.longer = size > file.block.size();
  file.size = size;

  for (const ParamField& f : kParamFields) (void)ReadField(file.block, f);
  (void)DecodeName(file.block);
  (void)ProductionDateText(file.block);
  (void)ShownSet(file.block);
  for (ModuleKind kind : {ModuleKind::mkNone, ModuleKind::mkFull, ModuleKind::mkReduced, ModuleKind::mkPassThrough}) {
    (void)DefaultsAllowed(kind, file.block);
  }

  const nlohmann::json j = cli::DescribeParamFile("fuzz.svo", file);
  (void)j.dump();  // throws on invalid UTF-8: every text must be valid
  std::ostringstream out;
  cli::PrintParamFile(out, "fuzz.svo", file);
  return 0;
}
