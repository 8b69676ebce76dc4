// SPDX-License-Identifier: GPL-3.0-or-later
#include "util/text.h"

#include <cctype>
#include <cstdint>
#include <span>

#include "util/hex_text.h"

namespace servoprog::util {

namespace {

// Length of the well-formed UTF-8 sequence at text[i], 0 when there is none;
// the code point in `cp`.
std::size_t SequenceAt(std::string_view text, std::size_t i, std::uint32_t& cp) {
  const auto b0 = static_cast<unsigned char>(text[i]);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  std::size_t len;
  std::uint32_t min;
  // The lead byte fixes the length, the least code point that length may encode and the lead's
  // payload bits; 0xC0, 0xC1, 0xF5-0xFF and lone continuation bytes start no sequence.
  if (b0 >= 0xC2 && b0 <= 0xDF) len = 2, min = 0x80, cp = b0 & 0x1Fu;
  else if (b0 >= 0xE0 && b0 <= 0xEF) len = 3, min = 0x800, cp = b0 & 0x0Fu;
  else if (b0 >= 0xF0 && b0 <= 0xF4) len = 4, min = 0x10000, cp = b0 & 0x07u;
  else return 0;
  if (i + len > text.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(text[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
    cp = cp << 6 | (b & 0x3Fu);
  }
  // Refuses overlong forms (E0 80 80 gives 0, below 0x800), code points past U+10FFFF and UTF-16
  // surrogates.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

}  // namespace

bool IsValidUtf8(std::string_view text) {
  std::uint32_t cp;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = SequenceAt(text, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string ToValidUtf8(std::string_view text) {
  if (IsValidUtf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  std::uint32_t cp;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = SequenceAt(text, i, cp);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // One replacement per bad byte, then the next byte gets its own try: a cut-off E2 82 at the
      // end becomes two U+FFFD.
      ++i;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string TerminalText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::uint32_t cp;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = SequenceAt(text, i, cp);
    if (n == 0) {
      const auto b = static_cast<std::uint8_t>(text[i]);
      out += "\\x";
      AppendHex(out, std::span(&b, 1), kHexPacked);
      ++i;
      continue;
    }
    // Both escaped ranges lie below U+0100, so the low byte is the whole code point.
    const auto low = static_cast<std::uint8_t>(cp);
    if (cp < 0x20 || cp == 0x7F) {
      out += "\\x";
      AppendHex(out, std::span(&low, 1), kHexPacked);
    } else if (cp >= 0x80 && cp <= 0x9F) {
      out += "\\u00";
      AppendHex(out, std::span(&low, 1), kHexPacked);
    } else {
      out.append(text.substr(i, n));
    }
    i += n;
  }
  return out;
}

std::string RedactKeys(std::string_view text) {
  constexpr std::size_t kMinDigits = 8;
  constexpr std::size_t kMinDecimalDigits = 16;
  const auto hex = IsHexDigit;
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (!hex(text[i])) {
      out.push_back(text[i++]);
      continue;
    }
    std::size_t end = i;
    bool letters = false;
    while (end < text.size() && hex(text[end])) {
      letters = letters || std::isdigit(static_cast<unsigned char>(text[end])) == 0;
      ++end;
    }
    const std::size_t n = end - i;
    // Runs end only at a non-hex character: in "0x1234abcd" the run "1234abcd" has 8 digits and a
    // letter and is hidden, "12345678" stays, and 16 decimal digits are hidden.
    if (n >= kMinDigits && (letters || n >= kMinDecimalDigits)) out += "<hidden>";
    else out.append(text.substr(i, n));
    i = end;
  }
  return out;
}

// Redaction sees the raw characters; the escapes TerminalText adds are not themselves run through
// RedactKeys.
std::string MessageText(std::string_view text) { return TerminalText(RedactKeys(text)); }

// The base is built before buffer_, so it starts with no buffer and is given buffer_ once that
// exists.
MessageStream::MessageStream(std::ostream& target) : std::ostream(nullptr), buffer_(target) { rdbuf(&buffer_); }

// A partial line still waiting when the stream goes away is written out, without a newline.
MessageStream::~MessageStream() { buffer_.Emit(); }

void MessageStream::Buffer::Emit() {
  if (line_.empty()) return;
  // The newline is the line's end, not part of its text.
  const bool newline = line_.back() == '\n';
  // The newline is cut off so MessageText does not escape it as a control character, and written
  // back as is.
  if (newline) line_.pop_back();
  target_ << MessageText(line_);
  if (newline) target_ << '\n';
  target_.flush();
  line_.clear();
}

int MessageStream::Buffer::overflow(int c) {
  if (c == traits_type::eof()) return traits_type::not_eof(c);
  line_.push_back(static_cast<char>(c));
  if (c == '\n') Emit();
  return c;
}

std::streamsize MessageStream::Buffer::xsputn(const char* s, std::streamsize n) {
  // Every character goes through overflow so newlines inside a block still end lines; the unsigned
  // cast keeps a 0xFF byte from reading as EOF.
  for (std::streamsize k = 0; k < n; ++k) overflow(static_cast<unsigned char>(s[k]));
  return n;
}

int MessageStream::Buffer::sync() {
  Emit();
  return 0;
}

}  // namespace servoprog::util
