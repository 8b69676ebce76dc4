// SPDX-License-Identifier: GPL-3.0-or-later
// What the main window shows and asks, as the core sees it. The Qt window
// (src/gui) and the terminal (src/cli) implement it; tests record it.
#pragma once

#include <cstdio>
#include <cstddef>
#include <optional>
#include <string>

#include "firmware/update_answer.h"
#include "servo/view_slots.h"

namespace servoprog {

class MainView {
 public:
  virtual ~MainView() = default;

  // Log panel cxm1. The core keeps the lines (see Log); these mirror each change.
  virtual void LogAppended(const std::string& line) = 0;
  virtual void LogCleared() = 0;
  virtual void LogLastReplaced(const std::string& line) = 0;
  // Show the log at once (long synchronous work repaints after appending).
  virtual void LogRefresh() = 0;

  // A servo information label's caption changed. (The editor's labels follow
  // their models in the editor.)
  virtual void LabelChanged(LabelSlot label, const std::string& text) = 0;
  // Connected or not-connected icon, the visible one at left 16.
  virtual void ShowLinkState(bool connected) = 0;
  // Poll timer tmr1 (300 ms): the view runs tmr1Timer while it is on.
  virtual void SetPollTimer(bool running) = 0;
  // Close the main window; the front end runs FormDestroy on the way out.
  virtual void CloseWindow() = 0;
  // Hand a web address to the desktop's browser; the result is ignored.
  virtual void OpenUrl(const std::string& url) = 0;
  // The standard error display: a handler that cannot go on shows this and ends.
  virtual void ShowError(const std::string& message) = 0;

  // A warning outside the log (an unwritable backup folder): stderr unless
  // the front end shows it elsewhere.
  virtual void Warning(const std::string& message) { std::fprintf(stderr, "%s\n", message.c_str()); }

  // Page control cxpgcntrl1: the full editor or the reduced one.
  virtual void SetActivePage(PageSlot page) { (void)page; }
  // A command button's enabled state (for example Default).
  virtual void SetButtonEnabled(ButtonSlot button, bool enabled) {
    (void)button;
    (void)enabled;
  }
  // dlgOpen1 / dlgSave1: the chosen file name, or nullopt when the user cancels.
  // `filter` is the dialog's filter text as it stands ("desc|*.ext|desc|*.ext");
  // `filter_index` counts from 1.
  virtual std::optional<std::string> AskOpenFile(const std::string& filter, int filter_index) {
    (void)filter;
    (void)filter_index;
    return std::nullopt;
  }
  virtual std::optional<std::string> AskSaveFile(const std::string& filter) {
    (void)filter;
    return std::nullopt;
  }

  // The firmware update. The confirmation question (TForm2): Yes, No, or
  // Closed when the question went away unanswered (counts as No).
  virtual UpdateAnswer AskUpdateConfirmation(const std::string& question) {
    (void)question;
    return UpdateAnswer::Closed;
  }
  // An update run starts (true) or has ended (false): the front end keeps
  // user input and device notifications away in between.
  virtual void UpdateRunning(bool running) { (void)running; }
  // Script lines sent so far of `total` (0 of total when the transfer starts).
  virtual void UpdateProgress(std::size_t done, std::size_t total) {
    (void)done;
    (void)total;
  }
};

}  // namespace servoprog
