// SPDX-License-Identifier: GPL-3.0-or-later
// What messages may quote: never the package key (nor anything of 8 or more
// hex digits), never a control character or a byte that is not UTF-8 as it
// is, and a missing file in one form whichever input it was.
#include <string>
#include <vector>

#include "cli/cli_fixture.h"

namespace {

using namespace servoprog::testing;

// A key of the right length for --key-len 16, and a neighbour of the wrong one.
const std::string kKey = "0123456789abcdef0123456789abcdef";
const std::string kKeyOdd = kKey + "0";

class Messages : public Cli {
 protected:
  fs::path Svo() {
    if (!fs::exists(dir_ / "base.svo")) {
      EXPECT_EQ(Servoprog({"--simulate", "read", "save", (dir_ / "base.svo").string()}).exit_code, 0);
    }
    return dir_ / "base.svo";
  }
  // A preset file of one line, a file of its own each.
  std::string Edit(const std::string& preset_line) {
    return File("p" + std::to_string(presets_++) + ".txt", preset_line + "\n").string();
  }
  int presets_ = 0;
  std::string SettingsFile(const std::string& json) { return File("s.json", json).string(); }
};

// Every path that can quote what the user gave, tried with the key.
TEST_F(Messages, NoPathEchoesTheKey) {
  const std::string svo = Svo().string();
  const std::string out = (dir_ / "out.svo").string();
  const std::string missing = (dir_ / kKey).string();  // a file named by the key
  const std::string in_missing_dir = (dir_ / kKey / "x").string();
  struct Path {
    const char* what;
    Lines args;
    std::string env = {};
  };
  const std::vector<Path> paths = {
      {"update K", {"--simulate", "update", kKey, "--yes"}},
      {"update FILE named K", {"--simulate", "update", missing, "--yes"}},
      {"batch update K", {"--simulate", "batch", "update", kKey, "--yes"}},
      {"package inspect K", {"package", "inspect", kKey}},
      {"package inspect --plain K", {"package", "inspect", "--plain", kKey}},
      {"package decrypt K OUT", {"package", "decrypt", kKey, out}},
      {"package decrypt PKG K/x", {"package", "decrypt", svo, in_missing_dir}},
      {"package encrypt K OUT", {"package", "encrypt", kKey, out}},
      {"show K", {"show", kKey}},
      {"diff K FILE", {"diff", kKey, svo}},
      {"edit K OUT", {"edit", kKey, out, "set", "rztrAngle=5"}},
      {"edit IN K/x", {"edit", svo, in_missing_dir, "set", "rztrAngle=5"}},
      {"batch K", {"--simulate", "batch", kKey}},
      {"open K", {"--simulate", "open", kKey}},
      {"save K/x", {"--simulate", "save", in_missing_dir}},
      {"set rztrAngle=K", {"--simulate", "set", "rztrAngle=" + kKey}},
      {"set K=1", {"--simulate", "set", kKey + "=1"}},
      {"edit set rztrAngle=K", {"edit", svo, out, "set", "rztrAngle=" + kKey}},
      {"--preset K", {"edit", svo, out, "--preset", kKey}},
      {"preset line K", {"edit", svo, out, "--preset", Edit(kKey)}},
      {"preset line rztrAngle=K", {"edit", svo, out, "--preset", Edit("rztrAngle=" + kKey)}},
      {"preset line K=1", {"edit", svo, out, "--preset", Edit(kKey + "=1")}},
      {"--settings K", {"--settings", kKey, "--simulate", "info"}},
      {"settings: unknown key K", {"--settings", SettingsFile("{\"" + kKey + "\": 1}"), "--simulate", "info"}},
      {"settings: package_key K+1", {"--settings", SettingsFile("{\"package_key\": \"" + kKeyOdd + "\"}"), "--simulate", "info"}},
      {"settings: backup_max_files K", {"--settings", SettingsFile("{\"backup_max_files\": \"" + kKey + "\"}"), "--simulate", "info"}},
      {"settings: not JSON", {"--settings", SettingsFile(kKey), "--simulate", "info"}},
      {"--simulate=K", {"--simulate=" + kKey, "info"}},
      {"--sim-save K/x", {"--simulate", "--sim-save", in_missing_dir, "info"}},
      {"--trace K/x", {"--simulate", "--trace", in_missing_dir, "info"}},
      {"--key K+1", {"--key", kKeyOdd, "package", "inspect", svo}},
      {"--key-len 24 with K", {"--key", kKey, "--key-len", "24", "package", "inspect", svo}},
      {"SERVOPROG_PACKAGE_KEY=K+1", {"--simulate", "info"}, "SERVOPROG_PACKAGE_KEY=" + kKeyOdd},
      {"unknown verb K", {"--simulate", kKey}},
      {"--kee=K", {"--kee=" + kKey, "info"}},
      {"--kee K", {"--kee", kKey, "info"}},
      {"--timeout K", {"--timeout", kKey, "info"}},
      {"--count K", {"--count", kKey, "--simulate", "batch", svo}},
      {"--kind K", {"--kind", kKey, "--simulate", "batch", svo}},
      {"--key-len K", {"--key-len", kKey, "package", "inspect", svo}},
      {"wait K", {"--simulate", "wait", kKey}},
      {"package K", {"package", kKey}},
  };
  for (const Path& p : paths) {
    for (const bool json : {false, true}) {
      Lines args = p.args;
      if (json) args.push_back("--json");
      const Outcome r = Servoprog(args, p.env);
      EXPECT_NE(r.exit_code, 0) << p.what;
      EXPECT_FALSE(r.err.empty()) << p.what;
      for (const std::string& text : {r.out, r.err}) {
        EXPECT_EQ(text.find(kKey.substr(0, 8)), std::string::npos) << p.what << ":\n" << text;
        EXPECT_EQ(text.find(kKey.substr(16, 8)), std::string::npos) << p.what << ":\n" << text;
      }
    }
  }
  RecordProperty("key_paths", static_cast<int>(paths.size()));
  std::printf("[ key paths ] %zu\n", paths.size());
}

// Control characters and bytes that are not UTF-8 reach stderr escaped.
TEST_F(Messages, ControlCharactersAreEscaped) {
  const std::string svo = Svo().string();
  const std::string out = (dir_ / "out.svo").string();
  const std::string esc = "5\x1b[2J";
  const std::string bad = "5\xff\xfe";
  struct Case {
    const char* what;
    Lines args;
    const char* shown;
  };
  const std::vector<Case> cases = {
      {"preset line", {"edit", svo, out, "--preset", Edit("rztrAngle=" + esc)}, "\\x1b[2J"},
      {"preset line, bad UTF-8", {"edit", svo, out, "--preset", Edit("rztrAngle=" + bad)}, "\\xff\\xfe"},
      {"preset control name", {"edit", svo, out, "--preset", Edit("rztr\x07" "Angle=5")}, "rztr\\x07Angle"},
      {"set value", {"--simulate", "set", "rztrAngle=" + esc}, "\\x1b[2J"},
      {"set name, bad UTF-8", {"--simulate", "set", "rztr\xc3" "Angle=1"}, "rztr\\xc3Angle"},
      {"edit set", {"edit", svo, out, "set", "ckNB=\x9b" "1"}, "\\x9b"},
      {"file name", {"show", (dir_ / "a\x1b]0;x\x07.svo").string()}, "a\\x1b]0;x\\x07.svo"},
  };
  for (const Case& c : cases) {
    const Outcome r = Servoprog(c.args);
    EXPECT_EQ(r.exit_code, 2) << c.what;
    EXPECT_NE(r.err.find(c.shown), std::string::npos) << c.what << ": " << r.err;
    for (char ch : r.err) {
      const auto b = static_cast<unsigned char>(ch);
      EXPECT_TRUE(b == '\n' || (b >= 0x20 && b < 0x7F)) << c.what << ": byte " << int(b) << " in " << r.err;
    }
  }
}

// A missing input file is said one way, whichever input it was.
TEST_F(Messages, AMissingFileIsSaidOneWay) {
  const std::string svo = Svo().string();
  const std::string out = (dir_ / "out.svo").string();
  const std::string missing = (dir_ / "missing file").string();
  const std::vector<Lines> paths = {
      {"show", missing},
      {"diff", svo, missing},
      {"edit", missing, out, "set", "rztrAngle=5"},
      {"edit", svo, out, "--preset", missing},
      {"--simulate", "open", missing},
      {"--simulate", "batch", missing},
      {"--simulate", "update", missing, "--yes"},
      {"--simulate", "batch", "update", missing, "--yes"},
      {"package", "inspect", missing},
      {"package", "inspect", "--plain", missing},
      {"package", "decrypt", missing, out},
      {"package", "encrypt", missing, out},
      {"--settings", missing, "--simulate", "info"},
      {"--simulate=" + missing, "info"},
  };
  for (const Lines& args : paths) {
    const Outcome r = Servoprog(args);
    EXPECT_EQ(r.exit_code, 2) << args[0] << " " << args[1];
    EXPECT_NE(r.err.find("servoprog: cannot open '" + missing + "': no such file or directory\n"), std::string::npos)
        << args[0] << " " << args[1] << ": " << r.err;
    // Said once, and the window's error box is not said besides.
    EXPECT_EQ(r.err.find("Cannot open file"), std::string::npos) << r.err;
  }
}

// Without HOME and XDG_DATA_HOME there is no folder for backups: a run that
// would keep one says once that it cannot.
TEST_F(Messages, BackupsOffForWantOfAHomeAreSaidOnce) {
  const std::string warning = "servoprog: warning: neither HOME nor XDG_DATA_HOME is set, so no backups are kept";
  const Outcome r = Servoprog({"--simulate", "read", "write", "write"}, "HOME= XDG_DATA_HOME=");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto at = r.err.find(warning);
  ASSERT_NE(at, std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(warning, at + 1), std::string::npos) << r.err;
  // A folder named in the settings keeps them; an empty one turns them off without a word.
  const std::string folder = (dir_ / "kept").string();
  for (const std::string& setting : {"\"" + folder + "\"", std::string("\"\"")}) {
    const std::string settings = File("b.json", "{\"backup_folder\": " + setting + "}").string();
    const Outcome named = Servoprog({"--settings", settings, "--simulate", "write"}, "HOME= XDG_DATA_HOME=");
    ASSERT_EQ(named.exit_code, 0) << named.err;
    EXPECT_EQ(named.err, "") << setting;
  }
  EXPECT_TRUE(fs::exists(folder + "-emulated"));
}

// Runs that succeed quote file names too (what was decrypted into what, the
// file shown): a file named by the key is hidden there as in the JSON. The
// window's failed recording is said the same way.
TEST_F(Messages, SuccessfulRunsHideAKeyInAFileNameToo) {
  const std::string plain = File(kKey + ".txt", "@0A1Bsv2020\r\n$0000\r\n").string();
  const std::string pkg = (dir_ / (kKey + ".sfw")).string();
  const std::string back = (dir_ / (kKey + "-back.txt")).string();
  const std::string svo = (dir_ / (kKey + ".svo")).string();
  fs::copy_file(Svo(), svo);
  const std::vector<Lines> runs = {
      {"package", "encrypt", plain, pkg},
      {"package", "decrypt", pkg, back},
      {"package", "inspect", pkg},
      {"show", svo},
  };
  for (const Lines& args : runs) {
    for (const bool json : {false, true}) {
      Lines with = args;
      if (json) with.push_back("--json");
      const Outcome r = Servoprog(with);
      EXPECT_EQ(r.exit_code, 0) << args[1] << ": " << r.err;
      EXPECT_NE(r.out.find("<hidden>"), std::string::npos) << args[1] << ":\n" << r.out;
      for (const std::string& text : {r.out, r.err})
        EXPECT_EQ(text.find(kKey.substr(0, 8)), std::string::npos) << args[1] << ":\n" << text;
    }
  }
  if (!SERVOPROG_HAS_WINDOW) return;
  const Outcome window = Servoprog({"--simulate", "--record", (dir_ / kKey / "r.json").string()},
                                   "QT_QPA_PLATFORM=offscreen SERVOPROG_QUIT_WHEN=servo");
  EXPECT_EQ(window.exit_code, 2) << window.err;
  EXPECT_NE(window.err.find("<hidden>"), std::string::npos) << window.err;
  EXPECT_EQ(window.err.find(kKey.substr(0, 8)), std::string::npos) << window.err;
}

}  // namespace
