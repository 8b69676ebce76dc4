// A MainView for tests: records every call in order as text, and the state.
#pragma once

#include <map>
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
  void LabelChanged(const std::string& control, const std::string& text) override { labels[control] = text; }
  void ShowLinkState(bool connected) override {
    link_shown = connected;
    calls.push_back(connected ? "icon connected" : "icon not-connected");
  }
  void SetPollTimer(bool running) override { timer = running; }
  void CloseWindow() override { closed = true; }
  void OpenUrl(const std::string& url) override { urls.push_back(url); }
  void ShowError(const std::string& message) override { errors.push_back(message); }

  std::vector<std::string> calls;
  std::map<std::string, std::string> labels;
  bool link_shown = false;
  bool timer = false;
  bool closed = false;
  std::vector<std::string> urls;
  std::vector<std::string> errors;
};

}  // namespace servoprog::testing
