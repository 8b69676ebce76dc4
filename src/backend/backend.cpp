// SPDX-License-Identifier: GPL-3.0-or-later
#include "backend/backend.h"

#include <random>

#include "backend/doctor.h"
#include "backend/hidapi_backend.h"
#include "backend/hidapi_wire.h"
#include "link/adapter_choice.h"
#include "link/session_recording.h"
#include "sim/replay.h"
#include "link/trace_recorder.h"
#include "sim/emulated_adapter.h"
#include "sim/scenario.h"
#include "util/file_io.h"

namespace servoprog {

Backend::~Backend() = default;

util::Status Backend::SaveEmulatorState(const std::string& path) const {
  if (replay_ != nullptr) return util::InputError("--sim-save: a replayed recording has no emulator state to save");
  if (emulator_ == nullptr) return util::InputError("--sim-save needs --simulate");
  if (scenario_ == nullptr || scenario_->adapters.empty()) return SaveScenarioFile(path, emulator_->State());
  // The other adapters did not run here: they stay as the scenario had them.
  Scenario whole = *scenario_;
  Scenario state = emulator_->State();
  whole.others = state.others;
  state.others.clear();
  whole.adapters[adapter_index_] = std::move(state);
  return SaveScenarioFile(path, whole);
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

util::Result<Scenario> ReadScenario(const BackendChoice& choice) {
  if (choice.scenario_file.empty()) return DefaultScenario();
  return LoadScenarioFile(choice.scenario_file);
}

// The recording the --simulate file holds; nullopt when it holds a scenario
// or there is none.
util::Result<std::optional<Recording>> ReadRecording(const BackendChoice& choice) {
  if (!choice.simulate || choice.scenario_file.empty()) return std::optional<Recording>();
  return LoadRecordingFile(choice.scenario_file);
}

}  // namespace

util::Result<std::vector<AdapterListing>> ListAdapters(const BackendChoice& choice) {
  std::vector<AdapterListing> list;
  if (choice.simulate) {
    const util::Result<std::optional<Recording>> recording = ReadRecording(choice);
    if (!recording) return recording.error();
    if (const std::optional<Recording>& r = *recording) {
      list.push_back({r->device.path, r->device.serial, r->device.product});
      return list;
    }
    const util::Result<Scenario> scenario = ReadScenario(choice);
    if (!scenario) return scenario.error();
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

util::Status Backend::FinishRecording(const nlohmann::json& servo) {
  if (recording_ == nullptr) return {};
  recording_->Result().servo = servo;
  return recording_->Save(record_file_);
}

std::string Backend::ReplayDivergence() const { return replay_ != nullptr ? replay_->Divergence() : std::string(); }

util::Status Backend::FinishTrace() {
  if (recorder_ == nullptr) return {};
  return recorder_->Finish();
}

std::string Backend::PermissionHint() const {
  return hidapi_ != nullptr ? hidapi_->AdapterPermissionHint() : std::string{};
}

std::function<std::string()> Backend::AccessAdvice() const {
  if (hidapi_ == nullptr) return {};
  // Only a listed adapter node the user may not open is an access problem:
  // an adapter that opened but failed its first-use check, or one on its way
  // out, is not.
  const HidapiController* hidapi = hidapi_;
  return [hidapi] { return hidapi->AdapterPermissionHint().empty() ? std::string() : std::string(kDoctorAdvice); };
}

util::Result<std::unique_ptr<Backend>> OpenBackend(const BackendChoice& choice, const std::string& trace_file,
                                                   Clock& clock) {
  auto backend = std::make_unique<Backend>();
  ControllerChain& chain = backend->chain_;
  util::Result<std::optional<Recording>> read = ReadRecording(choice);
  if (!read) return read.error();
  if (std::optional<Recording>& recording = *read) {
    backend->random_seed_ = recording->random_seed;
    backend->replay_ = &chain.SetBase(std::make_unique<ReplayController>(std::move(*recording), clock));
  } else if (choice.simulate) {
    util::Result<Scenario> scenario = ReadScenario(choice);
    if (!scenario) return scenario.error();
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
    backend->emulator_ = &chain.SetBase(std::move(emulator));
  } else {
    backend->hidapi_ = &chain.SetBase(std::make_unique<HidapiController>());
  }
  if (!choice.adapter.empty()) chain.Wrap<ChosenAdapterController>(choice.adapter);

  if (!choice.record_file.empty()) {
    // Checked before the run, so that a run is not made only to be lost.
    if (const util::Result<std::string> target = util::ResolveOutputPath(choice.record_file); !target)
      return util::FileError("cannot write the recording " + choice.record_file + ": " + target.message());
    backend->record_file_ = choice.record_file;
    backend->recording_ = &chain.Wrap<RecordingController>(clock, DescribeHidraw, choice.full_packets);
    if (!backend->random_seed_) backend->random_seed_ = std::random_device{}();
    backend->recording_->Result().random_seed = backend->random_seed_;
  }

  if (!trace_file.empty()) {
    util::Result<std::unique_ptr<TraceRecorder>> recorder = TraceRecorder::Open(trace_file, clock);
    if (!recorder) return recorder.error();
    backend->recorder_ = recorder->get();
    backend->recorder_->SetFullPackets(choice.full_packets);
    chain.WrapUsing<TracingController>(std::move(*recorder));
  }
  return backend;
}

}  // namespace servoprog
