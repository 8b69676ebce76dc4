// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/update_driver.h"

#include "app/programmer.h"

namespace servoprog {

SliceEnd UpdateDriver::RunSlice(std::chrono::microseconds budget) {
  last_steps_ = 0;
  if (!core_.UpdateUnderWay()) return SliceEnd::kRunEnded;
  const std::chrono::microseconds start = clock_.Now();
  for (;;) {
    const std::size_t asked = core_.UpdateQuestionsAsked();
    ++last_steps_;
    if (!core_.StepUpdate()) return SliceEnd::kRunEnded;
    // A dialog ran its own loop inside the step: the front end repaints
    // before the run goes on.
    if (core_.UpdateQuestionsAsked() != asked) return SliceEnd::kQuestion;
    if (core_.UpdateStopPending()) return SliceEnd::kStop;
    if (clock_.Now() - start >= budget) return SliceEnd::kBudget;
  }
}

}  // namespace servoprog
