// SPDX-License-Identifier: GPL-3.0-or-later
#include "backend/backend.h"

#include "backend/hidapi_backend.h"
#include "link/doctor.h"
#include "link/trace_recorder.h"
#include "sim/emulated_adapter.h"
#include "sim/scenario.h"

namespace servoprog {

Backend::~Backend() = default;

bool Backend::SaveEmulatorState(const std::string& path, std::string& error) const {
  if (emulator_ == nullptr) {
    error = "--sim-save needs --simulate";
    return false;
  }
  return SaveScenarioFile(path, emulator_->State(), error);
}

bool Backend::FinishTrace(std::string& error) {
  return recorder_ == nullptr || recorder_->Finish(error);
}

std::string Backend::PermissionHint() const {
  return hidapi_ != nullptr ? hidapi_->AdapterPermissionHint() : std::string{};
}

std::function<std::string()> Backend::AccessAdvice() const {
  if (emulator_ != nullptr) return {};
  return [] { return AdapterOnBus(DoctorEnv{}) ? std::string(kDoctorAdvice) : std::string(); };
}

std::unique_ptr<Backend> OpenBackend(const BackendChoice& choice, const Settings& settings, Clock& clock,
                                     std::string& error) {
  auto backend = std::make_unique<Backend>();
  if (choice.simulate) {
    Scenario scenario = DefaultScenario();
    if (!choice.scenario_file.empty()) {
      ScenarioLoad load = LoadScenarioFile(choice.scenario_file);
      if (!load.scenario) {
        error = load.error;
        return nullptr;
      }
      scenario = std::move(*load.scenario);
    }
    auto emulator = std::make_unique<EmulatedController>(std::move(scenario));
    emulator->SetClock(&clock);
    // Nothing in a run reads the emulator's record of reports, and a batch
    // waiting for servos would grow it by the megabyte.
    emulator->SetRecordReceived(false);
    backend->emulator_ = emulator.get();
    backend->inner_ = std::move(emulator);
  } else {
    auto hidapi = std::make_unique<HidapiController>();
    backend->hidapi_ = hidapi.get();
    backend->inner_ = std::move(hidapi);
  }
  backend->outer_ = backend->inner_.get();

  if (!settings.trace_file.empty()) {
    backend->recorder_ = TraceRecorder::Open(settings.trace_file, clock, error);
    if (!backend->recorder_) return nullptr;
    backend->tracing_ = std::make_unique<TracingController>(*backend->inner_, *backend->recorder_);
    backend->outer_ = backend->tracing_.get();
  }
  return backend;
}

}  // namespace servoprog
