// SPDX-License-Identifier: GPL-3.0-or-later
// A clock for tests: Sleep advances time at once and records the pause.
#pragma once

#include <chrono>
#include <vector>

#include "link/clock.h"

namespace servoprog::testing {

class FakeClock final : public Clock {
 public:
  void Sleep(std::chrono::milliseconds duration) override {
    pauses.push_back(duration);
    now_ += duration;
  }
  std::chrono::microseconds Now() const override { return now_; }
  void Advance(std::chrono::microseconds by) { now_ += by; }

  std::vector<std::chrono::milliseconds> pauses;

 private:
  std::chrono::microseconds now_{0};
};

}  // namespace servoprog::testing
