// SPDX-License-Identifier: GPL-3.0-or-later
// Bytes as hex digits, for the wire trace, recordings, scenarios and the
// replay's messages and the parameter block: "0A 1B 2C" by default.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace servoprog {

struct HexStyle {
  bool upper = true;      // "0A" or "0a"
  std::size_t group = 1;  // bytes between blanks; 0 for none ("0a1b2c")
};

// "0a1b2c": the trace's reports, a parameter block.
inline constexpr HexStyle kHexPacked{.upper = false, .group = 0};

std::string HexText(std::span<const std::uint8_t> bytes, HexStyle style = {});

}  // namespace servoprog
