// SPDX-License-Identifier: GPL-3.0-or-later
// A look at one adapter without changing it: its first-use state byte and
// whether a servo answers the status report. For listing the adapters of a
// machine; the adapter session does the real first use.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "link/clock.h"
#include "link/hid_device.h"

namespace servoprog {

struct AdapterProbe {
  bool answered = false;       // the first-use memory could be read
  std::uint8_t state = 0;      // its state byte: 1 ready, 0 not initialised yet
  bool servo_present = false;  // a full or reduced module answered the status report
};

AdapterProbe ProbeAdapter(HidDevice& device, Clock& clock, std::chrono::milliseconds reply_timeout);

// "ready", "new" (initialised on first use) or "unknown (0xNN)"; "no answer".
std::string FirstUseStateName(const AdapterProbe& probe);

}  // namespace servoprog
