// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/gui_main.h"
#include "main/window.h"

namespace servoprog {

bool WindowAvailable() { return true; }

// The answer comes entirely from the GUI's CanReachDisplay. Main checks it before building
// settings or a backend.
bool DisplayReachable() { return CanReachDisplay(); }

void ShowWindowStartupError(int& argc, char** argv, const std::string& message) {
  ShowStartupError(argc, argv, message);
}

int RunWindow(int& argc, char** argv, HidDeviceController& controller, Clock& clock, Settings settings,
              std::function<std::string()> access_advice) {
  // The settings and the advice callback are moved on. RunGui's result becomes the rc that main
  // may still raise to 2.
  return RunGui(argc, argv, controller, clock, std::move(settings), std::move(access_advice));
}

}  // namespace servoprog
