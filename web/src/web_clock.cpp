// SPDX-License-Identifier: GPL-3.0-or-later
#include "web_clock.h"

#include <emscripten.h>

// The page's side of the port, at file scope: imports of the module.
// clang-format off
EM_ASYNC_JS(void, servoprog_sleep, (double ms), {
  await Module.servoprogSleep(ms);
});
// clang-format on

namespace servoprog::web {

void WebClock::Sleep(std::chrono::milliseconds duration) {
  if (duration.count() > 0) servoprog_sleep(static_cast<double>(duration.count()));
}

std::chrono::microseconds WebClock::Now() const {
  return std::chrono::microseconds(static_cast<long long>(emscripten_get_now() * 1000.0));
}

}  // namespace servoprog::web
