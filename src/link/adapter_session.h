// SPDX-License-Identifier: GPL-3.0-or-later
// Follows the adapter's coming and going: checkout, first-use check,
// announcement, poll timer, release on unplug.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "link/hid_device.h"
#include "link/link_state.h"
#include "link/report_transport.h"

namespace servoprog {

// What the session needs of the main window.
class SessionView {
 public:
  virtual ~SessionView() = default;
  virtual void AppendLog(const std::string& line) = 0;
  virtual void ClearLog() = 0;
  virtual void ShowLinkState(bool connected) = 0;
  // The six servo information labels of both editor pages back to their bare prefixes.
  virtual void ResetServoLabels() = 0;
  virtual void SetPollTimer(bool running) = 0;
};

class AdapterSession : public HidListener {
 public:
  AdapterSession(HidDeviceController& controller, ReportTransport& transport, LinkState& link,
                 SessionView& view);

  void jv1Arrival(HidDevice& device) override;
  void jv1DeviceUnplug(HidDevice& device) override;
  // Gives a held device back.
  void FormDestroy();

  void AttachAdapter();
  bool InitAdapter();
  void DetachAdapter();

  HidDevice* HeldDevice() const { return held_; }
  // Product string of the last announced adapter (empty before any).
  const std::string& ProductName() const { return product_; }
  // How many adapter arrivals this session has handled (held or ignored).
  std::size_t AdapterArrivals() const { return adapter_arrivals_; }

 private:
  void SetHeld(HidDevice* device);

  HidDeviceController& controller_;
  ReportTransport& transport_;
  LinkState& link_;
  SessionView& view_;
  HidDevice* held_ = nullptr;
  std::string product_;
  std::size_t adapter_arrivals_ = 0;
};

}  // namespace servoprog
