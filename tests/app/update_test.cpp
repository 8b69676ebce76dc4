// The UPF handler on the whole core: the poll stops for the run, the
// successful end makes the poll announce the servo again with its new
// firmware, and the "1.2" adapter gets a real Read.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/backups.h"
#include "link/commands.h"
#include "support/core_rig.h"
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

TEST(UpdateClick, KeepsThePlugInBlockBeforeTheFirstEraseOnly) {
  char pattern[] = "/tmp/servoprog-update-backups-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::filesystem::path dir = pattern;
  Settings settings = DefaultSettings();
  settings.backup_folder = (dir / "b").string();
  ServoScenario servo = DefaultServo();
  servo.boot.flashed_version = std::array<std::uint8_t, 3>{3, 1, 0};
  servo.params[60] = 0x5A;  // a carried byte the backup must hold
  CoreRig rig(WithServo(servo), settings);
  rig.Tick();

  // Refused before anything is erased: no backup.
  rig.view.answers.push_back(WritePackage("wrong.sfw", {HeaderLine("0A1C", "sv2020")}));
  rig.core.imgUPFClick();
  EXPECT_EQ(rig.core.LastUpdate().exit, UpdateExit::WrongModel);
  EXPECT_TRUE(BackupStore::List(settings.backup_folder).empty());

  rig.view.answers.push_back(WritePackage("good.sfw", Script(2)));
  rig.core.imgUPFClick();
  ASSERT_EQ(rig.core.LastUpdate().exit, UpdateExit::Success);
  const auto list = BackupStore::List(settings.backup_folder);
  ASSERT_EQ(list.size(), 1u);
  std::ifstream in(list[0].path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  ASSERT_EQ(bytes.size(), kParamBlockSize);
  EXPECT_EQ(static_cast<std::uint8_t>(bytes[60]), 0x5A);
  std::filesystem::remove_all(dir);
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

}  // namespace
}  // namespace servoprog::testing
