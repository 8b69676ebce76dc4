// SPDX-License-Identifier: GPL-3.0-or-later
// Settings of one run. Sources, strongest first: command-line options, the
// environment, the settings file ($XDG_CONFIG_HOME/servoprog/settings.json),
// then the built-in defaults below. See docs/settings.md.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "firmware/boot_protocol.h"
#include "util/result.h"
#include "util/secret_text.h"

namespace servoprog {

// Every setting but the package key: plain values, copied freely.
struct SettingsValues {
  std::chrono::milliseconds reply_timeout{1000};
  std::string trace_file;  // empty: no trace
  // The three link areas of the main window.
  std::string url_site;    // img7
  std::string url_site2;   // Image1
  std::string url_social;  // img8
  // The boot loader's enter and leave guards (settings file keys
  // boot_enter_guard, boot_exit_guard); the built-in ones by default.
  BootGuards boot_guards;
  // Where automatic backups go (settings file key backup_folder); empty turns
  // them off. LoadSettings fills in the XDG data folder.
  std::string backup_folder;
  // No backup_folder was given and there is no home to put the default one in
  // (neither HOME nor XDG_DATA_HOME): backups are off, and a run says so once.
  bool backup_folder_unknown = false;
  // At most this many backups are kept (backup_max_files); the oldest go.
  std::size_t backup_max_files = 2000;
  // Read the block back after every Write and compare (verify_writes).
  bool verify_writes = false;
};

// The settings of one run. The package key is held once: Settings can be
// moved but not copied, and a copy for another holder is made without it.
struct Settings : SettingsValues {
  // Package key as hex text (32, 48 or 64 digits). Never logged or printed;
  // wiped when it is dropped.
  util::SecretText package_key_hex;

  // Every setting but the key.
  Settings WithoutKey() const {
    Settings copy;
    static_cast<SettingsValues&>(copy) = *this;
    return copy;
  }
};

// Every key a settings file may hold (docs/settings.md, the manual page).
inline constexpr std::array<std::string_view, 10> kSettingsKeys = {
    "package_key",      "reply_timeout_ms", "url_site",      "url_site2",        "url_social",
    "boot_enter_guard", "boot_exit_guard",  "backup_folder", "backup_max_files", "verify_writes"};

// Where the package installs the documentation (README and docs/), which
// the window's link areas open by default.
inline constexpr std::string_view kDocumentationUrl = "file:///usr/share/doc/servoprog/";

// Whether a link area may hand `url` to the desktop: a web address
// (http:// or https://), or a local document (file:///... ending in .md,
// .html, .htm or .txt, no ".." in it), never a program or another file.
bool LinkAddressAllowed(std::string_view url);

Settings DefaultSettings();

// What the command line said; unset fields fall through to the next source.
struct SettingsOverrides {
  std::optional<util::SecretText> package_key_hex;  // moved into the settings
  std::optional<std::chrono::milliseconds> reply_timeout;
  std::optional<std::string> trace_file;
  std::optional<std::string> settings_file;  // read this file instead of the default path
  // A run on the emulator (--simulate): its backups go to the backup folder's
  // "-emulated" sibling, never among the real servos' backups.
  bool emulated = false;
};

// Environment variables read: SERVOPROG_PACKAGE_KEY, SERVOPROG_REPLY_TIMEOUT_MS,
// SERVOPROG_SETTINGS (path of the settings file). The error names the file or
// the value that was bad. The key of the overrides is moved, never copied.
util::Result<Settings> LoadSettings(SettingsOverrides overrides);

// Applies the text of a settings file to `settings`; `source` names it in the
// error. On failure `settings` may be partly applied.
util::Status ApplySettingsText(const std::string& text, const std::string& source, Settings& settings);


}  // namespace servoprog
