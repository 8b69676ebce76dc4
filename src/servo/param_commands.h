// SPDX-License-Identifier: GPL-3.0-or-later
// The Read, Write and Default commands: each runs to its end, exchanges its
// reports through the transport, logs its outcome as one line and returns it.
// Their guards (adapter ready, poll not stuck, module identified) live here
// and nowhere else.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "link/clock.h"
#include "link/link_state.h"
#include "link/report_transport.h"
#include "params/param_editor.h"
#include "params/servo_state.h"
#include "servo/view_slots.h"
#include "util/command_result.h"

namespace servoprog {

// What the parameter commands and the file commands need of the main window.
class ParamView {
 public:
  virtual ~ParamView() = default;
  virtual void AppendLog(const std::string& line) = 0;
  // A servo information label.
  virtual void SetLabel(LabelSlot label, const std::string& text) = 0;
  // The Default button vgcrnrbtnCornerButton9.
  virtual void SetDefaultEnabled(bool enabled) = 0;
  // The standard error display ("Cannot open file ...").
  virtual void ShowError(const std::string& message) = 0;
  // dlgOpen1 / dlgSave1: the chosen file, or nullopt when the user cancels.
  virtual std::optional<std::string> AskOpenFile(const std::string& filter, int filter_index) = 0;
  virtual std::optional<std::string> AskSaveFile(const std::string& filter) = 0;
};

// Read's own pause between its status read and its block read.
inline constexpr std::chrono::milliseconds kReadPause{25};
// The byte cmdDefaults answers when the servo has restored its defaults.
inline constexpr std::uint8_t kDefaultsDone = 0xAA;

// What Read got: the module its status names (mkNone when no module
// answered it) and the servo's block.
struct ServoRead {
  ParamBlock block{};
  ModuleKind kind = ModuleKind::mkNone;
};

// Whether a Read shows what it got (the Read button) or only returns it (a
// comparison with a file): then it logs nothing and changes no label, no
// state and no editor field, though its lines are in the result.
enum class ReadShow { kShow, kQuiet };

class ParamCommands {
 public:
  ParamCommands(ReportTransport& transport, const LinkState& link, Clock& clock, ParamEditor& editor,
                ServoState& servo, ParamView& view);

  // Read: identify the module (its own family mapping, which knows
  // pass-through modules), show version, name and date, fill the editor.
  // The data is the block and kind read (when the outcome is kDone).
  util::CommandResultOf<ServoRead> Read(ReadShow show = ReadShow::kShow);
  // Write: re-read the servo's block into CurrentParams, let the editor
  // overwrite its fields, send it back (and read it back when verifying).
  util::CommandResult Write();
  // Default: ask the servo to restore its factory parameters. Refused without
  // an exchange or a log line while the adapter is not ready or the poll is
  // stuck busy; the result's message says why.
  util::CommandResult Default();

  // The window's handlers.
  void imgReadClick() { (void)Read(); }
  void img5Click() { (void)Write(); }
  void vgcrnrbtnCornerButton9Click() { (void)Default(); }

  // Called with the block Write re-read from the servo, before the editor
  // changes it (the automatic backup). No exchange, no log line of its own.
  void SetBeforeWriteHook(std::function<void(const ParamBlock&)> hook) { before_write_ = std::move(hook); }
  // Called when Default has passed its guard, before its exchange (the
  // automatic backup of the block read at plug-in).
  void SetBeforeDefaultHook(std::function<void()> hook) { before_default_ = std::move(hook); }
  // After "Success write parameter!", read the block back and compare it
  // with what was sent; a difference or a failed read is one "Error" line.
  void SetVerifyWrites(bool on) { verify_writes_ = on; }
  bool VerifyWrites() const { return verify_writes_; }

 private:
  void Say(util::CommandResult& result, const std::string& line, bool show = true);
  // Refusal before any exchange: no adapter held, or held but not usable.
  util::CommandOutcome Refusal() const;
  void VerifyWrite(const ParamBlock& sent, util::CommandResult& result);

  ReportTransport& transport_;
  const LinkState& link_;
  Clock& clock_;
  ParamEditor& editor_;
  ServoState& servo_;
  ParamView& view_;
  std::function<void(const ParamBlock&)> before_write_;
  std::function<void()> before_default_;
  bool verify_writes_ = false;
};

// "Angle (byte 4): sent 22, servo holds 23": the first field in which `a`
// (sent) and `b` (read back) differ, by the field table; bytes no field
// names are called "byte N". Empty when they are equal.
std::string FirstDifference(const ParamBlock& sent, const ParamBlock& held);

}  // namespace servoprog
