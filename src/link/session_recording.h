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
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "link/clock.h"
#include "link/hid_device.h"
#include "link/wrapping_controller.h"
#include "util/result.h"
#include "util/sha256.h"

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
  HidReport report{};               // kOut, kIn; with a digest, bytes 0-2 only
  std::chrono::milliseconds timeout{0};  // kTimeout
  // kOut of a boot data packet, unless the recording keeps packets whole:
  // the SHA-256 of the whole 64-byte report, whose bytes 0-2 (report number,
  // command, payload length) are in `report` and the rest is not kept.
  std::optional<util::Sha256Digest> digest;
};

// Bytes of a digested report that a recording or a trace keeps as they are.
inline constexpr std::size_t kDigestHeadBytes = 3;

// The reports a recording or a trace keeps as a digest by default: the boot
// data packets, scrambled with a mask that the key exchange beside them gives
// away, so that their bytes would be the firmware.
bool KeptAsDigest(const HidReport& report);
// Whether `report` is the one `recorded` stands for (whole, or by its head and digest).
bool SameReport(const RecordedEvent& recorded, const HidReport& report);
// "04 82 16 ... (SHA-256 1a2b3c4d...)" for a digested report, else its 64 bytes as hex.
std::string RecordedReportText(const RecordedEvent& recorded);
std::string DigestedReportText(const HidReport& report);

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
// Recordings are read up to this size, and a run records no more than this.
inline constexpr std::uint64_t kMaxRecordingFile = 256ull * 1024 * 1024;
// The latest time an event may carry: a year, in milliseconds.
inline constexpr double kMaxRecordedMs = 366.0 * 24 * 3600 * 1000;

std::string RecordingToJson(const Recording& recording);
// An input error ("<source>: <field>: <what is wrong>") when `doc` is no recording.
util::Result<Recording> RecordingFromJson(const nlohmann::json& doc, const std::string& source);
// Reads a recording from its text as a stream: memory grows with its events,
// never with a document tree of the whole file. nullopt when the text is no
// recording (no top-level "recording" key, or not JSON at all: a scenario's
// reader has the better words for it); an input error when it is a recording
// that cannot be used.
util::Result<std::optional<Recording>> ParseRecording(std::string_view text, const std::string& source);

// What the backend can tell of a device beyond the port (descriptor, manufacturer).
using DeviceDescriber = std::function<void(HidDevice& device, RecordedDevice& out)>;

// Wraps a controller and records the first adapter the host checks out: its
// strings and descriptor, its arrivals and unplugs, and every report to and
// from it with its time. Other devices pass through unrecorded.
class RecordingController final : public WrappingController {
 public:
  // `full_packets`: boot data packets are kept whole, not as their digest.
  // `max_bytes`: the most the recording may take as a file; past it the run
  // goes on unrecorded and Save refuses.
  RecordingController(HidDeviceController& inner, Clock& clock, DeviceDescriber describe = {},
                      bool full_packets = false, std::uint64_t max_bytes = kMaxRecordingFile);

  Recording& Result() { return recording_; }
  // Writes the recording to `path` (atomically); a file error naming the
  // file, or a refusal when the run outgrew what a replay reads.
  util::Status Save(const std::string& path) const;
  // The run outgrew the recording's limit: its events were dropped.
  bool Overflowed() const { return overflowed_; }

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
  bool full_packets_;
  std::uint64_t max_bytes_;
  std::uint64_t bytes_ = 0;  // what the events take in the file, at most
  bool overflowed_ = false;
  std::chrono::microseconds overflowed_at_{0};
  Recording recording_;
};

}  // namespace servoprog
