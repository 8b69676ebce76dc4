// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/stop_signals.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <string>

namespace servoprog::cli {

namespace {

int g_fd = -1;
int g_first = 0;
int g_interrupts = 0;
int g_terms = 0;
int g_hangups = 0;
bool g_interrupt_held = false;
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
    if (sig == SIGINT) g_interrupt_held = true;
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

namespace {

// Two buffers: the one the handler may read is never written.
constexpr std::size_t kForcedTextSize = 512;
char g_forced_text[2][kForcedTextSize];
std::size_t g_forced_length[2] = {0, 0};
volatile sig_atomic_t g_forced_current = 0;
bool g_forced_armed = false;
struct sigaction g_sigint_before {};

extern "C" void ForceExit(int) {
  const int current = g_forced_current;
  const char* text = g_forced_text[current];
  std::size_t left = g_forced_length[current];
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, text, left);
    if (n <= 0) break;
    text += n;
    left -= static_cast<std::size_t>(n);
  }
  ::_exit(StopExitCode(SIGINT));
}

}  // namespace

void SetForcedExitText(const std::string& text) {
  std::lock_guard lock(g_mutex);
  const int next = 1 - g_forced_current;
  const std::size_t n = std::min(text.size(), kForcedTextSize);
  std::memcpy(g_forced_text[next], text.data(), n);
  g_forced_length[next] = n;
  g_forced_current = next;
}

void ArmForcedExit() {
  std::lock_guard lock(g_mutex);
  // A SIGINT the program was started with as ignored stays ignored.
  if (g_forced_armed || g_fd < 0 || !g_interrupt_held) return;
  struct sigaction action {};
  action.sa_handler = ForceExit;
  sigemptyset(&action.sa_mask);
  if (::sigaction(SIGINT, &action, &g_sigint_before) != 0) return;
  sigset_t interrupt;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  ::pthread_sigmask(SIG_UNBLOCK, &interrupt, nullptr);
  g_forced_armed = true;
}

void DisarmForcedExit() {
  std::lock_guard lock(g_mutex);
  if (!g_forced_armed) return;
  sigset_t interrupt;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  ::pthread_sigmask(SIG_BLOCK, &interrupt, nullptr);
  ::sigaction(SIGINT, &g_sigint_before, nullptr);
  g_forced_armed = false;
}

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
