// SPDX-License-Identifier: GPL-3.0-or-later
// SHA-256 (FIPS 180-4), for what a recording or a trace keeps of a packet in
// place of its bytes. Plain C++: the link layer and the browser build use it
// without libcrypto.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace servoprog::util {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest Sha256(std::span<const std::uint8_t> bytes);

}  // namespace servoprog::util
