// SPDX-License-Identifier: GPL-3.0-or-later
// The servo presence poll on the emulator: classification, plug-in handling
// with every label, the Default rule, PollBusy after a failed exchange, and
// "Servo plug-in!" / "Servo remove!" exactly once per change.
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
using testing::WithServo;
using Lines = std::vector<std::string>;

TEST(Poll, PluggedServoIsAnnouncedOnceWithEveryLabelAndTheEditorFilled) {
  ServoScenario servo = MakeServo(3, {0x02, 0x01, 0x0A});
  servo.params[4] = servo.params[5] = 40;  // an angle the editor does not start with
  CoreRig rig(WithServo(servo));
  rig.Mark();
  rig.Tick();

  EXPECT_EQ(rig.NewLines(), Lines{"Servo plug-in!"});
  EXPECT_EQ(rig.view.labels.at("cxlblFirm"), "Firmware: V02010A");
  EXPECT_EQ(rig.view.labels.at("cxlblServoName"), "Servo Name: SV 2020 ");
  EXPECT_EQ(rig.view.labels.at("cxlblManuf"), "Manufacture: 2021/3/15");
  EXPECT_EQ(rig.view.buttons.at("vgcrnrbtnCornerButton9"), true);
  EXPECT_EQ(SlotName(rig.core.ActivePage()), "cxtbsht1");
  EXPECT_EQ(rig.core.GetModuleKind(), ModuleKind::mkFull);
  EXPECT_EQ(rig.core.ServoName(), "SV 2020 ");
  EXPECT_EQ(rig.core.Editor().rztrAngle().Position(), 40);
  // The block goes to the editor only.
  EXPECT_EQ(rig.core.CurrentParams(), ParamBlock{});
  EXPECT_FALSE(rig.core.Link().PollBusy);
  // One status exchange without a pause, then 25 ms and the two block reports.
  EXPECT_EQ(rig.clock.pauses, (std::vector<milliseconds>{milliseconds(25), kBlockPause, kBlockPause}));
  EXPECT_EQ(rig.Sent(cmdStatus), 1u);
  EXPECT_EQ(rig.Sent(cmdReadParams), 2u);

  // Later ticks with the servo still there change nothing and touch no widget.
  rig.Mark();
  for (int i = 0; i < 3; ++i) rig.Tick();
  EXPECT_EQ(rig.NewLines(), Lines{});
  EXPECT_EQ(rig.view.calls, Lines{});
  EXPECT_EQ(rig.Sent(cmdReadParams), 0u);
  EXPECT_EQ(rig.clock.pauses, std::vector<milliseconds>{});
}

TEST(Poll, StatusRequestIsBuiltInItsOwnBuffer) {
  CoreRig rig;
  // Leave junk in the shared output report: the poll must not send it.
  rig.core.Transport().OutReport.fill(0x77);
  rig.Mark();
  rig.Tick();
  ASSERT_FALSE(rig.controller.Received().empty());
  HidReport expected{};
  expected[0] = 0x04;
  expected[1] = 0x8A;
  expected[4] = 4;
  EXPECT_EQ(rig.controller.Received().front(), expected);
}

TEST(Poll, ReducedServoFillsTheReducedPageAndDisablesDefault) {
  ServoScenario servo = MakeServo(4, {0x01, 0x01, 0x02});
  servo.params[18] = 200;
  servo.params[54] = 150;
  CoreRig rig(WithServo(servo));
  rig.Mark();
  rig.Tick();

  EXPECT_EQ(rig.NewLines(), Lines{"Servo plug-in!"});
  EXPECT_EQ(rig.view.active_page, "cxtbsht4");
  EXPECT_EQ(SlotName(rig.core.ActivePage()), "cxtbsht4");
  EXPECT_EQ(rig.core.GetModuleKind(), ModuleKind::mkReduced);
  EXPECT_EQ(rig.view.labels.at("cxlbl7"), "Firmware: V010102");
  EXPECT_EQ(rig.view.labels.at("cxlbl5"), "Servo Name: SV 2020 ");
  EXPECT_EQ(rig.view.labels.at("cxlbl6"), "Manufacture: 2021/3/15");
  // The full page's labels keep their prefixes.
  EXPECT_EQ(rig.view.labels.at("cxlblFirm"), "Firmware: ");
  EXPECT_EQ(rig.view.buttons.at("vgcrnrbtnCornerButton9"), false);
  EXPECT_FALSE(rig.core.DefaultEnabled());
  EXPECT_EQ(rig.core.Editor().rztr3().Position(), 200);
  EXPECT_EQ(rig.core.Editor().rztr2().Position(), 150);
}

// One tick from an absent servo, by what the status reply says.
struct ClassifyCase {
  const char* name;
  std::uint8_t family;
  std::uint8_t middle_version;
  bool present;
  ModuleKind kind;
  const char* page;
};

void PrintTo(const ClassifyCase& c, std::ostream* os) { *os << c.name; }

class PollClassify : public ::testing::TestWithParam<ClassifyCase> {};

TEST_P(PollClassify, SetsPresenceKindAndPage) {
  const ClassifyCase& c = GetParam();
  CoreRig rig(WithServo(MakeServo(c.family, {0x02, c.middle_version, 0x0A})));
  rig.Mark();
  rig.Tick();
  EXPECT_EQ(rig.core.Link().ServoPresent, c.present);
  EXPECT_EQ(rig.core.GetModuleKind(), c.kind);
  EXPECT_EQ(SlotName(rig.core.ActivePage()), c.page);
  EXPECT_EQ(rig.NewLines(), c.present ? Lines{"Servo plug-in!"} : Lines{});
  EXPECT_FALSE(rig.core.Link().PollBusy);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, PollClassify,
    ::testing::Values(ClassifyCase{"full", 3, 1, true, ModuleKind::mkFull, "cxtbsht1"},
                      ClassifyCase{"fullVersion0", 3, 0, false, ModuleKind::mkNone, "cxtbsht1"},
                      ClassifyCase{"reduced", 4, 1, true, ModuleKind::mkReduced, "cxtbsht4"},
                      ClassifyCase{"reducedVersion7", 4, 7, false, ModuleKind::mkNone, "cxtbsht1"},
                      ClassifyCase{"passThroughUnknownToThePoll", 2, 1, false, ModuleKind::mkNone, "cxtbsht1"},
                      ClassifyCase{"family5", 5, 1, false, ModuleKind::mkNone, "cxtbsht1"},
                      ClassifyCase{"family0", 0, 1, false, ModuleKind::mkNone, "cxtbsht1"}),
    [](const auto& info) { return std::string(info.param.name); });

// A full servo is present; the second status exchange goes wrong.
struct FaultCase {
  const char* name;
  FaultScenario fault;
  bool busy;          // PollBusy after the faulty tick
  bool present;       // ServoPresent after it
  ModuleKind kind;    // ModuleKind after it
  const char* page;   // active page after it
  Lines lines;        // logged by it
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class PollFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(PollFault, EndsInTheStateOfTheTable) {
  const FaultCase& c = GetParam();
  Scenario s = DefaultScenario();
  s.faults.push_back(c.fault);
  CoreRig rig(s);
  rig.Tick();
  ASSERT_EQ(rig.core.GetModuleKind(), ModuleKind::mkFull);
  rig.Mark();
  rig.Tick();
  EXPECT_EQ(rig.core.Link().PollBusy, c.busy);
  EXPECT_EQ(rig.core.Link().ServoPresent, c.present);
  EXPECT_EQ(rig.core.Link().ServoWasPresent, c.present);
  EXPECT_EQ(rig.core.GetModuleKind(), c.kind);
  EXPECT_EQ(SlotName(rig.core.ActivePage()), c.page);
  EXPECT_EQ(rig.NewLines(), c.lines);
  // Never longer than the reply bound.
  milliseconds waited{0};
  for (auto p : rig.clock.pauses) waited += p;
  EXPECT_LE(waited, kDefaultReplyTimeout);

  // The next good tick clears PollBusy; a servo seen absent comes back with a
  // fresh plug-in and read.
  rig.Mark();
  rig.Tick();
  EXPECT_FALSE(rig.core.Link().PollBusy);
  if (rig.core.Link().AdapterReady && !c.present) {
    EXPECT_EQ(rig.NewLines(), Lines{"Servo plug-in!"});
    EXPECT_EQ(rig.Sent(cmdReadParams), 2u);
  } else {
    // An unplugged adapter is gone by then.
    EXPECT_EQ(rig.NewLines(), rig.core.Link().AdapterReady ? Lines{} : Lines{"Adapter remove!"});
  }
}

INSTANTIATE_TEST_SUITE_P(
    StatusExchange, PollFault,
    ::testing::Values(
        FaultCase{"timeout", {cmdStatus, 2, FaultKind::Timeout}, true, true, ModuleKind::mkFull, "cxtbsht1", {}},
        FaultCase{"nak", {cmdStatus, 2, FaultKind::Nak}, false, false, ModuleKind::mkFull, "cxtbsht1",
                  {"Servo remove!"}},
        FaultCase{"error", {cmdStatus, 2, FaultKind::Error, 3}, false, false, ModuleKind::mkFull, "cxtbsht1",
                  {"Servo remove!"}},
        FaultCase{"ack2", {cmdStatus, 2, FaultKind::Replace, 1, 1, 2}, false, false, ModuleKind::mkFull, "cxtbsht1",
                  {"Servo remove!"}},
        FaultCase{"family2", {cmdStatus, 2, FaultKind::Replace, 1, 5, 2}, false, false, ModuleKind::mkNone,
                  "cxtbsht1", {"Servo remove!"}},
        FaultCase{"version0", {cmdStatus, 2, FaultKind::Replace, 1, 7, 0}, false, false, ModuleKind::mkNone,
                  "cxtbsht1", {"Servo remove!"}},
        // Present before and after: no plug-in, but kind and page follow the reply.
        FaultCase{"family4", {cmdStatus, 2, FaultKind::Replace, 1, 5, 4}, false, true, ModuleKind::mkReduced,
                  "cxtbsht4", {}},
        // The write fails as the adapter goes: the tick ends at once, busy.
        FaultCase{"unplug", {cmdStatus, 2, FaultKind::Unplug}, true, true, ModuleKind::mkFull, "cxtbsht1", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Poll, UnpluggedAdapterClearsPollBusyAndSendsNothing) {
  Scenario s = DefaultScenario();
  s.faults.push_back({cmdStatus, 2, FaultKind::Unplug});
  CoreRig rig(s);
  rig.Tick();
  rig.Tick();
  ASSERT_TRUE(rig.core.Link().PollBusy);
  rig.core.ProcessEvents();  // the unplug notification
  EXPECT_EQ(rig.core.GetLog().Lines().back(), "Adapter remove!");
  rig.Mark();
  rig.core.tmr1Timer();
  EXPECT_FALSE(rig.core.Link().PollBusy);
  EXPECT_TRUE(rig.controller.Received().empty());
  EXPECT_EQ(rig.view.calls, Lines{});
}

TEST(Poll, ServoRemovedAndReplugged) {
  CoreRig rig;
  rig.Tick();
  rig.controller.UnplugServo();
  rig.Mark();
  rig.Tick();
  rig.Tick();
  EXPECT_EQ(rig.NewLines(), Lines{"Servo remove!"});
  EXPECT_EQ(rig.core.GetModuleKind(), ModuleKind::mkNone);
  // Staying away is a tick that changes nothing, too.
  rig.Mark();
  rig.Tick();
  EXPECT_EQ(rig.view.calls, Lines{});
  // Removing the servo leaves the information labels as they were.
  EXPECT_EQ(rig.view.labels.at("cxlblServoName"), "Servo Name: SV 2020 ");

  rig.controller.PlugServo(MakeServo(4));
  rig.Mark();
  rig.Tick();
  EXPECT_EQ(rig.NewLines(), Lines{"Servo plug-in!"});
  EXPECT_EQ(SlotName(rig.core.ActivePage()), "cxtbsht4");
  EXPECT_EQ(rig.view.calls.front(), "page cxtbsht4");
}

TEST(Poll, AdapterReannouncedBringsTheServoAgain) {
  CoreRig rig;
  rig.Tick();
  rig.controller.UnplugAdapter();
  rig.core.ProcessEvents();
  rig.controller.PlugAdapter();
  rig.core.ProcessEvents();
  rig.Mark();
  rig.Tick();
  EXPECT_EQ(rig.NewLines(), Lines{"Servo plug-in!"});
  EXPECT_EQ(rig.view.labels.at("cxlblFirm"), "Firmware: V02010A");
}

TEST(Poll, FailedBlockReadAtPlugInIsSilentAndNotRetried) {
  ServoScenario servo = DefaultServo();
  servo.params[50] = 19;  // made in 2019: Default would be disabled
  Scenario s = WithServo(servo);
  s.faults.push_back({cmdReadParams, 2, FaultKind::Nak});  // the block's second report
  CoreRig rig(s);
  const int angle = rig.core.Editor().rztrAngle().Position();
  rig.Mark();
  rig.Tick();

  EXPECT_EQ(rig.NewLines(), Lines{"Servo plug-in!"});
  EXPECT_EQ(rig.view.labels.at("cxlblFirm"), "Firmware: V02010A");
  EXPECT_EQ(rig.view.labels.at("cxlblServoName"), "Servo Name: ");
  EXPECT_EQ(rig.view.labels.at("cxlblManuf"), "Manufacture: ");
  EXPECT_EQ(rig.view.buttons.count("vgcrnrbtnCornerButton9"), 0u);
  EXPECT_TRUE(rig.core.DefaultEnabled());
  EXPECT_EQ(rig.core.ServoName(), "");
  EXPECT_EQ(rig.core.Editor().rztrAngle().Position(), angle);
  EXPECT_TRUE(rig.core.Link().ServoPresent);
  EXPECT_FALSE(rig.core.Link().PollBusy);

  rig.Mark();
  rig.Tick();
  EXPECT_EQ(rig.Sent(cmdReadParams), 0u);
  EXPECT_EQ(rig.NewLines(), Lines{});
}

struct DateCase {
  std::uint8_t year, month;
  bool default_enabled;
};

TEST(Poll, DefaultButtonFollowsTheProductionDate) {
  for (const DateCase c : {DateCase{20, 4, false}, DateCase{20, 5, true}, DateCase{19, 12, false},
                           DateCase{21, 1, true}}) {
    SCOPED_TRACE(std::to_string(c.year) + "/" + std::to_string(c.month));
    ServoScenario servo = DefaultServo();
    servo.params[50] = c.year;
    servo.params[49] = c.month;
    CoreRig rig(WithServo(servo));
    rig.Tick();
    EXPECT_EQ(rig.view.buttons.at("vgcrnrbtnCornerButton9"), c.default_enabled);
    EXPECT_EQ(rig.core.DefaultEnabled(), c.default_enabled);
  }
  // A reduced servo: whatever the date.
  ServoScenario reduced = MakeServo(4);
  reduced.params[50] = 25;
  CoreRig rig(WithServo(reduced));
  rig.Tick();
  EXPECT_FALSE(rig.core.DefaultEnabled());
}

TEST(Poll, NameAndDateTexts) {
  struct Case {
    const char* bytes;  // 8 name bytes
    std::string name;
  };
  for (const Case& c : {Case{"AB*12*CD", "AB 12 CD"}, Case{"AB*\0" "2*CD", "AB "}}) {
    ServoScenario servo = DefaultServo();
    std::copy(c.bytes, c.bytes + 8, servo.params.begin() + 64);
    servo.params[48] = 7, servo.params[49] = 5, servo.params[50] = 20;
    CoreRig rig(WithServo(servo));
    rig.Tick();
    EXPECT_EQ(rig.core.ServoName(), c.name);
    EXPECT_EQ(rig.view.labels.at("cxlblServoName"), "Servo Name: " + c.name);
    EXPECT_EQ(rig.view.labels.at("cxlblManuf"), "Manufacture: 2020/5/7");
  }
}

TEST(Poll, PassThroughSetByReadTurnsBackToNoneAtTheNextTick) {
  CoreRig rig(WithServo(MakeServo(2)));
  rig.core.imgReadClick();
  ASSERT_EQ(rig.core.GetModuleKind(), ModuleKind::mkPassThrough);
  rig.Tick();
  EXPECT_EQ(rig.core.GetModuleKind(), ModuleKind::mkNone);
}

}  // namespace
}  // namespace servoprog
