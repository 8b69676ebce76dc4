// SPDX-License-Identifier: GPL-3.0-or-later
// What the emulator plays: the adapter, the servo behind it, other HID devices
// and the faults to inject. Read from and written to JSON scenario files
// (format: docs/emulator.md).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/result.h"

namespace servoprog {

// Size of the adapter's first-use memory (byte 0 is its state byte).
inline constexpr std::size_t kSimAdapterMemorySize = 32;
// Size of the servo's parameter memory.
inline constexpr std::size_t kSimParamMemorySize = 95;

// Size of the servo's flash behind its boot loader, and of one erase page.
inline constexpr std::size_t kSimFlashSize = 65536;
inline constexpr std::size_t kSimFlashPage = 256;
// Servos a scenario's bench may list. A bench servo's flash is allocated only
// once its boot loader is entered, so the list costs its parameters alone.
inline constexpr std::size_t kSimMaxQueuedServos = 1000;
// Bytes of a boot key exchange.
inline constexpr std::size_t kSimKeySize = 22;

using SimAdapterMemory = std::array<std::uint8_t, kSimAdapterMemorySize>;
using SimParamMemory = std::array<std::uint8_t, kSimParamMemorySize>;

// The guards the emulated boot loader expects unless a scenario says otherwise;
// the same values as the host's built-in ones (a test keeps them equal).
inline constexpr std::array<std::uint8_t, 4> kSimBootEnterGuard = {0x5A, 0xA5, 0x3C, 0xC3};
inline constexpr std::array<std::uint8_t, 3> kSimBootExitGuard = {0xA5, 0x5A, 0xC3};

// The servo's boot loader.
struct BootScenario {
  // The hello reply's bytes 0-3: "V" and three version characters.
  std::array<char, 4> version = {'V', '1', '.', '3'};
  // The hello reply's bytes 4-5.
  std::array<std::uint8_t, 2> model = {0x0A, 0x1B};
  // Status version bytes after an update has changed the flash; nullopt: unchanged.
  std::optional<std::array<std::uint8_t, 3>> flashed_version;
  // The key exchange's reply; nullopt: fresh random bytes every time.
  std::optional<std::array<std::uint8_t, kSimKeySize>> key_reply;
  // kSimFlashSize bytes; empty stands for an erased flash (a bench servo's
  // until its boot loader is entered).
  std::vector<std::uint8_t> flash = std::vector<std::uint8_t>(kSimFlashSize, 0xFF);
  std::array<std::uint8_t, 4> enter_guard = kSimBootEnterGuard;
  std::array<std::uint8_t, 3> exit_guard = kSimBootExitGuard;
};

struct AdapterScenario {
  std::string product = "USB Servo Programmer";
  // The USB serial number; empty: the emulator names adapter i "SIM000<i+1>".
  std::string serial;
  // Byte 0 is the state byte; 1 = ready.
  SimAdapterMemory memory = {1};
  // The block write to 0x0100 makes the state byte 1.
  bool init_on_write = true;
  // Last mode sent with the mode form of cmdAdapterWrite (1 = normal operation).
  std::uint8_t mode = 1;
  bool plugged = true;
};

struct ServoScenario {
  // Status reply byte 5: 3 full module, 4 reduced, anything else for tests.
  std::uint8_t family = 3;
  // Status reply bytes 6, 7, 8.
  std::array<std::uint8_t, 3> version = {2, 1, 10};
  SimParamMemory params{};
  // What cmdDefaults restores.
  SimParamMemory factory_params{};
  // The byte cmdDefaults answers with; only 0xAA restores the factory block.
  std::uint8_t defaults_reply = 0xAA;
  // False: the servo is known but not in the adapter (status says family 0).
  bool plugged = true;
  BootScenario boot;
};

struct OtherDeviceScenario {
  std::uint16_t vendor = 0;
  std::uint16_t product = 0;
  std::string name;
};

// Corrupt: the servo stores the write with parameter byte `byte` (0-94) set to
// `value` and acknowledges it as usual. UnplugServo: the servo leaves the
// adapter as the report goes out (no reply). Signal: the report is answered as
// usual, and the program is sent the signal `signal` as the report goes out (to
// test what a signal in the middle of a command does; the program must catch,
// block or ignore it).
enum class FaultKind { Timeout, Nak, Error, Unplug, Replace, Corrupt, UnplugServo, Signal };

struct FaultScenario {
  std::uint8_t command = 0;
  // 1-based count of output reports with this command code (byte 1).
  std::uint32_t report = 1;
  FaultKind kind = FaultKind::Timeout;
  // Reply byte 2 for kind Error; never 0.
  std::uint8_t error_code = 1;
  // Kind Replace: the reply the report would get, with byte `byte` (0-63) set to `value`.
  std::uint8_t byte = 0;
  std::uint8_t value = 0;
  // Kind Signal: SIGHUP (1), SIGINT (2) or SIGTERM (15).
  int signal = 0;
};

// One servo of a bench that comes and goes (the "servos" list). It is plugged
// in once no servo has answered one full status poll; its own faults count
// reports from the status report that first sees it. It leaves after
// `remove_after_write` status reports following a parameter write, or after
// `stay_polls` status reports at the latest.
struct QueuedServo {
  ServoScenario servo;
  std::vector<FaultScenario> faults;
  std::uint32_t remove_after_write = 1;
  std::uint32_t stay_polls = 20;
};

// A scripted plug or unplug of one adapter on the clock. Entries of one
// adapter run in the order listed, each once the one before it has run.
// Remove: `at_ms` after the start of the run. Add: `at_ms` after the adapter
// went away (by a remove entry or an unplug fault), so a replug always follows
// its unplug however long the run took to get there.
enum class HotplugAction { Remove, Add };

struct HotplugScenario {
  std::uint32_t at_ms = 0;
  std::uint32_t adapter = 0;  // index among the adapters of a run with several
  HotplugAction action = HotplugAction::Remove;
};

// Adapters a run with several can have (the hidraw rig's --adapters).
inline constexpr std::uint32_t kSimMaxAdapters = 16;

struct Scenario {
  AdapterScenario adapter;
  // Several adapters on one machine: each entry is an adapter with its own
  // servo, bench and faults ("adapters" key). Empty: the one adapter above.
  std::vector<Scenario> adapters;
  // Plugs and unplugs on the clock (not kept by a saved state).
  std::vector<HotplugScenario> hotplug;
  // Servos plugged one after another (not kept by a saved state).
  std::vector<QueuedServo> servo_queue;
  std::optional<ServoScenario> servo;  // nullopt: no servo known
  std::vector<OtherDeviceScenario> others;
  std::vector<FaultScenario> faults;
};

// Adapters the scenario puts on the bus: 1, or the size of its "adapters" list.
std::size_t AdapterCount(const Scenario& scenario);
// What the emulator of adapter `index` plays: its entry of the "adapters"
// list (or the scenario itself when there is none), with its hotplug entries
// renumbered to adapter 0; the other HID devices go with adapter 0.
Scenario ScenarioForAdapter(const Scenario& scenario, std::size_t index);
// The serial number adapter `index` of a run has when its scenario gives none.
std::string DefaultAdapterSerial(std::size_t index);

// A fresh servo's parameter memory: standard range 500~2500 us, angle 22,
// neutral 0, damping 50, PWM 100, sensitivity level 1, soft start and overload
// protection on (60 %/1.5 s, 40 %/5 s, 29 %/10.5 s), name "SV*2020*",
// produced 2021/3/15.
SimParamMemory DefaultServoParams();
// A full-module servo (family 3, version 02 01 0A) holding DefaultServoParams.
ServoScenario DefaultServo();
// Adapter plugged and ready (state byte 1), a full-module servo plugged in.
Scenario DefaultScenario();

// The scenario, or an error "<source>: <field path>: <what is wrong>" (an
// input error; a file error when the file cannot be read).
util::Result<Scenario> LoadScenarioFile(const std::string& path);
util::Result<Scenario> ParseScenario(const std::string& text, const std::string& source_name);

std::string ScenarioToJson(const Scenario& scenario);
// Writes through a temporary file beside `path` and a rename, so a failure
// leaves any earlier file as it was. A file error naming the file.
util::Status SaveScenarioFile(const std::string& path, const Scenario& scenario);

const char* FaultKindName(FaultKind kind);

}  // namespace servoprog
