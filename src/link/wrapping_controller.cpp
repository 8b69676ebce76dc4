// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/wrapping_controller.h"

namespace servoprog {

// Hands the strings through as they are, and each report to the owner.
class WrappingController::Device final : public HidDevice {
 public:
  // Identity queries go straight to the inner device; writes and reads go through the owner's
  // WriteReport and ReadReport, so a derived controller sees every report before the inner device
  // gets it.
  Device(HidDevice& inner, WrappingController& owner) : inner_(inner), owner_(owner) {}
  std::uint16_t VendorID() const override { return inner_.VendorID(); }
  std::uint16_t ProductID() const override { return inner_.ProductID(); }
  std::string ProductName() override { return inner_.ProductName(); }
  std::string Path() const override { return inner_.Path(); }
  std::string SerialNumber() const override { return inner_.SerialNumber(); }
  bool WriteFile(const HidReport& report) override { return owner_.WriteReport(inner_, report); }
  bool ReadFile(HidReport& report, std::chrono::milliseconds timeout) override {
    return owner_.ReadReport(inner_, report, timeout);
  }

 private:
  HidDevice& inner_;
  WrappingController& owner_;
};

// Registering as the inner controller's listener routes its arrivals and unplugs through
// jv1Arrival and jv1DeviceUnplug; the destructor clears the registration again.
WrappingController::WrappingController(HidDeviceController& inner) : inner_(inner) { inner_.SetListener(this); }

WrappingController::~WrappingController() { inner_.SetListener(nullptr); }

WrappingController::Wrapper& WrappingController::WrapperFor(HidDevice& inner) {
  // try_emplace makes an entry only on the first call for an inner device, so later calls return
  // the same wrapper and the same Device pointer.
  auto [it, inserted] = wrappers_.try_emplace(&inner);
  if (inserted) it->second.device = std::make_unique<Device>(inner, *this);
  return it->second;
}

// Drops a wrapper once its inner object may go: unplugged, checked in, and no
// notification naming it still running.
void WrappingController::Release(HidDevice* inner) {
  const auto it = wrappers_.find(inner);
  if (it == wrappers_.end()) return;
  const Wrapper& w = it->second;
  if (w.unplugged && !w.checked_out && w.delivering == 0) wrappers_.erase(it);
}

void WrappingController::jv1Arrival(HidDevice& device) {
  Wrapper& w = WrapperFor(device);
  Arrived(device);
  // The counter is raised around the listener call so that a CheckIn made from inside the callback
  // cannot erase the wrapper whose device is being passed.
  ++w.delivering;
  if (listener_ != nullptr) listener_->jv1Arrival(*w.device);
  --w.delivering;
}

void WrappingController::jv1DeviceUnplug(HidDevice& device) {
  Wrapper& w = WrapperFor(device);
  // Marked before the listener hears of it. The Release below erases the wrapper only if it is
  // already checked in; otherwise CheckIn erases it later.
  w.unplugged = true;
  Unplugged(device);
  ++w.delivering;
  if (listener_ != nullptr) listener_->jv1DeviceUnplug(*w.device);
  --w.delivering;
  Release(&device);
}

bool WrappingController::CheckOutByID(HidDevice*& device, std::uint16_t vendor_id, std::uint16_t product_id) {
  HidDevice* inner = nullptr;
  // On failure, or on a null device, the caller gets null and no wrapper is made.
  if (!inner_.CheckOutByID(inner, vendor_id, product_id) || inner == nullptr) {
    device = nullptr;
    return false;
  }
  CheckedOut(*inner, vendor_id, product_id);
  Wrapper& w = WrapperFor(*inner);
  w.checked_out = true;
  device = w.device.get();
  return true;
}

void WrappingController::CheckIn(HidDevice*& device) {
  // The search goes by wrapped pointer, so a pointer that is unknown or null matches nothing and
  // is only set to null.
  for (auto& [inner, w] : wrappers_) {
    if (w.device.get() != device) continue;
    // The map key is const, and the inner CheckIn takes a pointer reference it may change, so a
    // copy is passed.
    HidDevice* inner_ref = inner;
    w.checked_out = false;
    inner_.CheckIn(inner_ref);
    Release(inner);
    break;
  }
  device = nullptr;
}

}  // namespace servoprog
