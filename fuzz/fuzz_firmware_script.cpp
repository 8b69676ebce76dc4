// SPDX-License-Identifier: GPL-3.0-or-later
// The firmware script loader and every per-line parse an update would run.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "firmware/firmware_script.h"

// Each input is treated as one whole script text; the loop below then runs the same per-line
// parsers an update would use, on every line the loader kept.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace servoprog;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const FirmwareScript script = LoadFirmwareScript(text);
  const ScriptSummary summary = SummarizeScript(script);
  // The summary must count exactly the lines the loader kept; any mismatch traps so the fuzzer
  // reports the input.
  if (summary.lines != script.lines.size()) __builtin_trap();
  for (std::size_t i = 0; i < script.lines.size(); ++i) {
    const std::string& line = script.lines[i];
    // Only the first line is parsed as the header.
    if (i == 0) (void)ParseHeader(line);
    if (IsEraseLine(line)) (void)ParseEraseLine(line);
    if (IsDataLine(line)) {
      const auto image = BuildDataImage(line, i);
      // A data line longer than kMaxDataLineLength must never yield a usable image, so a
      // successful build of one traps.
      if (image.ok() && line.size() > kMaxDataLineLength) __builtin_trap();
    }
    (void)ScriptField(line, 1 + (i % 200), i % 7);
  }
  return 0;
}
