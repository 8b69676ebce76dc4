// SPDX-License-Identifier: GPL-3.0-or-later
// Replay of a recording: recorded replies in order, timeouts on the clock, a
// recorded unplug, and the first request that leaves the recording.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <vector>

#include "link/session_recording.h"
#include "sim/emulated_adapter.h"
#include "sim/replay.h"
#include "support/fake_clock.h"

namespace servoprog {
namespace {

// Tests replaying a recorded adapter session and the recording file format. Sample builds a
// recording that is either handed straight to a ReplayController or first written to JSON and read
// back. The controller runs on a FakeClock and reports the recorded arrival and unplug to a
// Listener through ProcessEvents. A test must Start the controller and process events before
// CheckOutByID finds the device. It then alternates WriteFile and ReadFile in the recorded order,
// and the first request that differs is kept in Divergence. Other tests check that the tree and
// streaming readers give the same field-path errors, and that a RecordingController past its byte
// limit drops its events and refuses to save.
HidReport Report(std::uint8_t command, std::uint8_t fill = 0) {
  HidReport r{};
  r[0] = 0x04;
  r[1] = command;
  r[5] = fill;
  return r;
}

// Keeps a pointer to every device passed to the arrival and unplug callbacks, so tests can count
// the notifications; it owns none of them.
class Listener final : public HidListener {
 public:
  void jv1Arrival(HidDevice& device) override { arrived.push_back(&device); }
  void jv1DeviceUnplug(HidDevice& device) override { unplugged.push_back(&device); }
  std::vector<HidDevice*> arrived, unplugged;
};

// The session is arrival, then 0x91 answered with fill 7, then 0x8A that timed out after 1000 ms,
// then 0x8A again answered with fill 3, then unplug. The device's path and serial come back from
// the checked-out device.
Recording Sample() {
  Recording r;
  r.device.path = "/dev/hidraw3";
  r.device.serial = "S1";
  r.device.product = "USB Servo Programmer";
  // add captures r by reference. The report defaults to all zeros and the timeout to 0 ms, so only
  // the kTimeout event carries a duration.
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
  // Writing Sample to JSON and parsing it back first means this test covers the file format as
  // well as the controller.
  const auto parsed = RecordingFromJson(nlohmann::json::parse(RecordingToJson(Sample())), "r.json");
  ASSERT_TRUE(parsed) << parsed.message();
  testing::FakeClock clock;
  ReplayController replay(*parsed, clock);
  Listener listener;
  replay.SetListener(&listener);
  replay.Start();
  // Processing events after Start delivers the recorded arrival, which the listener must have seen
  // exactly once.
  replay.ProcessEvents();
  ASSERT_EQ(listener.arrived.size(), 1u);
  HidDevice* device = nullptr;
  // The checked-out device takes its serial and path from the recording's device fields.
  ASSERT_TRUE(replay.CheckOutByID(device, kAdapterVendorId, kAdapterProductId));
  EXPECT_EQ(device->SerialNumber(), "S1");
  EXPECT_EQ(device->Path(), "/dev/hidraw3");

  HidReport reply{};
  // Each write must match the next recorded kOut event, and the read after it returns the next kIn
  // report.
  ASSERT_TRUE(device->WriteFile(Report(0x91)));
  ASSERT_TRUE(device->ReadFile(reply, std::chrono::milliseconds(1000)));
  EXPECT_EQ(reply, Report(0x01, 7));
  ASSERT_TRUE(device->WriteFile(Report(0x8A)));
  // The timeout is played out on the fake clock, so the elapsed time can be measured exactly.
  const auto before = clock.Now();
  EXPECT_FALSE(device->ReadFile(reply, std::chrono::milliseconds(1000)));  // the recorded timeout
  // The fake clock moves by the recorded 1000 ms, which is also the read's own limit here.
  EXPECT_EQ(clock.Now() - before, std::chrono::milliseconds(1000));
  ASSERT_TRUE(device->WriteFile(Report(0x8A)));
  ASSERT_TRUE(device->ReadFile(reply, std::chrono::milliseconds(1000)));
  // Report puts its fill in byte 5, so a 3 here identifies the reply to the second 0x8A.
  EXPECT_EQ(reply[5], 3);
  // The recorded unplug comes as a notification, and the device fails from then on.
  replay.ProcessEvents();
  ASSERT_EQ(listener.unplugged.size(), 1u);
  EXPECT_FALSE(device->WriteFile(Report(0x8A)));
  // The device is checked in even after its unplug.
  replay.CheckIn(device);
  // A run that matched the recording from start to end leaves Divergence empty.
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
  // The mismatched write fails at once. Requests are numbered from 1, so the recorded 0x8A slot is
  // request 2, and both reports are printed as spaced hex.
  EXPECT_FALSE(device->WriteFile(Report(0xCD)));
  // The six bytes written out in the message plus these 58 zero bytes make up each 64-byte report.
  const std::string zeros = " 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
                            " 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00";
  EXPECT_EQ(replay.Divergence(), "request 2 differs from the recording: sent 04 CD 00 00 00 00" + zeros +
                                     ", recorded 04 8A 00 00 00 00" + zeros);
  // After a divergence the adapter goes away, and processing events delivers one unplug.
  replay.ProcessEvents();
  EXPECT_EQ(listener.unplugged.size(), 1u);
  // Only the first difference is kept.
  EXPECT_FALSE(device->WriteFile(Report(0x5A)));
  // A later bad write also fails but leaves the request 2 message in place.
  EXPECT_TRUE(replay.Divergence().starts_with("request 2 "));
  replay.CheckIn(device);
}

// Each malformed text goes to both readers, and both must fail with the same message: the file
// name, the field path, then the rule.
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
    // Parsing into a JSON tree first means every case here is well-formed JSON, so the errors come
    // from the field checks.
    const auto parsed = RecordingFromJson(nlohmann::json::parse(c.text), "r.json");
    EXPECT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.message(), c.error);
    // The file's reader, which streams, says the same.
    const auto streamed = ParseRecording(c.text, "r.json");
    EXPECT_FALSE(streamed) << c.text;
    EXPECT_EQ(streamed.message(), c.error);
  }
}

// The stream reader keeps what the tree reader keeps, and tells a recording
// from what is none; times past a year (1e308 would not fit a count of
// microseconds) and nesting past the JSON limit are refused.
TEST(Replay, TheStreamReaderReadsWhatIsARecordingAndRefusesWhatCannotBeOne) {
  // Sample gains what the stream reader must keep: a sub-millisecond time of 1500 µs on event 1, a
  // SHA-256 digest on event 3, a nested servo value and a random seed.
  Recording sample = Sample();
  sample.events[1].at = std::chrono::microseconds(1500);
  sample.events[3].digest = util::Sha256(sample.events[3].report);
  sample.servo = {{"name", "SV 2020"}, {"list", {1, {2, 3}}}};
  sample.random_seed = 42;
  const auto streamed = ParseRecording(RecordingToJson(sample), "r.json");
  ASSERT_TRUE(streamed) << streamed.message();
  // The outer result fails on a bad recording, and the inner value is empty when the text is no
  // recording at all.
  ASSERT_TRUE(*streamed);
  const Recording& r = **streamed;
  EXPECT_EQ(r.device.serial, "S1");
  ASSERT_EQ(r.events.size(), sample.events.size());
  // Reports are compared only for event 2 below, because event 3 has been reduced to a digest.
  for (std::size_t i = 0; i < r.events.size(); ++i) {
    EXPECT_EQ(r.events[i].kind, sample.events[i].kind) << i;
    EXPECT_EQ(r.events[i].at, sample.events[i].at) << i;
    EXPECT_EQ(r.events[i].timeout, sample.events[i].timeout) << i;
    EXPECT_EQ(r.events[i].digest, sample.events[i].digest) << i;
  }
  EXPECT_EQ(r.events[2].report, sample.events[2].report);
  // A digested report keeps its head only, and stands for the report it was made of.
  EXPECT_TRUE(SameReport(r.events[3], Report(0x8A)));
  // A single byte change (fill 1 at byte 5) breaks the match, so the digest stands for the whole
  // report and not just its head.
  EXPECT_FALSE(SameReport(r.events[3], Report(0x8A, 1)));
  EXPECT_EQ(r.servo, sample.servo);
  EXPECT_EQ(r.random_seed, 42u);

  // Each of these reads without error but as no recording: another kind of JSON object, a
  // non-object, a truncated object and text that is not JSON.
  for (const char* none : {R"({"adapter": {"state": 1}})", "[1, 2]", "7", "{\"recording\": 1,", "not json"}) {
    const auto read = ParseRecording(none, "r.json");
    ASSERT_TRUE(read) << none;
    EXPECT_FALSE(*read) << none;
  }

  const std::string head = R"({"recording": 1, "device": {"path": "p"}, )";
  // Two hundred thousand nested brackets far exceed the 64-level limit named in the error.
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  const struct {
    std::string text;
    const char* error;
  } bad[] = {
      {head + R"("events": [{"t_ms": 1e308, "event": "unplug"}]})",
       "r.json: events[0].t_ms: expected a time in milliseconds from 0 to a year"},
      {head + R"("events": [{"t_ms": -1, "event": "unplug"}]})",
       "r.json: events[0].t_ms: expected a time in milliseconds from 0 to a year"},
      {head + R"("events": [{"t_ms": 1, "event": "unplug"}, 7]})", "r.json: events[1].event: missing"},
      {head + R"("events": {}})", "r.json: events: expected an array"},
      {head + R"("events": [], "servo": )" + deep + "}", "r.json: not valid JSON: nested deeper than 64 levels"},
      {head + R"("events": [{"t_ms": 1, "event": "out", "head": "04 82 16", "sha256": "00"}]})",
       "r.json: events[0].sha256: expected 32 bytes as hex"},
  };
  // For these texts the outer result itself fails. The failure printout is cut to 120 characters
  // because of the deeply nested case.
  for (const auto& c : bad) {
    const auto read = ParseRecording(c.text, "r.json");
    ASSERT_FALSE(read) << c.text.substr(0, 120);
    EXPECT_EQ(read.message(), c.error);
  }
}

// Past its limit a recording keeps nothing more (the run goes on), lets its
// events go at once, and is refused when saved: no file a replay would not read.
TEST(Replay, ARecordingPastItsLimitDropsItsEventsAndIsNotWritten) {
  testing::FakeClock clock;
  EmulatedController emulator;
  // The limit is 64 * 1024 bytes, and the loop stops on the first round where Overflowed turns
  // true.
  RecordingController recording(emulator, clock, {}, false, 64 * 1024);
  HidDevice* device = nullptr;
  emulator.Start();
  ASSERT_TRUE(recording.CheckOutByID(device, kAdapterVendorId, kAdapterProductId));
  HidReport report = Report(0x8A), reply{};
  for (int i = 0; i < 200 && !recording.Overflowed(); ++i) {
    clock.Advance(std::chrono::milliseconds(300));
    ASSERT_TRUE(device->WriteFile(report));
    ASSERT_TRUE(device->ReadFile(reply, std::chrono::milliseconds(100)));
  }
  ASSERT_TRUE(recording.Overflowed());
  // A capacity of 0 shows the event storage was released, not just cleared.
  EXPECT_EQ(recording.Result().events.capacity(), 0u);
  EXPECT_TRUE(device->WriteFile(report));  // the run goes on
  // Events after the overflow are not kept either.
  EXPECT_TRUE(recording.Result().events.empty());
  const std::string path = ::testing::TempDir() + "/overflowed.json";
  // Removing any leftover file first lets the ifstream check below show that Save wrote nothing.
  std::remove(path.c_str());
  const util::Status saved = recording.Save(path);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind, util::ErrorKind::kRefused);
  // With a 64 KiB limit, the message's whole-MiB figure comes out as 0.
  EXPECT_NE(saved.message().find("the run outgrew 0 MiB, the most a replay reads, after "), std::string::npos)
      << saved.message();
  EXPECT_FALSE(std::ifstream(path).good());
  recording.CheckIn(device);
}

}  // namespace
}  // namespace servoprog
