// SPDX-License-Identifier: GPL-3.0-or-later
// The core on the emulator with a recording view and a fake clock: the peer
// of the poll, command and file tests.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "app/programmer.h"
#include "sim/emulated_adapter.h"
#include "support/fake_clock.h"
#include "support/recording_view.h"

namespace servoprog::testing {

struct CoreRig {
  explicit CoreRig(Scenario scenario = DefaultScenario(), Settings settings = DefaultSettings())
      : controller(std::move(scenario)), core(clock, controller, view, std::move(settings)) {
    controller.SetClock(&clock);
    core.FormCreate();
    core.Start();
    core.ProcessEvents();
  }
  // One tick of the poll timer, after any device notification is in.
  void Tick() {
    core.ProcessEvents();
    core.tmr1Timer();
  }
  // Forget what has happened so far: log lines, view calls, reports, pauses.
  void Mark() {
    log_mark = core.GetLog().Lines().size();
    view.calls.clear();
    controller.ClearReceived();
    clock.pauses.clear();
  }
  // Log lines appended since the last Mark().
  std::vector<std::string> NewLines() const {
    const auto& lines = core.GetLog().Lines();
    return {lines.begin() + static_cast<std::ptrdiff_t>(std::min(log_mark, lines.size())), lines.end()};
  }
  std::size_t Sent(std::uint8_t command) const {
    return static_cast<std::size_t>(std::count_if(controller.Received().begin(), controller.Received().end(),
                                                  [&](const HidReport& r) { return r[1] == command; }));
  }
  const SimParamMemory& ServoMemory() const { return controller.Servo()->params; }

  FakeClock clock;
  RecordingView view;
  EmulatedController controller;
  Programmer core;
  std::size_t log_mark = 0;
};

// A servo of the given family and version with the default block.
inline ServoScenario MakeServo(std::uint8_t family, std::array<std::uint8_t, 3> version = {2, 1, 10}) {
  ServoScenario s = DefaultServo();
  s.family = family;
  s.version = version;
  return s;
}

inline Scenario WithServo(const ServoScenario& servo) {
  Scenario s = DefaultScenario();
  s.servo = servo;
  return s;
}

}  // namespace servoprog::testing
