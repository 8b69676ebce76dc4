// SPDX-License-Identifier: GPL-3.0-or-later
// Wire trace: every report written to or read from a device, one line each,
// "<microseconds since start> out|in <128 hex digits>", and "<t> in -" for a
// read that failed or timed out. A boot data packet is traced as
// "<t> out <its first 3 bytes, 6 hex digits> sha256:<64 hex digits>" unless
// the trace keeps packets whole: with the key exchange beside it, its bytes
// would give away the firmware.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "link/clock.h"
#include "link/hid_device.h"
#include "link/wrapping_controller.h"
#include "util/result.h"

namespace servoprog {

class TraceRecorder {
 public:
  // Creates (or truncates) the trace file; a file error naming it when it
  // cannot be created.
  static util::Result<std::unique_ptr<TraceRecorder>> Open(const std::string& path, Clock& clock);
  // Takes ownership of an open stream; time counts from here. `path` names it
  // in messages.
  TraceRecorder(std::FILE* stream, Clock& clock, std::string path = {});
  ~TraceRecorder();
  TraceRecorder(const TraceRecorder&) = delete;
  TraceRecorder& operator=(const TraceRecorder&) = delete;

  // Boot data packets are traced whole, not as their digest.
  void SetFullPackets(bool full) { full_packets_ = full; }

  void RecordOut(const HidReport& report);
  void RecordIn(const HidReport& report);
  void RecordInFailed();
  // True once a line could not be written (disk full, for instance).
  bool WriteFailed() const { return write_failed_; }
  // Flushes and closes the file. A file error naming the file and the
  // system's reason when any line was lost or the file cannot be closed
  // cleanly; the user must hear of it.
  util::Status Finish();

 private:
  void Line(const char* direction, const std::string& bytes);

  std::FILE* stream_;
  std::string path_;  // for messages; empty when given a stream
  int write_errno_ = 0;
  Clock& clock_;
  std::chrono::microseconds origin_;
  bool write_failed_ = false;
  bool full_packets_ = false;
};

// Wraps any controller so that every report to and from the devices it
// hands out is traced.
class TracingController final : public WrappingController {
 public:
  TracingController(HidDeviceController& inner, TraceRecorder& recorder)
      : WrappingController(inner), recorder_(recorder) {}

 private:
  bool WriteReport(HidDevice& inner, const HidReport& report) override;
  bool ReadReport(HidDevice& inner, HidReport& report, std::chrono::milliseconds timeout) override;

  TraceRecorder& recorder_;
};

}  // namespace servoprog
