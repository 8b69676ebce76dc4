// SPDX-License-Identifier: GPL-3.0-or-later
// The adapter session on the emulator: arrival, first-use check, announcement,
// removal, with the exact log lines, the reports on the wire and the pauses.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/programmer.h"
#include "link/commands.h"
#include "sim/emulated_adapter.h"
#include "support/fake_clock.h"
#include "support/recording_view.h"

namespace servoprog {
namespace {

using testing::FakeClock;
using testing::NamedLabels;
using testing::RecordingView;
using Lines = std::vector<std::string>;

// The log after an announcement: the version line is cleared by then, as the call list in the
// memory test shows.
const Lines kAnnounced = {"Info:USB Servo Programmer", "Adapter plug-in!"};

// Members are built in declaration order, so clock, view and controller exist before core takes
// them; FormCreate runs here, so every test starts after it.
struct Rig {
  explicit Rig(Scenario scenario) : controller(std::move(scenario)), core(clock, controller, view, DefaultSettings()) {
    core.FormCreate();
  }
  void Start() {
    core.Start();
    core.ProcessEvents();
  }
  std::size_t Sent(std::uint8_t command) const {
    // Counts the reports the emulator received by their byte 1, the command.
    return static_cast<std::size_t>(std::count_if(controller.Received().begin(), controller.Received().end(),
                                                  [&](const HidReport& r) { return r[1] == command; }));
  }
  FakeClock clock;
  RecordingView view;
  EmulatedController controller;
  Programmer core;
};

Scenario WithState(std::uint8_t state, bool init_on_write = true) {
  Scenario s = DefaultScenario();
  // Byte 0 of the emulated adapter memory is the state the first-use check reads; init_on_write is
  // passed through as given.
  s.adapter.memory[0] = state;
  s.adapter.init_on_write = init_on_write;
  return s;
}

TEST(StartUp, LogHoldsVersionAndLabelsTheirPrefixes) {
  Rig rig(DefaultScenario());
  // Before Start: only the version in the log, each label its bare prefix, no link icon and no
  // timer.
  EXPECT_EQ(rig.core.GetLog().Lines(), Lines{"V0.48"});
  const std::map<std::string, std::string> bare = {
      {"cxlblServoName", "Servo Name: "}, {"cxlblManuf", "Manufacture: "}, {"cxlblFirm", "Firmware: "},
      {"cxlbl5", "Servo Name: "},         {"cxlbl6", "Manufacture: "},     {"cxlbl7", "Firmware: "}};
  EXPECT_EQ(NamedLabels(rig.core.Labels()), bare);
  EXPECT_EQ(rig.view.labels, bare);
  EXPECT_FALSE(rig.view.link_shown);
  EXPECT_FALSE(rig.view.timer);
}

struct FirstUseCase {
  const char* name;
  std::uint8_t state;
  bool init_on_write;
  bool ready;
  std::size_t writes;  // block writes to 0x0100
  std::size_t reads;   // first-use reads
};

// Names each case in gtest's output by its name instead of its bytes.
void PrintTo(const FirstUseCase& c, std::ostream* os) { *os << c.name; }

class FirstUse : public ::testing::TestWithParam<FirstUseCase> {};

TEST_P(FirstUse, ReadyOrHeldSilently) {
  const FirstUseCase& c = GetParam();
  Rig rig(WithState(c.state, c.init_on_write));
  rig.Start();

  EXPECT_EQ(rig.core.Link().AdapterReady, c.ready);
  // Checked out in every case: a held adapter that is not ready is kept but not announced.
  EXPECT_TRUE(rig.core.Link().AdapterCheckedOut);
  EXPECT_EQ(rig.core.Link().AdapterAnnounced, c.ready);
  EXPECT_EQ(rig.core.GetLog().Lines(), c.ready ? kAnnounced : Lines{"V0.48"});
  EXPECT_EQ(rig.view.link_shown, c.ready);
  EXPECT_EQ(rig.view.timer, c.ready);
  EXPECT_EQ(rig.Sent(cmdAdapterWrite), c.writes);
  EXPECT_EQ(rig.Sent(cmdAdapterRead), c.reads);
  // Every block report waits 25 ms first.
  EXPECT_EQ(rig.clock.pauses, std::vector<std::chrono::milliseconds>(c.writes + c.reads, kBlockPause));
}

// State 1 passes on the first read; 0 gets one write and a second read, ready only when that read
// sees the changed state; 2 and 255 are neither written nor ready.
INSTANTIATE_TEST_SUITE_P(
    States, FirstUse,
    ::testing::Values(FirstUseCase{"state1", 1, true, true, 0, 1}, FirstUseCase{"state0then1", 0, true, true, 1, 2},
                      FirstUseCase{"state0stays0", 0, false, false, 1, 2},
                      FirstUseCase{"state2", 2, true, false, 0, 1}, FirstUseCase{"state255", 255, true, false, 0, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FirstUse, FreshAdapterGetsItsMemoryBackAt0x0100AndTheInitLineIsCleared) {
  Scenario s = WithState(0);
  // Byte 0 stays 0 and the rest get distinct values, so the written block can be matched byte for
  // byte.
  for (std::size_t i = 1; i < s.adapter.memory.size(); ++i) s.adapter.memory[i] = static_cast<std::uint8_t>(0xA0 + i);
  const SimAdapterMemory memory = s.adapter.memory;
  Rig rig(s);
  rig.Start();

  auto write = std::find_if(rig.controller.Received().begin(), rig.controller.Received().end(),
                            [](const HidReport& r) { return r[1] == cmdAdapterWrite; });
  ASSERT_NE(write, rig.controller.Received().end());
  // Byte 1 is the command; bytes 2 and 3 carry 0x0100 high byte first, and the memory as read
  // follows from byte 5.
  EXPECT_EQ((*write)[0], 0x04);
  EXPECT_EQ((*write)[2], 0x01);
  EXPECT_EQ((*write)[3], 0x00);
  EXPECT_EQ((*write)[4], 32);
  EXPECT_TRUE(std::equal(memory.begin(), memory.end(), write->begin() + 5));

  // The version line and "Initial read parameter!" are cleared before the announcement, which is
  // why the log holds only kAnnounced afterwards.
  const Lines expected_calls = {"icon not-connected",
                                "clear",
                                "append V0.48",
                                "append Initial read parameter!",
                                "clear",
                                "append Info:USB Servo Programmer",
                                "append Adapter plug-in!",
                                "icon connected"};
  EXPECT_EQ(rig.view.calls, expected_calls);
}

TEST(FirstUse, FailedFirstReadLeavesTheAdapterHeldAndSilent) {
  Scenario s = DefaultScenario();
  // A timeout on the first adapter read; unlike an unplug fault, no removal follows, so the
  // adapter stays held.
  s.faults.push_back({cmdAdapterRead, 1, FaultKind::Timeout, 1});
  Rig rig(s);
  rig.Start();
  EXPECT_TRUE(rig.core.Link().AdapterCheckedOut);
  EXPECT_FALSE(rig.core.Link().AdapterReady);
  EXPECT_EQ(rig.core.GetLog().Lines(), Lines{"V0.48"});
}

TEST(Removal, AnnouncedAdapterLogsRemovalOnceAndResetsTheLink) {
  Rig rig(DefaultScenario());
  rig.Start();
  rig.controller.UnplugAdapter();
  rig.core.ProcessEvents();

  Lines expected = kAnnounced;
  expected.push_back("Adapter remove!");
  EXPECT_EQ(rig.core.GetLog().Lines(), expected);
  EXPECT_FALSE(rig.core.Link().AdapterReady);
  EXPECT_FALSE(rig.core.Link().AdapterCheckedOut);
  // Removal also lets go of the device the session held.
  EXPECT_EQ(rig.core.Session().HeldDevice(), nullptr);
  EXPECT_FALSE(rig.view.link_shown);
  EXPECT_FALSE(rig.view.timer);
  // Labels fall back to their bare prefixes.
  EXPECT_EQ(rig.view.labels.at("cxlblFirm"), "Firmware: ");
}

// Never announced, so its removal adds no log line, though the check-out is still undone.
TEST(Removal, UnplugOfAnAdapterThatFailedItsCheckLogsNothing) {
  Rig rig(WithState(2));
  rig.Start();
  rig.controller.UnplugAdapter();
  rig.core.ProcessEvents();
  EXPECT_EQ(rig.core.GetLog().Lines(), Lines{"V0.48"});
  EXPECT_FALSE(rig.core.Link().AdapterCheckedOut);
}

TEST(Removal, ReplugAnnouncesAgain) {
  Rig rig(DefaultScenario());
  rig.Start();
  rig.controller.UnplugAdapter();
  rig.core.ProcessEvents();
  rig.controller.PlugAdapter();
  rig.core.ProcessEvents();
  // The second announcement clears the log, so the removal line is gone.
  EXPECT_EQ(rig.core.GetLog().Lines(), kAnnounced);
  EXPECT_TRUE(rig.core.Link().AdapterReady);
  EXPECT_TRUE(rig.view.timer);
}

TEST(OtherDevices, ComingAndGoingChangeNothing) {
  Scenario s = DefaultScenario();
  // Devices with other ids: neither their arrival nor their removal touches the log, the link or
  // the timer.
  s.others.push_back({0x046D, 0xC077, "USB Optical Mouse"});
  Rig rig(s);
  rig.Start();
  rig.controller.UnplugOther(0x046D, 0xC077);
  rig.controller.PlugOther({0x1234, 0x5678, "Keyboard"});
  rig.core.ProcessEvents();
  EXPECT_EQ(rig.core.GetLog().Lines(), kAnnounced);
  EXPECT_TRUE(rig.core.Link().AdapterReady);
  EXPECT_TRUE(rig.view.timer);
}

TEST(Arrival, SecondArrivalOfTheHeldAdapterRunsTheCheckAgainAndClearsServoFlags) {
  Rig rig(DefaultScenario());
  rig.Start();
  HidDevice* held = rig.core.Session().HeldDevice();
  ASSERT_NE(held, nullptr);
  // Arrival is called directly with the device already held, as a second notification would.
  rig.core.Session().jv1Arrival(*held);
  EXPECT_EQ(rig.core.Session().HeldDevice(), held);
  // One read from Start and one from this repeated check.
  EXPECT_EQ(rig.Sent(cmdAdapterRead), 2u);
  EXPECT_EQ(rig.core.GetLog().Lines(), kAnnounced);
  EXPECT_FALSE(rig.core.Link().ServoPresent);
  EXPECT_FALSE(rig.core.Link().ServoWasPresent);
}

TEST(Arrival, MatchingArrivalWithNothingToCheckOutDetaches) {
  Rig rig(DefaultScenario());
  rig.Start();
  rig.controller.UnplugAdapter();
  rig.core.ProcessEvents();
  // A device with the adapter's ids that the controller cannot hand out.
  EmulatedDevice stray(kAdapterVendorId, kAdapterProductId, "stray", "emu:stray");
  // The session cannot check this one out and detaches instead.
  rig.core.Session().jv1Arrival(stray);
  EXPECT_FALSE(rig.core.Link().AdapterCheckedOut);
  EXPECT_FALSE(rig.view.timer);
  // AdapterAnnounced stays set after a removal, so the detach logs the removal again.
  EXPECT_EQ(rig.core.GetLog().Lines().back(), "Adapter remove!");
}

TEST(Exchange, UnplugInTheMiddleFailsAtOnce) {
  Scenario s = DefaultScenario();
  // An unplug during the first adapter read: the exchange fails at once and the removal is handled
  // within the same Start.
  s.faults.push_back({cmdAdapterRead, 1, FaultKind::Unplug, 1});
  Rig rig(s);
  rig.Start();
  EXPECT_FALSE(rig.core.Link().AdapterReady);
  EXPECT_FALSE(rig.core.Link().AdapterCheckedOut);  // the unplug notification followed
  EXPECT_EQ(rig.core.GetLog().Lines(), Lines{"V0.48"});
}

TEST(Shell, ExitClosesAndLinkAreasOpenTheirAddresses) {
  Rig rig(DefaultScenario());
  // The three link areas open the configured addresses in this order: site, second site, social.
  rig.core.img7Click();
  rig.core.Image1Click();
  rig.core.img8Click();
  const Settings defaults = DefaultSettings();
  EXPECT_EQ(rig.view.urls, (std::vector<std::string>{defaults.url_site, defaults.url_site2, defaults.url_social}));
  // Exit asks the view to close.
  rig.core.imgExitClick();
  EXPECT_TRUE(rig.view.closed);
}

}  // namespace
}  // namespace servoprog
