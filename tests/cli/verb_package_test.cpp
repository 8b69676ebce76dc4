// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/verb_package.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "cipher/package_cipher.h"
#include "firmware/firmware_script.h"
#include "support/temp_dir.h"

namespace servoprog::cli {
namespace {

namespace fs = std::filesystem;

// The lines are CRLF: an '@' header, a '$' line, an Intel HEX record of 16 data bytes at 0x0100,
// and an end-of-file record. The round-trip test expects exactly these counts and this address
// range back from inspect.
const char kScript[] =
    "@0A1BAB CD 12\r\n"
    "$0102\r\n"
    ":10010000000102030405060708090A0B0C0D0E0F77\r\n"
    ":00000001FF\r\n";

class PackageVerbs : public servoprog::testing::TempDirTest {
 protected:
  void SetUp() override {
    // Each test starts with the default package key, and key_len_ 16 matches a 32-hex-digit key.
    key_ = util::SecretText(std::string_view(kDefaultPackageKeyHex));
  }

  void Write(const std::string& name, const std::string& text) const {
    std::ofstream(Path(name), std::ios::binary) << text;
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Clearing the streams and the result means each run's assertions see only its own output. The
  // context refers to fixture members, so it must not outlive the fixture.
  VerbContext Ctx(bool json = false) {
    out_.str("");
    err_.str("");
    result_ = nlohmann::json::object();
    return VerbContext{
        .out = out_, .err = err_, .json = json, .result = result_, .settings = settings_, .package_key = key_,
        .key_len = key_len_, .plain = plain_};
  }

  // This counts entries directly in the test directory, which shows that no temporary or partial
  // file was left.
  std::size_t dir_entries() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
  }

  Settings settings_;
  util::SecretText key_;
  int key_len_ = 16;
  bool plain_ = false;
  std::ostringstream out_, err_;
  nlohmann::json result_;
};

TEST_F(PackageVerbs, EncryptDecryptInspectRoundTrip) {
  Write("script.txt", kScript);
  {
    auto ctx = Ctx();
    ASSERT_EQ(RunPackageEncrypt(Path("script.txt"), Path("fw.sfw"), ctx), kExitOk) << err_.str();
    EXPECT_NE(out_.str().find("fw.sfw"), std::string::npos);
  }
  auto jctx = Ctx(true);
  ASSERT_EQ(RunPackageDecrypt(Path("fw.sfw"), Path("back.txt"), jctx), kExitOk) << err_.str();
  EXPECT_EQ(Read("back.txt"), kScript);
  EXPECT_EQ(out_.str(), "");  // --json writes only the result
  EXPECT_EQ(result_["result"], 1);
  // sizeof counts the literal's terminating NUL, hence the - 1.
  EXPECT_EQ(result_["bytes"], sizeof kScript - 1);

  auto ctx = Ctx();
  ASSERT_EQ(RunPackageInspect(Path("fw.sfw"), ctx), kExitOk) << err_.str();
  const std::string text = out_.str();
  for (const char* want : {"ModelCode 0A 1B", "ModuleName \"ABCD12\"", "Lines: 4", "Erase lines: 1",
                           "Data lines: 1", "Data bytes: 16", "Address range: 0x0100-0x010F"})
    EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;

  // Inspect writes nothing anywhere.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 3);
}

TEST_F(PackageVerbs, InspectReportsFailingLinesWithExitOne) {
  plain_ = true;
  Write("script.txt", std::string(kScript) + "$0G\r\n:3F000000" + std::string(119, 'A') + "\r\n");
  auto ctx = Ctx(true);
  EXPECT_EQ(RunPackageInspect(Path("script.txt"), ctx), kExitFailed);
  EXPECT_EQ(result_["header"]["model_code"], "0A 1B");
  EXPECT_EQ(result_["lines"], 6);
  ASSERT_EQ(result_["issues"].size(), 2u);
  EXPECT_EQ(result_["issues"][0]["line"], 5);
  EXPECT_EQ(result_["issues"][0]["message"], "'$0G' is not a valid integer value");
  EXPECT_EQ(result_["issues"][1]["line"], 6);
  // The line's number is said once, by the listing.
  EXPECT_EQ(result_["issues"][1]["message"], "too long for a data record: 128 characters, at most 127 fit");
  auto text = Ctx(false);
  err_.str("");
  EXPECT_EQ(RunPackageInspect(Path("script.txt"), text), kExitFailed);
  EXPECT_NE(out_.str().find("\nLine 6: too long for a data record: 128 characters"), std::string::npos) << out_.str();
}

TEST_F(PackageVerbs, BadKeysAreUsageErrorsThatNeverShowTheKey) {
  Write("script.txt", kScript);
  struct Case {
    std::string key;
    int key_len;
    const char* says;
  } cases[] = {
      {"00112233445566778899aabbccddeeff00", 16, "32 hex digits"},
      {"0011223344556677", 16, "32 hex digits"},
      {"zz112233445566778899aabbccddeeff", 16, "not a hex digit"},
      {"00112233445566778899aabbccddeeff", 24, "48 hex digits"},
      {"00112233445566778899aabbccddeeff", 20, "密钥长度只能为16，24，32"},
      {"", 16, "no package key"},
  };
  for (const Case& c : cases) {
    key_ = util::SecretText(std::string_view(c.key));
    key_len_ = c.key_len;
    // All three verbs must refuse each case with a usage exit before any file is written.
    for (int verb = 0; verb < 3; ++verb) {
      auto ctx = Ctx();
      const int code = verb == 0   ? RunPackageEncrypt(Path("script.txt"), Path("fw.sfw"), ctx)
                       : verb == 1 ? RunPackageDecrypt(Path("script.txt"), Path("out.txt"), ctx)
                                   : RunPackageInspect(Path("script.txt"), ctx);
      EXPECT_EQ(code, kExitUsage) << c.key << " verb " << verb;
      EXPECT_NE(err_.str().find(c.says), std::string::npos) << err_.str();
      if (!c.key.empty()) {
        // No part of the key, checked by its first 8 characters, may appear in the error text.
        EXPECT_EQ(err_.str().find(c.key.substr(0, 8)), std::string::npos) << err_.str();
      }
    }
  }
  EXPECT_FALSE(fs::exists(Path("fw.sfw")));
  EXPECT_FALSE(fs::exists(Path("out.txt")));
}

TEST_F(PackageVerbs, DecryptFailuresNameTheFile) {
  Write("script.txt", kScript);
  {
    auto ctx = Ctx();
    ASSERT_EQ(RunPackageEncrypt(Path("script.txt"), Path("fw.sfw"), ctx), kExitOk);
  }
  std::string pkg = Read("fw.sfw");
  // short.sfw loses its last 16 bytes and odd.sfw gains one, giving results -3 and -2 below.
  Write("short.sfw", pkg.substr(0, pkg.size() - 16));
  Write("odd.sfw", pkg + "x");
  struct Case {
    std::string file;
    std::string out;
    int result;
    const char* says;
    std::string names;
  } cases[] = {
      {"missing.sfw", "out.txt", 0, "cannot open '", "missing.sfw': no such file or directory"},
      {"fw.sfw", "no/dir/out.txt", 0, "cannot create", "no/dir/out.txt': no such file or directory"},
      {"", "out.txt", 0, "cannot open '", "': is a directory"},
      {"fw.sfw", "", 0, "cannot create", "': is a directory"},
      {"script.txt", "out.txt", -1, "wrong key, or not a firmware package", "script.txt"},
      {"odd.sfw", "out.txt", -2, "size does not fit", "odd.sfw"},
      {"short.sfw", "out.txt", -3, "cut short", "short.sfw"},
  };
  for (const Case& c : cases) {
    auto ctx = Ctx(true);
    EXPECT_EQ(RunPackageDecrypt(Path(c.file), Path(c.out), ctx), kExitUsage) << c.file;
    EXPECT_EQ(result_["result"], c.result) << c.file;
    EXPECT_NE(err_.str().find(c.says), std::string::npos) << err_.str();
    EXPECT_NE(err_.str().find(c.names), std::string::npos) << err_.str();
    EXPECT_FALSE(fs::exists(Path("out.txt")));
  }
  // Four entries: script.txt, fw.sfw, short.sfw and odd.sfw.
  EXPECT_EQ(dir_entries(), 4u);  // no temporary file left behind
  // Inspect maps the same results.
  auto ctx = Ctx(true);
  EXPECT_EQ(RunPackageInspect(Path("short.sfw"), ctx), kExitUsage);
  EXPECT_EQ(result_["result"], -3);
}

TEST_F(PackageVerbs, OutputsAreWrittenThroughLinksAndDevicesStayDevices) {
  Write("script.txt", kScript);
  fs::create_directory(Path("real"));
  Write("real/fw.sfw", "old");
  // The link target is relative, so it resolves from the link's own directory to real/fw.sfw.
  fs::create_symlink("real/fw.sfw", Path("link.sfw"));
  {
    auto ctx = Ctx();
    ASSERT_EQ(RunPackageEncrypt(Path("script.txt"), Path("link.sfw"), ctx), kExitOk) << err_.str();
  }
  // The output was written through the link: the link is still there and the target's contents
  // changed.
  EXPECT_TRUE(fs::is_symlink(Path("link.sfw")));
  EXPECT_NE(Read("real/fw.sfw"), "old");
  {
    auto ctx = Ctx();
    ASSERT_EQ(RunPackageDecrypt(Path("link.sfw"), "/dev/null", ctx), kExitOk) << err_.str();
  }
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  {
    auto ctx = Ctx();
    // Writing to /dev/full fails with ENOSPC, which is reported as a create failure naming the
    // device; the device itself must stay a character file.
    EXPECT_EQ(RunPackageDecrypt(Path("link.sfw"), "/dev/full", ctx), kExitUsage);
    EXPECT_NE(err_.str().find("cannot create '/dev/full': no space left on device"), std::string::npos) << err_.str();
  }
  EXPECT_TRUE(fs::is_character_file("/dev/full"));
}

TEST_F(PackageVerbs, InspectRefusesWhatIsNotAFileBeforeReadingIt) {
  for (bool plain : {true, false}) {
    plain_ = plain;
    // /dev/zero never reaches end of file, so it must be refused by its file type before any
    // reading starts.
    const std::pair<std::string, std::string> cases[] = {
        {dir_.string(), "is a directory"},
        {"/dev/zero", "not a regular file"},
    };
    for (const auto& [path, says] : cases) {
      auto ctx = Ctx();
      EXPECT_EQ(RunPackageInspect(path, ctx), kExitUsage);
      EXPECT_NE(err_.str().find(says), std::string::npos) << err_.str();
      if (!plain) {
        EXPECT_EQ(result_["result"], 0);
      }
    }
  }
}

TEST_F(PackageVerbs, InspectEscapesControlsAndBoundsTheProblemsItLists) {
  plain_ = true;
  // The header carries an escape sequence, and each of the 1000 "$" lines is one problem.
  std::string script = "@0A1B\x1b[2JX\r\n";
  for (int i = 0; i < 1000; ++i) script += "$\n";
  Write("bad.txt", script);
  auto ctx = Ctx();
  EXPECT_EQ(RunPackageInspect(Path("bad.txt"), ctx), kExitFailed);
  EXPECT_EQ(out_.str().find('\x1b'), std::string::npos);
  EXPECT_NE(out_.str().find("ModuleName \"\\x1b[2JX\""), std::string::npos) << out_.str();
  // The text lists kMaxIssueDetails problems and sums up the rest: 1000 - 900 = 100 listed.
  EXPECT_NE(out_.str().find("... and 900 more problems"), std::string::npos);
  EXPECT_NE(err_.str().find("1000 problems would stop an update"), std::string::npos) << err_.str();
  EXPECT_EQ(result_["issues"].size(), kMaxIssueDetails);
  EXPECT_EQ(result_["issue_count"], 1000);
}

// The module name is single-byte text: shown decoded from Windows-1252, as
// the update's question shows it, in the text and in the JSON alike.
TEST_F(PackageVerbs, InspectShowsAModuleNameWithHighBytesDecoded) {
  plain_ = true;
  // The literal is split so that \xC9 does not swallow the following C and D as more hex digits.
  Write("high.txt", "@0A1BAB\xC9" "CD\r\n");
  auto ctx = Ctx();
  EXPECT_EQ(RunPackageInspect(Path("high.txt"), ctx), kExitOk) << err_.str();
  EXPECT_NE(out_.str().find("ModuleName \"AB\u00C9CD\""), std::string::npos) << out_.str();
  auto jctx = Ctx(true);
  EXPECT_EQ(RunPackageInspect(Path("high.txt"), jctx), kExitOk) << err_.str();
  EXPECT_EQ(result_["header"]["module_name"], "AB\u00C9CD");
}

}  // namespace
}  // namespace servoprog::cli
