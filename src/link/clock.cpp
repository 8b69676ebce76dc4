// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/clock.h"

#include <thread>

namespace servoprog {

void SteadyClock::Sleep(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

// Counts from steady_clock's own epoch, so values only compare with each other, never with
// wall-clock time; sub-microsecond parts are truncated.
std::chrono::microseconds SteadyClock::Now() const {
  return std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
}

}  // namespace servoprog
