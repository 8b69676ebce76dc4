// SPDX-License-Identifier: GPL-3.0-or-later
#include "backend/backend.h"

#include <random>

#include "backend/hidapi_backend.h"
#include "backend/hidapi_wire.h"
#include "link/adapter_choice.h"
#include "link/session_recording.h"
#include "sim/replay.h"
#include "link/doctor.h"
#include "link/trace_recorder.h"
#include "sim/emulated_adapter.h"
#include "sim/scenario.h"
#include "util/file_io.h"

namespace servoprog {

Backend::~Backend() = default;

bool Backend::SaveEmulatorState(const std::string& path, std::string& error) const {
  if (replay_ != nullptr) {
    error = "--sim-save: a replayed recording has no emulator state to save";
    return false;
  }
  if (emulator_ == nullptr) {
    error = "--sim-save needs --simulate";
    return false;
  }
  if (scenario_ == nullptr || scenario_->adapters.empty()) return SaveScenarioFile(path, emulator_->State(), error);
  // The other adapters did not run here: they stay as the scenario had them.
  Scenario whole = *scenario_;
  Scenario state = emulator_->State();
  whole.others = state.others;
  state.others.clear();
  whole.adapters[adapter_index_] = std::move(state);
  return SaveScenarioFile(path, whole, error);
}

namespace {

// The path the emulator gives adapter `index` on its first plug.
std::string EmulatedPath(std::size_t index) {
  return (index == 0 ? std::string("emulator:adapter") : "emulator:adapter" + std::to_string(index + 1)) + "#1";
}

std::string EmulatedSerial(const Scenario& one, std::size_t index) {
  return one.adapter.serial.empty() ? DefaultAdapterSerial(index) : one.adapter.serial;
}

// The descriptor and the manufacturer of a hidraw node, for a recording.
void DescribeHidraw(HidDevice& device, RecordedDevice& out) {
  auto* hidraw = dynamic_cast<HidapiDevice*>(&device);
  if (hidraw == nullptr) return;
  out.manufacturer = hidraw->ManufacturerName();
  const std::string path = ReportDescriptorPath(device.Path());
  if (path.empty()) return;
  if (const util::Result<std::string> bytes = util::ReadInputFile(path, 4096))
    out.report_descriptor.assign(bytes->begin(), bytes->end());
}

std::optional<Scenario> ReadScenario(const BackendChoice& choice, std::string& error) {
  if (choice.scenario_file.empty()) return DefaultScenario();
  ScenarioLoad load = LoadScenarioFile(choice.scenario_file);
  if (!load.scenario) error = load.error;
  return std::move(load.scenario);
}

}  // namespace

std::optional<std::vector<AdapterListing>> ListAdapters(const BackendChoice& choice, std::string& error) {
  std::vector<AdapterListing> list;
  if (choice.simulate) {
    if (!choice.scenario_file.empty()) {
      if (auto recording = LoadRecordingFile(choice.scenario_file, error)) {
        list.push_back({recording->device.path, recording->device.serial, recording->device.product});
        return list;
      }
      if (!error.empty()) return std::nullopt;
    }
    std::optional<Scenario> scenario = ReadScenario(choice, error);
    if (!scenario) return std::nullopt;
    for (std::size_t i = 0; i < AdapterCount(*scenario); ++i) {
      const Scenario one = ScenarioForAdapter(*scenario, i);
      if (one.adapter.plugged) list.push_back({EmulatedPath(i), EmulatedSerial(one, i), one.adapter.product});
    }
    return list;
  }
  for (const HidNode& node : MakeSystemHidNodeSource()->Enumerate()) {
    if (node.vendor_id == kAdapterVendorId && node.product_id == kAdapterProductId)
      list.push_back({node.path, node.serial, node.product});
  }
  return list;
}

std::string AdapterChoiceFor(const AdapterListing& adapter, const std::vector<AdapterListing>& all) {
  if (adapter.serial.empty()) return adapter.path;
  std::size_t same = 0;
  for (const AdapterListing& other : all) same += other.serial == adapter.serial ? 1 : 0;
  return same == 1 ? adapter.serial : adapter.path;
}

bool Backend::FinishRecording(const nlohmann::json& servo, std::string& error) {
  if (recording_ == nullptr) return true;
  recording_->Result().servo = servo;
  return recording_->Save(record_file_, error);
}

std::string Backend::ReplayDivergence() const { return replay_ != nullptr ? replay_->Divergence() : std::string(); }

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
  std::optional<Recording> recording;
  if (choice.simulate && !choice.scenario_file.empty()) {
    recording = LoadRecordingFile(choice.scenario_file, error);
    if (!recording && !error.empty()) return nullptr;
  }
  if (recording) {
    backend->random_seed_ = recording->random_seed;
    auto replay = std::make_unique<ReplayController>(std::move(*recording), clock);
    backend->replay_ = replay.get();
    backend->inner_ = std::move(replay);
  } else if (choice.simulate) {
    std::optional<Scenario> scenario = ReadScenario(choice, error);
    if (!scenario) return nullptr;
    // One emulator runs: the adapter --adapter names, or the first.
    std::size_t index = 0;
    for (std::size_t i = 0; i < AdapterCount(*scenario) && !choice.adapter.empty(); ++i) {
      const Scenario one = ScenarioForAdapter(*scenario, i);
      const std::string path = EmulatedPath(i);
      const std::string stem = path.substr(0, path.size() - 1);  // every plug of it: "...#N"
      if (choice.adapter == EmulatedSerial(one, i) || choice.adapter.starts_with(stem)) {
        index = i;
        break;
      }
    }
    backend->adapter_index_ = index;
    Scenario one = ScenarioForAdapter(*scenario, index);
    if (!scenario->adapters.empty()) backend->scenario_ = std::make_unique<Scenario>(std::move(*scenario));
    auto emulator = std::make_unique<EmulatedController>(std::move(one), index);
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
  if (!choice.adapter.empty()) {
    backend->chosen_ = std::make_unique<ChosenAdapterController>(*backend->outer_, choice.adapter);
    backend->outer_ = backend->chosen_.get();
  }

  if (!choice.record_file.empty()) {
    // Checked before the run, so that a run is not made only to be lost.
    if (const util::Result<std::string> target = util::ResolveOutputPath(choice.record_file); !target) {
      error = "cannot write the recording " + choice.record_file + ": " + target.message();
      return nullptr;
    }
    backend->record_file_ = choice.record_file;
    backend->recording_ = std::make_unique<RecordingController>(*backend->outer_, clock, DescribeHidraw);
    if (!backend->random_seed_) backend->random_seed_ = std::random_device{}();
    backend->recording_->Result().random_seed = backend->random_seed_;
    backend->outer_ = backend->recording_.get();
  }

  if (!settings.trace_file.empty()) {
    backend->recorder_ = TraceRecorder::Open(settings.trace_file, clock, error);
    if (!backend->recorder_) return nullptr;
    backend->tracing_ = std::make_unique<TracingController>(*backend->outer_, *backend->recorder_);
    backend->outer_ = backend->tracing_.get();
  }
  return backend;
}

}  // namespace servoprog
