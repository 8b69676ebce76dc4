// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/settings.h"

#include <sys/stat.h>

#include <cerrno>
#include <algorithm>
#include <filesystem>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "app/backups.h"
#include "cipher/package_cipher.h"
#include "util/file_io.h"
#include "util/hex_text.h"
#include "util/json_text.h"
#include "util/wipe.h"

namespace servoprog {

namespace {

constexpr long kMaxTimeoutMs = 60000;
// A settings file holds a handful of short values.
constexpr std::uint64_t kMaxSettingsFile = 64 * 1024;

std::string DefaultSettingsPath() {
  if (const char* explicit_path = std::getenv("SERVOPROG_SETTINGS"); explicit_path && *explicit_path) {
    return explicit_path;
  }
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) {
    return std::string(xdg) + "/servoprog/settings.json";
  }
  if (const char* home = std::getenv("HOME"); home && *home) {
    return std::string(home) + "/.config/servoprog/settings.json";
  }
  return {};
}

// Looked at without decoding: the key's bytes are made only where they are
// used, and wiped there.
bool ValidKeyHex(std::string_view hex) {
  return (hex.size() == 32 || hex.size() == 48 || hex.size() == 64) &&
         std::all_of(hex.begin(), hex.end(), util::IsHexDigit);
}

bool ParseTimeout(const std::string& text, std::chrono::milliseconds& out) {
  if (text.empty() || text.size() > 9) return false;
  long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > kMaxTimeoutMs) return false;
  out = std::chrono::milliseconds(value);
  return true;
}

// A boot guard: exactly `out.size()` bytes as hex digits.
template <std::size_t N>
bool ParseGuard(const nlohmann::json& value, std::array<std::uint8_t, N>& out) {
  if (!value.is_string()) return false;
  return util::DecodeHexInto(value.get_ref<const std::string&>(), out).ok();
}

// A relative backup_folder is taken from the settings file's own folder, the
// same wherever a run starts. The default folder is absolute, so only the
// file can have given a relative one. "~" is no folder of the file's: the
// shell expands it, a settings file does not.
util::Status ResolveBackupFolder(const std::string& settings_path, Settings& s) {
  if (s.backup_folder.empty() || s.backup_folder.front() == '/') return {};
  if (s.backup_folder.front() == '~')
    return util::InputError(settings_path + ": backup_folder: \"~\" is not expanded here; give the folder's full path");
  std::error_code ec;
  const std::filesystem::path file = std::filesystem::absolute(settings_path, ec);
  if (ec) return util::InputError(settings_path + ": backup_folder: cannot tell the settings file's folder: " +
                                  util::Reason(ec.value()));
  s.backup_folder = (file.parent_path() / s.backup_folder).lexically_normal().string();
  while (s.backup_folder.size() > 1 && s.backup_folder.back() == '/') s.backup_folder.pop_back();
  return {};
}

// Reads the settings file into `s`. A missing file is not an error unless it was named.
util::Status ApplyFile(const std::string& path, bool must_exist, Settings& s) {
  struct stat st {};
  if (!must_exist && ::stat(path.c_str(), &st) != 0 && errno == ENOENT) return {};
  util::Result<std::string> text = util::ReadInputFile(path, kMaxSettingsFile);
  if (!text) return util::FileError(util::InputFileError(path, text.error()));
  const util::Status applied = ApplySettingsText(*text, path, s);
  // The file's text may hold the key: wiped once it has been read.
  util::WipeBytes(text->data(), text->capacity());
  if (!applied) return applied;
  return ResolveBackupFolder(path, s);
}

}  // namespace

bool LinkAddressAllowed(std::string_view url) {
  if (url.starts_with("https://") || url.starts_with("http://")) return true;
  constexpr std::string_view kFile = "file:///";
  if (!url.starts_with(kFile) || url.find("..") != std::string_view::npos) return false;
  if (url.find_first_of("?#") != std::string_view::npos) return false;
  for (const std::string_view ext : {".md", ".html", ".htm", ".txt"}) {
    if (url.size() > kFile.size() + ext.size() && url.ends_with(ext)) return true;
  }
  return false;
}

Settings DefaultSettings() {
  Settings s;
  s.package_key_hex = util::SecretText(std::string_view(kDefaultPackageKeyHex));
  s.reply_timeout = std::chrono::milliseconds(1000);
  // The installed documentation: what every machine with servoprog has.
  const std::string docs(kDocumentationUrl);
  s.url_site = docs + "README.md";
  s.url_site2 = docs + "docs/doctor.md";
  s.url_social = docs + "docs/gui.md";
  return s;
}

namespace {

util::Status ApplySettingsJson(nlohmann::json& j, const std::string& path, Settings& s) {
  const auto bad = [&](const std::string& what) { return util::InputError(path + ": " + what); };
  if (!j.is_object()) return bad("expected a JSON object");
  for (auto& [key, value] : j.items()) {
    if (key == "package_key") {
      if (!value.is_string() || !ValidKeyHex(value.get_ref<const std::string&>())) {
        return bad("package_key: expected 32, 48 or 64 hexadecimal digits");
      }
      // The document's own string is taken over, not copied.
      s.package_key_hex = util::SecretText(std::move(value.get_ref<std::string&>()));
    } else if (key == "reply_timeout_ms") {
      if (!value.is_number_integer() || value.get<long>() < 1 || value.get<long>() > kMaxTimeoutMs) {
        return bad("reply_timeout_ms: expected a whole number from 1 to 60000");
      }
      s.reply_timeout = std::chrono::milliseconds(value.get<long>());
    } else if (key == "url_site" || key == "url_site2" || key == "url_social") {
      if (!value.is_string()) return bad(key + ": expected text");
      std::string url = value.get<std::string>();
      // Only web addresses and documents are handed to the desktop; never a program.
      if (!LinkAddressAllowed(url)) {
        return bad(key + ": expected an http:// or https:// address, or a file:/// document (.md, .html, .htm, .txt)");
      }
      (key == "url_site" ? s.url_site : key == "url_site2" ? s.url_site2 : s.url_social) = url;
    } else if (key == "boot_enter_guard") {
      if (!ParseGuard(value, s.boot_guards.enter)) return bad(key + ": expected 8 hexadecimal digits");
    } else if (key == "boot_exit_guard") {
      if (!ParseGuard(value, s.boot_guards.exit)) return bad(key + ": expected 6 hexadecimal digits");
    } else if (key == "backup_folder") {
      if (!value.is_string()) return bad(key + ": expected text");
      s.backup_folder = value.get<std::string>();
      s.backup_folder_unknown = false;
    } else if (key == "backup_max_files") {
      if (!value.is_number_integer() || value.get<long long>() < 1 || value.get<long long>() > 1000000) {
        return bad(key + ": expected a whole number from 1 to 1000000");
      }
      s.backup_max_files = static_cast<std::size_t>(value.get<long long>());
    } else if (key == "verify_writes") {
      if (!value.is_boolean()) return bad(key + ": expected true or false");
      s.verify_writes = value.get<bool>();
    } else {
      return bad(key + ": unknown setting");
    }
  }
  return {};
}

}  // namespace

util::Status ApplySettingsText(const std::string& text, const std::string& path, Settings& s) {
  // The parser's messages never repeat the file's text, so the key cannot
  // reach one; a number too large for a double is an error, not an abort.
  util::Result<nlohmann::json> parsed = util::ParseJson(text);
  if (!parsed) return util::InputError(path + ": " + parsed.message());
  nlohmann::json& j = *parsed;
  util::Status applied = ApplySettingsJson(j, path, s);
  // A key the document still holds (one refused, or one after a refused
  // setting) goes with it, wiped.
  if (j.is_object()) {
    if (auto it = j.find("package_key"); it != j.end() && it->is_string()) {
      std::string& held = it->get_ref<std::string&>();
      util::WipeBytes(held.data(), held.capacity());
    }
  }
  return applied;
}

util::Result<Settings> LoadSettings(SettingsOverrides overrides) {
  Settings s = DefaultSettings();
  s.backup_folder = DefaultBackupFolder();
  s.backup_folder_unknown = s.backup_folder.empty();

  // Weakest first: file, then environment, then the command line.
  std::string file = overrides.settings_file ? *overrides.settings_file : DefaultSettingsPath();
  const char* env_file = std::getenv("SERVOPROG_SETTINGS");
  bool named = overrides.settings_file.has_value() || (env_file != nullptr && *env_file != '\0');
  if (!file.empty()) {
    if (util::Status applied = ApplyFile(file, named, s); !applied) return applied.error();
  }

  // The environment keeps its own copy of the key; the settings hold one more.
  if (const char* key = std::getenv("SERVOPROG_PACKAGE_KEY"); key && *key) {
    if (!ValidKeyHex(key)) return util::InputError("SERVOPROG_PACKAGE_KEY: expected 32, 48 or 64 hexadecimal digits");
    s.package_key_hex = util::SecretText(std::string_view(key));
  }
  if (const char* timeout = std::getenv("SERVOPROG_REPLY_TIMEOUT_MS"); timeout && *timeout) {
    if (!ParseTimeout(timeout, s.reply_timeout))
      return util::InputError("SERVOPROG_REPLY_TIMEOUT_MS: expected a whole number from 1 to 60000");
  }

  if (overrides.package_key_hex) {
    if (!ValidKeyHex(overrides.package_key_hex->View()))
      return util::InputError("--key: expected 32, 48 or 64 hexadecimal digits");
    s.package_key_hex = std::move(*overrides.package_key_hex);
  }
  if (overrides.reply_timeout) {
    if (overrides.reply_timeout->count() < 1 || overrides.reply_timeout->count() > kMaxTimeoutMs)
      return util::InputError("--timeout: expected a whole number of milliseconds from 1 to 60000");
    s.reply_timeout = *overrides.reply_timeout;
  }
  if (overrides.trace_file) s.trace_file = *overrides.trace_file;
  if (overrides.emulated && !s.backup_folder.empty()) s.backup_folder = EmulatedBackupFolder(s.backup_folder);
  return s;
}

}  // namespace servoprog
