// SPDX-License-Identifier: GPL-3.0-or-later
// The update verb end to end: packages made with `package encrypt`, the
// emulator's boot loader, the confirmation answers and the JSON result.
#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_fixture.h"
#include "cli/cli_session.h"
#include "sim/emulated_adapter.h"
#include "support/fake_clock.h"
#include "support/update_packages.h"

namespace {

using namespace servoprog::testing;

std::string Record(unsigned address, const std::vector<unsigned>& data) {
  char buf[8];
  unsigned sum = static_cast<unsigned>(data.size()) + (address >> 8) + (address & 0xFF);
  std::snprintf(buf, sizeof buf, ":%02X%04X", static_cast<unsigned>(data.size()), address);
  std::string line = std::string(buf) + "00";
  for (unsigned b : data) {
    std::snprintf(buf, sizeof buf, "%02X", b);
    line += buf;
    sum += b;
  }
  std::snprintf(buf, sizeof buf, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
  return line + buf;
}

std::vector<unsigned> Bytes(unsigned k) {
  std::vector<unsigned> d(16);
  for (unsigned i = 0; i < 16; ++i) d[i] = (k * 7 + i * 13 + 1) & 0xFF;
  return d;
}

TEST(UpdatePrompt, YesAndNoInAnyCaseWithBlanksAround) {
  using servoprog::UpdateAnswer;
  const std::pair<const char*, UpdateAnswer> cases[] = {
      {"y", UpdateAnswer::Yes},    {"Y", UpdateAnswer::Yes},       {"yes", UpdateAnswer::Yes},
      {"Yes", UpdateAnswer::Yes},  {"YeS", UpdateAnswer::Yes},     {" y", UpdateAnswer::Yes},
      {"\tyes \r", UpdateAnswer::Yes}, {"n", UpdateAnswer::No},  {"No", UpdateAnswer::No},
      {"", UpdateAnswer::No},      {"   ", UpdateAnswer::No},      {"ye", UpdateAnswer::No},
      {"yes please", UpdateAnswer::No}, {"y y", UpdateAnswer::No}, {"yess", UpdateAnswer::No},
  };
  for (const auto& [reply, answer] : cases) {
    EXPECT_EQ(servoprog::cli::AnswerFromReply(reply), answer) << "'" << reply << "'";
  }
}

// What a terminal shows of `text`: carriage return, erase to the end of the
// line ("\x1b[K") and newline are interpreted; the last, unfinished line is
// the last element.
std::vector<std::string> Screen(const std::string& text) {
  std::vector<std::string> lines(1);
  std::size_t column = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::string& line = lines.back();
    if (text[i] == '\r') {
      column = 0;
    } else if (text[i] == '\n') {
      lines.emplace_back();
      column = 0;
    } else if (text.compare(i, 3, "\x1b[K") == 0) {
      line.resize(column);
      i += 2;
    } else {
      if (column < line.size()) line[column] = text[i];
      else line += text[i];
      ++column;
    }
  }
  return lines;
}

// An update through the core on the emulator, printed by the terminal view
// on a terminal `columns` wide (80 unless given).
std::string PrintedUpdate(bool terminal, servoprog::cli::CliView::ColumnsSource columns = [] {
  return std::size_t{80};
}) {
  servoprog::testing::FakeClock clock;
  servoprog::Scenario scenario = servoprog::DefaultScenario();
  scenario.servo->boot.flashed_version = std::array<std::uint8_t, 3>{3, 1, 0};
  servoprog::EmulatedController controller(scenario);
  controller.SetClock(&clock);
  std::ostringstream out, err;
  servoprog::cli::CliView view(out, err, false, terminal, std::move(columns));
  servoprog::Programmer core(clock, controller, view, servoprog::DefaultSettings());
  core.FormCreate();
  core.Start();
  core.ProcessEvents();
  core.tmr1Timer();
  std::vector<std::string> script = {HeaderLine("0A1B", "sv2020"), "$0000"};
  for (std::size_t k = 0; k < 200; ++k)
    script.push_back(DataRecord(static_cast<std::uint16_t>(k * 16), RecordBytes(k)));
  servoprog::LoadedPackage package;
  servoprog::MersenneRandom random{5};
  EXPECT_TRUE(servoprog::LoadUpdatePackage(WritePackage("printed.sfw", script), servoprog::kDefaultPackageKeyHex,
                                           random, package)
                  .ok());
  out.str("");
  EXPECT_EQ(core.UpdateFirmware(std::move(package)).outcome, servoprog::util::CommandOutcome::kDone);
  return out.str();
}

TEST(UpdateProgressOutput, OnATerminalOneLiveLineWithTheLogLinesAboveIt) {
  const std::string printed = PrintedUpdate(true);
  EXPECT_NE(printed.find("\r\x1b[K[####"), std::string::npos);  // the bar, drawn in place
  EXPECT_NE(printed.find("100% 202/202 lines"), std::string::npos);
  // Once drawn, every line on the screen is a whole log line; the live line is gone.
  EXPECT_EQ(Screen(printed), (std::vector<std::string>{"Boot Version:V1.3", "Update....Don't Remove device!", "99%",
                                                        "Success Update!", ""}));
}

// What the live line was drawn as, each time: the text written after a
// carriage return that a newline does not end (erase sequences taken out).
std::vector<std::string> LiveDraws(const std::string& text) {
  std::vector<std::string> draws;
  std::string part;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      if (text[i] == '\r' && !part.empty()) draws.push_back(part);
      part.clear();
    } else if (text.compare(i, 3, "\x1b[K") == 0) {
      i += 2;
    } else {
      part += text[i];
    }
  }
  if (!part.empty()) draws.push_back(part);
  return draws;
}

// A bar that wraps leaves its first rows behind at every redraw: a narrow
// terminal filled with stale bars.
TEST(UpdateProgressOutput, TheBarFitsANarrowTerminalAndLeavesNothingBehind) {
  for (const std::size_t columns : {60u, 30u, 12u, 1u}) {
    const std::string printed = PrintedUpdate(true, [=] { return columns; });
    const std::vector<std::string> draws = LiveDraws(printed);
    if (columns > 1) {
      EXPECT_GT(draws.size(), 100u) << columns;
    }
    for (const std::string& draw : draws) EXPECT_LT(draw.size(), columns) << columns << ": " << draw;
    EXPECT_EQ(Screen(printed), (std::vector<std::string>{"Boot Version:V1.3", "Update....Don't Remove device!",
                                                          "99%", "Success Update!", ""}))
        << columns;
  }
  EXPECT_NE(PrintedUpdate(true, [] { return std::size_t{60}; }).find("] 100% 202/202 lines"), std::string::npos);
}

TEST(UpdateProgressOutput, AResizedTerminalGetsABarOfItsNewWidth) {
  // The width is read at each redraw; the terminal shrinks half way through.
  std::size_t columns = 120;
  std::size_t calls = 0;
  const std::string printed = PrintedUpdate(true, [&] {
    if (++calls == 100) columns = 40;
    return columns;
  });
  std::vector<std::string> bars;
  for (const std::string& draw : LiveDraws(printed))
    if (draw.find(" lines") != std::string::npos) bars.push_back(draw);
  ASSERT_FALSE(bars.empty());
  EXPECT_GT(bars.front().size(), 40u);
  const auto narrow = std::find_if(bars.begin(), bars.end(), [](const std::string& b) { return b.size() < 40; });
  ASSERT_NE(narrow, bars.end());
  for (auto it = narrow; it != bars.end(); ++it) EXPECT_LT(it->size(), 40u) << *it;
  EXPECT_EQ(Screen(printed).back(), "");
}

TEST(ProgressBarText, KeepsTheFiguresAndNarrowsTheBar) {
  using servoprog::cli::ProgressBarText;
  EXPECT_EQ(ProgressBarText(2001, 4003, 0), ProgressBarText(2001, 4003, 80));  // unknown: 80 columns
  EXPECT_EQ(ProgressBarText(2001, 4003, 80), "[" + std::string(19, '#') + std::string(21, ' ') + "] 49% 2001/4003 lines");
  EXPECT_EQ(ProgressBarText(4003, 4003, 40), "[" + std::string(16, '#') + "] 100% 4003/4003 lines");
  EXPECT_EQ(ProgressBarText(1, 4003, 25), "0% 1/4003 lines");  // no room for a bar worth the name
  EXPECT_EQ(ProgressBarText(1, 4003, 8), "0% 1/40");
}

TEST(UpdateProgressOutput, ElsewhereThePlainLogLinesOnly) {
  const std::string printed = PrintedUpdate(false);
  EXPECT_EQ(printed.find_first_of("\r\x1b"), std::string::npos);
  std::istringstream in(printed);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 2u + 100u + 1u);  // each percent once: 0% to 99%
  EXPECT_EQ(lines[1], "Update....Don't Remove device!");
  EXPECT_EQ(lines[2], "0%");
  EXPECT_EQ(lines[101], "99%");
  EXPECT_EQ(lines.back(), "Success Update!");
}

class CliUpdate : public Cli {
 protected:
  // A package of `lines` made by the program itself.
  fs::path Package(const std::string& name, const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& l : lines) text += l + "\r\n";
    const fs::path plain = File(name + ".txt", text);
    const fs::path pkg = dir_ / name;
    EXPECT_EQ(Servoprog({"package", "encrypt", plain.string(), pkg.string()}).exit_code, 0);
    return pkg;
  }
  std::vector<std::string> GoodLines(const std::string& module = "sv2020") {
    return {"@0A1B" + module, "$0000", Record(0, Bytes(0)), Record(16, Bytes(1))};
  }
  fs::path FlashingScenario(const std::string& version = "[2, 1, 10]") {
    return File("servo.json", R"({"servo": {"version": )" + version +
                                  R"(, "boot": {"flashed_version": [3, 1, 0]}}})");
  }
};

TEST_F(CliUpdate, SuccessWritesTheFlashAndReportsTheRun) {
  const fs::path pkg = Package("fw.sfw", GoodLines());
  const fs::path saved = dir_ / "saved.json";
  const Outcome r = Servoprog({"--simulate=" + FlashingScenario().string(), "--sim-save", saved.string(), "--json",
                               "update", pkg.string(), "wait", "600"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto doc = r.json();
  const auto& u = doc["results"][0]["update"];
  EXPECT_EQ(u["exit"], "success");
  EXPECT_EQ(u["boot_version"], "V1.3");
  EXPECT_EQ(u["model_code"], "0A1B");
  EXPECT_EQ(u["module_name"], "sv2020");
  EXPECT_EQ(u["lines"], 4);
  EXPECT_EQ(u["erase_packets"], 1);
  EXPECT_EQ(u["data_packets"], 2);
  EXPECT_EQ(doc["results"][0]["lines"].back(), "Success Update!");
  // The poll announced the servo again, with its new firmware.
  EXPECT_EQ(doc["labels"]["cxlblFirm"], "Firmware: V030100");
  const std::string flash = nlohmann::json::parse(Slurp(saved))["servo"]["boot"]["flash"].get<std::string>();
  std::string expected;
  for (unsigned k = 0; k < 2; ++k)
    for (unsigned b : Bytes(k)) {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%02x", b);
      expected += buf;
    }
  std::string compact;
  for (char c : flash)
    if (c != ' ') compact += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(compact.substr(0, expected.size()), expected);
  EXPECT_EQ(compact.substr(expected.size(), 2), "ff");
}

TEST_F(CliUpdate, ABadPackageExitsTwoBeforeTheServoIsTouched) {
  std::vector<std::string> bad_hex = GoodLines();
  bad_hex.back()[3] = 'x';
  std::vector<std::string> long_line = GoodLines();
  long_line.push_back(Record(32, std::vector<unsigned>(62, 1)));
  const struct {
    fs::path pkg;
    const char* says;
  } cases[] = {
      {Package("empty.sfw", {}), "empty"},
      {Package("nohex.sfw", bad_hex), "Line 4"},
      {Package("long.sfw", long_line), "too long"},
      {File("notpkg.sfw", std::string(64, 'x')), "does not decrypt"},
      {dir_ / "missing.sfw", "cannot open '"},
  };
  for (const auto& c : cases) {
    const Outcome r = Servoprog({"--simulate", "update", c.pkg.string(), "--yes"});
    EXPECT_EQ(r.exit_code, 2) << c.pkg;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("Boot Version"), std::string::npos) << r.out;
  }
  // Cut short: the package ends before its stored length.
  const fs::path pkg = Package("cut.sfw", GoodLines());
  std::string bytes = Slurp(pkg);
  bytes.resize(bytes.size() - 16);
  const Outcome r = Servoprog({"--simulate", "update", File("cut2.sfw", bytes).string()});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("cut short"), std::string::npos) << r.err;
}

TEST_F(CliUpdate, TheQuestionIsAnsweredNoWithoutATerminalAndByTheOptions) {
  // Family 3 but version byte 2 not 1: the servo stays unidentified.
  const fs::path scenario = FlashingScenario("[2, 0, 10]");
  const fs::path pkg = Package("ask.sfw", {"@0A1BXYZ", Record(0, Bytes(0))});
  Outcome r = Servoprog({"--simulate=" + scenario.string(), "update", pkg.string()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("module [ XYZ ]"), std::string::npos);
  EXPECT_NE(r.err.find("answered No"), std::string::npos);
  EXPECT_NE(r.out.find("Error 1032:Firmware upgrade is terminated."), std::string::npos);

  r = Servoprog({"--simulate=" + scenario.string(), "--json", "update", pkg.string(), "--no"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.json()["results"][0]["update"]["exit"], "user_no");
  EXPECT_EQ(r.err.find("answered No"), std::string::npos);

  r = Servoprog({"--simulate=" + scenario.string(), "--json", "update", pkg.string(), "--yes"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.json()["results"][0]["update"]["exit"], "success");

  r = Servoprog({"--simulate", "update", pkg.string(), "--yes", "--no"});
  EXPECT_EQ(r.exit_code, 2);
}

// --no never writes firmware: on an identified servo (no question to
// answer) the run checks the package against it and says what it would send.
TEST_F(CliUpdate, NoChecksThePackageAndWritesNothing) {
  const fs::path pkg = Package("fw.sfw", GoodLines());
  const fs::path saved = dir_ / "saved.json";
  const fs::path trace = dir_ / "t.trace";
  Outcome r = Servoprog({"--simulate=" + FlashingScenario().string(), "--sim-save", saved.string(), "--trace",
                         trace.string(), "--json", "update", pkg.string(), "--no"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto doc = r.json();
  EXPECT_EQ(doc["results"][0]["update"]["exit"], "checked");
  EXPECT_EQ(doc["results"][0]["lines"].back(),
            "Check only: the firmware fits this servo; an update would send 4 lines (1 erase, 2 data packets). "
            "Nothing was written.");
  std::istringstream lines(Slurp(trace));
  int boot_reports = 0;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string t, dir, hex;
    fields >> t >> dir >> hex;
    if (dir != "out" || hex.size() < 4) continue;
    EXPECT_NE(hex.substr(2, 2), "82") << line;  // no erase, no data packet
    const std::string command = hex.substr(2, 2);
    boot_reports += command == "80" || command == "81" || command == "83" ? 1 : 0;
  }
  EXPECT_EQ(boot_reports, 3);  // hello, key, leave
  EXPECT_EQ(nlohmann::json::parse(Slurp(saved))["servo"]["version"], nlohmann::json::array({2, 1, 10}));
  // A package for another module is refused as the update refuses it.
  r = Servoprog({"--simulate=" + FlashingScenario().string(), "--json", "update",
                 Package("other.sfw", GoodLines("other")).string(), "--no"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.json()["results"][0]["update"]["exit"], "wrong_module");
  // A bench that may write no servo is refused before the adapter is opened.
  r = Servoprog({"--simulate=" + FlashingScenario().string(), "batch", "update", pkg.string(), "--no"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("--no would write no servo"), std::string::npos) << r.err;
}

TEST_F(CliUpdate, EveryOtherExitIsOne) {
  const fs::path pkg = Package("fw.sfw", GoodLines());
  const fs::path scenario =
      File("fault.json", R"({"servo": {}, "faults": [{"command": 130, "report": 2, "kind": "timeout"}]})");
  const Outcome r = Servoprog({"--simulate=" + scenario.string(), "--json", "update", pkg.string()});
  EXPECT_EQ(r.exit_code, 1);
  const auto doc = r.json();
  EXPECT_EQ(doc["results"][0]["update"]["exit"], "write_error");
  EXPECT_EQ(doc["results"][0]["lines"][2], "Error Update-02 Write error.");
  EXPECT_EQ(doc["results"][0]["lines"][3], "-->0x00 at 2 line");
}

}  // namespace

namespace {

using namespace servoprog::testing;

TEST_F(CliUpdate, BatchUpdateGoesOnPastAFailedServoAndAnswersOnlyFromYes) {
  const fs::path pkg = Package("fw.sfw", GoodLines());
  // Three servos one after another; the second one's boot loader never answers the hello.
  const fs::path scenario = File("bench.json", R"({"servo": null, "servos": [
      {"boot": {"flashed_version": [3, 1, 0]}},
      {"boot": {"flashed_version": [3, 1, 0]}, "faults": [{"command": 128, "report": 1, "kind": "timeout"}]},
      {"boot": {"flashed_version": [3, 1, 0]}}]})");
  Outcome r = Servoprog({"--simulate=" + scenario.string(), "--json", "--yes", "--timeout", "50", "batch", "update",
                         pkg.string(), "--count", "3"});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  const auto lines = r.json_lines();
  ASSERT_EQ(lines.size(), 4u) << r.out;  // three servos, then the summary
  EXPECT_EQ(lines[0]["result"], "updated to V030100");
  EXPECT_EQ(lines[1]["ok"], false);
  EXPECT_EQ(lines[1]["result"], "failed: hello_failed");
  EXPECT_EQ(lines[2]["result"], "updated to V030100");
  EXPECT_FALSE(lines[0]["backup"].get<std::string>().empty());
  EXPECT_TRUE(lines[1]["backup"].get<std::string>().empty());  // nothing was erased

  // Without --yes an unidentified module's question is answered No; a bad
  // package exits 2 before anything is opened.
  const fs::path bad = File("bad.sfw", "not a package");
  r = Servoprog({"--simulate=" + scenario.string(), "batch", "update", bad.string()});
  EXPECT_EQ(r.exit_code, 2) << r.err;
  EXPECT_EQ(r.out, "");
}

// `package inspect` applies the update's own script check: every package the
// update refuses before its first script packet, inspect refuses too, naming
// the line; a package the update takes, inspect passes.
TEST_F(CliUpdate, InspectRefusesExactlyWhatTheUpdateRefuses) {
  const std::string good = Record(16, Bytes(1));
  std::string no_checksum = good.substr(0, good.size() - 2);
  std::string count_255 = ":FF000000" + std::string(2 * 20, '1');
  std::string too_long = ":10000000" + std::string(2 * 62, '1');
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    const char* names;  // what inspect's listing says; nullptr for a package both take
  };
  const std::vector<Case> cases = {
      {"good", GoodLines(), nullptr},
      {"header that does not convert", {"@0G1Bsv2020", "$0000", good}, "Line 1:"},
      {"no header", {"$0000", good}, "Line 1:"},
      {"erase operands", {"@0A1Bsv2020", "$0G00", good}, "Line 2:"},
      {"bad hex pair", {"@0A1Bsv2020", "$0000", ":1000000001G2"}, "Line 3:"},
      {"record without its checksum", {"@0A1Bsv2020", "$0000", good, no_checksum}, "Line 4:"},
      {"count of 255", {"@0A1Bsv2020", "$0000", count_255}, "Line 3:"},
      {"line too long", {"@0A1Bsv2020", too_long}, "Line 2"},
      {"empty script", {}, "Script:"},
  };
  const std::string scenario = FlashingScenario().string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path pkg = Package("fw.sfw", c.lines);
    const Outcome update = Servoprog({"--simulate=" + scenario, "update", pkg.string(), "--yes"});
    const Outcome inspect = Servoprog({"package", "inspect", pkg.string()});
    if (c.names == nullptr) {
      EXPECT_EQ(update.exit_code, 0) << update.err;
      EXPECT_EQ(inspect.exit_code, 0) << inspect.out << inspect.err;
      continue;
    }
    EXPECT_NE(update.exit_code, 0);
    EXPECT_EQ(update.out.find("Update....Don't Remove device!"), std::string::npos) << update.out;
    EXPECT_EQ(inspect.exit_code, 1) << inspect.out << inspect.err;
    EXPECT_NE(inspect.out.find(c.names), std::string::npos) << inspect.out;
  }
}

TEST_F(CliUpdate, ARecordedUpdateHoldsNeitherTheKeyNorThePlainScriptAndReplays) {
  const fs::path pkg = Package("fw.sfw", GoodLines());
  const fs::path recording = dir_ / "update.json";
  const Outcome r = Servoprog({"--simulate=" + FlashingScenario().string(), "--record", recording.string(), "--json",
                               "update", pkg.string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::string text = Slurp(recording);
  ASSERT_FALSE(text.empty());
  std::string compact;
  for (char c : text)
    if (c != ' ') compact += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The key, and the first record's data as the script holds it: the boot
  // packets on the wire are scrambled.
  EXPECT_EQ(compact.find(servoprog::kDefaultPackageKeyHex), std::string::npos);
  std::string plain;
  for (unsigned b : Bytes(0)) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%02x", b);
    plain += buf;
  }
  EXPECT_EQ(compact.find(plain.substr(0, 16)), std::string::npos);
  // The boot loader's key exchange is random: a replay answers with the
  // recorded one, so the same package gives the same run.
  const Outcome replayed = Servoprog({"--simulate=" + recording.string(), "--json", "update", pkg.string()});
  EXPECT_EQ(replayed.json()["log"], r.json()["log"]) << replayed.err;
}

// The mask is the challenge XOR the key reply, both of which a recording
// keeps: boot data packets kept whole would give every record away. By
// default they are kept as their SHA-256, and a replay still follows them;
// --full-packets keeps them whole, and then the records can be read back.
TEST_F(CliUpdate, BootDataPacketsAreKeptAsTheirDigestUnlessFullPacketsIsAsked) {
  const fs::path pkg = Package("fw.sfw", GoodLines());
  const auto hex_bytes = [](const std::string& text) {
    std::vector<unsigned> out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 3) out.push_back(std::stoul(text.substr(i, 2), nullptr, 16));
    return out;
  };
  // The first record's 16 data bytes, found in an unscrambled data packet's payload.
  const auto records_readable = [&](const nlohmann::json& doc) {
    std::vector<unsigned> challenge, mask;
    bool readable = false;
    const nlohmann::json& events = doc["events"];
    for (std::size_t i = 0; i < events.size(); ++i) {
      const nlohmann::json& e = events[i];
      if (e["event"] != "out" || !e.contains("data")) continue;
      const std::vector<unsigned> out = hex_bytes(e["data"]);
      if (out[1] == 0x81) {
        const std::vector<unsigned> reply = hex_bytes(events[i + 1]["data"]);
        for (std::size_t k = 0; k < 22; ++k) mask.push_back(out[3 + k] ^ reply[5 + k]);
      } else if (out[1] == 0x82 && !mask.empty()) {
        std::vector<unsigned> plain;
        for (std::size_t k = 0; k < 22; ++k) plain.push_back(out[3 + k] ^ mask[k]);
        readable = readable || std::vector<unsigned>(plain.begin() + 5, plain.begin() + 21) == Bytes(0);
      }
    }
    return readable;
  };
  for (const bool full : {false, true}) {
    SCOPED_TRACE(full ? "--full-packets" : "default");
    const fs::path recording = dir_ / (full ? "full.json" : "digest.json");
    const fs::path trace = dir_ / (full ? "full.trace" : "digest.trace");
    std::vector<std::string> args = {"--simulate=" + FlashingScenario().string(), "--record", recording.string(),
                                     "--trace", trace.string(), "--json", "update", pkg.string()};
    if (full) args.insert(args.begin(), "--full-packets");
    const Outcome r = Servoprog(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const nlohmann::json doc = nlohmann::json::parse(Slurp(recording));
    EXPECT_EQ(records_readable(doc), full);
    std::size_t digests = 0, data_lines = 0;
    for (const nlohmann::json& e : doc["events"]) digests += e.contains("sha256") ? 1 : 0;
    std::istringstream lines(Slurp(trace));
    for (std::string line; std::getline(lines, line);) {
      const auto out = line.find(" out 0482");
      if (out == std::string::npos) continue;
      ++data_lines;
      EXPECT_EQ(line.find(" sha256:") != std::string::npos, !full) << line;
    }
    EXPECT_EQ(digests, full ? 0u : 3u);  // one erase and two data packets
    EXPECT_EQ(data_lines, 3u);

    const Outcome replayed = Servoprog({"--simulate=" + recording.string(), "--json", "update", pkg.string()});
    EXPECT_EQ(replayed.exit_code, 0) << replayed.err;
    EXPECT_EQ(replayed.json()["log"], r.json()["log"]);
  }
  // A different package diverges at its first data packet, named by digests only.
  const fs::path other = Package("other.sfw", {"@0A1Bsv2020", "$0000", Record(0, Bytes(5)), Record(16, Bytes(1))});
  const Outcome diverged =
      Servoprog({"--simulate=" + (dir_ / "digest.json").string(), "--json", "update", other.string()});
  EXPECT_EQ(diverged.exit_code, 1);
  EXPECT_NE(diverged.err.find("differs from the recording: sent 04 82 16 ... (SHA-256 "), std::string::npos)
      << diverged.err;
  EXPECT_NE(diverged.err.find(", recorded 04 82 16 ... (SHA-256 "), std::string::npos) << diverged.err;
}

}  // namespace
