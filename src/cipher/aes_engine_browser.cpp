// SPDX-License-Identifier: GPL-3.0-or-later
// The browser build's AES engine: the blocks go to the page's AES library
// (Module.servoprogAes, web/site/aes_engine.mjs), which keeps the key and the
// CBC chain per engine and forgets them when the engine is closed.
#include <emscripten.h>

#include "cipher/aes_engine.h"

// The page's side of the port, at file scope: imports of the module.
// clang-format off
EM_JS(int, servoprog_aes_open, (int cbc, int encrypt, const std::uint8_t* key, int key_len, const std::uint8_t* iv), {
  return Module.servoprogAes.open(cbc !== 0, encrypt !== 0, HEAPU8.slice(key, key + key_len),
                                  iv ? HEAPU8.slice(iv, iv + 16) : null);
});
EM_JS(int, servoprog_aes_run, (int handle, const std::uint8_t* input, std::uint8_t* output, int len), {
  return Module.servoprogAes.run(handle, HEAPU8.subarray(input, input + len),
                                 HEAPU8.subarray(output, output + len)) ? 1 : 0;
});
EM_JS(void, servoprog_aes_close, (int handle), {
  Module.servoprogAes.close(handle);
});
// clang-format on

namespace servoprog {

namespace {

class BrowserEngine final : public AesEngine {
 public:
  explicit BrowserEngine(int handle) : handle_(handle) {}
  ~BrowserEngine() override { servoprog_aes_close(handle_); }
  BrowserEngine(const BrowserEngine&) = delete;
  BrowserEngine& operator=(const BrowserEngine&) = delete;

  bool Run(const std::uint8_t* in, std::uint8_t* out, std::size_t len) override {
    if (len % 16 != 0 || in == nullptr || out == nullptr) return false;
    if (len == 0) return true;
    // The page's library takes the run at once; the heap stays below 2 GiB.
    return servoprog_aes_run(handle_, in, out, static_cast<int>(len)) == 1;
  }

 private:
  int handle_;
};

}  // namespace

std::unique_ptr<AesEngine> MakeAesEngine(AesMode mode, bool encrypt, std::span<const std::uint8_t> key,
                                         const std::uint8_t* iv) {
  if (key.size() != 16 && key.size() != 24 && key.size() != 32) return nullptr;
  if (mode == AesMode::kCbc && iv == nullptr) return nullptr;
  const int handle = servoprog_aes_open(mode == AesMode::kCbc ? 1 : 0, encrypt ? 1 : 0, key.data(),
                                        static_cast<int>(key.size()), mode == AesMode::kCbc ? iv : nullptr);
  if (handle <= 0) return nullptr;
  return std::make_unique<BrowserEngine>(handle);
}

}  // namespace servoprog
