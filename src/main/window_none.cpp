// SPDX-License-Identifier: GPL-3.0-or-later
#include "main/window.h"

namespace servoprog {

// With this false, main reports that there is no window and returns before it calls anything else
// here.
bool WindowAvailable() { return false; }

bool DisplayReachable() { return false; }

void ShowWindowStartupError(int&, char**, const std::string&) {}

int RunWindow(int&, char**, HidDeviceController&, Clock&, Settings, std::function<std::string()>) {
  // 2 is the exit code main uses when the window cannot start.
  return 2;
}

}  // namespace servoprog
