// SPDX-License-Identifier: GPL-3.0-or-later
// Picks the HID backend for a run: the real adapter (hidapi + udev) or the
// built-in emulator, optionally behind the wire trace.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/settings.h"
#include "link/clock.h"
#include "link/hid_device.h"

namespace servoprog {
struct Scenario;
class EmulatedController;
class TraceRecorder;
class HidapiController;
}  // namespace servoprog

namespace servoprog {

// What the command line says about the device side of a run.
struct BackendChoice {
  bool simulate = false;       // the emulator instead of the real adapter
  std::string scenario_file;   // the emulator's scenario; empty: the default one
};

class Backend {
 public:
  ~Backend();
  HidDeviceController& Controller() { return *outer_; }
  // The emulator, when this run uses it (for --sim-save); nullptr otherwise.
  EmulatedController* Emulator() { return emulator_; }
  // Writes the emulator's state to `path` (atomic). False with `error` set on failure.
  bool SaveEmulatorState(const std::string& path, std::string& error) const;
  // Ends the wire trace, if any. False with `error` set when a line of it
  // could not be written.
  bool FinishTrace(std::string& error);
  // When the real adapter is plugged in but cannot be opened: the exact fix
  // (the udev rule). Empty otherwise.
  std::string PermissionHint() const;
  // For the window: asked after device notifications while no adapter is
  // ready; kDoctorAdvice when the real adapter is on the bus. Empty (no
  // function) on the emulator.
  std::function<std::string()> AccessAdvice() const;

 private:
  friend std::unique_ptr<Backend> OpenBackend(const BackendChoice&, const Settings&, Clock&, std::string&);
  std::unique_ptr<HidDeviceController> inner_;
  std::unique_ptr<TraceRecorder> recorder_;
  std::unique_ptr<HidDeviceController> tracing_;
  HidDeviceController* outer_ = nullptr;
  EmulatedController* emulator_ = nullptr;
  HidapiController* hidapi_ = nullptr;
};

// nullptr with `error` set (naming the file and what is wrong) when the
// scenario or the trace file cannot be used.
std::unique_ptr<Backend> OpenBackend(const BackendChoice& choice, const Settings& settings, Clock& clock,
                                     std::string& error);

}  // namespace servoprog
