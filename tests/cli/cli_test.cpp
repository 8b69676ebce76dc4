// The servoprog binary end to end, on the emulator with virtual time.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

struct Outcome {
  int exit_code = -1;
  std::string out;
  std::string err;
  nlohmann::json json() const { return nlohmann::json::parse(out); }
};

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "servoprog-cli-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path File(const std::string& name, const std::string& content) {
    fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }

  // Arguments are ours (temp paths and fixed words), so plain single quotes suffice.
  Outcome Servoprog(const std::vector<std::string>& args) {
    std::string cmd = "SERVOPROG_VIRTUAL_CLOCK=1 SERVOPROG_SETTINGS= XDG_CONFIG_HOME='" + dir_.string() +
                      "' '" SERVOPROG_BINARY "'";
    for (const auto& a : args) cmd += " '" + a + "'";
    cmd += " >'" + (dir_ / "stdout").string() + "' 2>'" + (dir_ / "stderr").string() + "' </dev/null";
    int status = std::system(cmd.c_str());
    Outcome r;
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = Slurp(dir_ / "stdout");
    r.err = Slurp(dir_ / "stderr");
    return r;
  }

  fs::path Scenario(const std::string& adapter_json, const std::string& rest = "") {
    return File("scenario.json", "{\"adapter\": " + adapter_json + rest + "}");
  }

  fs::path dir_;
};

struct InfoCase {
  const char* name;
  const char* adapter;
  int exit_code;
  Lines log;
  bool ready;
};

void PrintTo(const InfoCase& c, std::ostream* os) { *os << c.name; }

class CliInfo : public Cli, public ::testing::WithParamInterface<InfoCase> {};

TEST_P(CliInfo, LogsTheSessionLinesForEachFirstUseState) {
  const InfoCase& c = GetParam();
  fs::path scenario = Scenario(c.adapter);
  Outcome r = Servoprog({"--simulate=" + scenario.string(), "--json", "info"});
  ASSERT_EQ(r.exit_code, c.exit_code) << r.err;
  nlohmann::json j = r.json();
  EXPECT_EQ(j["log"].get<Lines>(), c.log);
  EXPECT_EQ(j["adapter"]["ready"], c.ready);
  EXPECT_EQ(j["exit"], c.exit_code);
  EXPECT_EQ(j["labels"]["cxlblServoName"], "Servo Name: ");
  if (c.ready) {
    EXPECT_EQ(j["adapter"]["product"], "Servo Adapter");
  }
}

INSTANTIATE_TEST_SUITE_P(
    States, CliInfo,
    ::testing::Values(
        InfoCase{"ready", R"({"product": "Servo Adapter", "state": 1})", 0,
                 {"Info:Servo Adapter", "Adapter plug-in!"}, true},
        InfoCase{"fresh", R"({"product": "Servo Adapter", "state": 0})", 0,
                 {"Info:Servo Adapter", "Adapter plug-in!"}, true},
        InfoCase{"fresh_stays", R"({"product": "Servo Adapter", "state": 0, "init_on_write": false})", 1,
                 {"V0.48"}, false},
        InfoCase{"state2", R"({"product": "Servo Adapter", "state": 2})", 1, {"V0.48"}, false},
        InfoCase{"unplugged", R"({"product": "Servo Adapter", "plugged": false})", 3, {"V0.48"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Cli, TextModePrintsLogLinesAsTheyAreAppended) {
  Outcome r = Servoprog({"--simulate", "info"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "V0.48\nInfo:USB Servo Programmer\nAdapter plug-in!\n");
}

TEST_F(Cli, NoAdapterSaysSoAndExits3) {
  Outcome r = Servoprog({"--simulate=" + Scenario(R"({"plugged": false})").string(), "info"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_NE(r.err.find("no adapter found"), std::string::npos) << r.err;
}

TEST_F(Cli, BadUsageExits2WithUsage) {
  for (const Lines& args : {Lines{"frobnicate"}, Lines{"--bogus", "info"}, Lines{"show"}, Lines{"package", "melt", "x"},
                            Lines{"--timeout", "0", "info"}, Lines{"--sim-save", "x.json", "info"}}) {
    Outcome r = Servoprog(args);
    EXPECT_EQ(r.exit_code, 2) << args[0];
    EXPECT_NE(r.err.find("Usage:"), std::string::npos) << args[0] << ": " << r.err;
  }
}

TEST_F(Cli, WithoutAVerbABuildWithNoWindowSaysSoAndExits2) {
  if (SERVOPROG_HAS_WINDOW) GTEST_SKIP() << "this build opens the window without a verb";
  Outcome r = Servoprog({"--simulate"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("this build has no window"), std::string::npos) << r.err;
}

TEST_F(Cli, DoctorReportsEachFindingWithItsFixAndExits0Or1) {
  // This machine's bus, whatever it holds: the shape and the exit code must agree.
  Outcome r = Servoprog({"--json", "doctor"});
  ASSERT_TRUE(r.exit_code == 0 || r.exit_code == 1) << r.err;
  const nlohmann::json result = r.json()["results"][0];
  EXPECT_EQ(result["verb"], "doctor");
  EXPECT_EQ(result["usable"].get<bool>(), r.exit_code == 0);
  ASSERT_FALSE(result["findings"].empty());
  for (const auto& f : result["findings"]) {
    EXPECT_TRUE(f.contains("check") && f.contains("status") && f.contains("message") && f.contains("fix")) << f;
  }
  Outcome text = Servoprog({"doctor"});
  EXPECT_EQ(text.exit_code, r.exit_code);
  EXPECT_EQ(text.out.rfind("[", 0), 0u) << text.out;
}

TEST_F(Cli, NumbersPastADoublesRangeAreBadInputNotACrash) {
  // A scenario or settings file holding 1e999 once ended the program with an
  // uncaught exception.
  fs::path scenario = File("huge.json", R"({"adapter": {"state": 200e4446666}})");
  Outcome r = Servoprog({"--simulate=" + scenario.string(), "info"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("huge.json: not valid JSON"), std::string::npos) << r.err;

  fs::path settings = File("settings.json", R"({"reply_timeout_ms": -1e999})");
  r = Servoprog({"--settings", settings.string(), "--simulate", "info"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("settings.json: not valid JSON"), std::string::npos) << r.err;
}

TEST_F(Cli, BadScenarioNamesTheFileAndTheField) {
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
  fs::path scenario = Scenario(R"({"state": 0})");
  Outcome r = Servoprog({"--simulate=" + scenario.string(), "--trace", trace.string(), "info"});
  ASSERT_EQ(r.exit_code, 0) << r.err;

  std::ifstream in(trace);
  std::string line;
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
  // A fresh adapter: read, write to 0x0100, read again - three exchanges.
  ASSERT_EQ(reports.size(), 6u);
  long previous = 0;
  for (std::size_t i = 0; i < reports.size(); i += 2) {
    EXPECT_EQ(reports[i].second, "out");
    EXPECT_EQ(reports[i + 1].second, "in");
    EXPECT_EQ(reports[i].first - previous, 25000) << "report " << i;
    previous = reports[i + 1].first;
  }
}

TEST_F(Cli, SimSaveLetsALaterRunContinue) {
  fs::path saved = dir_ / "after.json";
  Outcome first = Servoprog({"--simulate=" + Scenario(R"({"state": 0})").string(), "--sim-save", saved.string(), "info"});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  fs::path trace = dir_ / "second.trace";
  Outcome second = Servoprog({"--simulate=" + saved.string(), "--trace", trace.string(), "--json", "info"});
  ASSERT_EQ(second.exit_code, 0) << second.err;
  // Initialised by the first run: one read, no write.
  std::ifstream in(trace);
  std::string line;
  int lines = 0;
  while (std::getline(in, line)) ++lines;
  EXPECT_EQ(lines, 2);
}

TEST_F(Cli, InjectedTimeoutHoldsTheAdapterNotReady) {
  fs::path scenario =
      Scenario(R"({"state": 1})", R"(, "faults": [{"command": 145, "report": 1, "kind": "timeout"}])");
  Outcome r = Servoprog({"--simulate=" + scenario.string(), "--json", "info"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.json()["log"].get<Lines>(), Lines{"V0.48"});
}

}  // namespace
