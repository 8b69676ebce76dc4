// SPDX-License-Identifier: GPL-3.0-or-later
// The report transport, and the adapter session and poll above it, talking to
// a device whose every answer comes from the fuzzer: writes that fail or not,
// replies of any content, missing replies, a product string of any bytes.
// Buffers are sized exactly, so any copy past them is caught.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/main_view.h"
#include "support/null_view.h"
#include "app/programmer.h"
#include "link/clock.h"
#include "link/hid_device.h"
#include "link/report_transport.h"

namespace {

using namespace servoprog;

// Every answer is drawn from the fuzzer's bytes, so once they run out each write and read fails.
class FuzzDevice final : public HidDevice {
 public:
  explicit FuzzDevice(FuzzedDataProvider& in) : in_(in) {}
  std::uint16_t VendorID() const override { return kAdapterVendorId; }
  std::uint16_t ProductID() const override { return kAdapterProductId; }
  std::string ProductName() override { return in_.ConsumeRandomLengthString(80); }
  std::string Path() const override { return "fuzz"; }
  // A write succeeds only while bytes remain and the next consumed bool is true.
  bool WriteFile(const HidReport&) override { return in_.remaining_bytes() > 0 && in_.ConsumeBool(); }
  bool ReadFile(HidReport& report, std::chrono::milliseconds) override {
    if (in_.remaining_bytes() == 0 || !in_.ConsumeBool()) return false;
    // A reply carries 0 to 64 bytes, fewer if the input runs short; the fill first clears the
    // report so no bytes of an earlier reply survive.
    const std::vector<std::uint8_t> bytes = in_.ConsumeBytes<std::uint8_t>(in_.ConsumeIntegralInRange(0, 64));
    report.fill(0);
    std::copy(bytes.begin(), bytes.end(), report.begin());
    return true;
  }

 private:
  FuzzedDataProvider& in_;
};

// Holds one device and hands it out at most once until it is checked in; an arrival is announced
// only after Start and only on the next ProcessEvents.
class FuzzController final : public HidDeviceController {
 public:
  explicit FuzzController(FuzzDevice& device) : device_(device) {}
  void SetListener(HidListener* listener) override { listener_ = listener; }
  void Start() override { pending_ = true; }
  // One Start yields one arrival: calling ProcessEvents again without a new Start does nothing.
  void ProcessEvents() override {
    if (pending_ && listener_ != nullptr) {
      pending_ = false;
      listener_->jv1Arrival(device_);
    }
  }
  int EventFd() const override { return -1; }
  bool CheckOutByID(HidDevice*& device, std::uint16_t vendor_id, std::uint16_t product_id) override {
    // Checkout succeeds only for the adapter's vendor and product IDs and only while the device is
    // not already out; otherwise it gives a null device.
    const bool ok = !out_ && vendor_id == kAdapterVendorId && product_id == kAdapterProductId;
    out_ = out_ || ok;
    device = ok ? &device_ : nullptr;
    return ok;
  }
  void CheckIn(HidDevice*& device) override {
    out_ = false;
    device = nullptr;
  }
  // Unplug only notifies the listener; out_ stays set until the core checks the device back in, so
  // a later arrival's checkout fails until then.
  void Unplug() {
    if (listener_ != nullptr) listener_->jv1DeviceUnplug(device_);
  }

 private:
  FuzzDevice& device_;
  HidListener* listener_ = nullptr;
  bool pending_ = false;
  bool out_ = false;
};

using NullView = testing::NullView;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  VirtualClock clock;
  FuzzDevice device(in);
  FuzzController controller(device);
  NullView view;
  Programmer core(clock, controller, view, DefaultSettings());
  core.FormCreate();
  core.Start();
  // After this call the device has arrived and the transport below is the core's own, with
  // whatever state the first replies left.
  core.ProcessEvents();  // arrival: checkout, first-use check, announcement

  ReportTransport& t = core.Transport();
  // The rest of the input is a script: each step picks one of seven operations, interleaving
  // transport calls, poll ticks and replugs in any order.
  while (in.remaining_bytes() > 0) {
    switch (in.ConsumeIntegralInRange(0, 6)) {
      case 0: {
        const auto length = in.ConsumeIntegralInRange<std::uint16_t>(0, 400);
        std::vector<std::uint8_t> buffer(length);
        (void)t.ReadBlock(in.ConsumeIntegral<std::uint8_t>(), in.ConsumeIntegral<std::uint16_t>(), buffer.data(),
                          length);
        break;
      }
      case 1: {
        const auto length = in.ConsumeIntegralInRange<std::uint16_t>(0, 400);
        const std::vector<std::uint8_t> bytes(length, 0x5A);
        (void)t.WriteBlock(in.ConsumeIntegral<std::uint8_t>(), in.ConsumeIntegral<std::uint16_t>(), bytes.data(),
                           length);
        break;
      }
      case 2: {
        // Counts run from -2 to 70 so negative and zero counts reach BootSend; when the count is
        // not positive the vector is empty and a null pointer is passed.
        const auto count = in.ConsumeIntegralInRange<std::int32_t>(-2, 70);
        const std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::max(count, 0)), 0xA5);
        (void)t.BootSend(in.ConsumeIntegral<std::uint8_t>(), bytes.empty() ? nullptr : bytes.data(), count);
        break;
      }
      case 3: {
        const auto length = in.ConsumeIntegralInRange<std::int32_t>(-2, 70);
        std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::max(length, 0)));
        const std::int32_t got = t.BootReceive(buffer.empty() ? nullptr : buffer.data(), length);
        // BootReceive must return either 0 or exactly the requested length; for a length of 70, a
        // return of 35 traps.
        if (got != 0 && got != length) __builtin_trap();
        break;
      }
      case 4:
        t.SetAdapterMode(in.ConsumeIntegral<std::uint8_t>());
        break;
      case 5:
        core.tmr1Timer();
        break;
      // A replug: the unplug notice, then Start re-arms the arrival and ProcessEvents delivers it,
      // so checkout and the first-use check run again.
      case 6:
        controller.Unplug();
        controller.Start();
        core.ProcessEvents();
        break;
    }
  }
  // The core is torn down after whatever state the input left it in.
  core.FormDestroy();
  return 0;
}
