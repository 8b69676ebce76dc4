// SPDX-License-Identifier: GPL-3.0-or-later
// The servo's 95-byte parameter memory: its layout, the field table, and the
// conversions between stored bytes and the values the editor works with.
//
// Every function here is pure and touches only the bytes of the field it
// names; any byte it does not name is carried as it came. 16-bit values are
// big-endian (the lower offset holds bits 8-15). See docs/parameter-block.md.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "params/module_kind.h"

namespace servoprog {

inline constexpr std::size_t kParamBlockSize = 95;
using ParamBlock = std::array<std::uint8_t, kParamBlockSize>;

// Offsets of the named fields.
namespace field {
inline constexpr std::size_t PpmUpper = 0;  // 16 bit
inline constexpr std::size_t PpmLower = 2;  // 16 bit
inline constexpr std::size_t Angle = 4;
inline constexpr std::size_t AngleCopy = 5;
inline constexpr std::size_t Neutral = 6;
inline constexpr std::size_t SetWord1 = 8;   // 16 bit
inline constexpr std::size_t Damping1 = 10;  // 16 bit
inline constexpr std::size_t Sensitivity = 12;
inline constexpr std::size_t Pwm4 = 15;
inline constexpr std::size_t Pwm3 = 17;
inline constexpr std::size_t Pwm1 = 18;
inline constexpr std::size_t Pwm2 = 19;
inline constexpr std::size_t SetByte1 = 20;
inline constexpr std::size_t SetByte2 = 21;
inline constexpr std::size_t SetByte3 = 22;
inline constexpr std::size_t SetByte4 = 23;
inline constexpr std::size_t SetWord2 = 25;  // 16 bit
inline constexpr std::size_t SetWord3 = 27;  // 16 bit
inline constexpr std::size_t SetWord4 = 29;  // 16 bit
inline constexpr std::size_t Flags = 37;
inline constexpr std::size_t Flags2 = 38;
inline constexpr std::size_t Damping2 = 39;  // 16 bit
inline constexpr std::size_t Damping3 = 41;  // 16 bit
inline constexpr std::size_t Damping4 = 43;  // 16 bit
inline constexpr std::size_t ProdDay = 48;
inline constexpr std::size_t ProdMonth = 49;
inline constexpr std::size_t ProdYear = 50;  // year - 2000
inline constexpr std::size_t OlPwm1 = 53;
inline constexpr std::size_t OlTime1 = 54;  // also the ProPTL time of a reduced module
inline constexpr std::size_t OlPwm2 = 55;
inline constexpr std::size_t OlTime2 = 56;
inline constexpr std::size_t OlPwm3 = 57;
inline constexpr std::size_t OlTime3 = 58;
inline constexpr std::size_t NameChars = 64;  // 8 bytes
inline constexpr std::size_t kNameLength = 8;
}  // namespace field

// Who uses a field.
enum class FieldRole {
  kEdited,     // shown by the editor and written back by it
  kWriteOnly,  // written by the editor from another control, never shown
  kReadOnly,   // read (editor, Read command, poll) but never written
  kCarried,    // named for reference only; always carried unchanged
};

// How a field's stored value turns into what the editor shows.
enum class FieldEncoding {
  kPlain,            // the number as stored
  kPpmWord,          // fixed words of the PPM mode in force
  kExcess128,        // Neutral: offset + 128
  kSensitivity,      // high nibble = level + 1
  kFlags,            // bit field (Flags, Flags2)
  kOverloadPercent,  // 0..255 = 0..100 %
  kOverloadSeconds,  // 0.102 s per count
  kName,             // 8 characters, '*' = blank, zero ends it
};

struct ParamField {
  std::string_view name;
  std::size_t offset;
  std::size_t size;  // bytes: 1, 2 (big-endian word) or 8 (NameChars)
  FieldRole role;
  FieldEncoding encoding;
  // The editor's range in its own units (for example -127..127 for Neutral);
  // the plain stored range for fields the editor does not show.
  double editor_min;
  double editor_max;
  std::string_view unit;  // of the editor value; empty when none
};

inline constexpr std::array<ParamField, 34> kParamFields{{
    {"PpmUpper", field::PpmUpper, 2, FieldRole::kEdited, FieldEncoding::kPpmWord, 0, 65535, "counts"},
    {"PpmLower", field::PpmLower, 2, FieldRole::kWriteOnly, FieldEncoding::kPpmWord, 0, 65535, "counts"},
    {"Angle", field::Angle, 1, FieldRole::kEdited, FieldEncoding::kPlain, 1, 255, ""},
    {"AngleCopy", field::AngleCopy, 1, FieldRole::kWriteOnly, FieldEncoding::kPlain, 1, 255, ""},
    {"Neutral", field::Neutral, 1, FieldRole::kEdited, FieldEncoding::kExcess128, -127, 127, ""},
    {"SetWord1", field::SetWord1, 2, FieldRole::kCarried, FieldEncoding::kPlain, 0, 65535, ""},
    {"Damping1", field::Damping1, 2, FieldRole::kEdited, FieldEncoding::kPlain, 50, 600, ""},
    {"Sensitivity", field::Sensitivity, 1, FieldRole::kEdited, FieldEncoding::kSensitivity, 0, 3, "level"},
    {"Pwm4", field::Pwm4, 1, FieldRole::kWriteOnly, FieldEncoding::kPlain, 80, 235, ""},
    {"Pwm3", field::Pwm3, 1, FieldRole::kWriteOnly, FieldEncoding::kPlain, 100, 255, ""},
    {"Pwm1", field::Pwm1, 1, FieldRole::kEdited, FieldEncoding::kPlain, 100, 255, ""},
    {"Pwm2", field::Pwm2, 1, FieldRole::kEdited, FieldEncoding::kPlain, 100, 255, ""},
    {"SetByte1", field::SetByte1, 1, FieldRole::kCarried, FieldEncoding::kPlain, 0, 255, ""},
    {"SetByte2", field::SetByte2, 1, FieldRole::kCarried, FieldEncoding::kPlain, 0, 255, ""},
    {"SetByte3", field::SetByte3, 1, FieldRole::kCarried, FieldEncoding::kPlain, 0, 255, ""},
    {"SetByte4", field::SetByte4, 1, FieldRole::kCarried, FieldEncoding::kPlain, 0, 255, ""},
    {"SetWord2", field::SetWord2, 2, FieldRole::kCarried, FieldEncoding::kPlain, 0, 65535, ""},
    {"SetWord3", field::SetWord3, 2, FieldRole::kCarried, FieldEncoding::kPlain, 0, 65535, ""},
    {"SetWord4", field::SetWord4, 2, FieldRole::kCarried, FieldEncoding::kPlain, 0, 65535, ""},
    {"Flags", field::Flags, 1, FieldRole::kEdited, FieldEncoding::kFlags, 0, 255, ""},
    {"Flags2", field::Flags2, 1, FieldRole::kReadOnly, FieldEncoding::kFlags, 0, 255, ""},
    {"Damping2", field::Damping2, 2, FieldRole::kEdited, FieldEncoding::kPlain, 50, 600, ""},
    {"Damping3", field::Damping3, 2, FieldRole::kWriteOnly, FieldEncoding::kPlain, 50, 600, ""},
    {"Damping4", field::Damping4, 2, FieldRole::kWriteOnly, FieldEncoding::kPlain, 50, 600, ""},
    {"ProdDay", field::ProdDay, 1, FieldRole::kReadOnly, FieldEncoding::kPlain, 0, 255, ""},
    {"ProdMonth", field::ProdMonth, 1, FieldRole::kReadOnly, FieldEncoding::kPlain, 0, 255, ""},
    {"ProdYear", field::ProdYear, 1, FieldRole::kReadOnly, FieldEncoding::kPlain, 0, 255, "years after 2000"},
    {"OlPwm1", field::OlPwm1, 1, FieldRole::kEdited, FieldEncoding::kOverloadPercent, 29, 100, "%"},
    {"OlTime1", field::OlTime1, 1, FieldRole::kEdited, FieldEncoding::kOverloadSeconds, 0, 10.5, "s"},
    {"OlPwm2", field::OlPwm2, 1, FieldRole::kEdited, FieldEncoding::kOverloadPercent, 29, 100, "%"},
    {"OlTime2", field::OlTime2, 1, FieldRole::kEdited, FieldEncoding::kOverloadSeconds, 0, 10.5, "s"},
    {"OlPwm3", field::OlPwm3, 1, FieldRole::kEdited, FieldEncoding::kOverloadPercent, 29, 100, "%"},
    {"OlTime3", field::OlTime3, 1, FieldRole::kEdited, FieldEncoding::kOverloadSeconds, 0, 10.5, "s"},
    {"NameChars", field::NameChars, 8, FieldRole::kReadOnly, FieldEncoding::kName, 0, 0, ""},
}};

// The table entry of that name, or nullptr.
const ParamField* FindParamField(std::string_view name);

// The stored number of a 1- or 2-byte field (big-endian for words). For
// NameChars, the first byte.
std::uint16_t ReadField(const ParamBlock& block, const ParamField& f);

// Big-endian 16-bit access.
std::uint16_t ReadU16(const ParamBlock& block, std::size_t offset);
void WriteU16(ParamBlock& block, std::size_t offset, std::uint16_t value);

// The four sets of the same shape. Set index 0 is set 1.
struct ParamSet {
  std::size_t word;     // 16 bit, carried
  std::size_t damping;  // 16 bit
  std::size_t pwm;
  std::size_t byte;  // carried
};
inline constexpr std::array<ParamSet, 4> kParamSets{{
    {field::SetWord1, field::Damping1, field::Pwm1, field::SetByte1},
    {field::SetWord2, field::Damping2, field::Pwm2, field::SetByte2},
    {field::SetWord3, field::Damping3, field::Pwm3, field::SetByte3},
    {field::SetWord4, field::Damping4, field::Pwm4, field::SetByte4},
}};
// Set 4 runs at this much less PWM power than the others.
inline constexpr int kSet4PwmReduction = 20;

// The three overload levels: PWM byte and time byte of each.
struct OverloadLevelOffsets {
  std::size_t pwm;
  std::size_t time;
};
inline constexpr std::array<OverloadLevelOffsets, 3> kOverloadLevels{{
    {field::OlPwm1, field::OlTime1},
    {field::OlPwm2, field::OlTime2},
    {field::OlPwm3, field::OlTime3},
}};

// Flags (byte 37).
inline constexpr std::uint8_t FlagOverload = 0x80;
inline constexpr std::uint8_t FlagLostPpmHold = 0x40;
inline constexpr std::uint8_t FlagLostPpmNeutral = 0x20;
inline constexpr std::uint8_t FlagSoftStart = 0x10;
inline constexpr std::uint8_t FlagNarrowBand = 0x08;
inline constexpr std::uint8_t FlagSsr = 0x04;
inline constexpr std::uint8_t FlagInvert = 0x02;
inline constexpr std::uint8_t FlagInvertToggle = 0x01;
// Flags2 (byte 38): the editor shows set 2 instead of set 1.
inline constexpr std::uint8_t Flags2ShowSet2 = 0x40;

// ---- PPM modes -------------------------------------------------------------

enum class PpmMode { kNarrowBand, kSsr, kStandard };

struct PpmWords {
  std::uint16_t upper;  // PpmUpper, bytes 0-1
  std::uint16_t lower;  // PpmLower, bytes 2-3
};
// Range ends in µs × 6.125, rounded down.
inline constexpr PpmWords kNarrowBandWords{0x191F, 0x0AC4};
inline constexpr PpmWords kSsrWords{0x0B3E, 0x031C};
inline constexpr std::array<PpmWords, 3> kStandardRangeWords{{
    {0x3BD0, 0x0BF6},  // 500~2500 us
    {0x323E, 0x1588},  // 900~2100 us
    {0x2D75, 0x1A51},  // 1100~1900 us
}};
inline constexpr std::array<std::string_view, 3> kStandardRangeCaptions{
    "500~2500 us", "900~2100 us", "1100~1900 us"};
inline constexpr std::string_view kNarrowBandCaption = "PPM Range: 450~1050 us";
inline constexpr std::string_view kSsrCaption = "PPM Range: 130~470 us";

// The mode in force; narrow band wins when both mode bits are set.
PpmMode DecodePpmMode(std::uint8_t flags);
// Standard range 0, 1 or 2 from PpmUpper (only meaningful in standard mode).
int DecodeStandardRange(std::uint16_t ppm_upper);
// "PPM Range: " and the caption of the mode (standard: of the given range).
std::string PpmRangeCaption(PpmMode mode, int standard_range);
// Writes the mode bits of Flags and the mode's words into bytes 0-3. A
// standard range other than 0 or 1 counts as 2.
void EncodePpmMode(ParamBlock& block, PpmMode mode, int standard_range);

// ---- Overload levels -------------------------------------------------------

// Block to editor: byte × 100 × (1/255), rounded to a single.
float OverloadPwmToPercent(std::uint8_t byte);
// Editor to block: round(P × 255) halves to even, then / 100 truncated.
// Values outside 0..100 % are held to the byte's range.
std::uint8_t PercentToOverloadPwm(double percent);
// Block to editor: byte × 0.102 s.
double OverloadTimeToSeconds(std::uint8_t byte);
// Editor to block: seconds as a single × 500/51, rounded to a single,
// truncated. Values outside the byte's range are held to it.
std::uint8_t SecondsToOverloadTime(double seconds);
// A reduced module's ProPTL time (byte 54, its track bar position): 0.1 s per count.
double ProPtlSeconds(std::uint8_t byte);

// ---- Other editor values ---------------------------------------------------

// The PWM power label's percent: position × 100 × (1/255).
double PwmPowerPercent(int position);

// Sensitivity level 0..3 from byte 12 (0 and 1 in the high nibble are level
// 0; levels above 3 are held to 3, as the editor shows them).
int DecodeSensitivity(std::uint8_t byte);
// Byte 12 for a level: (level + 1) × 16, low nibble 0. Level held to 0..3.
std::uint8_t EncodeSensitivity(int level);
inline constexpr std::array<std::string_view, 4> kSensitivityNames{
    "Ultra High", "High", "Midium", "Low"};

// Neutral offset from byte 6: byte - 128 (-128..127; the editor holds it to
// -127..127).
int DecodeNeutral(std::uint8_t byte);
// Byte 6 for an offset: (offset + 128) modulo 256.
std::uint8_t EncodeNeutral(int offset);

// Flags with the inversion choice applied: bit 1 follows the choice and bit
// 0 flips exactly when bit 1 changes.
std::uint8_t ApplyInversion(std::uint8_t flags, bool inverted);

// Lost-signal list entry from Flags bits 6 and 5: 0 "Release", 1 "Keep
// Position", 2 "Go Neutral Position".
int DecodeLostPpm(std::uint8_t flags);
// Flags with bits 6 and 5 set for the entry (any entry past 1 counts as 2).
std::uint8_t EncodeLostPpm(std::uint8_t flags, int entry);
inline constexpr std::array<std::string_view, 3> kLostPpmEntries{
    "Release", "Keep Position", "Go Neutral Position"};

// ---- Sets ------------------------------------------------------------------

// Set index the editor shows: 1 (set 2) when Flags2ShowSet2 is set, else 0.
std::size_t ShownSet(const ParamBlock& block);
// One PWM power for all sets: sets 1-3 get it, set 4 gets it minus 20
// (held at 0 for positions below 20, which the editor never has).
void WritePwmPower(ParamBlock& block, std::uint8_t position);
// One damping factor into all four damping words.
void WriteDamping(ParamBlock& block, std::uint16_t damping);
// Angle into both Angle and AngleCopy.
void WriteAngle(ParamBlock& block, std::uint8_t angle);

// ---- Servo information -----------------------------------------------------

// The servo name: bytes 64-71, '*' read as a blank, ended early by a zero.
// The bytes are single-byte characters of the Windows-1252 code page.
std::string DecodeName(const ParamBlock& block);
// Windows-1252 text as UTF-8.
std::string Cp1252ToUtf8(std::string_view text);
// "Y/M/D" with Y = 2000 + byte 50, M = byte 49, D = byte 48.
std::string ProductionDateText(const ParamBlock& block);
// Whether the module may be reset to factory defaults: full modules made
// from May 2020 on.
bool DefaultsAllowed(ModuleKind kind, const ParamBlock& block);

// ---- Text ------------------------------------------------------------------

// Fixed-point text with one decimal and a '.' separator ("39.2").
std::string FormatOneDecimal(double value);

}  // namespace servoprog
