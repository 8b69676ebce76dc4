// The Qt program: application object, the two windows, the event loop.
#pragma once

#include "app/settings.h"

namespace servoprog {

class Clock;
class HidDeviceController;

// Runs the window until it closes and returns 0, also when an exception
// escapes (it is shown in a message box first).
// With SERVOPROG_QUIT_AFTER_SHOW=1 it prints the time from this call to the
// first exposeed window to stderr and quits (start-up benchmark).
int RunGui(int& argc, char** argv, HidDeviceController& controller, Clock& clock, const Settings& settings);

}  // namespace servoprog
