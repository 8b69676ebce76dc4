// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/hex_text.h"

namespace servoprog {

// Two digits per byte, high nibble first, with a blank before every group-th byte: {0x0A, 0x1B,
// 0x2C} with group 2 gives "0A1B 2C".
std::string HexText(std::span<const std::uint8_t> bytes, HexStyle style) {
  const char* digits = style.upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 3);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0 && style.group > 0 && i % style.group == 0) text += ' ';
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 0x0F];
  }
  return text;
}

}  // namespace servoprog
