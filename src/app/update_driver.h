// SPDX-License-Identifier: GPL-3.0-or-later
// The front ends' driver of a firmware update: the steps of the run under
// way in slices, each slice as many steps as fit in a time budget, so a front
// end with an event loop (the window, the page) pays for one turn of its loop
// a slice instead of one a step, and still paints and answers in between.
#pragma once

#include <chrono>
#include <cstdint>

#include "link/clock.h"

namespace servoprog {

class Programmer;

// Why a slice ended.
enum class SliceEnd : std::uint8_t {
  kBudget,    // its time was used: the run goes on in the next slice
  kQuestion,  // a step asked the user (the package, the question): the front end takes a turn at once
  kStop,      // a stop was asked for: the next slice's first step ends the run
  kRunEnded,  // the run is over (or none was under way)
};

class UpdateDriver {
 public:
  // A few milliseconds: a quarter of a 60 Hz frame at most, so a slice and
  // a turn of the loop fit in a frame.
  static constexpr std::chrono::microseconds kDefaultBudget{4000};

  // `clock` measures the budget; the core's own clock in the front ends, a
  // fake one in tests.
  UpdateDriver(Programmer& core, const Clock& clock, std::chrono::microseconds budget = kDefaultBudget)
      : core_(core), clock_(clock), budget_(budget) {}

  // Runs the next slice of the update under way: at least one step, then
  // more while the budget lasts, no step asked the user and no stop is
  // pending.
  SliceEnd RunSlice() { return RunSlice(budget_); }
  SliceEnd RunSlice(std::chrono::microseconds budget);

  std::chrono::microseconds Budget() const { return budget_; }
  // How many steps the last slice ran.
  std::size_t LastSliceSteps() const { return last_steps_; }

 private:
  Programmer& core_;
  const Clock& clock_;
  std::chrono::microseconds budget_;
  std::size_t last_steps_ = 0;
};

}  // namespace servoprog
