// SPDX-License-Identifier: GPL-3.0-or-later
// Several adapters through the real backend: four fake hidraw adapters, one
// of them faulty, and a run recorded on the rig that replays on the emulator.
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "rig/rig_fixture.h"

namespace servoprog::testing {
namespace {

class RigAdapters : public RigRuns {
 protected:
  // Runs `args` under the rig with the command's own options (no trace, no saved state).
  RunResult Plain(const fs::path& scenario, const std::vector<std::string>& args, unsigned adapters = 0) {
    const std::string count = adapters > 0 ? " --adapters " + std::to_string(adapters) : "";
    const std::string cmd = Env() + "'" SERVOPROG_RIG "'" + count + " '" + scenario.string() + "' -- '" SERVOPROG_BINARY
                            "'" + Quote(args);
    return Collect(cmd, "plain", dir_ / "none");
  }
  fs::path Wanted() {
    const fs::path saved = dir_ / "servo.svo";
    const std::string cmd = Env() + "SERVOPROG_VIRTUAL_CLOCK=1 '" SERVOPROG_BINARY "' --simulate read save '" +
                            saved.string() + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return saved;
  }
};

std::vector<nlohmann::json> JsonLines(const std::string& text) {
  std::vector<nlohmann::json> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(nlohmann::json::parse(line, nullptr, false));
  return lines;
}

// Adapter 2 takes no parameter write; adapter 3 is unplugged as its second
// servo's write goes out. Two servos each.
constexpr const char* kFourAdapters = R"({"adapters": [
    {"servo": null, "servos": [{}, {}]},
    {"servo": null, "servos": [{}, {}]},
    {"servo": null, "servos": [{"faults": [{"command": 203, "report": 1, "kind": "timeout"}]},
                               {"faults": [{"command": 203, "report": 1, "kind": "timeout"}]}]},
    {"servo": null, "servos": [{}, {"faults": [{"command": 203, "report": 1, "kind": "unplug"}]}]}]})";

TEST_F(RigAdapters, FourAdaptersAreListedPickedAndBatchedInParallel) {
  const fs::path scenario = File("four.json", kFourAdapters);
  const RunResult listed = Plain(scenario, {"--json", "adapters"});
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  const nlohmann::json list = nlohmann::json::parse(listed.out)["results"][0]["adapters"];
  ASSERT_EQ(list.size(), 4u) << listed.out;
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(list[i]["path"], "/dev/hidraw" + std::to_string(i));
    EXPECT_EQ(list[i]["serial"], "RIG" + std::to_string(1000 + i));
    EXPECT_EQ(list[i]["first_use"], "ready");
  }

  const RunResult refused = Plain(scenario, {"read"});
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_NE(refused.err.find("4 adapters are plugged in"), std::string::npos) << refused.err;

  const fs::path wanted = Wanted();
  const RunResult batch = Plain(scenario, {"--json", "--timeout", "200", "batch", "--all-adapters", wanted.string(),
                                           "--count", "2", "--verify"});
  EXPECT_EQ(batch.exit_code, 3) << batch.err;
  const auto lines = JsonLines(batch.out);
  ASSERT_FALSE(lines.empty());
  std::map<std::string, std::vector<bool>> results;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) results[lines[i]["adapter"]].push_back(lines[i]["ok"]);
  EXPECT_EQ(results["RIG1000"], (std::vector<bool>{true, true})) << batch.out;
  EXPECT_EQ(results["RIG1001"], (std::vector<bool>{true, true})) << batch.out;
  EXPECT_EQ(results["RIG1002"], (std::vector<bool>{false, false})) << batch.out;
  EXPECT_EQ(results["RIG1003"], (std::vector<bool>{true, false})) << batch.out;
  EXPECT_NE(batch.err.find("RIG1003: servoprog: batch: the adapter is gone"), std::string::npos) << batch.err;
}

// A client that closes the node in the middle of an exchange leaves its
// reply unread; the next one to open the node starts with nothing to read, as
// each open of a hidraw node has its own list. (A browser and a command line
// taking turns on one adapter once got each other's replies.)
TEST_F(RigAdapters, AReplyLeftUnreadIsNotTheNextClients) {
  const fs::path scenario = File("one.json", "{}");
  const RunResult r = Collect(Env() + "'" SERVOPROG_RIG "' '" + scenario.string() + "' -- '" SERVOPROG_RIG_CLIENT
                                  "' /dev/hidraw0 status wait read status wait reopen wait read status wait read",
                              "client", dir_ / "none");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // A reply for the client that asked, none for the one that opens after it.
  EXPECT_EQ(r.out, "64\n0\n64\n") << r.err;
}

TEST_F(RigAdapters, ARunRecordedOnTheRigReplaysToTheSameLog) {
  const fs::path scenario = File("one.json", "{}");
  const fs::path recording = dir_ / "run.json";
  const RunResult recorded = Plain(scenario, {"--record", recording.string(), "--json", "read", "wait", "700"});
  ASSERT_EQ(recorded.exit_code, 0) << recorded.err;
  const nlohmann::json file = nlohmann::json::parse(Slurp(recording));
  EXPECT_EQ(file["device"]["path"], "/dev/hidraw0");
  EXPECT_EQ(file["device"]["serial"], "RIG1000");
  EXPECT_EQ(file["device"]["manufacturer"], "servoprog rig");
  EXPECT_FALSE(file["device"]["report_descriptor"].get<std::string>().empty());

  const RunResult replayed = Collect(Env() + "SERVOPROG_VIRTUAL_CLOCK=1 '" SERVOPROG_BINARY "' --simulate=" +
                                         recording.string() + Quote({"--json", "read", "wait", "700"}),
                                     "replay", dir_ / "none");
  ASSERT_EQ(replayed.exit_code, 0) << replayed.err;
  const nlohmann::json a = nlohmann::json::parse(recorded.out), b = nlohmann::json::parse(replayed.out);
  EXPECT_EQ(a["log"], b["log"]);
  EXPECT_EQ(a["labels"], b["labels"]);
}

// batch update on every adapter with the wire trace, through the real
// backend; the second adapter's boot loader never answers the hello. The
// first session to end once took the process down while the other was still
// flashing: now the good servo is updated, the faulty one untouched, and
// both traces are whole.
TEST_F(RigAdapters, BatchUpdateWithATraceLeavesEveryServoUntouchedOrUpdated) {
  const fs::path scenario = File("two.json", R"({"adapters": [
      {"servo": {"boot": {"flashed_version": [3, 1, 0]}}},
      {"servo": {"boot": {"flashed_version": [3, 1, 0]}},
       "faults": [{"command": 128, "report": 1, "kind": "timeout"}]}]})");
  std::string script = "@0A1Bsv2020\r\n$0000\r\n";
  for (int k = 0; k < 40; ++k) {
    char line[64];
    const unsigned sum = 1u + static_cast<unsigned>(k * 16 >> 8) + static_cast<unsigned>(k * 16 & 0xFF) + 0x5Au;
    std::snprintf(line, sizeof line, ":01%04X005A%02X\r\n", k * 16, (0x100u - (sum & 0xFFu)) & 0xFFu);
    script += line;
  }
  const fs::path plain = File("fw.txt", script);
  const fs::path pkg = dir_ / "fw.sfw";
  ASSERT_EQ(std::system((Env() + "'" SERVOPROG_BINARY "' package encrypt '" + plain.string() + "' '" + pkg.string() +
                         "' >/dev/null")
                            .c_str()),
            0);
  const RunResult r = Rigged(scenario,
                             {"--json", "--yes", "--timeout", "200", "batch", "update", "--all-adapters", pkg.string(),
                              "--count", "1"},
                             {.report_ids = false, .adapters = 2});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  const auto lines = JsonLines(r.out);
  ASSERT_EQ(lines.size(), 3u) << r.out << r.err;
  std::map<std::string, std::string> results;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) results[lines[i]["adapter"]] = lines[i]["result"];
  EXPECT_EQ(results["RIG1000"], "updated to V030100") << r.out;
  EXPECT_EQ(results["RIG1001"], "failed: hello_failed") << r.out;
  // The faulty adapter's servo kept an erased, untouched flash.
  const nlohmann::json second = nlohmann::json::parse(Slurp(dir_ / "rig.state.1"), nullptr, false);
  ASSERT_FALSE(second.is_discarded());
  EXPECT_FALSE(second["servo"]["boot"].contains("flash")) << second["servo"]["boot"].dump();
  EXPECT_TRUE(r.state["servo"]["boot"].contains("flash"));
  for (const char* trace : {"rig.trace.1", "rig.trace.2"}) {
    const std::string text = Slurp(dir_ / trace);
    ASSERT_FALSE(text.empty()) << trace;
    EXPECT_EQ(text.back(), '\n') << trace;
  }
}

}  // namespace
}  // namespace servoprog::testing
