// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/programmer.h"

#include <utility>

namespace servoprog {

namespace {
// The six servo information labels: three on the full page, three on the reduced one.
const std::pair<LabelSlot, const char*> kServoLabels[] = {
    {LabelSlot::kFullServoName, kLabelServoName},    {LabelSlot::kFullManufacture, kLabelManufacture},    {LabelSlot::kFullFirmware, kLabelFirmware},
    {LabelSlot::kReducedServoName, kLabelServoName}, {LabelSlot::kReducedManufacture, kLabelManufacture}, {LabelSlot::kReducedFirmware, kLabelFirmware},
};
}  // namespace

// Members are built in their declaration order, not this list's: link_ exists before transport_
// takes it. The store gets an empty wall clock and a warning hook that goes to the view's Warning,
// not to the log.
Programmer::Programmer(Clock& clock, HidDeviceController& controller, MainView& view, Settings settings)
    : clock_(clock),
      controller_(controller),
      view_(view),
      settings_(std::move(settings)),
      log_(view),
      transport_(clock, link_),
      session_(controller, transport_, link_, *this),
      poll_(transport_, link_, clock, servo_, *this),
      commands_(transport_, link_, clock, editor_, servo_, *this),
      files_(editor_, servo_, *this),
      backups_(settings_.backup_folder, settings_.backup_max_files, {},
               [this](const std::string& message) { view_.Warning(message); }) {
  // The settings reach the transport and the commands only here; SetVerifyWrites can change the
  // verify flag later.
  transport_.SetReplyTimeout(settings_.reply_timeout);
  commands_.SetVerifyWrites(settings_.verify_writes);
  // The store is told why it is off; its first Keep warns with this text.
  if (settings_.backup_folder_unknown) {
    backups_.SetOffWarning(
        "servoprog: warning: neither HOME nor XDG_DATA_HOME is set, so no backups are kept; set backup_folder in the "
        "settings to keep them");
  }
  // The name is decoded from the block's own bytes, not from servo_. last_backup_ changes only
  // when Keep returns a path, so a disabled or failed backup leaves the earlier path.
  commands_.SetBeforeWriteHook([this](const ParamBlock& block) {
    if (auto kept = backups_.Keep(block, Cp1252ToUtf8(DecodeName(block)), servo_.firmware_version)) {
      last_backup_ = std::move(*kept);
    }
  });
  commands_.SetBeforeDefaultHook([this] { KeepPlugInBackup(); });
  // The listener is set last, once every hook is in place; the destructor clears it before
  // session_ is destroyed.
  controller_.SetListener(&session_);
}

Programmer::~Programmer() { controller_.SetListener(nullptr); }

// The log is cleared before the version line, so kVersionLine becomes its first line.
void Programmer::FormCreate() {
  // The track-bar handlers run once so that the editor's labels show the
  // initial positions; the restyling of the window follows in the front end.
  editor_.RunStartupHandlers();
  ShowLinkState(false);
  log_.Clear();
  ResetServoLabels();
  log_.Append(kVersionLine);
}

void Programmer::Start() { controller_.Start(); }

void Programmer::ProcessEvents() { controller_.ProcessEvents(); }

void Programmer::FormDestroy() { session_.FormDestroy(); }

void Programmer::imgExitClick() { view_.CloseWindow(); }

void Programmer::tmr1Timer() { poll_.tmr1Timer(); }

void Programmer::KeepPlugInBackup() {
  // Without a plug-in block nothing is kept and LastBackup still names the earlier backup.
  if (!servo_.plugin_block) return;
  if (auto kept = backups_.Keep(*servo_.plugin_block, Cp1252ToUtf8(servo_.servo_name), servo_.firmware_version)) {
    last_backup_ = std::move(*kept);
  }
}

util::CommandResult Programmer::Default() {
  // Returning before commands_ runs means neither the before-Default hook nor its plug-in backup
  // happens.
  if (!default_enabled_) {
    return {util::CommandOutcome::kDisabled, {},
            "the Default button is disabled (a reduced module, or a servo made before May 2020)"};
  }
  return commands_.Default();
}

util::CommandResultOf<Programmer::BatchServo> Programmer::ProgramServo(const std::string& file,
                                                                      const std::string& kind, bool verify) {
  // Name, firmware and kind are filled first, so every failure below still reports them (the name
  // aside when the plug-in read failed).
  util::CommandResultOf<BatchServo> r;
  r.data.name = Cp1252ToUtf8(servo_.servo_name);
  r.data.firmware = servo_.firmware_version;
  r.data.kind = ModuleKindName(servo_.module_kind);
  // Sets the outcome and message and returns r as filled so far.
  auto fail = [&](util::CommandOutcome outcome, std::string message) {
    r.outcome = outcome;
    r.message = std::move(message);
    return r;
  };
  // A servo whose plug-in read failed was never identified: nothing is written.
  if (!link_.ServoPresent || link_.PollBusy)
    return fail(util::CommandOutcome::kFailed, "the servo did not answer its status poll");
  if (!PlugInBlockRead()) {
    r.data.name.clear();  // the name comes from the block that could not be read
    return fail(util::CommandOutcome::kFailed, "cannot read the servo's parameters at plug-in");
  }
  // For example, a module whose kind name is "reduced" asked for as "full" gives kRefused with "a
  // reduced module; the file is for full modules".
  if (r.data.kind != kind)
    return fail(util::CommandOutcome::kRefused, "a " + r.data.kind + " module; the file is for " + kind + " modules");
  if (!OpenFile(file)) return fail(util::CommandOutcome::kBadInput, "cannot open the file");
  // The verify setting is switched for this one Write and restored right after, so the batch's
  // choice does not outlast this servo.
  const bool old_verify = VerifyWrites();
  SetVerifyWrites(verify);
  // The path before the Write; a changed path afterwards means the before-write hook kept a new
  // backup.
  const std::string backup_before = last_backup_;
  util::CommandResult written = Write();
  SetVerifyWrites(old_verify);
  // Only a backup this Write kept: one from an earlier servo is not this one's.
  if (last_backup_ != backup_before) r.data.backup = last_backup_;
  r.outcome = written.outcome;
  r.lines = std::move(written.lines);
  r.message = std::move(written.message);
  return r;
}

void Programmer::img7Click() { view_.OpenUrl(settings_.url_site); }
void Programmer::Image1Click() { view_.OpenUrl(settings_.url_site2); }
void Programmer::img8Click() { view_.OpenUrl(settings_.url_social); }

// During a run each line is also collected, so the run's result carries what it logged.
void Programmer::AppendLog(const std::string& line) {
  if (update_) update_lines_.push_back(line);
  log_.Append(line);
}

void Programmer::ClearLog() { log_.Clear(); }

void Programmer::ShowLinkState(bool connected) {
  link_connected_ = connected;
  view_.ShowLinkState(connected);
}

void Programmer::ResetServoLabels() {
  for (const auto& [control, prefix] : kServoLabels) SetLabel(control, prefix);
}

void Programmer::SetPollTimer(bool running) {
  poll_timer_ = running;
  view_.SetPollTimer(running);
}

void Programmer::SetLabel(LabelSlot label, const std::string& text) {
  labels_[label] = text;
  view_.LabelChanged(label, text);
}

}  // namespace servoprog

namespace servoprog {

void Programmer::SetActivePage(PageSlot page) { view_.SetActivePage(page); }

void Programmer::SetDefaultEnabled(bool enabled) {
  default_enabled_ = enabled;
  view_.SetButtonEnabled(ButtonSlot::kDefault, enabled);
}

void Programmer::ShowParams(const ParamBlock& block) { editor_.ShowParams(block); }
void Programmer::ShowReducedParams(const ParamBlock& block) { editor_.ShowReducedParams(block); }

void Programmer::ShowError(const std::string& message) { view_.ShowError(message); }

std::optional<std::string> Programmer::AskOpenFile(const std::string& filter, int filter_index) {
  return view_.AskOpenFile(filter, filter_index);
}

std::optional<std::string> Programmer::AskSaveFile(const std::string& filter) { return view_.AskSaveFile(filter); }

}  // namespace servoprog

namespace servoprog {

void Programmer::BeginUpdate(std::optional<LoadedPackage> package, bool check_only) {
  // A second BeginUpdate during a run is ignored, package and check_only included.
  if (update_) return;
  // A generator set with SetUpdateRandom is used as is; otherwise own_random_ holds one until
  // EndUpdate releases it.
  RandomGenerator* random = update_random_;
  if (random == nullptr) {
    own_random_ = std::make_unique<MersenneRandom>();
    random = own_random_.get();
  }
  update_lines_.clear();
  update_interrupted_ = false;
  UpdateHost& host = *this;
  update_ = std::make_unique<UpdateProcedure>(transport_, link_, servo_, clock_, *random, host, session_.ProductName(),
                                              settings_.package_key_hex, settings_.boot_guards);
  if (package) update_->UsePackage(std::move(*package));
  if (check_only) update_->CheckOnly();
  view_.UpdateRunning(true);
}

bool Programmer::StepUpdate() {
  if (!update_) return false;
  // EndUpdate records the result before false is returned, so LastUpdateResult is current once
  // StepUpdate gives false.
  if (update_->Step()) return true;
  EndUpdate();
  return false;
}

void Programmer::EndUpdate() {
  // The report is copied out before update_.reset() destroys the procedure it is read from.
  last_update_.data = update_->Report();
  last_update_.outcome = UpdateOutcome(last_update_.data.exit);
  last_update_.lines = std::move(update_lines_);
  last_update_.message = last_update_.data.message;
  update_lines_.clear();
  // The procedure goes before the generator it was built with.
  update_.reset();
  own_random_.reset();
  view_.UpdateRunning(false);
}

const UpdateReport* Programmer::RunningUpdate() const { return update_ ? &update_->Report() : nullptr; }

void Programmer::InterruptUpdate() {
  if (!update_) return;
  update_->Interrupt();
  update_interrupted_ = true;
}

const util::CommandResultOf<UpdateReport>& Programmer::UpdateFirmware(LoadedPackage package) {
  // If a run is already under way, this package is ignored and the loop finishes that run; the
  // result returned is then that run's.
  BeginUpdate(std::move(package));
  while (StepUpdate()) {
  }
  return last_update_;
}

void Programmer::imgUPFClick() {
  // No package: the run asks for one through AskPackage and the open dialog.
  BeginUpdate();
  while (StepUpdate()) {
  }
}

void Programmer::ReplaceLastLog(const std::string& line) {
  // update_lines_ follows Log::ReplaceLast: with no lines yet the line is appended, otherwise the
  // last one is overwritten.
  if (update_) {
    if (update_lines_.empty()) update_lines_.push_back(line);
    else update_lines_.back() = line;
  }
  log_.ReplaceLast(line);
}
void Programmer::RefreshLog() { log_.Refresh(); }
void Programmer::RunRead() { imgReadClick(); }
std::optional<std::string> Programmer::AskPackage(const std::string& filter, int filter_index) {
  // Every question counts, even one the user cancels, so a driver can tell that a step waited.
  ++update_questions_;
  return view_.AskOpenFile(filter, filter_index);
}
UpdateAnswer Programmer::AskConfirmation(const std::string& question) {
  ++update_questions_;
  return view_.AskUpdateConfirmation(question);
}
void Programmer::UpdateProgress(std::size_t done, std::size_t total) { view_.UpdateProgress(done, total); }
// The block the poll read at plug-in, kept before the servo's memory changes.
void Programmer::BeforeFirstErase() { KeepPlugInBackup(); }
void Programmer::ForgetServo() { poll_.ForgetServo(); }

}  // namespace servoprog
