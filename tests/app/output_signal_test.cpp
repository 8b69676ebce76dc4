// SPDX-License-Identifier: GPL-3.0-or-later
// Every output goes through the one atomic writer: a signal that ends the
// process in the middle of an output leaves the old file whole and no
// temporary file beside it. Each case runs in a forked child that raises the
// signal just before the writer's rename.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "app/backups.h"
#include "cipher/package_cipher.h"
#include "servo/param_files.h"
#include "sim/scenario.h"
#include "support/core_rig.h"
#include "support/temp_dir.h"
#include "util/file_io.h"

namespace servoprog {
namespace {

namespace fs = std::filesystem;

int g_signal = 0;
void RaiseSignal() { ::raise(g_signal); }

class OutputSignalTest : public servoprog::testing::TempDirTest {
 protected:
  void Put(const std::string& name, const std::string& content) const {
    std::ofstream(Path(name), std::ios::binary) << content;
  }
  std::string Get(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Runs `output` in a child that gets `sig` just before its rename; the
  // child must end by that signal.
  void RunInChild(int sig, const std::function<void()>& output) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      g_signal = sig;
      util::SetBeforeRenameHook(RaiseSignal);
      output();
      ::_exit(0);  // the signal did not end it
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ran to its end";
    EXPECT_EQ(WTERMSIG(status), sig);
  }
};

Settings NoBackups() {
  Settings s = DefaultSettings();
  s.backup_folder.clear();
  return s;
}

TEST_F(OutputSignalTest, NoTemporaryAndTheOldFileWholeOnEveryOutput) {
  const std::string old(95, 'o');
  const std::vector<std::uint8_t> key(16, 0x2B);
  struct Output {
    const char* name;
    std::string target;  // the file that keeps its old content; empty: a new name
    std::function<void()> run;
  };
  const std::vector<Output> outputs = {
      {"save", "p.svo",
       [&] {
         testing::CoreRig rig(DefaultScenario(), NoBackups());
         (void)rig.core.SaveFile(Path("p.svo"));
       }},
      {"edit", "p.svo",
       [&] {
         // What `edit` does offline: the file commands on an editor of their own.
         struct View : ParamView {
           void AppendLog(const std::string&) override {}
           void SetLabel(LabelSlot, const std::string&) override {}
           void SetDefaultEnabled(bool) override {}
           void ShowError(const std::string&) override {}
           std::optional<std::string> AskOpenFile(const std::string&, int) override { return {}; }
           std::optional<std::string> AskSaveFile(const std::string&) override { return {}; }
         } view;
         ParamEditor editor;
         ServoState servo;
         servo.module_kind = ModuleKind::mkFull;
         ParamFiles files(editor, servo, view);
         (void)files.SaveFile(Path("p.svo"));
       }},
      {"backup", "",
       [&] {
         BackupStore store(Path("backups"), 10);
         (void)store.Keep(ParamBlock{}, "SV", "V1");
       }},
      {"package decrypt", "p.svo",
       [&] {
         TXAes cipher;
         (void)cipher.AESDecFile(Path("pkg.sfw"), Path("p.svo"), key);
       }},
      {"sim-save", "p.svo",
       [&] {
         (void)SaveScenarioFile(Path("p.svo"), DefaultScenario());
       }},
  };
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    for (const Output& output : outputs) {
      SCOPED_TRACE(std::string(output.name) + ", signal " + std::to_string(sig));
      fs::remove_all(dir_);
      fs::create_directory(dir_);
      fs::create_directory(Path("backups"));
      Put("p.svo", old);
      {
        TXAes cipher;
        Put("plain.txt", "@0102SERVO\n");
        ASSERT_TRUE(cipher.AESEncFile(Path("plain.txt"), Path("pkg.sfw"), key));
      }
      const std::vector<std::string> before = Entries();
      RunInChild(sig, output.run);
      EXPECT_EQ(Entries(), before);
      EXPECT_EQ(Get("p.svo"), old);
    }
  }
}

}  // namespace
}  // namespace servoprog
