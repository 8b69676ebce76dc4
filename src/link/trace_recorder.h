// SPDX-License-Identifier: GPL-3.0-or-later
// Wire trace: every report written to or read from a device, one line each,
// "<microseconds since start> out|in <128 hex digits>", and "<t> in -" for a
// read that failed or timed out.
#pragma once

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "link/clock.h"
#include "link/hid_device.h"

namespace servoprog {

class TraceRecorder {
 public:
  // Creates (or truncates) the trace file. Returns nullptr and sets `error`
  // to a message naming the file when it cannot be created.
  static std::unique_ptr<TraceRecorder> Open(const std::string& path, Clock& clock, std::string& error);
  // Takes ownership of an open stream; time counts from here. `path` names it
  // in messages.
  TraceRecorder(std::FILE* stream, Clock& clock, std::string path = {});
  ~TraceRecorder();
  TraceRecorder(const TraceRecorder&) = delete;
  TraceRecorder& operator=(const TraceRecorder&) = delete;

  void RecordOut(const HidReport& report);
  void RecordIn(const HidReport& report);
  void RecordInFailed();
  // True once a line could not be written (disk full, for instance).
  bool WriteFailed() const { return write_failed_; }
  // Flushes and closes the file. False, with `error` naming the file and the
  // system's reason, when any line was lost or the file cannot be closed
  // cleanly; the user must hear of it.
  bool Finish(std::string& error);

 private:
  void Line(const char* direction, const HidReport* report);

  std::FILE* stream_;
  std::string path_;  // for messages; empty when given a stream
  int write_errno_ = 0;
  Clock& clock_;
  std::chrono::microseconds origin_;
  bool write_failed_ = false;
};

// Records the traffic of one device of a wrapped controller.
class TracingDevice final : public HidDevice {
 public:
  TracingDevice(HidDevice& inner, TraceRecorder& recorder) : inner_(inner), recorder_(recorder) {}

  std::uint16_t VendorID() const override { return inner_.VendorID(); }
  std::uint16_t ProductID() const override { return inner_.ProductID(); }
  std::string ProductName() override { return inner_.ProductName(); }
  std::string Path() const override { return inner_.Path(); }
  std::string SerialNumber() const override { return inner_.SerialNumber(); }
  bool WriteFile(const HidReport& report) override;
  bool ReadFile(HidReport& report, std::chrono::milliseconds timeout) override;

  HidDevice& Inner() const { return inner_; }

 private:
  HidDevice& inner_;
  TraceRecorder& recorder_;
};

// Wraps any controller so that every device it hands out is traced. Each inner
// device gets one wrapper, which lives as long as the inner object's own
// guarantee: until its unplug notification has returned and it is checked in.
class TracingController final : public HidDeviceController, private HidListener {
 public:
  TracingController(HidDeviceController& inner, TraceRecorder& recorder);
  ~TracingController() override;

  void SetListener(HidListener* listener) override { listener_ = listener; }
  void Start() override { inner_.Start(); }
  void ProcessEvents() override { inner_.ProcessEvents(); }
  int EventFd() const override { return inner_.EventFd(); }
  bool CheckOutByID(HidDevice*& device, std::uint16_t vendor_id, std::uint16_t product_id) override;
  void CheckIn(HidDevice*& device) override;

 private:
  struct Wrapper {
    std::unique_ptr<TracingDevice> device;
    bool checked_out = false;
    bool unplugged = false;
    int delivering = 0;
  };

  void jv1Arrival(HidDevice& device) override;
  void jv1DeviceUnplug(HidDevice& device) override;
  Wrapper& WrapperFor(HidDevice& inner);
  void Release(HidDevice* inner);

  HidDeviceController& inner_;
  TraceRecorder& recorder_;
  HidListener* listener_ = nullptr;
  std::map<HidDevice*, Wrapper> wrappers_;  // by inner device
};

}  // namespace servoprog
