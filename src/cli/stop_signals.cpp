// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/stop_signals.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>

namespace servoprog::cli {

namespace {

int g_fd = -1;
// Readable once a signal has been taken in (for a wait the watcher drains
// the signalfd under); emptied when no stop is left.
int g_notice = -1;
sigset_t g_held;
int g_first = 0;
int g_interrupts = 0;
int g_terms = 0;
int g_hangups = 0;
bool g_interrupt_held = false;
// Sessions of --all-adapters look from threads of their own.
std::mutex g_mutex;

// After every look at the signals: the forced exit's rules (below).
void AfterDrainLocked();

void NoteTaken() {
  if (g_notice < 0) return;
  const std::uint64_t one = 1;
  (void)!::write(g_notice, &one, sizeof one);
}

// Under g_mutex.
void Drain() {
  if (g_fd < 0) return;
  signalfd_siginfo info{};
  for (;;) {
    const ssize_t n = ::read(g_fd, &info, sizeof info);
    if (n != static_cast<ssize_t>(sizeof info)) {
      if (n < 0 && errno == EINTR) continue;
      break;
    }
    NoteTaken();
    const int sig = static_cast<int>(info.ssi_signo);
    if (g_first == 0) g_first = sig;
    if (sig == SIGINT) ++g_interrupts;
    if (sig == SIGTERM) ++g_terms;
    if (sig == SIGHUP) ++g_hangups;
  }
  AfterDrainLocked();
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
  g_held = held;
  g_fd = ::signalfd(-1, &held, SFD_NONBLOCK | SFD_CLOEXEC);
  if (g_fd >= 0) g_notice = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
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
  if (g_first == 0 && g_notice >= 0) {
    std::uint64_t count = 0;
    (void)!::read(g_notice, &count, sizeof count);
  }
}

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
// This thread's update: the SIGINTs it takes before the next forces the exit
// (-1: no update armed here), and whether SIGINT is let through to it.
thread_local int t_after = -1;
thread_local bool t_let_through = false;
std::multiset<int> g_afters;  // of every armed thread
int g_let_through = 0;        // threads SIGINT is let through to
struct sigaction g_sigint_before {};
// Reads the signals while an update is armed, so one that comes while the
// update's thread waits in an exchange is still counted, and forces the exit
// when it is one too many.
struct Watcher {
  std::thread thread;
  int wake = -1;
};
Watcher g_watcher;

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

sigset_t InterruptSet() {
  sigset_t interrupt;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  return interrupt;
}

// Lets SIGINT through to this thread, to the handler that forces the exit:
// the next one, even one that comes while this thread waits in an exchange,
// ends the process. A SIGINT still pending comes in at once.
void LetThroughHereLocked() {
  if (g_let_through == 0) {
    struct sigaction action {};
    action.sa_handler = ForceExit;
    sigemptyset(&action.sa_mask);
    if (::sigaction(SIGINT, &action, &g_sigint_before) != 0) return;
  }
  ++g_let_through;
  t_let_through = true;
  const sigset_t interrupt = InterruptSet();
  ::pthread_sigmask(SIG_UNBLOCK, &interrupt, nullptr);
}

void AfterDrainLocked() {
  if (g_afters.empty()) return;
  // One more than the update that takes the fewest: the exit is forced now.
  if (g_interrupts > *g_afters.begin()) ForceExit(SIGINT);
  if (t_after >= 0 && !t_let_through && g_interrupts >= t_after) LetThroughHereLocked();
}

void Watch(int wake) {
  // The handler never runs here, whatever the thread that started this let through.
  ::pthread_sigmask(SIG_BLOCK, &g_held, nullptr);
  for (;;) {
    pollfd fds[2] = {{g_fd, POLLIN, 0}, {wake, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    if (fds[0].revents != 0) {
      std::lock_guard lock(g_mutex);
      Drain();
    }
  }
}

}  // namespace

void SetForcedExitText(const std::string& text) {
  std::lock_guard lock(g_mutex);
  PutForcedText(text);
}

void ArmForcedExit(int after_interrupts) {
  std::lock_guard lock(g_mutex);
  // A SIGINT the program was started with as ignored stays ignored.
  if (t_after >= 0 || g_fd < 0 || !g_interrupt_held) return;
  t_after = std::max(after_interrupts, 0);
  g_afters.insert(t_after);
  if (g_afters.size() == 1) {
    g_watcher.wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (g_watcher.wake >= 0) g_watcher.thread = std::thread(Watch, g_watcher.wake);
  }
  // The ones already in count: past the limit the exit is forced now.
  Drain();
}

void DisarmForcedExit() {
  Watcher stopping;
  {
    std::lock_guard lock(g_mutex);
    // Its update is over: nothing to say about its servo any more.
    PutForcedText("");
    if (t_forced_slot >= 0) {
      g_forced[t_forced_slot].used = false;
      t_forced_slot = -1;
    }
    if (t_after < 0) return;
    if (t_let_through) {
      const sigset_t interrupt = InterruptSet();
      ::pthread_sigmask(SIG_BLOCK, &interrupt, nullptr);
      t_let_through = false;
      // The last thread puts the handler back.
      if (--g_let_through == 0) ::sigaction(SIGINT, &g_sigint_before, nullptr);
    }
    g_afters.erase(g_afters.find(t_after));
    t_after = -1;
    if (g_afters.empty()) stopping = std::exchange(g_watcher, Watcher{});
  }
  // Outside the lock: the watcher takes it to count.
  if (stopping.wake >= 0) {
    const std::uint64_t one = 1;
    (void)!::write(stopping.wake, &one, sizeof one);
    if (stopping.thread.joinable()) stopping.thread.join();
    ::close(stopping.wake);
  }
}

int StopSignalFd() {
  std::lock_guard lock(g_mutex);
  // The watcher drains the signalfd while it runs; its notice stays readable.
  return g_afters.empty() ? g_fd : g_notice;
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
