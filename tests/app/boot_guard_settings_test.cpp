// SPDX-License-Identifier: GPL-3.0-or-later
// The boot loader's guards can be set from the settings file.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "app/settings.h"

namespace servoprog {
namespace {

class SettingsFile {
 public:
  // Makes a uniquely named file under /tmp for one case and writes the given text into it; the
  // destructor removes it, so cases do not share a file.
  explicit SettingsFile(const std::string& text) {
    char name[] = "/tmp/boot_guard_settings.XXXXXX";
    // mkstemp replaces the XXXXXX in place, so afterwards `name` holds the created path. A failure
    // is recorded, but construction still goes on.
    const int fd = ::mkstemp(name);
    EXPECT_GE(fd, 0);
    path_ = name;
    // The text goes through a second stream opened by path. The descriptor from mkstemp is only
    // closed.
    std::ofstream(path_) << text;
    if (fd >= 0) ::close(fd);
  }
  ~SettingsFile() { std::remove(path_.c_str()); }
  util::Result<Settings> Load() const {
    SettingsOverrides o;
    o.settings_file = path_;
    // Only the settings file is overridden; every other setting comes from LoadSettings itself.
    return LoadSettings(std::move(o));
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

TEST(BootGuardSettings, BuiltInUnlessTheFileSetsThem) {
  EXPECT_EQ(DefaultSettings().boot_guards.enter, BootEnterGuard);
  EXPECT_EQ(DefaultSettings().boot_guards.exit, BootExitGuard);

  const SettingsFile file(R"({"boot_enter_guard": "0102a0FF", "boot_exit_guard": "0a0B0c"})");
  const util::Result<Settings> r = file.Load();
  // An empty message means the load succeeded. ASSERT stops the test before `r` is dereferenced.
  ASSERT_EQ(r.message(), "");
  // Hex digits are read in either case: "a0FF" gives 0xA0, 0xFF.
  EXPECT_EQ(r->boot_guards.enter, (std::array<std::uint8_t, 4>{0x01, 0x02, 0xA0, 0xFF}));
  EXPECT_EQ(r->boot_guards.exit, (std::array<std::uint8_t, 3>{0x0A, 0x0B, 0x0C}));
}

TEST(BootGuardSettings, BadValuesNameTheKey) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {R"({"boot_enter_guard": "010203"})", ": boot_enter_guard: expected 8 hexadecimal digits"},
      {R"({"boot_enter_guard": "0102030405"})", ": boot_enter_guard: expected 8 hexadecimal digits"},
      {R"({"boot_enter_guard": "01020g04"})", ": boot_enter_guard: expected 8 hexadecimal digits"},
      {R"({"boot_enter_guard": 16909060})", ": boot_enter_guard: expected 8 hexadecimal digits"},
      {R"({"boot_exit_guard": "0102"})", ": boot_exit_guard: expected 6 hexadecimal digits"},
  };
  for (const auto& c : cases) {
    const SettingsFile file(c.text);
    // The expected message is the file's path followed by the key and the reason. A wrong length,
    // a non-hex digit and a JSON number all give the same text.
    EXPECT_EQ(file.Load().message(), file.Path() + c.message) << c.text;
  }
}

}  // namespace
}  // namespace servoprog
