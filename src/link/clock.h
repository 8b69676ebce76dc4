// SPDX-License-Identifier: GPL-3.0-or-later
// Time and pauses. Everything that waits goes through a Clock, so tests run
// with a fake one and never sleep.
#pragma once

#include <chrono>

namespace servoprog {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual void Sleep(std::chrono::milliseconds duration) = 0;
  // Monotonic time since an arbitrary origin.
  virtual std::chrono::microseconds Now() const = 0;
};

class SteadyClock final : public Clock {
 public:
  void Sleep(std::chrono::milliseconds duration) override;
  std::chrono::microseconds Now() const override;
};

// Time that passes only when someone pauses: a run on the emulator with it
// takes no real time and its trace is the same every time.
class VirtualClock final : public Clock {
 public:
  void Sleep(std::chrono::milliseconds duration) override { now_ += duration; }
  std::chrono::microseconds Now() const override { return now_; }

 private:
  std::chrono::microseconds now_{0};
};

}  // namespace servoprog
