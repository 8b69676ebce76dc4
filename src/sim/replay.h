// SPDX-License-Identifier: GPL-3.0-or-later
// Replay of a recording (link/session_recording.h): a controller whose one
// adapter answers every request with the reply recorded for it. The first
// request that differs from the recording ends the replay: the adapter goes
// away (so no command waits for ever) and Divergence() says which request it
// was, with both byte strings.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "link/clock.h"
#include "link/device_events.h"
#include "link/hid_device.h"
#include "link/session_recording.h"
#include "sim/pending_fd.h"
#include "util/result.h"

namespace servoprog {

// Reads `path` when it holds a recording: nullopt when the file is something
// else (a scenario); an error when it is a recording that cannot be used, or
// the file cannot be read.
util::Result<std::optional<Recording>> LoadRecordingFile(const std::string& path);

class ReplayController final : public HidDeviceController {
 public:
  ReplayController(Recording recording, Clock& clock);
  ~ReplayController() override;
  ReplayController(const ReplayController&) = delete;
  ReplayController& operator=(const ReplayController&) = delete;

  void SetListener(HidListener* listener) override { listener_ = listener; }
  void Start() override;
  void ProcessEvents() override;
  int EventFd() const override { return pending_.Get(); }
  bool CheckOutByID(HidDevice*& device, std::uint16_t vendor_id, std::uint16_t product_id) override;
  void CheckIn(HidDevice*& device) override;

  // Empty while the run follows the recording.
  const std::string& Divergence() const { return divergence_; }
  const Recording& Source() const { return recording_; }

 private:
  class Device;
  friend class Device;

  bool Write(Device& device, const HidReport& report);
  bool Read(Device& device, HidReport& report, std::chrono::milliseconds timeout);
  // Turns the recorded arrivals and unplugs at the cursor into notifications.
  void TakeDeviceEvents();
  void Diverge(std::string message);
  void Unplug();
  void SyncEventFd() { pending_.Set(events_.Pending()); }

  Recording recording_;
  Clock& clock_;
  std::size_t cursor_ = 0;
  std::size_t requests_ = 0;  // output reports handed over, for the message
  Device* plugged_ = nullptr;  // the adapter on the bus; nullptr while it is not
  DeviceEventQueue<Device> events_;
  HidListener* listener_ = nullptr;
  std::string divergence_;
  bool started_ = false;
  PendingFd pending_;
};

}  // namespace servoprog
