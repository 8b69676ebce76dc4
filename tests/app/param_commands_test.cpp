// SPDX-License-Identifier: GPL-3.0-or-later
// Read, Write and Default on the emulator: every log line with the fault that
// causes it, the module mapping of Read, and the exact bytes Write sends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/commands.h"
#include "support/core_rig.h"

namespace servoprog {
namespace {

using std::chrono::milliseconds;
using testing::CoreRig;
using testing::MakeServo;
using testing::NamedLabels;
using testing::WithServo;
using Lines = std::vector<std::string>;

// The labels with nothing shown: each prefix alone, for the full page's slots and the reduced
// page's cxlbl5 to cxlbl7. A failed identification must bring the labels back to exactly this.
const std::map<std::string, std::string> kBareLabels = {
    {"cxlblServoName", "Servo Name: "}, {"cxlblManuf", "Manufacture: "}, {"cxlblFirm", "Firmware: "},
    {"cxlbl5", "Servo Name: "},         {"cxlbl6", "Manufacture: "},     {"cxlbl7", "Firmware: "}};

// An adapter that fails its first-use check: held, not ready.
Scenario NotReady() {
  Scenario s = DefaultScenario();
  // A value of 2 in the adapter's first memory byte is what makes its check fail here.
  s.adapter.memory[0] = 2;
  return s;
}

// The poll's next status exchange times out: PollBusy stays set. `ticks`: the
// status reports the poll has sent so far.
void MakePollBusy(CoreRig& rig, std::uint32_t ticks) {
  // Fault reports count from 1, so ticks + 1 is the poll's next status report. With ticks 0, that
  // is the first one. The following Tick runs into the timeout.
  rig.controller.AddFault({cmdStatus, ticks + 1, FaultKind::Timeout});
  rig.Tick();
  // An ASSERT in a void helper only leaves the helper. The failure is still recorded for the
  // calling test.
  ASSERT_TRUE(rig.core.Link().PollBusy);
}

// ---- Read -------------------------------------------------------------------

TEST(Read, RefusedWhenNotReadyOrPollBusyWithoutAnExchange) {
  {
    CoreRig rig(NotReady());
    // Lines logged before Mark, such as the start-up line, are not returned by NewLines.
    rig.Mark();
    rig.core.imgReadClick();
    EXPECT_EQ(rig.NewLines(), Lines{"Error 01:Please check connect of module!"});
    // An empty Received list shows the refusal comes before any exchange with the adapter.
    EXPECT_TRUE(rig.controller.Received().empty());
  }
  {
    CoreRig rig;
    // No tick has run yet, so ticks is 0 and the fault hits the poll's very first status report.
    MakePollBusy(rig, 0);
    rig.Mark();
    rig.core.imgReadClick();
    EXPECT_EQ(rig.NewLines(), Lines{"Error 01:Please check connect of module!"});
    EXPECT_TRUE(rig.controller.Received().empty());
  }
}

TEST(Read, FullModuleShowsVersionNameDateAndFillsTheEditor) {
  ServoScenario servo = MakeServo(3, {0x12, 0x01, 0x05});
  // Bytes 4 and 5 both carry the angle. The editor's rztrAngle must show 33 afterwards.
  servo.params[4] = servo.params[5] = 33;
  // Bytes 48 to 50 are shown as day, month and year: 1, 4, 20 gives "2020/4/1". That date falls
  // before May 2020, so Default stays off.
  servo.params[48] = 1, servo.params[49] = 4, servo.params[50] = 20;  // before May 2020
  CoreRig rig(WithServo(servo));
  rig.Mark();
  rig.core.imgReadClick();

  EXPECT_EQ(rig.NewLines(), Lines{"Success read parameter!"});
  EXPECT_EQ(rig.core.GetModuleKind(), ModuleKind::mkFull);
  // Each version byte shows as two hex digits: 0x12, 0x01, 0x05 give V120105.
  EXPECT_EQ(rig.view.labels.at("cxlblFirm"), "Firmware: V120105");
  EXPECT_EQ(rig.view.labels.at("cxlblServoName"), "Servo Name: SV 2020 ");
  EXPECT_EQ(rig.view.labels.at("cxlblManuf"), "Manufacture: 2020/4/1");
  EXPECT_FALSE(rig.core.DefaultEnabled());
  EXPECT_EQ(rig.core.Editor().rztrAngle().Position(), 33);
  EXPECT_EQ(rig.core.CurrentParams(), ParamBlock{});  // Read leaves it alone
  EXPECT_EQ(rig.view.active_page, "");                // and switches no page
  // 4-byte status read, Read's own 25 ms, the two block reports.
  EXPECT_EQ(rig.clock.pauses, std::vector<milliseconds>(4, milliseconds(25)));
  // One status report and two block reads.
  ASSERT_EQ(rig.controller.Received().size(), 3u);
  EXPECT_EQ(rig.controller.Received()[0][1], cmdStatus);
  // Byte 1 of each report holds the command and byte 4 a length. The status read asks for 4 bytes.
  EXPECT_EQ(rig.controller.Received()[0][4], 4);

  // Made in May 2020: Default allowed.
  ServoScenario may = servo;
  // Only the month changes, to 5. This moves the date to May 2020, which is enough for the next
  // Read to enable Default.
  may.params[49] = 5;
  rig.controller.PlugServo(may);
  rig.core.imgReadClick();
  EXPECT_TRUE(rig.core.DefaultEnabled());
  EXPECT_EQ(rig.view.buttons.at("vgcrnrbtnCornerButton9"), true);
}

TEST(Read, ReducedModuleIsNotVersionTestedAndShowsOnlyTheVersion) {
  // Family 4 is identified as the reduced module. Version 0x12, 0x02, 0x05 is accepted here,
  // although a full module with the same version is rejected below.
  ServoScenario servo = MakeServo(4, {0x12, 0x02, 0x05});
  // Byte 18 feeds the reduced editor's rztr3, checked at the end.
  servo.params[18] = 180;
  CoreRig rig(WithServo(servo));
  rig.Mark();
  rig.core.imgReadClick();
  EXPECT_EQ(rig.NewLines(), Lines{"Success read parameter!"});
  EXPECT_EQ(rig.core.GetModuleKind(), ModuleKind::mkReduced);
  // The version goes to the full page's cxlblFirm even for a reduced module. The reduced page's
  // own labels keep their bare prefixes.
  EXPECT_EQ(rig.view.labels.at("cxlblFirm"), "Firmware: V120205");  // the full page's label
  EXPECT_EQ(rig.view.labels.at("cxlbl7"), "Firmware: ");
  EXPECT_EQ(rig.view.labels.at("cxlbl5"), "Servo Name: ");  // stored, not shown
  EXPECT_EQ(rig.core.ServoName(), "SV 2020 ");
  EXPECT_EQ(rig.view.buttons.at("vgcrnrbtnCornerButton9"), false);
  EXPECT_EQ(rig.core.Editor().rztr3().Position(), 180);
}

TEST(Read, PassThroughModuleIsReadButNothingShownOrLogged) {
  // Family 2 with version 0x10, 0x01, 0x00 is the pass-through module. Its middle version byte
  // must not be 0, as the error case below shows.
  ServoScenario servo = MakeServo(2, {0x10, 0x01, 0x00});
  servo.params[4] = servo.params[5] = 99;
  CoreRig rig(WithServo(servo));
  // The angle is taken before the Read so the test can show that the Read leaves it alone.
  const int angle = rig.core.Editor().rztrAngle().Position();
  rig.Mark();
  rig.core.imgReadClick();
  EXPECT_EQ(rig.NewLines(), Lines{});
  EXPECT_EQ(rig.core.GetModuleKind(), ModuleKind::mkPassThrough);
  EXPECT_EQ(rig.view.labels.at("cxlblFirm"), "Firmware: V100100");
  // Both block reads still go out, though nothing from them reaches the editor or the log.
  EXPECT_EQ(rig.Sent(cmdReadParams), 2u);
  EXPECT_EQ(rig.core.Editor().rztrAngle().Position(), angle);
}

TEST(Read, UnknownModuleOrFailedStatusTakesTheError02Reset) {
  struct Case {
    const char* name;
    ServoScenario servo;
    std::vector<FaultScenario> faults;
  };
  // Three identification failures: a full module with the wrong middle version byte, a
  // pass-through with version byte 0, and an unknown family 5. Then three ways the status exchange
  // itself fails.
  const std::vector<Case> cases = {
      {"fullVersion2", MakeServo(3, {0x12, 0x02, 0x05}), {}},
      {"passThroughVersion0", MakeServo(2, {0x10, 0x00, 0x00}), {}},
      {"family5", MakeServo(5), {}},
      {"statusTimeout", DefaultServo(), {{cmdStatus, 1, FaultKind::Timeout}}},
      {"statusNak", DefaultServo(), {{cmdStatus, 1, FaultKind::Nak}}},
      {"statusError", DefaultServo(), {{cmdStatus, 1, FaultKind::Error, 4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // First a good read of a full servo, so the reset has something to undo.
    CoreRig rig;
    rig.core.imgReadClick();
    ASSERT_EQ(rig.core.GetModuleKind(), ModuleKind::mkFull);
    // The error 02 reset must leave DefaultEnabled as the good Read left it.
    const bool default_enabled = rig.core.DefaultEnabled();
    rig.controller.PlugServo(c.servo);
    for (FaultScenario f : c.faults) {
      // The first Read used status report 1. Shifting by one aims each fault at the second Read's
      // status.
      f.report += 1;  // the status report of the second read
      rig.controller.AddFault(f);
    }
    rig.Mark();
    rig.core.imgReadClick();
    EXPECT_EQ(rig.NewLines(), Lines{"Error 02:Please check connect of module!"});
    EXPECT_EQ(rig.core.GetModuleKind(), ModuleKind::mkNone);
    EXPECT_EQ(rig.core.ServoName(), "");
    // NamedLabels turns the core's labels into a name-to-text map, so they can be compared with
    // kBareLabels.
    EXPECT_EQ(NamedLabels(rig.core.Labels()), kBareLabels);
    EXPECT_EQ(rig.core.DefaultEnabled(), default_enabled);
    // Sent counts only since Mark, so the first Read's two block reads do not count. The failed
    // Read sends none.
    EXPECT_EQ(rig.Sent(cmdReadParams), 0u);
  }
}

TEST(Read, FailedBlockReadKeepsTheNewKindAndVersionOnly) {
  Scenario s = WithServo(MakeServo(4, {1, 1, 1}));
  // The first block read fails with an error reply, after the status exchange has already
  // identified the module.
  s.faults.push_back({cmdReadParams, 1, FaultKind::Error, 2});
  CoreRig rig(s);
  rig.Mark();
  rig.core.imgReadClick();
  EXPECT_EQ(rig.NewLines(), Lines{"Error 03:Can't read parameter!"});
  // Kind and version are taken from the status and kept after the failed block read. The servo
  // name is not set.
  EXPECT_EQ(rig.core.GetModuleKind(), ModuleKind::mkReduced);
  EXPECT_EQ(rig.view.labels.at("cxlblFirm"), "Firmware: V010101");
  EXPECT_EQ(rig.core.ServoName(), "");
  EXPECT_TRUE(rig.core.DefaultEnabled());
}

// ---- Write ------------------------------------------------------------------

TEST(Write, RefusedWithoutAReadyAdapterAModuleOrWhilePollBusy) {
  {
    CoreRig rig;  // no tick, no read: no module identified
    rig.Mark();
    rig.core.img5Click();
    EXPECT_EQ(rig.NewLines(), Lines{"Error 05:Please check connect or module"});
    EXPECT_TRUE(rig.controller.Received().empty());
  }
  {
    CoreRig rig;
    rig.Tick();
    // The first Tick sent status report 1, so the fault is aimed at report 2.
    MakePollBusy(rig, 1);
    rig.Mark();
    rig.core.img5Click();
    EXPECT_EQ(rig.NewLines(), Lines{"Error 05:Please check connect or module"});
    EXPECT_TRUE(rig.controller.Received().empty());
  }
  {
    CoreRig rig;
    rig.Tick();
    rig.controller.UnplugAdapter();
    // ProcessEvents lets the core see the adapter's removal before the click.
    rig.core.ProcessEvents();
    rig.Mark();
    rig.core.img5Click();
    EXPECT_EQ(rig.NewLines(), Lines{"Error 05:Please check connect or module"});
  }
}

// Carried bytes with values of their own, so a byte that does not come back
// from the servo shows.
SimParamMemory Patterned() {
  SimParamMemory p = DefaultServoParams();
  // Each listed byte gets 0xA0 plus its index, so byte 7 holds 0xA7 and byte 94 holds 0xFE. A
  // carried byte that comes back with another value shows at once.
  for (std::size_t i : {7, 8, 9, 13, 14, 16, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 36, 38, 45, 47, 51,
                        52, 59, 63, 72, 80, 94})
    p[i] = static_cast<std::uint8_t>(0xA0 + i);
  return p;
}

TEST(Write, SendsTheEditorsFieldsOverTheServosBlockAsItIsNow) {
  ServoScenario servo = DefaultServo();
  servo.params = Patterned();
  CoreRig rig(WithServo(servo));
  // The poll's read puts the servo's block into the editor before the user changes it.
  rig.Tick();  // the poll shows the block
  ASSERT_EQ(rig.core.Editor().SetControlByUser("rztrAngle", "100"), SetControlResult::kOk);
  ASSERT_EQ(rig.core.Editor().SetControlByUser("ckInv", "1"), SetControlResult::kOk);

  // Meanwhile the servo's carried bytes, name and date change.
  ServoScenario now = servo;
  // Bytes 59 to 94 get i * 3 kept to a byte; for example, 94 * 3 = 282 becomes 26.
  for (std::size_t i = 59; i < 95; ++i) now.params[i] = static_cast<std::uint8_t>(i * 3);
  now.params[38] = 0x40 | 0x11;  // Flags2: the editor does not write it
  now.params[37] |= FlagInvertToggle;
  rig.controller.PlugServo(now);

  rig.Mark();
  rig.core.img5Click();
  EXPECT_EQ(rig.NewLines(), Lines{"Success write parameter!"});

  // The write starts from the block re-read from the servo, so every change made meanwhile
  // survives. Only the angle bytes and byte 37's inversion bits come from the editor.
  SimParamMemory expected = now.params;
  expected[4] = expected[5] = 100;
  // With ckInv on, FlagInvert ends set and the toggle bit, already set on the servo, ends clear.
  expected[37] = static_cast<std::uint8_t>((now.params[37] | FlagInvert) & ~FlagInvertToggle);  // bit 0 flips
  EXPECT_EQ(rig.ServoMemory(), expected);
  // After the write, CurrentParams holds exactly the block that was written.
  EXPECT_EQ(rig.core.CurrentParams(), ParamBlock(expected));

  // Two read reports, then two write reports: 59 bytes at 0, 36 at 59.
  const auto& sent = rig.controller.Received();
  ASSERT_EQ(sent.size(), 4u);
  // Byte 3 is the start offset and byte 4 the length: 59 + 36 = 95 covers the whole block, read
  // first and then written.
  const std::uint8_t order[4][3] = {{cmdReadParams, 0, 59}, {cmdReadParams, 59, 36}, {cmdWriteParams, 0, 59},
                                    {cmdWriteParams, 59, 36}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(sent[i][1], order[i][0]);
    EXPECT_EQ(sent[i][3], order[i][1]);
    EXPECT_EQ(sent[i][4], order[i][2]);
  }
  // Each of the four block exchanges is followed by one kBlockPause.
  EXPECT_EQ(rig.clock.pauses, std::vector<milliseconds>(4, kBlockPause));
}

TEST(Write, NarrowBandOverAnSsrServoAndOverloadOffKeepsTheServosLevels) {
  ServoScenario servo = DefaultServo();
  servo.params[37] = 0x00;  // no overload, no mode
  CoreRig rig(WithServo(servo));
  rig.Tick();
  ASSERT_EQ(rig.core.Editor().SetControlByUser("ckNB", "1"), SetControlResult::kOk);

  ServoScenario now = servo;
  // The servo now reports SSR and gives bytes 53 to 58 their own index as value.
  now.params[37] = FlagSsr;
  for (std::size_t i = 53; i <= 58; ++i) now.params[i] = static_cast<std::uint8_t>(i);
  rig.controller.PlugServo(now);
  rig.core.img5Click();

  const auto& m = rig.ServoMemory();
  // Within byte 37, narrow band ends set and SSR ends cleared.
  EXPECT_EQ(m[37] & (FlagNarrowBand | FlagSsr), FlagNarrowBand);
  // After this write the first four bytes must hold these fixed values.
  EXPECT_EQ((std::array<std::uint8_t, 4>{m[0], m[1], m[2], m[3]}),
            (std::array<std::uint8_t, 4>{0x19, 0x1F, 0x0A, 0xC4}));
  // Bytes 53 to 58 keep the servo's values, so the editor's levels are not written over them.
  for (std::size_t i = 53; i <= 58; ++i) EXPECT_EQ(m[i], i);
}

TEST(Write, ReducedModuleChangesOnlyItsThreeFields) {
  ServoScenario servo = MakeServo(4);
  servo.params = Patterned();
  // 0xFC leaves only bits 0 and 1 clear.
  servo.params[37] = 0xFC;  // every flag but the inversion pair
  CoreRig rig(WithServo(servo));
  rig.Tick();
  ASSERT_EQ(rig.core.Editor().SetControlByUser("ck1", "1"), SetControlResult::kOk);
  ASSERT_EQ(rig.core.Editor().SetControlByUser("rztr3", "222"), SetControlResult::kOk);
  ASSERT_EQ(rig.core.Editor().SetControlByUser("rztr2", "7"), SetControlResult::kOk);
  rig.core.img5Click();

  SimParamMemory expected = servo.params;
  // With ck1 on, both low bits end set and 0xFC becomes 0xFF. rztr3 goes to byte 18 and rztr2 to
  // byte 54. Nothing else changes.
  expected[37] = 0xFF;
  expected[18] = 222;
  expected[54] = 7;
  EXPECT_EQ(rig.ServoMemory(), expected);
}

TEST(Write, PassThroughModuleGetsItsBlockBackUnchanged) {
  ServoScenario servo = MakeServo(2, {0x10, 0x01, 0x00});
  servo.params = Patterned();
  CoreRig rig(WithServo(servo));
  // For this module the Read must run first, so the core knows it is a pass-through.
  rig.core.imgReadClick();
  ASSERT_EQ(rig.core.Editor().SetControlByUser("rztrAngle", "5"), SetControlResult::kOk);
  rig.Mark();
  rig.core.img5Click();
  EXPECT_EQ(rig.NewLines(), Lines{"Success write parameter!"});
  // Both write reports go out, but they carry the block as read. The angle of 5 is not written.
  EXPECT_EQ(rig.Sent(cmdWriteParams), 2u);
  EXPECT_EQ(rig.ServoMemory(), servo.params);
}

TEST(Write, EveryFailureHasItsLine) {
  struct Case {
    const char* name;
    FaultScenario fault;
    const char* line;
    bool current_changed;  // CurrentParams holds the collected block
  };
  // Read reports 1 and 2 belong to the plug-in read, so 3 and 4 are Write's re-read of the block.
  // Write reports 1 and 2 are the two halves of the write.
  const Case cases[] = {
      {"rereadTimeout", {cmdReadParams, 3, FaultKind::Timeout}, "Error 04:Can't read parameter!", false},
      {"rereadNak", {cmdReadParams, 4, FaultKind::Nak}, "Error 04:Can't read parameter!", false},
      {"rereadError", {cmdReadParams, 3, FaultKind::Error, 9}, "Error 04:Can't read parameter!", false},
      {"rereadUnplug", {cmdReadParams, 3, FaultKind::Unplug}, "Error 04:Can't read parameter!", false},
      {"writeTimeout", {cmdWriteParams, 1, FaultKind::Timeout}, "Error 06:Can't write parameter!", true},
      {"writeNakSecondReport", {cmdWriteParams, 2, FaultKind::Nak}, "Error 06:Can't write parameter!", true},
      {"writeUnplug", {cmdWriteParams, 2, FaultKind::Unplug}, "Error 06:Can't write parameter!", true},
      // A write acknowledged with an error byte counts as written.
      {"writeErrorByte", {cmdWriteParams, 1, FaultKind::Error, 5}, "Success write parameter!", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scenario s = DefaultScenario();
    s.faults.push_back(c.fault);
    CoreRig rig(s);
    rig.Tick();  // the plug-in read takes read reports 1 and 2
    ASSERT_EQ(rig.core.GetModuleKind(), ModuleKind::mkFull);
    rig.Mark();
    rig.core.img5Click();
    EXPECT_EQ(rig.NewLines(), Lines{c.line});
    // CurrentParams leaves zeros only once the re-read has succeeded, so it has changed even when
    // the write itself fails.
    EXPECT_EQ(rig.core.CurrentParams() != ParamBlock{}, c.current_changed);
    milliseconds waited{0};
    for (auto p : rig.clock.pauses) waited += p;
    // Whatever fails, the total wait stays within four block pauses plus one reply timeout.
    EXPECT_LE(waited, 4 * kBlockPause + kDefaultReplyTimeout);
  }
}

// ---- Default ----------------------------------------------------------------

TEST(Default, RestoresOnTheSuccessByteOnly) {
  struct Case {
    const char* name;
    std::uint8_t reply;
    std::vector<FaultScenario> faults;
    const char* line;
  };
  // Only a 0xAA reply counts as success. In the replaced55 case a Replace fault turns a good 0xAA
  // reply into 0x55. Every exchange failure gives the same error line.
  const std::vector<Case> cases = {
      {"aa", 0xAA, {}, "Success to default!"},
      {"55", 0x55, {}, "Error! Can't set default!"},
      {"replaced55", 0xAA, {{cmdDefaults, 1, FaultKind::Replace, 1, 5, 0x55}}, "Error! Can't set default!"},
      {"timeout", 0xAA, {{cmdDefaults, 1, FaultKind::Timeout}}, "Error! Can't set default!"},
      {"nak", 0xAA, {{cmdDefaults, 1, FaultKind::Nak}}, "Error! Can't set default!"},
      {"error", 0xAA, {{cmdDefaults, 1, FaultKind::Error, 1}}, "Error! Can't set default!"},
      {"unplug", 0xAA, {{cmdDefaults, 1, FaultKind::Unplug}}, "Error! Can't set default!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServoScenario servo = DefaultServo();
    servo.params[4] = 77;
    // defaults_reply is the byte the simulated servo answers the defaults command with.
    servo.defaults_reply = c.reply;
    Scenario s = WithServo(servo);
    s.faults = c.faults;
    CoreRig rig(s);
    rig.Tick();
    // The angle shown before the click, 77 from byte 4, must still show afterwards, even after a
    // successful restore.
    const int angle = rig.core.Editor().rztrAngle().Position();
    rig.Mark();
    rig.core.vgcrnrbtnCornerButton9Click();
    EXPECT_EQ(rig.NewLines(), Lines{c.line});
    EXPECT_EQ(rig.Sent(cmdDefaults), 1u);
    ASSERT_EQ(rig.controller.Received().size(), 1u);
    // Exactly one report goes out, with length byte 1.
    EXPECT_EQ(rig.controller.Received()[0][4], 1);
    // The editor keeps what it showed until the next Read.
    EXPECT_EQ(rig.core.Editor().rztrAngle().Position(), angle);
  }
}

TEST(Default, SilentWhenNotReadyPollBusyOrTheButtonIsDisabled) {
  {
    CoreRig rig(NotReady());
    rig.Mark();
    rig.core.vgcrnrbtnCornerButton9Click();
    EXPECT_EQ(rig.NewLines(), Lines{});
    EXPECT_TRUE(rig.controller.Received().empty());
  }
  {
    CoreRig rig;
    rig.Tick();
    MakePollBusy(rig, 1);
    rig.Mark();
    rig.core.vgcrnrbtnCornerButton9Click();
    EXPECT_EQ(rig.NewLines(), Lines{});
    EXPECT_TRUE(rig.controller.Received().empty());
  }
  {
    // Made in 2019: the poll disables the button, and a disabled button takes no click.
    ServoScenario old = DefaultServo();
    // A year byte of 19 dates the servo in 2019, before May 2020.
    old.params[50] = 19;
    CoreRig rig(WithServo(old));
    rig.Tick();
    ASSERT_FALSE(rig.core.DefaultEnabled());
    rig.Mark();
    rig.core.vgcrnrbtnCornerButton9Click();
    EXPECT_EQ(rig.NewLines(), Lines{});
    EXPECT_TRUE(rig.controller.Received().empty());
  }
}

}  // namespace
}  // namespace servoprog
