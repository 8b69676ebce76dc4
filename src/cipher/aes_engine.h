// SPDX-License-Identifier: GPL-3.0-or-later
// The AES engine the package cipher runs on: one key, one direction, one
// mode. The desktop build's engine is OpenSSL libcrypto
// (aes_engine_libcrypto.cpp); the browser build's hands the blocks to the
// page's AES library (aes_engine_browser.cpp). The same known-answer vectors
// (tests/cipher/aes_vectors.json) hold for both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace servoprog {

enum class AesMode { kEcb, kCbc };

class AesEngine {
 public:
  virtual ~AesEngine() = default;
  // Transforms `len` bytes, a multiple of 16, without padding; `in` and
  // `out` may be the same buffer. CBC carries its chain from one call to the
  // next. False on any failure.
  virtual bool Run(const std::uint8_t* in, std::uint8_t* out, std::size_t len) = 0;
};

// An engine for `key` (16, 24 or 32 bytes) and, for CBC, the 16-byte `iv`.
// nullptr for any other key length, a missing IV, or a failing library. The
// engine keeps its own copy of the key schedule and wipes it when destroyed.
std::unique_ptr<AesEngine> MakeAesEngine(AesMode mode, bool encrypt, std::span<const std::uint8_t> key,
                                         const std::uint8_t* iv = nullptr);

}  // namespace servoprog
