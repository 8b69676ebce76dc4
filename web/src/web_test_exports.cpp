// SPDX-License-Identifier: GPL-3.0-or-later
// The test module's entry points (servoprog_test.mjs, never shipped with the
// page): the AES engine and the package cipher alone for the known-answer
// test, a package for the benchmark, and a bare emulated adapter that a
// stand-in for navigator.hid answers with (the WebHID port's tests). The
// module has no page of its own and never waits, so it is built without
// Asyncify.
#include <emscripten.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "cipher/aes_engine.h"
#include "cipher/package_cipher.h"
#include "link/hid_device.h"
#include "sim/emulated_adapter.h"
#include "sim/scenario.h"
#include "web_export.h"

namespace servoprog::web {
namespace {

// A bare emulated adapter, no core.
struct Bare {
  std::unique_ptr<EmulatedController> controller;
  HidDevice* adapter = nullptr;
};
Bare* g_bare = nullptr;

}  // namespace
}  // namespace servoprog::web

using namespace servoprog;
using namespace servoprog::web;

extern "C" {

// The AES engine alone, for the known-answer test: `len` bytes of `in`.
EMSCRIPTEN_KEEPALIVE int sp_aes_run(int cbc, int encrypt, const std::uint8_t* key, int key_len, const std::uint8_t* iv,
                                    const std::uint8_t* in, std::uint8_t* out, int len) {
  auto engine = MakeAesEngine(cbc != 0 ? AesMode::kCbc : AesMode::kEcb, encrypt != 0,
                              {key, static_cast<std::size_t>(key_len)}, iv);
  return engine && engine->Run(in, out, static_cast<std::size_t>(len)) ? 1 : 0;
}
// The package cipher: decrypts `package` into `plain` (capacity `plain_cap`);
// the plain length, or the TXAes result (<= 0) on failure.
EMSCRIPTEN_KEEPALIVE int sp_decrypt_package(const std::uint8_t* package, int len, const std::uint8_t* key, int key_len,
                                            std::uint8_t* plain, int plain_cap) {
  TXAes aes;
  std::vector<std::uint8_t> out;
  const int result = aes.DecryptPackage({package, static_cast<std::size_t>(len)},
                                        {key, static_cast<std::size_t>(key_len)}, out);
  if (result != TXAes::kDecOk) return result <= 0 ? result : -100;
  if (out.size() > static_cast<std::size_t>(plain_cap)) return -101;
  std::copy(out.begin(), out.end(), plain);
  return static_cast<int>(out.size());
}

// A package of the plain file `plain_path`, with the default key, written to
// `package_path` (the benchmark's 64 KiB firmware). 1 when written.
EMSCRIPTEN_KEEPALIVE int sp_bench_make_package(const char* plain_path, const char* package_path) {
  // The browser's C library starts with umask 0777, which would leave the
  // package unreadable to the page that copies it out.
  ::umask(022);
  std::vector<std::uint8_t> key(16);
  if (!StrToHex(kDefaultPackageKeyHex, key)) return 0;
  TXAes aes;
  return aes.AESEncFile(plain_path, package_path, key) ? 1 : 0;
}

// A bare emulated adapter on `scenario_text` ("" for the default scenario):
// "" or the scenario's error.
EMSCRIPTEN_KEEPALIVE const char* sp_bare_emulator(const char* scenario_text) {
  static Bare bare;
  g_bare = &bare;
  util::Result<Scenario> scenario = ScenarioFromText(scenario_text, "scenario");
  if (!scenario) return Hand(scenario.message());
  bare.controller = std::make_unique<EmulatedController>(std::move(*scenario));
  bare.controller->SetRecordReceived(false);
  bare.controller->Start();
  bare.adapter = nullptr;
  if (!bare.controller->CheckOutByID(bare.adapter, kAdapterVendorId, kAdapterProductId)) return Hand("no adapter");
  return Hand("");
}
// One output report to the bare adapter: 1 and its reply in `out`, 0 when it
// gives none, -1 when the report could not be written (unplugged).
EMSCRIPTEN_KEEPALIVE int sp_bare_exchange(const std::uint8_t* in, std::uint8_t* out) {
  if (g_bare == nullptr || g_bare->adapter == nullptr) return -1;
  HidReport report;
  std::copy(in, in + kReportSize, report.begin());
  if (!g_bare->adapter->WriteFile(report)) return -1;
  HidReport reply{};
  if (!g_bare->adapter->ReadFile(reply, std::chrono::milliseconds(0))) return 0;
  std::copy(reply.begin(), reply.end(), out);
  return 1;
}
EMSCRIPTEN_KEEPALIVE const char* sp_bare_state() {
  return Hand(g_bare && g_bare->controller ? ScenarioToJson(g_bare->controller->State()) : std::string("{}"));
}

}  // extern "C"
