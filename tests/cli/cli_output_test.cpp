// SPDX-License-Identifier: GPL-3.0-or-later
// What the command line writes, when it cannot: a reader that went away
// (a pipe closed early) and a full disk; and how its JSON shows numbers.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/cli_fixture.h"

namespace {

using namespace servoprog::testing;

class CliOutput : public Cli {
 protected:
  // servoprog with its stdout on `out_fd` (stderr to a file, as Servoprog does).
  Outcome ServoprogWithStdout(int out_fd, const std::vector<std::string>& args) {
    std::string cmd = "SERVOPROG_VIRTUAL_CLOCK=1 SERVOPROG_SETTINGS= XDG_CONFIG_HOME='" + dir_.string() +
                      "' XDG_DATA_HOME='" + (dir_ / "data").string() + "' exec '" SERVOPROG_BINARY "'";
    for (const auto& a : args) cmd += " '" + a + "'";
    cmd += " 2>'" + (dir_ / "stderr").string() + "' </dev/null";
    const pid_t pid = ::fork();
    if (pid == 0) {
      // As a shell starts it: a write to a pipe nobody reads raises SIGPIPE.
      ::signal(SIGPIPE, SIG_DFL);
      ::dup2(out_fd, STDOUT_FILENO);
      ::execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    Outcome r;
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.err = Slurp(dir_ / "stderr");
    return r;
  }
  // A pipe whose reader is gone before anything is written to it.
  Outcome ServoprogIntoClosedPipe(const std::vector<std::string>& args) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    const Outcome r = ServoprogWithStdout(fds[1], args);
    ::close(fds[1]);
    return r;
  }
};

// `update PKG | head`: the update runs to its end (every record written, the
// boot loader left), nothing after it starts, and the exit says the output
// was lost. A bench stops after the servo under way, whose update finishes.
TEST_F(CliOutput, AReaderThatWentAwayNeverStopsAnUpdateHalfway) {
  const fs::path pkg = Package();
  struct Case {
    const char* name;
    std::string scenario;
    std::vector<std::string> verbs;
  } cases[] = {
      {"update", R"({"servo": {"boot": {"flashed_version": [3, 1, 0]}}})", {"update", pkg.string(), "update",
                                                                             pkg.string()}},
      // Under --json the bench writes its first line once the first servo is done.
      {"batch update", R"({"servo": null, "servos": [{"boot": {"flashed_version": [3, 1, 0]}}, {}]})",
       {"--json", "--yes", "batch", "update", pkg.string(), "--count", "2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path scenario = File("s.json", c.scenario);
    const fs::path trace = dir_ / "t.trace";
    std::vector<std::string> args = {"--simulate=" + scenario.string(), "--trace", trace.string()};
    args.insert(args.end(), c.verbs.begin(), c.verbs.end());
    const Outcome r = ServoprogIntoClosedPipe(args);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.err, "servoprog: cannot write to standard output: Broken pipe\n");
    const std::vector<int> sent = SentCommands(trace);
    // One update, whole: the erase and the eight records, then the leave command.
    EXPECT_EQ(std::count(sent.begin(), sent.end(), 0x80), 1);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), 0x82), 9);
    const auto last_boot = std::find_if(sent.rbegin(), sent.rend(), [](int v) { return v >= 0x80 && v <= 0x83; });
    ASSERT_NE(last_boot, sent.rend());
    EXPECT_EQ(*last_boot, 0x83);
  }
}

// Whatever stdout cannot take, the run fails with one line on stderr.
TEST_F(CliOutput, AFullDiskFailsTheRun) {
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (full < 0) GTEST_SKIP() << "no /dev/full";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--simulate", "--json", "info"}, std::vector<std::string>{"--simulate", "read"},
        std::vector<std::string>{"--help"}}) {
    SCOPED_TRACE(args.back());
    const Outcome r = ServoprogWithStdout(full, args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "servoprog: cannot write to standard output: No space left on device\n");
  }
  ::close(full);
}

// The editor's spin boxes hold singles: JSON shows the shortest text that
// reads back as the same single, not the double it widens to.
TEST_F(CliOutput, SinglesShowAsTheirShortestText) {
  const Outcome r = Servoprog({"--simulate", "--json", "read"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.json()["editor"]["level3-power"]["value"].dump(), "29.019608");
  EXPECT_EQ(r.out.find("29.01960754"), std::string::npos);
}

}  // namespace
