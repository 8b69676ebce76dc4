// SPDX-License-Identifier: GPL-3.0-or-later
// The parameter verbs end to end: read, write, default, open, save, set, wait
// and the emulator's plug verbs, against scenario files.
#include <string>
#include <vector>

#include "cli/cli_fixture.h"

namespace {

using namespace servoprog::testing;

// The default servo's block with non-zero carried bytes, so a Write shows
// that they come back from the servo unchanged.
std::string ServoParamsHex(int year = 21, int month = 3) {
  // Builds the 95-byte block as lowercase hex, two digits a byte, so the result is always 190
  // characters; for example 0x3B becomes "3b". Day, month and year sit at bytes 48 to 50, and the
  // read test shows 15, 3 and 21 as "Manufacture: 2021/3/15".
  std::vector<int> p(95, 0);
  p[0] = 0x3B, p[1] = 0xD0, p[2] = 0x0B, p[3] = 0xF6, p[4] = 22, p[5] = 22, p[6] = 0x80;
  // Sets the byte after each listed offset, so bytes 11, 40, 42 and 44 become 50.
  for (int at : {10, 39, 41, 43}) p[at + 1] = 50;
  p[12] = 0x20, p[17] = p[18] = p[19] = 100, p[15] = 80, p[37] = 0x90;
  p[48] = 15, p[49] = month, p[50] = year;
  p[53] = 153, p[54] = 14, p[55] = 102, p[56] = 49, p[57] = 74, p[58] = 102;
  // The read test expects this name back as "SV 2020 ", with each '*' shown as a space.
  const char name[] = "SV*2020*";
  for (int i = 0; i < 8; ++i) p[64 + i] = static_cast<unsigned char>(name[i]);
  // Each carried byte gets 0xA0 plus its offset mod 16, so they are non-zero and mostly distinct;
  // offset 94 gives 0xAE.
  for (int at : {7, 8, 9, 13, 14, 16, 20, 24, 38, 45, 60, 72, 94}) p[at] = 0xA0 + at % 16;
  std::string hex;
  const char* digits = "0123456789abcdef";
  for (int b : p) hex += std::string{digits[b >> 4], digits[b & 15]};
  return hex;
}

class CliParams : public Cli {
 protected:
  // servo_extra is spliced into the servo object right after the params string, so it must begin
  // with a comma, as in the defaults_reply case below.
  fs::path ServoScenario(const std::string& servo_extra = "", int year = 21, int month = 3) {
    return File("servo.json", R"({"servo": {"params": ")" + ServoParamsHex(year, month) + R"(")" +
                                  servo_extra + "}}");
  }
  // Spaces are dropped before pairing digits, so a saved state that groups its hex still parses. A
  // trailing odd digit is ignored, and "3b d0" gives {0x3B, 0xD0}.
  static std::vector<int> SavedParams(const nlohmann::json& saved) {
    std::string hex = saved["servo"]["params"].get<std::string>();
    std::string compact;
    for (char c : hex)
      if (c != ' ') compact += c;
    std::vector<int> bytes;
    for (std::size_t i = 0; i + 1 < compact.size(); i += 2) bytes.push_back(std::stoi(compact.substr(i, 2), nullptr, 16));
    return bytes;
  }
};

TEST_F(CliParams, ReadShowsTheServoAsTheWindowDoes) {
  Outcome r = Servoprog({"--simulate=" + ServoScenario().string(), "--json", "read"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  nlohmann::json j = r.json();
  EXPECT_EQ(j["log"].get<Lines>(),
            (Lines{"Info:USB Servo Programmer", "Adapter plug-in!", "Servo plug-in!", "Success read parameter!"}));
  EXPECT_EQ(j["labels"]["cxlblFirm"], "Firmware: V02010A");
  EXPECT_EQ(j["labels"]["cxlblServoName"], "Servo Name: SV 2020 ");
  EXPECT_EQ(j["labels"]["cxlblManuf"], "Manufacture: 2021/3/15");
  EXPECT_EQ(j["servo"]["present"], true);
  EXPECT_EQ(j["servo"]["module_kind"], "full");
  EXPECT_EQ(j["servo"]["name"], "SV 2020 ");
  EXPECT_EQ(j["servo"]["poll_busy"], false);
  EXPECT_EQ(j["page"], "cxtbsht1");
  EXPECT_EQ(j["default_enabled"], true);
  EXPECT_EQ(j["editor"]["angle"]["value"], 22);
  EXPECT_EQ(j["editor"]["overload"]["value"], true);
  EXPECT_EQ(j["editor"]["level1_power"]["enabled"], true);
  EXPECT_EQ(j["editor"]["lost_ppm"]["value"], 0);
  EXPECT_EQ(j["editor"]["lbl2"]["value"], "Servo Angle: 22");
  // 190 hex digits is the whole 95-byte block.
  EXPECT_EQ(j["current_params"].get<std::string>().size(), 190u);
}

TEST_F(CliParams, TextModePrintsTheLogLinesThenWhatWasRead) {
  Outcome r = Servoprog({"--simulate=" + ServoScenario().string(), "read"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The first line of text output comes before the log lines and is matched literally, so it has
  // to change whenever that printed text changes.
  const std::string log = "V0.48\nInfo:USB Servo Programmer\nAdapter plug-in!\nServo plug-in!\nSuccess read parameter!\n";
  ASSERT_EQ(r.out.substr(0, log.size()), log);
  // The block follows, decoded as show prints it.
  EXPECT_NE(r.out.find("\nServo Angle: 22\n", log.size() - 1), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nLose PPM Protection: Release\n", log.size() - 1), std::string::npos) << r.out;
}

TEST_F(CliParams, SetThenWriteChangesOnlyTheEditorsFields) {
  fs::path saved = dir_ / "after.json";
  Outcome r = Servoprog({"--simulate=" + ServoScenario().string(), "--sim-save", saved.string(), "--json", "set",
                         "rztrAngle=120", "ckNB=1", "rztrNeutral=-5", "write"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.json()["log"].back(), "Success write parameter!");
  EXPECT_EQ(r.json()["editor"]["angle"]["value"], 60);  // halved by narrow band
  EXPECT_EQ(r.json()["editor"]["ssr"]["enabled"], false);

  // The block the scenario started with is decoded the same way, so the carried bytes can be
  // compared one by one.
  std::vector<int> before = SavedParams(nlohmann::json::parse(R"({"servo": {"params": ")" + ServoParamsHex() + "\"}}"));
  std::vector<int> after = SavedParams(nlohmann::json::parse(Slurp(saved)));
  ASSERT_EQ(after.size(), 95u);
  EXPECT_EQ(after[0], 0x19);
  EXPECT_EQ(after[1], 0x1F);
  EXPECT_EQ(after[2], 0x0A);
  EXPECT_EQ(after[3], 0xC4);
  // The angle asked for, 120, is halved to 60 and written to both bytes 4 and 5, which held 22
  // before.
  EXPECT_EQ(after[4], 60);
  EXPECT_EQ(after[5], 60);
  EXPECT_EQ(after[6], 0x7B);
  // Bit 0x08 is added while the other bits of byte 37 keep their original values.
  EXPECT_EQ(after[37], 0x90 | 0x08);
  // These bytes include the carried ones, the date at 48 to 50 and the start of the name at 64,
  // and the write must bring all of them back unchanged.
  for (int at : {7, 8, 9, 13, 14, 16, 20, 24, 38, 45, 48, 49, 50, 60, 64, 72, 94}) {
    EXPECT_EQ(after[at], before[at]) << "byte " << at;
  }
}

TEST_F(CliParams, SetRefusesUnknownBadAndDisabledControls) {
  struct Case {
    Lines args;
    int exit_code;
    const char* named;
  };
  // An unknown control, a non-number or an out-of-range value is a usage error with exit 2. A
  // control disabled by an earlier pair in the same set fails with exit 1, and both spellings of a
  // control name are covered.
  for (const Case& c : {Case{{"set", "rztrBogus=1"}, 2, "rztrBogus"},
                        Case{{"set", "rztrAngle=abc"}, 2, "rztrAngle"},
                        Case{{"set", "ckNB=2"}, 2, "ckNB"},
                        Case{{"set", "cbbLostPPM=3"}, 2, "cbbLostPPM"},
                        Case{{"set", "ckNB=1", "ckSSR=1"}, 1, "ckSSR"},
                        Case{{"set", "angel=30"}, 2, "did you mean 'angle'?"},
                        Case{{"set", "narrow-band=1", "ssr=1"}, 1, "'ssr': control is disabled"}}) {
    Lines args{"--simulate=" + ServoScenario().string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Outcome r = Servoprog(args);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.args.back() << ": " << r.err;
    EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
  }
}

TEST_F(CliParams, TrackBarsClampWhatTheyAreGiven) {
  // 999 is clamped down to 255 for the angle, and 1 is raised to 50 for damping, which the label
  // shows as well.
  Outcome r = Servoprog({"--simulate=" + ServoScenario().string(), "--json", "set", "rztrAngle=999", "rztrDamping=1"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.json()["editor"]["angle"]["value"], 255);
  EXPECT_EQ(r.json()["editor"]["damping"]["value"], 50);
  EXPECT_EQ(r.json()["editor"]["lbl4"]["value"], "Damping Factor: 50");
}

TEST_F(CliParams, OpenThenSaveWithoutAServoCopiesTheFile) {
  std::string content;
  // The values wrap when cast to char, so the file is 200 bytes that are not all the same.
  for (int i = 0; i < 200; ++i) content.push_back(static_cast<char>(i * 7 + 3));
  fs::path in = File("long.svo", content);
  fs::path out = dir_ / "copy.svo";
  // With the adapter unplugged there is no servo, so save can only write the block that open
  // loaded, and only its first 95 bytes.
  fs::path scenario = File("none.json", R"({"adapter": {"plugged": false}})");
  Outcome r = Servoprog({"--simulate=" + scenario.string(), "open", in.string(), "save", out.string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(Slurp(out), content.substr(0, 95));
}

TEST_F(CliParams, OpenAndSaveReportFilesThatCannotBeUsed) {
  fs::path missing = dir_ / "missing.svo";
  Outcome r = Servoprog({"--simulate", "open", missing.string()});
  // A missing input is a usage error with exit 2. The failed save is only checked for a non-zero
  // exit, and it must leave no file behind.
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("cannot open '" + missing.string() + "': no such file or directory"), std::string::npos)
      << r.err;

  fs::path nowhere = dir_ / "no-such-folder" / "x.svo";
  r = Servoprog({"--simulate", "save", nowhere.string()});
  EXPECT_NE(r.exit_code, 0);
  EXPECT_NE(r.err.find("cannot create '" + nowhere.string() + "': no such file or directory"), std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(nowhere));
}

TEST_F(CliParams, WaitLetsThePollSeeTheServoComeAndGo) {
  // The waits give the poll time to see each change, which adds "Servo remove!" and then a second
  // "Servo plug-in!" to the log.
  Outcome r = Servoprog({"--simulate=" + ServoScenario().string(), "--json", "sim-unplug-servo", "wait", "600",
                         "sim-plug-servo", "wait", "300"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.json()["log"].get<Lines>(), (Lines{"Info:USB Servo Programmer", "Adapter plug-in!", "Servo plug-in!",
                                                  "Servo remove!", "Servo plug-in!"}));
}

TEST_F(CliParams, UnpluggedAdapterIsAnnouncedGone) {
  Outcome r = Servoprog({"--simulate=" + ServoScenario().string(), "--json", "sim-unplug-adapter", "read"});
  // A read after the adapter is gone ends with exit 3, and the removal is logged just before the
  // connection error.
  EXPECT_EQ(r.exit_code, 3);
  nlohmann::json j = r.json();
  EXPECT_EQ(j["log"].back(), "Error 01:Please check connect of module!");
  EXPECT_EQ(j["log"][j["log"].size() - 2], "Adapter remove!");
}

TEST_F(CliParams, DefaultFollowsTheButtonsRule) {
  Outcome r = Servoprog({"--simulate=" + ServoScenario().string(), "--json", "default"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.json()["log"].back(), "Success to default!");

  // With a manufacture date of 2020/4 the Default button is disabled, so the verb fails with exit
  // 1 without trying.
  r = Servoprog({"--simulate=" + ServoScenario("", 20, 4).string(), "--json", "default"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.json()["default_enabled"], false);
  EXPECT_NE(r.err.find("disabled"), std::string::npos) << r.err;

  // Changing defaults_reply in the scenario makes the servo's answer fail, which logs the error
  // and exits 1.
  r = Servoprog({"--simulate=" + ServoScenario(R"(, "defaults_reply": 85)").string(), "--json", "default"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.json()["log"].back(), "Error! Can't set default!");
}

TEST_F(CliParams, EmulatorVerbsNeedTheEmulator) {
  for (const char* verb : {"sim-unplug-servo", "sim-plug-servo", "sim-unplug-adapter", "sim-plug-adapter"}) {
    // Without --simulate each plug verb is refused with exit 2, and the error names the missing
    // option.
    Outcome r = Servoprog({verb});
    EXPECT_EQ(r.exit_code, 2) << verb;
    EXPECT_NE(r.err.find("--simulate"), std::string::npos) << r.err;
  }
}

TEST_F(CliParams, UsageListsEveryVerb) {
  Outcome r = Servoprog({"--help"});
  ASSERT_EQ(r.exit_code, 0);
  // Each entry must appear in the help text exactly as written, operands included.
  for (const char* verb : {"info", "read", "write", "default", "open FILE.svo", "save FILE.svo",
                           "set CONTROL=VALUE...", "wait MS", "sim-plug-servo", "show FILE.svo",
                           "package decrypt PKG OUT"}) {
    EXPECT_NE(r.out.find(verb), std::string::npos) << verb;
  }
}

}  // namespace
