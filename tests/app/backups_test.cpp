// SPDX-License-Identifier: GPL-3.0-or-later
// Backups: naming, never overwriting, pruning, and an unwritable folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <thread>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/backups.h"
#include "link/commands.h"
#include "support/core_rig.h"
#include "support/temp_dir.h"

namespace servoprog {
namespace {

namespace fs = std::filesystem;

class Backups : public servoprog::testing::TempDirTest {
 protected:
  BackupStore Store(std::size_t cap, std::string folder = {}) {
    return BackupStore(folder.empty() ? (dir_ / "b").string() : folder, cap, [this] { return now_; },
                       [this](const std::string& m) { warnings_.push_back(m); });
  }
  std::chrono::system_clock::time_point now_{std::chrono::seconds(1797465600)};  // 2026-12-17 00:00:00 UTC
  std::vector<std::string> warnings_;
};

TEST_F(Backups, NamesBySanitisedNameVersionAndTimeAndNeverOverwrites) {
  BackupStore store = Store(10);
  ParamBlock block{};
  block[4] = 22;
  const std::string first = store.Keep(block, "SV 2020 ", "V02010A").value_or("");
  EXPECT_EQ(fs::path(first).filename(), "SV_2020_V02010A_20261217-000000-000.svo");
  block[4] = 23;
  const std::string second = store.Keep(block, "SV 2020 ", "V02010A").value_or("");
  EXPECT_EQ(fs::path(second).filename(), "SV_2020_V02010A_20261217-000000-000-1.svo");
  std::ifstream in(first, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  ASSERT_EQ(bytes.size(), kParamBlockSize);
  EXPECT_EQ(bytes[4], 22);
  EXPECT_EQ(BackupStore::SanitiseName("../é*/x"), "_______x");
  EXPECT_EQ(BackupStore::SanitiseName("***"), "servo");
}

TEST_F(Backups, PrunesTheOldestPastTheCap) {
  BackupStore store = Store(3);
  std::vector<std::string> kept;
  for (int i = 0; i < 5; ++i) {
    now_ += std::chrono::seconds(1);
    kept.push_back(store.Keep(ParamBlock{}, "S", "V1").value_or(""));
  }
  const auto list = BackupStore::List(store.Folder());
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].path, kept[4]);
  EXPECT_EQ(list[2].path, kept[2]);
  EXPECT_FALSE(fs::exists(kept[0]));
}

// Sets a file's modification time, as a user's tools (touch, cp -p) would.
void SetMtime(const fs::path& file, std::chrono::system_clock::time_point when) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
  const timespec t{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
  const timespec times[2] = {t, t};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

void WriteBytes(const fs::path& file, std::size_t size) { std::ofstream(file, std::ios::binary) << std::string(size, 'x'); }

// A folder the user also keeps their own files in: pruning touches only what
// Keep wrote, however old or backup-like the user's files look.
TEST_F(Backups, PruningLeavesEveryFileItDidNotWrite) {
  const fs::path folder = dir_ / "b";
  fs::create_directories(folder);
  const auto old = std::chrono::system_clock::time_point(std::chrono::seconds(1577836800));  // 2020-01-01
  struct UserFile {
    const char* name;
    std::size_t size;
    std::chrono::system_clock::time_point mtime;
  };
  const UserFile user_files[] = {
      {"my_tuned.svo", kParamBlockSize, old},
      // A backup's name, but copied in without its time (cp without -p).
      {"SV_V1_20200101-000000-000.svo", kParamBlockSize, old + std::chrono::hours(5)},
      // A backup's name and time, but not one block.
      {"SV_V1_20200101-000000-000-1.svo", 12, old},
      // Names that only look alike.
      {"SV_20200101-000000-000.svo", kParamBlockSize, old},
      {"SV_V1_20201301-000000-000.svo", kParamBlockSize, old},
      {"SV_V1_20200101-000000-000.svo.bak", kParamBlockSize, old},
  };
  for (const UserFile& f : user_files) {
    WriteBytes(folder / f.name, f.size);
    SetMtime(folder / f.name, f.mtime);
  }
  // A backup-like directory and a link to a backup-like file are not ours either.
  fs::create_directory(folder / "SV_V1_20200101-000000-001.svo");
  fs::create_symlink(folder / "my_tuned.svo", folder / "SV_V1_20200101-000000-002.svo");

  BackupStore store = Store(1, folder.string());
  std::string last;
  for (int i = 0; i < 3; ++i) {
    now_ += std::chrono::seconds(1);
    last = store.Keep(ParamBlock{}, "S", "V1").value_or("");
  }
  for (const UserFile& f : user_files) EXPECT_TRUE(fs::exists(folder / f.name)) << f.name;
  EXPECT_TRUE(fs::is_directory(folder / "SV_V1_20200101-000000-001.svo"));
  EXPECT_TRUE(fs::is_symlink(folder / "SV_V1_20200101-000000-002.svo"));
  const auto list = BackupStore::List(folder.string());
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].path, last);
  EXPECT_TRUE(warnings_.empty());
}

// Backups from before a clock was set back look newer than the new one: the
// new one stays, the cap holds, and the user is told once.
TEST_F(Backups, ACapFilledWithFutureDatesKeepsTheNewBackupAndWarns) {
  BackupStore ahead = Store(2);
  now_ += std::chrono::hours(24 * 365);
  ahead.Keep(ParamBlock{}, "S", "V1");
  now_ += std::chrono::seconds(1);
  ahead.Keep(ParamBlock{}, "S", "V1");
  ASSERT_TRUE(warnings_.empty());

  now_ -= std::chrono::hours(24 * 365);
  BackupStore store = Store(2);
  store.Keep(ParamBlock{}, "S", "V1");
  now_ += std::chrono::seconds(1);
  const std::string second = store.Keep(ParamBlock{}, "S", "V1").value_or("");
  EXPECT_TRUE(fs::exists(second));
  const auto list = BackupStore::List(store.Folder());
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].path, second);  // behind the one from the future that is left
  ASSERT_EQ(warnings_.size(), 1u);
  EXPECT_NE(warnings_[0].find("dated after the current time (2026-12-17 00:00:01 UTC)"), std::string::npos)
      << warnings_[0];
}

// Two runs with a cap of one, each adding and pruning at once: without a
// lock around the two, each could prune the other's fresh backup and leave
// none. Whatever the interleaving, the newest stays.
TEST_F(Backups, RunsPruningTheSameFolderAtOnceLeaveTheNewestBackup) {
  for (int round = 0; round < 300; ++round) {
    now_ += std::chrono::seconds(1);
    BackupStore first = Store(1), second = Store(1);
    std::optional<std::string> kept[2];
    std::atomic<int> ready{0};
    auto keep = [&](BackupStore& store, const char* name, std::optional<std::string>& out) {
      ++ready;
      while (ready.load() < 2) {
      }
      out = store.Keep(ParamBlock{}, name, "V1");
    };
    std::thread a(keep, std::ref(first), "A", std::ref(kept[0]));
    std::thread b(keep, std::ref(second), "B", std::ref(kept[1]));
    a.join();
    b.join();
    const std::vector<BackupEntry> left = BackupStore::List((dir_ / "b").string());
    ASSERT_EQ(left.size(), 1u) << "round " << round;
    EXPECT_TRUE(left[0].path == kept[0] || left[0].path == kept[1]) << left[0].path;
  }
  EXPECT_TRUE(warnings_.empty());
}

TEST_F(Backups, AnUnwritableFolderWarnsOnceAndKeepsNothing) {
  // A file where the folder should be stops root as well as anyone.
  std::ofstream(dir_ / "file") << "x";
  BackupStore store = Store(10, (dir_ / "file" / "backups").string());
  EXPECT_EQ(store.Keep(ParamBlock{}, "S", "V1"), std::nullopt);
  EXPECT_EQ(store.Keep(ParamBlock{}, "S", "V1"), std::nullopt);
  ASSERT_EQ(warnings_.size(), 1u);
  EXPECT_NE(warnings_[0].find("not a directory"), std::string::npos) << warnings_[0];
}

// The core keeps the servo's block before Write and Default without an
// exchange or a log line of its own.
TEST_F(Backups, WriteAndDefaultKeepTheServosBlockWithNoExtraTraffic) {
  Settings settings = DefaultSettings();
  const std::string folder = (dir_ / "core").string();
  settings.backup_folder = folder;
  Scenario scenario = DefaultScenario();
  scenario.servo->params[60] = 0x5A;  // a carried byte the backup must hold
  testing::CoreRig rig(scenario, std::move(settings));
  testing::CoreRig plain(scenario);  // backups off
  for (testing::CoreRig* r : {&rig, &plain}) {
    r->Tick();  // plug-in read
    r->core.Editor().SetControlByUser("rztrAngle", "100");
    r->Mark();
    r->core.img5Click();
    EXPECT_EQ(r->NewLines(), (std::vector<std::string>{"Success write parameter!"}));
  }
  EXPECT_EQ(rig.controller.Received(), plain.controller.Received());
  auto list = BackupStore::List(folder);
  ASSERT_EQ(list.size(), 1u);
  std::ifstream in(list[0].path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  ASSERT_EQ(bytes.size(), kParamBlockSize);
  EXPECT_EQ(static_cast<std::uint8_t>(bytes[4]), 22);  // as the servo held it, before the write
  EXPECT_EQ(static_cast<std::uint8_t>(bytes[60]), 0x5A);
  EXPECT_EQ(rig.core.LastBackup(), list[0].path);

  rig.Mark();
  rig.core.vgcrnrbtnCornerButton9Click();
  plain.Mark();
  plain.core.vgcrnrbtnCornerButton9Click();
  EXPECT_EQ(rig.NewLines(), (std::vector<std::string>{"Success to default!"}));
  EXPECT_EQ(rig.controller.Received(), plain.controller.Received());
  EXPECT_EQ(BackupStore::List(folder).size(), 2u);
}

// A batch step names the backup its own Write kept: when its re-read fails
// there is none, whatever the servo before it left.
TEST_F(Backups, ABatchStepWhoseWriteKeptNoBackupNamesNone) {
  Settings settings = DefaultSettings();
  const std::string folder = (dir_ / "core").string();
  settings.backup_folder = folder;
  testing::CoreRig rig(DefaultScenario(), std::move(settings));
  rig.Tick();
  const std::string file = (dir_ / "p.svo").string();
  ASSERT_TRUE(rig.core.SaveFile(file));
  const auto first = rig.core.ProgramServo(file, "full", false);
  ASSERT_TRUE(first.Ok()) << first.message;
  ASSERT_FALSE(first.data.backup.empty());

  rig.controller.AddFault(
      {cmdReadParams, static_cast<std::uint32_t>(rig.Sent(cmdReadParams) + 1), FaultKind::Timeout});
  const auto second = rig.core.ProgramServo(file, "full", false);
  EXPECT_EQ(second.outcome, util::CommandOutcome::kFailed);
  EXPECT_EQ(second.data.backup, "");
  EXPECT_EQ(rig.core.LastBackup(), first.data.backup);
  EXPECT_EQ(BackupStore::List(folder).size(), 1u);
}

}  // namespace
}  // namespace servoprog
