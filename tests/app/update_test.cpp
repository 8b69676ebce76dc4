// SPDX-License-Identifier: GPL-3.0-or-later
// The UPF handler on the whole core: the poll stops for the run, the
// successful end makes the poll announce the servo again with its new
// firmware, and the "1.2" adapter gets a real Read.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/backups.h"
#include "firmware/boot_protocol.h"
#include "link/commands.h"
#include "support/core_rig.h"
#include "support/temp_dir.h"
#include "support/update_packages.h"

namespace servoprog::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;

Scenario FlashingServo(const std::string& product = "USB Servo Programmer") {
  ServoScenario servo = DefaultServo();
  servo.boot.flashed_version = std::array<std::uint8_t, 3>{3, 1, 0};
  Scenario s = WithServo(servo);
  s.adapter.product = product;
  return s;
}

std::vector<std::string> Script(std::size_t records) {
  std::vector<std::string> lines = {HeaderLine("0A1B", "sv2020"), "$0000"};  // the servo is "SV*2020*"
  for (std::size_t k = 0; k < records; ++k) lines.push_back(DataRecord(static_cast<std::uint16_t>(k * 16), RecordBytes(k)));
  return lines;
}

TEST(UpdateClick, SuccessRestartsThePollWhichAnnouncesTheNewFirmware) {
  CoreRig rig(FlashingServo());
  rig.Tick();  // the servo is identified
  ASSERT_EQ(rig.core.GetModuleKind(), ModuleKind::mkFull);
  rig.Mark();
  rig.view.answers.push_back(WritePackage("click.sfw", Script(4)));
  rig.core.imgUPFClick();

  EXPECT_EQ(rig.core.LastUpdate().exit, UpdateExit::Success);
  EXPECT_THAT(rig.NewLines(), ElementsAre("Boot Version:V1.3", "83%", "Success Update!"));
  EXPECT_EQ(rig.view.calls.front(), "update running");
  EXPECT_EQ(rig.view.calls.back(), "update ended");
  EXPECT_TRUE(rig.core.PollTimerRunning());
  EXPECT_EQ(rig.core.GetModuleKind(), ModuleKind::mkNone);
  EXPECT_EQ(rig.view.progress.back(), std::make_pair(std::size_t{6}, std::size_t{6}));

  rig.Mark();
  rig.Tick();
  EXPECT_THAT(rig.NewLines(), Contains("Servo plug-in!"));
  EXPECT_EQ(rig.core.Labels().at(LabelSlot::kFullFirmware), std::string(kLabelFirmware) + FirmwareVersionText(3, 1, 0));
}

// Name bytes from 0x80 up: the servo's name as its block holds it and the
// package's module name are the same single-byte text, compared byte for
// byte (Windows-1252 letters ignoring case), counted one byte a character,
// and shown decoded the same way.
TEST(UpdateClick, NamesWithHighBytesCompareCountAndShowAsTheServoStoresThem) {
  struct Case {
    const char* name;
    std::string servo_name;  // block bytes 64-71
    std::string module;      // header positions 6-13
    bool unidentified;       // the servo's status turns unidentified before the click
    UpdateExit exit;
    const char* question;    // the module as the question shows it; nullptr: not asked
    const char* label;       // "Servo Name: " + this
  } cases[] = {
      {"same bytes", "SV\xE9" "2020", "SV\xE9" "2020", false, UpdateExit::Success, nullptr, "SV\u00E92020"},
      {"accented letter in the other case", "sv\xE9" "2020", "SV\xC9" "2020", false, UpdateExit::Success, nullptr,
       "sv\u00E92020"},
      {"another letter", "SV\xE9" "2020", "SV\xE8" "2020", false, UpdateExit::WrongModule, nullptr, "SV\u00E92020"},
      {"one character, unidentified: asked", "\xE9", "AB\xC9" "CD", true, UpdateExit::Success, "AB\u00C9CD",
       "\u00E9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServoScenario servo = DefaultServo();
    std::fill(servo.params.begin() + 64, servo.params.begin() + 72, std::uint8_t{0});
    std::copy(c.servo_name.begin(), c.servo_name.end(), servo.params.begin() + 64);
    Scenario scenario = WithServo(servo);
    // The second status reply's middle version byte is no longer 1.
    if (c.unidentified) scenario.faults = {{cmdStatus, 2, FaultKind::Replace, 0, 7, 0}};
    CoreRig rig(scenario);
    rig.Tick();
    EXPECT_EQ(rig.core.Labels().at(LabelSlot::kFullServoName), std::string(kLabelServoName) + c.label);
    if (c.unidentified) {
      rig.Tick();
      ASSERT_EQ(rig.core.GetModuleKind(), ModuleKind::mkNone);
    }
    rig.view.answers.push_back(WritePackage("names.sfw", {HeaderLine("0A1B", c.module), "$0000"}));
    rig.view.confirmations.push_back(UpdateAnswer::Yes);
    rig.core.imgUPFClick();
    EXPECT_EQ(rig.core.LastUpdate().exit, c.exit);
    if (c.question == nullptr) {
      EXPECT_TRUE(rig.view.questions.empty());
    } else {
      ASSERT_EQ(rig.view.questions.size(), 1u);
      EXPECT_THAT(rig.view.questions[0], ::testing::HasSubstr(std::string("module [ ") + c.question + " ]"));
      EXPECT_EQ(rig.core.LastUpdate().module_name, c.question);
    }
  }
}

TEST(UpdateClick, KeepsThePlugInBlockBeforeTheFirstEraseOnly) {
  const testing::TempDir temp;
  const std::filesystem::path& dir = temp.path();
  Settings settings = DefaultSettings();
  const std::string folder = (dir / "b").string();
  settings.backup_folder = folder;
  ServoScenario servo = DefaultServo();
  servo.boot.flashed_version = std::array<std::uint8_t, 3>{3, 1, 0};
  servo.params[60] = 0x5A;  // a carried byte the backup must hold
  CoreRig rig(WithServo(servo), std::move(settings));
  rig.Tick();

  // Refused before anything is erased: no backup.
  rig.view.answers.push_back(WritePackage("wrong.sfw", {HeaderLine("0A1C", "sv2020")}));
  rig.core.imgUPFClick();
  EXPECT_EQ(rig.core.LastUpdate().exit, UpdateExit::WrongModel);
  EXPECT_TRUE(BackupStore::List(folder).empty());

  rig.view.answers.push_back(WritePackage("good.sfw", Script(2)));
  rig.core.imgUPFClick();
  ASSERT_EQ(rig.core.LastUpdate().exit, UpdateExit::Success);
  const auto list = BackupStore::List(folder);
  ASSERT_EQ(list.size(), 1u);
  std::ifstream in(list[0].path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  ASSERT_EQ(bytes.size(), kParamBlockSize);
  EXPECT_EQ(static_cast<std::uint8_t>(bytes[60]), 0x5A);
}

TEST(UpdateClick, AdapterOneTwoIsSwitchedAndReadForAnUnidentifiedServo) {
  CoreRig rig(FlashingServo("USB Servo Programmer 1.2"));
  // No poll tick yet: the module is unidentified, so the Read runs first and
  // identifies it; the names then match without a question.
  rig.view.answers.push_back(WritePackage("onetwo.sfw", Script(1)));
  rig.core.imgUPFClick();
  EXPECT_EQ(rig.core.LastUpdate().exit, UpdateExit::Success);
  EXPECT_TRUE(rig.view.questions.empty());
  EXPECT_EQ(rig.controller.AdapterMode(), 1);
  EXPECT_GE(rig.Sent(cmdReadParams), 1u);
}

TEST(UpdateClick, TheQuestionGoesThroughTheViewAndClosedMeansNo) {
  ServoScenario servo = DefaultServo();
  servo.params[64] = ' ';
  servo.params[65] = 'Q';
  for (int i = 66; i < 72; ++i) servo.params[static_cast<std::size_t>(i)] = ' ';
  CoreRig rig(WithServo(servo));
  // The servo is never identified by the poll (no tick): ModuleKind stays mkNone.
  rig.Mark();
  rig.view.answers.push_back(WritePackage("ask.sfw", {HeaderLine("0A1B", "XYZ")}));
  rig.core.imgUPFClick();
  ASSERT_EQ(rig.view.questions.size(), 1u);
  EXPECT_NE(rig.view.questions[0].find("module [ XYZ ]"), std::string::npos);
  EXPECT_THAT(rig.NewLines(), ElementsAre("Boot Version:V1.3", "Error 1032:Firmware upgrade is terminated."));

  rig.view.answers.push_back(WritePackage("ask.sfw", {HeaderLine("0A1B", "XYZ")}));
  rig.view.confirmations.push_back(UpdateAnswer::Yes);
  rig.core.imgUPFClick();
  EXPECT_EQ(rig.core.LastUpdate().exit, UpdateExit::Success);
}

// The key challenge and every filler byte are 0, so the session mask is the
// servo's key reply: a run whose wire bytes are known in advance.
class ZeroRandom final : public RandomGenerator {
 public:
  std::uint32_t Next() override { return 0; }
};

TEST(UpdateClick, ModeOneAfterTheUpdateIsNeverTakenForTheAdapterMemoryWrite) {
  // Bytes 3 and 4 of the mode-1 report still hold the last data packet's
  // scrambled marker and count. This key reply makes them 0x00 and 32: what
  // the first-use write to 0x0100 carries there.
  Scenario s = FlashingServo("USB Servo Programmer 1.2");
  std::array<std::uint8_t, kSimKeySize> key{};
  key[0] = kBootDataPacket;
  key[1] = 0x10 ^ 32;
  s.servo->boot.key_reply = key;
  CoreRig rig(s);
  ZeroRandom zero;
  rig.core.SetUpdateRandom(&zero);
  const SimAdapterMemory before = rig.controller.AdapterMemory();
  rig.view.answers.push_back(WritePackage("leftovers.sfw", Script(2)));
  rig.core.imgUPFClick();

  ASSERT_EQ(rig.core.LastUpdate().exit, UpdateExit::Success);
  const auto& sent = rig.controller.Received();
  const auto mode = std::find_if(sent.rbegin(), sent.rend(), [](const HidReport& r) { return r[1] == cmdAdapterWrite; });
  ASSERT_NE(mode, sent.rend());
  EXPECT_EQ((std::array<int, 3>{(*mode)[2], (*mode)[3], (*mode)[4]}), (std::array<int, 3>{1, 0x00, 32}));
  EXPECT_EQ(rig.controller.AdapterMode(), 1);
  EXPECT_EQ(rig.controller.AdapterMemory(), before);
}

LoadedPackage Checked(const std::vector<std::string>& script) {
  LoadedPackage package;
  MersenneRandom random{3};
  EXPECT_TRUE(LoadUpdatePackage(WritePackage("checked.sfw", script), kDefaultPackageKeyHex, random, package).ok());
  return package;
}

TEST(UpdateFirmware, TheCallerDrivesItOneExchangeAStep) {
  CoreRig rig(FlashingServo());
  rig.Tick();
  rig.Mark();
  rig.core.BeginUpdate(Checked(Script(4)));
  ASSERT_TRUE(rig.core.UpdateUnderWay());
  EXPECT_THAT(rig.view.calls, ElementsAre("update running"));
  auto boot_reports = [&] {
    return rig.Sent(cmdBootHello) + rig.Sent(cmdBootKey) + rig.Sent(cmdBootData) + rig.Sent(cmdBootExit);
  };
  std::size_t steps = 0;
  for (bool more = true; more; ++steps) {
    const std::size_t before = boot_reports();
    more = rig.core.StepUpdate();
    // The last step also ends the run (the leave command).
    if (more) {
      EXPECT_LE(boot_reports() - before, 1u) << "step " << steps;
    }
  }
  EXPECT_FALSE(rig.core.UpdateUnderWay());
  EXPECT_FALSE(rig.core.StepUpdate());
  EXPECT_GE(steps, 6u + 4u);  // no step holds the whole transfer
  const auto& result = rig.core.LastUpdateResult();
  EXPECT_EQ(result.outcome, util::CommandOutcome::kDone);
  EXPECT_THAT(result.lines, ElementsAre("Boot Version:V1.3", "83%", "Success Update!"));
  EXPECT_TRUE(rig.view.dialogs.empty());  // the package was handed in: no dialog
  EXPECT_EQ(rig.view.calls.back(), "update ended");
}

TEST(UpdateFirmware, EveryRunOfOneCheckedPackageDrawsFreshFiller) {
  CoreRig rig(FlashingServo());
  rig.Tick();
  const LoadedPackage package = Checked(Script(3));
  std::vector<std::vector<std::array<std::uint8_t, kSimKeySize>>> runs;
  for (int run = 0; run < 2; ++run) {
    const std::size_t before = rig.controller.BootPackets().size();
    ASSERT_EQ(rig.core.UpdateFirmware(package).outcome, util::CommandOutcome::kDone);
    runs.emplace_back(rig.controller.BootPackets().begin() + static_cast<std::ptrdiff_t>(before),
                      rig.controller.BootPackets().end());
    rig.Tick();  // the servo is found again
  }
  ASSERT_EQ(runs[0].size(), 4u);  // the erase and three records
  ASSERT_EQ(runs[1].size(), runs[0].size());
  for (std::size_t i = 0; i < runs[0].size(); ++i) {
    SCOPED_TRACE(i);
    // Erase: marker and two operands; data: marker, count, address, type, 16 bytes (the checksum is not sent).
    const std::size_t filler_from = i == 0 ? 3 : 21;
    const auto& a = runs[0][i];
    const auto& b = runs[1][i];
    EXPECT_TRUE(std::equal(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(filler_from), b.begin()));
  }
  // The erase's 19 filler bytes.
  EXPECT_FALSE(std::equal(runs[0][0].begin() + 3, runs[0][0].begin() + kBootPacketSize, runs[1][0].begin() + 3));
  // The data records' filler is one byte each: over three records, two runs
  // drawing the same bytes would be a 1 in 16 million chance.
  std::vector<std::uint8_t> fa, fb;
  for (std::size_t i = 1; i < runs[0].size(); ++i) {
    fa.push_back(runs[0][i][21]);
    fb.push_back(runs[1][i][21]);
  }
  EXPECT_NE(fa, fb);
}

}  // namespace
}  // namespace servoprog::testing
