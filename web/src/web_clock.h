// SPDX-License-Identifier: GPL-3.0-or-later
// The page's clock: pauses are awaits on the page's timer (Asyncify unwinds
// the core's stack and rewinds it when the pause is over), time is the
// page's monotonic performance.now().
#pragma once

#include "link/clock.h"

namespace servoprog::web {

class WebClock final : public Clock {
 public:
  void Sleep(std::chrono::milliseconds duration) override;
  std::chrono::microseconds Now() const override;
};

}  // namespace servoprog::web
