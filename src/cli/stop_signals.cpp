// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/stop_signals.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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

// One slot per update under way (the sessions of --all-adapters run one each,
// in threads of their own), each with two buffers: a writer fills the one
// the handler is not reading, then moves `generation` on. Once it has moved,
// the writer's next text goes into the buffer the handler may be copying, so
// the handler takes a copy only when `generation` did not move meanwhile: it
// never writes half of one text and half of another. A handler that
// interrupts its own thread's writer reads the other, whole buffer.
constexpr std::size_t kForcedTextSize = 512;
constexpr std::size_t kForcedSlots = 32;
struct ForcedSlot {
  char text[2][kForcedTextSize];
  std::size_t length[2] = {0, 0};
  std::atomic<unsigned> generation{0};
  bool used = false;  // under g_mutex
};
ForcedSlot g_forced[kForcedSlots];
static_assert(std::atomic<unsigned>::is_always_lock_free, "the handler reads it");
thread_local int t_forced_slot = -1;
thread_local bool t_forced_armed = false;
int g_forced_armed = 0;  // threads armed
struct sigaction g_sigint_before {};

void WriteAll(const char* text, std::size_t left) {
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, text, left);
    if (n <= 0) return;
    text += n;
    left -= static_cast<std::size_t>(n);
  }
}

extern "C" void ForceExit(int) {
  char copy[kForcedTextSize];
  for (ForcedSlot& slot : g_forced) {
    std::size_t n = 0;
    for (int attempt = 0; attempt < 4; ++attempt) {
      const unsigned before = slot.generation.load(std::memory_order_acquire);
      const std::size_t current = before & 1u;
      n = slot.length[current];
      for (std::size_t i = 0; i < n; ++i) copy[i] = slot.text[current][i];
      std::atomic_thread_fence(std::memory_order_acquire);
      if (slot.generation.load(std::memory_order_relaxed) == before) break;
      n = 0;
    }
    WriteAll(copy, n);
  }
  ::_exit(StopExitCode(SIGINT));
}

// This thread's text; under g_mutex. Without a free slot the text is lost.
void PutForcedText(const std::string& text) {
  if (t_forced_slot < 0) {
    if (text.empty()) return;
    for (std::size_t i = 0; i < kForcedSlots; ++i) {
      if (!g_forced[i].used) {
        g_forced[i].used = true;
        t_forced_slot = static_cast<int>(i);
        break;
      }
    }
    if (t_forced_slot < 0) return;
  }
  ForcedSlot& slot = g_forced[t_forced_slot];
  const unsigned generation = slot.generation.load(std::memory_order_relaxed);
  const std::size_t next = (generation + 1) & 1u;
  const std::size_t n = std::min(text.size(), kForcedTextSize);
  std::memcpy(slot.text[next], text.data(), n);
  slot.length[next] = n;
  slot.generation.store(generation + 1, std::memory_order_release);
}

}  // namespace

void SetForcedExitText(const std::string& text) {
  std::lock_guard lock(g_mutex);
  PutForcedText(text);
}

void ArmForcedExit() {
  std::lock_guard lock(g_mutex);
  // A SIGINT the program was started with as ignored stays ignored.
  if (t_forced_armed || g_fd < 0 || !g_interrupt_held) return;
  // The handler is the process's; SIGINT is let through in each armed thread,
  // so the kernel hands it to one of them.
  if (g_forced_armed == 0) {
    struct sigaction action {};
    action.sa_handler = ForceExit;
    sigemptyset(&action.sa_mask);
    if (::sigaction(SIGINT, &action, &g_sigint_before) != 0) return;
  }
  sigset_t interrupt;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  ::pthread_sigmask(SIG_UNBLOCK, &interrupt, nullptr);
  t_forced_armed = true;
  ++g_forced_armed;
}

void DisarmForcedExit() {
  std::lock_guard lock(g_mutex);
  // Its update is over: nothing to say about its servo any more.
  PutForcedText("");
  if (t_forced_slot >= 0) {
    g_forced[t_forced_slot].used = false;
    t_forced_slot = -1;
  }
  if (!t_forced_armed) return;
  sigset_t interrupt;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  ::pthread_sigmask(SIG_BLOCK, &interrupt, nullptr);
  t_forced_armed = false;
  // The last armed thread puts the handler back.
  if (--g_forced_armed == 0) ::sigaction(SIGINT, &g_sigint_before, nullptr);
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
