// SPDX-License-Identifier: GPL-3.0-or-later
#include "params/param_block.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>
#include <vector>

namespace servoprog {
namespace {

// Fills every byte with a different non-zero value, for example byte 1 = 0xA5 ^ 7 = 0xA2, so a
// stray write to any byte changes it and is caught.
ParamBlock Pattern() {
  ParamBlock b{};
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(0xA5 ^ (i * 7));
  return b;
}

// ---- Field table -----------------------------------------------------------

TEST(ParamFieldTable, CoversExactlyTheNamedBytesWithoutOverlap) {
  // Each field needs a unique name, a lookup that returns that same table entry, in-range bytes
  // and no overlap. EXPECT_NE on the two counts then requires each offset to be either named or
  // listed as unnamed, never both and never neither.
  std::set<std::size_t> covered;
  std::set<std::string_view> names;
  for (const ParamField& f : kParamFields) {
    EXPECT_TRUE(names.insert(f.name).second) << f.name;
    EXPECT_EQ(FindParamField(f.name), &f);
    for (std::size_t i = 0; i < f.size; ++i) {
      ASSERT_LT(f.offset + i, kParamBlockSize) << f.name;
      EXPECT_TRUE(covered.insert(f.offset + i).second) << f.name << " overlaps at " << f.offset + i;
    }
  }
  // The bytes that have no name at all.
  std::set<std::size_t> unnamed{7, 13, 14, 16, 24, 45, 46, 47, 51, 52};
  for (std::size_t i = 31; i <= 36; ++i) unnamed.insert(i);
  for (std::size_t i = 59; i <= 63; ++i) unnamed.insert(i);
  for (std::size_t i = 72; i <= 94; ++i) unnamed.insert(i);
  for (std::size_t i = 0; i < kParamBlockSize; ++i) {
    EXPECT_NE(covered.count(i), unnamed.count(i)) << "offset " << i;
  }
  EXPECT_EQ(FindParamField("NoSuchField"), nullptr);
}

TEST(ParamFieldTable, WordsAreBigEndian) {
  ParamBlock b = Pattern();
  // 0x0258 = 600. Its high byte 0x02 goes to offset 39 and its low byte 0x58 to offset 40.
  WriteU16(b, field::Damping2, 0x0258);
  EXPECT_EQ(b[39], 0x02);
  EXPECT_EQ(b[40], 0x58);
  EXPECT_EQ(ReadU16(b, field::Damping2), 0x0258);
  EXPECT_EQ(ReadField(b, *FindParamField("Damping2")), 600);
  EXPECT_EQ(ReadField(b, *FindParamField("Angle")), b[4]);
}

// ---- PPM modes -------------------------------------------------------------

TEST(PpmMode, NarrowBandBitIsTestedFirst) {
  // Bits other than the two mode flags, such as 0xF3, do not affect the result.
  EXPECT_EQ(DecodePpmMode(0x00), PpmMode::kStandard);
  EXPECT_EQ(DecodePpmMode(FlagNarrowBand), PpmMode::kNarrowBand);
  EXPECT_EQ(DecodePpmMode(FlagSsr), PpmMode::kSsr);
  EXPECT_EQ(DecodePpmMode(FlagNarrowBand | FlagSsr | 0xF3), PpmMode::kNarrowBand);
}

TEST(PpmMode, StandardRangeThresholds) {
  struct Case { std::uint16_t upper; int range; };
  // Decoding keeps bands at 15007 and up → 0, 12281 and up → 1, otherwise 2. The encoder's words
  // fall inside them: 0x3BD0 = 15312 → 0, 0x323E = 12862 → 1, 0x2D75 = 11637 → 2.
  for (const Case c : std::vector<Case>{{15007, 0}, {15006, 1}, {12281, 1}, {12280, 2},
                                        {0x3BD0, 0}, {0x323E, 1}, {0x2D75, 2},
                                        {0, 2}, {0xFFFF, 0}}) {
    EXPECT_EQ(DecodeStandardRange(c.upper), c.range) << c.upper;
  }
  // The float computation agrees with the integer thresholds everywhere.
  for (int u = 0; u <= 0xFFFF; ++u) {
    const int expected = u >= 15007 ? 0 : u >= 12281 ? 1 : 2;
    ASSERT_EQ(DecodeStandardRange(static_cast<std::uint16_t>(u)), expected) << u;
  }
}

TEST(PpmMode, EncodeWritesFlagsAndWords) {
  struct Case {
    PpmMode mode;
    int range;
    std::uint8_t flags_in, flags_out;
    std::array<std::uint8_t, 4> words;
  };
  // The flag cases show encoding clears bits 0x08 and 0x04 and sets only the mode's bit: narrow
  // band sets 0x08 (0xF7 → 0xFB), SSR sets 0x04 (0x08 → 0x04), standard sets neither (0xFF →
  // 0xF3). Bytes 0–3 hold two big-endian words. Narrow band ignores the range, and a standard
  // range outside 0–1, such as 7 or -1, gets the range-2 words.
  const std::vector<Case> cases{
      {PpmMode::kNarrowBand, 0, 0x0C, 0x08, {0x19, 0x1F, 0x0A, 0xC4}},
      {PpmMode::kNarrowBand, 1, 0xF7, 0xFB, {0x19, 0x1F, 0x0A, 0xC4}},
      {PpmMode::kSsr, 2, 0x08, 0x04, {0x0B, 0x3E, 0x03, 0x1C}},
      {PpmMode::kStandard, 0, 0xFF, 0xF3, {0x3B, 0xD0, 0x0B, 0xF6}},
      {PpmMode::kStandard, 1, 0x0C, 0x00, {0x32, 0x3E, 0x15, 0x88}},
      {PpmMode::kStandard, 2, 0x00, 0x00, {0x2D, 0x75, 0x1A, 0x51}},
      {PpmMode::kStandard, 7, 0x00, 0x00, {0x2D, 0x75, 0x1A, 0x51}},
      {PpmMode::kStandard, -1, 0x00, 0x00, {0x2D, 0x75, 0x1A, 0x51}},
  };
  for (const Case& c : cases) {
    ParamBlock b = Pattern();
    b[field::Flags] = c.flags_in;
    EncodePpmMode(b, c.mode, c.range);
    EXPECT_EQ(b[field::Flags], c.flags_out);
    EXPECT_EQ((std::array<std::uint8_t, 4>{b[0], b[1], b[2], b[3]}), c.words);
  }
  for (std::size_t r = 0; r < 3; ++r) {
    EXPECT_EQ(DecodeStandardRange(kStandardRangeWords[r].upper), static_cast<int>(r));
  }
}

TEST(PpmMode, Captions) {
  EXPECT_EQ(PpmRangeCaption(PpmMode::kNarrowBand, 1), "PPM Range: 450~1050 us");
  EXPECT_EQ(PpmRangeCaption(PpmMode::kSsr, 0), "PPM Range: 130~470 us");
  EXPECT_EQ(PpmRangeCaption(PpmMode::kStandard, 0), "PPM Range: 500~2500 us");
  EXPECT_EQ(PpmRangeCaption(PpmMode::kStandard, 1), "PPM Range: 900~2100 us");
  EXPECT_EQ(PpmRangeCaption(PpmMode::kStandard, 2), "PPM Range: 1100~1900 us");
}

// ---- Overload levels -------------------------------------------------------

TEST(OverloadPwm, QuotedValues) {
  // The percent is byte × 100/255. For 74 that is 29.0196…, shown as "29.0".
  EXPECT_EQ(OverloadPwmToPercent(153), 60.0f);
  EXPECT_EQ(OverloadPwmToPercent(255), 100.0f);
  EXPECT_EQ(OverloadPwmToPercent(0), 0.0f);
  EXPECT_EQ(OverloadPwmToPercent(74), static_cast<float>(7400 * (1.0 / 255)));
  EXPECT_EQ(FormatOneDecimal(OverloadPwmToPercent(74)), "29.0");

  // The percent-to-byte cases match round(percent × 255) / 100 with the division truncating. 29.0
  // × 255 = 7395 gives 73, even though byte 74 is also shown as "29.0". 60 × 255 = 15300 gives
  // 153.
  struct Case { double percent; int byte; };
  // 34.9 % is 8899.5: it must be rounded before the division, not truncated.
  for (const Case c : std::vector<Case>{{60.0, 153}, {29.0, 73}, {34.9, 89}, {100.0, 255},
                                        {0.0, 0}, {40.0, 102}}) {
    EXPECT_EQ(PercentToOverloadPwm(c.percent), c.byte) << c.percent;
  }
}

TEST(OverloadPwm, EveryByteSurvivesTheRoundTrip) {
  // Byte 74 gives 29.0196…%, which times 255 is 7400, so it comes back as 74. The same must hold
  // for all 256 bytes.
  for (int b = 0; b < 256; ++b) {
    const auto byte = static_cast<std::uint8_t>(b);
    ASSERT_EQ(PercentToOverloadPwm(OverloadPwmToPercent(byte)), byte) << b;
  }
}

TEST(OverloadPwm, OutOfRangeIsHeldToTheByte) {
  // Values above the byte range are clamped to 255. Negative input and NaN both give 0.
  EXPECT_EQ(PercentToOverloadPwm(100.3), 255);  // would be 256 and wrap
  EXPECT_EQ(PercentToOverloadPwm(1e9), 255);
  EXPECT_EQ(PercentToOverloadPwm(-5.0), 0);
  EXPECT_EQ(PercentToOverloadPwm(std::nan("")), 0);
}

TEST(OverloadTime, QuotedValues) {
  // Seconds are byte × 0.102, so 15 → 1.53 and 83 → 8.466. The reverse truncates: 1.5 / 0.102 =
  // 14.7 → 14, and 1.0 / 0.102 = 9.8 → 9.
  EXPECT_DOUBLE_EQ(OverloadTimeToSeconds(15), 1.53);
  EXPECT_EQ(FormatOneDecimal(OverloadTimeToSeconds(15)), "1.5");
  EXPECT_DOUBLE_EQ(OverloadTimeToSeconds(83), 8.466);
  struct Case { double seconds; int byte; };
  for (const Case c : std::vector<Case>{{1.5, 14}, {5.0, 49}, {10.5, 102}, {1.0, 9},
                                        {0.1, 0}, {0.0, 0}}) {
    EXPECT_EQ(SecondsToOverloadTime(c.seconds), c.byte) << c.seconds;
  }
}

TEST(OverloadTime, RoundTripLosesOneOnExactlyTheKnownBytes) {
  // Because the reverse truncates, a quotient that lands a hair below a whole number drops by one.
  // These are exactly the bytes where that happens.
  const std::set<int> lossy{83, 87, 91, 95, 99, 103, 107, 111, 115, 119, 123,
                            166, 174, 182, 190, 198, 206, 214, 222, 230, 238, 246};
  for (int b = 0; b < 256; ++b) {
    const auto back = SecondsToOverloadTime(OverloadTimeToSeconds(static_cast<std::uint8_t>(b)));
    ASSERT_EQ(back, lossy.count(b) ? b - 1 : b) << b;
  }
}

TEST(OverloadTime, OutOfRangeIsHeldToTheByte) {
  // Too-large values are clamped to 255. Negative input and NaN both give 0.
  EXPECT_EQ(SecondsToOverloadTime(26.5), 255);  // would be 259 and wrap
  EXPECT_EQ(SecondsToOverloadTime(1e300), 255);
  EXPECT_EQ(SecondsToOverloadTime(-1.0), 0);
  EXPECT_EQ(SecondsToOverloadTime(std::nan("")), 0);
}

// ---- Other editor values ---------------------------------------------------

TEST(EditorText, OneDecimalValues) {
  // Power is byte × 100/255 (100 → 39.2, 128 → 50.2). ProPtl time is byte / 10 s (60 → 6.0).
  EXPECT_EQ(FormatOneDecimal(PwmPowerPercent(100)), "39.2");
  EXPECT_EQ(FormatOneDecimal(PwmPowerPercent(128)), "50.2");
  EXPECT_EQ(FormatOneDecimal(PwmPowerPercent(255)), "100.0");
  EXPECT_EQ(FormatOneDecimal(ProPtlSeconds(60)), "6.0");
  EXPECT_EQ(FormatOneDecimal(ProPtlSeconds(150)), "15.0");
}

TEST(Sensitivity, DecodeAndEncode) {
  struct Case { std::uint8_t byte; int level; };
  // Bytes below 0x20 give level 0, 0x20 gives 1, 0x30 gives 2, and 0x4A and above give 3.
  for (const Case c : std::vector<Case>{{0x00, 0}, {0x05, 0}, {0x1F, 0}, {0x20, 1}, {0x30, 2},
                                        {0x4A, 3}, {0x50, 3}, {0xFF, 3}}) {
    EXPECT_EQ(DecodeSensitivity(c.byte), c.level) << int{c.byte};
  }
  // Levels are clamped to 0–3 and written as 0x10 × (level + 1), so 9 → 0x40 and -1 → 0x10.
  EXPECT_EQ(EncodeSensitivity(0), 0x10);
  EXPECT_EQ(EncodeSensitivity(1), 0x20);
  EXPECT_EQ(EncodeSensitivity(2), 0x30);
  EXPECT_EQ(EncodeSensitivity(3), 0x40);
  EXPECT_EQ(EncodeSensitivity(9), 0x40);
  EXPECT_EQ(EncodeSensitivity(-1), 0x10);
  EXPECT_EQ(kSensitivityNames[2], "Midium");
}

TEST(Neutral, DecodeAndEncode) {
  // The byte is read as an offset from 0x80, so 0x00 → -128. Encoding adds 128 modulo 256: -5 →
  // 123 = 0x7B, 128 → 0x00 and -129 → 0xFF.
  EXPECT_EQ(DecodeNeutral(0x80), 0);
  EXPECT_EQ(DecodeNeutral(0x00), -128);
  EXPECT_EQ(DecodeNeutral(0xFF), 127);
  EXPECT_EQ(EncodeNeutral(0), 0x80);
  EXPECT_EQ(EncodeNeutral(-127), 0x01);
  EXPECT_EQ(EncodeNeutral(127), 0xFF);
  EXPECT_EQ(EncodeNeutral(-5), 0x7B);
  EXPECT_EQ(EncodeNeutral(128), 0x00);
  EXPECT_EQ(EncodeNeutral(-129), 0xFF);
  for (int b = 0; b < 256; ++b) EXPECT_EQ(EncodeNeutral(DecodeNeutral(static_cast<std::uint8_t>(b))), b);
}

TEST(Inversion, BitZeroFlipsExactlyWhenBitOneChanges) {
  struct Case { std::uint8_t in; bool inverted; std::uint8_t out; };
  // Bit 1 takes the inversion state, and bit 0 toggles only when bit 1 changes. For example, 0x01
  // with inverted set turns bit 1 on and clears bit 0, giving 0x02, while 0x02 with inverted set
  // is left alone.
  for (const Case c : std::vector<Case>{{0x00, true, 0x03}, {0x03, false, 0x00},
                                        {0x02, true, 0x02}, {0x00, false, 0x00},
                                        {0x01, true, 0x02}, {0x02, false, 0x01},
                                        {0xFC, true, 0xFF}, {0xFE, false, 0xFD}}) {
    EXPECT_EQ(ApplyInversion(c.in, c.inverted), c.out) << int{c.in} << " " << c.inverted;
  }
}

TEST(LostPpm, EntriesFromBitsAndBack) {
  // Only bits 5 and 6 (mask 0x60) matter: 0x40 → 1, 0x60 → 2, anything else → 0. Encoding clears
  // both bits before setting the entry's bits. An out-of-range entry such as 5 gets entry 2's
  // bits, so 0x81 → 0xE1.
  EXPECT_EQ(DecodeLostPpm(0x00), 0);
  EXPECT_EQ(DecodeLostPpm(0x20), 0);  // bit 5 alone is still "Release"
  EXPECT_EQ(DecodeLostPpm(0x40), 1);
  EXPECT_EQ(DecodeLostPpm(0x60), 2);
  EXPECT_EQ(DecodeLostPpm(0x9F), 0);
  EXPECT_EQ(EncodeLostPpm(0x20, 0), 0x00);  // collecting "Release" clears bit 5
  EXPECT_EQ(EncodeLostPpm(0xFF, 0), 0x9F);
  EXPECT_EQ(EncodeLostPpm(0x20, 1), 0x40);
  EXPECT_EQ(EncodeLostPpm(0x00, 2), 0x60);
  EXPECT_EQ(EncodeLostPpm(0x81, 5), 0xE1);
}

// ---- Sets ------------------------------------------------------------------

TEST(Sets, PwmPowerAndDampingGoToEverySet) {
  ParamBlock b = Pattern();
  // Bytes 17, 18 and 19 take the value, and byte 15 takes the value minus 20 (100 → 80).
  WritePwmPower(b, 100);
  EXPECT_EQ(b[18], 100);
  EXPECT_EQ(b[19], 100);
  EXPECT_EQ(b[17], 100);
  EXPECT_EQ(b[15], 80);
  WritePwmPower(b, 10);  // below the editor's range: set 4 held at 0, not wrapped
  EXPECT_EQ(b[15], 0);

  // The word goes big-endian to offsets 10, 39, 41 and 43.
  WriteDamping(b, 600);
  for (std::size_t off : {10u, 39u, 41u, 43u}) {
    EXPECT_EQ(b[off], 0x02) << off;
    EXPECT_EQ(b[off + 1], 0x58) << off;
  }
}

TEST(Sets, ShownSetFollowsFlags2) {
  ParamBlock b{};
  EXPECT_EQ(ShownSet(b), 0u);
  b[field::Flags2] = 0xBF;
  // 0xBF has every bit but 0x40 set, and ShownSet still gives 0.
  EXPECT_EQ(ShownSet(b), 0u);
  b[field::Flags2] = Flags2ShowSet2;
  EXPECT_EQ(ShownSet(b), 1u);
}

// Every writer changes only the bytes of its own field.
TEST(CarriedBytes, WritersTouchOnlyTheirFields) {
  // Each writer runs on a fresh copy of the pattern, and every byte outside its allowed set must
  // match the original.
  struct Writer {
    const char* what;
    std::function<void(ParamBlock&)> write;
    std::set<std::size_t> allowed;
  };
  const std::vector<Writer> writers{
      {"narrow band", [](ParamBlock& b) { EncodePpmMode(b, PpmMode::kNarrowBand, 0); }, {0, 1, 2, 3, 37}},
      {"ssr", [](ParamBlock& b) { EncodePpmMode(b, PpmMode::kSsr, 0); }, {0, 1, 2, 3, 37}},
      {"standard", [](ParamBlock& b) { EncodePpmMode(b, PpmMode::kStandard, 1); }, {0, 1, 2, 3, 37}},
      {"pwm", [](ParamBlock& b) { WritePwmPower(b, 200); }, {15, 17, 18, 19}},
      {"damping", [](ParamBlock& b) { WriteDamping(b, 321); }, {10, 11, 39, 40, 41, 42, 43, 44}},
      {"angle", [](ParamBlock& b) { WriteAngle(b, 77); }, {4, 5}},
      {"u16", [](ParamBlock& b) { WriteU16(b, 27, 0x1234); }, {27, 28}},
  };
  for (const Writer& w : writers) {
    const ParamBlock before = Pattern();
    ParamBlock after = before;
    w.write(after);
    for (std::size_t i = 0; i < kParamBlockSize; ++i) {
      if (!w.allowed.count(i)) {
        EXPECT_EQ(after[i], before[i]) << w.what << " wrote byte " << i;
      }
    }
  }
  // The single-byte codecs keep every bit they do not own.
  EXPECT_EQ(EncodeLostPpm(0x9F, 1) & 0x9F, 0x9F);
  EXPECT_EQ(ApplyInversion(0xFC, true) & 0xFC, 0xFC);
}

// ---- Servo information -----------------------------------------------------

TEST(ServoName, AsterisksAreBlanksAndZeroEndsIt) {
  // The name is bytes 64–71. 0x2A ('*') becomes a space, a zero byte ends the name early, and byte
  // 72 is never read.
  ParamBlock b = Pattern();
  const std::uint8_t full[8] = {0x41, 0x42, 0x2A, 0x31, 0x32, 0x2A, 0x43, 0x44};
  std::copy(std::begin(full), std::end(full), b.begin() + 64);
  EXPECT_EQ(DecodeName(b), "AB 12 CD");
  b[67] = 0;
  EXPECT_EQ(DecodeName(b), "AB ");
  b[64] = 0;
  EXPECT_EQ(DecodeName(b), "");
  // Eight characters at most, whatever follows.
  std::fill(b.begin() + 64, b.begin() + 72, 'Z');
  b[72] = 'Q';
  EXPECT_EQ(DecodeName(b), "ZZZZZZZZ");
}

TEST(ServoName, Cp1252ToUtf8) {
  EXPECT_EQ(Cp1252ToUtf8("AB 12"), "AB 12");
  // CP1252 bytes 0x80 and 0xE9 map to the euro sign and é. 0x81, which CP1252 leaves undefined,
  // passes through as U+0081.
  EXPECT_EQ(Cp1252ToUtf8("\x80\xE9"), "\u20AC\u00E9");
  EXPECT_EQ(Cp1252ToUtf8("\x81"), "\u0081");
}

TEST(ProductionDate, TextAndDefaultAvailability) {
  // Byte 48 is the day, byte 49 the month, and byte 50 the year after 2000, so 255 gives 2255.
  ParamBlock b{};
  b[48] = 7;
  b[49] = 5;
  b[50] = 20;
  EXPECT_EQ(ProductionDateText(b), "2020/5/7");
  b[50] = 255;
  b[49] = 12;
  b[48] = 31;
  EXPECT_EQ(ProductionDateText(b), "2255/12/31");

  struct Case { ModuleKind kind; int year, month; bool allowed; };
  // Only mkFull is allowed, and only from year 20, month 5 on. Year is compared before month and
  // the month is not checked for range, so 20/13 passes while 19/12 does not.
  for (const Case c : std::vector<Case>{{ModuleKind::mkFull, 20, 5, true},
                                        {ModuleKind::mkFull, 20, 4, false},
                                        {ModuleKind::mkFull, 19, 12, false},
                                        {ModuleKind::mkFull, 21, 1, true},
                                        {ModuleKind::mkFull, 20, 13, true},
                                        {ModuleKind::mkReduced, 22, 6, false},
                                        {ModuleKind::mkPassThrough, 22, 6, false},
                                        {ModuleKind::mkNone, 22, 6, false}}) {
    b[50] = static_cast<std::uint8_t>(c.year);
    b[49] = static_cast<std::uint8_t>(c.month);
    EXPECT_EQ(DefaultsAllowed(c.kind, b), c.allowed) << c.year << "/" << c.month;
  }
}

}  // namespace
}  // namespace servoprog
