// SPDX-License-Identifier: GPL-3.0-or-later
#include "util/wipe.h"

namespace servoprog::util {

void WipeBytes(void* data, std::size_t size) {
  // Stores through a volatile pointer are never optimised away.
  volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) p[i] = 0;
}

}  // namespace servoprog::util
