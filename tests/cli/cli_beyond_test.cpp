// SPDX-License-Identifier: GPL-3.0-or-later
// Backups, verified writes, batch, diff and edit end to end on the emulator.
#include <string>
#include <vector>

#include "cli/cli_fixture.h"

namespace {

using namespace servoprog::testing;

class CliBeyond : public Cli {
 protected:
  std::size_t BackupCount() {
    const fs::path folder = dir_ / "data" / "servoprog" / "backups-emulated";
    if (!fs::exists(folder)) return 0;
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(folder)) n += e.path().extension() == ".svo";
    return n;
  }
};

TEST_F(CliBeyond, BatchOfTenWithOneFaultyWritesNineAndKeepsABackupOfEach) {
  const fs::path wanted = MadeFile();
  std::string servos;
  for (int i = 0; i < 10; ++i) {
    if (!servos.empty()) servos += ",";
    // The fourth servo never answers the write.
    servos += i == 3 ? R"({"faults": [{"command": 203, "report": 1, "kind": "timeout"}]})" : "{}";
  }
  const fs::path scenario = File("bench.json", R"({"servo": null, "servos": [)" + servos + "]}");
  Outcome r = Servoprog({"--simulate=" + scenario.string(), "--json", "batch", wanted.string(), "--count", "10",
                         "--verify", "--timeout", "50"});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  const auto lines = r.json_lines();
  ASSERT_EQ(lines.size(), 11u) << r.out;  // ten servos, then the summary
  int ok = 0;
  for (int i = 0; i < 10; ++i) {
    const nlohmann::json& s = lines[static_cast<std::size_t>(i)];
    if (i == 3) {
      EXPECT_EQ(s["ok"], false);
      EXPECT_EQ(s["result"], "failed: Error 06:Can't write parameter!");
    } else {
      EXPECT_EQ(s["result"], "written and verified") << i;
      ok += s["ok"].get<bool>();
    }
    EXPECT_FALSE(s["backup"].get<std::string>().empty()) << i;
  }
  EXPECT_EQ(ok, 9);
  EXPECT_EQ(BackupCount(), 10u);
  EXPECT_EQ(lines[10]["results"][0]["failed"], 1);
}

TEST_F(CliBeyond, BatchRefusesAnotherKindSkipsAnUnreadServoAndVerifyCatchesAWrongByte) {
  const fs::path wanted = MadeFile();
  const fs::path scenario = File("bench.json", R"({"servo": null, "servos": [
      {"family": 4},
      {"faults": [{"command": 205, "report": 1, "kind": "timeout"}]},
      {"faults": [{"command": 203, "report": 1, "kind": "corrupt", "byte": 4, "value": 99}]},
      {"faults": [{"command": 203, "report": 1, "kind": "unplug-servo"}]}]})");
  Outcome r = Servoprog({"--simulate=" + scenario.string(), "--json", "--timeout", "50", "batch", wanted.string(),
                         "--count", "4", "--verify"});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  const auto lines = r.json_lines();
  ASSERT_EQ(lines.size(), 5u) << r.out;
  EXPECT_EQ(lines[0]["result"], "refused: a reduced module; the file is for full modules");
  EXPECT_EQ(lines[1]["result"], "failed: cannot read the servo's parameters at plug-in");
  EXPECT_EQ(lines[2]["result"], "failed: Error verify: Angle (byte 4): sent 120, servo holds 99");
  EXPECT_EQ(lines[2]["outcome"], "verify-failed");
  EXPECT_EQ(lines[3]["result"], "failed: Error 06:Can't write parameter!");
  // Only the two servos that were written to had a block re-read and kept.
  EXPECT_EQ(BackupCount(), 2u);
}

TEST_F(CliBeyond, WriteVerifyNamesTheFirstDifferingField) {
  const fs::path scenario =
      File("c.json", R"({"faults": [{"command": 203, "report": 1, "kind": "corrupt", "byte": 10, "value": 7}]})");
  Outcome r = Servoprog({"--simulate=" + scenario.string(), "--json", "write", "--verify"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.json()["results"][0]["lines"],
            (Lines{"Success write parameter!", "Error verify: Damping1 (byte 10): sent 50, servo holds 1842"}));
  r = Servoprog({"--simulate", "--json", "write", "--verify"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.json()["results"][0]["lines"], (Lines{"Success write parameter!", "Verify parameter OK!"}));
  // Without --verify the traffic and the log are the window's own.
  r = Servoprog({"--simulate", "--json", "write"});
  EXPECT_EQ(r.json()["results"][0]["lines"], (Lines{"Success write parameter!"}));
  EXPECT_EQ(BackupCount(), 3u);
}

TEST_F(CliBeyond, DiffTable) {
  const fs::path base = dir_ / "servo.svo";
  MadeFile();
  struct Case {
    std::vector<std::string> set;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {{"rztrAngle=22"}, {}},
      {{"rztrAngle=120"}, {"angle 22 -> 120"}},
      {{"angle=120"}, {"angle 22 -> 120"}},
      {{"rztrNeutral=-5", "inversion=1"}, {"inversion false -> true", "neutral 0 -> -5"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"edit", base.string(), (dir_ / "b.svo").string(), "set"};
    args.insert(args.end(), c.set.begin(), c.set.end());
    ASSERT_EQ(Servoprog(args).exit_code, 0);
    Outcome r = Servoprog({"diff", base.string(), (dir_ / "b.svo").string()});
    Lines got;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) got.push_back(line);
    EXPECT_EQ(got, c.expected) << c.set[0];
    EXPECT_EQ(r.exit_code, c.expected.empty() ? 0 : 1);
  }
  // A carried byte shows by its offset; a file against the servo it came from is equal.
  std::string bytes = Slurp(base);
  bytes[7] = 5;
  File("carried.svo", bytes);
  Outcome r = Servoprog({"diff", base.string(), (dir_ / "carried.svo").string()});
  EXPECT_EQ(r.out, "byte 7 0 -> 5\n");
  // The backup a Write keeps equals the servo it came from; Save after Read
  // writes the working block (name and date zero) and differs from it.
  ASSERT_EQ(Servoprog({"--simulate", "write"}).exit_code, 0);
  const std::string backup =
      Servoprog({"--simulate", "--json", "backups"}).json()["results"][0]["backups"][0]["file"];
  r = Servoprog({"--simulate", "--json", "diff", backup, "servo"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.json()["results"][0]["equal"], true);
  r = Servoprog({"--simulate", "--json", "diff", base.string(), "servo"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.json()["results"][0]["bytes"][0], (nlohmann::json{{"offset", 48}, {"a", 0}, {"b", 15}}));
}

TEST_F(CliBeyond, EditMatchesOpenSetSaveWithAModuleIdentified) {
  Outcome r = Servoprog({"--simulate", "read", "save", (dir_ / "servo.svo").string()});
  ASSERT_EQ(r.exit_code, 0);
  const std::vector<std::string> pairs = {"rztrAngle=200", "rztrDamping=300", "ckNB=1", "cbbLostPPM=2"};
  std::vector<std::string> live = {"--simulate", "open", (dir_ / "servo.svo").string(), "set"};
  live.insert(live.end(), pairs.begin(), pairs.end());
  live.push_back("save");
  live.push_back((dir_ / "live.svo").string());
  ASSERT_EQ(Servoprog(live).exit_code, 0);

  std::vector<std::string> offline = {"edit", (dir_ / "servo.svo").string(), (dir_ / "offline.svo").string(), "set"};
  offline.insert(offline.end(), pairs.begin(), pairs.end());
  r = Servoprog(offline);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(Slurp(dir_ / "offline.svo"), Slurp(dir_ / "live.svo"));

  const fs::path preset = File("p.preset", "# bench preset\n\n rztrAngle = 200\nrztrDamping=300\nckNB=1\ncbbLostPPM=2\n");
  r = Servoprog({"edit", (dir_ / "servo.svo").string(), (dir_ / "preset.svo").string(), "--preset", preset.string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(Slurp(dir_ / "preset.svo"), Slurp(dir_ / "live.svo"));

  // Bad input changes nothing.
  File("bad.preset", "rztrAngle\n");
  r = Servoprog({"edit", (dir_ / "servo.svo").string(), (dir_ / "x.svo").string(), "--preset",
                 (dir_ / "bad.preset").string()});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("bad.preset:1: expected CONTROL=VALUE"), std::string::npos) << r.err;
  r = Servoprog({"edit", (dir_ / "servo.svo").string(), (dir_ / "x.svo").string(), "set", "nosuch=1"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_FALSE(fs::exists(dir_ / "x.svo"));
}

TEST_F(CliBeyond, BackupsListNewestFirst) {
  ASSERT_EQ(Servoprog({"--simulate", "write", "write"}).exit_code, 0);
  Outcome r = Servoprog({"--simulate", "--json", "backups"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto list = r.json()["results"][0]["backups"];
  ASSERT_EQ(list.size(), 2u);
  EXPECT_GE(list[0]["file"].get<std::string>(), list[1]["file"].get<std::string>());
  EXPECT_NE(list[0]["file"].get<std::string>().find("SV_2020_V02010A_"), std::string::npos);
}

// --count N ends with the Nth servo's line: the default servo is never taken
// out, and the run still ends. A lost adapter during that last servo is exit
// 3, as for any other servo.
TEST_F(CliBeyond, BatchCountEndsAfterTheLastServoAndALostAdapterThereIsExitThree) {
  const fs::path wanted = MadeFile();
  // `timeout` turns a run that never ends into a failure instead of a hang.
  Outcome r = Servoprog({"--simulate", "--json", "batch", wanted.string(), "--count", "1"}, "timeout 60");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  ASSERT_EQ(r.json_lines().size(), 2u) << r.out;  // the servo, then the summary
  EXPECT_EQ(r.json_lines()[0]["result"], "written");

  const fs::path scenario = File(
      "lost.json", R"({"servo": null, "servos": [{"faults": [{"command": 203, "report": 1, "kind": "unplug"}]}]})");
  r = Servoprog({"--simulate=" + scenario.string(), "batch", wanted.string(), "--count", "1"}, "timeout 60");
  EXPECT_EQ(r.exit_code, 3) << r.err;
  EXPECT_NE(r.err.find("the adapter is gone"), std::string::npos) << r.err;

  // The file is checked before the adapter is looked for.
  r = Servoprog({"--simulate", "batch", (dir_ / "missing.svo").string()});
  EXPECT_EQ(r.exit_code, 2) << r.err;
  EXPECT_EQ(r.out, "");  // no session: not even the version line
}

// save, an empty backups list and a batch waiting for its next servo each
// print a line: silence there reads as nothing done, or as a hang.
TEST_F(CliBeyond, SaveBackupsAndBatchSayWhatTheyDidAndWaitFor) {
  const fs::path saved = dir_ / "saved.svo";
  Outcome r = Servoprog({"--simulate", "save", saved.string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("\nSaved the parameters to " + saved.string() + "\n"), std::string::npos) << r.out;
  EXPECT_EQ(Servoprog({"--simulate", "--json", "save", saved.string()}).json()["results"][0]["file"], saved.string());

  r = Servoprog({"backups"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "No backups in " + (dir_ / "data" / "servoprog" / "backups").string() + "\n");
  const fs::path off = File("off.json", R"({"backup_folder": ""})");
  EXPECT_EQ(Servoprog({"--settings", off.string(), "backups"}).out, "No backups: backups are off (no backup folder)\n");
  EXPECT_TRUE(Servoprog({"--json", "backups"}).json()["results"][0]["backups"].empty());

  // Between two servos, once; not after the last one counted.
  const fs::path scenario = File("bench.json", R"({"servo": null, "servos": [{}, {}]})");
  r = Servoprog({"--simulate=" + scenario.string(), "batch", MadeFile().string(), "--count", "2"}, "timeout 60");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const std::string waiting = "Waiting for the next servo: take this one out and plug in the next (Ctrl-C stops)...\n";
  const auto at = r.out.find(waiting);
  ASSERT_NE(at, std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(waiting, at + 1), std::string::npos) << r.out;
  EXPECT_LT(r.out.find("\n1  "), at) << r.out;
  EXPECT_GT(r.out.find("\n2  "), at) << r.out;
}

// The emulated servo's backups never mix with the real ones: they would count
// toward the real cap and push real backups out.
TEST_F(CliBeyond, EmulatedRunsKeepTheirBackupsApartFromTheRealOnes) {
  const fs::path real = dir_ / "data" / "servoprog" / "backups";
  fs::create_directories(real);
  ASSERT_EQ(Servoprog({"--simulate", "write"}).exit_code, 0);
  EXPECT_TRUE(fs::is_empty(real));
  EXPECT_EQ(BackupCount(), 1u);
  EXPECT_TRUE(Servoprog({"--json", "backups"}).json()["results"][0]["backups"].empty());

  // A folder named in the settings gets its own "-emulated" sibling too.
  const fs::path mine = dir_ / "mine";
  const fs::path settings = File("s.json", R"({"backup_folder": ")" + mine.string() + R"(/"})");
  ASSERT_EQ(Servoprog({"--settings", settings.string(), "--simulate", "write"}).exit_code, 0);
  EXPECT_FALSE(fs::exists(mine));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "mine-emulated"), fs::directory_iterator()), 1);
}

}  // namespace

namespace {

using namespace servoprog::testing;

TEST_F(Cli, BatchRefusesAFileThatIsNotAWholeBlock) {
  const fs::path shortfile = File("short.svo", std::string(10, '\1'));
  Outcome r = Servoprog({"--simulate", "batch", shortfile.string(), "--count", "1"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("expected 95 bytes, got 10"), std::string::npos) << r.err;
}

}  // namespace
