// SPDX-License-Identifier: GPL-3.0-or-later
#include "cipher/package_key.h"

#include "util/file_io.h"
#include "util/hex_text.h"

#include <utility>

#include "util/wipe.h"

namespace servoprog {

namespace {
// Wraps a path in single quotes so every message below quotes a file the same way; the path itself
// is left as given.
std::string Quote(const std::string& path) { return "'" + path + "'"; }
}  // namespace

// Wipes the key bytes before the vector frees them; an empty key, whether default-built or moved
// from, has nothing to wipe.
PackageKey::~PackageKey() {
  if (!bytes_.empty()) util::WipeBytes(bytes_.data(), bytes_.size());
}

// Clearing `other` leaves its destructor nothing to wipe, so the bytes are held only here.
PackageKey::PackageKey(PackageKey&& other) noexcept : bytes_(std::move(other.bytes_)) { other.bytes_.clear(); }

// The old bytes are wiped before `other`'s are taken, so a replaced key does not linger in freed
// memory; on self-assignment that wipe would destroy the very bytes being kept, so it is skipped.
PackageKey& PackageKey::operator=(PackageKey&& other) noexcept {
  if (this != &other) {
    if (!bytes_.empty()) util::WipeBytes(bytes_.data(), bytes_.size());
    bytes_ = std::move(other.bytes_);
    other.bytes_.clear();
  }
  return *this;
}

// Checks run in order: empty, then any non-hex character, then length. For key_len 16, `digits` is
// 32: kExact accepts only 32, and kLeading accepts 32, 34, 36 and so on, decoding only the first
// 32. An odd count such as 33, or 30 under either fit, gives the length message.
util::Result<PackageKey> DecodePackageKey(std::string_view hex, int key_len, KeyFit fit) {
  if (hex.empty()) return util::InputError("no package key is set (--key or SERVOPROG_PACKAGE_KEY)");
  for (char c : hex) {
    if (!util::IsHexDigit(c)) return util::InputError("the package key holds a character that is not a hex digit");
  }
  const std::size_t digits = static_cast<std::size_t>(key_len) * 2;
  const bool fits = fit == KeyFit::kExact ? hex.size() == digits : hex.size() >= digits && hex.size() % 2 == 0;
  if (!fits) {
    return util::InputError("the package key must have " + std::to_string(digits) + " hex digits for a " +
                            std::to_string(key_len) + "-byte key" +
                            (fit == KeyFit::kLeading ? " (or more, of which the first are used)" : "") +
                            "; the one set has " + std::to_string(hex.size()));
  }
  // Exactly `digits` characters fill exactly key_len bytes, so StrToHex's left padding never
  // applies.
  PackageKey key(static_cast<std::size_t>(key_len));
  if (!StrToHex(hex.substr(0, digits), key.Bytes()))
    return util::InputError("the package key holds a character that is not a hex digit");
  return key;
}

namespace {

// What the cipher's `result` for `package` (into `output`, empty when nothing
// was to be written) means: the one wording of each failure.
PackageDecryption Describe(int result, const std::string& package, const std::string& output,
                           const TXAes::FileError& file) {
  // Maps each cipher result to its one message; any value not listed falls to `default`, which
  // names the number.
  PackageDecryption d;
  d.result = result;
  switch (result) {
    case TXAes::kDecOk:
      break;
    case TXAes::kDecCannotOpen:
      // `file.output` decides which file is blamed: the output, as in "cannot create 'out.txt': no
      // space left on device", or the package through InputFileError; ": reason" is added only
      // when the reason is not empty.
      d.file_reason = file.reason;
      d.status = util::FileError(file.output ? "cannot create " + Quote(output) +
                                                   (file.reason.empty() ? "" : ": " + file.reason)
                                             : util::InputFileError(package, file.reason));
      break;
    case TXAes::kDecBadMarker:
      d.status = util::InputError(Quote(package) + " does not decrypt with this key: wrong key, or not a firmware package");
      break;
    case TXAes::kDecBadSize:
      d.status = util::InputError(Quote(package) + ": the package size does not fit the length it stores (damaged package)");
      break;
    case TXAes::kDecShort:
      d.status = util::InputError(Quote(package) + ": the package is cut short (only part of it decrypts)");
      break;
    default:
      d.status = util::InputError(Quote(package) + ": the package does not decrypt (result " + std::to_string(result) + ")");
      break;
  }
  return d;
}

}  // namespace

PackageDecryption DecryptPackageFile(TXAes& cipher, const std::string& package, const std::string& output,
                                     const PackageKey& key) {
  // LastFileError is read right after the call because the cipher keeps only the last failure.
  const int result = cipher.AESDecFile(package, output, key.Bytes());
  return Describe(result, package, output, cipher.LastFileError());
}

PackageDecryption DecryptPackageFile(TXAes& cipher, const std::string& package, const PackageKey& key,
                                     const TXAes::PlainSink& sink) {
  // This form writes no output file, so Describe gets an empty output name.
  const int result = cipher.AESDecFileTo(package, key.Bytes(), sink);
  return Describe(result, package, "", cipher.LastFileError());
}

}  // namespace servoprog
