#include "main/window.h"

namespace servoprog {

bool WindowAvailable() { return false; }

int RunWindow(int&, char**, HidDeviceController&, Clock&, const Settings&, std::function<std::string()>) {
  return 2;
}

}  // namespace servoprog
