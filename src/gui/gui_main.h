// SPDX-License-Identifier: GPL-3.0-or-later
// The Qt program: application object, the two windows, the event loop.
#pragma once

#include <functional>
#include <string>

#include "app/settings.h"

namespace servoprog {

class Clock;
class HidDeviceController;

// Runs the window until it closes and returns 0, also when an exception
// escapes (it is shown in a message box first).
// With SERVOPROG_QUIT_AFTER_SHOW=1 it prints the time from this call to the
// first exposeed window to stderr and quits (start-up benchmark). With
// SERVOPROG_QUIT_WHEN=servo or adapters:N it prints the log to stdout and
// quits once the core is in that state (scripted runs); another value is
// refused on stderr with 2.
// `access_advice`, when set, is asked after device notifications while no adapter
// is ready; a non-empty answer goes to the log once.
int RunGui(int& argc, char** argv, HidDeviceController& controller, Clock& clock, Settings settings,
           std::function<std::string()> access_advice = {});

// Shows why the window cannot open (a bad settings or scenario file) in a
// message box, for a user who started it from the desktop and sees no
// terminal. Does nothing when no display can be reached. The caller prints
// the message to stderr as well.
void ShowStartupError(int& argc, char** argv, const std::string& message);
// Whether QApplication can start here: a display server that answers
// (DISPLAY, WAYLAND_DISPLAY; it is asked), or a platform in QT_QPA_PLATFORM
// that needs none. Without one, QApplication would abort the process.
bool CanReachDisplay();

}  // namespace servoprog
