// SPDX-License-Identifier: GPL-3.0-or-later
// The package key setting decoded into key bytes, and what each failed
// decryption means for the user: one rule and one wording for every verb and
// for the firmware update.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cipher/package_cipher.h"
#include "util/result.h"

namespace servoprog {

// Key bytes, wiped when they go out of scope.
class PackageKey {
 public:
  PackageKey() = default;
  explicit PackageKey(std::size_t size) : bytes_(size) {}
  ~PackageKey();
  PackageKey(PackageKey&& other) noexcept;
  PackageKey& operator=(PackageKey&& other) noexcept;
  PackageKey(const PackageKey&) = delete;
  PackageKey& operator=(const PackageKey&) = delete;

  std::vector<std::uint8_t>& Bytes() { return bytes_; }
  const std::vector<std::uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

// How much of the setting a use takes.
enum class KeyFit {
  kExact,    // exactly 2 x key_len hex digits (the package verbs, with --key-len)
  kLeading,  // the first key_len bytes of a longer key (the update: AES-128 packages)
};

// Decodes the key setting `hex` for a key of `key_len` bytes. The errors
// never quote the key: "no package key is set (--key or
// SERVOPROG_PACKAGE_KEY)", "the package key holds a character that is not a
// hex digit", "the package key must have 32 hex digits for a 16-byte key; the
// one set has 30".
util::Result<PackageKey> DecodePackageKey(std::string_view hex, int key_len, KeyFit fit);

// Why a decryption of `package` (into `output`, empty when nothing was to be
// written) failed, for the cipher's results below kDecOk. `file` is the
// cipher's LastFileError().
std::string DescribeDecryptFailure(int result, const std::string& package, const std::string& output,
                                   const TXAes::FileError& file);

}  // namespace servoprog
