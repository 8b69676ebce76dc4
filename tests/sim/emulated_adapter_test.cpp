// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/emulated_adapter.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <string>
#include <vector>

#include "link/commands.h"
#include "link/link_state.h"
#include "link/report_transport.h"
#include "support/fake_clock.h"

namespace servoprog {
namespace {

using std::chrono::milliseconds;

// Records notifications; optionally checks the device in from inside an unplug
// and then keeps using it, as the port allows.
class RecordingListener : public HidListener {
 public:
  explicit RecordingListener(EmulatedController& sim) : sim_(sim) {}
  void jv1Arrival(HidDevice& device) override { log.push_back("arrival " + device.ProductName()); }
  void jv1DeviceUnplug(HidDevice& device) override {
    if (held == &device) sim_.CheckIn(held);
    log.push_back("unplug " + device.ProductName() + " " + device.Path());
  }
  std::vector<std::string> log;
  HidDevice* held = nullptr;

 private:
  EmulatedController& sim_;
};

HidReport Block(std::uint8_t command, std::uint16_t address, std::uint8_t length) {
  return HidReport{kOutReportId, command, static_cast<std::uint8_t>(address >> 8),
                   static_cast<std::uint8_t>(address & 0xFF), length};
}

bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

class EmulatorTest : public ::testing::Test {
 protected:
  void Open(Scenario scenario = DefaultScenario()) {
    sim_ = std::make_unique<EmulatedController>(std::move(scenario));
    sim_->SetClock(&clock_);
    listener_ = std::make_unique<RecordingListener>(*sim_);
    sim_->SetListener(listener_.get());
    sim_->Start();
    sim_->ProcessEvents();
    ASSERT_TRUE(sim_->CheckOutByID(listener_->held, kAdapterVendorId, kAdapterProductId));
  }
  HidDevice& Dev() { return *listener_->held; }
  // One exchange; the reply, or a report of 0xEE when the transfer failed.
  HidReport Exchange(const HidReport& out) {
    HidReport in{};
    in.fill(0xEE);
    if (!Dev().WriteFile(out) || !Dev().ReadFile(in, milliseconds(1000))) in.fill(0xEE);
    return in;
  }

  testing::FakeClock clock_;
  std::unique_ptr<EmulatedController> sim_;
  std::unique_ptr<RecordingListener> listener_;
};

TEST_F(EmulatorTest, StatusReportsTheServoOrFamilyZero) {
  Open();
  HidReport r = Exchange(Block(cmdStatus, 0, 4));
  EXPECT_EQ(r[0], kSimReplyId);
  EXPECT_EQ(r[1], 1);
  EXPECT_EQ(r[2], 0);
  EXPECT_EQ(r[5], 3);
  EXPECT_EQ(r[6], 2);
  EXPECT_EQ(r[7], 1);
  EXPECT_EQ(r[8], 10);

  sim_->UnplugServo();
  r = Exchange(Block(cmdStatus, 0, 4));
  EXPECT_EQ(r[1], 1);
  EXPECT_EQ(r[5], 0);
  EXPECT_EQ(r[7], 0);
  // Servo commands have nobody to answer them.
  EXPECT_EQ(Exchange(Block(cmdReadParams, 0, 59))[1], 0);
  EXPECT_EQ(Exchange(Block(cmdDefaults, 0, 1))[1], 0);

  sim_->PlugServo();
  EXPECT_EQ(Exchange(Block(cmdStatus, 0, 4))[5], 3);
}

TEST_F(EmulatorTest, ParamsReadAndWriteInTwoReports) {
  Open();
  const SimParamMemory expected = DefaultServoParams();
  HidReport r = Exchange(Block(cmdReadParams, 0, 59));
  EXPECT_EQ(r[1], 1);
  EXPECT_TRUE(std::equal(expected.begin(), expected.begin() + 59, r.begin() + 5));
  r = Exchange(Block(cmdReadParams, 59, 36));
  EXPECT_TRUE(std::equal(expected.begin() + 59, expected.end(), r.begin() + 5));
  EXPECT_EQ(r[5 + 36], 0);  // nothing beyond the asked length

  HidReport write = Block(cmdWriteParams, 59, 36);
  for (int i = 0; i < 36; ++i) write[5 + i] = static_cast<std::uint8_t>(0xC0 + i);
  r = Exchange(write);
  EXPECT_EQ(r[1], 1);
  EXPECT_EQ(r[2], 0);
  EXPECT_EQ(sim_->Servo()->params[59], 0xC0);
  EXPECT_EQ(sim_->Servo()->params[94], 0xC0 + 35);
  EXPECT_EQ(sim_->Servo()->params[58], expected[58]);

  // Outside the 95 bytes, or more than one report carries: error byte set.
  for (const HidReport& bad : {Block(cmdReadParams, 59, 37), Block(cmdReadParams, 0, 60), Block(cmdReadParams, 0, 0),
                               Block(cmdWriteParams, 90, 10), Block(cmdAdapterRead, 0, 33)}) {
    r = Exchange(bad);
    EXPECT_EQ(r[1], 1);
    EXPECT_EQ(r[2], kSimErrorRange);
  }
  EXPECT_EQ(sim_->Servo()->params[94], 0xC0 + 35);
}

TEST_F(EmulatorTest, DefaultsRestoreOnlyWithTheSuccessReply) {
  Scenario s = DefaultScenario();
  s.servo->params.fill(0x11);
  Open(s);
  HidReport r = Exchange(Block(cmdDefaults, 0, 1));
  EXPECT_EQ(r[1], 1);
  EXPECT_EQ(r[5], 0xAA);
  EXPECT_EQ(sim_->Servo()->params, DefaultServoParams());

  s.servo->defaults_reply = 0x55;
  Open(s);
  EXPECT_EQ(Exchange(Block(cmdDefaults, 0, 1))[5], 0x55);
  EXPECT_EQ(sim_->Servo()->params[0], 0x11);
}

TEST_F(EmulatorTest, FirstUseMemoryAndItsWrite) {
  for (const bool init_on_write : {true, false}) {
    SCOPED_TRACE(init_on_write);
    Scenario s = DefaultScenario();
    s.adapter.memory[0] = 0;
    s.adapter.memory[31] = 0x5C;
    s.adapter.init_on_write = init_on_write;
    Open(s);
    HidReport r = Exchange(Block(cmdAdapterRead, 0, 32));
    EXPECT_EQ(r[1], 1);
    EXPECT_EQ(r[5], 0);
    EXPECT_EQ(r[36], 0x5C);

    HidReport write = Block(cmdAdapterWrite, 0x0100, 32);
    write[5 + 31] = 0x5D;
    EXPECT_EQ(Exchange(write)[1], 1);
    r = Exchange(Block(cmdAdapterRead, 0, 32));
    EXPECT_EQ(r[5], init_on_write ? 1 : 0);
    EXPECT_EQ(r[36], 0x5D);
    EXPECT_EQ(sim_->AdapterMode(), 1);  // the block write is no mode switch
  }
}

TEST_F(EmulatorTest, ModeFormRecordsTheModeAndLeavesMemoryAlone) {
  Open();
  const SimAdapterMemory before = sim_->AdapterMemory();
  // Bytes 3-63 of the mode form carry leftovers of earlier reports.
  HidReport mode = Block(cmdReadParams, 0, 36);
  mode[1] = cmdAdapterWrite;
  mode[2] = 0;
  EXPECT_EQ(Exchange(mode)[1], 1);
  EXPECT_EQ(sim_->AdapterMode(), 0);
  mode[2] = 1;
  mode[4] = 0;  // 0x0100 with no length is not a block write
  EXPECT_EQ(Exchange(mode)[1], 1);
  EXPECT_EQ(sim_->AdapterMode(), 1);
  EXPECT_EQ(sim_->AdapterMemory(), before);
}

TEST_F(EmulatorTest, ModeOneWithLeftoversThatLookLikeABlockWriteIsStillTheModeForm) {
  // After an update, bytes 3 and 4 of the mode-1 report are scrambled filler
  // of the last data packet; these read as address 0x01xx and a length that fits.
  const std::pair<std::uint8_t, std::uint8_t> leftovers[] = {{0x00, 32}, {0x00, 1}, {0x05, 3}, {0x1F, 1}};
  for (const auto& [low, length] : leftovers) {
    SCOPED_TRACE(::testing::Message() << int(low) << " " << int(length));
    Open();
    const SimAdapterMemory before = sim_->AdapterMemory();
    HidReport mode = Block(cmdAdapterWrite, 0x0000, 0);
    mode[2] = 0;
    Exchange(mode);
    ASSERT_EQ(sim_->AdapterMode(), 0);
    mode[2] = 1;
    mode[3] = low;
    mode[4] = length;
    for (std::size_t i = 5; i < mode.size(); ++i) mode[i] = static_cast<std::uint8_t>(0xA5 ^ i);
    EXPECT_EQ(Exchange(mode)[1], 1);
    EXPECT_EQ(sim_->AdapterMode(), 1);
    EXPECT_EQ(sim_->AdapterMemory(), before);
  }
}

TEST_F(EmulatorTest, UnknownCommandsAreNotAcknowledged) {
  Open();
  for (const std::uint8_t command : {std::uint8_t{0x00}, std::uint8_t{0x55}, cmdBootHello}) {
    const HidReport r = Exchange(Block(command, 0, 4));
    EXPECT_EQ(r[0], kSimReplyId);
    EXPECT_EQ(r[1], 0);
  }
  EXPECT_EQ(sim_->Received().size(), 3u);
  EXPECT_EQ(sim_->Received()[2][1], cmdBootHello);
}

TEST_F(EmulatorTest, FaultsFireAtTheirReportOfTheirCommandOnly) {
  struct Case {
    FaultKind kind;
    std::uint8_t ack, error;  // 0xEE: the read failed
  };
  // Replace puts 2 in byte 1 of the usual reply (an acknowledge the poll does not take).
  for (const Case c : {Case{FaultKind::Nak, 0, 0}, Case{FaultKind::Error, 1, 7}, Case{FaultKind::Timeout, 0xEE, 0xEE},
                       Case{FaultKind::Replace, 2, 0}}) {
    SCOPED_TRACE(FaultKindName(c.kind));
    Scenario s = DefaultScenario();
    s.faults = {{cmdReadParams, 2, c.kind, 7, 1, 2}};
    Open(s);
    clock_.pauses.clear();
    EXPECT_EQ(Exchange(Block(cmdReadParams, 0, 59))[1], 1);
    EXPECT_EQ(Exchange(Block(cmdStatus, 0, 4))[1], 1);  // other commands count apart
    const HidReport r = Exchange(Block(cmdReadParams, 59, 36));
    EXPECT_EQ(r[1], c.ack);
    EXPECT_EQ(r[2], c.error);
    EXPECT_EQ(Exchange(Block(cmdReadParams, 0, 59))[1], 1);  // fired once
    // A timeout waits out the read's bound on the clock, nothing else does.
    EXPECT_EQ(clock_.pauses, c.kind == FaultKind::Timeout ? std::vector<milliseconds>{milliseconds(1000)}
                                                          : std::vector<milliseconds>{});
  }
}

TEST_F(EmulatorTest, ReplaceFaultChangesOneByteOfTheUsualReply) {
  Scenario s = DefaultScenario();
  s.faults = {{cmdStatus, 1, FaultKind::Replace, 1, 5, 2}, {cmdReadParams, 1, FaultKind::Replace, 1, 63, 0x5A}};
  Open(s);
  HidReport status = Exchange(Block(cmdStatus, 0, 4));
  EXPECT_EQ(status[1], 1);
  EXPECT_EQ(status[5], 2);  // family 2 instead of 3
  EXPECT_EQ(status[6], 2);  // the rest as usual
  EXPECT_EQ(status[7], 1);
  HidReport block = Exchange(Block(cmdReadParams, 0, 59));
  EXPECT_EQ(block[5], DefaultServoParams()[0]);
  EXPECT_EQ(block[63], 0x5A);
  EXPECT_EQ(Exchange(Block(cmdStatus, 0, 4))[5], 3);  // fired once
}

TEST_F(EmulatorTest, UnplugFaultFailsTheWriteAndEverythingAfter) {
  Scenario s = DefaultScenario();
  s.faults = {{cmdStatus, 2, FaultKind::Unplug, 1}};
  Open(s);
  EXPECT_EQ(Exchange(Block(cmdStatus, 0, 4))[1], 1);
  EXPECT_FALSE(sim_->EventFd() >= 0 && Readable(sim_->EventFd()));
  EXPECT_FALSE(Dev().WriteFile(Block(cmdStatus, 0, 4)));
  HidReport in{};
  EXPECT_FALSE(Dev().ReadFile(in, milliseconds(1000)));
  EXPECT_FALSE(Dev().WriteFile(Block(cmdReadParams, 0, 59)));
  EXPECT_TRUE(clock_.pauses.empty());  // a gone device fails at once
  EXPECT_EQ(sim_->Received().size(), 2u);
  EXPECT_EQ(sim_->Adapter(), nullptr);
  EXPECT_EQ(sim_->PendingEvents(), 1u);
  EXPECT_TRUE(Readable(sim_->EventFd()));

  const std::string path = Dev().Path();
  sim_->ProcessEvents();
  ASSERT_EQ(listener_->log.size(), 2u);
  EXPECT_EQ(listener_->log[1], "unplug USB Servo Programmer " + path);  // used after its check-in
  EXPECT_EQ(listener_->held, nullptr);
  EXPECT_FALSE(Readable(sim_->EventFd()));

  // Replugged: a new device object, the same adapter behind it.
  sim_->PlugAdapter();
  sim_->ProcessEvents();
  ASSERT_TRUE(sim_->CheckOutByID(listener_->held, kAdapterVendorId, kAdapterProductId));
  EXPECT_NE(Dev().Path(), path);
  EXPECT_EQ(Exchange(Block(cmdStatus, 0, 4))[1], 1);
}

// A replug counts from the moment the adapter went away, whether a timed
// remove or an unplug fault took it; each entry waits for the one before.
TEST_F(EmulatorTest, HotplugPlaysOnTheClockInOrder) {
  Scenario s = DefaultScenario();
  s.faults = {{cmdStatus, 1, FaultKind::Unplug, 1}};
  s.hotplug = {{200, 0, HotplugAction::Add}, {1000, 0, HotplugAction::Remove}, {50, 0, HotplugAction::Add},
               {0, 3, HotplugAction::Remove}};  // another adapter's: not this emulator's
  Open(s);
  clock_.Advance(milliseconds(700));
  EXPECT_FALSE(Dev().WriteFile(Block(cmdStatus, 0, 4)));  // gone at 700 ms
  sim_->ProcessEvents();
  clock_.Advance(milliseconds(199));
  sim_->ProcessEvents();
  EXPECT_EQ(sim_->Adapter(), nullptr);
  clock_.Advance(milliseconds(1));
  sim_->ProcessEvents();  // 200 ms after the unplug; 900 ms after the start
  ASSERT_TRUE(sim_->CheckOutByID(listener_->held, kAdapterVendorId, kAdapterProductId));
  clock_.Advance(milliseconds(99));
  EXPECT_EQ(Exchange(Block(cmdStatus, 0, 4))[1], 1);
  clock_.Advance(milliseconds(1));
  EXPECT_FALSE(Dev().WriteFile(Block(cmdStatus, 0, 4)));  // 1000 ms: removed as the report goes out
  clock_.Advance(milliseconds(50));
  sim_->ProcessEvents();
  EXPECT_NE(sim_->Adapter(), nullptr);
  EXPECT_EQ(listener_->log, (std::vector<std::string>{"arrival USB Servo Programmer",
                                                      "unplug USB Servo Programmer emulator:adapter#1",
                                                      "arrival USB Servo Programmer",
                                                      "unplug USB Servo Programmer emulator:adapter#2",
                                                      "arrival USB Servo Programmer"}));
}

// A front end that sends nothing (an idle window: no adapter, no poll) still
// gets the entries: the timer is set for the time left on the clock, and
// once the clock has passed an entry the EventFd is readable at once.
TEST_F(EmulatorTest, HotplugWakesTheEventFdWithNothingSent) {
  Scenario s = DefaultScenario();
  s.hotplug = {{700, 0, HotplugAction::Remove}, {300, 0, HotplugAction::Add}};
  Open(s);
  EXPECT_FALSE(Readable(sim_->EventFd()));
  EXPECT_EQ(sim_->HotplugTimer(), milliseconds(700));

  // The clock moves by a read that times out; no report goes out.
  clock_.Advance(milliseconds(500));
  HidReport in{};
  EXPECT_FALSE(Dev().ReadFile(in, milliseconds(200)));
  EXPECT_TRUE(Readable(sim_->EventFd()));
  sim_->ProcessEvents();
  ASSERT_EQ(listener_->log.size(), 2u);
  EXPECT_EQ(listener_->log[1], "unplug USB Servo Programmer emulator:adapter#1");
  EXPECT_FALSE(Readable(sim_->EventFd()));
  EXPECT_EQ(sim_->HotplugTimer(), milliseconds(300));  // the add counts from the unplug

  // The timer ran out: the loop takes the notifications.
  clock_.Advance(milliseconds(300));
  sim_->ProcessEvents();
  EXPECT_EQ(listener_->log.size(), 3u);
  EXPECT_NE(sim_->Adapter(), nullptr);
  EXPECT_EQ(sim_->HotplugTimer(), std::nullopt);  // the list is done
  EXPECT_FALSE(Readable(sim_->EventFd()));
}

TEST_F(EmulatorTest, UnplugFailsAPendingReadAtOnce) {
  Open();
  ASSERT_TRUE(Dev().WriteFile(Block(cmdStatus, 0, 4)));
  sim_->UnplugAdapter();
  HidReport in{};
  EXPECT_FALSE(Dev().ReadFile(in, milliseconds(1000)));
  EXPECT_TRUE(clock_.pauses.empty());
}

TEST_F(EmulatorTest, ReadWithNothingPendingTimesOutOnTheClock) {
  Open();
  HidReport in{};
  EXPECT_FALSE(Dev().ReadFile(in, milliseconds(250)));
  EXPECT_EQ(clock_.pauses, std::vector<milliseconds>{milliseconds(250)});
}

TEST_F(EmulatorTest, OtherDevicesArriveLeaveAndAreNeverTheAdapter) {
  Scenario s = DefaultScenario();
  s.others = {{0x046D, 0xC077, "Mouse"}};
  Open(s);
  EXPECT_EQ(listener_->log, (std::vector<std::string>{"arrival USB Servo Programmer", "arrival Mouse"}));
  HidDevice* second = nullptr;
  EXPECT_FALSE(sim_->CheckOutByID(second, kAdapterVendorId, kAdapterProductId));  // already out
  EXPECT_EQ(second, nullptr);

  sim_->PlugOther({0x413C, 0x2107, "Keyboard"});
  EXPECT_TRUE(sim_->UnplugOther(0x046D, 0xC077));
  EXPECT_FALSE(sim_->UnplugOther(0x046D, 0xC077));
  sim_->ProcessEvents();
  ASSERT_EQ(listener_->log.size(), 4u);
  EXPECT_EQ(listener_->log[2], "arrival Keyboard");
  EXPECT_TRUE(listener_->log[3].starts_with("unplug Mouse "));
  EXPECT_NE(listener_->held, nullptr);  // the adapter is untouched
  EXPECT_EQ(Exchange(Block(cmdStatus, 0, 4))[1], 1);
  ASSERT_EQ(sim_->State().others.size(), 1u);
  EXPECT_EQ(sim_->State().others[0].name, "Keyboard");
}

// The transport's block framing against the emulator: the second report of a
// 95-byte block must land at address 59.
TEST_F(EmulatorTest, TransportMovesTheWholeBlock) {
  Scenario s = DefaultScenario();
  s.faults = {{cmdReadParams, 4, FaultKind::Timeout, 1}};
  Open(s);
  LinkState link;
  ReportTransport transport(clock_, link);
  transport.SetDevice(&Dev());
  SimParamMemory block{};
  ASSERT_TRUE(transport.ReadBlock(cmdReadParams, 0, block.data(), 95));
  EXPECT_EQ(block, DefaultServoParams());

  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i);
  ASSERT_TRUE(transport.WriteBlock(cmdWriteParams, 0, block.data(), 95));
  EXPECT_EQ(sim_->Servo()->params, block);

  clock_.pauses.clear();
  SimParamMemory again{};
  EXPECT_FALSE(transport.ReadBlock(cmdReadParams, 0, again.data(), 95));  // its second report is lost
  EXPECT_EQ(clock_.pauses, (std::vector<milliseconds>{kBlockPause, kBlockPause, kDefaultReplyTimeout}));
}

TEST(EmulatorEvents, NothingIsQueuedBeforeStartAndTheFdFollowsTheQueue) {
  EmulatedController sim;
  ASSERT_GE(sim.EventFd(), 0);
  sim.UnplugAdapter();
  sim.PlugAdapter();
  EXPECT_EQ(sim.PendingEvents(), 0u);
  EXPECT_FALSE(Readable(sim.EventFd()));
  sim.Start();
  EXPECT_EQ(sim.PendingEvents(), 1u);
  EXPECT_TRUE(Readable(sim.EventFd()));
  sim.ProcessEvents();  // no listener: dropped
  EXPECT_FALSE(Readable(sim.EventFd()));
  sim.UnplugAdapter();
  sim.PlugAdapter();
  EXPECT_EQ(sim.PendingEvents(), 2u);
  EXPECT_TRUE(Readable(sim.EventFd()));
}

TEST(EmulatorEvents, AbsentAdapterIsNotOffered) {
  Scenario s = DefaultScenario();
  s.adapter.plugged = false;
  EmulatedController sim(s);
  sim.Start();
  EXPECT_EQ(sim.PendingEvents(), 0u);
  HidDevice* dev = nullptr;
  EXPECT_FALSE(sim.CheckOutByID(dev, kAdapterVendorId, kAdapterProductId));
  EXPECT_FALSE(sim.State().adapter.plugged);
}


// ---------------------------------------------------------------------------
// The boot loader, report by report.

HidReport Boot(std::uint8_t command, std::initializer_list<std::uint8_t> payload, std::uint8_t count = 0) {
  HidReport r{kOutReportId, command, count != 0 ? count : static_cast<std::uint8_t>(payload.size())};
  std::copy(payload.begin(), payload.end(), r.begin() + 3);
  return r;
}

HidReport Hello() {
  return Boot(cmdBootHello, {kSimBootEnterGuard[0], kSimBootEnterGuard[1], kSimBootEnterGuard[2], kSimBootEnterGuard[3]});
}
HidReport Leave() { return Boot(cmdBootExit, {kSimBootExitGuard[0], kSimBootExitGuard[1], kSimBootExitGuard[2]}, 22); }
// A key exchange with an all-zero challenge, so the mask is the key reply.
HidReport Key() { return Boot(cmdBootKey, {}, 22); }

class BootLoaderTest : public EmulatorTest {
 protected:
  // Opens with a known key reply, enters boot mode and agrees the mask.
  void OpenSession(BootScenario boot = {}) {
    boot.key_reply.emplace();
    for (std::size_t i = 0; i < kSimKeySize; ++i) (*boot.key_reply)[i] = static_cast<std::uint8_t>(0x11 * (i % 7));
    Scenario s = DefaultScenario();
    s.servo->boot = boot;
    Open(s);
    ASSERT_EQ(Exchange(Hello())[1], 1);
    const HidReport key = Exchange(Key());
    ASSERT_EQ(key[1], 1);
    EXPECT_TRUE(std::equal(boot.key_reply->begin(), boot.key_reply->end(), &key[5]));
  }
  // One data-command packet, scrambled with the agreed mask; the reply byte, or -1 for a nak.
  int Packet(std::vector<std::uint8_t> bytes) {
    bytes.resize(kSimKeySize, 0);
    HidReport r{kOutReportId, cmdBootData, 22};
    for (std::size_t i = 0; i < kSimKeySize; ++i) r[3 + i] = static_cast<std::uint8_t>(bytes[i] ^ sim_->BootMask()[i]);
    const HidReport reply = Exchange(r);
    return reply[1] == 1 && reply[2] == 0 ? reply[5] : -1;
  }
  const std::vector<std::uint8_t>& Flash() { return sim_->Servo()->boot.flash; }
};

TEST_F(BootLoaderTest, HelloAnswersOnlyTheEnterGuardWithVersionAndModel) {
  BootScenario b;
  b.version = {'V', '0', '.', '2'};
  b.model = {0x12, 0x34};
  Scenario s = DefaultScenario();
  s.servo->boot = b;
  Open(s);
  EXPECT_EQ(Exchange(Boot(cmdBootHello, {1, 2, 3, 4}))[1], 0);
  EXPECT_FALSE(sim_->InBootMode());
  const HidReport r = Exchange(Hello());
  EXPECT_EQ(r[1], 1);
  EXPECT_EQ(r[2], 0);
  EXPECT_EQ(std::string(&r[5], &r[9]), "V0.2");
  EXPECT_EQ(r[9], 0x12);
  EXPECT_EQ(r[10], 0x34);
  EXPECT_TRUE(sim_->InBootMode());
}

TEST_F(BootLoaderTest, InBootModeStatusFindsNoServoAndParametersAreRefused) {
  OpenSession();
  const HidReport status = Exchange(Block(cmdStatus, 0, 4));
  EXPECT_EQ(status[1], 1);
  EXPECT_EQ(status[5], 0);  // family 0: nobody answers behind the adapter
  for (std::uint8_t command : {cmdReadParams, cmdWriteParams, cmdDefaults})
    EXPECT_EQ(Exchange(Block(command, 0, 1))[1], 0) << int(command);
  EXPECT_EQ(Exchange(Block(cmdAdapterRead, 0, 4))[1], 1);  // the adapter itself still answers
  ASSERT_EQ(Exchange(Leave())[1], 1);
  EXPECT_EQ(Exchange(Block(cmdStatus, 0, 4))[5], 3);
}

TEST_F(BootLoaderTest, EraseClearsWholePagesFirstToSecondInclusive) {
  BootScenario b;
  b.flash.assign(kSimFlashSize, 0x00);
  OpenSession(b);
  EXPECT_EQ(Packet({0x0A, 0x01, 0x02}), 0x55);
  for (std::size_t a : {0x0FFu, 0x300u}) EXPECT_EQ(Flash()[a], 0x00) << a;
  for (std::size_t a : {0x100u, 0x1FFu, 0x200u, 0x2FFu}) EXPECT_EQ(Flash()[a], 0xFF) << a;
  EXPECT_EQ(Packet({0x0A, 0xFF, 0xFF}), 0x55);  // the last page
  EXPECT_EQ(Flash()[0xFFFF], 0xFF);
  EXPECT_EQ(Flash()[0xFEFF], 0x00);
  EXPECT_EQ(Packet({0x0A, 0x05, 0x04}), 0x55);  // backwards: nothing
  EXPECT_EQ(Flash()[0x400], 0x00);
  EXPECT_EQ(Flash()[0x500], 0x00);
}

TEST_F(BootLoaderTest, DataAnswersTheChecksumOfWhatArrivedAndWritesIt) {
  OpenSession();
  // count 2, address 0x1234, type 0, data AB CD: checksum 0x100 - (2+0x12+0x34+0xAB+0xCD) & 0xFF
  const int expected = (0x100 - ((2 + 0x12 + 0x34 + 0xAB + 0xCD) & 0xFF)) & 0xFF;
  EXPECT_EQ(Packet({0x3A, 2, 0x12, 0x34, 0x00, 0xAB, 0xCD, 0x99}), expected);
  EXPECT_EQ(Flash()[0x1234], 0xAB);
  EXPECT_EQ(Flash()[0x1235], 0xCD);
  EXPECT_EQ(Flash()[0x1236], 0xFF);  // the filler is not data
  // A byte garbled on the way changes the answer.
  EXPECT_NE(Packet({0x3A, 2, 0x12, 0x34, 0x00, 0xAB, 0xCE}), expected);
  // At the top of the flash nothing wraps round.
  Packet({0x3A, 3, 0xFF, 0xFF, 0x00, 0x01, 0x02, 0x03});
  EXPECT_EQ(Flash()[0xFFFF], 0x01);
  EXPECT_EQ(Flash()[0x0000], 0xFF);
  EXPECT_EQ(Packet({0x77}), kSimUnknownPacket);
}

TEST_F(BootLoaderTest, PacketsNeedASessionAndLeaveNeedsTheExitGuard) {
  Open();
  EXPECT_EQ(Exchange(Key())[1], 0);                   // not in boot mode
  EXPECT_EQ(Exchange(Boot(cmdBootData, {}, 22))[1], 0);
  ASSERT_EQ(Exchange(Hello())[1], 1);
  EXPECT_EQ(Exchange(Boot(cmdBootData, {}, 22))[1], 0);  // no session yet
  EXPECT_EQ(Exchange(Boot(cmdBootExit, {1, 2, 3}, 22))[1], 0);
  EXPECT_TRUE(sim_->InBootMode());
  ASSERT_EQ(Exchange(Key())[1], 1);
  EXPECT_TRUE(sim_->BootSessionOpen());
  ASSERT_EQ(Exchange(Hello())[1], 1);  // a new hello drops the session
  EXPECT_FALSE(sim_->BootSessionOpen());
  ASSERT_EQ(Exchange(Leave())[1], 1);
  EXPECT_FALSE(sim_->InBootMode());
}

TEST_F(BootLoaderTest, FlashedVersionOnlyAfterTheFlashChanged) {
  BootScenario b;
  b.flashed_version = std::array<std::uint8_t, 3>{3, 1, 0};
  OpenSession(b);
  ASSERT_EQ(Exchange(Leave())[1], 1);  // nothing written: still the old firmware
  EXPECT_EQ(Exchange(Block(cmdStatus, 0, 4))[6], 2);
  ASSERT_EQ(Exchange(Hello())[1], 1);
  ASSERT_EQ(Exchange(Key())[1], 1);
  EXPECT_EQ(Packet({0x0A, 0, 0}), 0x55);
  ASSERT_EQ(Exchange(Leave())[1], 1);
  const HidReport status = Exchange(Block(cmdStatus, 0, 4));
  EXPECT_EQ(status[6], 3);
  EXPECT_EQ(status[7], 1);
  EXPECT_EQ(status[8], 0);
}

TEST_F(BootLoaderTest, RandomKeyRepliesRepeatForOneSeedAndPowerLossEndsBootMode) {
  auto key_with_seed = [&](std::uint32_t seed) {
    Open();
    sim_->SetBootSeed(seed);
    Exchange(Hello());
    const HidReport r = Exchange(Key());
    return std::vector<std::uint8_t>(&r[5], &r[5 + kSimKeySize]);
  };
  EXPECT_EQ(key_with_seed(5), key_with_seed(5));
  EXPECT_NE(key_with_seed(5), key_with_seed(6));
  EXPECT_TRUE(sim_->InBootMode());
  sim_->UnplugServo();
  EXPECT_FALSE(sim_->InBootMode());
  sim_->PlugServo();
  EXPECT_EQ(Exchange(Key())[1], 0);
}

TEST_F(BootLoaderTest, FaultsHitTheNthPacket) {
  BootScenario b;
  b.key_reply.emplace();
  Scenario s = DefaultScenario();
  s.servo->boot = b;
  s.faults = {{cmdBootData, 2, FaultKind::Error, 5}};
  Open(s);
  ASSERT_EQ(Exchange(Hello())[1], 1);
  ASSERT_EQ(Exchange(Key())[1], 1);
  EXPECT_EQ(Packet({0x0A, 0, 0}), 0x55);
  const HidReport second = Exchange(Boot(cmdBootData, {0x0A, 1, 1}, 22));
  EXPECT_EQ(second[1], 1);
  EXPECT_EQ(second[2], 5);
  EXPECT_EQ(sim_->BootPackets().size(), 1u);  // the faulted packet never reached the loader
  EXPECT_EQ(Packet({0x0A, 2, 2}), 0x55);
}

}  // namespace
}  // namespace servoprog
