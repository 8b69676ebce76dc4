#include "app/programmer.h"

#include <utility>

namespace servoprog {

namespace {
// The six servo information labels: three on the full page, three on the reduced one.
const std::pair<const char*, const char*> kServoLabels[] = {
    {kFullName, kLabelServoName},    {kFullManuf, kLabelManufacture},    {kFullFirm, kLabelFirmware},
    {kReducedName, kLabelServoName}, {kReducedManuf, kLabelManufacture}, {kReducedFirm, kLabelFirmware},
};
}  // namespace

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
  transport_.SetReplyTimeout(settings_.reply_timeout);
  commands_.SetVerifyWrites(settings_.verify_writes);
  commands_.SetBeforeWriteHook([this](const ParamBlock& block) {
    last_backup_ = backups_.Keep(block, Cp1252ToUtf8(DecodeName(block)), servo_.firmware_version);
  });
  controller_.SetListener(&session_);
}

Programmer::~Programmer() { controller_.SetListener(nullptr); }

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

void Programmer::imgReadClick() { commands_.imgReadClick(); }
void Programmer::img5Click() { commands_.img5Click(); }
std::string Programmer::KeepPlugInBackup() {
  if (!servo_.plugin_block) return {};
  last_backup_ = backups_.Keep(*servo_.plugin_block, servo_.servo_name, servo_.firmware_version);
  return last_backup_;
}

void Programmer::vgcrnrbtnCornerButton9Click() {
  if (!default_enabled_) return;
  // Default refuses without an exchange in these states; no backup then.
  if (link_.AdapterReady && !link_.PollBusy) KeepPlugInBackup();
  commands_.vgcrnrbtnCornerButton9Click();
}
void Programmer::imgOpenClick() { files_.imgOpenClick(); }
void Programmer::imgSaveClick() { files_.imgSaveClick(); }
bool Programmer::OpenFile(const std::string& path) { return files_.OpenFile(path); }
bool Programmer::SaveFile(const std::string& path) { return files_.SaveFile(path); }

void Programmer::img7Click() { view_.OpenUrl(settings_.url_site); }
void Programmer::Image1Click() { view_.OpenUrl(settings_.url_site2); }
void Programmer::img8Click() { view_.OpenUrl(settings_.url_social); }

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

void Programmer::SetLabel(const std::string& control, const std::string& text) {
  labels_[control] = text;
  view_.LabelChanged(control, text);
}

}  // namespace servoprog

namespace servoprog {

void Programmer::SetActivePage(const char* page) { view_.SetActivePage(page); }

void Programmer::SetDefaultEnabled(bool enabled) {
  default_enabled_ = enabled;
  view_.SetButtonEnabled(kDefaultButton, enabled);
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

void Programmer::BeginUpdate(std::optional<LoadedPackage> package) {
  if (update_) return;
  RandomGenerator* random = update_random_;
  if (random == nullptr) {
    own_random_ = std::make_unique<MersenneRandom>();
    random = own_random_.get();
  }
  update_lines_.clear();
  UpdateHost& host = *this;
  update_ = std::make_unique<UpdateProcedure>(transport_, link_, servo_, clock_, *random, host, session_.ProductName(),
                                              settings_.package_key_hex, settings_.boot_guards);
  if (package) update_->UsePackage(std::move(*package));
  view_.UpdateRunning(true);
}

bool Programmer::StepUpdate() {
  if (!update_) return false;
  if (update_->Step()) return true;
  EndUpdate();
  return false;
}

void Programmer::EndUpdate() {
  last_update_.data = update_->Report();
  last_update_.outcome = UpdateOutcome(last_update_.data.exit);
  last_update_.lines = std::move(update_lines_);
  last_update_.message = last_update_.data.message;
  update_lines_.clear();
  update_.reset();
  own_random_.reset();
  view_.UpdateRunning(false);
}

void Programmer::InterruptUpdate() {
  if (update_) update_->Interrupt();
}

const util::CommandResultOf<UpdateReport>& Programmer::UpdateFirmware(LoadedPackage package) {
  BeginUpdate(std::move(package));
  while (StepUpdate()) {
  }
  return last_update_;
}

void Programmer::imgUPFClick() {
  BeginUpdate();
  while (StepUpdate()) {
  }
}

void Programmer::ReplaceLastLog(const std::string& line) {
  if (update_) {
    if (update_lines_.empty()) update_lines_.push_back(line);
    else update_lines_.back() = line;
  }
  log_.ReplaceLast(line);
}
void Programmer::RefreshLog() { log_.Refresh(); }
void Programmer::RunRead() { imgReadClick(); }
std::optional<std::string> Programmer::AskPackage(const std::string& filter, int filter_index) {
  return view_.AskOpenFile(filter, filter_index);
}
UpdateAnswer Programmer::AskConfirmation(const std::string& question) {
  return view_.AskUpdateConfirmation(question);
}
void Programmer::UpdateProgress(std::size_t done, std::size_t total) { view_.UpdateProgress(done, total); }
// The block the poll read at plug-in, kept before the servo's memory changes.
void Programmer::BeforeFirstErase() { KeepPlugInBackup(); }
void Programmer::ForgetServo() { poll_.ForgetServo(); }

}  // namespace servoprog
