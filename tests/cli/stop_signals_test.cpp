// SPDX-License-Identifier: GPL-3.0-or-later
// The forced exit with several updates at once, each in a thread of its own
// (batch update --all-adapters). Each case runs in a forked child, since a
// forced exit ends the process.
#include "cli/stop_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace servoprog::cli {
namespace {

struct Child {
  int exit_code = -1;
  std::string err;
};

// Runs `body` in a child whose stderr is captured; the child exits 0 when
// `body` returns.
Child InChild(const std::function<void()>& body) {
  int pipe_fds[2];
  EXPECT_EQ(::pipe(pipe_fds), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe_fds[1], STDERR_FILENO);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    body();
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  Child c;
  char buf[256];
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) c.err.append(buf, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  c.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return c;
}

// Ctrl-C comes to the process, not to one thread.
void CtrlC() { ::kill(::getpid(), SIGINT); }

// One update arms, ends and disarms while another is still ending: a Ctrl-C
// then still forces the exit, and says where the other one's servo is.
TEST(ForcedExit, StaysArmedWhileAnyUpdateStillEnds) {
  const Child c = InChild([] {
    HoldStopSignals();
    std::thread first([] {
      SetForcedExitText("A: first servo\n");
      ArmForcedExit();
      DisarmForcedExit();
    });
    first.join();
    std::thread second([] {
      SetForcedExitText("B: second servo\n");
      ArmForcedExit();
      std::thread third([] {
        SetForcedExitText("C: third servo\n");
        ArmForcedExit();
        DisarmForcedExit();
      });
      third.join();
      CtrlC();
      // Not forced: the signal was only counted.
      DisarmForcedExit();
    });
    second.join();
  });
  EXPECT_EQ(c.exit_code, 130);
  EXPECT_EQ(c.err, "B: second servo\n");
}

// Every update still under way is described, armed or not yet; none that has ended.
TEST(ForcedExit, SaysTheStateOfEveryServoStillUnderUpdate) {
  const Child c = InChild([] {
    HoldStopSignals();
    SetForcedExitText("A: servo A\n");
    // B's update is still under way in its thread (it has not disarmed).
    std::thread other([] { SetForcedExitText("B: servo B\n"); });
    other.join();
    std::thread done([] {
      SetForcedExitText("C: servo C\n");
      DisarmForcedExit();
    });
    done.join();
    ArmForcedExit();
    CtrlC();
  });
  EXPECT_EQ(c.exit_code, 130);
  EXPECT_EQ(c.err, "A: servo A\nB: servo B\n");
}

}  // namespace
}  // namespace servoprog::cli
