// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/trace_recorder.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <utility>

#include "util/file_io.h"

namespace servoprog {

// --- TraceRecorder ---

std::unique_ptr<TraceRecorder> TraceRecorder::Open(const std::string& path, Clock& clock, std::string& error) {
  // The trace is written as it goes (a crash must not take it along), so it
  // is opened in place: through a symlink to its target, and a device or FIFO
  // stays what it is. A directory is refused by fopen itself; a dangling
  // link is refused as every output refuses it.
  if (const util::Result<std::string> target = util::ResolveOutputPath(path); !target) {
    error = "Cannot create trace file " + path + ": " + target.message();
    return nullptr;
  }
  std::FILE* stream = std::fopen(path.c_str(), "we");
  if (stream == nullptr) {
    error = "Cannot create trace file " + path + ": " + util::Reason(errno);
    return nullptr;
  }
  return std::make_unique<TraceRecorder>(stream, clock, path);
}

TraceRecorder::TraceRecorder(std::FILE* stream, Clock& clock, std::string path)
    : stream_(stream), path_(std::move(path)), clock_(clock), origin_(clock.Now()) {}

bool TraceRecorder::Finish(std::string& error) {
  if (stream_ != nullptr) {
    std::FILE* stream = stream_;
    stream_ = nullptr;
    errno = 0;
    if (std::fclose(stream) != 0 && !write_failed_) {
      write_failed_ = true;
      write_errno_ = errno;
    }
  }
  if (!write_failed_) return true;
  error = "Cannot write trace file " + path_ + ": " + util::Reason(write_errno_ != 0 ? write_errno_ : EIO) +
          "; the trace is incomplete";
  return false;
}

TraceRecorder::~TraceRecorder() {
  if (stream_ != nullptr) std::fclose(stream_);
}

void TraceRecorder::Line(const char* direction, const HidReport* report) {
  if (stream_ == nullptr) return;
  static constexpr char kHex[] = "0123456789abcdef";
  char hex[kReportSize * 2 + 1] = "-";
  if (report != nullptr) {
    for (std::size_t i = 0; i < kReportSize; ++i) {
      hex[2 * i] = kHex[(*report)[i] >> 4];
      hex[2 * i + 1] = kHex[(*report)[i] & 0x0F];
    }
    hex[kReportSize * 2] = '\0';
  }
  const long long t = (clock_.Now() - origin_).count();
  // Flushed line by line: a crash must not take the last reports with it.
  errno = 0;
  if (std::fprintf(stream_, "%lld %s %s\n", t, direction, hex) < 0 || std::fflush(stream_) != 0) {
    if (!write_failed_) write_errno_ = errno;
    write_failed_ = true;
  }
}

void TraceRecorder::RecordOut(const HidReport& report) { Line("out", &report); }
void TraceRecorder::RecordIn(const HidReport& report) { Line("in", &report); }
void TraceRecorder::RecordInFailed() { Line("in", nullptr); }

// --- TracingDevice ---

bool TracingDevice::WriteFile(const HidReport& report) {
  // The line records the attempt; a failed write shows as the missing reply.
  recorder_.RecordOut(report);
  return inner_.WriteFile(report);
}

bool TracingDevice::ReadFile(HidReport& report, std::chrono::milliseconds timeout) {
  const bool ok = inner_.ReadFile(report, timeout);
  if (ok) {
    recorder_.RecordIn(report);
  } else {
    recorder_.RecordInFailed();
  }
  return ok;
}

// --- TracingController ---

TracingController::TracingController(HidDeviceController& inner, TraceRecorder& recorder)
    : inner_(inner), recorder_(recorder) {
  inner_.SetListener(this);
}

TracingController::~TracingController() { inner_.SetListener(nullptr); }

TracingController::Wrapper& TracingController::WrapperFor(HidDevice& inner) {
  auto [it, inserted] = wrappers_.try_emplace(&inner);
  if (inserted) it->second.device = std::make_unique<TracingDevice>(inner, recorder_);
  return it->second;
}

// Drops a wrapper once its inner object may go: unplugged, checked in, and no
// notification naming it still running.
void TracingController::Release(HidDevice* inner) {
  const auto it = wrappers_.find(inner);
  if (it == wrappers_.end()) return;
  const Wrapper& w = it->second;
  if (w.unplugged && !w.checked_out && w.delivering == 0) wrappers_.erase(it);
}

void TracingController::jv1Arrival(HidDevice& device) {
  Wrapper& w = WrapperFor(device);
  ++w.delivering;
  if (listener_ != nullptr) listener_->jv1Arrival(*w.device);
  --w.delivering;
}

void TracingController::jv1DeviceUnplug(HidDevice& device) {
  Wrapper& w = WrapperFor(device);
  w.unplugged = true;
  ++w.delivering;
  if (listener_ != nullptr) listener_->jv1DeviceUnplug(*w.device);
  --w.delivering;
  Release(&device);
}

bool TracingController::CheckOutByID(HidDevice*& device, std::uint16_t vendor_id, std::uint16_t product_id) {
  HidDevice* inner = nullptr;
  if (!inner_.CheckOutByID(inner, vendor_id, product_id) || inner == nullptr) {
    device = nullptr;
    return false;
  }
  Wrapper& w = WrapperFor(*inner);
  w.checked_out = true;
  device = w.device.get();
  return true;
}

void TracingController::CheckIn(HidDevice*& device) {
  for (auto& [inner, w] : wrappers_) {
    if (w.device.get() != device) continue;
    HidDevice* inner_ref = inner;
    w.checked_out = false;
    inner_.CheckIn(inner_ref);
    Release(inner);
    break;
  }
  device = nullptr;
}

}  // namespace servoprog
