// SPDX-License-Identifier: GPL-3.0-or-later
// The firmware update (the window's UPF button, the CLI's `update` verb).
//
// A run is an explicit sequence of steps: start check, adapter preparation,
// hello, package choice and check, key exchange, header/model/module checks,
// the start of the transfer, then the erase and data packets. Each step makes
// at most one exchange with the boot loader (the adapter preparation runs the
// Read command) and either goes on or names an exit. The caller drives the
// steps: the command line in a plain loop, the window from its event loop.
// Finish() is the one place that takes an exit; what each exit does (log
// lines, leave command, adapter mode, poll) is one row of a table (see
// docs/update.md).
//
// Nothing is written to disk: the package is decrypted into memory, and the
// whole script is checked (header, every hex pair, every line length, every
// record's checksum) before the first packet goes out.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/wipe.h"
#include "firmware/boot_protocol.h"
#include "firmware/firmware_script.h"
#include "firmware/update_answer.h"
#include "link/clock.h"
#include "link/link_state.h"
#include "link/report_transport.h"
#include "params/servo_state.h"
#include "util/command_result.h"
#include "util/secret_text.h"

namespace servoprog {

// The update shows the open dialog dlgOpen1 (filter kOpenFilter) at its entry 2, the firmware files.
inline constexpr int kFirmwareFilterIndex = 2;
// The cipher's key length for firmware packages.
inline constexpr int kUpdateKeyLen = 16;


enum class UpdateExit {
  None,             // still running
  StartRefused,     // adapter not ready or the last poll exchange failed
  HelloFailed,
  BootTooOld,
  ChoiceCancelled,  // the error exit
  PackageRefused,   // failed or partial decryption: the error exit, with a message
  ScriptRefused,    // unreadable package, empty script, bad hex pair, line too long, no checksum, bad key setting
  KeyFailed,
  NoHeader,
  WrongModel,
  WrongModule,
  UserNo,
  Checked,          // check only: the package fits the servo, nothing was written
  EraseError,
  WriteError,
  Interrupted,      // a stop was asked for (a signal on the command line)
  Success,
};
// "start_refused", "hello_failed", ... "success" (for the CLI's JSON); the
// exit's column of the exit table, "none" for None.
const char* UpdateExitName(UpdateExit exit);
// The command outcome an exit counts as (failed for None).
util::CommandOutcome UpdateOutcome(UpdateExit exit);
// Whether an exit stops a bench of updates: the servo is left as the run
// could not finish it, and the poll stays stopped.
bool UpdateStopsBench(UpdateExit exit);

// What the procedure needs of the program around it.
class UpdateHost {
 public:
  virtual ~UpdateHost() = default;
  virtual void AppendLog(const std::string& line) = 0;
  virtual void ReplaceLastLog(const std::string& line) = 0;
  virtual void RefreshLog() = 0;
  virtual void SetPollTimer(bool running) = 0;
  // The Read command, as if the user had chosen it.
  virtual void RunRead() = 0;
  virtual std::optional<std::string> AskPackage(const std::string& filter, int filter_index) = 0;
  virtual UpdateAnswer AskConfirmation(const std::string& question) = 0;
  // The standard error display.
  virtual void ShowError(const std::string& message) = 0;
  // Script lines handled so far of `total` (0 when the transfer starts).
  virtual void UpdateProgress(std::size_t done, std::size_t total) = 0;
  // The transfer is about to start and the servo's memory is still whole:
  // the moment for a backup of its parameters.
  virtual void BeforeFirstErase() = 0;
  // After a successful update the poll is to find the servo anew, as if it
  // had just been plugged in.
  virtual void ForgetServo() = 0;
  // Whether a stop has been asked for (a signal). Looked at before every step,
  // once the question has been answered, and just before the leave command
  // (so the host has taken in a stop that came during the last exchange).
  virtual bool StopRequested() { return false; }
};

// A package decrypted and checked, ready to be sent. The script and the
// plain packets are the firmware: wiped when the package is dropped or
// assigned over, so a run leaves none of it behind.
struct LoadedPackage {
  FirmwareScript script;
  // One per script line; neither flag set for a line that sends nothing.
  std::vector<LinePackets, util::WipingAllocator<LinePackets>> packets;
  std::size_t erase_packets = 0;
  std::size_t data_packets = 0;
};

// Draws fresh filler for every packet of a checked package. The checked bytes
// and the expected replies stay as they are, so one check serves many runs
// while no two runs send the same filler.
void RefreshFiller(LoadedPackage& package, RandomGenerator& random);

struct PackageLoadResult {
  // None: loaded. PackageRefused: the decryption failed or stopped short.
  // ScriptRefused: the file could not be read, the key setting is unusable,
  // or the script is empty or holds a line that cannot be sent.
  UpdateExit refusal = UpdateExit::None;
  std::string message;  // names the problem; empty on success
  // The package file could not be opened: the reader's error ("cannot open:
  // no such file or directory"), for util::InputFileError.
  std::string file_error;
  bool ok() const { return refusal == UpdateExit::None; }
};

// Decrypts `path` in memory with the first 16 bytes of the key (hex text,
// read where it is held) and checks the whole script. The random generator
// fills the packets.
PackageLoadResult LoadUpdatePackage(const std::string& path, std::string_view key_hex, RandomGenerator& random,
                                    LoadedPackage& package);
// Checks a script already in memory and builds its packets.
PackageLoadResult CheckUpdateScript(FirmwareScript script, RandomGenerator& random, LoadedPackage& package);

struct UpdateReport {
  UpdateExit exit = UpdateExit::None;
  std::string boot_version;              // empty until a hello succeeded
  std::optional<std::array<std::uint8_t, 2>> model_code;
  std::string module_name;               // of the script's header, as UTF-8 (decoded from Windows-1252)
  std::size_t lines = 0;
  std::size_t erase_packets = 0;         // sent
  std::size_t data_packets = 0;          // sent
  std::size_t lines_done = 0;            // script lines whose packets all went through
  bool transfer_started = false;         // the first erase or data packet went out
  std::string message;                   // a refused package's reason
};

class UpdateProcedure {
 public:
  UpdateProcedure(ReportTransport& transport, LinkState& link, ServoState& servo, Clock& clock,
                  RandomGenerator& random, UpdateHost& host, std::string adapter_product,
                  const util::SecretText& key_hex, BootGuards guards);

  // The package to send, already loaded and checked: the run does not ask for
  // one. Its packets get fresh filler from the run's random generator.
  void UsePackage(LoadedPackage package);
  // Check only: the run goes as far as the model and module checks (the
  // question included), then leaves the boot loader without erasing or
  // writing anything and ends through the Checked exit.
  void CheckOnly() { check_only_ = true; }

  // Runs the next step. False once the run has ended (Report().exit is set).
  bool Step();
  // All steps.
  const UpdateReport& Run() {
    while (Step()) {
    }
    return report_;
  }
  bool Done() const { return stage_ == Stage::Done; }
  const UpdateReport& Report() const { return report_; }
  // Ends the run through its interrupted exit at the next step.
  void Interrupt() { interrupt_ = true; }

  // What an exit does, in order.
  enum class ExitAction : std::uint8_t {
    End,           // no more actions
    LogExitLine,   // the exit's own line
    LogReason,     // "Error: " and the reason
    ShowReason,    // the reason to the error display
    LogWriteAt,    // "-->0xNN at J line"
    LogErrorExit,  // "Error Update,please check connect."
    LogInterrupted,
    LogIncomplete, // the firmware is incomplete, and how to recover it
    LogChecked,    // what the update would have sent
    Leave,         // the leave command, when a hello went out
    RestoreMode,   // mode 1 again, when the run switched the adapter and it is still ready
    RestartPoll,
    ForgetServo,   // the poll finds the servo anew
  };
  struct ExitRow {
    UpdateExit exit;
    const char* name;              // UpdateExitName
    util::CommandOutcome outcome;  // UpdateOutcome
    bool stops_bench;              // UpdateStopsBench
    const char* line;              // for LogExitLine
    std::array<ExitAction, 6> actions;
  };
  // One row per exit.
  static const std::array<ExitRow, 16>& ExitTable();

 private:
  enum class Stage { Start, Prepare, Hello, Choose, Key, Header, TransferStart, Line, Done };

  UpdateExit DoStart();
  UpdateExit DoPrepare();
  UpdateExit DoHello();
  UpdateExit DoChoose();
  UpdateExit DoKey();
  UpdateExit DoHeader();
  UpdateExit DoTransferStart();
  UpdateExit DoLine();
  bool Stopping() { return interrupt_ || host_.StopRequested(); }
  // The one place every run ends.
  void Finish(UpdateExit exit);
  void Log(const std::string& line) { host_.AppendLog(line); }

  ReportTransport& transport_;
  LinkState& link_;
  ServoState& servo_;
  UpdateHost& host_;
  RandomGenerator& random_;
  BootProtocol boot_;
  std::string product_;
  const util::SecretText& key_hex_;  // its holder's (the settings'): read, never copied
  Stage stage_ = Stage::Start;
  bool mode_switched_ = false;
  bool hello_sent_ = false;
  bool interrupt_ = false;
  bool check_only_ = false;
  std::optional<LoadedPackage> given_;
  LoadedPackage package_;
  std::size_t line_ = 0;
  bool erase_sent_ = false;  // of the current line, whose data packet is the next step
  std::string write_error_line_;
  UpdateReport report_;
};

}  // namespace servoprog
