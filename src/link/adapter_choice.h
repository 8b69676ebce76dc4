// SPDX-License-Identifier: GPL-3.0-or-later
// One adapter out of several on the bus: a controller that shows its listener
// only the adapter picked by serial number or path, and every HID device that
// is not an adapter, as they are.
#pragma once

#include <cstdint>
#include <string>

#include "link/hid_device.h"

namespace servoprog {

// True for an adapter whose serial number or path is `choice`.
bool AdapterMatches(const HidDevice& device, const std::string& choice);

class ChosenAdapterController final : public HidDeviceController, private HidListener {
 public:
  ChosenAdapterController(HidDeviceController& inner, std::string choice);
  ~ChosenAdapterController() override;
  ChosenAdapterController(const ChosenAdapterController&) = delete;
  ChosenAdapterController& operator=(const ChosenAdapterController&) = delete;

  void SetListener(HidListener* listener) override { listener_ = listener; }
  void Start() override { inner_.Start(); }
  void ProcessEvents() override { inner_.ProcessEvents(); }
  int EventFd() const override { return inner_.EventFd(); }
  // For the adapter's ids, the chosen adapter or nothing; other ids as the
  // wrapped controller hands them out.
  bool CheckOutByID(HidDevice*& device, std::uint16_t vendor_id, std::uint16_t product_id) override;
  void CheckIn(HidDevice*& device) override { inner_.CheckIn(device); }

 private:
  void jv1Arrival(HidDevice& device) override;
  void jv1DeviceUnplug(HidDevice& device) override;
  bool Hidden(const HidDevice& device) const;

  HidDeviceController& inner_;
  std::string choice_;
  HidListener* listener_ = nullptr;
};

}  // namespace servoprog
