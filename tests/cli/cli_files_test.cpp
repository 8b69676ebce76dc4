// SPDX-License-Identifier: GPL-3.0-or-later
// Inputs and outputs of every verb follow one rule each: a FIFO is never
// waited on, and a dangling symbolic link is never replaced or written
// through.
#include <sys/stat.h>

#include "cli_fixture.h"

namespace servoprog::testing {
namespace {

constexpr const char* kKey = "000102030405060708090a0b0c0d0e0f";

using FilesTest = Cli;

// A FIFO given as any input must fail at once with exit code 2. Opening it to read would block
// with no writer, so a wait here would hang the test.
TEST_F(FilesTest, AFifoAsParameterFileIsRefusedAtOnce) {
  // A real parameter file is made first, so the other side of diff is valid and only the FIFO can
  // cause the refusal.
  Outcome r = Servoprog({"--simulate", "read", "save", (dir_ / "good.svo").string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const fs::path fifo = dir_ / "f.svo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string f = fifo.string();
  const std::string good = (dir_ / "good.svo").string();
  const std::string out = (dir_ / "out.svo").string();
  const std::vector<std::vector<std::string>> cases = {
      {"show", f},
      {"diff", f, good},
      {"diff", good, f},
      {"--simulate", "batch", f, "--count", "1"},
      {"edit", f, out, "set", "rztrAngle=100"},
      {"--simulate", "open", f},
  };
  for (const auto& args : cases) {
    // The trace names the verb and skips a leading --simulate, so {"--simulate", "batch", ...}
    // shows as "batch".
    SCOPED_TRACE(args[args[0] == "--simulate" ? 1 : 0]);
    r = Servoprog(args);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find("not a regular file"), std::string::npos) << r.err;
    // This is checked after every case, not only the edit case, so no verb leaves an output
    // behind.
    EXPECT_FALSE(fs::exists(out));
  }
}

TEST_F(FilesTest, EveryOutputRefusesADanglingLinkAndKeepsIt) {
  Outcome r = Servoprog({"--simulate", "read", "save", (dir_ / "good.svo").string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string good = (dir_ / "good.svo").string();
  File("plain.txt", "@0102SERVO\n:0400000001020304F2\n");
  // This makes a valid package so that the decrypt case fails only because of its output path.
  r = Servoprog({"--key", kKey, "package", "encrypt", (dir_ / "plain.txt").string(), (dir_ / "pkg.sfw").string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;

  // The link points into a folder that exists: writing through it would
  // create a file the user never named.
  fs::create_directory(dir_ / "real");
  const fs::path link = dir_ / "link";
  const std::string l = link.string();
  struct Case {
    std::vector<std::string> args;
    int exit_code;
  };
  const std::vector<Case> cases = {
      {{"--simulate", "save", l}, 2},
      {{"edit", good, l, "set", "rztrAngle=100"}, 2},
      {{"--key", kKey, "package", "decrypt", (dir_ / "pkg.sfw").string(), l}, 2},
      {{"--key", kKey, "package", "encrypt", (dir_ / "plain.txt").string(), l}, 2},
      {{"--simulate", "--sim-save", l, "info"}, 2},
      {{"--simulate", "--trace", l, "info"}, 2},
  };
  for (const Case& c : cases) {
    // Longer argument lists name their fourth word. The six-word decrypt case shows "decrypt", and
    // the three-word save case shows "save".
    SCOPED_TRACE(c.args[c.args.size() > 4 ? 3 : 1]);
    // The link is made again before each case so that every verb meets the same dangling link,
    // whatever the case before it did.
    fs::remove(link);
    fs::create_symlink("real/target", link);
    r = Servoprog(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_NE(r.err.find("dangling symbolic link"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_symlink(link));
    // Nothing may be created at the link's target, even though its folder exists.
    EXPECT_FALSE(fs::exists(dir_ / "real/target"));
  }
}

}  // namespace
}  // namespace servoprog::testing
