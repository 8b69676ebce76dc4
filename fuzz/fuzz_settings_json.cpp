// SPDX-License-Identifier: GPL-3.0-or-later
// The settings file: any text is applied or refused with an error naming the
// file; what is applied is always within the settings' own bounds.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/settings.h"
#include "util/hex_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace servoprog;
  const std::string text(reinterpret_cast<const char*>(data), size);
  Settings s = DefaultSettings();
  const util::Status applied = ApplySettingsText(text, "settings.json", s);
  if (!applied) {
    if (applied.message().rfind("settings.json: ", 0) != 0) __builtin_trap();
    return 0;
  }
  if (s.reply_timeout.count() < 1 || s.reply_timeout.count() > 60000) __builtin_trap();
  const auto key = util::DecodeHex(s.package_key_hex.View());
  if (!key || (key->size() != 16 && key->size() != 24 && key->size() != 32)) __builtin_trap();
  for (const std::string* url : {&s.url_site, &s.url_site2, &s.url_social}) {
    if (!LinkAddressAllowed(*url)) __builtin_trap();
  }
  return 0;
}
