// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/replay.h"

#include <unistd.h>

#include <cstdint>
#include <memory>
#include <utility>

#include "util/hex_text.h"
#include "util/file_io.h"

namespace servoprog {

// A read failure keeps its error kind but gets a message that names the path. A file that could be
// read is passed whole to ParseRecording, which alone decides between a recording, nullopt for
// anything else, and an error.
util::Result<std::optional<Recording>> LoadRecordingFile(const std::string& path) {
  const util::Result<std::string> text = util::ReadInputFile(path, kMaxRecordingFile);
  if (!text) return util::Error{text.error().kind, util::InputFileError(path, text.error())};
  // A recording says so at its top level; anything else is left to the
  // scenario reader and its messages. Read as a stream: the events are kept,
  // no tree of the whole document is built.
  return ParseRecording(*text, path);
}

// The single recorded adapter on the bus. It holds a reference into the controller's recording, so
// it must not outlive its owner. Transfers reach the owner only while `gone` is false. After an
// unplug, `gone` makes them fail even when a checked-out pointer is still in use.
class ReplayController::Device final : public HidDevice {
 public:
  Device(ReplayController& owner, const RecordedDevice& recorded) : owner_(owner), recorded_(recorded) {}
  std::uint16_t VendorID() const override { return recorded_.vendor_id; }
  std::uint16_t ProductID() const override { return recorded_.product_id; }
  std::string ProductName() override { return recorded_.product; }
  std::string Path() const override { return recorded_.path; }
  std::string SerialNumber() const override { return recorded_.serial; }
  bool WriteFile(const HidReport& report) override { return !gone && owner_.Write(*this, report); }
  bool ReadFile(HidReport& report, std::chrono::milliseconds timeout) override {
    return !gone && owner_.Read(*this, report, timeout);
  }
  bool gone = false;

 private:
  ReplayController& owner_;
  const RecordedDevice& recorded_;
};

ReplayController::ReplayController(Recording recording, Clock& clock)
    : recording_(std::move(recording)), clock_(clock) {}

ReplayController::~ReplayController() = default;

// Repeated calls do nothing. The first call plays the arrivals and unplugs at the head of the
// recording, so the adapter is announced before any request.
void ReplayController::Start() {
  if (started_) return;
  started_ = true;
  TakeDeviceEvents();
}

// Consumes the run of arrival and unplug events at the cursor and stops at the first transfer
// event, which Write or Read then consumes. An arrival while a device is already plugged is passed
// over but still consumed, so there is never more than one Device on the bus. After a divergence
// nothing more is played.
void ReplayController::TakeDeviceEvents() {
  if (!started_ || !divergence_.empty()) return;
  while (cursor_ < recording_.events.size()) {
    const RecordedKind kind = recording_.events[cursor_].kind;
    if (kind == RecordedKind::kArrival) {
      if (plugged_ == nullptr) plugged_ = &events_.Arrive(std::make_unique<Device>(*this, recording_.device));
    } else if (kind == RecordedKind::kUnplug) {
      Unplug();
    } else {
      break;
    }
    ++cursor_;
  }
  SyncEventFd();
}

// `gone` is set before the departure is queued, so a caller that still holds the device sees its
// transfers fail at once. std::exchange clears `plugged_` in the same step that hands the device
// to the queue.
void ReplayController::Unplug() {
  if (plugged_ == nullptr) return;
  plugged_->gone = true;
  events_.Depart(*std::exchange(plugged_, nullptr));
  SyncEventFd();
}

// Events are taken before delivery, so an unplug recorded straight after the last reply is
// announced in this same call rather than the next one.
void ReplayController::ProcessEvents() {
  TakeDeviceEvents();
  events_.Deliver(listener_);
  SyncEventFd();
}

// Only the first message is kept. A later call still unplugs, but that does nothing once the
// adapter is gone.
void ReplayController::Diverge(std::string message) {
  if (divergence_.empty()) divergence_ = std::move(message);
  // Nothing further follows the recording: the adapter goes, so every
  // command and wait ends the way an unplug ends it.
  Unplug();
}

// Counts every request from the plugged device, including the one that diverges. For example, a
// third write that matches nothing yields "request 3 differs from the recording: ...". A matching
// write moves the cursor past its kOut event and succeeds, unless the recording noted a failed
// write next.
bool ReplayController::Write(Device& device, const HidReport& report) {
  if (&device != plugged_ || !divergence_.empty()) return false;
  ++requests_;
  const std::string number = "request " + std::to_string(requests_);
  if (cursor_ >= recording_.events.size()) {
    Diverge(number + " comes after the recording ends: sent " + util::HexText(report));
    return false;
  }
  const RecordedEvent& e = recording_.events[cursor_];
  if (e.kind != RecordedKind::kOut) {
    Diverge(number + " is not in the recording here (it has " +
            (e.kind == RecordedKind::kIn ? std::string("a reply") : std::string("no request")) +
            "): sent " + util::HexText(report));
    return false;
  }
  if (!SameReport(e, report)) {
    // A packet recorded by its digest is named by its digest, the one sent too.
    const std::string sent = e.digest ? DigestedReportText(report) : util::HexText(report);
    Diverge(number + " differs from the recording: sent " + sent + ", recorded " + RecordedReportText(e));
    return false;
  }
  ++cursor_;
  // The recorded write failure is consumed with the request, so the next event in line is whatever
  // followed it in the recording.
  if (cursor_ < recording_.events.size() && recording_.events[cursor_].kind == RecordedKind::kWriteFailed) {
    ++cursor_;
    return false;
  }
  return true;
}

// A recorded reply is copied out as it stands. A recorded timeout sleeps the full `timeout` on the
// clock, and a recorded read failure returns at once. Any other event is left at the cursor for
// the next Write.
bool ReplayController::Read(Device& device, HidReport& report, std::chrono::milliseconds timeout) {
  if (&device != plugged_ || !divergence_.empty()) return false;
  if (cursor_ < recording_.events.size()) {
    const RecordedEvent& e = recording_.events[cursor_];
    switch (e.kind) {
      case RecordedKind::kIn:
        ++cursor_;
        report = e.report;
        return true;
      case RecordedKind::kTimeout:
        ++cursor_;
        clock_.Sleep(timeout);
        return false;
      case RecordedKind::kReadFailed:
        ++cursor_;
        return false;
      default:
        break;
    }
  }
  // No reply was recorded here: the read waits in vain, as it did then.
  clock_.Sleep(timeout);
  return false;
}

bool ReplayController::CheckOutByID(HidDevice*& device, std::uint16_t vendor_id, std::uint16_t product_id) {
  return events_.CheckOutByID(device, vendor_id, product_id);
}

void ReplayController::CheckIn(HidDevice*& device) { events_.CheckIn(device); }

}  // namespace servoprog
