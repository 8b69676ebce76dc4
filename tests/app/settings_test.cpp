// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/settings.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <type_traits>

namespace servoprog {
namespace {

namespace fs = std::filesystem;

class SettingsFile : public servoprog::testing::TempDirTest {
 protected:
  void SetUp() override {
    ::unsetenv("SERVOPROG_SETTINGS");
    ::unsetenv("SERVOPROG_PACKAGE_KEY");
    ::unsetenv("SERVOPROG_REPLY_TIMEOUT_MS");
  }
  std::string Write(const std::string& text) {
    const std::string path = (dir_ / "settings.json").string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  util::Result<Settings> Load(const std::string& path) {
    SettingsOverrides o;
    o.settings_file = path;
    return LoadSettings(std::move(o));
  }
};

// The list the manual page is checked against is the list the reader knows:
// each key is read (a wrong value is refused by name, never as unknown).
TEST(SettingsKeys, TheListIsEveryKeyTheFileMayHold) {
  for (std::string_view key : kSettingsKeys) {
    Settings s = DefaultSettings();
    const std::string error = ApplySettingsText("{\"" + std::string(key) + "\": [[]]}", "f", s).message();
    EXPECT_EQ(error.find("unknown setting"), std::string::npos) << key << ": " << error;
    EXPECT_NE(error.find(std::string(key)), std::string::npos) << key << ": " << error;
  }
  Settings s = DefaultSettings();
  EXPECT_NE(ApplySettingsText(R"({"no_such_key": 1})", "f", s).message().find("unknown setting"), std::string::npos);
}

// The link areas open the installed documentation unless told otherwise;
// a file address must name a document, never a program or another file.
TEST_F(SettingsFile, LinksAreWebAddressesOrDocuments) {
  const Settings d = DefaultSettings();
  EXPECT_EQ(d.url_site, "file:///usr/share/doc/servoprog/README.md");
  EXPECT_EQ(d.url_site2, "file:///usr/share/doc/servoprog/docs/doctor.md");
  EXPECT_EQ(d.url_social, "file:///usr/share/doc/servoprog/docs/gui.md");
  const std::pair<const char*, bool> cases[] = {
      {"https://example.net/servos", true},
      {"http://example.net/", true},
      {"file:///srv/docs/servos.html", true},
      {"file:///srv/docs/notes.txt", true},
      {"file:///etc/passwd", false},
      {"file:///usr/bin/servoprog", false},
      {"file:///home/me/run.desktop", false},
      {"file:///usr/share/doc/servoprog/../../../tmp/x.md", false},
      {"file:///srv/x.md?y", false},
      {"file://host/srv/x.md", false},
      {"file:///.md", false},
      {"ftp://example.net/x.md", false},
      {"javascript:alert(1)", false},
  };
  for (const auto& [url, allowed] : cases) {
    EXPECT_EQ(LinkAddressAllowed(url), allowed) << url;
    const util::Result<Settings> r = Load(Write(std::string(R"({"url_site2": ")") + url + R"("})"));
    EXPECT_EQ(r.ok(), allowed) << url << ": " << r.message();
    if (r.ok()) {
      EXPECT_EQ(r->url_site2, url);
    } else {
      EXPECT_NE(r.message().find("url_site2"), std::string::npos) << r.message();
    }
  }
}

TEST_F(SettingsFile, NoErrorRepeatsTheKey) {
  const std::string key = "00112233445566778899aabbccddeeff";
  for (const std::string& text : {
           "{\"package_key\":\"" + key,                    // cut short inside the string
           "{\"package_key\":\"" + key + "\"",             // cut short after it
           "{\"package_key\":" + key + "}",                // not quoted
           "{\"package_key\":\"" + key + "\x01\"}",        // control character in the string
           "{\"package_key\":\"" + key + "\xff\"}",        // not UTF-8
           "{\"package_key\":\"" + key + "0\"}",           // wrong length
           "{\"package_key\":[\"" + key + "\"]}",          // wrong type
           "{\"package_key\":\"" + key + "\",\"x\":1}",    // unknown setting after it
           "{\"package_key\":\"" + key + "\",\"reply_timeout_ms\":1e400}",
           "[\"" + key + "\"]",
       }) {
    const util::Result<Settings> r = Load(Write(text));
    EXPECT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.message().find("0011223344"), std::string::npos) << r.message();
  }
}

TEST_F(SettingsFile, WhatIsNotASmallRegularFileIsAnErrorNamingIt) {
  const std::string big = Write(std::string(70 * 1024, ' '));
  const std::pair<std::string, std::string> cases[] = {
      {dir_.string(), "cannot open '" + dir_.string() + "': is a directory"},
      {"/dev/zero", "cannot open '/dev/zero': not a regular file"},
      {big, "cannot open '" + big + "': larger than 65536 bytes"},
      {(dir_ / "missing.json").string(), "cannot open '" + (dir_ / "missing.json").string() + "': no such file or directory"},
  };
  for (const auto& [path, error] : cases) EXPECT_EQ(Load(path).message(), error);
  EXPECT_EQ(Load(Write(R"({"reply_timeout_ms": -1e400})")).message(),
            (dir_ / "settings.json").string() + ": reply_timeout_ms: number out of range");
}

// The key is held once: the settings that hold it are moved, never copied,
// and whoever needs the other settings gets a copy without it.
static_assert(!std::is_copy_constructible_v<Settings> && !std::is_copy_assignable_v<Settings>);

// A relative backup folder is the settings file's neighbour wherever the run
// starts (and whatever relative path named the file); "~" is refused, since
// nothing here expands it.
TEST_F(SettingsFile, ARelativeBackupFolderIsTakenFromTheSettingsFilesFolder) {
  const fs::path start = fs::current_path();
  fs::create_directory(dir_ / "elsewhere");
  const struct {
    const char* folder;
    std::string expected;  // empty: refused
  } cases[] = {
      {"backups", (dir_ / "backups").string()},
      {"./a/../b/", (dir_ / "b").string()},
      {"/abs/folder", "/abs/folder"},
      {"", ""},
      {"~/backups", "refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    Write(std::string(R"({"backup_folder": ")") + c.folder + R"("})");
    fs::current_path(dir_);
    const util::Result<Settings> s = Load("settings.json");  // relative to where the run starts
    fs::current_path(dir_ / "elsewhere");
    if (c.expected == "refused") {
      ASSERT_FALSE(s);
      EXPECT_EQ(s.message(), "settings.json: backup_folder: \"~\" is not expanded here; give the folder's full path");
      continue;
    }
    ASSERT_TRUE(s) << s.message();
    EXPECT_EQ(s->backup_folder, c.expected);
  }
  fs::current_path(start);
}

TEST_F(SettingsFile, TheKeyComesFromTheStrongestSourceAndCopiesGoWithoutIt) {
  const std::string file_key = "00112233445566778899aabbccddeeff";
  const std::string line_key = "ffeeddccbbaa99887766554433221100";
  const std::string path = Write(R"({"package_key": ")" + file_key + R"(", "verify_writes": true})");
  util::Result<Settings> from_file = Load(path);
  ASSERT_TRUE(from_file.ok()) << from_file.message();
  EXPECT_EQ(from_file->package_key_hex.View(), file_key);

  SettingsOverrides o;
  o.settings_file = path;
  o.package_key_hex.emplace(std::string_view(line_key));
  util::Result<Settings> from_line = LoadSettings(std::move(o));
  ASSERT_TRUE(from_line.ok()) << from_line.message();
  EXPECT_EQ(from_line->package_key_hex.View(), line_key);

  const Settings copy = from_line->WithoutKey();
  EXPECT_TRUE(copy.package_key_hex.empty());
  EXPECT_TRUE(copy.verify_writes);
  EXPECT_EQ(copy.backup_folder, from_line->backup_folder);
}

}  // namespace
}  // namespace servoprog
