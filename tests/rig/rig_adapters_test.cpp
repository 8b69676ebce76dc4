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

}  // namespace
}  // namespace servoprog::testing
