// SPDX-License-Identifier: GPL-3.0-or-later
// One run of the command line: the backend, the terminal's view of the window
// and the core, opened by the first verb that needs the adapter.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "app/main_view.h"
#include "app/programmer.h"
#include "backend/backend.h"
#include "cli/command_line.h"
#include "link/clock.h"

namespace servoprog::cli {

// The window as a terminal sees it: log lines go to stdout as they are
// appended; the file dialogs are answered by the verb that clicked; the error
// display is stderr.
//
// When stdout is a terminal, long work (an update, a batch) keeps one live
// line at the bottom that is rewritten in place (the progress bar, the batch's
// count); finished log lines are printed above it. Otherwise only the plain
// log lines are printed, the update's progress line once per value.
//
// The live line always fits the terminal: it is cut to one column less than
// the terminal's width, read again at every redraw (a resized terminal gets a
// line of its new width), so it never wraps and "\r" always reaches its start.
class CliView final : public MainView {
 public:
  // The terminal's width in columns; 0 when it cannot be told.
  using ColumnsSource = std::function<std::size_t()>;

  // `terminal`: stdout is a terminal (isatty when not given). `columns`: the
  // terminal's width (stdout's window size when not given).
  CliView(std::ostream& out, std::ostream& err, bool quiet, std::optional<bool> terminal = std::nullopt,
          ColumnsSource columns = {});

  void LogAppended(const std::string& line) override;
  void LogCleared() override {}
  // The progress line of an update counts up in place in the window; here a
  // replacement is printed only when its text changes, and on a terminal not
  // before it is finished (the live line shows the count meanwhile).
  void LogLastReplaced(const std::string& line) override;
  void LogRefresh() override {
    if (!quiet_) out_.flush();
  }
  void LabelChanged(LabelSlot, const std::string&) override {}
  void ShowLinkState(bool) override {}
  void SetPollTimer(bool) override {}
  void CloseWindow() override {}
  void OpenUrl(const std::string&) override {}
  void ShowError(const std::string& message) override;
  void Warning(const std::string& message) override;
  // Log lines carry text from the device (its product string): no control
  // character reaches the terminal.
  std::optional<std::string> AskOpenFile(const std::string& filter, int filter_index) override;
  std::optional<std::string> AskSaveFile(const std::string& filter) override;

  // The firmware update's confirmation question: --yes / --no, else asked on
  // a terminal, else answered No with a note on stderr.
  UpdateAnswer AskUpdateConfirmation(const std::string& question) override;
  void UpdateRunning(bool running) override;
  void UpdateProgress(std::size_t done, std::size_t total) override;
  void SetUpdateAnswer(std::optional<bool> answer) { update_answer_ = answer; }

  // A finished line of the verb's own (a batch's line per servo), printed
  // above the live line.
  void PrintLine(const std::string& line);
  // The live line's text when no update draws it (a batch's count); empty
  // removes it. Nothing is drawn when stdout is no terminal.
  void SetStatus(const std::string& text);
  bool Terminal() const { return terminal_; }

  // The answer the next file dialog gets (the verb's operand).
  void AnswerNextDialog(std::string path) { answer_ = std::move(path); }
  // While held, errors are kept (TakeErrors) but not printed: the verb words
  // them itself.
  void HoldErrors(bool hold) { hold_errors_ = hold; }
  // Errors shown since the last call (and forgets them).
  std::vector<std::string> TakeErrors() { return std::exchange(errors_, {}); }

 private:
  void Print(const std::string& line);
  // What the live line shows now, fitted to the terminal's width.
  std::string LiveText() const;
  // The live line: drawn, cleared.
  void DrawLive();
  void ClearLive();
  void FlushPending();

  std::ostream& out_;
  std::ostream& err_;
  bool quiet_;
  bool terminal_;
  std::optional<std::string> answer_;
  std::vector<std::string> errors_;
  bool hold_errors_ = false;
  std::string last_printed_;
  std::optional<bool> update_answer_;
  bool updating_ = false;
  ColumnsSource columns_;
  std::optional<std::string> pending_;  // the update's progress line, not yet finished
  // The update's progress, drawn as a bar: lines done of total (total 0: none yet).
  std::size_t progress_done_ = 0;
  std::size_t progress_total_ = 0;
  std::string status_;                  // the verb's live text
  std::string drawn_;                   // what the live line shows now
};

// The update's progress bar for a terminal `columns` wide: at most
// columns - 1 characters, the bar narrowed (or left out) to fit, so it never
// wraps. `columns` 0 (unknown) is taken as 80.
std::string ProgressBarText(std::size_t done, std::size_t total, std::size_t columns);

// `text` cut to at most `max` characters (UTF-8 sequences kept whole).
std::string FitColumns(std::string text, std::size_t max);

// The answer typed at "Update? [y/N]": y or yes in any case, blanks around it
// ignored, is Yes; anything else is No.
UpdateAnswer AnswerFromReply(std::string_view reply);

// One line typed on `fd` (without its newline). Nothing when the input ends
// first or `stop_fd` (when not -1) becomes readable: a signal arrived.
std::optional<std::string> ReadReplyLine(int fd, int stop_fd);

class CliSession {
 public:
  CliSession(const CommandLine& command_line, const Settings& settings, Clock& clock, std::ostream& out,
             std::ostream& err);
  ~CliSession();

  // Opens the backend and runs the window's start-up, the first look at the
  // bus and, when the adapter was announced, one poll tick, as a user waits
  // for the window to show the servo. Later calls deliver pending device
  // notifications. Exit code (kExitUsage with the message printed) on failure.
  int Open();
  bool IsOpen() const { return core_ != nullptr; }
  // Opens only the backend (for --sim-save without any device verb). A
  // failure is reported once; later calls return false at once.
  bool OpenBackendOnly();
  // The window closes: a held device is given back.
  void Close();

  // One poll period: the clock moves 300 ms, notifications are delivered and
  // the poll ticks when its timer runs.
  void WaitOnePollPeriod();

  // No live line on the terminal (sessions that share it run in parallel).
  void SetNoLiveLine() { live_line_ = false; }
  // The adapter this session uses, for --all-adapters; empty: the command line's.
  void SetAdapter(std::string choice) { adapter_ = std::move(choice); }

  // The backend this session opens: the command line's, with its adapter.
  BackendChoice Choice() const;

  Programmer& Core() { return *core_; }
  CliView& View() { return *view_; }
  Backend* GetBackend() { return backend_.get(); }
  Clock& GetClock() { return clock_; }
  const CommandLine& Line() const { return command_line_; }

 private:
  const CommandLine& command_line_;
  const Settings& settings_;
  Clock& clock_;
  std::ostream& out_;
  std::ostream& err_;
  bool backend_failed_ = false;
  bool live_line_ = true;
  std::string adapter_;
  std::unique_ptr<Backend> backend_;
  std::unique_ptr<CliView> view_;
  std::unique_ptr<MersenneRandom> random_;
  std::unique_ptr<Programmer> core_;
};

}  // namespace servoprog::cli
