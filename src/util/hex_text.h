// SPDX-License-Identifier: GPL-3.0-or-later
// Bytes as hex digits and back: the one encoder and the one decoder of the
// program (the wire trace, recordings, scenarios, settings, the package key,
// the parameter block, escapes in terminal text).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace servoprog::util {

struct HexStyle {
  bool upper = true;      // "0A" or "0a"
  std::size_t group = 1;  // bytes between blanks; 0 for none ("0a1b2c")
};

// "0a1b2c": the trace's reports, a parameter block.
inline constexpr HexStyle kHexPacked{.upper = false, .group = 0};

// "0A 1B 2C" by default.
std::string HexText(std::span<const std::uint8_t> bytes, HexStyle style = {});
// Appends the bytes' digits to `out`, as HexText writes them.
void AppendHex(std::string& out, std::span<const std::uint8_t> bytes, HexStyle style = {});

bool IsHexDigit(char c);

// How a text may lay out its digits (either case, two a byte).
struct HexLayout {
  // Spaces, tabs and newlines may stand between bytes ("0A 1B").
  bool blanks = false;
  // DecodeHexInto only: fewer digits than the bytes need are read as if "0"s
  // led them ("abc" into two bytes is 0A BC).
  bool pad_left = false;
};

// The bytes `text` spells. The error says where it went wrong: "bad hex digit
// at character N", N counting from 1 at the pair that holds it (a lone last
// digit included).
Result<std::vector<std::uint8_t>> DecodeHex(std::string_view text, HexLayout layout = {});

// The same into exactly `out.size()` bytes, with no copy left elsewhere (for
// keys). Also an error: "expected N bytes, got M" ("at most" with pad_left).
// `out` is unspecified after an error.
Status DecodeHexInto(std::string_view text, std::span<std::uint8_t> out, HexLayout layout = {});

}  // namespace servoprog::util
