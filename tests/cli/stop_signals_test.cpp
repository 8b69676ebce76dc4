// SPDX-License-Identifier: GPL-3.0-or-later
// The forced exit: with several updates at once, each in a thread of its own
// (batch update --all-adapters), and while an update waits in an exchange.
// Each case runs in a forked child, since a forced exit ends the process.
#include "cli/stop_signals.h"

#include "cli/cli_session.h"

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
      ArmForcedExit(0);
      DisarmForcedExit();
    });
    first.join();
    std::thread second([] {
      SetForcedExitText("B: second servo\n");
      ArmForcedExit(0);
      std::thread third([] {
        SetForcedExitText("C: third servo\n");
        ArmForcedExit(0);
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
    ArmForcedExit(0);
    CtrlC();
  });
  EXPECT_EQ(c.exit_code, 130);
  EXPECT_EQ(c.err, "A: servo A\nB: servo B\n");
}

// An update whose thread waits in an exchange that never returns: the
// Ctrl-C it takes and the one after it come while it waits, so it never
// looks at them itself; the second still forces the exit.
TEST(ForcedExit, ComesWhileTheUpdateWaitsInAnExchange) {
  const Child c = InChild([] {
    // A run that never ends is a failure, not a hang of the suite.
    ::alarm(30);
    HoldStopSignals();
    int never[2];
    if (::pipe(never) != 0) return;
    int armed[2];
    if (::pipe(armed) != 0) return;
    std::thread update([&] {
      SetForcedExitText("A: servo in its boot loader\n");
      ArmForcedExit(1);
      const char one = 1;
      (void)!::write(armed[1], &one, 1);
      char byte = 0;
      (void)!::read(never[0], &byte, 1);  // the exchange that does not come back
    });
    char byte = 0;
    (void)!::read(armed[0], &byte, 1);
    CtrlC();
    if (StopCount(SIGINT) != 1) return;  // taken in: the update would end through its own exit
    CtrlC();
    update.join();
  });
  EXPECT_EQ(c.exit_code, 130);
  EXPECT_EQ(c.err, "A: servo in its boot loader\n");
}

// A wait for input (the update's question) ends on a signal while an update
// is armed, though the watcher is the one that reads the signal.
TEST(ForcedExit, AWaitForInputStillEndsOnASignal) {
  const Child c = InChild([] {
    ::alarm(30);
    HoldStopSignals();
    int input[2];
    if (::pipe(input) != 0) return;
    ArmForcedExit(1);
    ::kill(::getpid(), SIGTERM);
    const bool ended = !ReadReplyLine(input[0], StopSignalFd()).has_value();
    DisarmForcedExit();
    ::_exit(ended ? 0 : 1);
  });
  EXPECT_EQ(c.exit_code, 0);
}

}  // namespace
}  // namespace servoprog::cli
