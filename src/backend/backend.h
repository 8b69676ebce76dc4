// SPDX-License-Identifier: GPL-3.0-or-later
// Picks the HID backend for a run: the real adapter (hidapi + udev) or the
// built-in emulator, optionally behind the wire trace.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "link/clock.h"
#include "link/controller_chain.h"
#include "link/hid_device.h"
#include "util/result.h"

namespace servoprog {
struct Scenario;
class EmulatedController;
class TraceRecorder;
class HidapiController;
class RecordingController;
class ReplayController;
}  // namespace servoprog

namespace servoprog {

// What the command line says about the device side of a run.
struct BackendChoice {
  bool simulate = false;       // the emulator instead of the real adapter
  std::string scenario_file;   // the emulator's scenario; empty: the default one
  std::string adapter;         // --adapter: serial number or path; empty: any adapter
  std::string record_file;     // --record: where the recording of the run goes; empty: none
  // --full-packets: the recording and the trace keep the boot data packets
  // whole, not as their digest.
  bool full_packets = false;
};

// One adapter on the bus, as enumeration names it (nothing is sent to it).
struct AdapterListing {
  std::string path;
  std::string serial;
  std::string product;
};

// Every adapter on the bus (the real one's hidraw nodes, or the emulated ones
// the scenario plugs in), in the order the backend finds them; an error when
// the scenario cannot be read.
util::Result<std::vector<AdapterListing>> ListAdapters(const BackendChoice& choice);

// What --adapter takes to pick `adapter` out of `all`: its serial number when
// it has one no other adapter shares, otherwise its path.
std::string AdapterChoiceFor(const AdapterListing& adapter, const std::vector<AdapterListing>& all);

class Backend {
 public:
  ~Backend();
  HidDeviceController& Controller() { return chain_.Top(); }
  // The emulator, when this run uses it (for --sim-save); nullptr otherwise.
  EmulatedController* Emulator() { return emulator_; }
  // Writes the emulator's state to `path` (atomic).
  util::Status SaveEmulatorState(const std::string& path) const;
  // Ends the wire trace, if any; an error when a line of it could not be written.
  util::Status FinishTrace();
  // Writes the recording (--record) with the servo as the run left it; done
  // when there is none, an error naming the file on failure.
  util::Status FinishRecording(const nlohmann::json& servo);
  // A replayed run that left its recording: which request, with both byte
  // strings. Empty otherwise.
  std::string ReplayDivergence() const;
  // The seed the host's random bytes take in a recorded or replayed run;
  // nullopt otherwise (fresh randomness).
  std::optional<std::uint32_t> RandomSeed() const { return random_seed_; }
  // When the real adapter is plugged in but cannot be opened: the exact fix
  // (the udev rule). Empty otherwise.
  std::string PermissionHint() const;
  // For the window: asked after device notifications while no adapter is
  // ready; kDoctorAdvice when the real adapter's node is listed but the user
  // may not open it. Empty (no function) on the emulator and in a replay.
  std::function<std::string()> AccessAdvice() const;

 private:
  friend util::Result<std::unique_ptr<Backend>> OpenBackend(const BackendChoice&, const std::string&, Clock&);
  // The controllers of the run, built and torn down in one order: the
  // backend, then --adapter, --record and --trace around it.
  ControllerChain chain_;
  // Layers of the chain this run asks things of (nullptr when absent).
  TraceRecorder* recorder_ = nullptr;
  RecordingController* recording_ = nullptr;
  ReplayController* replay_ = nullptr;
  EmulatedController* emulator_ = nullptr;
  HidapiController* hidapi_ = nullptr;
  std::string record_file_;
  std::optional<std::uint32_t> random_seed_;
  // A scenario with several adapters: the whole of it, and which one runs here.
  std::unique_ptr<Scenario> scenario_;
  std::size_t adapter_index_ = 0;
};

// `trace_file` is the wire trace's file (the settings' trace file); empty:
// no trace. An error naming the file and what is wrong when the scenario, the
// recording or the trace file cannot be used.
util::Result<std::unique_ptr<Backend>> OpenBackend(const BackendChoice& choice, const std::string& trace_file,
                                                   Clock& clock);

}  // namespace servoprog
