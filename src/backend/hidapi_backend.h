// SPDX-License-Identifier: GPL-3.0-or-later
// The real HID backend: hidapi over hidraw, with udev for hotplug.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "backend/udev_monitor.h"
#include "link/device_events.h"
#include "link/hid_device.h"

struct hid_device_;

namespace servoprog {

// One hidraw node as enumeration sees it.
struct HidNode {
  std::string path;  // "/dev/hidrawN"
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;
  std::string product;  // UTF-8, may be empty
  std::string serial;   // UTF-8, may be empty
};

// Where the controller learns what is on the bus. The system one enumerates
// through hidapi and watches udev; tests script their own.
class HidNodeSource {
 public:
  virtual ~HidNodeSource() = default;
  // Every hidraw node present, of any vendor.
  virtual std::vector<HidNode> Enumerate() = 0;
  // Readable when the bus changed; -1 without hotplug.
  virtual int ChangeFd() const = 0;
  // Consumes change notices without blocking; appends the nodes reported
  // added or removed, in the order reported; true when anything changed.
  virtual bool DrainChanges(std::vector<HidNodeChange>& changes) = 0;
};

std::unique_ptr<HidNodeSource> MakeSystemHidNodeSource();

class HidapiDevice final : public HidDevice {
 public:
  explicit HidapiDevice(HidNode node);
  ~HidapiDevice() override;
  HidapiDevice(const HidapiDevice&) = delete;
  HidapiDevice& operator=(const HidapiDevice&) = delete;

  std::uint16_t VendorID() const override { return node_.vendor_id; }
  std::uint16_t ProductID() const override { return node_.product_id; }
  std::string ProductName() override;
  // The manufacturer string, asked of the device (opened for it); empty when it has none.
  std::string ManufacturerName();
  std::string Path() const override { return node_.path; }
  std::string SerialNumber() const override { return node_.serial; }
  const HidNode& Node() const { return node_; }
  bool WriteFile(const HidReport& report) override;
  bool ReadFile(HidReport& report, std::chrono::milliseconds timeout) override;

  // Closes the node; every later transfer fails at once.
  void MarkGone();
  bool Gone() const { return gone_; }
  // Why the last open or transfer failed (hidapi's text), for diagnostics.
  const std::string& LastError() const { return last_error_; }

 private:
  // Opens the node on first use, so HID devices that are not ours stay closed.
  bool EnsureOpen();
  void NoteError(const char* what);

  HidNode node_;
  hid_device_* handle_ = nullptr;
  bool gone_ = false;
  bool numbered_ = true;
  bool product_read_ = false;
  std::string last_error_;
};

class HidapiController final : public HidDeviceController {
 public:
  HidapiController();
  explicit HidapiController(std::unique_ptr<HidNodeSource> source);
  ~HidapiController() override;
  HidapiController(const HidapiController&) = delete;
  HidapiController& operator=(const HidapiController&) = delete;

  void SetListener(HidListener* listener) override { listener_ = listener; }
  void Start() override;
  void ProcessEvents() override;
  int EventFd() const override;
  bool CheckOutByID(HidDevice*& device, std::uint16_t vendor_id, std::uint16_t product_id) override;
  void CheckIn(HidDevice*& device) override;

  // The fix to show when `device` is a hidraw node we may not open; empty
  // when access is fine or the device is no hidraw node.
  std::string PermissionHint(const HidDevice& device) const;
  // The same for the first adapter on the bus; empty when none needs it.
  std::string AdapterPermissionHint() const;

 private:
  void Rescan(const std::vector<HidNodeChange>& changes);
  // Whether enumeration's `node` is a device udev reported removed and not
  // added since: sysfs can still list a node for a moment after its removal.
  bool Departed(const HidNode& node) const;
  void Unlist(HidapiDevice& device);
  // Makes EventFd readable for the notifications just queued.
  void Wake();

  std::unique_ptr<HidNodeSource> source_;
  HidListener* listener_ = nullptr;
  DeviceEventQueue<HidapiDevice> events_;
  // Nodes udev reported removed, as they were, until udev reports the path
  // added again or enumeration stops listing it.
  std::vector<HidNode> departed_;
  int wake_fd_ = -1;   // signalled while notifications are queued
  int epoll_fd_ = -1;  // wake_fd_ + the source's fd, handed out as EventFd()
};

}  // namespace servoprog
