// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/scenario.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <cstdio>
#include <set>
#include <utility>

#include <nlohmann/json.hpp>

#include "util/hex_text.h"
#include "util/file_io.h"
#include "util/json_text.h"

namespace servoprog {

namespace {

using nlohmann::json;

// Scenario files are a few kilobytes; anything this big is not one.
constexpr std::size_t kMaxScenarioFile = 4 * 1024 * 1024;

// Thrown by every parser in this file and caught only in ParseScenario. `path` is dotted and
// indexed, for example "adapters[1].servo.params", and is empty for the root.
struct FieldError {
  std::string path;
  std::string message;
};

// Join("", "adapter") gives "adapter", and Join("adapter", "memory") gives "adapter.memory", so
// root keys carry no leading dot.
std::string Join(const std::string& path, const std::string& key) {
  return path.empty() ? key : path + "." + key;
}

// Index("faults", 2) gives "faults[2]".
std::string Index(const std::string& path, std::size_t i) { return path + "[" + std::to_string(i) + "]"; }

// Names the JSON type for error messages. Signed and unsigned integers are both "an integer".
const char* TypeName(const json& j) {
  switch (j.type()) {
    case json::value_t::null: return "null";
    case json::value_t::object: return "an object";
    case json::value_t::array: return "an array";
    case json::value_t::string: return "a string";
    case json::value_t::boolean: return "a boolean";
    case json::value_t::number_float: return "a fractional number";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "an integer";
    default: return "an unsupported value";
  }
}

// Rejects a non-object and any key not in `allowed`. A misspelt key therefore fails with its own
// path, for example "servo.famly: unknown field". Required keys are checked by the callers.
void ExpectObject(const json& j, const std::string& path, std::initializer_list<const char*> allowed) {
  if (!j.is_object()) throw FieldError{path, std::string("expected an object, got ") + TypeName(j)};
  for (const auto& [key, value] : j.items()) {
    bool known = false;
    for (const char* name : allowed) known = known || key == name;
    if (!known) throw FieldError{Join(path, key), "unknown field"};
  }
}

// nlohmann stores non-negative integers as unsigned, so a negative number arrives as
// number_integer. It gets the range message alone, without a "got" part. Fractions such as 1.0,
// strings and booleans fail with their type named. Bounds are inclusive: with min 1, a value of 0
// fails.
std::uint64_t GetUint(const json& j, const std::string& path, std::uint64_t min, std::uint64_t max) {
  const std::string range = "expected an integer from " + std::to_string(min) + " to " + std::to_string(max);
  if (j.is_number_unsigned()) {
    const auto v = j.get<std::uint64_t>();
    if (v < min || v > max) throw FieldError{path, range};
    return v;
  }
  if (j.is_number_integer()) throw FieldError{path, range};  // negative
  throw FieldError{path, range + ", got " + TypeName(j)};
}

std::uint8_t GetByte(const json& j, const std::string& path) {
  return static_cast<std::uint8_t>(GetUint(j, path, 0, 255));
}

bool GetBool(const json& j, const std::string& path) {
  if (!j.is_boolean()) throw FieldError{path, std::string("expected true or false, got ") + TypeName(j)};
  return j.get<bool>();
}

std::string GetString(const json& j, const std::string& path) {
  if (!j.is_string()) throw FieldError{path, std::string("expected a string, got ") + TypeName(j)};
  return j.get<std::string>();
}

// Hex text, two digits a byte; blanks may separate bytes for readability.
std::vector<std::uint8_t> GetHexBytes(const json& j, const std::string& path, std::size_t n) {
  // The decoded length must equal `n` exactly. With n = 2, "0A 0B" gives two bytes, while "0A0B0C"
  // fails with "expected 2 bytes as hex, got 3".
  const std::string expected = "expected " + std::to_string(n) + " bytes as hex";
  if (!j.is_string()) throw FieldError{path, expected + ", got " + TypeName(j)};
  util::Result<std::vector<std::uint8_t>> decoded = util::DecodeHex(j.get_ref<const std::string&>(), {.blanks = true});
  if (!decoded) throw FieldError{path, expected + ": " + decoded.message()};
  std::vector<std::uint8_t> bytes = std::move(decoded).value();
  if (bytes.size() != n) throw FieldError{path, expected + ", got " + std::to_string(bytes.size())};
  return bytes;
}

// The copy cannot overrun `out`, because GetHexBytes has already made the length exactly N.
template <std::size_t N>
std::array<std::uint8_t, N> GetHex(const json& j, const std::string& path) {
  const std::vector<std::uint8_t> bytes = GetHexBytes(j, path, N);
  std::array<std::uint8_t, N> out{};
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

// Three bytes as a JSON array, like the servo's status version.
std::array<std::uint8_t, 3> GetVersionBytes(const json& v, const std::string& vpath) {
  // The message says how many elements a wrong-sized array has, or the type when the value is not
  // an array. Each element is checked as a byte at its own indexed path.
  if (!v.is_array() || v.size() != 3)
    throw FieldError{vpath, std::string("expected an array of 3 bytes, got ") +
                                (v.is_array() ? std::to_string(v.size()) + " elements" : TypeName(v))};
  std::array<std::uint8_t, 3> out{};
  for (std::size_t i = 0; i < 3; ++i) out[i] = GetByte(v[i], Index(vpath, i));
  return out;
}

// Starts from BootScenario's defaults, and each key given overrides one field. `version` must be
// exactly 4 bytes of the string, counted by std::string::size. For `flashed_version` and
// `key_reply`, null is accepted and leaves the field at its default. `flash` must be exactly
// kSimFlashSize bytes.
BootScenario ParseBoot(const json& j, const std::string& path) {
  ExpectObject(j, path, {"version", "model", "flashed_version", "key_reply", "flash", "enter_guard", "exit_guard"});
  BootScenario b;
  if (j.contains("version")) {
    const std::string vpath = Join(path, "version");
    const std::string v = GetString(j["version"], vpath);
    if (v.size() != 4) throw FieldError{vpath, "expected 4 characters, got " + std::to_string(v.size())};
    std::copy(v.begin(), v.end(), b.version.begin());
  }
  if (j.contains("model")) b.model = GetHex<2>(j["model"], Join(path, "model"));
  if (j.contains("flashed_version") && !j["flashed_version"].is_null())
    b.flashed_version = GetVersionBytes(j["flashed_version"], Join(path, "flashed_version"));
  if (j.contains("key_reply") && !j["key_reply"].is_null())
    b.key_reply = GetHex<kSimKeySize>(j["key_reply"], Join(path, "key_reply"));
  if (j.contains("flash")) b.flash = GetHexBytes(j["flash"], Join(path, "flash"), kSimFlashSize);
  if (j.contains("enter_guard")) b.enter_guard = GetHex<4>(j["enter_guard"], Join(path, "enter_guard"));
  if (j.contains("exit_guard")) b.exit_guard = GetHex<3>(j["exit_guard"], Join(path, "exit_guard"));
  return b;
}

// Fields not given keep AdapterScenario's defaults.
AdapterScenario ParseAdapter(const json& j, const std::string& path) {
  ExpectObject(j, path, {"product", "serial", "state", "init_on_write", "memory", "mode", "plugged"});
  AdapterScenario a;
  if (j.contains("product")) a.product = GetString(j["product"], Join(path, "product"));
  if (j.contains("serial")) a.serial = GetString(j["serial"], Join(path, "serial"));
  // The memory first: an explicit state overrides its byte 0.
  if (j.contains("memory")) a.memory = GetHex<kSimAdapterMemorySize>(j["memory"], Join(path, "memory"));
  // Applied after `memory`, so {"memory": ..., "state": 3} ends with byte 0 equal to 3 whichever
  // order the keys had in the file.
  if (j.contains("state")) a.memory[0] = GetByte(j["state"], Join(path, "state"));
  if (j.contains("init_on_write")) a.init_on_write = GetBool(j["init_on_write"], Join(path, "init_on_write"));
  if (j.contains("mode")) a.mode = GetByte(j["mode"], Join(path, "mode"));
  if (j.contains("plugged")) a.plugged = GetBool(j["plugged"], Join(path, "plugged"));
  return a;
}

// Starts from DefaultServo rather than an empty servo. Giving only `params` therefore leaves
// `factory_params` at the default set.
ServoScenario ParseServo(const json& j, const std::string& path) {
  ExpectObject(j, path, {"family", "version", "params", "factory_params", "defaults_reply", "plugged", "boot"});
  ServoScenario s = DefaultServo();
  if (j.contains("family")) s.family = GetByte(j["family"], Join(path, "family"));
  if (j.contains("version")) s.version = GetVersionBytes(j["version"], Join(path, "version"));
  if (j.contains("params")) s.params = GetHex<kSimParamMemorySize>(j["params"], Join(path, "params"));
  if (j.contains("factory_params"))
    s.factory_params = GetHex<kSimParamMemorySize>(j["factory_params"], Join(path, "factory_params"));
  if (j.contains("defaults_reply")) s.defaults_reply = GetByte(j["defaults_reply"], Join(path, "defaults_reply"));
  if (j.contains("plugged")) s.plugged = GetBool(j["plugged"], Join(path, "plugged"));
  // Replaces the whole boot block with one built from BootScenario's defaults. Boot fields not
  // listed here do not keep DefaultServo's values.
  if (j.contains("boot")) s.boot = ParseBoot(j["boot"], Join(path, "boot"));
  return s;
}

// `vendor` and `product` are required and must fit 16 bits. `name` is optional.
OtherDeviceScenario ParseOther(const json& j, const std::string& path) {
  ExpectObject(j, path, {"vendor", "product", "name"});
  for (const char* key : {"vendor", "product"})
    if (!j.contains(key)) throw FieldError{Join(path, key), "missing"};
  OtherDeviceScenario o;
  o.vendor = static_cast<std::uint16_t>(GetUint(j["vendor"], Join(path, "vendor"), 0, 0xFFFF));
  o.product = static_cast<std::uint16_t>(GetUint(j["product"], Join(path, "product"), 0, 0xFFFF));
  if (j.contains("name")) o.name = GetString(j["name"], Join(path, "name"));
  return o;
}

// One row of the table below, pairing a kind with its spelling in a scenario.
struct FaultKindEntry {
  FaultKind kind;
  const char* name;
};
// Every kind of fault, by its name in a scenario: the parser, the error that
// lists them and FaultKindName read this one table.
constexpr std::array<FaultKindEntry, 8> kFaultKinds{{{FaultKind::Timeout, "timeout"},
                                                     {FaultKind::Nak, "nak"},
                                                     {FaultKind::Error, "error"},
                                                     {FaultKind::Unplug, "unplug"},
                                                     {FaultKind::Replace, "replace"},
                                                     {FaultKind::Corrupt, "corrupt"},
                                                     {FaultKind::UnplugServo, "unplug-servo"},
                                                     {FaultKind::Signal, "signal"}}};

// expected "timeout", "nak", ... or "signal"
std::string ExpectedFaultKinds() {
  // With the eight entries below, this gives every name quoted and comma-separated, with "or"
  // before the last. Three names a, b, c would give: expected "a", "b" or "c".
  std::string text = "expected ";
  for (std::size_t i = 0; i < kFaultKinds.size(); ++i) {
    if (i > 0) text += i + 1 == kFaultKinds.size() ? " or " : ", ";
    text += std::string("\"") + kFaultKinds[i].name + "\"";
  }
  return text;
}

// Checks in a fixed order: first the keys allowed, then the required command, report and kind.
// `code` is allowed only for "error". `byte` and `value` are required for "replace" and "corrupt"
// and forbidden otherwise. `signal` is required for "signal" and forbidden otherwise.
FaultScenario ParseFault(const json& j, const std::string& path) {
  ExpectObject(j, path, {"command", "report", "kind", "code", "byte", "value", "signal"});
  for (const char* key : {"command", "report", "kind"})
    if (!j.contains(key)) throw FieldError{Join(path, key), "missing"};
  FaultScenario f;
  f.command = GetByte(j["command"], Join(path, "command"));
  // Reports are counted from 1, so 0 is rejected.
  f.report = static_cast<std::uint32_t>(GetUint(j["report"], Join(path, "report"), 1, 0xFFFFFFFFu));
  const json& kind = j["kind"];
  if (!kind.is_string()) throw FieldError{Join(path, "kind"), ExpectedFaultKinds()};
  const auto& k = kind.get_ref<const std::string&>();
  const auto known = std::find_if(kFaultKinds.begin(), kFaultKinds.end(),
                                  [&](const FaultKindEntry& e) { return k == e.name; });
  if (known == kFaultKinds.end()) throw FieldError{Join(path, "kind"), ExpectedFaultKinds()};
  f.kind = known->kind;
  if (j.contains("code")) {
    if (f.kind != FaultKind::Error) throw FieldError{Join(path, "code"), R"(only for kind "error")"};
    // An explicit code of 0 is rejected; without `code`, error_code keeps FaultScenario's default.
    f.error_code = static_cast<std::uint8_t>(GetUint(j["code"], Join(path, "code"), 1, 255));
  }
  const bool with_byte = f.kind == FaultKind::Replace || f.kind == FaultKind::Corrupt;
  for (const char* key : {"byte", "value"}) {
    if (with_byte && !j.contains(key)) throw FieldError{Join(path, key), "missing"};
    if (!with_byte && j.contains(key))
      throw FieldError{Join(path, key), R"(only for kinds "replace" and "corrupt")"};
  }
  if (f.kind == FaultKind::Signal) {
    if (!j.contains("signal")) throw FieldError{Join(path, "signal"), "missing"};
    // GetUint bounds the value to 1..15 and catches non-integers. The next test narrows the
    // accepted values to 1, 2 and 15.
    f.signal = static_cast<int>(GetUint(j["signal"], Join(path, "signal"), 1, 15));
    if (f.signal != 1 && f.signal != 2 && f.signal != 15)
      throw FieldError{Join(path, "signal"), "expected 1 (SIGHUP), 2 (SIGINT) or 15 (SIGTERM)"};
  } else if (j.contains("signal")) {
    throw FieldError{Join(path, "signal"), R"(only for kind "signal")"};
  }
  if (with_byte) {
    // A "replace" byte is limited to 0..63, a "corrupt" byte to an index into the parameter
    // memory.
    const unsigned max_byte = f.kind == FaultKind::Replace ? 63 : kSimParamMemorySize - 1;
    f.byte = static_cast<std::uint8_t>(GetUint(j["byte"], Join(path, "byte"), 0, max_byte));
    f.value = GetByte(j["value"], Join(path, "value"));
  }
  return f;
}

// `at_ms` and `action` are required. `adapter`, when given, must be below kSimMaxAdapters.
HotplugScenario ParseHotplug(const json& j, const std::string& path) {
  ExpectObject(j, path, {"at_ms", "adapter", "action"});
  for (const char* key : {"at_ms", "action"})
    if (!j.contains(key)) throw FieldError{Join(path, key), "missing"};
  HotplugScenario h;
  // A day: anything longer is a typo, not a test.
  h.at_ms = static_cast<std::uint32_t>(GetUint(j["at_ms"], Join(path, "at_ms"), 0, 86400000));
  if (j.contains("adapter"))
    h.adapter = static_cast<std::uint32_t>(GetUint(j["adapter"], Join(path, "adapter"), 0, kSimMaxAdapters - 1));
  const json& action = j["action"];
  const char* actions = R"(expected "remove" or "add")";
  if (!action.is_string()) throw FieldError{Join(path, "action"), actions};
  const auto& a = action.get_ref<const std::string&>();
  if (a == "remove") h.action = HotplugAction::Remove;
  else if (a == "add") h.action = HotplugAction::Add;
  else throw FieldError{Join(path, "action"), actions};
  return h;
}

// The keys one adapter of a scenario has: its own, its servo, bench and faults.
// `at` is the path of the object that holds them ("" for the file's root).
void ParseAdapterBody(const json& root, const std::string& at, Scenario& s) {
  // Reads the per-adapter keys either at the root (`at` empty) or inside one "adapters" entry.
  // Keys absent from `root` leave `s` as the caller built it.
  if (root.contains("adapter")) s.adapter = ParseAdapter(root["adapter"], Join(at, "adapter"));
  // Applied after "adapter", so a "serial" beside it wins over "adapter.serial".
  if (root.contains("serial")) s.adapter.serial = GetString(root["serial"], Join(at, "serial"));
  if (root.contains("servo")) {
    // An explicit null removes the servo, so the adapter runs with none known.
    if (root["servo"].is_null()) s.servo.reset();
    else s.servo = ParseServo(root["servo"], Join(at, "servo"));
  }
  // Each bench entry is a servo object plus three bench-only keys. Those keys are parsed and
  // erased from a copy of the entry, because ParseServo's key check would reject them. The copy is
  // needed because `root` is const.
  if (root.contains("servos")) {
    const std::string servos_path = Join(at, "servos");
    const json& list = root["servos"];
    if (!list.is_array()) throw FieldError{servos_path, std::string("expected an array, got ") + TypeName(list)};
    // A servo given a flash carries 64 KiB: the count, not the file's size, bounds the memory.
    if (list.size() > kSimMaxQueuedServos) {
      throw FieldError{servos_path, "at most " + std::to_string(kSimMaxQueuedServos) + " servos, got " +
                                        std::to_string(list.size())};
    }
    s.servo_queue.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
      const std::string path = Index(servos_path, i);
      if (!list[i].is_object()) throw FieldError{path, std::string("expected an object, got ") + TypeName(list[i])};
      json servo = list[i];
      QueuedServo q;
      if (servo.contains("faults")) {
        const json& faults = servo["faults"];
        if (!faults.is_array())
          throw FieldError{Join(path, "faults"), std::string("expected an array, got ") + TypeName(faults)};
        for (std::size_t k = 0; k < faults.size(); ++k)
          q.faults.push_back(ParseFault(faults[k], Index(Join(path, "faults"), k)));
        servo.erase("faults");
      }
      if (servo.contains("remove_after_write")) {
        q.remove_after_write = static_cast<std::uint32_t>(
            GetUint(servo["remove_after_write"], Join(path, "remove_after_write"), 1, 1000000));
        servo.erase("remove_after_write");
      }
      if (servo.contains("stay_polls")) {
        q.stay_polls =
            static_cast<std::uint32_t>(GetUint(servo["stay_polls"], Join(path, "stay_polls"), 1, 1000000));
        servo.erase("stay_polls");
      }
      q.servo = ParseServo(servo, path);
      // A bench servo's flash stays unallocated (erased) until its boot loader
      // is first entered: a bench of a thousand costs its parameters, not 64
      // MiB of erased flash.
      if (!servo.contains("boot") || !servo["boot"].contains("flash"))
        std::vector<std::uint8_t>().swap(q.servo.boot.flash);
      s.servo_queue.push_back(std::move(q));
    }
  }
  if (root.contains("faults")) {
    const std::string faults_path = Join(at, "faults");
    const json& list = root["faults"];
    if (!list.is_array()) throw FieldError{faults_path, std::string("expected an array, got ") + TypeName(list)};
    // Keyed by command and report. Listing command 0x10 with report 3 twice fails at the second
    // entry, while report 4 for the same command is accepted.
    std::set<std::pair<int, std::uint32_t>> seen;
    for (std::size_t i = 0; i < list.size(); ++i) {
      FaultScenario f = ParseFault(list[i], Index(faults_path, i));
      // One report can carry one fault only; a second would never fire.
      if (!seen.insert({f.command, f.report}).second)
        throw FieldError{Index(faults_path, i), "a fault for this command and report is already listed"};
      s.faults.push_back(f);
    }
  }
}

// Accepts either an "adapters" list or one adapter's keys at the root, never both. Each list entry
// starts from DefaultScenario on its own. Keys used only by the single-adapter form are rejected
// beside "adapters" with a hint to move them.
Scenario ParseRoot(const json& root) {
  ExpectObject(root, "", {"adapter", "adapters", "servo", "servos", "others", "faults", "hotplug"});
  Scenario s = DefaultScenario();
  if (root.contains("adapters")) {
    for (const char* key : {"adapter", "servo", "servos", "faults"})
      if (root.contains(key)) throw FieldError{key, "give it in each entry of \"adapters\""};
    const json& list = root["adapters"];
    if (!list.is_array()) throw FieldError{"adapters", std::string("expected an array, got ") + TypeName(list)};
    if (list.empty() || list.size() > kSimMaxAdapters) {
      throw FieldError{"adapters", "expected 1 to " + std::to_string(kSimMaxAdapters) + " adapters, got " +
                                       std::to_string(list.size())};
    }
    std::set<std::string> serials;
    for (std::size_t i = 0; i < list.size(); ++i) {
      const std::string path = Index("adapters", i);
      ExpectObject(list[i], path, {"serial", "adapter", "servo", "servos", "faults"});
      Scenario one = DefaultScenario();
      ParseAdapterBody(list[i], path, one);
      // The default serial is used only for the duplicate check, and the entry keeps its empty
      // serial. Entry 0 without a serial counts as "SIM0001", so a later entry that names
      // "SIM0001" is rejected.
      const std::string serial = one.adapter.serial.empty() ? DefaultAdapterSerial(i) : one.adapter.serial;
      if (!serials.insert(serial).second) throw FieldError{path, "serial number " + serial + " is listed twice"};
      s.adapters.push_back(std::move(one));
    }
  } else {
    ParseAdapterBody(root, "", s);
  }
  if (root.contains("others")) {
    const json& list = root["others"];
    if (!list.is_array()) throw FieldError{"others", std::string("expected an array, got ") + TypeName(list)};
    for (std::size_t i = 0; i < list.size(); ++i) s.others.push_back(ParseOther(list[i], Index("others", i)));
  }
  if (root.contains("hotplug")) {
    const json& list = root["hotplug"];
    if (!list.is_array()) throw FieldError{"hotplug", std::string("expected an array, got ") + TypeName(list)};
    for (std::size_t i = 0; i < list.size(); ++i) {
      HotplugScenario h = ParseHotplug(list[i], Index("hotplug", i));
      // The index is checked only against an "adapters" list. In the single-adapter form any index
      // that ParseHotplug allowed passes here.
      if (!s.adapters.empty() && h.adapter >= s.adapters.size())
        throw FieldError{Join(Index("hotplug", i), "adapter"),
                         "expected an index below " + std::to_string(s.adapters.size()) + ", the adapters listed"};
      s.hotplug.push_back(h);
    }
  }
  return s;
}

}  // namespace

// Bytes not set below stay zero. The existing comments name each value.
SimParamMemory DefaultServoParams() {
  SimParamMemory p{};
  // Standard range 0 (500~2500 us).
  p[0] = 0x3B, p[1] = 0xD0, p[2] = 0x0B, p[3] = 0xF6;
  p[4] = 22, p[5] = 22;  // angle and its copy
  p[6] = 0x80;           // neutral offset 0
  // Damping 50 in all four sets.
  for (int at : {10, 39, 41, 43}) p[at] = 0x00, p[at + 1] = 50;
  p[12] = 0x20;                       // sensitivity level 1
  p[17] = p[18] = p[19] = 100;        // PWM power of sets 3, 1, 2
  p[15] = 80;                         // set 4 runs 20 below
  p[37] = 0x90;                       // overload protection, soft start; release on lost signal
  p[48] = 15, p[49] = 3, p[50] = 21;  // produced 2021/3/15
  // Overload levels 60 %/1.5 s, 40 %/5 s, 29 %/10.5 s.
  p[53] = 153, p[54] = 14, p[55] = 102, p[56] = 49, p[57] = 74, p[58] = 102;
  const char name[] = "SV*2020*";
  // Eight characters are copied without the string's terminating zero.
  std::memcpy(&p[64], name, 8);
  return p;
}

ServoScenario DefaultServo() {
  ServoScenario s;
  s.params = DefaultServoParams();
  // The factory copy starts equal to the working parameters.
  s.factory_params = s.params;
  return s;
}

Scenario DefaultScenario() {
  Scenario s;
  // A servo is known. Every other field keeps Scenario's defaults.
  s.servo = DefaultServo();
  return s;
}

// The single-adapter form counts as one adapter.
std::size_t AdapterCount(const Scenario& scenario) {
  return scenario.adapters.empty() ? 1 : scenario.adapters.size();
}

// Builds the scenario for adapter `index` alone. Only adapter 0 gets the other devices. Hotplug
// entries for `index` are kept and renumbered to 0. With an "adapters" list, an index past its end
// throws std::out_of_range from at(). In the single-adapter form every index gets the root
// adapter, but any index above 0 gets no other devices.
Scenario ScenarioForAdapter(const Scenario& scenario, std::size_t index) {
  Scenario one = scenario.adapters.empty() ? scenario : scenario.adapters.at(index);
  one.adapters.clear();
  one.others = index == 0 ? scenario.others : std::vector<OtherDeviceScenario>{};
  one.hotplug.clear();
  for (HotplugScenario h : scenario.hotplug) {
    if (h.adapter != index) continue;
    h.adapter = 0;
    one.hotplug.push_back(h);
  }
  return one;
}

// The number is one-based and zero-padded to four digits: index 0 gives "SIM0001", index 41 gives
// "SIM0042".
std::string DefaultAdapterSerial(std::size_t index) {
  char text[32];
  std::snprintf(text, sizeof text, "SIM%04zu", index + 1);
  return text;
}

// A kind missing from the table falls back to the first name, "timeout".
const char* FaultKindName(FaultKind kind) {
  for (const FaultKindEntry& e : kFaultKinds)
    if (e.kind == kind) return e.name;
  return kFaultKinds[0].name;
}

// JSON syntax errors and field errors both become input errors prefixed with `source_name`. A
// field error adds its path when it has one, for example "bench.json: servo.params: expected ...".
// An error at the root has an empty path and shows the message alone.
util::Result<Scenario> ParseScenario(const std::string& text, const std::string& source_name) {
  const util::Result<json> root = util::ParseJson(text);
  if (!root) return util::InputError(source_name + ": " + root.message());
  try {
    return ParseRoot(*root);
  } catch (const FieldError& e) {
    return util::InputError(source_name + ": " + (e.path.empty() ? std::string() : e.path + ": ") + e.message);
  }
}

// The file is read with the same size cap as any scenario. A read error keeps its kind, and the
// text is then parsed under the file's path.
util::Result<Scenario> LoadScenarioFile(const std::string& path) {
  const util::Result<std::string> text = util::ReadInputFile(path, kMaxScenarioFile);
  if (!text) return util::Error{text.error().kind, util::InputFileError(path, text.error())};
  return ParseScenario(*text, path);
}

namespace {

using ojson = nlohmann::ordered_json;

// The keys of one adapter: the adapter, its servo and its faults.
void AdapterToJson(const Scenario& s, ojson& root) {
  // Writes every field the parser reads, in a fixed order. `state` is written beside `memory` with
  // the same byte 0, so reading the file back gives the same memory.
  ojson& a = root["adapter"];
  a["product"] = s.adapter.product;
  // An empty serial is left out, so a reloaded file falls back to the default serial for its
  // position.
  if (!s.adapter.serial.empty()) a["serial"] = s.adapter.serial;
  a["state"] = s.adapter.memory[0];
  a["init_on_write"] = s.adapter.init_on_write;
  a["memory"] = util::HexText(s.adapter.memory);
  a["mode"] = s.adapter.mode;
  a["plugged"] = s.adapter.plugged;
  if (s.servo) {
    ojson& v = root["servo"];
    v["family"] = s.servo->family;
    v["version"] = ojson::array({s.servo->version[0], s.servo->version[1], s.servo->version[2]});
    v["params"] = util::HexText(s.servo->params);
    v["factory_params"] = util::HexText(s.servo->factory_params);
    v["defaults_reply"] = s.servo->defaults_reply;
    v["plugged"] = s.servo->plugged;
    const BootScenario& b = s.servo->boot;
    ojson& boot = v["boot"];
    boot["version"] = std::string(b.version.begin(), b.version.end());
    boot["model"] = util::HexText(b.model);
    // The optional boot fields are written only when set, matching the parser's default when a key
    // is absent.
    if (b.flashed_version)
      boot["flashed_version"] = ojson::array({(*b.flashed_version)[0], (*b.flashed_version)[1], (*b.flashed_version)[2]});
    if (b.key_reply) boot["key_reply"] = util::HexText(*b.key_reply);
    boot["enter_guard"] = util::HexText(b.enter_guard);
    boot["exit_guard"] = util::HexText(b.exit_guard);
    // An erased flash is the default; written out only once something is in it.
    if (std::any_of(b.flash.begin(), b.flash.end(), [](std::uint8_t x) { return x != 0xFF; }))
      boot["flash"] = util::HexText(b.flash, {.group = 16});
  } else {
    // Written as null so that reading back removes the servo instead of restoring DefaultServo.
    root["servo"] = nullptr;
  }
  ojson faults = ojson::array();
  for (const auto& f : s.faults) {
    // Each entry gets only the keys its kind allows, so it passes ParseFault's checks when read
    // again.
    ojson entry{{"command", f.command}, {"report", f.report}, {"kind", FaultKindName(f.kind)}};
    if (f.kind == FaultKind::Error) entry["code"] = f.error_code;
    if (f.kind == FaultKind::Signal) entry["signal"] = f.signal;
    if (f.kind == FaultKind::Replace || f.kind == FaultKind::Corrupt) {
      entry["byte"] = f.byte;
      entry["value"] = f.value;
    }
    faults.push_back(std::move(entry));
  }
  root["faults"] = std::move(faults);
}

}  // namespace

std::string ScenarioToJson(const Scenario& s) {
  // ordered_json keeps keys in insertion order, so the file lists fields as written here.
  // Adapters, servos, faults and other devices are written. A reloaded file starts with default
  // hotplug and bench lists.
  ojson root;
  if (s.adapters.empty()) {
    AdapterToJson(s, root);
  } else {
    ojson list = ojson::array();
    for (const Scenario& one : s.adapters) {
      ojson entry;
      AdapterToJson(one, entry);
      list.push_back(std::move(entry));
    }
    root["adapters"] = std::move(list);
  }
  ojson others = ojson::array();
  for (const auto& o : s.others) others.push_back(ojson{{"vendor", o.vendor}, {"product", o.product}, {"name", o.name}});
  root["others"] = std::move(others);
  return util::DumpJson(root, 2) + "\n";
}

// The text is written atomically in one call. A failure becomes a file error that names the path.
util::Status SaveScenarioFile(const std::string& path, const Scenario& scenario) {
  if (const util::Status written = util::WriteFileAtomically(path, ScenarioToJson(scenario)); !written)
    return util::FileError("cannot write the scenario " + path + ": " + written.message());
  return {};
}

}  // namespace servoprog
