// SPDX-License-Identifier: GPL-3.0-or-later
// The window front end as the program entry sees it. Two definitions exist:
// the Qt one (window_qt.cpp) and, in a build without the GUI, one that says
// the window is not there (window_none.cpp).
#pragma once

#include <functional>
#include <string>

#include "app/settings.h"

namespace servoprog {

class Clock;
class HidDeviceController;

// False in a build without the GUI.
bool WindowAvailable();
// Whether the window has a display to open on (see CanReachDisplay).
bool DisplayReachable();

// Shows why the window cannot start in a message box (nothing without a GUI).
void ShowWindowStartupError(int& argc, char** argv, const std::string& message);
// Runs the window until it closes; its exit code. The settings (and the
// package key in them) are moved to the window's core.
// `access_advice`: see RunGui.
int RunWindow(int& argc, char** argv, HidDeviceController& controller, Clock& clock, Settings settings,
              std::function<std::string()> access_advice);

}  // namespace servoprog
