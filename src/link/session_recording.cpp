// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/session_recording.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <span>

#include "link/commands.h"
#include "util/hex_text.h"
#include "util/file_io.h"
#include "util/json_text.h"

namespace servoprog {

namespace {

using ojson = nlohmann::ordered_json;

// Gives each event kind the name it carries in the file's "event" field; KindFrom reads these same
// names back, so a name changed here changes the file format.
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
  // Reached only for a value outside the listed enumerators.
  return "out";
}

// Matches by trying every kind in turn through KindName, so the two functions cannot drift apart;
// an unknown name gives nullopt, which EventFromJson turns into "unknown event".
std::optional<RecordedKind> KindFrom(const std::string& name) {
  for (RecordedKind k : {RecordedKind::kArrival, RecordedKind::kUnplug, RecordedKind::kOut, RecordedKind::kWriteFailed,
                         RecordedKind::kIn, RecordedKind::kTimeout, RecordedKind::kReadFailed}) {
    if (name == KindName(k)) return k;
  }
  return std::nullopt;
}

// Hex text with blanks between bytes, as the recording writes it.
bool FromHex(const std::string& text, std::vector<std::uint8_t>& out) {
  // On a decode failure `out` is left as it was and false comes back; callers turn that into a
  // BadField naming the field.
  util::Result<std::vector<std::uint8_t>> bytes = util::DecodeHex(text, {.blanks = true});
  if (!bytes) return false;
  out = std::move(bytes).value();
  return true;
}

// Thrown by the readers below and caught only in RecordingFromJson and ParseRecording, where
// `path` and `message` become "<source>: <path>: <message>".
struct BadField {
  std::string path;
  std::string message;
};

// Builds the dotted field path for messages: with an empty `path` the key stands alone ("device"),
// otherwise it is appended ("device" and "serial" give "device.serial"). A `j` that is no object
// counts as a missing key.
const nlohmann::json& Need(const nlohmann::json& j, const char* key, const std::string& path) {
  if (!j.is_object() || !j.contains(key)) throw BadField{path.empty() ? key : path + "." + key, "missing"};
  return j[key];
}

std::string NeedString(const nlohmann::json& j, const char* key, const std::string& path) {
  const nlohmann::json& v = Need(j, key, path);
  if (!v.is_string()) throw BadField{path + "." + key, "expected a string"};
  return v.get<std::string>();
}

// An absent key gives an empty string, but a key that is present with a non-string value still
// throws through NeedString.
std::string OptString(const nlohmann::json& j, const char* key, const std::string& path) {
  return j.contains(key) ? NeedString(j, key, path) : std::string();
}

}  // namespace

// Writes the marker key first, then the adapter, the events, the servo and the seed; the readers
// below accept exactly these fields.
std::string RecordingToJson(const Recording& r) {
  ojson root;
  root[kRecordingKey] = 1;
  ojson& d = root["device"];
  d["path"] = r.device.path;
  char ids[8];
  // Ids are written as four lowercase hex digits, so 0x1a2b becomes "1a2b"; HeadFromJson reads
  // them back as two bytes, high byte first.
  std::snprintf(ids, sizeof ids, "%04x", r.device.vendor_id);
  d["vendor_id"] = ids;
  std::snprintf(ids, sizeof ids, "%04x", r.device.product_id);
  d["product_id"] = ids;
  d["product"] = r.device.product;
  d["manufacturer"] = r.device.manufacturer;
  d["serial"] = r.device.serial;
  d["report_descriptor"] = util::HexText(r.device.report_descriptor);
  ojson events = ojson::array();
  for (const RecordedEvent& e : r.events) {
    ojson entry;
    char t[32];
    // `at` is in microseconds; dividing by 1000 and printing three decimals keeps it exact in
    // milliseconds, so 1234567 µs becomes "1234.567".
    std::snprintf(t, sizeof t, "%.3f", static_cast<double>(e.at.count()) / 1000.0);
    // Parsing the printed text back stores a JSON number with those three decimals instead of a
    // quoted string.
    entry["t_ms"] = nlohmann::json::parse(t);
    entry["event"] = KindName(e.kind);
    // A digested event keeps only its head bytes and the packed hash, never a "data" field;
    // EventFromJson tells the two forms apart by the "sha256" key.
    if (e.digest) {
      entry["head"] = util::HexText(std::span(e.report).first(kDigestHeadBytes));
      entry["sha256"] = util::HexText(*e.digest, util::kHexPacked);
    } else if (e.kind == RecordedKind::kOut || e.kind == RecordedKind::kIn) {
      entry["data"] = util::HexText(e.report);
    }
    // The timeout is stored on every event but written only for timeouts, the only kind whose
    // reader requires it.
    if (e.kind == RecordedKind::kTimeout) entry["timeout_ms"] = e.timeout.count();
    events.push_back(std::move(entry));
  }
  root["events"] = std::move(events);
  root["servo"] = r.servo;
  if (r.random_seed) root["random_seed"] = *r.random_seed;
  return util::DumpJson(root, 1) + "\n";
}

namespace {

// The adapter and the format version: what comes before the events.
void HeadFromJson(const nlohmann::json& doc, Recording& r) {
  const nlohmann::json& version = Need(doc, kRecordingKey, "");
  // Any value other than 1 is refused, including the strings "1" and 1.0 when they do not compare
  // equal to the integer 1.
  if (version != 1) throw BadField{kRecordingKey, "expected 1 (the only format version)"};
  const nlohmann::json& d = Need(doc, "device", "");
  r.device.path = NeedString(d, "path", "device");
  r.device.product = OptString(d, "product", "device");
  r.device.manufacturer = OptString(d, "manufacturer", "device");
  r.device.serial = OptString(d, "serial", "device");
  // Both ids are optional: an absent or empty text leaves the default adapter id in place.
  for (auto [key, id] : {std::pair{"vendor_id", &r.device.vendor_id}, std::pair{"product_id", &r.device.product_id}}) {
    const std::string text = OptString(d, key, "device");
    if (text.empty()) continue;
    std::vector<std::uint8_t> two;
    // Exactly two decoded bytes are accepted, so "1a2b" gives 0x1a2b and anything longer or
    // shorter is refused.
    if (!FromHex(text, two) || two.size() != 2) throw BadField{std::string("device.") + key, "expected 4 hex digits"};
    *id = static_cast<std::uint16_t>(two[0] << 8 | two[1]);
  }
  std::vector<std::uint8_t> bytes;
  if (!FromHex(OptString(d, "report_descriptor", "device"), bytes))
    throw BadField{"device.report_descriptor", "expected hex bytes"};
  r.device.report_descriptor = bytes;
}

RecordedEvent EventFromJson(const nlohmann::json& e, std::size_t index) {
  const std::string path = "events[" + std::to_string(index) + "]";
  RecordedEvent event;
  const auto kind = KindFrom(NeedString(e, "event", path));
  if (!kind) throw BadField{path + ".event", "unknown event"};
  event.kind = *kind;
  const nlohmann::json& t = Need(e, "t_ms", path);
  // Checked before it is scaled: a time past the limit (1e308) would not fit.
  if (!t.is_number() || !(t.get<double>() >= 0 && t.get<double>() <= kMaxRecordedMs))
    throw BadField{path + ".t_ms", "expected a time in milliseconds from 0 to a year"};
  // Rounds to whole microseconds, so 1234.567 ms becomes 1234567 µs; the range check above keeps
  // the product far below what a long long holds.
  event.at = std::chrono::microseconds(std::llround(t.get<double>() * 1000.0));
  std::vector<std::uint8_t> bytes;
  // Only an output event may be digested; an input event with a "sha256" key still needs its full
  // "data".
  if (event.kind == RecordedKind::kOut && e.is_object() && e.contains("sha256")) {
    if (!FromHex(NeedString(e, "head", path), bytes) || bytes.size() != kDigestHeadBytes)
      throw BadField{path + ".head", "expected " + std::to_string(kDigestHeadBytes) + " bytes as hex"};
    // Only the head bytes are filled; the rest of `report` stays zero from its default
    // initialiser.
    std::copy(bytes.begin(), bytes.end(), event.report.begin());
    util::Sha256Digest digest{};
    if (!FromHex(NeedString(e, "sha256", path), bytes) || bytes.size() != digest.size())
      throw BadField{path + ".sha256", "expected 32 bytes as hex"};
    std::copy(bytes.begin(), bytes.end(), digest.begin());
    event.digest = digest;
  } else if (event.kind == RecordedKind::kOut || event.kind == RecordedKind::kIn) {
    if (!FromHex(NeedString(e, "data", path), bytes) || bytes.size() != kReportSize)
      throw BadField{path + ".data", "expected 64 bytes as hex"};
    std::copy(bytes.begin(), bytes.end(), event.report.begin());
  }
  if (event.kind == RecordedKind::kTimeout) {
    const nlohmann::json& ms = Need(e, "timeout_ms", path);
    // Only a non-negative integer passes: a negative number or a fraction is refused like a value
    // above ten minutes.
    if (!ms.is_number_unsigned() || ms.get<std::uint64_t>() > 600000)
      throw BadField{path + ".timeout_ms", "expected milliseconds from 0 to 600000"};
    event.timeout = std::chrono::milliseconds(ms.get<std::uint64_t>());
  }
  return event;
}

// What comes after the events: the servo and the seed.
void TailFromJson(const nlohmann::json& doc, Recording& r) {
  // An absent servo leaves the empty object from the Recording default; any JSON value is taken as
  // it is.
  if (doc.contains("servo")) r.servo = doc["servo"];
  if (doc.contains("random_seed")) {
    const nlohmann::json& seed = doc["random_seed"];
    // A negative or fractional seed is refused as well as one above 32 bits.
    if (!seed.is_number_unsigned() || seed.get<std::uint64_t>() > 0xFFFFFFFFu)
      throw BadField{"random_seed", "expected an integer from 0 to 4294967295"};
    r.random_seed = static_cast<std::uint32_t>(seed.get<std::uint64_t>());
  }
}

// Builds the document as it is read, except the elements of the top-level
// "events" array: each is built alone, turned into an event and dropped. A
// value nested deeper than util::kMaxJsonDepth ends the reading.
class RecordingReader final : public nlohmann::json_sax<nlohmann::json> {
 public:
  using json = nlohmann::json;

  // The top-level object as read, with "events" always an empty array while the events are taken
  // into `events` instead.
  json top = json::object();
  std::vector<RecordedEvent> events;
  // Only the first bad element is kept; later elements are counted but no longer converted.
  std::optional<BadField> event_error;  // the first event that is no event
  bool too_deep = false;
  bool syntax_error = false;

  bool null() override { return Value(nullptr); }
  bool boolean(bool v) override { return Value(v); }
  bool number_integer(number_integer_t v) override { return Value(v); }
  bool number_unsigned(number_unsigned_t v) override { return Value(v); }
  bool number_float(number_float_t v, const string_t&) override { return Value(v); }
  bool string(string_t& v) override { return Value(std::move(v)); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return Open(json::object()); }
  bool start_array(std::size_t) override { return Open(json::array()); }
  // A key at depth 1 is a top-level key; it also ends any events state, so a later key cannot be
  // mistaken for one inside the events.
  bool key(string_t& key) override {
    if (depth_ == 1) {
      top_key_ = key;
      in_events_ = false;
    }
    key_ = std::move(key);
    return true;
  }
  bool end_object() override { return Close(); }
  bool end_array() override { return Close(); }
  // Returning false stops the parse; ParseRecording then treats the text as no recording.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    syntax_error = true;
    return false;
  }

 private:
  // Puts a value into the container open at `parent_depth`: the element
  // being built, or (depth 1) the top-level object. Nothing is built for the
  // root itself, nor for the events array.
  json* Put(json value, int parent_depth) {
    // A null pointer on the stack marks a level where nothing is built: the root itself, the
    // events array, or anything under a root that is no object.
    json* parent = stack_.empty() ? nullptr : stack_.back();
    if (parent == nullptr) {
      // Under the root object the value becomes a member of `top`, named by the last key read.
      if (parent_depth == 1 && root_is_object_) return &(top[key_] = std::move(value));
      return nullptr;
    }
    if (parent->is_array()) {
      parent->push_back(std::move(value));
      return &parent->back();
    }
    // In an object the value takes the last key read; key() sets `key_` before every member value.
    return &((*parent)[key_] = std::move(value));
  }
  template <class V>
  bool Value(V&& v) {
    // A scalar root such as `42` builds nothing, so `top` lacks the marker and ParseRecording
    // returns nullopt.
    if (depth_ == 0) return true;  // a root that is no object: no recording
    if (in_events_ && depth_ == 2) {
      // An element of the events that is no object.
      Event(json(std::forward<V>(v)));
      return true;
    }
    Put(json(std::forward<V>(v)), depth_);
    return true;
  }
  bool Open(json empty) {
    // Depth rises before the check, so a container at exactly kMaxJsonDepth is still read; the
    // false return stops the parse.
    if (++depth_ > util::kMaxJsonDepth) {
      too_deep = true;
      return false;
    }
    if (depth_ == 1) {
      // Remembered so that nothing under an array or scalar root is built.
      root_is_object_ = empty.is_object();
      stack_.push_back(nullptr);
      return true;
    }
    // A second "events" key starts over: the events gathered so far and their error are dropped,
    // so the last array wins, as a tree reader's last duplicate key would.
    if (depth_ == 2 && top_key_ == "events" && empty.is_array() && root_is_object_) {
      // The events: kept as events, not as a tree.
      in_events_ = true;
      seen_ = 0;
      events.clear();
      event_error.reset();
      // Gives `top` an array under "events" so that the readers' "expected an array" check passes
      // while the elements themselves stay out of the tree.
      top["events"] = json::array();
      stack_.push_back(nullptr);
      return true;
    }
    if (in_events_ && depth_ == 3) {
      // Each element is built alone in `element_`; containers deeper in it are put into it through
      // the stack like any other subtree.
      element_ = std::move(empty);
      stack_.push_back(&element_);
      return true;
    }
    if (!root_is_object_) {
      stack_.push_back(nullptr);
      return true;
    }
    // The new container is put into its parent first, and the pointer to it becomes the parent of
    // what follows.
    stack_.push_back(Put(std::move(empty), depth_ - 1));
    return true;
  }
  bool Close() {
    // Popped before the depth checks so that the stack always holds one entry per open container.
    stack_.pop_back();
    // The element is complete only when it closes at depth 3, and only then is it converted and
    // its tree dropped.
    if (in_events_ && depth_ == 3) Event(std::move(element_));
    else if (in_events_ && depth_ == 2) in_events_ = false;
    --depth_;
    return true;
  }
  void Event(json e) {
    // The index counts every element, even after an error, so it matches the element's position in
    // the file.
    const std::size_t index = seen_++;
    if (event_error) return;
    try {
      events.push_back(EventFromJson(e, index));
    } catch (const BadField& bad) {
      event_error = bad;
    }
  }

  int depth_ = 0;
  bool root_is_object_ = false;
  bool in_events_ = false;
  std::string top_key_;
  std::string key_;
  // One entry per open container, the innermost last.
  std::vector<json*> stack_;
  json element_;
  std::size_t seen_ = 0;
};

}  // namespace

// Reads a document already in memory in the same order as ParseRecording, so both report the first
// problem alike, for example "run.json: events[2].data: expected 64 bytes as hex".
util::Result<Recording> RecordingFromJson(const nlohmann::json& doc, const std::string& source) {
  Recording r;
  try {
    HeadFromJson(doc, r);
    const nlohmann::json& events = Need(doc, "events", "");
    if (!events.is_array()) throw BadField{"events", "expected an array"};
    r.events.reserve(events.size());
    for (std::size_t i = 0; i < events.size(); ++i) r.events.push_back(EventFromJson(events[i], i));
    TailFromJson(doc, r);
  } catch (const BadField& bad) {
    return util::InputError(source + ": " + bad.path + ": " + bad.message);
  }
  return r;
}

util::Result<std::optional<Recording>> ParseRecording(std::string_view text, const std::string& source) {
  RecordingReader reader;
  // The parser's return value is not used; the reader's flags and `top` carry the outcome.
  nlohmann::json::sax_parse(text.begin(), text.end(), &reader);
  // Not JSON, or no recording: the scenario reader words it.
  if (reader.syntax_error || !reader.top.contains(kRecordingKey)) return std::optional<Recording>();
  if (reader.too_deep)
    return util::InputError(source + ": not valid JSON: nested deeper than " + std::to_string(util::kMaxJsonDepth) +
                            " levels");
  Recording r;
  try {
    HeadFromJson(reader.top, r);
    const nlohmann::json& events = Need(reader.top, "events", "");
    if (!events.is_array()) throw BadField{"events", "expected an array"};
    // Checked after the head, so a bad device block is reported before a bad event.
    if (reader.event_error) throw *reader.event_error;
    r.events = std::move(reader.events);
    TailFromJson(reader.top, r);
  } catch (const BadField& bad) {
    return util::InputError(source + ": " + bad.path + ": " + bad.message);
  }
  return std::optional<Recording>(std::move(r));
}

// --- digests ---

bool KeptAsDigest(const HidReport& report) { return report[1] == cmdBootData; }

// A whole report must match byte for byte; a digested one must match on its head bytes and on the
// SHA-256 of all 64 bytes of `report`.
bool SameReport(const RecordedEvent& recorded, const HidReport& report) {
  if (!recorded.digest) return recorded.report == report;
  return std::equal(report.begin(), report.begin() + kDigestHeadBytes, recorded.report.begin()) &&
         util::Sha256(report) == *recorded.digest;
}

namespace {

// The head as spaced hex, then the packed digest, in the form the header shows.
std::string HeadAndDigest(const HidReport& report, const util::Sha256Digest& digest) {
  return util::HexText(std::span(report).first(kDigestHeadBytes)) + " ... (SHA-256 " + util::HexText(digest, util::kHexPacked) + ")";
}

}  // namespace

std::string RecordedReportText(const RecordedEvent& recorded) {
  return recorded.digest ? HeadAndDigest(recorded.report, *recorded.digest) : util::HexText(recorded.report);
}

std::string DigestedReportText(const HidReport& report) { return HeadAndDigest(report, util::Sha256(report)); }

// --- recording ---

namespace {

// What one event takes in the file at most: its keys, its time, its kind,
// and its bytes as hex (64 with blanks, or the head and the digest).
std::uint64_t EventBytes(const RecordedEvent& e) {
  // Upper bounds per event, added up as events come in so that Add can stop long before the file
  // is written: a digested report counts 96 + 128 = 224, a full one 96 + 3 × 64 + 16 = 304 for its
  // spaced hex, any other kind 96 + 32 = 128.
  constexpr std::uint64_t kFrame = 96;
  if (e.digest) return kFrame + 128;
  if (e.kind == RecordedKind::kOut || e.kind == RecordedKind::kIn) return kFrame + 3 * kReportSize + 16;
  return kFrame + 32;
}

}  // namespace

RecordingController::RecordingController(HidDeviceController& inner, Clock& clock, DeviceDescriber describe,
                                         bool full_packets, std::uint64_t max_bytes)
    : WrappingController(inner),
      clock_(clock),
      describe_(std::move(describe)),
      origin_(clock.Now()),
      full_packets_(full_packets),
      max_bytes_(max_bytes) {}

// Once overflowed, nothing more is kept and later calls return at once.
void RecordingController::Add(RecordedKind kind, const HidReport* report, std::chrono::milliseconds timeout) {
  if (overflowed_) return;
  RecordedEvent e;
  e.kind = kind;
  // Times count from the construction of the controller, where `origin_` was taken.
  e.at = clock_.Now() - origin_;
  if (report != nullptr) {
    // Only output boot data packets are digested, and only when packets are not kept whole; inputs
    // are always kept in full.
    if (kind == RecordedKind::kOut && !full_packets_ && KeptAsDigest(*report)) {
      std::copy(report->begin(), report->begin() + kDigestHeadBytes, e.report.begin());
      e.digest = util::Sha256(*report);
    } else {
      e.report = *report;
    }
  }
  e.timeout = timeout;
  // With a `max_bytes` of 1000, three full reports count 912 and the fourth reaches 1216, so it
  // overflows and is not kept.
  bytes_ += EventBytes(e);
  // A recording that a replay would not read is not made: the events go at
  // once (the run may go on for hours), and Save says why there is none.
  if (bytes_ > max_bytes_) {
    overflowed_ = true;
    overflowed_at_ = e.at;
    // Swapping with an empty vector frees the events' memory at once, which clear() would not.
    std::vector<RecordedEvent>().swap(recording_.events);
    return;
  }
  recording_.events.push_back(e);
}

// The adapter the host checked out first is the one recorded; a replug of it
// (the same serial number, or the same path) is the same adapter.
bool RecordingController::Recorded(const HidDevice& inner) {
  // Nothing is recorded until CheckedOut has taken down the first adapter.
  if (!described_) return false;
  if (inner.VendorID() != kAdapterVendorId || inner.ProductID() != kAdapterProductId) return false;
  const std::string serial = inner.SerialNumber();
  // A device without a serial number is matched by its path alone.
  return serial.empty() ? inner.Path() == recording_.device.path : serial == recording_.device.serial;
}

bool RecordingController::WriteReport(HidDevice& inner, const HidReport& report) {
  const bool recorded = Recorded(inner);
  // Logged before the write, so a failed write appears as the output event followed by a
  // write-failed event.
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
  // Only the first check-out of the adapter's vendor and product ids is recorded; later ones and
  // other devices leave the recording as it is.
  if (described_ || vendor_id != kAdapterVendorId || product_id != kAdapterProductId) return;
  described_ = true;
  RecordedDevice& d = recording_.device;
  d.path = inner.Path();
  d.vendor_id = vendor_id;
  d.product_id = product_id;
  d.product = inner.ProductName();
  d.serial = inner.SerialNumber();
  // The describer may fill what the device interface does not give here, the manufacturer and the
  // report descriptor.
  if (describe_) describe_(inner, d);
  // The arrival that led to this check-out is under way.
  Add(RecordedKind::kArrival);
}

util::Status RecordingController::Save(const std::string& path) const {
  const auto too_large = [&](double at_ms) {
    char at[32];
    // The lambda takes milliseconds; dividing by 1000 gives whole seconds, so 5400000 ms prints as
    // "5400".
    std::snprintf(at, sizeof at, "%.0f", at_ms / 1000.0);
    return util::RefusedError("no recording written to " + path + ": the run outgrew " +
                              std::to_string(max_bytes_ / (1024 * 1024)) + " MiB, the most a replay reads, after " +
                              at + " s; record a shorter run");
  };
  // `overflowed_at_` is in microseconds, turned into milliseconds for the lambda.
  if (overflowed_) return too_large(static_cast<double>(overflowed_at_.count()) / 1000.0);
  const std::string text = RecordingToJson(recording_);
  // The per-event bounds do not cover the device block or the servo, so the finished text is
  // checked against the limit as well; the time given is that of the last event.
  if (text.size() > max_bytes_) {
    const double last = recording_.events.empty() ? 0.0 : static_cast<double>(recording_.events.back().at.count());
    return too_large(last / 1000.0);
  }
  // Nothing is written when either size check fails, so a refusal leaves any existing file at
  // `path` as it was.
  if (const util::Status written = util::WriteFileAtomically(path, text); !written)
    return util::FileError("cannot write the recording " + path + ": " + written.message());
  return {};
}

}  // namespace servoprog
