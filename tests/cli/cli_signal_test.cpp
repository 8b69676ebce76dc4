// SPDX-License-Identifier: GPL-3.0-or-later
// SIGINT, SIGTERM and SIGHUP in the middle of commands, end to end. The
// emulator sends the signal as a chosen report goes out (a "signal" fault),
// so every case hits the same point of the run, with no timing involved.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/cli_fixture.h"

namespace {

using namespace servoprog::testing;

constexpr int kBootKey = 0x81;
constexpr int kBootData = 0x82;
constexpr int kBootExit = 0x83;
constexpr int kReadParams = 0xCD;
constexpr int kWriteParams = 0xCB;
constexpr int kDefaults = 0x5A;

std::string SignalFault(int command, int report, int signal) {
  return R"({"command": )" + std::to_string(command) + R"(, "report": )" + std::to_string(report) +
         R"(, "kind": "signal", "signal": )" + std::to_string(signal) + "}";
}

class CliSignal : public Cli {
 protected:
  // The servo as a run left it (its saved state, without the faults still to come).
  nlohmann::json SavedServo(const fs::path& saved) {
    nlohmann::json state = nlohmann::json::parse(Slurp(saved));
    return state["servo"];
  }
};

// An update ends through its own exit: the exchange under way finishes, the
// leave command goes out, the run exits 128 + the signal's number, and the
// emulator's state is saved.
TEST_F(CliSignal, UpdateEndsThroughItsInterruptedExit) {
  const fs::path pkg = Package();
  struct Case {
    int signal;
    int command;
    int report;
    int exit;
    std::string line;  // the run's last log line starts so
    bool data_sent;
  } cases[] = {
      // The third data-command report is the second record, line 4 of 10.
      {2, kBootData, 3, 130, "Update interrupted after 4 of 10 lines", true},
      {15, kBootData, 3, 143, "Update interrupted after 4 of 10 lines", true},
      {1, kBootData, 6, 129, "Update interrupted after 7 of 10 lines", true},
      // At the question's step, before anything is erased.
      {2, kBootKey, 1, 130, "Update interrupted: nothing was written", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "signal " << c.signal << " at " << c.command << " #" << c.report);
    const fs::path scenario = File("s.json", R"({"servo": {"boot": {"flashed_version": [3, 1, 0]}}, "faults": [)" +
                                                 SignalFault(c.command, c.report, c.signal) + "]}");
    const fs::path trace = dir_ / "t.trace";
    const fs::path saved = dir_ / "saved.json";
    fs::remove(saved);
    const Outcome r = Servoprog({"--simulate=" + scenario.string(), "--trace", trace.string(), "--sim-save",
                                 saved.string(), "--json", "update", pkg.string(), "wait", "600"});
    EXPECT_EQ(r.exit_code, c.exit) << r.err;
    const auto doc = r.json();
    ASSERT_EQ(doc["results"].size(), 1u);  // the wait did not run
    EXPECT_EQ(doc["results"][0]["update"]["exit"], "interrupted");
    EXPECT_EQ(doc["results"][0]["lines"].back().get<std::string>().rfind(c.line, 0), 0u)
        << doc["results"][0]["lines"].dump();
    EXPECT_NE(r.err.find("update: stopped by SIG"), std::string::npos) << r.err;
    // The leave command is the last boot report: the servo runs its application again.
    const std::vector<int> sent = SentCommands(trace);
    const auto last_boot = std::find_if(sent.rbegin(), sent.rend(), [](int c) { return c >= 0x80 && c <= 0x83; });
    ASSERT_NE(last_boot, sent.rend());
    EXPECT_EQ(*last_boot, kBootExit);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), kBootData) > 0, c.data_sent);
    EXPECT_TRUE(fs::exists(saved));
  }
}

// A second Ctrl-C while the update ends through its own exit (here, as the
// leave command goes out) forces the exit at once, saying what state the
// servo is left in; nothing more is exchanged or saved.
TEST_F(CliSignal, ASecondCtrlCForcesTheExitAndSaysWhereTheServoIs) {
  const fs::path pkg = Package();
  struct Case {
    int command;
    int report;
    std::string says;
  } cases[] = {
      {kBootData, 3, "servoprog: update: forced exit after 4 of 10 lines: the servo is left in its boot loader with "
                     "incomplete firmware: update it again\n"},
      {kBootKey, 1, "servoprog: update: forced exit: nothing was written; the servo may be left in its boot loader "
                    "with its firmware intact: unplug it and plug it in again\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "first at " << c.command << " #" << c.report);
    const fs::path scenario = File("s.json", R"({"servo": {"boot": {"flashed_version": [3, 1, 0]}}, "faults": [)" +
                                                 SignalFault(c.command, c.report, 2) + ", " +
                                                 SignalFault(kBootExit, 1, 2) + "]}");
    const fs::path saved = dir_ / "saved.json";
    fs::remove(saved);
    const Outcome r = Servoprog({"--simulate=" + scenario.string(), "--sim-save", saved.string(), "update",
                                 pkg.string(), "wait", "600"});
    EXPECT_EQ(r.exit_code, 130) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("Update interrupted"), std::string::npos) << r.out;  // the run ended before that line
    EXPECT_FALSE(fs::exists(saved));
  }
  // One Ctrl-C alone still ends through the update's own exit.
  const fs::path scenario = File("s.json", R"({"servo": {"boot": {"flashed_version": [3, 1, 0]}}, "faults": [)" +
                                               SignalFault(kBootData, 3, 2) + "]}");
  const Outcome r = Servoprog({"--simulate=" + scenario.string(), "update", pkg.string()});
  EXPECT_EQ(r.exit_code, 130) << r.err;
  EXPECT_EQ(r.err.find("forced exit"), std::string::npos) << r.err;
}

// The first Ctrl-C can be taken in by the step that also sends the leave
// command (here it comes with the last data packet, and the run goes on to
// its successful end): a second one as the leave command goes out still
// forces the exit, for one adapter and beside others.
TEST_F(CliSignal, ASecondCtrlCForcesTheExitWhateverStepTookInTheFirst) {
  const fs::path pkg = Package();
  const std::string says = "servoprog: update: forced exit after all 10 lines: the servo may be left in its boot "
                           "loader: unplug it and plug it in again, and update it again if it does not start\n";
  {
    SCOPED_TRACE("one adapter");
    const fs::path scenario = File("s.json", R"({"servo": {"boot": {"flashed_version": [3, 1, 0]}}, "faults": [)" +
                                                 SignalFault(kBootData, 9, 2) + ", " + SignalFault(kBootExit, 1, 2) +
                                                 "]}");
    const Outcome r = Servoprog({"--simulate=" + scenario.string(), "update", pkg.string()});
    EXPECT_EQ(r.exit_code, 130) << r.err;
    EXPECT_NE(r.err.find(says), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("Success Update!"), std::string::npos) << r.out;  // the run ended before that line
  }
  {
    SCOPED_TRACE("all adapters");
    // batch update takes two: the first stops the bench, the second the update.
    const std::string signalled = R"({"servo": null, "servos": [{"boot": {"flashed_version": [3, 1, 0]}, )"
                                  R"("faults": [)" + SignalFault(kBootData, 2, 2) + ", " +
                                  SignalFault(kBootData, 9, 2) + ", " + SignalFault(kBootExit, 1, 2) + "]}]}";
    const std::string quiet = R"({"servo": null, "servos": [{"boot": {"flashed_version": [3, 1, 0]}}]})";
    const fs::path scenario = File("two.json", R"({"adapters": [)" + signalled + ", " + quiet + "]}");
    const Outcome r = Servoprog({"--simulate=" + scenario.string(), "--yes", "batch", "update", pkg.string(),
                                 "--all-adapters", "--count", "1"});
    EXPECT_EQ(r.exit_code, 130) << r.err;
    EXPECT_NE(r.err.find("SIM0001: " + says), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("SIM0001: Success Update!"), std::string::npos) << r.out;
  }
}

// A Write finishes both of its reports, then the run stops: the servo holds
// the whole block, as a run without the signal leaves it.
TEST_F(CliSignal, WriteAndDefaultFinishTheirCommandThenStop) {
  const fs::path wanted = MadeFile();
  const fs::path reference = dir_ / "reference.json";
  ASSERT_EQ(Servoprog({"--simulate", "--sim-save", reference.string(), "open", wanted.string(), "write"}).exit_code,
            0);
  struct Case {
    std::vector<std::string> verbs;  // the last one never runs
    std::size_t ran;
    int command;
    int signal;
    int exit;
    std::string line;  // logged by the command the signal came in
  } cases[] = {
      {{"open", wanted.string(), "write", "read"}, 2, kWriteParams, 2, 130, "Success write parameter!"},
      {{"open", wanted.string(), "write", "read"}, 2, kWriteParams, 15, 143, "Success write parameter!"},
      {{"default", "read"}, 1, kDefaults, 1, 129, "Success to default!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.verbs[c.verbs.size() - 2] + " " + std::to_string(c.signal));
    const fs::path scenario = File("s.json", R"({"faults": [)" + SignalFault(c.command, 1, c.signal) + "]}");
    const fs::path saved = dir_ / "saved.json";
    std::vector<std::string> args = {"--simulate=" + scenario.string(), "--sim-save", saved.string(), "--json"};
    args.insert(args.end(), c.verbs.begin(), c.verbs.end());
    const Outcome r = Servoprog(args);
    EXPECT_EQ(r.exit_code, c.exit) << r.err;
    const auto doc = r.json();
    const auto& results = doc["results"];
    ASSERT_EQ(results.size(), c.ran);
    EXPECT_EQ(results.back()["lines"].back(), c.line);
    if (c.command == kWriteParams) {
      EXPECT_EQ(SavedServo(saved)["params"], SavedServo(reference)["params"]);
    }
  }
}

// batch: Ctrl-C is its own way to stop (after the servo under way, exit 0);
// SIGTERM also lets that servo's write finish, then ends the run.
TEST_F(CliSignal, BatchFinishesTheServoUnderWay) {
  const fs::path wanted = MadeFile();
  struct Case {
    int signal;
    int exit;
  } cases[] = {{2, 0}, {15, 143}, {1, 129}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signal);
    const fs::path scenario = File("bench.json", R"({"servo": null, "servos": [{"faults": [)" +
                                                     SignalFault(kWriteParams, 1, c.signal) + R"(]}, {}]})");
    const Outcome r = Servoprog({"--simulate=" + scenario.string(), "batch", wanted.string(), "--count", "2"});
    EXPECT_EQ(r.exit_code, c.exit) << r.err;
    EXPECT_NE(r.out.find("\n1  "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  written  "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("\n2  "), std::string::npos) << r.out;  // no second servo
    EXPECT_NE(r.out.find("Batch: written 1, failed 0, skipped 0"), std::string::npos) << r.out;
  }
}

// batch update: Ctrl-C lets the servo's update finish; SIGTERM ends it
// through the interrupted exit, leave command included.
TEST_F(CliSignal, BatchUpdateTakesCtrlCAfterTheServoAndSigtermAtOnce) {
  const fs::path pkg = Package();
  struct Case {
    int signal;
    int exit;
    std::string result;
  } cases[] = {{2, 0, "updated to V030100"}, {15, 143, "failed: interrupted"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signal);
    const fs::path scenario =
        File("bench.json", R"({"servo": null, "servos": [{"boot": {"flashed_version": [3, 1, 0]}, "faults": [)" +
                               SignalFault(kBootData, 2, c.signal) + R"(]}, {}]})");
    const fs::path trace = dir_ / "t.trace";
    const Outcome r = Servoprog({"--simulate=" + scenario.string(), "--trace", trace.string(), "--json", "--yes",
                                 "batch", "update", pkg.string(), "--count", "2"});
    EXPECT_EQ(r.exit_code, c.exit) << r.err;
    std::istringstream in(r.out);
    std::string first;
    std::getline(in, first);
    EXPECT_EQ(nlohmann::json::parse(first)["result"], c.result) << r.out;
    const std::vector<int> sent = SentCommands(trace);
    const auto last_boot = std::find_if(sent.rbegin(), sent.rend(), [](int v) { return v >= 0x80 && v <= 0x83; });
    ASSERT_NE(last_boot, sent.rend());
    EXPECT_EQ(*last_boot, kBootExit);
  }
}

// batch update on two adapters, a thread each: the first Ctrl-C stops each
// bench after its servo, the second ends the updates under way through their
// interrupted exit, and a third, while the first adapter's leave command goes
// out, forces the exit, saying for that adapter where its servo is left.
TEST_F(CliSignal, BatchUpdateOnAllAdaptersTakesTheForcedExitToo) {
  const fs::path pkg = Package();
  const std::string signalled = R"({"servo": null, "servos": [{"boot": {"flashed_version": [3, 1, 0]}, "faults": [)" +
                                SignalFault(kBootData, 2, 2) + ", " + SignalFault(kBootData, 3, 2) + ", " +
                                SignalFault(kBootExit, 1, 2) + "]}]}";
  const std::string quiet = R"({"servo": null, "servos": [{"boot": {"flashed_version": [3, 1, 0]}}]})";
  const fs::path scenario = File("two.json", R"({"adapters": [)" + signalled + ", " + quiet + "]}");
  const Outcome r = Servoprog({"--simulate=" + scenario.string(), "--yes", "batch", "update", pkg.string(),
                               "--all-adapters", "--count", "1"});
  EXPECT_EQ(r.exit_code, 130) << r.err;
  EXPECT_NE(r.err.find("SIM0001: servoprog: update: forced exit after 4 of 10 lines: the servo is left in its boot "
                       "loader with incomplete firmware: update it again\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.out.find("SIM0001: Update interrupted"), std::string::npos) << r.out;  // ended before that line
}

// A signal during the Read before a save: the save never starts, so neither
// the file nor a temporary file of it appears.
TEST_F(CliSignal, SaveAfterAnInterruptedReadDoesNotRun) {
  // The plug-in read takes the first two block reports; the Read verb's first is the third.
  const fs::path scenario = File("s.json", R"({"faults": [)" + SignalFault(kReadParams, 3, 2) + "]}");
  const fs::path out = dir_ / "out" / "servo.svo";
  fs::create_directories(out.parent_path());
  const Outcome r = Servoprog({"--simulate=" + scenario.string(), "read", "save", out.string()});
  EXPECT_EQ(r.exit_code, 130) << r.err;
  EXPECT_NE(r.out.find("Success read parameter!"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::is_empty(out.parent_path()));
}

}  // namespace
