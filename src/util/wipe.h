// SPDX-License-Identifier: GPL-3.0-or-later
// Wiping secrets (keys, decrypted firmware) before their memory is given back.
#pragma once

#include <cstddef>

namespace servoprog::util {

// Overwrites `size` bytes at `data` with zeros; the compiler may not drop it.
void WipeBytes(void* data, std::size_t size);

}  // namespace servoprog::util
