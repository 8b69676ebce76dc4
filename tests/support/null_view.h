// SPDX-License-Identifier: GPL-3.0-or-later
// A MainView that shows nothing and asks nothing: for benchmarks and fuzz
// targets that drive the core without looking at it.
#pragma once

#include <string>

#include "app/main_view.h"

namespace servoprog::testing {

class NullView : public MainView {
 public:
  void LogAppended(const std::string&) override {}
  void LogCleared() override {}
  void LogLastReplaced(const std::string&) override {}
  void LogRefresh() override {}
  void LabelChanged(LabelSlot, const std::string&) override {}
  void ShowLinkState(bool) override {}
  void SetPollTimer(bool) override {}
  void CloseWindow() override {}
  void OpenUrl(const std::string&) override {}
  void ShowError(const std::string&) override {}
};

}  // namespace servoprog::testing
