// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/verb_show.h"

#include "cli/editor_cli.h"
#include "support/temp_dir.h"
#include "util/json_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace servoprog::cli {
namespace {

namespace fs = std::filesystem;

// A full module's block: narrow band, set 2 shown, overload on.
ParamBlock SampleBlock() {
  // Starts all zero, so any field not written below decodes from 0.
  ParamBlock b{};
  WriteAngle(b, 90);
  // The JSON test reads this byte back as 0x7B, which is -5 plus 0x80; a stored 0 therefore reads
  // as -128.
  b[field::Neutral] = EncodeNeutral(-5);
  b[field::Sensitivity] = 0x30;
  // These flags are the ones the expected text shows as on (soft start, inversion, narrow band,
  // overload), with the lost-PPM hold printed as Keep Position.
  b[field::Flags] = FlagOverload | FlagLostPpmHold | FlagSoftStart | FlagNarrowBand | FlagInvert;
  // Makes show report damping and PWM power from the second set: Damping2 (450) instead of
  // Damping1 (300), and Pwm2 (128) instead of Pwm1 (200).
  b[field::Flags2] = Flags2ShowSet2;
  EncodePpmMode(b, PpmMode::kNarrowBand, 0);
  WriteU16(b, field::Damping1, 300);
  WriteU16(b, field::Damping2, 450);
  b[field::Pwm1] = 200;
  b[field::Pwm2] = 128;
  // Overload powers print as a share of 255: 153 gives 60.0 %, 102 gives 40.0 %, and 74 gives 29.0
  // % (29.019608 in JSON).
  b[field::OlPwm1] = 153;
  b[field::OlTime1] = 15;
  b[field::OlPwm2] = 102;
  b[field::OlTime2] = 49;
  b[field::OlPwm3] = 74;
  b[field::OlTime3] = 103;
  // Printed as year/month/day with the year offset by 2000, so 20, 5 and 7 become 2020/5/7.
  b[field::ProdDay] = 7;
  b[field::ProdMonth] = 5;
  b[field::ProdYear] = 20;
  // Each '*' in the stored name is shown as a space, giving "AB 12 CD"; exactly eight bytes are
  // copied, so the string's NUL is not stored.
  const char name[] = "AB*12*CD";
  std::copy(name, name + 8, b.begin() + field::NameChars);
  // Byte 94 is the last byte of the 95-byte block, so this value ends the raw hex as "ee" in the
  // JSON tests.
  b[94] = 0xEE;  // carried
  return b;
}

class ShowTest : public servoprog::testing::TempDirTest {
 protected:
  // Writes the bytes verbatim in binary mode under the fixture's temporary directory and returns
  // the full path, which expected messages embed; the stream is a temporary, so it is flushed and
  // closed before show reads the file.
  std::string Write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                             static_cast<std::streamsize>(bytes.size()));
    return p.string();
  }
  std::string WriteBlock(const std::string& name, const ParamBlock& b) {
    return Write(name, std::vector<std::uint8_t>(b.begin(), b.end()));
  }

  // Clears both streams and reseeds result_ with only the verb key, so a test can call Run twice
  // without the second run seeing the first run's text or JSON keys.
  int Run(const std::string& path, bool json) {
    out_.str("");
    err_.str("");
    result_ = nlohmann::json{{"verb", "show"}};
    VerbContext ctx{.out = out_, .err = err_, .json = json, .result = result_, .settings = settings_, .package_key = key_};
    return RunShow(path, ctx);
  }

  std::ostringstream out_, err_;
  nlohmann::json result_;
  Settings settings_;
  util::SecretText key_;
};

TEST_F(ShowTest, ListsEveryEditorFieldDecoded) {
  const std::string path = WriteBlock("a.svo", SampleBlock());
  ASSERT_EQ(Run(path, false), kExitOk);
  EXPECT_EQ(err_.str(), "");
  // 128 of 255 gives 50.2 % PWM power; the overload times are rounded to one decimal here (1.5,
  // 5.0, 10.5 s), while JSON keeps 1.53 for the first.
  const std::string expected =
      "File: " + path + "\n"
      "Servo Name: AB 12 CD\n"
      "Manufacture: 2020/5/7\n"
      "Defaults allowed: yes (full module)\n"
      "PPM Mode: Narrow Band\n"
      "PPM Range: 450~1050 us\n"
      "Servo Angle: 90\n"
      "Servo Neutral: -5\n"
      "Damping Factor: 450 (set 2)\n"
      "PWM Power: 50.2 % (set 2)\n"
      "Sensitivity: Midium\n"
      "Soft Start: on\n"
      "Inversion: on\n"
      "Narrow Band: on\n"
      "SANWA SSR: off\n"
      "Over Load Protection: on\n"
      "Level 1: 60.0 %, 1.5 s\n"
      "Level 2: 40.0 %, 5.0 s\n"
      "Level 3: 29.0 %, 10.5 s\n"
      "Lose PPM Protection: Keep Position\n"
      "ProPTL: 1.5 s (reduced modules)\n";
  EXPECT_EQ(out_.str(), expected);
}

TEST_F(ShowTest, JsonCarriesRawAndDecodedValuesAndPrintsNothing) {
  const ParamBlock block = SampleBlock();
  const std::string path = WriteBlock("a.svo", block);
  ASSERT_EQ(Run(path, true), kExitOk);
  EXPECT_EQ(out_.str(), "");
  const nlohmann::json& j = result_;
  EXPECT_EQ(j["verb"], "show");
  EXPECT_EQ(j["file"], path);
  // 95 bytes make 190 hex characters in raw; its first eight come from the start of the block and
  // its last two from byte 94.
  EXPECT_EQ(j["size"], 95);
  EXPECT_EQ(j["short"], false);
  EXPECT_FALSE(j.contains("note"));
  ASSERT_EQ(j["raw"].get<std::string>().size(), 190u);
  EXPECT_EQ(j["raw"].get<std::string>().substr(0, 8), "191f0ac4");
  EXPECT_EQ(j["raw"].get<std::string>().substr(188), "ee");
  // Upper-case keys hold stored field values (PpmUpper, Neutral as 0x7B, the name's raw bytes),
  // and lower-case keys hold decoded ones (neutral -5, the name with spaces).
  EXPECT_EQ(j["PpmUpper"], 0x191F);
  EXPECT_EQ(j["Damping2"], 450);
  EXPECT_EQ(j["Neutral"], 0x7B);
  EXPECT_EQ(j["NameChars"], nlohmann::json({0x41, 0x42, 0x2A, 0x31, 0x32, 0x2A, 0x43, 0x44}));
  EXPECT_EQ(j["ppm_mode"], "narrow_band");
  // Narrow-band mode has no standard range index, so ppm_range is present but null.
  EXPECT_TRUE(j["ppm_range"].is_null());
  EXPECT_EQ(j["angle"], 90);
  EXPECT_EQ(j["neutral"], -5);
  EXPECT_EQ(j["damping"], 450);
  EXPECT_EQ(j["pwm_power"], 128);
  EXPECT_EQ(j["sensitivity"], 2);
  EXPECT_EQ(j["lost_ppm"], 1);
  EXPECT_EQ(j["lost_ppm_name"], "Keep Position");
  EXPECT_EQ(j["name"], "AB 12 CD");
  EXPECT_EQ(j["production_date"], "2020/5/7");
  EXPECT_EQ(j["defaults_allowed"], true);
  EXPECT_EQ(j["overload"], true);
  EXPECT_EQ(j["level1_power"], 60.0);
  // Derived percentages are kept to six decimals: 74 / 255 gives 29.019608.
  EXPECT_EQ(j["level3_power"], 29.019608);
  EXPECT_DOUBLE_EQ(j["level1_time"].get<double>(), 1.53);
  // Every field of the table is there under its own name.
  for (const ParamField& f : kParamFields) EXPECT_TRUE(j.contains(std::string(f.name))) << f.name;
}

// show, the editor's JSON (and diff, which compares two of those) name each
// field by the same key and, for a block the editor shows in full, give it
// the same value.
TEST(ShowKeys, ShowAndTheEditorUseTheSameKeyAndValueForEachField) {
  const ParamBlock block = SampleBlock();
  const nlohmann::json shown = DescribeParamBlock(block);
  ParamEditor full;
  full.RunStartupHandlers();
  full.ShowParams(block);
  ParamEditor reduced;
  reduced.RunStartupHandlers();
  reduced.ShowReducedParams(block);
  const nlohmann::json editors[2] = {EditorJson(full), EditorJson(reduced)};
  for (const ControlName& n : kControlNames) {
    const std::string key = util::JsonKey(n.name);  // the name as every JSON key is spelt
    // Each control is compared with the JSON of the editor that shows its page, either full or
    // reduced.
    const bool on_reduced = kEditorControls[static_cast<std::size_t>(n.id)].page == kReducedPage;
    const nlohmann::json& editor = editors[on_reduced ? 1 : 0];
    ASSERT_TRUE(shown.contains(key)) << key;
    ASSERT_TRUE(editor.contains(key)) << key;
    if (n.id == ControlId::rztrPPM) continue;  // a narrow-band block has no standard range to show
    const nlohmann::json& a = shown[key];
    const nlohmann::json& b = editor[key]["value"];
    // Floats such as the overload percentages can differ in their last digits between the two JSON
    // builders, so they are compared to within 1e-5; integers, strings and booleans must match
    // exactly.
    if (a.is_number_float() || b.is_number_float()) {
      EXPECT_NEAR(a.get<double>(), b.get<double>(), 1e-5) << key;
    } else {
      EXPECT_EQ(a, b) << key;
    }
  }
}

// The captions of the names table are the ones show prints its lines under.
TEST_F(ShowTest, PrintsEachFieldUnderTheCaptionOfTheNamesTable) {
  ASSERT_EQ(Run(WriteBlock("a.svo", SampleBlock()), false), kExitOk);
  for (const ControlName& n : kControlNames) {
    // The search includes the leading newline and ": ", so each caption must start its own line
    // rather than just appear inside another line.
    EXPECT_NE(out_.str().find("\n" + std::string(n.caption) + ": "), std::string::npos) << n.name;
  }
}

TEST_F(ShowTest, StandardModeAndValuesOutsideTheEditorsRange) {
  ParamBlock b{};  // angle 0, neutral byte 0, PWM 0, damping 0
  EncodePpmMode(b, PpmMode::kStandard, 1);
  // 0x50 decodes as Low, unlike the sample's 0x30, which decodes as Midium.
  b[field::Sensitivity] = 0x50;
  ASSERT_EQ(Run(WriteBlock("z.svo", b), false), kExitOk);
  const std::string text = out_.str();
  // Standard mode with range index 1 prints 900~2100 us.
  EXPECT_NE(text.find("PPM Mode: Standard, range 1\nPPM Range: 900~2100 us\n"), std::string::npos);
  // Stored values below the editor's minimum are shown raised to it, with the stored value in
  // brackets: angle 0 shows 1, neutral -128 shows -127, and damping 0 shows 50.
  EXPECT_NE(text.find("Servo Angle: 1 (stored 0, outside the editor's range)\n"), std::string::npos);
  EXPECT_NE(text.find("Servo Neutral: -127 (stored -128, outside the editor's range)\n"), std::string::npos);
  EXPECT_NE(text.find("Damping Factor: 50 (stored 0, outside the editor's range) (set 1)\n"), std::string::npos);
  EXPECT_NE(text.find("Sensitivity: Low\n"), std::string::npos);
  // Unlike the sample block, this block is not reported as a full module.
  EXPECT_NE(text.find("Defaults allowed: no"), std::string::npos);

  ASSERT_EQ(Run(WriteBlock("z.svo", b), true), kExitOk);
  EXPECT_EQ(result_["ppm_mode"], "standard");
  EXPECT_EQ(result_["ppm_range"], 1);
  // JSON puts the shown angle under angle and the stored byte under Angle.
  EXPECT_EQ(result_["angle"], 1);
  EXPECT_EQ(result_["Angle"], 0);
}

TEST_F(ShowTest, ShortFileIsShownOverZeros) {
  const ParamBlock full = SampleBlock();
  // Only the first 40 bytes are written; show pads the rest with zeros, adds a note, and still
  // exits with kExitOk.
  const std::string path = Write("short.svo", std::vector<std::uint8_t>(full.begin(), full.begin() + 40));
  ASSERT_EQ(Run(path, false), kExitOk);
  EXPECT_NE(out_.str().find("Note: " + path + " holds 40 of 95 bytes; the rest is shown as zeros\n"),
            std::string::npos);
  ASSERT_EQ(Run(path, true), kExitOk);
  EXPECT_EQ(result_["short"], true);
  EXPECT_EQ(result_["size"], 40);
  EXPECT_EQ(result_["Flags"], full[field::Flags]);  // within the 40 bytes
  EXPECT_EQ(result_["OlPwm1"], 0);                  // past them
  // All-zero name bytes decode to an empty name rather than to spaces or NULs.
  EXPECT_EQ(result_["name"], "");

  // An empty file is still shown, as 95 zero bytes.
  ASSERT_EQ(Run(Write("empty.svo", {}), true), kExitOk);
  EXPECT_EQ(result_["raw"], std::string(190, '0'));
}

TEST_F(ShowTest, LongFileShowsItsFirst95Bytes) {
  const ParamBlock full = SampleBlock();
  std::vector<std::uint8_t> bytes(full.begin(), full.end());
  // Pads to 200 bytes with 0x55, so any byte past 95 reaching raw would change its last two
  // characters from "ee".
  bytes.resize(200, 0x55);
  const std::string path = Write("long.svo", bytes);
  ASSERT_EQ(Run(path, true), kExitOk);
  // A long file is not flagged as short; the extra length only produces a note.
  EXPECT_EQ(result_["short"], false);
  EXPECT_EQ(result_["size"], 200);
  EXPECT_EQ(result_["note"], path + " holds 200 bytes; only the first 95 are shown, as the Open command reads them");
  EXPECT_EQ(result_["raw"].get<std::string>().substr(188), "ee");
}

TEST_F(ShowTest, UnreadableInputIsAUsageError) {
  const std::string missing = (dir_ / "missing.svo").string();
  // A missing path gives a single error line on err_, nothing on out_, and kExitUsage.
  EXPECT_EQ(Run(missing, false), kExitUsage);
  EXPECT_EQ(err_.str(), "servoprog: cannot open '" + missing + "': no such file or directory\n");
  EXPECT_EQ(out_.str(), "");

  // A directory is refused the same way in JSON mode, with the error still written to err_.
  EXPECT_EQ(Run(dir_.string(), true), kExitUsage);
  EXPECT_NE(err_.str().find("cannot open '" + dir_.string() + "': is a directory"), std::string::npos);
}

TEST_F(ShowTest, NameBytesAreMadeSafeForTerminalAndJson) {
  ParamBlock b{};
  // Mixes a code-page letter, an ESC [2J screen-clear sequence, the code-page euro byte and the
  // '*' placeholder.
  const std::uint8_t name[] = {'A', 0xE9, 0x1B, '[', '2', 'J', 0x80, '*'};
  std::copy(std::begin(name), std::end(name), b.begin() + field::NameChars);
  const std::string path = WriteBlock("n.svo", b);
  ASSERT_EQ(Run(path, false), kExitOk);
  // In text, 0xE9 and 0x80 decode to é and €, ESC is printed as the four characters \x1b, and '*'
  // becomes a space.
  EXPECT_NE(out_.str().find("Servo Name: A\u00E9\\x1b[2J\u20AC \n"), std::string::npos);
  ASSERT_EQ(Run(path, true), kExitOk);
  EXPECT_NO_THROW((void)result_.dump());
  // JSON keeps the real ESC, which the JSON library escapes itself on dump; dump not throwing
  // shows that the decoded name is valid UTF-8.
  EXPECT_EQ(result_["name"], "A\u00E9\x1b[2J\u20AC ");
}

}  // namespace
}  // namespace servoprog::cli

namespace servoprog::cli {
namespace {

// Code page bytes 0x81, 0x8D, 0x8F, 0x90, 0x9D become C1 controls, which a
// terminal acts on as surely as ESC; the file name is shown escaped as well.
TEST_F(ShowTest, C1ControlsAndControlsInTheFileNameAreEscaped) {
  ParamBlock b{};
  // Five bytes that decode to C1 controls, followed by plain text and the '*' placeholder.
  const std::uint8_t name[] = {0x81, 0x8D, 0x8F, 0x90, 0x9D, 'O', 'K', '*'};
  std::copy(std::begin(name), std::end(name), b.begin() + field::NameChars);
  // The file name carries ESC ] 0;x BEL, a terminal title sequence, so the printed path has to be
  // escaped as well.
  const std::string path = WriteBlock("n\x1b]0;x\x07.svo", b);
  ASSERT_EQ(Run(path, false), kExitOk);
  const std::string out = out_.str();
  // The UTF-8 forms of the C1 controls and the raw ESC and BEL bytes must all be absent from the
  // printed text.
  for (const char* c1 : {"\xC2\x81", "\xC2\x8D", "\xC2\x8F", "\xC2\x90", "\xC2\x9D", "\x1b", "\x07"})
    EXPECT_EQ(out.find(c1), std::string::npos) << out;
  EXPECT_NE(out.find("Servo Name: \\u0081\\u008d\\u008f\\u0090\\u009dOK"), std::string::npos) << out;
  EXPECT_NE(out.find("n\\x1b]0;x\\x07.svo"), std::string::npos) << out;
}

}  // namespace
}  // namespace servoprog::cli
