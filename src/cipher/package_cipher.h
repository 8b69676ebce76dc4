// SPDX-License-Identifier: GPL-3.0-or-later
// The package cipher TXAes: turns an encrypted .sfw firmware package into its
// plain script, and makes packages. AES itself comes from the platform's
// engine (aes_engine.h): OpenSSL libcrypto on the desktop.
//
// Package layout (docs/package-format.md):
//   offset 0, 16 bytes: header block, AES (no chaining) of
//                       { int32 length (little-endian), 12 x kPackageMarker }
//   offset 16, 16 * n : body, AES-CBC from kPackageIv of the plain bytes
//                       padded with zero bytes to whole blocks
//
// Output files are never left half-written: AESDecFile and AESEncFile write a
// temporary file beside the output (same directory, created with mkstemp) and
// rename it over the output only on success. On every failure the temporary
// file is removed and an existing output file stays as it was; a symlink
// output is followed and a device output written in place (util::AtomicOutput).
// Inputs must be regular files: a directory gives 0, not -1. (An older
// behaviour truncated the output as soon as the package was opened and left
// an empty or partial file behind on failure; the result codes are unchanged.)
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cipher/aes_engine.h"

namespace servoprog {

// Documented default of the package key setting (AES-128). Callers take the
// key from the settings; this value is never logged or printed.
inline constexpr char kDefaultPackageKeyHex[] = "5365727661726f6753657276616b6579";

// Fills bytes 4..15 of the plain header. Only bytes 4 and 5 are checked.
inline constexpr std::uint8_t kPackageMarker = 0x5A;

// Start of the body's CBC chain; the same for every package, not stored in it.
inline constexpr std::array<std::uint8_t, 16> kPackageIv = {
    0x53, 0x46, 0x57, 0x2D, 0x42, 0x4F, 0x44, 0x59,   // "SFW-BODY"
    0x2D, 0x49, 0x56, 0x2D, 0x30, 0x30, 0x30, 0x31};  // "-IV-0001"

inline constexpr int kAesBlock = 16;

// Key context of one operation: prepared for one direction by aes_enc_key or
// aes_dec_key, wiped and freed when it goes out of scope.
struct aes_ctx {
  aes_ctx() = default;
  ~aes_ctx();
  aes_ctx(const aes_ctx&) = delete;
  aes_ctx& operator=(const aes_ctx&) = delete;

  std::uint32_t n_rnd = 0;  // 10, 12 or 14; 0 when not prepared
  std::uint32_t n_blk = 0;  // 16 | direction: 17 encryption, 18 decryption; 0 when not prepared
  std::unique_ptr<AesEngine> engine;
};

// Prepare `ctx` for encryption / decryption with a key of 16, 24 or 32 bytes.
// Return 1, or 0 with n_rnd 0 (and the context unprepared) for any other length.
int aes_enc_key(const std::uint8_t* key, int key_len, aes_ctx& ctx);
int aes_dec_key(const std::uint8_t* key, int key_len, aes_ctx& ctx);

// Transform one 16-byte block (in and out may be the same buffer). Return 1,
// or 0 without touching `out` when `ctx` is not prepared for this direction.
int aes_enc_blk(const std::uint8_t in[16], std::uint8_t out[16], aes_ctx& ctx);
int aes_dec_blk(const std::uint8_t in[16], std::uint8_t out[16], aes_ctx& ctx);

// Size of an open stream in bytes; the position is kept. -1 when the size
// cannot be taken or does not fit a signed 32-bit number.
std::int32_t GetFileSize(std::FILE* file);

// Bytes to upper-case hex text, two digits a byte.
std::string HexToStr(std::span<const std::uint8_t> data);

// Hex text (either case), left-padded with "0" to 2 * out.size() digits, to
// bytes. False, with `out` unspecified, for a text longer than that or one
// that holds a non-hex character.
bool StrToHex(std::string_view text, std::span<std::uint8_t> out);

class TXAes {
 public:
  // Receives a refusal for the user (message box in the GUI, stderr in the CLI).
  using Notify = std::function<void(const std::string& caption, const std::string& text)>;

  // Results of AESDecFile and DecryptPackage.
  static constexpr int kDecOk = 1;
  static constexpr int kDecCannotOpen = 0;    // package unreadable or output not creatable/writable
  static constexpr int kDecBadMarker = -1;    // wrong key, or not a package (also: shorter than 16 bytes)
  static constexpr int kDecBadSize = -2;      // package size does not fit the stored length
  static constexpr int kDecShort = -3;        // package ends before the stored length

  TXAes();
  explicit TXAes(Notify notify);

  int KeyLen() const { return key_len_; }
  // Accepts 16, 24 or 32. Anything else is reported through the notifier
  // ("Error", "密钥长度只能为16，24，32") and leaves KeyLen unchanged.
  bool SetKeyLen(int key_len);
  void SetNotify(Notify notify) { notify_ = std::move(notify); }

  // Decrypts the package `in` into the file `out` with the first KeyLen bytes
  // of `key`. Returns kDecOk (1), 0, -1, -2 or -3 as above. A key shorter
  // than KeyLen gives -1 without touching any file.
  int AESDecFile(const std::string& in, const std::string& out, std::span<const std::uint8_t> key);

  // The same decryption from a file, the plain bytes handed to `sink` in
  // order as they come (false from it stops with 0). The marker is checked
  // before anything past the first block is read; memory stays small.
  using PlainSink = std::function<bool(const std::uint8_t* data, std::size_t size)>;
  int AESDecFileTo(const std::string& in, std::span<const std::uint8_t> key, const PlainSink& sink);

  // Why the last AESDecFile, AESDecFileTo or AESEncFile failed on a file:
  // `reason` is the system's ("is a directory", "cannot open: permission
  // denied", "no space left on device"), `output` tells which file it was.
  // Empty reason when no file was at fault.
  struct FileError {
    bool output = false;
    std::string reason;
  };
  const FileError& LastFileError() const { return file_error_; }

  // The same decryption from memory into memory; no file is involved, so the
  // result is never 0. `plain` holds the output only on kDecOk.
  int DecryptPackage(std::span<const std::uint8_t> package, std::span<const std::uint8_t> key,
                     std::vector<std::uint8_t>& plain);

  // Writes a package of the plain file `in` to `out`. False when a file
  // cannot be read or written, the key is too short, or the plain file is
  // too large for a package (more than 2 GiB).
  bool AESEncFile(const std::string& in, const std::string& out, std::span<const std::uint8_t> key);

  // Package bytes of `plain`, in the same layout. False for a key shorter
  // than KeyLen or a plain text too large for a package.
  bool EncryptPackage(std::span<const std::uint8_t> plain, std::span<const std::uint8_t> key,
                      std::vector<std::uint8_t>& package);

  // One block with the given key, no chaining.
  bool AESEncBlk(const std::uint8_t in[16], std::uint8_t out[16], std::span<const std::uint8_t> key);
  bool AESDecBlk(const std::uint8_t in[16], std::uint8_t out[16], std::span<const std::uint8_t> key);

  // CBC over `len` bytes (a positive multiple of 16) from `iv`; false for
  // any other length or a key shorter than KeyLen. in == out is allowed.
  bool AESEncBuf(const std::uint8_t* in, std::uint8_t* out, std::size_t len,
                 std::span<const std::uint8_t> key, const std::uint8_t iv[16]);
  bool AESDecBuf(const std::uint8_t* in, std::uint8_t* out, std::size_t len,
                 std::span<const std::uint8_t> key, const std::uint8_t iv[16]);

 private:
  bool KeyFits(std::span<const std::uint8_t> key) const {
    return key.size() >= static_cast<std::size_t>(key_len_);
  }
  bool CbcBuf(bool encrypt, const std::uint8_t* in, std::uint8_t* out, std::size_t len,
              std::span<const std::uint8_t> key, const std::uint8_t iv[16]);

  int key_len_ = 16;
  Notify notify_;
  FileError file_error_;
};

}  // namespace servoprog
