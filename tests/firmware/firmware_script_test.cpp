// SPDX-License-Identifier: GPL-3.0-or-later
#include "firmware/firmware_script.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace servoprog {
namespace {

using Lines = std::vector<std::string>;

// Each case's text goes through LoadFirmwareScript and must give these lines. CR, LF and CR LF
// each end a line, but LF followed by CR counts as two ends, so "a\n\rb" gives "a", an empty line
// and "b". The s suffix keeps embedded zero bytes in the string, since a plain literal would stop
// at the first one.
TEST(LoadFirmwareScript, SplitsLikeATextFile) {
  using namespace std::string_literals;
  struct Case {
    std::string text;
    Lines lines;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},  // a final line end adds no line
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\rb\nc", {"a", "b", "c"}},
      {"a\n\rb", {"a", "", "b"}},  // LF then CR: two line ends
      {"a\r\n\r\nb", {"a", "", "b"}},
      {"\n", {""}},
      {"a\nb\0c\nd"s, {"a", "b"}},  // a zero byte ends the text
      {"\0a"s, {}},
  };
  // The text is printed between brackets so a failing empty or blank case still shows its input.
  for (const Case& c : cases) EXPECT_EQ(LoadFirmwareScript(c.text).lines, c.lines) << "[" << c.text << "]";
}

// ConvertHexPair takes one or two hexadecimal digits in either case. An empty field, any space or
// tab, a sign or a third digit is refused. The error quotes the field after a "$", so "g0" yields
// "'$g0' is not a valid integer value".
TEST(ConvertHexPair, OneOrTwoDigitsEitherCase) {
  struct Case {
    const char* field;
    int value;  // -1: conversion error
  } cases[] = {
      {"00", 0}, {"ff", 255}, {"FF", 255}, {"aB", 0xAB}, {"7", 7}, {"0a", 10},
      {"", -1}, {" 1", -1}, {"1 ", -1}, {"  ", -1}, {"-1", -1}, {"+1", -1}, {"g0", -1}, {"0G", -1}, {"\t1", -1},
      {"123", -1},
  };
  for (const Case& c : cases) {
    const HexPairResult r = ConvertHexPair(c.field);
    // A negative expected value marks the cases that must fail with exactly that message.
    if (c.value < 0) {
      EXPECT_EQ(r.error, std::string("'$") + c.field + "' is not a valid integer value");
    } else {
      EXPECT_TRUE(r.ok()) << c.field;
      EXPECT_EQ(r.value, c.value) << c.field;
    }
  }
}

// The model code comes from the pairs at indices 1-2 and 3-4. The module name is the eight
// characters at indices 5-12 with spaces dropped, so "AB CD 12rest ignored" gives "ABCD12" and
// eight spaces give an empty name. The header counts as present when an "@" appears anywhere, and
// the pairs are converted even when it does not.
TEST(ParseHeader, ModelCodeAndModuleName) {
  struct Case {
    const char* line;
    bool present;
    std::uint8_t m0, m1;
    const char* name;
  } cases[] = {
      {"@0A1BAB CD 12", true, 0x0A, 0x1B, "ABCD12"},
      {"@0a1bAB CD 12rest ignored", true, 0x0A, 0x1B, "ABCD12"},
      {"@0A1B        tail", true, 0x0A, 0x1B, ""},  // only spaces
      {"@0A1B", true, 0x0A, 0x1B, ""},              // ends before position 6
      {"@0A1BSERVO", true, 0x0A, 0x1B, "SERVO"},
      {"#0A1BSERVO@", true, 0x0A, 0x1B, "SERVO@"},  // "@" anywhere marks it
      {"x0A1BSERVO", false, 0x0A, 0x1B, "SERVO"},   // converted, then found to be no header
  };
  for (const Case& c : cases) {
    const ScriptHeader h = ParseHeader(c.line);
    // Every table case converts, so ok() must hold before the fields are compared.
    ASSERT_TRUE(h.ok()) << c.line << ": " << h.error;
    EXPECT_EQ(h.present, c.present) << c.line;
    EXPECT_EQ(h.ModelCode[0], c.m0) << c.line;
    EXPECT_EQ(h.ModelCode[1], c.m1) << c.line;
    EXPECT_EQ(h.ModuleName, c.name) << c.line;
  }
  // A first line that does not convert fails before the "@" test.
  EXPECT_EQ(ParseHeader("Hello world").error, "'$el' is not a valid integer value");
  EXPECT_EQ(ParseHeader("@0A").error, "'$' is not a valid integer value");
}

// ParseEraseLine converts the pairs at indices 1-2 and 3-4 and ignores any text after them. A
// one-digit second pair such as in "$010" still converts, while an empty one fails. IsEraseLine
// only needs a "$" somewhere, so "x$0102" is an erase line whose first field "$0" fails.
TEST(ParseEraseLine, OperandsAndShortLines) {
  struct Case {
    const char* line;
    const char* error;  // nullptr: converts
    std::uint8_t first, second;
  } cases[] = {
      {"$0102", nullptr, 0x01, 0x02},
      {"$0102 trailing text", nullptr, 0x01, 0x02},
      {"$010", nullptr, 0x01, 0x00},
      {"$ab0f", nullptr, 0xAB, 0x0F},
      {"$01", "'$' is not a valid integer value", 0, 0},
      {"$", "'$' is not a valid integer value", 0, 0},
      {"x$0102", "'$$0' is not a valid integer value", 0, 0},  // marker elsewhere: fields still from position 2
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(IsEraseLine(c.line)) << c.line;
    const EraseOperands e = ParseEraseLine(c.line);
    if (c.error) {
      EXPECT_EQ(e.error, c.error) << c.line;
    } else {
      ASSERT_TRUE(e.ok()) << c.line << ": " << e.error;
      EXPECT_EQ(e.first, c.first) << c.line;
      EXPECT_EQ(e.second, c.second) << c.line;
    }
  }
}

// Sixteen data bytes, 0x00 to 0x0F, at address 0x0100, with 0x77 as the final pair. The tests
// below read these fields back out of the image.
const std::string kRecord16 = ":10010000000102030405060708090A0B0C0D0E0F77";

// BuildDataImage puts ':' at index 0 and each hex pair from index 1 onward into the next byte,
// counting the pairs. The 42 hex characters here make 21 pairs, so the final pair lands at 5 + 16
// = 21 and every later byte stays zero.
TEST(DataLine, SixteenByteRecordImage) {
  ASSERT_TRUE(IsDataLine(kRecord16));
  const DataImageResult d = BuildDataImage(kRecord16, 0);
  ASSERT_TRUE(d.ok()) << d.error;
  EXPECT_EQ(d.pairs, 21u);
  EXPECT_EQ(d.image[0], ':');
  EXPECT_EQ(d.image[kImageCount], 0x10);
  EXPECT_EQ(d.image[kImageAddressHigh], 0x01);
  EXPECT_EQ(d.image[kImageAddressLow], 0x00);
  EXPECT_EQ(d.image[kImageType], 0x00);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(d.image[kImageData + i], i);
  EXPECT_EQ(d.image[21], 0x77);  // checksum at 5 + count
  for (std::size_t i = 22; i < kDataImageSize; ++i) EXPECT_EQ(d.image[i], 0) << i;

  // Lower case converts the same; one stray character is dropped.
  std::string lower = kRecord16;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(BuildDataImage(lower, 0).image, d.image);
  // With 43 characters after the colon, the odd last character has no partner and is left out. The
  // image and pair count therefore match the plain record.
  const DataImageResult stray1 = BuildDataImage(kRecord16 + "X", 0);
  ASSERT_TRUE(stray1.ok()) << stray1.error;
  EXPECT_EQ(stray1.image, d.image);
  // Two stray characters make one more pair.
  const DataImageResult stray2 = BuildDataImage(kRecord16 + "5a", 0);
  ASSERT_TRUE(stray2.ok());
  EXPECT_EQ(stray2.image[22], 0x5A);
  // Two spaces form a whole pair, which then fails conversion like any other bad field.
  EXPECT_EQ(BuildDataImage(kRecord16 + "  ", 0).error, "'$  ' is not a valid integer value");
}

// IsDataLine needs a ':' anywhere and "00" at indices 7-8. So the 01, 04 and 02 records are not
// data lines, while "x1234560000:" is. IsEraseLine is checked separately, and one line can satisfy
// both.
TEST(DataLine, ClassificationOfRecordsAndOtherLines) {
  struct Case {
    const char* line;
    bool erase, data;
  } cases[] = {
      {":00000001FF", false, false},     // end of file
      {":020000040800F2", false, false},  // extended linear address
      {":020000021000EC", false, false},  // extended segment address
      {":0000000000", false, true},
      {"", false, false},
      {"just text", false, false},
      {"@0A1BSERVO", false, false},
      {"$0102", true, false},
      {"$10203000:", true, true},  // both markers: erase first, then data
      {"x1234560000:", false, true},  // marker anywhere, "00" at 8-9
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsEraseLine(c.line), c.erase) << c.line;
    EXPECT_EQ(IsDataLine(c.line), c.data) << c.line;
  }
  // The line with both markers converts both ways from position 2.
  const EraseOperands e = ParseEraseLine("$10203000:");
  EXPECT_EQ(e.first, 0x10);
  EXPECT_EQ(e.second, 0x20);
  // The image takes the pairs 10, 20, 30 and 00 from index 1 and drops the lone ':' at index 9.
  // That leaves 4 pairs behind the ':' written at index 0.
  const DataImageResult d = BuildDataImage("$10203000:", 0);
  ASSERT_TRUE(d.ok()) << d.error;
  EXPECT_EQ(d.pairs, 4u);
  EXPECT_EQ(d.image[0], ':');
  EXPECT_EQ(d.image[1], 0x10);
  EXPECT_EQ(d.image[3], 0x30);
  EXPECT_EQ(d.image[4], 0x00);
}

TEST(DataLine, LengthLimitOfTheImage) {
  const std::string head = ":3F000000";
  std::string at_limit = head + std::string(127 - head.size(), 'A');  // 63 pairs
  ASSERT_EQ(at_limit.size(), 127u);
  const DataImageResult ok = BuildDataImage(at_limit, 4);
  ASSERT_TRUE(ok.ok()) << ok.error;
  EXPECT_EQ(ok.pairs, 63u);
  EXPECT_EQ(ok.image[63], 0xAA);

  const DataImageResult too_long = BuildDataImage(at_limit + "A", 4);  // 128 characters
  EXPECT_FALSE(too_long.ok());
  EXPECT_NE(too_long.error.find("Line 5"), std::string::npos) << too_long.error;
  EXPECT_NE(too_long.error.find("128"), std::string::npos) << too_long.error;
  const DataImageResult far_too_long = BuildDataImage(at_limit + std::string(1000, 'B'), 0);
  EXPECT_FALSE(far_too_long.ok());
}

// The text has nine lines, since the final CR LF adds none. Both erase lines count, including the
// failing "$01". All four type-00 records count as data lines, but only the two that convert add
// bytes: 16 + 4 = 20. The range runs from 0x0100 to 0x0110 + 4 - 1 = 0x0113, and the address
// record does not widen it.
TEST(SummarizeScript, CountsRangeAndIssues) {
  const FirmwareScript script = LoadFirmwareScript(
      "@0A1BAB CD 12\r\n"
      "$0102\r\n" +
      kRecord16 + "\r\n" +
      ":04011000DEADBEEFB3\r\n"
      ":020000040800F2\r\n"
      "$01\r\n"                       // line 6: bad erase operand
      ":0401200001GG030400\r\n" +     // line 7: bad data pair
      ":3F000000" + std::string(119, 'A') + "\r\n"  // line 8: 128 characters
      ":00000001FF\r\n");
  const ScriptSummary s = SummarizeScript(script);
  EXPECT_EQ(s.lines, 9u);
  EXPECT_TRUE(s.header.present);
  EXPECT_EQ(s.header.ModuleName, "ABCD12");
  EXPECT_EQ(s.erase_lines, 2u);
  EXPECT_EQ(s.data_lines, 4u);
  EXPECT_EQ(s.data_bytes, 20u);
  ASSERT_TRUE(s.address_first && s.address_last);
  EXPECT_EQ(*s.address_first, 0x0100u);
  EXPECT_EQ(*s.address_last, 0x0113u);
  ASSERT_EQ(s.issues.size(), 3u);
  EXPECT_EQ(s.issues[0].line, 6u);
  EXPECT_EQ(s.issues[0].message, "'$' is not a valid integer value");
  EXPECT_EQ(s.issues[1].line, 7u);
  EXPECT_EQ(s.issues[1].message, "'$GG' is not a valid integer value");
  EXPECT_EQ(s.issues[2].line, 8u);

  // An empty script still produces exactly one issue.
  EXPECT_EQ(SummarizeScript({}).issues.size(), 1u);
  const ScriptSummary no_header = SummarizeScript(LoadFirmwareScript("x0A1BSERVO\n$0102\n"));
  ASSERT_EQ(no_header.issues.size(), 1u);
  EXPECT_EQ(no_header.issues[0].line, 1u);
  // A header that does not convert is one issue, even where the line also
  // looks like an erase line.
  const ScriptSummary bad_header = SummarizeScript(LoadFirmwareScript("$zz\n"));
  ASSERT_EQ(bad_header.issues.size(), 1u);
  EXPECT_EQ(bad_header.issues[0].message, "'$zz' is not a valid integer value");
}

}  // namespace
}  // namespace servoprog

namespace servoprog {
namespace {

// Fed in pieces of every size, the summarizer agrees with splitting the whole text.
TEST(ScriptSummarizer, AnySplitGivesTheSummaryOfTheWholeText) {
  // With its 9-character head, long_data is 209 characters, far over the 127 limit.
  const std::string long_data = ":10000000" + std::string(200, 'A');
  // The first text mixes CR LF, a CR before a CR LF, bare LFs and an unterminated last line. The
  // second is built with an explicit length of 31, so its zero byte and the "$zz" line behind it
  // stay in the string and both paths must ignore them.
  const std::string texts[] = {
      "@0A1BNAME\r\n$0102\r\r\n:0300100001020304\n\n" + long_data + "\r$zz",
      std::string("@0A1B\r\n:03001000010203F1\r\n\0$zz\n", 31),
      std::string("$\n$\r\n\r\n", 7),
  };
  for (const std::string& text : texts) {
    const ScriptSummary whole = SummarizeScript(LoadFirmwareScript(text));
    // Pieces of one character split every CR LF across two Feed calls. A CR at the end of a piece
    // must then not produce an extra empty line when the LF arrives.
    for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{7}, text.size()}) {
      ScriptSummarizer summarizer;
      for (std::size_t at = 0; at < text.size(); at += piece) summarizer.Feed(std::string_view(text).substr(at, piece));
      const ScriptSummary s = summarizer.Finish();
      SCOPED_TRACE(piece);
      EXPECT_EQ(s.lines, whole.lines);
      EXPECT_EQ(s.erase_lines, whole.erase_lines);
      EXPECT_EQ(s.data_lines, whole.data_lines);
      EXPECT_EQ(s.data_bytes, whole.data_bytes);
      EXPECT_EQ(s.address_first, whole.address_first);
      EXPECT_EQ(s.header.present, whole.header.present);
      EXPECT_EQ(s.header.ModuleName, whole.header.ModuleName);
      // The issue counts must agree before the messages are compared pair by pair.
      ASSERT_EQ(s.issue_count, whole.issue_count);
      for (std::size_t i = 0; i < s.issues.size(); ++i) {
        EXPECT_EQ(s.issues[i].line, whole.issues[i].line);
        EXPECT_EQ(s.issues[i].message, whole.issues[i].message);
      }
    }
  }
  // The long line is reported with its whole length.
  const ScriptSummary s = SummarizeScript(LoadFirmwareScript(texts[0]));
  bool found = false;
  // The message carries the full length, 209, not the 128 at which the limit was passed.
  for (const ScriptIssue& i : s.issues) found = found || i.message.find("209 characters") != std::string::npos;
  EXPECT_TRUE(found);
}

// A directory and a character device are both refused with the same message; a read from /dev/zero
// has no end.
TEST(ScriptFile, ADirectoryOrADeviceIsNotRead) {
  EXPECT_EQ(LoadFirmwareScriptFile("/tmp").message(), "Cannot open file /tmp");
  EXPECT_EQ(LoadFirmwareScriptFile("/dev/zero").message(), "Cannot open file /dev/zero");
}

}  // namespace
}  // namespace servoprog
