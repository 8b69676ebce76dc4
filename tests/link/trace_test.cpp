// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/trace_recorder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <memory>
#include <sstream>
#include <vector>

#include "support/fake_clock.h"

namespace servoprog {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

// Answers every read with the last report written, with byte 1 set to 0x01, so a trace shows reads
// and writes with different contents; write_ok and read_ok let a test force either call to fail.
class EchoDevice : public HidDevice {
 public:
  explicit EchoDevice(std::string path, std::uint16_t vid = kAdapterVendorId) : path_(std::move(path)), vid_(vid) {}
  std::uint16_t VendorID() const override { return vid_; }
  std::uint16_t ProductID() const override { return kAdapterProductId; }
  std::string ProductName() override { return "echo"; }
  std::string Path() const override { return path_; }
  bool WriteFile(const HidReport& report) override {
    last_ = report;
    return write_ok;
  }
  // The timeout is ignored. A read either fails at once or returns a copy of the stored report.
  bool ReadFile(HidReport& report, milliseconds) override {
    if (!read_ok) return false;
    report = last_;
    report[1] = 0x01;
    return true;
  }
  bool write_ok = true;
  bool read_ok = true;

 private:
  std::string path_;
  std::uint16_t vid_;
  HidReport last_{};
};

// Delivers notifications when the test says so; destroys an unplugged device
// as soon as the notification has returned and it is checked in, as a real
// controller may.
class ManualController : public HidDeviceController {
 public:
  void SetListener(HidListener* listener) override { listener_ = listener; }
  void Start() override {}
  void ProcessEvents() override {}
  int EventFd() const override { return -1; }
  // Hands out the first device with matching IDs that is not already out, so a second request for
  // the same IDs fails and sets the caller's pointer to null.
  bool CheckOutByID(HidDevice*& device, std::uint16_t vid, std::uint16_t pid) override {
    for (auto& d : devices) {
      if (d->VendorID() == vid && d->ProductID() == pid && !checked_out.contains(d.get())) {
        checked_out.insert(d.get());
        device = d.get();
        return true;
      }
    }
    device = nullptr;
    return false;
  }
  void CheckIn(HidDevice*& device) override {
    checked_out.erase(device);
    device = nullptr;
  }
  // Dereferences listener_, so SetListener must be called before any Add.
  EchoDevice& Add(std::string path, std::uint16_t vid = kAdapterVendorId) {
    devices.push_back(std::make_unique<EchoDevice>(std::move(path), vid));
    listener_->jv1Arrival(*devices.back());
    return *devices.back();
  }
  // The listener is notified first. The device is destroyed only if it is not checked out once the
  // notification returns, so a listener that checks it in during the call sees it removed right
  // afterwards.
  void Unplug(EchoDevice& device) {
    listener_->jv1DeviceUnplug(device);
    if (!checked_out.contains(&device)) {
      std::erase_if(devices, [&](const auto& d) { return d.get() == &device; });
    }
  }

  std::vector<std::unique_ptr<EchoDevice>> devices;
  std::set<HidDevice*> checked_out;

 private:
  HidListener* listener_ = nullptr;
};

// Stores the pointers it is handed, which are the tracing wrappers rather than the inner devices;
// on_unplug runs inside the unplug notification.
class Recorder : public HidListener {
 public:
  void jv1Arrival(HidDevice& device) override { arrivals.push_back(&device); }
  void jv1DeviceUnplug(HidDevice& device) override {
    unplugs.push_back(&device);
    if (on_unplug) on_unplug(device);
  }
  std::vector<HidDevice*> arrivals, unplugs;
  std::function<void(HidDevice&)> on_unplug;
};

class TraceTest : public ::testing::Test {
 protected:
  // mkstemp creates a unique empty file and its descriptor is closed straight away, because the
  // recorder opens the path itself. The clock is moved 5 s forward before Open, so a write 1500 us
  // later is logged as 1500, not 5001500.
  void SetUp() override {
    char name[] = "/tmp/servoprog-trace-XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    path = name;
    clock.Advance(microseconds(5'000'000));  // the origin is construction, not zero
    auto opened = TraceRecorder::Open(path, clock);
    ASSERT_TRUE(opened) << opened.message();
    recorder = std::move(*opened);
    tracing = std::make_unique<TracingController>(inner, *recorder);
    tracing->SetListener(&listener);
  }
  void TearDown() override { std::remove(path.c_str()); }

  // Reads the file again on every call, so it shows whatever has reached the disk so far.
  std::vector<std::string> Lines() const {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // Members are destroyed in reverse order. tracing, which refers to inner and *recorder,
  // therefore goes first while both are still alive.
  testing::FakeClock clock;
  std::string path;
  std::unique_ptr<TraceRecorder> recorder;
  ManualController inner;
  std::unique_ptr<TracingController> tracing;
  Recorder listener;
};

// The three records fall at 1500 us, then 1500 + 250 = 1750 us, then 1750 + 1,000,000 = 1001750
// us. A failed read is logged as "in -" with no data.
TEST_F(TraceTest, RecordsEveryReportWithItsTimeAsItHappens) {
  inner.Add("/dev/hidraw1");
  HidDevice* held = nullptr;
  ASSERT_TRUE(tracing->CheckOutByID(held, kAdapterVendorId, kAdapterProductId));

  HidReport out{};
  out[0] = 0x04;
  out[1] = 0xCD;
  out[63] = 0xFF;
  clock.Advance(microseconds(1500));
  ASSERT_TRUE(held->WriteFile(out));
  clock.Advance(microseconds(250));
  HidReport in{};
  ASSERT_TRUE(held->ReadFile(in, milliseconds(10)));
  inner.devices[0]->read_ok = false;
  clock.Advance(microseconds(1'000'000));
  EXPECT_FALSE(held->ReadFile(in, milliseconds(10)));

  // Read back before the recorder is gone: lines must already be on disk.
  const std::string zeros(122, '0');
  // A 64-byte report is 128 hex digits. Bytes 0, 1 and 63 take 6 of them, which leaves the 122
  // zeros between.
  const std::vector<std::string> expected = {
      "1500 out 04cd" + zeros + "ff",
      "1750 in 0401" + zeros + "ff",
      "1001750 in -",
  };
  EXPECT_EQ(Lines(), expected);
}

TEST_F(TraceTest, WrappersStandInForInnerDevicesThroughTheirWholeLife) {
  EchoDevice& mouse = inner.Add("/dev/hidraw0", 0x046D);
  EchoDevice& adapter = inner.Add("/dev/hidraw1");
  ASSERT_EQ(listener.arrivals.size(), 2u);
  // Arrivals are reported with a wrapper, not the inner device, but calls such as Path are passed
  // through to it.
  EXPECT_NE(listener.arrivals[1], &adapter);
  EXPECT_EQ(listener.arrivals[1]->Path(), "/dev/hidraw1");

  HidDevice* held = nullptr;
  ASSERT_TRUE(tracing->CheckOutByID(held, kAdapterVendorId, kAdapterProductId));
  EXPECT_EQ(held, listener.arrivals[1]) << "one wrapper per inner device";
  HidDevice* none = nullptr;
  // The single wrapper is already out, so a second checkout of the same IDs fails.
  EXPECT_FALSE(tracing->CheckOutByID(none, kAdapterVendorId, kAdapterProductId));
  EXPECT_EQ(none, nullptr);

  // The mouse was never checked out, so the inner controller destroys it as soon as the
  // notification returns. The unplug still names the same wrapper as its arrival did.
  inner.Unplug(mouse);
  ASSERT_EQ(listener.unplugs.size(), 1u);
  EXPECT_EQ(listener.unplugs[0], listener.arrivals[0]);

  // Checked in during its own notification: still usable until it returns.
  listener.on_unplug = [&](HidDevice& device) {
    ASSERT_EQ(&device, held);
    tracing->CheckIn(held);
    EXPECT_EQ(held, nullptr);
    EXPECT_EQ(device.Path(), "/dev/hidraw1");
    EXPECT_TRUE(inner.checked_out.empty()) << "the inner device was given back";
  };
  // The listener checks the adapter in during its own notification, so inner drops it afterwards
  // and no devices remain.
  inner.Unplug(adapter);
  EXPECT_TRUE(inner.devices.empty());

  // A new device at the same node gets a fresh wrapper.
  inner.Add("/dev/hidraw1");
  ASSERT_TRUE(tracing->CheckOutByID(held, kAdapterVendorId, kAdapterProductId));
  EXPECT_EQ(held->Path(), "/dev/hidraw1");
  HidReport r{};
  EXPECT_TRUE(held->WriteFile(r));
}

// The adapter stays checked out, so the inner controller keeps it alive after the unplug. The
// forced write failure then shows that calls still reach the inner device until CheckIn.
TEST_F(TraceTest, UnpluggedWrapperHeldPastTheNotificationLivesUntilCheckIn) {
  EchoDevice& adapter = inner.Add("/dev/hidraw1");
  HidDevice* held = nullptr;
  ASSERT_TRUE(tracing->CheckOutByID(held, kAdapterVendorId, kAdapterProductId));
  adapter.write_ok = false;
  inner.Unplug(adapter);
  HidReport r{};
  EXPECT_FALSE(held->WriteFile(r));
  tracing->CheckIn(held);
  EXPECT_TRUE(inner.checked_out.empty());
}

// The message must name the path and carry the lower-case system error text.
TEST(TraceRecorderTest, FileThatCannotBeCreatedIsAClearError) {
  testing::FakeClock clock;
  const std::string path = "/nonexistent-dir/trace.txt";
  const auto opened = TraceRecorder::Open(path, clock);
  ASSERT_FALSE(opened);
  const std::string& error = opened.message();
  EXPECT_NE(error.find(path), std::string::npos);
  EXPECT_NE(error.find("no such file"), std::string::npos);
}

// /dev/full opens normally but every write fails for lack of space. The failure is flagged right
// after the one record, and Finish reports it with the path and the cause.
TEST(TraceRecorderTest, ALostLineIsReportedWhenTheTraceEnds) {
  testing::FakeClock clock;
  auto opened = TraceRecorder::Open("/dev/full", clock);
  ASSERT_TRUE(opened) << opened.message();
  std::unique_ptr<TraceRecorder> recorder = std::move(*opened);
  recorder->RecordOut(HidReport{});
  EXPECT_TRUE(recorder->WriteFailed());
  const util::Status finished = recorder->Finish();
  EXPECT_FALSE(finished);
  EXPECT_EQ(finished.message(), "Cannot write trace file /dev/full: no space left on device; the trace is incomplete");
}

}  // namespace
}  // namespace servoprog
