// SPDX-License-Identifier: GPL-3.0-or-later
// A controller that wraps another and hands out each of its devices wrapped,
// so that a derived class sees every report to and from them (the wire trace,
// the recording) and every notification on its way to the listener. Each
// inner device gets one wrapper, which lives as long as the inner object's own
// guarantee: until its unplug notification has returned and it is checked in.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>

#include "link/hid_device.h"

namespace servoprog {

class WrappingController : public HidDeviceController, private HidListener {
 public:
  explicit WrappingController(HidDeviceController& inner);
  ~WrappingController() override;
  WrappingController(const WrappingController&) = delete;
  WrappingController& operator=(const WrappingController&) = delete;

  void SetListener(HidListener* listener) final { listener_ = listener; }
  void Start() final { inner_.Start(); }
  void ProcessEvents() final { inner_.ProcessEvents(); }
  int EventFd() const final { return inner_.EventFd(); }
  bool CheckOutByID(HidDevice*& device, std::uint16_t vendor_id, std::uint16_t product_id) final;
  void CheckIn(HidDevice*& device) final;

 protected:
  // What to do with a report for `inner`: each hands it on to `inner` and
  // returns what that returned.
  virtual bool WriteReport(HidDevice& inner, const HidReport& report) = 0;
  virtual bool ReadReport(HidDevice& inner, HidReport& report, std::chrono::milliseconds timeout) = 0;
  // Seen before the listener hears of them; nothing by default.
  virtual void Arrived(HidDevice& /*inner*/) {}
  virtual void Unplugged(HidDevice& /*inner*/) {}
  // `inner` has just been checked out of the wrapped controller for these ids.
  virtual void CheckedOut(HidDevice& /*inner*/, std::uint16_t /*vendor_id*/, std::uint16_t /*product_id*/) {}

 private:
  class Device;
  struct Wrapper {
    std::unique_ptr<Device> device;
    bool checked_out = false;
    bool unplugged = false;
    int delivering = 0;
  };

  void jv1Arrival(HidDevice& device) final;
  void jv1DeviceUnplug(HidDevice& device) final;
  Wrapper& WrapperFor(HidDevice& inner);
  void Release(HidDevice* inner);

  HidDeviceController& inner_;
  HidListener* listener_ = nullptr;
  std::map<HidDevice*, Wrapper> wrappers_;  // by inner device
};

}  // namespace servoprog
