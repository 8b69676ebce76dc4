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
#include "params/param_block.h"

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
  EXPECT_EQ(r.json()["editor"]["level3_power"]["value"].dump(), "29.019608");
  EXPECT_EQ(r.out.find("29.01960754"), std::string::npos);
}

// Every key the program writes is lower-case words joined by '_'; the only
// keys spelt otherwise are names from elsewhere: the window's widget names
// under "labels" and the parameter block's own field names in show.
void ExpectKeysSpeltByTheRule(const nlohmann::json& j, const std::string& path) {
  const auto snake = [](const std::string& key) {
    return !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    });
  };
  const auto block_field = [](const std::string& key) {
    return std::any_of(servoprog::kParamFields.begin(), servoprog::kParamFields.end(),
                       [&](const servoprog::ParamField& f) { return f.name == key; });
  };
  if (j.is_object()) {
    const bool labels = path.size() >= 7 && path.compare(path.size() - 7, 7, ".labels") == 0;
    for (const auto& [key, value] : j.items()) {
      EXPECT_TRUE(labels || snake(key) || block_field(key)) << path << "." << key;
      ExpectKeysSpeltByTheRule(value, path + "." + key);
    }
  } else if (j.is_array()) {
    for (std::size_t i = 0; i < j.size(); ++i) ExpectKeysSpeltByTheRule(j[i], path + "[" + std::to_string(i) + "]");
  }
}

TEST_F(CliOutput, EveryJsonKeyFollowsOneSpelling) {
  const fs::path other = MadeFile("90");
  fs::rename(other, dir_ / "other.svo");
  const fs::path svo = MadeFile();
  const fs::path pkg = Package();
  const std::vector<std::vector<std::string>> runs = {
      {"--simulate", "--json", "info", "read", "set", "lost-ppm=1", "narrow-band=1", "write", "default"},
      {"--json", "show", svo.string()},
      {"--json", "diff", svo.string(), (dir_ / "other.svo").string()},
      {"--json", "edit", svo.string(), (dir_ / "edited.svo").string(), "set", "lost-ppm=2"},
      {"--json", "package", "inspect", pkg.string()},
      {"--simulate", "--json", "--yes", "update", pkg.string()},
      {"--simulate", "--json", "adapters"},
      {"--simulate", "--json", "batch", svo.string(), "--count", "1"},
      {"--simulate", "--json", "--yes", "batch", "update", pkg.string(), "--count", "1"},
  };
  for (const auto& args : runs) {
    SCOPED_TRACE(args[2]);
    const Outcome r = Servoprog(args);
    // One indented document, or JSON lines (batch).
    const std::vector<nlohmann::json> docs =
        r.out.rfind("{\n", 0) == 0 ? std::vector<nlohmann::json>{r.json()} : r.json_lines();
    ASSERT_FALSE(docs.empty()) << r.err;
    for (const nlohmann::json& doc : docs) ExpectKeysSpeltByTheRule(doc, "");
  }
}

// A batch's line names its outcome beside the result's text.
TEST_F(CliOutput, BatchLinesNameTheirOutcome) {
  const fs::path svo = MadeFile();
  const fs::path bench = File("bench.json", R"({"servo": null, "servos": [{"family": 4}, {}]})");
  const Outcome r = Servoprog({"--simulate=" + bench.string(), "--json", "batch", svo.string(), "--count", "2"});
  const std::vector<nlohmann::json> lines = r.json_lines();
  ASSERT_EQ(lines.size(), 3u) << r.out << r.err;
  EXPECT_EQ(lines[0]["result"], "refused: a reduced module; the file is for full modules");
  EXPECT_EQ(lines[0]["outcome"], "refused");
  EXPECT_EQ(lines[1]["result"], "written");
  EXPECT_EQ(lines[1]["outcome"], "done");
}

}  // namespace
