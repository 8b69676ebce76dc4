// SPDX-License-Identifier: GPL-3.0-or-later
// What the module's entry points share: text handed to the page, and a
// scenario from the page's text.
#pragma once

#include <string>

#include "sim/scenario.h"
#include "util/result.h"

namespace servoprog::web {

// The last text handed to the page; valid until the next call.
inline const char* Hand(std::string text) {
  static std::string handed;
  handed = std::move(text);
  return handed.c_str();
}

// The scenario of `text`, or the default scenario when it is empty.
inline util::Result<Scenario> ScenarioFromText(const char* text, const char* name) {
  if (text == nullptr || *text == '\0') return DefaultScenario();
  return ParseScenario(text, name != nullptr ? name : "scenario");
}

}  // namespace servoprog::web
