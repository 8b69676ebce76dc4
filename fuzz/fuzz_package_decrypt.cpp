// SPDX-License-Identifier: GPL-3.0-or-later
// In-memory package decryption. The first byte picks the key length and how
// the rest is used: as a whole package, or as a body behind a valid header
// that carries a fuzzed length (so the length and size checks are reached,
// which random bytes almost never pass the marker check to get to).
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "cipher/package_cipher.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace servoprog;
  if (size < 1) return 0;
  static constexpr std::array<std::uint8_t, 32> kKey = {
      0x53, 0x65, 0x72, 0x76, 0x61, 0x72, 0x6f, 0x67, 0x53, 0x65, 0x72, 0x76, 0x61, 0x6b, 0x65, 0x79,
      0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
  const std::uint8_t mode = data[0];
  static constexpr int kLens[3] = {16, 24, 32};
  TXAes aes([](const std::string&, const std::string&) {});
  aes.SetKeyLen(kLens[mode % 3]);
  std::span<const std::uint8_t> rest(data + 1, size - 1);

  std::vector<std::uint8_t> package;
  if ((mode & 0x80) != 0 && rest.size() >= 4) {
    std::array<std::uint8_t, 16> header{};
    header.fill(kPackageMarker);
    std::memcpy(header.data(), rest.data(), 4);
    std::array<std::uint8_t, 16> sealed{};
    if (!aes.AESEncBlk(header.data(), sealed.data(), kKey)) __builtin_trap();
    package.assign(sealed.begin(), sealed.end());
    package.insert(package.end(), rest.begin() + 4, rest.end());
  } else {
    package.assign(rest.begin(), rest.end());
  }

  std::vector<std::uint8_t> plain;
  const int rc = aes.DecryptPackage(package, kKey, plain);
  if (rc == TXAes::kDecCannotOpen || rc > TXAes::kDecOk || rc < TXAes::kDecShort) __builtin_trap();
  if (rc == TXAes::kDecOk) {
    // What decrypted must encrypt back to a package that decrypts to the same text.
    std::vector<std::uint8_t> again;
    std::vector<std::uint8_t> round;
    if (!aes.EncryptPackage(plain, kKey, again)) __builtin_trap();
    if (aes.DecryptPackage(again, kKey, round) != TXAes::kDecOk || round != plain) __builtin_trap();
  }
  // A key shorter than the key length is refused, never read past its end.
  std::vector<std::uint8_t> ignored;
  if (aes.DecryptPackage(package, std::span(kKey).first(8), ignored) != TXAes::kDecBadMarker) __builtin_trap();
  return 0;
}
