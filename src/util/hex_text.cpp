// SPDX-License-Identifier: GPL-3.0-or-later
#include "util/hex_text.h"

namespace servoprog::util {

namespace {

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Only these three count as blanks: a carriage return is a bad digit even with blanks allowed.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// `at` is the zero-based index of the pair's first digit. In "0G" both digits sit in the pair at
// index 0, so the error reads "character 1".
Error BadDigit(std::size_t at) { return InputError("bad hex digit at character " + std::to_string(at + 1)); }

// Walks the bytes `text` spells, handing each to `put`; the count, or the error.
template <class Put>
Result<std::size_t> Walk(std::string_view text, HexLayout layout, std::size_t lead_zeros, Put put) {
  std::size_t count = 0;
  // Each pair of padding digits becomes a whole zero byte before any text is read.
  for (std::size_t i = 0; i < lead_zeros / 2; ++i) put(count++, 0);
  std::size_t i = 0;
  // With an odd count, the last padding zero pairs with the first text digit. For "abc" into two
  // bytes that gives 0A, then "bc" gives BC.
  if (lead_zeros % 2 == 1) {
    // The first digit stands alone.
    if (text.empty() || DigitValue(text[0]) < 0) return BadDigit(0);
    put(count++, static_cast<std::uint8_t>(DigitValue(text[0])));
    i = 1;
  }
  while (i < text.size()) {
    // Blanks are skipped only where a pair would start. A blank inside a pair, or a lone last
    // digit, makes `lo` -1 and fails at that pair.
    if (layout.blanks && IsBlank(text[i])) {
      ++i;
      continue;
    }
    const int hi = DigitValue(text[i]);
    const int lo = i + 1 < text.size() ? DigitValue(text[i + 1]) : -1;
    if (hi < 0 || lo < 0) return BadDigit(i);
    put(count++, static_cast<std::uint8_t>(hi << 4 | lo));
    i += 2;
  }
  return count;
}

}  // namespace

bool IsHexDigit(char c) { return DigitValue(c) >= 0; }

void AppendHex(std::string& out, std::span<const std::uint8_t> bytes, HexStyle style) {
  const char* digits = style.upper ? "0123456789ABCDEF" : "0123456789abcdef";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // With group 2, three bytes give "0A1B 2C".
    if (i > 0 && style.group > 0 && i % style.group == 0) out += ' ';
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 0x0F];
  }
}

std::string HexText(std::span<const std::uint8_t> bytes, HexStyle style) {
  std::string text;
  // Three characters a byte covers two digits and one blank per byte, the most that group 1 adds.
  text.reserve(bytes.size() * 3);
  AppendHex(text, bytes, style);
  return text;
}

Result<std::vector<std::uint8_t>> DecodeHex(std::string_view text, HexLayout layout) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() / 2);
  const Result<std::size_t> walked = Walk(text, layout, 0, [&](std::size_t, std::uint8_t b) { bytes.push_back(b); });
  if (!walked) return walked.error();
  return bytes;
}

Status DecodeHexInto(std::string_view text, std::span<std::uint8_t> out, HexLayout layout) {
  const std::size_t digits = out.size() * 2;
  std::size_t lead_zeros = 0;
  // Padding needs the text length to equal its digit count, so it applies only when blanks are not
  // allowed.
  if (layout.pad_left && !layout.blanks) {
    if (text.size() > digits)
      return InputError("expected at most " + std::to_string(out.size()) + " bytes, got " +
                        std::to_string(text.size()) + " digits");
    lead_zeros = digits - text.size();
  }
  const Result<std::size_t> walked = Walk(text, layout, lead_zeros, [&](std::size_t at, std::uint8_t b) {
    // Walk counts on past `out` without writing, so the check below can report the full count. For
    // example, three bytes into two gives "expected 2 bytes, got 3".
    if (at < out.size()) out[at] = b;
  });
  if (!walked) return walked.error();
  if (*walked != out.size())
    return InputError("expected " + std::to_string(out.size()) + " bytes, got " + std::to_string(*walked));
  return {};
}

}  // namespace servoprog::util
