// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/adapter_session.h"

#include <array>

#include "link/commands.h"

namespace servoprog {

namespace {
constexpr std::uint16_t kFirstUseAddress = 0x0000;
constexpr std::uint16_t kFirstUseWriteAddress = 0x0100;
constexpr std::uint16_t kFirstUseLength = 32;
}  // namespace

AdapterSession::AdapterSession(HidDeviceController& controller, ReportTransport& transport,
                               LinkState& link, SessionView& view)
    : controller_(controller), transport_(transport), link_(link), view_(view) {}

void AdapterSession::SetHeld(HidDevice* device) {
  held_ = device;
  transport_.SetDevice(device);
}

void AdapterSession::jv1Arrival(HidDevice& device) {
  if (device.VendorID() != kAdapterVendorId || device.ProductID() != kAdapterProductId) return;
  ++adapter_arrivals_;

  if (held_ == nullptr) {
    HidDevice* checked_out = nullptr;
    controller_.CheckOutByID(checked_out, kAdapterVendorId, kAdapterProductId);
    SetHeld(checked_out);
  }

  if (held_ != nullptr) {
    link_.AdapterCheckedOut = true;
    AttachAdapter();
    link_.ServoWasPresent = false;
    link_.ServoPresent = false;
    // One adapter at a time: a second one is left alone, and the user is told.
    if (&device != held_) {
      const std::string serial = device.SerialNumber();
      view_.AppendLog("Adapter ignored (only the first is used): " + device.Path() +
                      (serial.empty() ? std::string() : " " + serial));
    }
  } else {
    link_.AdapterCheckedOut = false;
    DetachAdapter();
    view_.SetPollTimer(false);
  }
}

void AdapterSession::AttachAdapter() {
  if (!InitAdapter()) {
    // Held but silent: no log line, ready state, icon and timer stay as they were.
    link_.AdapterAnnounced = false;
    return;
  }
  link_.AdapterAnnounced = true;
  link_.AdapterReady = true;
  view_.ClearLog();
  product_ = held_->ProductName();
  view_.AppendLog("Info:" + product_);
  view_.AppendLog("Adapter plug-in!");
  view_.ShowLinkState(true);
  view_.SetPollTimer(true);
}

bool AdapterSession::InitAdapter() {
  std::array<std::uint8_t, kFirstUseLength> memory{};
  if (!transport_.ReadBlock(cmdAdapterRead, kFirstUseAddress, memory.data(), kFirstUseLength)) {
    return false;
  }
  if (memory[0] == 1) return true;
  if (memory[0] != 0) return false;

  // A fresh adapter: hand its memory back at 0x0100, which tells it to initialise.
  // Neither result is examined; only the state byte read back counts.
  transport_.WriteBlock(cmdAdapterWrite, kFirstUseWriteAddress, memory.data(), kFirstUseLength);
  transport_.ReadBlock(cmdAdapterRead, kFirstUseAddress, memory.data(), kFirstUseLength);
  if (memory[0] == 1) {
    view_.AppendLog("Initial read parameter!");
    return true;
  }
  return false;
}

void AdapterSession::DetachAdapter() {
  link_.AdapterReady = false;
  view_.ShowLinkState(false);
  if (link_.AdapterAnnounced) view_.AppendLog("Adapter remove!");
  link_.ServoWasPresent = false;
  link_.ServoPresent = false;
  view_.ResetServoLabels();
}

void AdapterSession::jv1DeviceUnplug(HidDevice& device) {
  if (held_ == nullptr || &device != held_) return;
  link_.AdapterReady = false;
  view_.SetPollTimer(false);
  link_.AdapterCheckedOut = false;
  // The controller keeps the object alive until this notification has returned.
  HidDevice* released = held_;
  SetHeld(nullptr);
  controller_.CheckIn(released);
  DetachAdapter();
}

void AdapterSession::FormDestroy() {
  if (held_ == nullptr) return;
  HidDevice* released = held_;
  SetHeld(nullptr);
  controller_.CheckIn(released);
}

}  // namespace servoprog
