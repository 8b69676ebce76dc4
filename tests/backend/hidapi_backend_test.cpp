// SPDX-License-Identifier: GPL-3.0-or-later
#include "backend/hidapi_backend.h"
#include "link/adapter_choice.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <functional>
#include <numeric>
#include <vector>

#include "backend/backend.h"
#include "backend/hidapi_wire.h"
#include "link/clock.h"
#include "link/commands.h"
#include "sim/emulated_adapter.h"

namespace servoprog {
namespace {

// Each byte holds its own index, so any shift in offsets shows up as a wrong value. Byte 0, the
// report-number slot, is set to 0x04.
HidReport Counting() {
  HidReport r;
  std::iota(r.begin(), r.end(), std::uint8_t{0});
  r[0] = 0x04;
  return r;
}

// For a device that numbers its reports, ToWire and FromWire both pass the 64 bytes through
// unchanged.
TEST(HidapiWireTest, NumberedDeviceTakesAndGivesReportsAsTheyAre) {
  const HidReport ours = Counting();
  EXPECT_EQ(ToWire(ours, true), ours);
  // A reply: report number, then 63 bytes.
  const HidReport back = FromWire(ours, true);
  EXPECT_EQ(back, ours);
}

// For an unnumbered device, ToWire zeroes byte 0 and keeps bytes 1 to 63. FromWire places a
// 63-byte payload starting at byte 1: payload[0] (value 1) lands at back[1], and payload[62]
// (value 63) lands at back[63].
TEST(HidapiWireTest, UnnumberedDeviceGetsNoReportNumberAndRepliesKeepTheirOffsets) {
  const HidReport ours = Counting();
  const auto wire = ToWire(ours, false);
  EXPECT_EQ(wire[0], 0x00);
  EXPECT_TRUE(std::equal(ours.begin() + 1, ours.end(), wire.begin() + 1));

  // The device returns payload only: acknowledge first, then error, ...
  std::vector<std::uint8_t> payload(63);
  std::iota(payload.begin(), payload.end(), std::uint8_t{1});
  const HidReport back = FromWire(payload, false);
  EXPECT_EQ(back[0], 0);
  EXPECT_EQ(back[1], 1);  // acknowledge byte where the transport looks for it
  EXPECT_EQ(back[5], 5);  // reply data from byte 5
  EXPECT_EQ(back[63], 63);
}

// A 3-byte numbered read is copied as is, and the rest of the report stays zero. A 64-byte
// unnumbered read has only 63 slots after byte 0, so byte 0 stays 0 and the last slot gets 0xAB.
TEST(HidapiWireTest, ShortAndLongReadsNeverLeaveTheReport) {
  const std::vector<std::uint8_t> shortRead = {0x04, 1, 0};
  HidReport r = FromWire(shortRead, true);
  EXPECT_EQ(r[1], 1);
  EXPECT_TRUE(std::all_of(r.begin() + 3, r.end(), [](auto b) { return b == 0; }));
  const std::vector<std::uint8_t> longRead(64, 0xAB);  // unnumbered devices fill 63 at most
  r = FromWire(longRead, false);
  EXPECT_EQ(r[0], 0);
  EXPECT_EQ(r[63], 0xAB);
}

// nullptr yields an empty string. The three code points take 2, 3 and 4 UTF-8 bytes. A value above
// U+10FFFF and a lone surrogate each become U+FFFD (EF BF BD).
TEST(HidapiWireTest, WideStringsBecomeUtf8) {
  EXPECT_EQ(Utf8FromWide(nullptr), "");
  EXPECT_EQ(Utf8FromWide(L"USB Servo Adapter"), "USB Servo Adapter");
  EXPECT_EQ(Utf8FromWide(L"\u00e9\u20ac\U0001F600"), "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  const wchar_t bad[] = {static_cast<wchar_t>(0x110000), static_cast<wchar_t>(0xD800), 0};
  EXPECT_EQ(Utf8FromWide(bad), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

// Only "/dev/hidraw" followed by digits maps to a sysfs path. A missing number, a path that climbs
// out with "..", other device names, a relative path and non-digits all give an empty string.
TEST(HidapiWireTest, DescriptorPathOnlyForHidrawNodes) {
  EXPECT_EQ(ReportDescriptorPath("/dev/hidraw3"), "/sys/class/hidraw/hidraw3/device/report_descriptor");
  EXPECT_EQ(ReportDescriptorPath("/dev/hidraw12"), "/sys/class/hidraw/hidraw12/device/report_descriptor");
  for (const char* bad : {"", "/dev/hidraw", "/dev/hidraw1/../../x", "/dev/sda", "hidraw1", "/dev/hidrawx"}) {
    EXPECT_EQ(ReportDescriptorPath(bad), "") << bad;
  }
}

// The bus as a test script sees it.
class ScriptedNodes : public HidNodeSource {
 public:
  // Enumerate returns whatever the test put in present. ChangeFd returns -1, so there is no
  // descriptor to watch. DrainChanges reports every removal before any addition, empties both
  // queues and returns whether anything changed since the last drain.
  std::vector<HidNode> Enumerate() override { return present; }
  int ChangeFd() const override { return -1; }
  bool DrainChanges(std::vector<HidNodeChange>& out) override {
    const bool any = changed;
    for (const auto& path : removed) out.push_back({HidNodeChange::Action::kRemove, path});
    for (const auto& path : added) out.push_back({HidNodeChange::Action::kAdd, path});
    removed.clear();
    added.clear();
    changed = false;
    return any;
  }

  std::vector<HidNode> present;
  std::vector<std::string> removed;  // reported before `added`
  std::vector<std::string> added;
  bool changed = false;
};

// One listener notification: arrival true for an arrival, false for an unplug.
struct Seen {
  bool arrival;
  std::string path;
};

// Records every notification in delivery order, then runs the optional hook, so a test can act
// from inside the notification itself.
class RecordingListener : public HidListener {
 public:
  void jv1Arrival(HidDevice& device) override {
    seen.push_back({true, device.Path()});
    if (on_arrival) on_arrival(device);
  }
  void jv1DeviceUnplug(HidDevice& device) override {
    seen.push_back({false, device.Path()});
    if (on_unplug) on_unplug(device);
  }
  std::vector<Seen> seen;
  std::function<void(HidDevice&)> on_arrival;
  std::function<void(HidDevice&)> on_unplug;
};

// The mouse has ids other than the adapter's. The two adapters share the adapter ids and differ
// only in path, name and serial.
const HidNode kMouse{"/dev/hidraw0", 0x046D, 0xC077, "Mouse", ""};
const HidNode kAdapterA{"/dev/hidraw1", kAdapterVendorId, kAdapterProductId, "Adapter A", "SER-A"};
const HidNode kAdapterB{"/dev/hidraw2", kAdapterVendorId, kAdapterProductId, "Adapter B", "SER-B"};

// The fixture's controller enumerates only the scripted nodes.
class HidapiControllerTest : public ::testing::Test {
 protected:
  // Keeps a raw pointer to the ScriptedNodes before handing ownership to the controller. The
  // pointer stays valid only as long as that controller lives.
  HidapiControllerTest() {
    auto source = std::make_unique<ScriptedNodes>();
    nodes = source.get();
    controller = std::make_unique<HidapiController>(std::move(source));
    controller->SetListener(&listener);
  }

  // poll with a timeout of 0 does not wait, so readable here means events are pending at this
  // moment.
  bool EventFdReadable() const {
    pollfd p{controller->EventFd(), POLLIN, 0};
    return poll(&p, 1, 0) == 1;
  }
  // Sets the whole scripted bus and its queued removals and additions, marks it changed, and runs
  // ProcessEvents. The listener has therefore seen the result by the time Change returns.
  void Change(std::vector<HidNode> present, std::vector<std::string> removed = {},
              std::vector<std::string> added = {}) {
    nodes->present = std::move(present);
    nodes->removed = std::move(removed);
    nodes->added = std::move(added);
    nodes->changed = true;
    controller->ProcessEvents();
  }

  ScriptedNodes* nodes;
  std::unique_ptr<HidapiController> controller;
  RecordingListener listener;
};

// Start only enumerates and makes the event fd readable. Arrivals reach the listener in
// enumeration order during ProcessEvents, and the fd is drained afterwards.
TEST_F(HidapiControllerTest, StartAnnouncesEveryDevicePresentThroughTheEventFd) {
  nodes->present = {kMouse, kAdapterA};
  controller->Start();
  EXPECT_TRUE(listener.seen.empty()) << "nothing is delivered before ProcessEvents";
  EXPECT_TRUE(EventFdReadable());
  controller->ProcessEvents();
  ASSERT_EQ(listener.seen.size(), 2u);
  EXPECT_EQ(listener.seen[0].path, kMouse.path);
  EXPECT_EQ(listener.seen[1].path, kAdapterA.path);
  EXPECT_FALSE(EventFdReadable());
}

// --adapter: the chosen adapter by serial number or path, every other HID
// device as it is, the other adapters not at all.
TEST_F(HidapiControllerTest, AChosenAdapterIsTheOnlyOneTheCoreSees) {
  // For each choice, a fresh controller gets a copy of the scripted bus, and
  // ChosenAdapterController wraps it. The listener sees the mouse and adapter B, never adapter A.
  // A second check-out fails because only the chosen adapter is offered. Checking out from the bus
  // directly then gets A, so the wrapper's search left A free.
  nodes->present = {kMouse, kAdapterA, kAdapterB};
  for (const std::string choice : {"SER-B", "/dev/hidraw2"}) {
    HidapiController bus(std::make_unique<ScriptedNodes>(*nodes));
    ChosenAdapterController chosen(bus, choice);
    RecordingListener seen;
    chosen.SetListener(&seen);
    chosen.Start();
    chosen.ProcessEvents();
    ASSERT_EQ(seen.seen.size(), 2u) << choice;
    EXPECT_EQ(seen.seen[0].path, kMouse.path);
    EXPECT_EQ(seen.seen[1].path, kAdapterB.path);
    HidDevice* device = nullptr;
    ASSERT_TRUE(chosen.CheckOutByID(device, kAdapterVendorId, kAdapterProductId)) << choice;
    EXPECT_EQ(device->SerialNumber(), "SER-B");
    HidDevice* again = nullptr;
    EXPECT_FALSE(chosen.CheckOutByID(again, kAdapterVendorId, kAdapterProductId));
    // The adapter passed over on the way is free again.
    HidDevice* other = nullptr;
    ASSERT_TRUE(bus.CheckOutByID(other, kAdapterVendorId, kAdapterProductId));
    EXPECT_EQ(other->Path(), kAdapterA.path);
    bus.CheckIn(other);
    chosen.CheckIn(device);
  }
}

// Check-outs go in enumeration order: A, then B. A third fails while both are held.
TEST_F(HidapiControllerTest, CheckOutTakesTheFirstFreeMatchingDevice) {
  nodes->present = {kMouse, kAdapterA, kAdapterB};
  controller->Start();
  controller->ProcessEvents();
  HidDevice* first = nullptr;
  HidDevice* second = nullptr;
  // third starts as a non-null pointer, so the test can show that a failed check-out writes
  // nullptr into the caller's pointer.
  HidDevice* third = reinterpret_cast<HidDevice*>(&listener);
  ASSERT_TRUE(controller->CheckOutByID(first, kAdapterVendorId, kAdapterProductId));
  ASSERT_TRUE(controller->CheckOutByID(second, kAdapterVendorId, kAdapterProductId));
  EXPECT_FALSE(controller->CheckOutByID(third, kAdapterVendorId, kAdapterProductId));
  EXPECT_EQ(third, nullptr);
  EXPECT_EQ(first->Path(), kAdapterA.path);
  EXPECT_EQ(first->ProductName(), "Adapter A");
  EXPECT_EQ(second->Path(), kAdapterB.path);
  // CheckIn frees the device and nulls the caller's pointer. A is then again the first free match.
  controller->CheckIn(first);
  EXPECT_EQ(first, nullptr);
  ASSERT_TRUE(controller->CheckOutByID(third, kAdapterVendorId, kAdapterProductId));
  EXPECT_EQ(third->Path(), kAdapterA.path);
}

// The hook checks in the held device during its own unplug notification. The object must stay
// usable until the notification returns, and its transfers already fail. The three notifications
// are mouse arrival, A arrival and A unplug; after that, no adapter can be checked out.
TEST_F(HidapiControllerTest, UnplugKeepsTheObjectUntilTheNotificationReturnsAndFailsTransfers) {
  nodes->present = {kMouse, kAdapterA};
  controller->Start();
  controller->ProcessEvents();
  HidDevice* held = nullptr;
  ASSERT_TRUE(controller->CheckOutByID(held, kAdapterVendorId, kAdapterProductId));

  listener.on_unplug = [&](HidDevice& device) {
    if (&device != held) return;
    HidDevice* give_back = held;
    controller->CheckIn(give_back);
    // Still a live object after the check-in (ASan would catch otherwise).
    EXPECT_EQ(device.Path(), kAdapterA.path);
    HidReport r{};
    EXPECT_FALSE(device.WriteFile(r));
    EXPECT_FALSE(device.ReadFile(r, std::chrono::milliseconds(5)));
  };
  Change({kMouse});
  ASSERT_EQ(listener.seen.size(), 3u);
  EXPECT_FALSE(listener.seen[2].arrival);
  HidDevice* again = nullptr;
  EXPECT_FALSE(controller->CheckOutByID(again, kAdapterVendorId, kAdapterProductId));
}

// A device still held after its unplug notification stays alive and readable, but transfers on it
// fail. The later CheckIn releases it and nulls the pointer.
TEST_F(HidapiControllerTest, UnpluggedDeviceHeldPastItsNotificationLivesUntilCheckIn) {
  nodes->present = {kAdapterA};
  controller->Start();
  controller->ProcessEvents();
  HidDevice* held = nullptr;
  ASSERT_TRUE(controller->CheckOutByID(held, kAdapterVendorId, kAdapterProductId));
  Change({});
  EXPECT_EQ(held->Path(), kAdapterA.path);
  HidReport r{};
  EXPECT_FALSE(held->WriteFile(r));
  controller->CheckIn(held);
  EXPECT_EQ(held, nullptr);
}

// Between two looks, the adapter's path is removed and then appears again with the mouse's ids.
// The listener gets an unplug and then an arrival, and no adapter can be checked out, because the
// node now carries the mouse ids.
TEST_F(HidapiControllerTest, NodeReusedBetweenTwoLooksIsAnUnplugAndAnArrival) {
  nodes->present = {kAdapterA};
  controller->Start();
  controller->ProcessEvents();
  HidNode other = kMouse;
  other.path = kAdapterA.path;
  Change({other}, {kAdapterA.path});
  ASSERT_EQ(listener.seen.size(), 3u);
  EXPECT_FALSE(listener.seen[1].arrival);
  EXPECT_TRUE(listener.seen[2].arrival);
  HidDevice* none = nullptr;
  EXPECT_FALSE(controller->CheckOutByID(none, kAdapterVendorId, kAdapterProductId));
}

// udev reports a removal while sysfs still lists the node for a moment: the
// departing device is no new arrival, and the adapter plugged in again at
// the same path is, once udev reports it added (in a later look or the same).
TEST_F(HidapiControllerTest, NodeStillListedAfterItsRemovalIsNoArrivalUntilAddedAgain) {
  // Each pass builds a fresh controller and clears the shared listener, so the recorded counts
  // start from zero both times.
  for (const bool same_look : {false, true}) {
    SCOPED_TRACE(same_look ? "removed and added in one look" : "added in a later look");
    auto source = std::make_unique<ScriptedNodes>();
    nodes = source.get();
    controller = std::make_unique<HidapiController>(std::move(source));
    listener.seen.clear();
    controller->SetListener(&listener);
    nodes->present = {kMouse, kAdapterA};
    controller->Start();
    controller->ProcessEvents();
    HidDevice* held = nullptr;
    ASSERT_TRUE(controller->CheckOutByID(held, kAdapterVendorId, kAdapterProductId));
    listener.on_unplug = [&](HidDevice& device) {
      if (&device == held) controller->CheckIn(held);
    };
    if (!same_look) {
      // The removal is reported while the node is still listed: only the unplug is delivered, not
      // a new arrival, and the adapter cannot be checked out.
      Change({kMouse, kAdapterA}, {kAdapterA.path});
      ASSERT_EQ(listener.seen.size(), 3u);
      EXPECT_FALSE(listener.seen[2].arrival);
      HidDevice* none = nullptr;
      EXPECT_FALSE(controller->CheckOutByID(none, kAdapterVendorId, kAdapterProductId));
      // A change that neither removes nor adds this path leaves it departed, so no notification is
      // delivered.
      Change({kMouse, kAdapterA});  // another device's event: still the departed one
      EXPECT_EQ(listener.seen.size(), 3u);
      // Only an explicit addition of the path brings the arrival.
      Change({kMouse, kAdapterA}, {}, {kAdapterA.path});
    } else {
      // Since removals are drained before additions, one look with both delivers the unplug and
      // then the arrival.
      Change({kMouse, kAdapterA}, {kAdapterA.path}, {kAdapterA.path});
    }
    ASSERT_EQ(listener.seen.size(), 4u);
    EXPECT_FALSE(listener.seen[2].arrival);
    EXPECT_TRUE(listener.seen[3].arrival);
    EXPECT_EQ(listener.seen[3].path, kAdapterA.path);
    // The adapter at the same path can be checked out again with A's serial. The hook is cleared
    // first so that the final CheckIn does not run it.
    ASSERT_TRUE(controller->CheckOutByID(held, kAdapterVendorId, kAdapterProductId));
    EXPECT_EQ(held->SerialNumber(), kAdapterA.serial);
    listener.on_unplug = nullptr;
    controller->CheckIn(held);
  }
}

// Starting with an empty bus delivers nothing. The mouse's arrival and unplug are both delivered
// even though it is not an adapter.
TEST_F(HidapiControllerTest, ArrivalAndUnplugOfOtherDevicesAreDeliveredToo) {
  controller->Start();
  controller->ProcessEvents();
  Change({kMouse});
  Change({});
  ASSERT_EQ(listener.seen.size(), 2u);
  EXPECT_TRUE(listener.seen[0].arrival);
  EXPECT_FALSE(listener.seen[1].arrival);
  EXPECT_EQ(listener.seen[1].path, kMouse.path);
}

// The path cannot be opened, so both transfers fail and LastError is set. The product name is the
// empty string given in the node.
TEST(HidapiDeviceTest, DeviceThatCannotBeOpenedFailsTransfers) {
  HidapiDevice device({"/nonexistent/hidraw99", kAdapterVendorId, kAdapterProductId, "", ""});
  HidReport r{};
  EXPECT_FALSE(device.WriteFile(r));
  EXPECT_FALSE(device.ReadFile(r, std::chrono::milliseconds(1)));
  EXPECT_FALSE(device.LastError().empty());
  EXPECT_EQ(device.ProductName(), "");
}

// This uses the controller's default node source on the real host. It checks only that the event
// fd is valid and that nothing is pending after ProcessEvents, whatever devices the host has.
TEST(HidapiDeviceTest, SystemControllerLooksAtTheBusWithoutBlocking) {
  HidapiController controller;
  RecordingListener listener;
  controller.SetListener(&listener);
  controller.Start();
  controller.ProcessEvents();
  EXPECT_GE(controller.EventFd(), 0);
  pollfd p{controller.EventFd(), POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 0), 0) << "nothing left to do after ProcessEvents";
}

// A non-hidraw device gets no hint. The hidraw text names both the node and the rules file.
TEST(HidapiDeviceTest, PermissionHintOnlyForHidrawNodes) {
  HidapiController controller(std::make_unique<ScriptedNodes>());
  HidapiDevice other({"/dev/null", 1, 2, "", ""});
  EXPECT_EQ(controller.PermissionHint(other), "");
  EXPECT_NE(PermissionHintText("/dev/hidraw4").find("/dev/hidraw4"), std::string::npos);
  EXPECT_NE(PermissionHintText("/dev/hidraw4").find("70-servoprog.rules"), std::string::npos);
}

// A run's emulator answers as long as it is asked and keeps no record of
// what it was asked: a batch waiting for servos polls without end.
TEST(Backend, TheEmulatorOfARunKeepsNoRecordOfItsReports) {
  // With this choice, the backend's controller offers a device with ids 0x0471 and 0x13AA. A
  // thousand status exchanges each succeed, and Received stays empty throughout.
  VirtualClock clock;
  auto opened = OpenBackend(BackendChoice{true, "", "", ""}, /*trace_file=*/{}, clock);
  ASSERT_TRUE(opened) << opened.message();
  std::unique_ptr<Backend> backend = std::move(*opened);
  HidDeviceController& controller = backend->Controller();
  controller.Start();
  controller.ProcessEvents();
  HidDevice* adapter = nullptr;
  ASSERT_TRUE(controller.CheckOutByID(adapter, 0x0471, 0x13AA));
  HidReport status{};
  status[1] = cmdStatus;
  HidReport reply{};
  for (int i = 0; i < 1000; ++i) {
    ASSERT_TRUE(adapter->WriteFile(status));
    ASSERT_TRUE(adapter->ReadFile(reply, std::chrono::milliseconds(100)));
  }
  EXPECT_TRUE(backend->Emulator()->Received().empty());
  controller.CheckIn(adapter);
}

}  // namespace
}  // namespace servoprog
