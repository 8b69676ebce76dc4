// SPDX-License-Identifier: GPL-3.0-or-later
// The desktop's AES engine: OpenSSL libcrypto's EVP interface.
#include <openssl/evp.h>

#include <climits>

#include "cipher/aes_engine.h"

namespace servoprog {

namespace {

// Picks the AES variant from the key length. Any other length gives nullptr, which MakeAesEngine
// turns into a null engine.
const EVP_CIPHER* CipherFor(AesMode mode, std::size_t key_len) {
  const bool cbc = mode == AesMode::kCbc;
  switch (key_len) {
    case 16: return cbc ? EVP_aes_128_cbc() : EVP_aes_128_ecb();
    case 24: return cbc ? EVP_aes_192_cbc() : EVP_aes_192_ecb();
    case 32: return cbc ? EVP_aes_256_cbc() : EVP_aes_256_ecb();
    default: return nullptr;
  }
}

class LibcryptoEngine final : public AesEngine {
 public:
  explicit LibcryptoEngine(EVP_CIPHER_CTX* ctx) : ctx_(ctx) {}
  ~LibcryptoEngine() override { EVP_CIPHER_CTX_free(ctx_); }  // wipes the key schedule
  LibcryptoEngine(const LibcryptoEngine&) = delete;
  LibcryptoEngine& operator=(const LibcryptoEngine&) = delete;

  // With padding off, EVP outputs exactly as many bytes as it takes for whole blocks, so any other
  // outl counts as failure. A zero length skips the loop and returns true.
  bool Run(const std::uint8_t* in, std::uint8_t* out, std::size_t len) override {
    if (len % 16 != 0 || in == nullptr || out == nullptr) return false;
    // EVP takes an int length: long runs go in pieces, the chain carries on.
    constexpr std::size_t kPiece = std::size_t{1} << 30;
    for (std::size_t at = 0; at < len; at += kPiece) {
      const std::size_t n = len - at < kPiece ? len - at : kPiece;
      int outl = 0;
      if (EVP_CipherUpdate(ctx_, out + at, &outl, in + at, static_cast<int>(n)) != 1 ||
          static_cast<std::size_t>(outl) != n)
        return false;
    }
    return true;
  }

 private:
  EVP_CIPHER_CTX* ctx_;
};

}  // namespace

std::unique_ptr<AesEngine> MakeAesEngine(AesMode mode, bool encrypt, std::span<const std::uint8_t> key,
                                         const std::uint8_t* iv) {
  const EVP_CIPHER* cipher = CipherFor(mode, key.size());
  if (cipher == nullptr || (mode == AesMode::kCbc && iv == nullptr)) return nullptr;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr) return nullptr;
  // The context is wrapped before init, so a failing EVP_CipherInit_ex returns nullptr while the
  // engine's destructor still frees ctx.
  auto engine = std::make_unique<LibcryptoEngine>(ctx);
  if (EVP_CipherInit_ex(ctx, cipher, nullptr, key.data(), mode == AesMode::kCbc ? iv : nullptr,
                        encrypt ? 1 : 0) != 1)
    return nullptr;
  // With padding on, decryption would hold back the last block until a final call, and the outl ==
  // n check in Run would fail.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  return engine;
}

}  // namespace servoprog
