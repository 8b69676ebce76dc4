// SPDX-License-Identifier: GPL-3.0-or-later
// Several adapters on one machine, and recordings replayed, end to end on the
// emulator.
#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_fixture.h"

namespace {

using namespace servoprog::testing;

class CliAdapters : public Cli {
 protected:
  // Three adapters: a ready one with a full module, a fresh one (state 0)
  // with a reduced module, and a ready one with no servo.
  fs::path ThreeAdapters() {
    return File("three.json", R"({"adapters": [
        {"serial": "BENCH-A"},
        {"serial": "BENCH-B", "adapter": {"state": 0}, "servo": {"family": 4}},
        {"serial": "BENCH-C", "servo": null}]})");
  }
};

TEST_F(CliAdapters, AdaptersListsEachWithPathSerialFirstUseStateAndServo) {
  const Outcome r = Servoprog({"--simulate=" + ThreeAdapters().string(), "--json", "adapters"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const nlohmann::json list = r.json()["results"][0]["adapters"];
  ASSERT_EQ(list.size(), 3u) << r.out;
  const std::vector<std::tuple<std::string, std::string, std::string, bool>> expected = {
      {"BENCH-A", "emulator:adapter#1", "ready", true},
      {"BENCH-B", "emulator:adapter2#1", "new", false},
      {"BENCH-C", "emulator:adapter3#1", "ready", false}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& [serial, path, state, servo] = expected[i];
    EXPECT_EQ(list[i]["serial"], serial);
    EXPECT_EQ(list[i]["path"], path);
    EXPECT_EQ(list[i]["first_use"], state) << serial;
    EXPECT_EQ(list[i]["servo"], servo) << serial;
    EXPECT_EQ(list[i]["product"], "USB Servo Programmer");
  }
  // Listing changes nothing: the fresh adapter is still fresh afterwards.
  const Outcome again = Servoprog({"--simulate=" + ThreeAdapters().string(), "adapters"});
  EXPECT_NE(again.out.find("BENCH-B  emulator:adapter2#1  new  no servo  USB Servo Programmer"), std::string::npos)
      << again.out;
}

TEST_F(CliAdapters, DeviceVerbsRefuseSeveralAdaptersUntilOneIsPicked) {
  const std::string sim = "--simulate=" + ThreeAdapters().string();
  const Outcome refused = Servoprog({sim, "read"});
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_NE(refused.err.find("3 adapters are plugged in; pick one with --adapter SERIAL|PATH"), std::string::npos)
      << refused.err;
  for (const char* serial : {"BENCH-A", "BENCH-B", "BENCH-C"})
    EXPECT_NE(refused.err.find(serial), std::string::npos) << refused.err;
  EXPECT_TRUE(refused.out.empty()) << refused.out;

  // By serial number and by path; the fresh adapter gets its first use.
  for (const std::string& choice : {std::string("BENCH-B"), std::string("emulator:adapter2#1")}) {
    const Outcome r = Servoprog({sim, "--adapter", choice, "--json", "read"});
    ASSERT_EQ(r.exit_code, 0) << choice << r.err;
    const nlohmann::json doc = r.json();
    EXPECT_EQ(doc["servo"]["module_kind"], "reduced") << choice;
    EXPECT_EQ(doc["adapter"]["ready"], true) << choice;
  }
  // An adapter that is not there is no adapter.
  const Outcome none = Servoprog({sim, "--adapter", "NOPE", "read"});
  EXPECT_EQ(none.exit_code, 3) << none.err;
  // Files and packages need no adapter, so no choice either.
  EXPECT_EQ(Servoprog({sim, "show", MadeFile().string()}).exit_code, 0);
}

TEST_F(CliAdapters, UsageMistakesOfTheNewOptions) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--simulate", "--adapter=", "read"}, "--adapter: the serial number or path is empty"},
      {{"--simulate", "--all-adapters", "read"}, "--all-adapters: not an option of read"},
      {{"--simulate", "--all-adapters", "batch", "f.svo", "read"}, "--all-adapters: only with one batch or batch update"},
      {{"--simulate", "--all-adapters", "--adapter", "X", "batch", "f.svo"}, "give one, not both"},
      {{"--simulate", "--all-adapters", "--record", "r.json", "batch", "f.svo"}, "--record: not with --all-adapters"},
      {{"--simulate", "--record=", "read"}, "--record: the file name is empty"},
  };
  for (const auto& [args, message] : cases) {
    const Outcome r = Servoprog(args);
    EXPECT_EQ(r.exit_code, 2) << message;
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
  }
}

// Four adapters, each with a bench of three servos; the third adapter's
// servos never acknowledge a write and the fourth adapter is unplugged by a
// fault on its second servo. The others write all of theirs.
TEST_F(CliAdapters, BatchOnAllAdaptersRunsEachOnItsOwnAndOneAdaptersFaultsStayItsOwn) {
  const fs::path wanted = MadeFile();
  const std::string good = R"({"servo": null, "servos": [{}, {}, {}]})";
  const std::string silent =
      R"({"servo": null, "servos": [{"faults": [{"command": 203, "report": 1, "kind": "timeout"}]},
          {"faults": [{"command": 203, "report": 1, "kind": "timeout"}]},
          {"faults": [{"command": 203, "report": 1, "kind": "timeout"}]}]})";
  const std::string unplugged =
      R"({"servo": null, "servos": [{}, {"faults": [{"command": 203, "report": 1, "kind": "unplug"}]}, {}]})";
  const fs::path scenario = File("four.json", R"({"adapters": [)" + good + "," + good + "," + silent + "," +
                                                  unplugged + "]}");
  const Outcome r = Servoprog({"--simulate=" + scenario.string(), "--json", "--timeout", "50", "batch",
                               "--all-adapters", wanted.string(), "--count", "3", "--verify"});
  // The unplugged adapter's session ends with the no-adapter code, the highest.
  EXPECT_EQ(r.exit_code, 3) << r.err;
  const auto lines = r.json_lines();
  ASSERT_FALSE(lines.empty());
  std::map<std::string, std::vector<nlohmann::json>> by_adapter;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) by_adapter[lines[i]["adapter"]].push_back(lines[i]);
  ASSERT_EQ(by_adapter.size(), 4u) << r.out;
  for (const char* ok : {"SIM0001", "SIM0002"}) {
    ASSERT_EQ(by_adapter[ok].size(), 3u) << ok;
    for (const auto& s : by_adapter[ok]) EXPECT_EQ(s["result"], "written and verified") << ok;
  }
  ASSERT_EQ(by_adapter["SIM0003"].size(), 3u);
  for (const auto& s : by_adapter["SIM0003"]) EXPECT_FALSE(s["ok"].get<bool>());
  ASSERT_EQ(by_adapter["SIM0004"].size(), 2u);
  EXPECT_TRUE(by_adapter["SIM0004"][0]["ok"].get<bool>());
  EXPECT_FALSE(by_adapter["SIM0004"][1]["ok"].get<bool>());
  // The summary keeps each session's own result and exit code.
  const nlohmann::json sessions = lines.back()["results"][0]["adapters"];
  ASSERT_EQ(sessions.size(), 4u);
  const std::vector<int> exits = {0, 0, 1, 3};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(sessions[i]["exit"], exits[i]) << sessions[i].dump();
  EXPECT_NE(r.err.find("SIM0004: servoprog: batch: the adapter is gone"), std::string::npos) << r.err;

  // As text, every line a session prints names its adapter.
  const Outcome text = Servoprog({"--simulate=" + scenario.string(), "--timeout", "50", "batch", "--all-adapters",
                                  wanted.string(), "--count", "3"});
  std::istringstream in(text.out);
  int servo_lines = 0;
  for (std::string line; std::getline(in, line);) {
    EXPECT_TRUE(line.starts_with("SIM000")) << line;
    servo_lines += line.find("  written") != std::string::npos || line.find("  failed") != std::string::npos;
  }
  EXPECT_EQ(servo_lines, 3 + 3 + 3 + 2) << text.out;
}

TEST_F(CliAdapters, ARecordingReplaysToTheSameLogAndTheFirstDifferentRequestIsAnError) {
  const fs::path recording = dir_ / "run.json";
  const Outcome recorded = Servoprog({"--simulate", "--record", recording.string(), "--json", "read", "wait", "900"});
  ASSERT_EQ(recorded.exit_code, 0) << recorded.err;
  const nlohmann::json file = nlohmann::json::parse(Slurp(recording));
  EXPECT_EQ(file["recording"], 1);
  EXPECT_EQ(file["device"]["path"], "emulator:adapter#1");
  EXPECT_EQ(file["device"]["product"], "USB Servo Programmer");
  EXPECT_EQ(file["servo"]["name"], "SV 2020 ");
  EXPECT_EQ(file["events"][0]["event"], "arrival");

  const Outcome replayed = Servoprog({"--simulate=" + recording.string(), "--json", "read", "wait", "900"});
  ASSERT_EQ(replayed.exit_code, 0) << replayed.err;
  EXPECT_EQ(replayed.json()["log"], recorded.json()["log"]);
  EXPECT_EQ(replayed.json()["labels"], recorded.json()["labels"]);

  // A run that asks something else: Default instead of Read.
  const Outcome other = Servoprog({"--simulate=" + recording.string(), "default"});
  EXPECT_EQ(other.exit_code, 1);
  EXPECT_NE(other.err.find("servoprog: replay: request "), std::string::npos) << other.err;
  EXPECT_NE(other.err.find(" differs from the recording: sent 04 5A"), std::string::npos) << other.err;
  EXPECT_NE(other.err.find(", recorded 04 "), std::string::npos) << other.err;

  // A damaged recording is named with the field at fault.
  const fs::path bad = File("bad.json", R"({"recording": 1, "device": {"path": "x"}, "events": [{"event": "in"}]})");
  const Outcome refused = Servoprog({"--simulate=" + bad.string(), "read"});
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_NE(refused.err.find("bad.json: events[0].t_ms: missing"), std::string::npos) << refused.err;
}

}  // namespace
