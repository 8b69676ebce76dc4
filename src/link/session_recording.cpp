// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/session_recording.h"

#include <cstdio>

#include "link/hex_text.h"
#include "util/file_io.h"
#include "util/json_text.h"

namespace servoprog {

namespace {

using ojson = nlohmann::ordered_json;

const char* KindName(RecordedKind kind) {
  switch (kind) {
    case RecordedKind::kArrival: return "arrival";
    case RecordedKind::kUnplug: return "unplug";
    case RecordedKind::kOut: return "out";
    case RecordedKind::kWriteFailed: return "write-failed";
    case RecordedKind::kIn: return "in";
    case RecordedKind::kTimeout: return "timeout";
    case RecordedKind::kReadFailed: return "read-failed";
  }
  return "out";
}

std::optional<RecordedKind> KindFrom(const std::string& name) {
  for (RecordedKind k : {RecordedKind::kArrival, RecordedKind::kUnplug, RecordedKind::kOut, RecordedKind::kWriteFailed,
                         RecordedKind::kIn, RecordedKind::kTimeout, RecordedKind::kReadFailed}) {
    if (name == KindName(k)) return k;
  }
  return std::nullopt;
}

bool FromHex(const std::string& text, std::vector<std::uint8_t>& out) {
  auto digit = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  out.clear();
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    if (i + 1 >= text.size() || digit(text[i]) < 0 || digit(text[i + 1]) < 0) return false;
    out.push_back(static_cast<std::uint8_t>(digit(text[i]) * 16 + digit(text[i + 1])));
    i += 2;
  }
  return true;
}

struct BadField {
  std::string path;
  std::string message;
};

const nlohmann::json& Need(const nlohmann::json& j, const char* key, const std::string& path) {
  if (!j.is_object() || !j.contains(key)) throw BadField{path.empty() ? key : path + "." + key, "missing"};
  return j[key];
}

std::string NeedString(const nlohmann::json& j, const char* key, const std::string& path) {
  const nlohmann::json& v = Need(j, key, path);
  if (!v.is_string()) throw BadField{path + "." + key, "expected a string"};
  return v.get<std::string>();
}

std::string OptString(const nlohmann::json& j, const char* key, const std::string& path) {
  return j.contains(key) ? NeedString(j, key, path) : std::string();
}

}  // namespace

std::string RecordingToJson(const Recording& r) {
  ojson root;
  root[kRecordingKey] = 1;
  ojson& d = root["device"];
  d["path"] = r.device.path;
  char ids[8];
  std::snprintf(ids, sizeof ids, "%04x", r.device.vendor_id);
  d["vendor_id"] = ids;
  std::snprintf(ids, sizeof ids, "%04x", r.device.product_id);
  d["product_id"] = ids;
  d["product"] = r.device.product;
  d["manufacturer"] = r.device.manufacturer;
  d["serial"] = r.device.serial;
  d["report_descriptor"] = HexText(r.device.report_descriptor);
  ojson events = ojson::array();
  for (const RecordedEvent& e : r.events) {
    ojson entry;
    char t[32];
    std::snprintf(t, sizeof t, "%.3f", static_cast<double>(e.at.count()) / 1000.0);
    entry["t_ms"] = nlohmann::json::parse(t);
    entry["event"] = KindName(e.kind);
    if (e.kind == RecordedKind::kOut || e.kind == RecordedKind::kIn) entry["data"] = HexText(e.report);
    if (e.kind == RecordedKind::kTimeout) entry["timeout_ms"] = e.timeout.count();
    events.push_back(std::move(entry));
  }
  root["events"] = std::move(events);
  root["servo"] = r.servo;
  if (r.random_seed) root["random_seed"] = *r.random_seed;
  return util::DumpJson(root, 1) + "\n";
}

util::Result<Recording> RecordingFromJson(const nlohmann::json& doc, const std::string& source) {
  Recording r;
  try {
    const nlohmann::json& version = Need(doc, kRecordingKey, "");
    if (version != 1) throw BadField{kRecordingKey, "expected 1 (the only format version)"};
    const nlohmann::json& d = Need(doc, "device", "");
    r.device.path = NeedString(d, "path", "device");
    r.device.product = OptString(d, "product", "device");
    r.device.manufacturer = OptString(d, "manufacturer", "device");
    r.device.serial = OptString(d, "serial", "device");
    for (auto [key, id] : {std::pair{"vendor_id", &r.device.vendor_id}, std::pair{"product_id", &r.device.product_id}}) {
      const std::string text = OptString(d, key, "device");
      if (text.empty()) continue;
      std::vector<std::uint8_t> two;
      if (!FromHex(text, two) || two.size() != 2) throw BadField{std::string("device.") + key, "expected 4 hex digits"};
      *id = static_cast<std::uint16_t>(two[0] << 8 | two[1]);
    }
    std::vector<std::uint8_t> bytes;
    if (!FromHex(OptString(d, "report_descriptor", "device"), bytes))
      throw BadField{"device.report_descriptor", "expected hex bytes"};
    r.device.report_descriptor = bytes;
    const nlohmann::json& events = Need(doc, "events", "");
    if (!events.is_array()) throw BadField{"events", "expected an array"};
    for (std::size_t i = 0; i < events.size(); ++i) {
      const std::string path = "events[" + std::to_string(i) + "]";
      const nlohmann::json& e = events[i];
      RecordedEvent event;
      const auto kind = KindFrom(NeedString(e, "event", path));
      if (!kind) throw BadField{path + ".event", "unknown event"};
      event.kind = *kind;
      const nlohmann::json& t = Need(e, "t_ms", path);
      if (!t.is_number() || t.get<double>() < 0) throw BadField{path + ".t_ms", "expected a time in milliseconds"};
      event.at = std::chrono::microseconds(static_cast<long long>(t.get<double>() * 1000.0 + 0.5));
      if (event.kind == RecordedKind::kOut || event.kind == RecordedKind::kIn) {
        if (!FromHex(NeedString(e, "data", path), bytes) || bytes.size() != kReportSize)
          throw BadField{path + ".data", "expected 64 bytes as hex"};
        std::copy(bytes.begin(), bytes.end(), event.report.begin());
      }
      if (event.kind == RecordedKind::kTimeout) {
        const nlohmann::json& ms = Need(e, "timeout_ms", path);
        if (!ms.is_number_unsigned() || ms.get<std::uint64_t>() > 600000)
          throw BadField{path + ".timeout_ms", "expected milliseconds from 0 to 600000"};
        event.timeout = std::chrono::milliseconds(ms.get<std::uint64_t>());
      }
      r.events.push_back(event);
    }
    if (doc.contains("servo")) r.servo = doc["servo"];
    if (doc.contains("random_seed")) {
      const nlohmann::json& seed = doc["random_seed"];
      if (!seed.is_number_unsigned() || seed.get<std::uint64_t>() > 0xFFFFFFFFu)
        throw BadField{"random_seed", "expected an integer from 0 to 4294967295"};
      r.random_seed = static_cast<std::uint32_t>(seed.get<std::uint64_t>());
    }
  } catch (const BadField& bad) {
    return util::InputError(source + ": " + bad.path + ": " + bad.message);
  }
  return r;
}

// --- recording ---

RecordingController::RecordingController(HidDeviceController& inner, Clock& clock, DeviceDescriber describe)
    : WrappingController(inner), clock_(clock), describe_(std::move(describe)), origin_(clock.Now()) {}

void RecordingController::Add(RecordedKind kind, const HidReport* report, std::chrono::milliseconds timeout) {
  RecordedEvent e;
  e.kind = kind;
  e.at = clock_.Now() - origin_;
  if (report != nullptr) e.report = *report;
  e.timeout = timeout;
  recording_.events.push_back(e);
}

// The adapter the host checked out first is the one recorded; a replug of it
// (the same serial number, or the same path) is the same adapter.
bool RecordingController::Recorded(const HidDevice& inner) {
  if (!described_) return false;
  if (inner.VendorID() != kAdapterVendorId || inner.ProductID() != kAdapterProductId) return false;
  const std::string serial = inner.SerialNumber();
  return serial.empty() ? inner.Path() == recording_.device.path : serial == recording_.device.serial;
}

bool RecordingController::WriteReport(HidDevice& inner, const HidReport& report) {
  const bool recorded = Recorded(inner);
  if (recorded) Add(RecordedKind::kOut, &report);
  const bool ok = inner.WriteFile(report);
  if (recorded && !ok) Add(RecordedKind::kWriteFailed);
  return ok;
}

bool RecordingController::ReadReport(HidDevice& inner, HidReport& report, std::chrono::milliseconds timeout) {
  const auto before = clock_.Now();
  const bool ok = inner.ReadFile(report, timeout);
  if (!Recorded(inner)) return ok;
  if (ok) {
    Add(RecordedKind::kIn, &report);
  } else if (clock_.Now() - before >= timeout) {
    Add(RecordedKind::kTimeout, nullptr, timeout);
  } else {
    Add(RecordedKind::kReadFailed);
  }
  return ok;
}

void RecordingController::Arrived(HidDevice& inner) {
  if (Recorded(inner)) Add(RecordedKind::kArrival);
}

void RecordingController::Unplugged(HidDevice& inner) {
  if (Recorded(inner)) Add(RecordedKind::kUnplug);
}

void RecordingController::CheckedOut(HidDevice& inner, std::uint16_t vendor_id, std::uint16_t product_id) {
  if (described_ || vendor_id != kAdapterVendorId || product_id != kAdapterProductId) return;
  described_ = true;
  RecordedDevice& d = recording_.device;
  d.path = inner.Path();
  d.vendor_id = vendor_id;
  d.product_id = product_id;
  d.product = inner.ProductName();
  d.serial = inner.SerialNumber();
  if (describe_) describe_(inner, d);
  // The arrival that led to this check-out is under way.
  Add(RecordedKind::kArrival);
}

util::Status RecordingController::Save(const std::string& path) const {
  if (const util::Status written = util::WriteFileAtomically(path, RecordingToJson(recording_)); !written)
    return util::FileError("cannot write the recording " + path + ": " + written.message());
  return {};
}

}  // namespace servoprog
