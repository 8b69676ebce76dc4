// SPDX-License-Identifier: GPL-3.0-or-later
// The run's output files (--trace, --record, --sim-save, --json) with every
// way of picking the device (--adapter, --all-adapters, a replayed
// recording), on the command line and in the window: each run ends with its
// exit code and every output whole. Outputs that cannot be written without
// waiting (a FIFO) or that name a file the run also reads or writes are
// refused before anything starts.
#include <sys/stat.h>

#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_fixture.h"
#include "support/update_packages.h"

namespace {

using namespace servoprog::testing;

// A run that blocks for good is killed: the test fails instead of hanging.
constexpr const char* kBounded = "timeout -s KILL 60";

class CliOutputs : public Cli {
 protected:
  // Two adapters, SIM0001 and SIM0002, each with one servo whose boot loader
  // takes an update; a fault on one adapter is added by `faults`.
  fs::path TwoAdapters(const std::string& second_faults = "[]") {
    const std::string servo = R"({"boot": {"flashed_version": [3, 1, 0]}})";
    return File("two.json", R"({"adapters": [{"servo": )" + servo + R"(}, {"servo": )" + servo +
                                R"(, "faults": )" + second_faults + "}]}");
  }

  fs::path Package(std::size_t records) {
    std::vector<std::string> script = {HeaderLine("0A1B", "sv2020"), "$0000"};
    for (std::size_t k = 0; k < records; ++k)
      script.push_back(DataRecord(static_cast<std::uint16_t>(k * 16), RecordBytes(k)));
    const fs::path plain = File("fw.txt", JoinLines(script));
    const fs::path pkg = dir_ / "fw.sfw";
    EXPECT_EQ(Servoprog({"package", "encrypt", plain.string(), pkg.string()}).exit_code, 0);
    return pkg;
  }

  // Every line of a trace is whole, and it holds at least one exchange.
  void ExpectWholeTrace(const fs::path& trace) {
    SCOPED_TRACE(trace.string());
    ASSERT_TRUE(fs::exists(trace));
    const std::string text = Slurp(trace);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    // A boot data packet is kept as its head and digest.
  static const std::regex line_form("[0-9]+ (out ([0-9a-f]{128}|[0-9a-f]{6} sha256:[0-9a-f]{64})|in ([0-9a-f]{128}|-))");
    std::istringstream in(text);
    int outs = 0;
    for (std::string line; std::getline(in, line);) {
      EXPECT_TRUE(std::regex_match(line, line_form)) << line;
      outs += line.find(" out ") != std::string::npos;
    }
    EXPECT_GT(outs, 0);
  }

  // The documents of --json output (one, or one a line); a line that is no
  // JSON fails the test instead of throwing.
  static std::vector<nlohmann::json> JsonLines(const std::string& out) {
    std::vector<nlohmann::json> docs;
    const bool one = out.starts_with("{\n");
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
      if (one || line.empty()) continue;
      docs.push_back(nlohmann::json::parse(line, nullptr, false));
      EXPECT_FALSE(docs.back().is_discarded()) << line;
    }
    if (one) {
      docs.push_back(nlohmann::json::parse(out, nullptr, false));
      EXPECT_FALSE(docs.back().is_discarded()) << out;
    }
    return docs;
  }

  // A recording that loads: the emulator replays it.
  void ExpectLoadableRecording(const fs::path& recording) {
    SCOPED_TRACE(recording.string());
    ASSERT_TRUE(fs::exists(recording));
    const nlohmann::json doc = nlohmann::json::parse(Slurp(recording), nullptr, false);
    ASSERT_FALSE(doc.is_discarded());
    EXPECT_EQ(doc["recording"], 1);
    EXPECT_FALSE(doc["events"].empty());
    const Outcome replay = Servoprog({"--simulate=" + recording.string(), "adapters"});
    EXPECT_EQ(replay.exit_code, 0) << replay.err;
  }

  // A saved emulator state that a later run continues from.
  void ExpectLoadableState(const fs::path& saved) {
    SCOPED_TRACE(saved.string());
    ASSERT_TRUE(fs::exists(saved));
    const Outcome later = Servoprog({"--simulate=" + saved.string(), "adapters"});
    EXPECT_EQ(later.exit_code, 0) << later.err;
  }
};

struct Outputs {
  std::vector<std::string> traces;  // file names in dir_
  std::string recording;
  std::string state;
};

TEST_F(CliOutputs, EveryCombinationOfOutputsEndsWithItsExitCodeAndWholeFiles) {
  const std::string two = TwoAdapters().string();
  const std::string pkg = Package(40).string();
  const std::string d = dir_.string() + "/";
  // A recording to replay, made on its own.
  ASSERT_EQ(Servoprog({"--simulate", "--record", d + "made.json", "read"}).exit_code, 0);
  const std::string made = d + "made.json";

  struct Row {
    Lines args;
    int exit_code;
    Outputs outputs;
    bool json = false;
  };
  const std::vector<Row> rows = {
      {{"--simulate", "--trace", d + "t", "read"}, 0, {{"t"}, "", ""}},
      {{"--simulate", "--trace", d + "t", "--record", d + "r.json", "read"}, 0, {{"t"}, "r.json", ""}},
      {{"--simulate=" + two, "--trace", d + "t", "--adapter", "SIM0002", "read"}, 0, {{"t"}, "", ""}},
      {{"--simulate=" + two, "--adapter", "SIM0002", "--record", d + "r.json", "read"}, 0, {{}, "r.json", ""}},
      {{"--simulate", "--trace", d + "t", "--sim-save", d + "s.json", "--json", "read"}, 0, {{"t"}, "", "s.json"},
       true},
      {{"--simulate=" + two, "--adapter", "SIM0001", "--record", d + "r.json", "--trace", d + "t", "--sim-save",
        d + "s.json", "--json", "read"},
       0, {{"t"}, "r.json", "s.json"}, true},
      {{"--simulate=" + two, "--trace", d + "t", "--json", "--yes", "batch", "update", "--all-adapters", pkg,
        "--count", "1"},
       0, {{"t.1", "t.2"}, "", ""}, true},
      {{"--simulate=" + two, "--trace", d + "t", "batch", "update", "--all-adapters", "--yes", pkg, "--count", "1"},
       0, {{"t.1", "t.2"}, "", ""}},
      {{"--simulate=" + made, "--trace", d + "t", "--json", "read"}, 0, {{"t"}, "", ""}, true},
      {{"--simulate=" + made, "--adapter", "SIM0001", "--trace", d + "t", "--record", d + "r.json", "read"}, 0,
       {{"t"}, "r.json", ""}},
      // An output that fails at the end: exit 2, and the others are still whole.
      {{"--simulate", "--trace", d + "t", "--record", d + "no/r.json", "--json", "read"}, 2, {{"t"}, "", ""}, true},
  };
  for (const Row& row : rows) {
    std::string line;
    for (const std::string& a : row.args) line += " " + a.substr(a.rfind('/') + 1);
    SCOPED_TRACE(line);
    for (const char* name : {"t", "t.1", "t.2", "r.json", "s.json"}) fs::remove(dir_ / name);
    const Outcome r = Servoprog(row.args, kBounded);
    EXPECT_EQ(r.exit_code, row.exit_code) << r.err;
    for (const std::string& t : row.outputs.traces) ExpectWholeTrace(dir_ / t);
    if (!row.outputs.recording.empty()) ExpectLoadableRecording(dir_ / row.outputs.recording);
    if (!row.outputs.state.empty()) ExpectLoadableState(dir_ / row.outputs.state);
    if (row.json) {
      const std::vector<nlohmann::json> docs = JsonLines(r.out);
      ASSERT_FALSE(docs.empty()) << r.out;
      EXPECT_EQ(docs.back()["exit"], row.exit_code);
    }
  }
}

TEST_F(CliOutputs, TheWindowEndsWithWholeOutputsForEveryCombination) {
  if (!SERVOPROG_HAS_WINDOW) GTEST_SKIP() << "this build has no window";
  const std::string two = TwoAdapters().string();
  const std::string d = dir_.string() + "/";
  const std::string window = std::string(kBounded) +
                             " env QT_QPA_PLATFORM=offscreen SERVOPROG_QUIT_WHEN=servo";
  ASSERT_EQ(Servoprog({"--simulate", "--record", d + "made.json"}, window).exit_code, 0);
  const std::string made = d + "made.json";
  struct Row {
    Lines args;
    Outputs outputs;
  };
  const std::vector<Row> rows = {
      {{"--simulate", "--trace", d + "t"}, {{"t"}, "", ""}},
      {{"--simulate", "--trace", d + "t", "--record", d + "r.json"}, {{"t"}, "r.json", ""}},
      {{"--simulate=" + two, "--adapter", "SIM0002", "--trace", d + "t", "--sim-save", d + "s.json"},
       {{"t"}, "", "s.json"}},
      {{"--simulate=" + two, "--adapter", "SIM0001", "--record", d + "r.json", "--trace", d + "t", "--sim-save",
        d + "s.json", "--json"},
       {{"t"}, "r.json", "s.json"}},
      {{"--simulate=" + made, "--adapter", "SIM0001", "--trace", d + "t"}, {{"t"}, "", ""}},
  };
  for (const Row& row : rows) {
    std::string line;
    for (const std::string& a : row.args) line += " " + a.substr(a.rfind('/') + 1);
    SCOPED_TRACE(line);
    for (const char* name : {"t", "r.json", "s.json"}) fs::remove(dir_ / name);
    const Outcome r = Servoprog(row.args, window);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("Servo plug-in!"), std::string::npos) << r.out;
    for (const std::string& t : row.outputs.traces) ExpectWholeTrace(dir_ / t);
    if (!row.outputs.recording.empty()) ExpectLoadableRecording(dir_ / row.outputs.recording);
    if (!row.outputs.state.empty()) ExpectLoadableState(dir_ / row.outputs.state);
  }
}

// One adapter's session fails at its start (the boot loader never answers the
// hello) while the other's is under way: the other servo is updated, the
// failed one untouched, and both traces are whole.
TEST_F(CliOutputs, AFaultOnOneAdapterLeavesEveryServoUntouchedOrUpdated) {
  const fs::path scenario = TwoAdapters(R"([{"command": 128, "report": 1, "kind": "timeout"}])");
  const fs::path pkg = Package(400);
  const Outcome r = Servoprog({"--simulate=" + scenario.string(), "--trace", (dir_ / "t").string(), "--json",
                               "--yes", "--timeout", "50", "batch", "update", "--all-adapters", pkg.string(),
                               "--count", "1"},
                              kBounded);
  EXPECT_EQ(r.exit_code, 1) << r.err;
  const std::vector<nlohmann::json> lines = JsonLines(r.out);
  ASSERT_EQ(lines.size(), 3u) << r.out;
  std::map<std::string, nlohmann::json> by_adapter;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) by_adapter[lines[i]["adapter"]] = lines[i];
  EXPECT_EQ(by_adapter["SIM0001"]["result"], "updated to V030100") << r.out;
  EXPECT_EQ(by_adapter["SIM0002"]["result"], "failed: hello_failed") << r.out;
  EXPECT_TRUE(by_adapter["SIM0002"]["backup"].get<std::string>().empty());  // nothing was erased
  ExpectWholeTrace(dir_ / "t.1");
  ExpectWholeTrace(dir_ / "t.2");
  EXPECT_EQ(lines.back()["exit"], 1);
}

// A FIFO with no reader as an output: refused before the session starts, at
// once, on the command line and in the window (a run that waited would be
// killed by the guard, and Ctrl-C could not end it).
TEST_F(CliOutputs, AFifoAsAnOutputIsRefusedBeforeTheRunStarts) {
  const std::string fifo = (dir_ / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string pkg = Package(2).string();
  const std::string two = TwoAdapters().string();
  const fs::path wanted = MadeFile();
  // Under --all-adapters each session's trace is FILE.N.
  ASSERT_EQ(::mkfifo((dir_ / "t.1").c_str(), 0600), 0);
  struct Row {
    Lines args;
    std::string env;
  };
  std::vector<Row> rows = {
      {{"--simulate", "--sim-save", fifo, "info"}, ""},
      {{"--simulate", "--record", fifo, "info"}, ""},
      {{"--simulate", "--trace", fifo, "info"}, ""},
      {{"package", "decrypt", pkg, fifo}, ""},
      {{"--simulate=" + two, "--trace", (dir_ / "t").string(), "batch", "--all-adapters", wanted.string(), "--count",
        "1"},
       ""},
  };
  if (SERVOPROG_HAS_WINDOW) rows.push_back({{"--simulate", "--trace", fifo}, "QT_QPA_PLATFORM=offscreen"});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args[row.args.size() - 2]);
    const Outcome r = Servoprog(row.args, std::string(kBounded) + " env " + row.env);
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_NE(r.err.find("not a regular file"), std::string::npos) << r.err;
  }
}

// Two outputs, or an output and an input, that are one file: a usage error
// before anything starts, and nothing is replaced. edit IN IN rewrites its
// parameter file, as it always could.
TEST_F(CliOutputs, TwoNamesForOneFileAreRefusedBeforeTheRunStarts) {
  const fs::path pkg = Package(2);
  const std::string package_bytes = Slurp(pkg);
  const std::string p = pkg.string();
  const std::string state = File("state.json", R"({"adapter": {"state": 0}})").string();
  const std::string x = (dir_ / "x").string();
  fs::create_directory(dir_ / "sub");
  fs::create_hard_link(pkg, dir_ / "again.sfw");
  struct Row {
    Lines args;
    std::string says;
  };
  const std::vector<Row> rows = {
      {{"package", "decrypt", p, p}, "package decrypt PKG and package decrypt OUT name the same file"},
      {{"package", "decrypt", p, (dir_ / "again.sfw").string()}, "name the same file"},
      {{"package", "encrypt", p, (dir_ / "sub/../fw.sfw").string()}, "name the same file"},
      {{"--simulate", "--trace", x, "--sim-save", x, "info"}, "--trace and --sim-save name the same file"},
      {{"--simulate", "--trace", (dir_ / "sub/../x").string(), "--record", x, "info"},
       "--trace and --record name the same file"},
      {{"--simulate", "read", "save", x, "--trace", x}, "name the same file"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.says);
    const Outcome r = Servoprog(row.args, kBounded);
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_NE(r.err.find(row.says), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(x));
  }
  EXPECT_EQ(Slurp(pkg), package_bytes);
  EXPECT_EQ(Slurp(state), R"({"adapter": {"state": 0}})");

  const fs::path svo = MadeFile();
  const Outcome in_place = Servoprog({"edit", svo.string(), svo.string(), "set", "rztrAngle=100"});
  EXPECT_EQ(in_place.exit_code, 0) << in_place.err;
  // A bench continues from its own state file.
  const Outcome bench = Servoprog({"--simulate=" + state, "--sim-save", state, "info"});
  EXPECT_EQ(bench.exit_code, 0) << bench.err;
  EXPECT_NE(Slurp(state), R"({"adapter": {"state": 0}})");
}

}  // namespace
