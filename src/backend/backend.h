// Picks the HID backend for a run: the real adapter (hidapi + udev) or the
// built-in emulator, optionally behind the wire trace.
#pragma once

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

namespace servoprog::cli {

struct CommandLine;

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

 private:
  friend std::unique_ptr<Backend> OpenBackend(const CommandLine&, const Settings&, Clock&, std::string&);
  std::unique_ptr<HidDeviceController> inner_;
  std::unique_ptr<TraceRecorder> recorder_;
  std::unique_ptr<HidDeviceController> tracing_;
  HidDeviceController* outer_ = nullptr;
  EmulatedController* emulator_ = nullptr;
  HidapiController* hidapi_ = nullptr;
};

// nullptr with `error` set (naming the file and what is wrong) when the
// scenario or the trace file cannot be used.
std::unique_ptr<Backend> OpenBackend(const CommandLine& command_line, const Settings& settings, Clock& clock,
                                     std::string& error);

}  // namespace servoprog::cli
