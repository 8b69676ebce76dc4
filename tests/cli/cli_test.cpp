// SPDX-License-Identifier: GPL-3.0-or-later
// The servoprog binary end to end, on the emulator with virtual time.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/cli_fixture.h"

namespace {

using namespace servoprog::testing;

// One row of the parameterised info run: `adapter` is the adapter JSON handed to `Scenario`, `log`
// the exact log lines expected in the JSON document, `ready` the expected `adapter.ready`, and
// `name` both labels the generated test and is what `PrintTo` prints.
struct InfoCase {
  const char* name;
  const char* adapter;
  int exit_code;
  Lines log;
  bool ready;
};

// GoogleTest calls this overload to print a parameter in failure messages; printing only the name
// keeps a failing row readable instead of dumping the whole struct.
void PrintTo(const InfoCase& c, std::ostream* os) { *os << c.name; }

// Mixes the `Cli` fixture with a parameter interface so one test body runs once for each
// `InfoCase` given below.
class CliInfo : public Cli, public ::testing::WithParamInterface<InfoCase> {};

TEST_P(CliInfo, LogsTheSessionLinesForEachFirstUseState) {
  const InfoCase& c = GetParam();
  fs::path scenario = Scenario(c.adapter);
  // Runs in `--json` mode so the log, adapter state, labels and exit code can be checked as fields
  // instead of parsed from text.
  Outcome r = Servoprog({"--simulate=" + scenario.string(), "--json", "info"});
  ASSERT_EQ(r.exit_code, c.exit_code) << r.err;
  nlohmann::json j = r.json();
  EXPECT_EQ(j["log"].get<Lines>(), c.log);
  EXPECT_EQ(j["adapter"]["ready"], c.ready);
  // The JSON document carries the exit code too, and it must match the process's own.
  EXPECT_EQ(j["exit"], c.exit_code);
  // One poll tick runs after the announcement: a ready adapter shows its servo.
  EXPECT_EQ(j["labels"]["cxlblServoName"], c.ready ? "Servo Name: SV 2020 " : "Servo Name: ");
  // The product is only compared for a ready adapter; the not-ready rows stop before the `Info:`
  // line that would report it.
  if (c.ready) {
    EXPECT_EQ(j["adapter"]["product"], "Servo Adapter");
  }
}

// Each row's name becomes the test's suffix through the last lambda, e.g. `.../ready`. A state-0
// adapter ends up ready like state 1, but not when `init_on_write` is false; that row and state 2
// exit 1 with only the version line logged, and an unplugged adapter exits 3.
INSTANTIATE_TEST_SUITE_P(
    States, CliInfo,
    ::testing::Values(
        InfoCase{"ready", R"({"product": "Servo Adapter", "state": 1})", 0,
                 {"Info:Servo Adapter", "Adapter plug-in!", "Servo plug-in!"}, true},
        InfoCase{"fresh", R"({"product": "Servo Adapter", "state": 0})", 0,
                 {"Info:Servo Adapter", "Adapter plug-in!", "Servo plug-in!"}, true},
        InfoCase{"fresh_stays", R"({"product": "Servo Adapter", "state": 0, "init_on_write": false})", 1,
                 {"V0.48"}, false},
        InfoCase{"state2", R"({"product": "Servo Adapter", "state": 2})", 1, {"V0.48"}, false},
        InfoCase{"unplugged", R"({"product": "Servo Adapter", "plugged": false})", 3, {"V0.48"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Text mode writes each log line to standard output as it arrives, so the whole output is checked
// exactly and in order, version line first.
TEST_F(Cli, TextModePrintsLogLinesAsTheyAreAppended) {
  Outcome r = Servoprog({"--simulate", "info"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "V0.48\nInfo:USB Servo Programmer\nAdapter plug-in!\nServo plug-in!\n");
}

// Exit code 3 is kept apart from usage errors (2) and a not-ready adapter (1).
TEST_F(Cli, NoAdapterSaysSoAndExits3) {
  Outcome r = Servoprog({"--simulate=" + Scenario(R"({"plugged": false})").string(), "info"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_NE(r.err.find("no adapter found"), std::string::npos) << r.err;
  // The run is on --simulate already: the emulated adapter is what is unplugged.
  for (const Lines& args : {Lines{"--simulate=" + Scenario(R"({"plugged": false})").string(), "info"},
                            Lines{"--simulate", "sim-unplug-adapter", "info"}}) {
    // Both an unplugged scenario and the `sim-unplug-adapter` verb must give the same one-line
    // message; `args[1]` names which form failed.
    r = Servoprog(args);
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.err, "servoprog: no adapter found: the emulated adapter is unplugged (sim-plug-adapter plugs it in)\n")
        << args[1];
  }
}

// A usage error is one line with a pointer to the help, never the whole usage.
TEST_F(Cli, BadUsageExits2WithOneLineAndAPointer) {
  // The cases are an unknown verb, an unknown option, `show` with no file, an unknown `package`
  // sub-verb, a zero timeout, `--sim-save` without `--simulate`, and the truncated verb `inf`.
  for (const Lines& args : {Lines{"frobnicate"}, Lines{"--bogus", "info"}, Lines{"show"}, Lines{"package", "melt", "x"},
                            Lines{"--timeout", "0", "info"}, Lines{"--sim-save", "x.json", "info"}, Lines{"inf"}}) {
    Outcome r = Servoprog(args);
    EXPECT_EQ(r.exit_code, 2) << args[0];
    // Exactly one newline in standard error means the message is a single line.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find("Try 'servoprog "), std::string::npos) << args[0] << ": " << r.err;
    EXPECT_EQ(r.err.find("Usage:"), std::string::npos) << args[0] << ": " << r.err;
  }
  // A truncated verb also gets a suggestion of the verb it is closest to.
  EXPECT_NE(Servoprog({"inf"}).err.find("did you mean 'info'?"), std::string::npos);
}

TEST_F(Cli, HelpOfAVerbGoesToStandardOutput) {
  // Both ways of asking for a verb's help must behave the same: usage on standard output, nothing
  // on standard error, exit 0.
  for (const Lines& args : {Lines{"help", "update"}, Lines{"update", "--help"}}) {
    Outcome r = Servoprog(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // `rfind(s, 0) == 0` is true only when the output starts with `s`.
    EXPECT_EQ(r.out.rfind("Usage: servoprog [OPTIONS] update PKG", 0), 0u) << r.out;
    EXPECT_EQ(r.err, "");
  }
}

// `SERVOPROG_HAS_WINDOW` is a build-time constant, so each of the two window tests skips on the
// build where it cannot apply.
TEST_F(Cli, WithoutAVerbABuildWithNoWindowSaysSoAndExits2) {
  if (SERVOPROG_HAS_WINDOW) GTEST_SKIP() << "this build opens the window without a verb";
  Outcome r = Servoprog({"--simulate"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("this build has no window"), std::string::npos) << r.err;
}

TEST_F(Cli, VersionNamesTheLicence) {
  Outcome r = Servoprog({"--version"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out.rfind("servoprog V", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("\nLicense GPLv3+: GNU GPL version 3 or later"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "");
}

TEST_F(Cli, WithoutADisplayTheWindowSaysSoInOneLineAndExits2) {
  if (!SERVOPROG_HAS_WINDOW) GTEST_SKIP() << "this build has no window";
  // Prefixed to the command, `env -u` removes every variable Qt could use to find a display, so
  // the run sees no display at all.
  const std::string clean = "env -u DISPLAY -u WAYLAND_DISPLAY -u WAYLAND_SOCKET -u QT_QPA_PLATFORM";
  // No display server at all, and one named platform that needs the missing one.
  for (const std::string& env : {clean, clean + " QT_QPA_PLATFORM=xcb", clean + " QT_QPA_PLATFORM='wayland;xcb'"}) {
    Outcome r = Servoprog({"--simulate"}, env);
    EXPECT_EQ(r.exit_code, 2) << env << '\n' << r.err;
    EXPECT_EQ(r.out, "") << env;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << env << '\n' << r.err;
    EXPECT_NE(r.err.find("no display"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("verbs work without one"), std::string::npos) << r.err;
  }
  // A platform that needs no display server is used as given.
  Outcome r = Servoprog({"--simulate"}, clean + " QT_QPA_PLATFORM=offscreen SERVOPROG_QUIT_AFTER_SHOW=1");
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

// A scripted window quits on a state of its core, never on a log text: its
// log is printed then. A condition it does not know ends the run at once.
TEST_F(Cli, TheScriptedWindowQuitsOnTheStateItIsGiven) {
  if (!SERVOPROG_HAS_WINDOW) GTEST_SKIP() << "this build has no window";
  struct Row {
    std::string when;
    int exit_code;
    std::string out;  // how the printed log starts
  };
  // A row's `when` is the condition handed to `SERVOPROG_QUIT_WHEN`; the two rows expecting exit 2
  // must also print nothing, which the check below enforces.
  const std::vector<Row> rows = {
      {"servo", 0, "Info:USB Servo Programmer\nAdapter plug-in!\nServo plug-in!\n"},
      {"adapters:1", 0, "Info:USB Servo Programmer\nAdapter plug-in!\n"},
      {"adapters:0", 2, ""},
      {"Servo plug-in!", 2, ""},
  };
  for (const Row& row : rows) {
    // `timeout 60` bounds the run, so a window that never meets its condition fails the test
    // instead of hanging it.
    const Outcome r =
        Servoprog({"--simulate"}, "timeout 60 env QT_QPA_PLATFORM=offscreen SERVOPROG_QUIT_WHEN='" + row.when + "'");
    EXPECT_EQ(r.exit_code, row.exit_code) << row.when << '\n' << r.err;
    EXPECT_TRUE(r.out.starts_with(row.out)) << row.when << '\n' << r.out;
    if (row.exit_code != 0) {
      EXPECT_EQ(r.out, "") << row.when;
    }
  }
}

// A display that is named but does not answer (a closed X tunnel, a server
// gone) once let Qt abort with five lines: it is said in one, as no display is.
TEST_F(Cli, ADisplayThatDoesNotAnswerIsSaidInOneLineAndExits2) {
  if (!SERVOPROG_HAS_WINDOW) GTEST_SKIP() << "this build has no window";
  const std::string clean = "env -u DISPLAY -u WAYLAND_DISPLAY -u WAYLAND_SOCKET -u QT_QPA_PLATFORM";
  // Points the Wayland runtime directory at the test's own directory, where the named Wayland
  // sockets are looked for; `DISPLAY=:54321` names an X display number for the same purpose.
  const std::string gone = " XDG_RUNTIME_DIR='" + dir_.string() + "'";
  for (const std::string& env : {clean + " DISPLAY=:54321", clean + " DISPLAY=:54321 QT_QPA_PLATFORM=xcb",
                                 clean + gone + " WAYLAND_DISPLAY=wayland-gone",
                                 clean + gone + " DISPLAY=:54321 QT_QPA_PLATFORM='wayland;xcb' WAYLAND_DISPLAY=w"}) {
    Outcome r = Servoprog({"--simulate"}, env);
    EXPECT_EQ(r.exit_code, 2) << env << '\n' << r.err;
    EXPECT_EQ(r.out, "") << env;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << env << '\n' << r.err;
    EXPECT_NE(r.err.find("no display server answers at "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("verbs work without one"), std::string::npos) << r.err;
  }
}

TEST_F(Cli, DoctorReportsEachFindingWithItsFixAndExits0Or1) {
  // This machine's bus, whatever it holds: the shape and the exit code must agree.
  Outcome r = Servoprog({"--json", "doctor"});
  // The result depends on the bus of the machine running the test, so either exit is accepted;
  // what must hold is that the findings and the exit code agree.
  ASSERT_TRUE(r.exit_code == 0 || r.exit_code == 1) << r.err;
  const nlohmann::json result = r.json()["results"][0];
  EXPECT_EQ(result["verb"], "doctor");
  // `usable` must be true exactly when the exit code is 0.
  EXPECT_EQ(result["usable"].get<bool>(), r.exit_code == 0);
  ASSERT_FALSE(result["findings"].empty());
  for (const auto& f : result["findings"]) {
    // Each finding must carry all four fields, whatever its status.
    EXPECT_TRUE(f.contains("check") && f.contains("status") && f.contains("message") && f.contains("fix")) << f;
  }
  Outcome text = Servoprog({"doctor"});
  EXPECT_EQ(text.exit_code, r.exit_code);
  // The text form must start with `[`, at the first finding's first line.
  EXPECT_EQ(text.out.rfind("[", 0), 0u) << text.out;
}

TEST_F(Cli, NumbersPastADoublesRangeAreBadInputNotACrash) {
  // A scenario or settings file holding 1e999 once ended the program with an
  // uncaught exception.
  fs::path scenario = File("huge.json", R"({"adapter": {"state": 200e4446666}})");
  Outcome r = Servoprog({"--simulate=" + scenario.string(), "info"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("huge.json: adapter.state: number out of range"), std::string::npos) << r.err;

  // The negative overflow is checked on the settings path as well, which has its own file and
  // field name in the message.
  fs::path settings = File("settings.json", R"({"reply_timeout_ms": -1e999})");
  r = Servoprog({"--settings", settings.string(), "--simulate", "info"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("settings.json: reply_timeout_ms: number out of range"), std::string::npos) << r.err;
}

TEST_F(Cli, BadScenarioNamesTheFileAndTheField) {
  // A value of the wrong type and a file that is not JSON at all must both exit 2 naming the file.
  fs::path broken = File("broken.json", "{\"adapter\": {\"state\": \"one\"}}");
  Outcome r = Servoprog({"--simulate=" + broken.string(), "info"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("broken.json"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("state"), std::string::npos) << r.err;

  fs::path not_json = File("not.json", "{adapter:");
  r = Servoprog({"--simulate=" + not_json.string(), "info"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("not.json"), std::string::npos) << r.err;
}

TEST_F(Cli, TraceShowsThePauseBeforeEachBlockReport) {
  fs::path trace = dir_ / "wire.trace";
  // No servo: after the first-use check only the poll's status exchange follows.
  fs::path scenario = Scenario(R"({"state": 0})", R"(, "servo": null)");
  Outcome r = Servoprog({"--simulate=" + scenario.string(), "--trace", trace.string(), "info"});
  ASSERT_EQ(r.exit_code, 0) << r.err;

  std::ifstream in(trace);
  std::string line;
  // Each trace line is a time, a direction, and either the report as 128 hex digits (64 bytes) or
  // `-`.
  std::vector<std::pair<long, std::string>> reports;  // time, direction
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    long t = 0;
    std::string dir, hex;
    fields >> t >> dir >> hex;
    ASSERT_TRUE(dir == "out" || dir == "in") << line;
    ASSERT_TRUE(hex.size() == 128 || hex == "-") << line;
    reports.emplace_back(t, dir);
  }
  // A fresh adapter: read, write to 0x0100, read again - three exchanges;
  // then the poll's status exchange, which no pause precedes.
  ASSERT_EQ(reports.size(), 8u);
  // The poll's `out` carries the same time as the `in` before it: no pause precedes it.
  EXPECT_EQ(reports[6].first, reports[5].first);
  long previous = 0;
  for (std::size_t i = 0; i < 6; i += 2) {
    EXPECT_EQ(reports[i].second, "out");
    EXPECT_EQ(reports[i + 1].second, "in");
    // Each of the first three `out` lines comes 25000 time units after the previous `in`; for the
    // first, `previous` is 0, so it must be at time 25000.
    EXPECT_EQ(reports[i].first - previous, 25000) << "report " << i;
    previous = reports[i + 1].first;
  }
}

TEST_F(Cli, SimSaveLetsALaterRunContinue) {
  fs::path saved = dir_ / "after.json";
  // The first run starts from a state-0 adapter and saves the emulator's state, initialised
  // adapter included, to `after.json`.
  Outcome first = Servoprog({"--simulate=" + Scenario(R"({"state": 0})").string(), "--sim-save", saved.string(), "info"});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  fs::path trace = dir_ / "second.trace";
  Outcome second = Servoprog({"--simulate=" + saved.string(), "--trace", trace.string(), "--json", "info"});
  ASSERT_EQ(second.exit_code, 0) << second.err;
  // Initialised by the first run: one adapter read and no write, then the
  // poll's status exchange and the plug-in's two block reports.
  std::ifstream in(trace);
  std::string line;
  int lines = 0, writes = 0;
  while (std::getline(in, line)) {
    ++lines;
    // Counts `out` lines whose report starts with `0490`; the trailing comment names it
    // `cmdAdapterWrite`.
    if (line.find(" out 0490") != std::string::npos) ++writes;  // cmdAdapterWrite
  }
  // The adapter read, the poll and the two plug-in block reports, two lines each, give 8 lines.
  EXPECT_EQ(lines, 8);
  EXPECT_EQ(writes, 0);
}

TEST_F(Cli, InjectedTimeoutHoldsTheAdapterNotReady) {
  fs::path scenario =
      Scenario(R"({"state": 1})", R"(, "faults": [{"command": 145, "report": 1, "kind": "timeout"}])");
  Outcome r = Servoprog({"--simulate=" + scenario.string(), "--json", "info"});
  // The adapter then counts as not ready: exit 1 and only the version line in the log.
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.json()["log"].get<Lines>(), Lines{"V0.48"});
}

// Text from files and devices that is not UTF-8 still gives valid JSON.
TEST_F(Cli, JsonOutputIsValidUtf8WhateverTheInputHolds) {
  // `\xe9` alone is not valid UTF-8; it appears in file content here and in a file name below, so
  // both kinds of text must be escaped before reaching the JSON.
  fs::path script = File("r.txt", "@1A2B\xe9\n");
  fs::path svo = File("caf\xe9.svo", std::string(95, '\0'));
  for (const Lines& args : {Lines{"package", "inspect", "--plain", script.string(), "--json"},
                            Lines{"show", svo.string(), "--json"}}) {
    Outcome r = Servoprog(args);
    // Exit 1 is allowed since the inputs may be rejected; only the output's validity is under
    // test.
    EXPECT_LE(r.exit_code, 1) << args[0] << ": " << r.err;
    nlohmann::json doc;
    EXPECT_NO_THROW(doc = r.json()) << args[0] << ": " << r.out;
  }
}

// A directory, a device or a huge file where a file is expected is an error
// naming it, never an abort or an endless read.
TEST_F(Cli, InputsThatAreNotFilesOrTooLargeAreErrors) {
  // The first case, with no settings option, must find this directory where it looks for its
  // settings file.
  fs::create_directories(dir_ / "servoprog" / "settings.json");
  fs::path big = dir_ / "big.json";
  { std::ofstream create(big); }
  // Extends the empty file to 8 MiB without writing data, well past the 65536-byte limit the
  // messages name.
  fs::resize_file(big, 8 * 1024 * 1024);
  struct Case {
    Lines args;
    std::string env;
    std::string says;
  } cases[] = {
      {{"--simulate", "info"}, "", "settings.json': is a directory"},
      {{"--settings", "/tmp", "--simulate", "info"}, "", "'/tmp': is a directory"},
      {{"--simulate", "info"}, "SERVOPROG_SETTINGS=/tmp", "'/tmp': is a directory"},
      {{"--settings", "/dev/zero", "--simulate", "info"}, "", "'/dev/zero': not a regular file"},
      {{"--settings", big.string(), "--simulate", "info"}, "", "big.json': larger than 65536 bytes"},
      {{"--settings", File("s.json", R"({"reply_timeout_ms": 1e400})").string(), "--simulate", "info"}, "",
       "s.json: reply_timeout_ms: number out of range"},
      {{"--simulate=/dev/zero", "info"}, "XDG_CONFIG_HOME=/nonexistent", "'/dev/zero': not a regular file"},
      {{"--simulate=" + dir_.string(), "info"}, "XDG_CONFIG_HOME=/nonexistent", ": is a directory"},
      {{"--simulate=" + File("a.json", R"({"adapter":{"state":1e400}})").string(), "info"},
       "XDG_CONFIG_HOME=/nonexistent", "a.json: adapter.state: number out of range"},
      {{"--simulate=" + File("b.json", R"({"adapter":{"state":-1e400}})").string(), "info"},
       "XDG_CONFIG_HOME=/nonexistent", "b.json: adapter.state: number out of range"},
      {{"package", "inspect", "--plain", dir_.string()}, "XDG_CONFIG_HOME=/nonexistent", ": is a directory"},
      {{"package", "inspect", "/dev/zero"}, "XDG_CONFIG_HOME=/nonexistent", "/dev/zero': not a regular file"},
  };
  for (const Case& c : cases) {
    Outcome r = Servoprog(c.args, c.env);
    // Each bad input must exit 2 with a message naming the path or field.
    EXPECT_EQ(r.exit_code, 2) << c.says << ": " << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
}

TEST_F(Cli, NoMessageEverRepeatsThePackageKey) {
  // The test key whose first ten digits are searched for in every output below.
  const std::string key = "00112233445566778899aabbccddeeff";
  fs::path script = File("x.txt", "@0A1BNAME\n");
  const Lines inspect = {"package", "inspect", "--plain", script.string()};
  // Puts the given options before the `inspect` command, so each case only differs in how the key
  // is supplied.
  auto with = [&](Lines front) {
    front.insert(front.end(), inspect.begin(), inspect.end());
    return front;
  };
  // Malformed settings files holding the key (unterminated, broken by a newline, unquoted, one
  // char too long, trailing comma), misspelled or mis-sized key options, the key as a verb, and a
  // bad key in the environment.
  const std::pair<Lines, std::string> cases[] = {
      {with({"--settings", File("k1.json", "{\"package_key\":\"" + key).string()}), ""},
      {with({"--settings", File("k2.json", "{\"package_key\":\"" + key + "\n\"}").string()}), ""},
      {with({"--settings", File("k3.json", "{\"package_key\":" + key + "}").string()}), ""},
      {with({"--settings", File("k4.json", "{\"package_key\":\"" + key + "x\"}").string()}), ""},
      {with({"--settings", File("k5.json", "{\"package_key\":\"" + key + "\", }").string()}), ""},
      {with({"--kee=" + key}), ""},
      {with({"--kee", key}), ""},
      {with({"--key=" + key + "0"}), ""},
      {with({"--key-len=" + key}), ""},
      {Lines{key, "info"}, ""},
      {inspect, "SERVOPROG_PACKAGE_KEY=" + key + "z"},
  };
  for (const auto& [args, env] : cases) {
    Outcome r = Servoprog(args, env);
    EXPECT_EQ(r.exit_code, 2) << args[0] << ": " << r.err;
    // Searching for a ten-digit prefix catches a message that shows even part of the key.
    EXPECT_EQ(r.err.find("0011223344"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("0011223344"), std::string::npos) << r.out;
  }
}

TEST_F(Cli, OutputsThatCannotBeWrittenAreErrorsReportedOnce) {
  struct Case {
    Lines args;
    std::string says;
  } cases[] = {
      {{"--simulate", "--trace", "/dev/full", "info"}, "/dev/full: no space left on device"},
      {{"--simulate", "--sim-save", (dir_ / "no" / "s.json").string(), "info"}, "no such file or directory"},
      {{"--simulate", "--trace", (dir_ / "no" / "t").string(), "--sim-save", (dir_ / "s.json").string(), "info"},
       "Cannot create trace file"},
      {{"--simulate=" + (dir_ / "missing.json").string(), "--sim-save", (dir_ / "s.json").string(), "info"},
       "missing.json"},
  };
  for (const Case& c : cases) {
    Outcome r = Servoprog(c.args);
    EXPECT_EQ(r.exit_code, 2) << c.says << ": " << r.err;
    const auto first = r.err.find(c.says);
    EXPECT_NE(first, std::string::npos) << r.err;
    // Searching again past the first match makes sure the same error is not reported a second
    // time.
    EXPECT_EQ(r.err.find(c.says, first + 1), std::string::npos) << "reported twice: " << r.err;
  }
  // None of the failing runs may leave the save file behind, even those where `s.json` was a
  // writable path.
  EXPECT_FALSE(fs::exists(dir_ / "s.json"));
}

TEST_F(Cli, EmptyFileNamesAreUsageErrors) {
  for (const Lines& args : {Lines{"--settings", "", "--simulate", "info"}, Lines{"--trace", "", "--simulate", "info"},
                            Lines{"--sim-save", "", "--simulate", "info"}}) {
    Outcome r = Servoprog(args);
    EXPECT_EQ(r.exit_code, 2) << args[0];
    // The message starts with the option's name, so the user knows which empty file name was
    // meant.
    EXPECT_NE(r.err.find(args[0] + ": the file name is empty"), std::string::npos) << r.err;
  }
}

TEST_F(Cli, ControlCharactersFromTheDeviceNeverReachTheTerminal) {
  // The product name holds ESC and the C1 control U+009B; a terminal acts on either.
  Outcome r = Servoprog({"--simulate=" + Scenario(R"({"product": "Evil\u001b[2J\u009b1m"})").string(), "info"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
  // U+009B is checked in its UTF-8 form, the two bytes C2 9B.
  EXPECT_EQ(r.out.find("\xC2\x9B"), std::string::npos) << r.out;
  // Both controls must appear escaped as visible text, so the name is still readable.
  EXPECT_NE(r.out.find("Info:Evil\\x1b[2J\\u009b1m"), std::string::npos) << r.out;
}

// A scenario's cost is bounded by its servo count, not only by its size: a
// file of a few MB must not exhaust memory. Run under a 512 MB address-space
// limit, as a small machine or a container would give.
TEST_F(Cli, ScenarioServoCountIsCappedWithinAModestAddressSpace) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit";
#endif
  // `prlimit --as` caps the child's address space at 536870912 bytes, 512 MiB.
  const std::string limited = "prlimit --as=536870912 --";
  auto bench = [&](std::size_t n) {
    std::string text = R"({"servo": null, "servos": [)";
    // Each entry after the first takes three bytes (`,{}`), so this bounds the text's final size.
    text.reserve(text.size() + 3 * n + 2);
    for (std::size_t i = 0; i < n; ++i) text += i == 0 ? "{}" : ",{}";
    return File("bench.json", text + "]}");
  };
  // 3.9 MB: under the file size limit, far over the count.
  Outcome r = Servoprog({"--simulate=" + bench(1300000).string(), "info"}, limited);
  EXPECT_EQ(r.exit_code, 2) << r.err;
  // The message gives both the cap and the count found.
  EXPECT_NE(r.err.find("servos: at most 1000 servos, got 1300000"), std::string::npos) << r.err;
  // At the cap it runs.
  r = Servoprog({"--simulate=" + bench(1000).string(), "info"}, limited);
  // Exactly 1000 servos is accepted, so the cap is inclusive.
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

}  // namespace
