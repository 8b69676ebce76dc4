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

// One decryption of a package file: TXAes's integer result and its
// LastFileError(), turned into what the rest of the program uses once, here.
struct PackageDecryption {
  // The cipher's own result (kDecOk, 0, -1, -2, -3): the package format's,
  // which the package verbs report as it is.
  int result = TXAes::kDecOk;
  // Ok, or the one description of the failure. kFile: the package could not
  // be opened or the output not created ("cannot open 'p.sfw': is a
  // directory", "cannot create 'out.txt': ..."); kInput: the package is at
  // fault ("'p.sfw' does not decrypt with this key: ...").
  util::Status status;
  // For kFile: the system's reason, for a display that words the file error
  // its own way.
  std::string file_reason;
  bool ok() const { return status.ok(); }
};

// Decrypts `package` into the file `output` (TXAes::AESDecFile).
PackageDecryption DecryptPackageFile(TXAes& cipher, const std::string& package, const std::string& output,
                                     const PackageKey& key);
// Decrypts `package`, its plain bytes handed to `sink` (TXAes::AESDecFileTo).
PackageDecryption DecryptPackageFile(TXAes& cipher, const std::string& package, const PackageKey& key,
                                     const TXAes::PlainSink& sink);

}  // namespace servoprog
