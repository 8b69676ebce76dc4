// SPDX-License-Identifier: GPL-3.0-or-later
// Ports to the HID stack: one device and the controller that finds devices.
// Backends: hidapi + udev (hidapi_backend.h) and the emulator (src/sim).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>

namespace servoprog {

// One 64-byte report, byte 0 first. Byte 0 is the report-id position: we put
// 0x04 there in everything we send and never examine it in what we receive.
inline constexpr std::size_t kReportSize = 64;
using HidReport = std::array<std::uint8_t, kReportSize>;

// The adapter's USB ids.
inline constexpr std::uint16_t kAdapterVendorId = 0x0471;
inline constexpr std::uint16_t kAdapterProductId = 0x13AA;

class HidDevice {
 public:
  virtual ~HidDevice() = default;

  virtual std::uint16_t VendorID() const = 0;
  virtual std::uint16_t ProductID() const = 0;
  // The HID product string, UTF-8. Read from the device on first use, then kept.
  virtual std::string ProductName() = 0;
  // A stable identity for logs and the trace (a hidraw path, an emulator name).
  virtual std::string Path() const = 0;
  // The HID serial number string, UTF-8; empty when the device has none.
  virtual std::string SerialNumber() const { return {}; }

  // Hands one whole 64-byte output report to the device. False on any failure,
  // a device that has gone away included.
  virtual bool WriteFile(const HidReport& report) = 0;
  // Waits at most `timeout` for the next input report. False on timeout and on
  // any failure; a device that goes away fails a pending read at once.
  virtual bool ReadFile(HidReport& report, std::chrono::milliseconds timeout) = 0;
};

// Receives the controller's notifications, always on the thread that calls
// HidDeviceController::ProcessEvents (the user-interface thread).
class HidListener {
 public:
  virtual ~HidListener() = default;
  // Every HID device present at Start() and every one that appears later, of any vendor.
  virtual void jv1Arrival(HidDevice& device) = 0;
  // Every HID device that disappears, checked out or not. The object stays valid
  // until this call has returned, even if it is checked in during the call.
  virtual void jv1DeviceUnplug(HidDevice& device) = 0;
};

class HidDeviceController {
 public:
  virtual ~HidDeviceController() = default;

  virtual void SetListener(HidListener* listener) = 0;
  // Takes the first look at the bus: queues one arrival per device present.
  virtual void Start() = 0;
  // Delivers every queued notification to the listener, one at a time, and
  // returns when none is left. Never blocks waiting for new ones.
  virtual void ProcessEvents() = 0;
  // A file descriptor that becomes readable when ProcessEvents has work, for a
  // front end's event loop (QSocketNotifier, poll(2)); -1 when there is none.
  virtual int EventFd() const = 0;

  // Takes the first device with these ids that is not checked out yet.
  // Stores nullptr and returns false when there is none.
  virtual bool CheckOutByID(HidDevice*& device, std::uint16_t vendor_id, std::uint16_t product_id) = 0;
  // Gives a checked-out device back and clears the reference. Safe inside a
  // notification for the same device: the object lives until the notification returns.
  virtual void CheckIn(HidDevice*& device) = 0;
};

}  // namespace servoprog
