// SPDX-License-Identifier: GPL-3.0-or-later
// Recordings of a run: what the adapter answered, report by report, so that a
// run on a user's bench can be played again anywhere (the emulator replays
// them, src/sim/replay.h). Format: docs/emulator.md#recordings.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "link/clock.h"
#include "link/hid_device.h"
#include "link/wrapping_controller.h"
#include "util/result.h"

namespace servoprog {

// The adapter as the host saw it.
struct RecordedDevice {
  std::string path;
  std::uint16_t vendor_id = kAdapterVendorId;
  std::uint16_t product_id = kAdapterProductId;
  std::string product;       // the product string
  std::string manufacturer;  // empty when the backend cannot tell
  std::string serial;
  std::vector<std::uint8_t> report_descriptor;  // empty when the backend cannot tell
};

enum class RecordedKind {
  kArrival,      // the adapter was announced
  kUnplug,       // the adapter's unplug was announced
  kOut,          // an output report handed over
  kWriteFailed,  // ...and the write failed
  kIn,           // an input report read
  kTimeout,      // a read that waited `timeout` for nothing
  kReadFailed,   // a read that failed at once (the device went)
};

struct RecordedEvent {
  RecordedKind kind = RecordedKind::kOut;
  std::chrono::microseconds at{0};  // since the recording started
  HidReport report{};               // kOut, kIn
  std::chrono::milliseconds timeout{0};  // kTimeout
};

struct Recording {
  RecordedDevice device;
  std::vector<RecordedEvent> events;
  // The servo as the run left it: what the host read of it (kind, name,
  // firmware, parameters). Informational; a replay does not use it.
  nlohmann::json servo = nlohmann::json::object();
  // The seed of the host's own random bytes (the boot loader's challenge and
  // the packets' filler), so that a replayed update sends what was recorded.
  std::optional<std::uint32_t> random_seed;
};

// The marker key a recording has at its top level (a scenario never has it).
inline constexpr const char* kRecordingKey = "recording";
// Recordings are read up to this size.
inline constexpr std::uint64_t kMaxRecordingFile = 256ull * 1024 * 1024;

std::string RecordingToJson(const Recording& recording);
// An input error ("<source>: <field>: <what is wrong>") when `doc` is no recording.
util::Result<Recording> RecordingFromJson(const nlohmann::json& doc, const std::string& source);

// What the backend can tell of a device beyond the port (descriptor, manufacturer).
using DeviceDescriber = std::function<void(HidDevice& device, RecordedDevice& out)>;

// Wraps a controller and records the first adapter the host checks out: its
// strings and descriptor, its arrivals and unplugs, and every report to and
// from it with its time. Other devices pass through unrecorded.
class RecordingController final : public WrappingController {
 public:
  RecordingController(HidDeviceController& inner, Clock& clock, DeviceDescriber describe = {});

  Recording& Result() { return recording_; }
  // Writes the recording to `path` (atomically); a file error naming the file.
  util::Status Save(const std::string& path) const;

 private:
  bool WriteReport(HidDevice& inner, const HidReport& report) override;
  bool ReadReport(HidDevice& inner, HidReport& report, std::chrono::milliseconds timeout) override;
  void Arrived(HidDevice& inner) override;
  void Unplugged(HidDevice& inner) override;
  void CheckedOut(HidDevice& inner, std::uint16_t vendor_id, std::uint16_t product_id) override;
  bool Recorded(const HidDevice& inner);
  void Add(RecordedKind kind, const HidReport* report = nullptr, std::chrono::milliseconds timeout = {});

  Clock& clock_;
  DeviceDescriber describe_;
  std::chrono::microseconds origin_;
  bool described_ = false;
  Recording recording_;
};

}  // namespace servoprog
