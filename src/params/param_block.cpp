// SPDX-License-Identifier: GPL-3.0-or-later
#include "params/param_block.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "util/number_text.h"

namespace servoprog {

// A linear search that returns the first field of that name, or null if none matches.
const ParamField* FindParamField(std::string_view name) {
  for (const ParamField& f : kParamFields) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

std::uint16_t ReadField(const ParamBlock& block, const ParamField& f) {
  // Two-byte fields are read big-endian. Every other size is read as the single byte at the
  // offset.
  return f.size == 2 ? ReadU16(block, f.offset) : block[f.offset];
}

std::uint16_t ReadU16(const ParamBlock& block, std::size_t offset) {
  // The high byte comes first: bytes 0x12 and 0x34 give 0x1234.
  return static_cast<std::uint16_t>(block.at(offset) << 8 | block.at(offset + 1));
}

void WriteU16(ParamBlock& block, std::size_t offset, std::uint16_t value) {
  block.at(offset) = static_cast<std::uint8_t>(value >> 8);
  block.at(offset + 1) = static_cast<std::uint8_t>(value & 0xFF);
}

// ---- PPM modes -------------------------------------------------------------

PpmMode DecodePpmMode(std::uint8_t flags) {
  // If both mode bits are set, narrow band wins.
  if (flags & FlagNarrowBand) return PpmMode::kNarrowBand;
  if (flags & FlagSsr) return PpmMode::kSsr;
  return PpmMode::kStandard;
}

int DecodeStandardRange(std::uint16_t ppm_upper) {
  // The comparison is made on the microseconds rounded to a single.
  const float x = static_cast<float>(ppm_upper * 0.16326530612244897959);
  if (x > 2450.0f) return 0;
  if (x > 2005.0f) return 1;
  return 2;
}

std::string PpmRangeCaption(PpmMode mode, int standard_range) {
  switch (mode) {
    case PpmMode::kNarrowBand:
      return std::string(kNarrowBandCaption);
    case PpmMode::kSsr:
      return std::string(kSsrCaption);
    case PpmMode::kStandard:
      break;
  }
  // Any range other than 0 or 1 is shown as range 2. EncodePpmMode treats it the same way.
  const int r = (standard_range == 0 || standard_range == 1) ? standard_range : 2;
  return "PPM Range: " + std::string(kStandardRangeCaptions[static_cast<std::size_t>(r)]);
}

void EncodePpmMode(ParamBlock& block, PpmMode mode, int standard_range) {
  std::uint8_t flags = block[field::Flags];
  PpmWords words{};
  switch (mode) {
    case PpmMode::kNarrowBand:
      // The two mode bits are kept exclusive: setting one clears the other. All other flag bits
      // are kept as read.
      flags = static_cast<std::uint8_t>((flags | FlagNarrowBand) & ~FlagSsr);
      words = kNarrowBandWords;
      break;
    case PpmMode::kSsr:
      flags = static_cast<std::uint8_t>((flags | FlagSsr) & ~FlagNarrowBand);
      words = kSsrWords;
      break;
    case PpmMode::kStandard: {
      flags = static_cast<std::uint8_t>(flags & ~(FlagNarrowBand | FlagSsr));
      const int r = (standard_range == 0 || standard_range == 1) ? standard_range : 2;
      words = kStandardRangeWords[static_cast<std::size_t>(r)];
      break;
    }
  }
  // The flags and both PPM words are written together, so the block never holds a mode whose words
  // belong to another mode.
  block[field::Flags] = flags;
  WriteU16(block, field::PpmUpper, words.upper);
  WriteU16(block, field::PpmLower, words.lower);
}

// ---- Overload levels -------------------------------------------------------

float OverloadPwmToPercent(std::uint8_t byte) {
  // Byte 255 gives 100 and byte 89 gives about 34.9. The result is narrowed to float.
  return static_cast<float>(byte * 100 * (1.0 / 255));
}

std::uint8_t PercentToOverloadPwm(double percent) {
  if (!(percent > 0.0)) return 0;  // also NaN
  if (percent >= 100.0) return 255;
  // Round to nearest, halves to even (the default rounding mode), then drop
  // the remainder of the division: 34.9 % -> 8899.5 -> 8900 -> 89.
  const long scaled = std::lrint(percent * 255.0);
  return static_cast<std::uint8_t>(scaled / 100);
}

double OverloadTimeToSeconds(std::uint8_t byte) { return byte * 0.102; }

std::uint8_t SecondsToOverloadTime(double seconds) {
  if (!(seconds > 0.0)) return 0;  // also NaN
  // The test above also catches NaN.
  if (seconds >= 1000.0) return 255;  // keeps the conversion to a single in range
  const float t = static_cast<float>(seconds);
  // 9.80392... is 1 / 0.102, the inverse of OverloadTimeToSeconds. For example, 1.0 s gives about
  // 9.8 counts, which truncates to 9, which reads back as 0.918 s.
  const float counts = static_cast<float>(t * 9.80392156862745161);
  if (counts >= 255.0f) return 255;
  return static_cast<std::uint8_t>(counts);  // truncates
}

double ProPtlSeconds(std::uint8_t byte) { return byte * 0.1; }

// ---- Other editor values ---------------------------------------------------

double PwmPowerPercent(int position) { return position * 100 * (1.0 / 255); }

int DecodeSensitivity(std::uint8_t byte) {
  const int n = byte >> 4;
  // The high nibble is used. A nibble of 0 or 1 gives level 0, and 5 or more is capped at 3. For
  // example, 0x30 gives 2, and EncodeSensitivity(2) gives 0x30 back.
  return n <= 1 ? 0 : std::min(n - 1, 3);
}

std::uint8_t EncodeSensitivity(int level) {
  // Levels outside 0..3 are clamped first, so the byte is 16, 32, 48 or 64.
  return static_cast<std::uint8_t>((std::clamp(level, 0, 3) + 1) * 16);
}

int DecodeNeutral(std::uint8_t byte) { return byte - 128; }

std::uint8_t EncodeNeutral(int offset) {
  // The double modulo wraps any offset into 0..255: -128 gives 0, 127 gives 255, and -129 wraps to
  // 255.
  return static_cast<std::uint8_t>(((offset + 128) % 256 + 256) % 256);
}

std::uint8_t ApplyInversion(std::uint8_t flags, bool inverted) {
  const bool was = (flags & FlagInvert) != 0;
  if (was == inverted) return flags;
  // The invert bit and its toggle bit flip together, and only when the requested state differs. An
  // unchanged state returns the flags untouched.
  return static_cast<std::uint8_t>(flags ^ (FlagInvert | FlagInvertToggle));
}

int DecodeLostPpm(std::uint8_t flags) {
  if (!(flags & FlagLostPpmHold)) return 0;
  // A neutral bit without the hold bit reads as entry 0.
  return (flags & FlagLostPpmNeutral) ? 2 : 1;
}

std::uint8_t EncodeLostPpm(std::uint8_t flags, int entry) {
  const auto kept = static_cast<std::uint8_t>(flags & ~(FlagLostPpmHold | FlagLostPpmNeutral));
  // Both lost-PPM bits are cleared first. Any entry other than 0 or 1 sets both, like entry 2.
  if (entry == 0) return kept;
  if (entry == 1) return static_cast<std::uint8_t>(kept | FlagLostPpmHold);
  return static_cast<std::uint8_t>(kept | FlagLostPpmHold | FlagLostPpmNeutral);
}

// ---- Sets ------------------------------------------------------------------

std::size_t ShownSet(const ParamBlock& block) {
  // Gives the index of the set shown, 0 or 1, from a single bit.
  return (block[field::Flags2] & Flags2ShowSet2) ? 1 : 0;
}

void WritePwmPower(ParamBlock& block, std::uint8_t position) {
  // The first three sets get the position itself. The fourth gets it reduced by kSet4PwmReduction,
  // done in int and floored at 0 so it cannot wrap.
  for (std::size_t i = 0; i < 3; ++i) block[kParamSets[i].pwm] = position;
  block[kParamSets[3].pwm] =
      static_cast<std::uint8_t>(std::max(0, position - kSet4PwmReduction));
}

void WriteDamping(ParamBlock& block, std::uint16_t damping) {
  // Every set gets the same damping, big-endian.
  for (const ParamSet& s : kParamSets) WriteU16(block, s.damping, damping);
}

void WriteAngle(ParamBlock& block, std::uint8_t angle) {
  block[field::Angle] = angle;
  // Both copies of the angle are written so that they stay equal.
  block[field::AngleCopy] = angle;
}

// ---- Servo information -----------------------------------------------------

std::string DecodeName(const ParamBlock& block) {
  std::string name;
  for (std::size_t i = 0; i < field::kNameLength; ++i) {
    const std::uint8_t c = block[field::NameChars + i];
    // The name ends at the first zero byte or after kNameLength bytes, whichever comes first. A
    // '*' becomes a space.
    if (c == 0) break;
    name.push_back(c == '*' ? ' ' : static_cast<char>(c));
  }
  return name;
}

std::string Cp1252ToUtf8(std::string_view text) {
  // 0x80-0x9F of Windows-1252; the five unassigned ones map to the C1 code
  // points of the same value, as Windows itself does.
  static constexpr char16_t kHigh[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
      0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto b = static_cast<std::uint8_t>(ch);
    // Bytes below 0x80 and from 0xA0 up are their own code points. Only 0x80..0x9F go through the
    // table.
    const char32_t cp = (b >= 0x80 && b < 0xA0) ? kHigh[b - 0x80] : b;
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

std::string ProductionDateText(const ParamBlock& block) {
  // The year byte is offset by 2000, and no field is zero-padded.
  return std::to_string(2000 + block[field::ProdYear]) + "/" +
         std::to_string(block[field::ProdMonth]) + "/" + std::to_string(block[field::ProdDay]);
}

bool DefaultsAllowed(ModuleKind kind, const ParamBlock& block) {
  if (kind != ModuleKind::mkFull) return false;
  const int year = block[field::ProdYear];
  const int month = block[field::ProdMonth];
  // Allowed only for the full kind, and only from year byte 20 with month byte 5 onward. Year byte
  // 20 with month byte 4 is refused.
  return !(year < 20 || (year == 20 && month < 5));
}

// ---- Text ------------------------------------------------------------------

std::string FormatOneDecimal(double value) {
  std::string text = util::FixedOneDecimal(value);
  // Small negatives such as -0.04 round to "-0.0" and are shown as "0.0".
  if (text == "-0.0") text = "0.0";
  return text;
}

}  // namespace servoprog
