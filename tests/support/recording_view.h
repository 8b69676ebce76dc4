// SPDX-License-Identifier: GPL-3.0-or-later
// A MainView for tests: records every call in order as text, and the state.
#pragma once

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/main_view.h"

namespace servoprog::testing {

class RecordingView final : public MainView {
 public:
  void LogAppended(const std::string& line) override { calls.push_back("append " + line); }
  void LogCleared() override { calls.push_back("clear"); }
  void LogLastReplaced(const std::string& line) override { calls.push_back("replace " + line); }
  void LogRefresh() override { calls.push_back("refresh"); }
  void LabelChanged(LabelSlot label, const std::string& text) override { labels[std::string(SlotName(label))] = text; }
  void ShowLinkState(bool connected) override {
    link_shown = connected;
    calls.push_back(connected ? "icon connected" : "icon not-connected");
  }
  void SetPollTimer(bool running) override { timer = running; }
  void CloseWindow() override { closed = true; }
  void OpenUrl(const std::string& url) override { urls.push_back(url); }
  void ShowError(const std::string& message) override { errors.push_back(message); }
  void SetActivePage(PageSlot page) override {
    active_page = SlotName(page);
    calls.push_back("page " + active_page);
  }
  void SetButtonEnabled(ButtonSlot button, bool enabled) override {
    const std::string name(SlotName(button));
    buttons[name] = enabled;
    calls.push_back("button " + name + (enabled ? " on" : " off"));
  }
  // The dialogs answer from `answers` in order (nullopt: the user cancels);
  // with none left they are cancelled.
  std::optional<std::string> AskOpenFile(const std::string& filter, int filter_index) override {
    dialogs.push_back("open " + filter + " #" + std::to_string(filter_index));
    return Answer();
  }
  std::optional<std::string> AskSaveFile(const std::string& filter) override {
    dialogs.push_back("save " + filter);
    return Answer();
  }

  // The confirmation question answers from `confirmations` in order; with
  // none left it is closed unanswered.
  UpdateAnswer AskUpdateConfirmation(const std::string& question) override {
    questions.push_back(question);
    if (confirmations.empty()) return UpdateAnswer::Closed;
    const UpdateAnswer a = confirmations.front();
    confirmations.pop_front();
    return a;
  }
  void UpdateRunning(bool running) override { calls.push_back(running ? "update running" : "update ended"); }
  void UpdateProgress(std::size_t done, std::size_t total) override { progress.emplace_back(done, total); }

  std::deque<UpdateAnswer> confirmations;
  std::vector<std::string> questions;
  std::vector<std::pair<std::size_t, std::size_t>> progress;
  std::vector<std::string> calls;
  std::map<std::string, std::string> labels;
  bool link_shown = false;
  bool timer = false;
  bool closed = false;
  std::vector<std::string> urls;
  std::vector<std::string> errors;
  std::string active_page;  // empty until the core selects one
  std::map<std::string, bool> buttons;
  std::deque<std::optional<std::string>> answers;
  std::vector<std::string> dialogs;

 private:
  std::optional<std::string> Answer() {
    if (answers.empty()) return std::nullopt;
    auto answer = answers.front();
    answers.pop_front();
    return answer;
  }
};

// The labels keyed by their widget names, as the JSON output has them.
inline std::map<std::string, std::string> NamedLabels(const std::map<LabelSlot, std::string>& labels) {
  std::map<std::string, std::string> named;
  for (const auto& [label, text] : labels) named[std::string(SlotName(label))] = text;
  return named;
}

}  // namespace servoprog::testing
