// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/stop_signals.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

namespace servoprog::cli {

namespace {

int g_fd = -1;
int g_first = 0;
int g_interrupts = 0;
int g_terms = 0;
int g_hangups = 0;
// Sessions of --all-adapters look from threads of their own.
std::mutex g_mutex;

void Drain() {
  if (g_fd < 0) return;
  signalfd_siginfo info{};
  for (;;) {
    const ssize_t n = ::read(g_fd, &info, sizeof info);
    if (n != static_cast<ssize_t>(sizeof info)) {
      if (n < 0 && errno == EINTR) continue;
      return;
    }
    const int sig = static_cast<int>(info.ssi_signo);
    if (g_first == 0) g_first = sig;
    if (sig == SIGINT) ++g_interrupts;
    if (sig == SIGTERM) ++g_terms;
    if (sig == SIGHUP) ++g_hangups;
  }
}

}  // namespace

void HoldStopSignals() {
  if (g_fd >= 0) return;
  // A signal the program was started with as ignored (nohup) stays ignored.
  sigset_t held;
  sigemptyset(&held);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction current {};
    if (::sigaction(sig, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 &&
        current.sa_handler == SIG_IGN)
      continue;
    sigaddset(&held, sig);
  }
  if (::pthread_sigmask(SIG_BLOCK, &held, nullptr) != 0) return;
  g_fd = ::signalfd(-1, &held, SFD_NONBLOCK | SFD_CLOEXEC);
}

bool StopRequested() {
  std::lock_guard lock(g_mutex);
  Drain();
  return g_first != 0;
}

int StopCount(int signal) {
  std::lock_guard lock(g_mutex);
  Drain();
  switch (signal) {
    case SIGINT: return g_interrupts;
    case SIGTERM: return g_terms;
    case SIGHUP: return g_hangups;
    default: return 0;
  }
}

int FirstStopSignal() {
  std::lock_guard lock(g_mutex);
  Drain();
  return g_first;
}

void ForgetInterrupts() {
  std::lock_guard lock(g_mutex);
  Drain();
  g_interrupts = 0;
  if (g_first == SIGINT) g_first = g_terms > 0 ? SIGTERM : g_hangups > 0 ? SIGHUP : 0;
}

int StopSignalFd() { return g_fd; }

std::string StopSignalName(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "signal " + std::to_string(signal);
  }
}

int StopExitCode(int signal) { return 128 + signal; }

}  // namespace servoprog::cli
