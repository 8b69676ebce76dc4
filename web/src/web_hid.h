// SPDX-License-Identifier: GPL-3.0-or-later
// The HID port over the page's WebHID (web/site/webhid.mjs): the page tells
// the controller which devices it holds and which went away; a device's
// reports go out and come back through awaits on the page.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "link/device_events.h"
#include "link/hid_device.h"

namespace servoprog::web {

class WebHidDevice final : public HidDevice {
 public:
  WebHidDevice(int id, std::uint16_t vendor, std::uint16_t product, std::string name);

  std::uint16_t VendorID() const override { return vendor_; }
  std::uint16_t ProductID() const override { return product_; }
  std::string ProductName() override { return name_; }
  std::string Path() const override { return "webhid:" + std::to_string(id_); }

  // Fail at once once the page has said the device is gone; the page also
  // ends a pending read when the device goes away.
  bool WriteFile(const HidReport& report) override;
  bool ReadFile(HidReport& report, std::chrono::milliseconds timeout) override;

  int Id() const { return id_; }
  bool Gone() const { return gone_; }
  void MarkGone() { gone_ = true; }

 private:
  int id_;
  std::uint16_t vendor_;
  std::uint16_t product_;
  std::string name_;
  bool gone_ = false;
};

class WebHidController final : public HidDeviceController {
 public:
  void SetListener(HidListener* listener) override { listener_ = listener; }
  // Queues an arrival for each device the page announced so far; later ones
  // arrive as the page announces them (Connected).
  void Start() override;
  void ProcessEvents() override;
  int EventFd() const override { return -1; }
  bool CheckOutByID(HidDevice*& device, std::uint16_t vendor_id, std::uint16_t product_id) override;
  void CheckIn(HidDevice*& device) override;

  // From the page: a device it may use (opened; an id already known is
  // announced again), and one that went away.
  void Connected(int id, std::uint16_t vendor, std::uint16_t product, std::string name);
  void Disconnected(int id);
  std::size_t PendingEvents() const { return events_.PendingCount(); }

 private:
  WebHidDevice* Find(int id) const;

  HidListener* listener_ = nullptr;
  bool started_ = false;
  // A device the page has dropped before its arrival was delivered is never
  // announced: only its unplug comes.
  DeviceEventQueue<WebHidDevice> events_{DeviceEventQueue<WebHidDevice>::StaleArrivals::kDrop};
};

}  // namespace servoprog::web
