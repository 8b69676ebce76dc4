// SPDX-License-Identifier: GPL-3.0-or-later
// Replay of a recording: recorded replies in order, timeouts on the clock, a
// recorded unplug, and the first request that leaves the recording.
#include <gtest/gtest.h>

#include <vector>

#include "link/session_recording.h"
#include "sim/replay.h"
#include "support/fake_clock.h"

namespace servoprog {
namespace {

HidReport Report(std::uint8_t command, std::uint8_t fill = 0) {
  HidReport r{};
  r[0] = 0x04;
  r[1] = command;
  r[5] = fill;
  return r;
}

class Listener final : public HidListener {
 public:
  void jv1Arrival(HidDevice& device) override { arrived.push_back(&device); }
  void jv1DeviceUnplug(HidDevice& device) override { unplugged.push_back(&device); }
  std::vector<HidDevice*> arrived, unplugged;
};

Recording Sample() {
  Recording r;
  r.device.path = "/dev/hidraw3";
  r.device.serial = "S1";
  r.device.product = "USB Servo Programmer";
  auto add = [&](RecordedKind kind, HidReport report = {}, int timeout = 0) {
    RecordedEvent e;
    e.kind = kind;
    e.report = report;
    e.timeout = std::chrono::milliseconds(timeout);
    r.events.push_back(e);
  };
  add(RecordedKind::kArrival);
  add(RecordedKind::kOut, Report(0x91));
  add(RecordedKind::kIn, Report(0x01, 7));
  add(RecordedKind::kOut, Report(0x8A));
  add(RecordedKind::kTimeout, {}, 1000);
  add(RecordedKind::kOut, Report(0x8A));
  add(RecordedKind::kIn, Report(0x01, 3));
  add(RecordedKind::kUnplug);
  return r;
}

TEST(Replay, AnswersAsRecordedAndThroughTheFileFormat) {
  const auto parsed = RecordingFromJson(nlohmann::json::parse(RecordingToJson(Sample())), "r.json");
  ASSERT_TRUE(parsed) << parsed.message();
  testing::FakeClock clock;
  ReplayController replay(*parsed, clock);
  Listener listener;
  replay.SetListener(&listener);
  replay.Start();
  replay.ProcessEvents();
  ASSERT_EQ(listener.arrived.size(), 1u);
  HidDevice* device = nullptr;
  ASSERT_TRUE(replay.CheckOutByID(device, kAdapterVendorId, kAdapterProductId));
  EXPECT_EQ(device->SerialNumber(), "S1");
  EXPECT_EQ(device->Path(), "/dev/hidraw3");

  HidReport reply{};
  ASSERT_TRUE(device->WriteFile(Report(0x91)));
  ASSERT_TRUE(device->ReadFile(reply, std::chrono::milliseconds(1000)));
  EXPECT_EQ(reply, Report(0x01, 7));
  ASSERT_TRUE(device->WriteFile(Report(0x8A)));
  const auto before = clock.Now();
  EXPECT_FALSE(device->ReadFile(reply, std::chrono::milliseconds(1000)));  // the recorded timeout
  EXPECT_EQ(clock.Now() - before, std::chrono::milliseconds(1000));
  ASSERT_TRUE(device->WriteFile(Report(0x8A)));
  ASSERT_TRUE(device->ReadFile(reply, std::chrono::milliseconds(1000)));
  EXPECT_EQ(reply[5], 3);
  // The recorded unplug comes as a notification, and the device fails from then on.
  replay.ProcessEvents();
  ASSERT_EQ(listener.unplugged.size(), 1u);
  EXPECT_FALSE(device->WriteFile(Report(0x8A)));
  replay.CheckIn(device);
  EXPECT_TRUE(replay.Divergence().empty());
}

TEST(Replay, TheFirstDifferentRequestIsReportedWithBothByteStringsAndTheAdapterGoes) {
  testing::FakeClock clock;
  ReplayController replay(Sample(), clock);
  Listener listener;
  replay.SetListener(&listener);
  replay.Start();
  replay.ProcessEvents();
  HidDevice* device = nullptr;
  ASSERT_TRUE(replay.CheckOutByID(device, kAdapterVendorId, kAdapterProductId));
  HidReport reply{};
  ASSERT_TRUE(device->WriteFile(Report(0x91)));
  ASSERT_TRUE(device->ReadFile(reply, std::chrono::milliseconds(10)));
  EXPECT_FALSE(device->WriteFile(Report(0xCD)));
  const std::string zeros = " 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
                            " 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00";
  EXPECT_EQ(replay.Divergence(), "request 2 differs from the recording: sent 04 CD 00 00 00 00" + zeros +
                                     ", recorded 04 8A 00 00 00 00" + zeros);
  replay.ProcessEvents();
  EXPECT_EQ(listener.unplugged.size(), 1u);
  // Only the first difference is kept.
  EXPECT_FALSE(device->WriteFile(Report(0x5A)));
  EXPECT_TRUE(replay.Divergence().starts_with("request 2 "));
  replay.CheckIn(device);
}

TEST(Replay, BadRecordingsNameTheField) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"recording": 2})", "r.json: recording: expected 1 (the only format version)"},
      {R"({"recording": 1, "events": []})", "r.json: device: missing"},
      {R"({"recording": 1, "device": {"path": "p"}, "events": [{"t_ms": 1, "event": "sideways"}]})",
       "r.json: events[0].event: unknown event"},
      {R"({"recording": 1, "device": {"path": "p"}, "events": [{"t_ms": 1, "event": "in", "data": "04"}]})",
       "r.json: events[0].data: expected 64 bytes as hex"},
      {R"({"recording": 1, "device": {"path": "p", "vendor_id": "47"}, "events": []})",
       "r.json: device.vendor_id: expected 4 hex digits"},
  };
  for (const auto& c : cases) {
    const auto parsed = RecordingFromJson(nlohmann::json::parse(c.text), "r.json");
    EXPECT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.message(), c.error);
  }
}

}  // namespace
}  // namespace servoprog
