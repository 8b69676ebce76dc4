// SPDX-License-Identifier: GPL-3.0-or-later
// The core of the program: composes the subsystems, holds the shared state and
// exposes the window's handlers. Front ends forward events here one at a time;
// every handler runs to its end.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/backups.h"
#include "app/log.h"
#include "app/main_view.h"
#include "app/settings.h"
#include "firmware/update_procedure.h"
#include "link/adapter_session.h"
#include "link/clock.h"
#include "link/hid_device.h"
#include "link/link_state.h"
#include "link/report_transport.h"
#include "servo/servo_poll.h"
#include "servo/param_commands.h"
#include "params/param_editor.h"
#include "servo/param_files.h"
#include "params/servo_state.h"
#include "util/command_result.h"
#include "version.h"

namespace servoprog {

// What the window logs at start, after its own lines, when no adapter is on
// the bus: the command line's advice in the same words.
inline constexpr char kNoAdapterHint[] = "no adapter found (USB 0471:13AA); plug it in, or run with --simulate";

class Programmer : private SessionView, private PollView, private ParamView, private UpdateHost {
 public:
  Programmer(Clock& clock, HidDeviceController& controller, MainView& view, Settings settings);
  ~Programmer() override;
  Programmer(const Programmer&) = delete;
  Programmer& operator=(const Programmer&) = delete;

  // Start-up step of the main window: the editor's start-up handlers, labels,
  // link icon, log "V0.48".
  // Afterwards the front end calls Start() once its event loop runs.
  void FormCreate();
  // Starts the controller: arrivals of the devices present follow through ProcessEvents.
  void Start();
  // Delivers pending device notifications (arrival, unplug).
  void ProcessEvents();
  // On the way out: gives a held device back.
  void FormDestroy();

  // Appends a line of the front end's own to the log (advice on access).
  void AppendNote(const std::string& line) { AppendLog(line); }

  // The commands. Each returns its outcome, the log lines it appended (the
  // log shows them as they come) and its data; front ends decide on the
  // outcome, never on the lines' text.
  // Read; quiet, it only returns the block (no log line, label or editor change).
  util::CommandResultOf<ServoRead> Read(ReadShow show = ReadShow::kShow) { return commands_.Read(show); }
  util::CommandResult Write() { return commands_.Write(); }
  // A disabled Default button takes no click: kDisabled, nothing happens.
  util::CommandResult Default();
  // Open and Save of a given file; the window's dialogs end here too. A
  // failure goes to ShowError ("Cannot open file <path>" / "Cannot create
  // file <path>") and gives kBadInput.
  util::CommandResult OpenFile(const std::string& path) { return files_.OpenFile(path); }
  util::CommandResult SaveFile(const std::string& path) { return files_.SaveFile(path); }

  // One servo of a batch, just identified by the poll: refused when of
  // another kind than `kind` ("full" or "reduced"), otherwise `file` opened
  // and written as Open then Write do, verified when asked. The data names
  // the servo and the backup kept.
  struct BatchServo {
    std::string name;
    std::string firmware;
    std::string kind;    // "full", "reduced", or the kind's name
    std::string backup;  // empty when none was kept
  };
  util::CommandResultOf<BatchServo> ProgramServo(const std::string& file, const std::string& kind, bool verify);

  // Handlers: the window's buttons, thin wrappers of the commands.
  void imgExitClick();
  // The servo presence poll (tmr1, 300 ms).
  void tmr1Timer();
  void imgReadClick() { (void)Read(); }
  void img5Click() { (void)Write(); }
  void vgcrnrbtnCornerButton9Click() { (void)Default(); }
  // Open and Save through the file dialogs (MainView::AskOpenFile/AskSaveFile),
  // then OpenFile / SaveFile.
  void imgOpenClick() { (void)files_.imgOpenClick(); }
  void imgSaveClick() { (void)files_.imgSaveClick(); }
  // The firmware update (UPF), driven step by step by the front end: a run
  // starts with BeginUpdate and goes on one step (at most one exchange with
  // the boot loader) per StepUpdate until that returns false. The window
  // steps from its event loop, the command line in a plain loop. Between
  // BeginUpdate and the end, MainView::UpdateRunning is true.
  //
  // BeginUpdate with a checked package sends that package; without one the
  // run asks the open dialog (MainView::AskOpenFile) after the hello, as the
  // window's UPF button does. Nothing happens while a run is under way.
  // `check_only`: the run checks the package against the servo and ends
  // before the first erase (UpdateExit::Checked); nothing is written.
  void BeginUpdate(std::optional<LoadedPackage> package = std::nullopt, bool check_only = false);
  bool StepUpdate();
  bool UpdateUnderWay() const { return update_ != nullptr; }
  // Ends the run under way through its interrupted exit at its next step.
  void InterruptUpdate();
  // Whether the run under way will end through its interrupted exit at its
  // next step (InterruptUpdate, or the stop request says so).
  bool UpdateStopPending() { return update_ && (update_interrupted_ || StopRequested()); }
  // How many times the runs have asked the user (the package, the question):
  // a driver sees that a step waited for the user.
  std::size_t UpdateQuestionsAsked() const { return update_questions_; }
  // Asked before every step of a run, after its question and before its
  // leave command: true ends the run through its interrupted exit. The
  // command line hands in its signals.
  void SetStopRequest(std::function<bool()> stop_requested) { stop_requested_ = std::move(stop_requested); }
  // The update of a checked package, run to its end: its outcome.
  const util::CommandResultOf<UpdateReport>& UpdateFirmware(LoadedPackage package);
  // The report of the update under way (nullptr when none runs): how far it got.
  const UpdateReport* RunningUpdate() const;
  // The UPF click run to its end: the package from the open dialog, the
  // answer to the question from MainView::AskUpdateConfirmation.
  void imgUPFClick();
  // What the last update run did: its outcome, the lines it logged, its report.
  const util::CommandResultOf<UpdateReport>& LastUpdateResult() const { return last_update_; }
  const UpdateReport& LastUpdate() const { return last_update_.data; }
  // The random generator of the next runs (key challenge, packet filler); by
  // default each run draws its own, seeded by the system.
  void SetUpdateRandom(RandomGenerator* random) { update_random_ = random; }
  void img7Click();
  void Image1Click();
  void img8Click();

  // Automatic backups. KeepPlugInBackup keeps the block the poll read at
  // plug-in (before a Default or a firmware update), when there is one and
  // backups are on; LastBackup then names it. No exchange, no log line.
  void KeepPlugInBackup();
  BackupStore& Backups() { return backups_; }
  // Read the block back after each Write (the verify_writes setting at start).
  void SetVerifyWrites(bool on) { commands_.SetVerifyWrites(on); }
  bool VerifyWrites() const { return commands_.VerifyWrites(); }
  // The path of the last backup kept (empty when none yet).
  const std::string& LastBackup() const { return last_backup_; }
  const std::string& FirmwareVersion() const { return servo_.firmware_version; }
  // Whether the poll read the servo's block at its plug-in.
  bool PlugInBlockRead() const { return servo_.plugin_block.has_value(); }

  // State the front ends show.
  const Log& GetLog() const { return log_; }
  const std::map<LabelSlot, std::string>& Labels() const { return labels_; }
  const LinkState& Link() const { return link_; }
  bool PollTimerRunning() const { return poll_timer_; }
  const std::string& AdapterProduct() const { return session_.ProductName(); }
  const Settings& GetSettings() const { return settings_; }
  // The servo as the program knows it.
  ModuleKind GetModuleKind() const { return servo_.module_kind; }
  // The servo's name as UTF-8, for display (the state keeps the block's bytes).
  std::string ServoName() const { return Cp1252ToUtf8(servo_.servo_name); }
  const ParamBlock& CurrentParams() const { return servo_.current_params; }
  // Active page of cxpgcntrl1.
  PageSlot ActivePage() const { return poll_.ActivePage(); }
  // Whether the Default button vgcrnrbtnCornerButton9 is enabled.
  bool DefaultEnabled() const { return default_enabled_; }
  ParamEditor& Editor() { return editor_; }
  const ParamEditor& Editor() const { return editor_; }
  ServoPoll& Poll() { return poll_; }

  ReportTransport& Transport() { return transport_; }
  AdapterSession& Session() { return session_; }
  HidDeviceController& Controller() { return controller_; }
  Clock& GetClock() { return clock_; }

 private:
  // SessionView
  void AppendLog(const std::string& line) override;
  void ClearLog() override;
  void ShowLinkState(bool connected) override;
  void ResetServoLabels() override;
  void SetPollTimer(bool running) override;
  // PollView, ParamView
  void SetLabel(LabelSlot label, const std::string& text) override;
  void SetActivePage(PageSlot page) override;
  void SetDefaultEnabled(bool enabled) override;
  void ShowParams(const ParamBlock& block) override;
  void ShowReducedParams(const ParamBlock& block) override;
  void ShowError(const std::string& message) override;
  std::optional<std::string> AskOpenFile(const std::string& filter, int filter_index) override;
  std::optional<std::string> AskSaveFile(const std::string& filter) override;
  // UpdateHost
  void ReplaceLastLog(const std::string& line) override;
  void RefreshLog() override;
  void RunRead() override;
  std::optional<std::string> AskPackage(const std::string& filter, int filter_index) override;
  UpdateAnswer AskConfirmation(const std::string& question) override;
  void UpdateProgress(std::size_t done, std::size_t total) override;
  void BeforeFirstErase() override;
  void ForgetServo() override;
  bool StopRequested() override { return stop_requested_ && stop_requested_(); }
  void EndUpdate();

  Clock& clock_;
  HidDeviceController& controller_;
  MainView& view_;
  Settings settings_;
  Log log_;
  LinkState link_;
  ReportTransport transport_;
  AdapterSession session_;
  ServoState servo_;
  ParamEditor editor_;
  ServoPoll poll_;
  ParamCommands commands_;
  ParamFiles files_;
  BackupStore backups_;
  std::string last_backup_;
  bool default_enabled_ = true;  // as the layout has it
  std::map<LabelSlot, std::string> labels_;
  bool poll_timer_ = false;
  bool link_connected_ = false;
  // The run under way, with its own random generator when none is set.
  std::unique_ptr<MersenneRandom> own_random_;
  RandomGenerator* update_random_ = nullptr;
  std::unique_ptr<UpdateProcedure> update_;
  std::vector<std::string> update_lines_;  // what the run under way logged
  std::function<bool()> stop_requested_;
  bool update_interrupted_ = false;
  std::size_t update_questions_ = 0;
  util::CommandResultOf<UpdateReport> last_update_;
};

}  // namespace servoprog
