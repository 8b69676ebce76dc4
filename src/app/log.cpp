// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/log.h"

#include "app/main_view.h"

namespace servoprog {

void Log::Append(const std::string& line) {
  lines_.push_back(line);
  view_.LogAppended(line);
}

void Log::Clear() {
  lines_.clear();
  view_.LogCleared();
}

void Log::ReplaceLast(const std::string& line) {
  // With no lines yet this is a plain append; otherwise the last line is swapped, so lines_ and
  // the view keep the same count.
  if (!lines_.empty()) lines_.pop_back();
  lines_.push_back(line);
  view_.LogLastReplaced(line);
}

void Log::Refresh() { view_.LogRefresh(); }

}  // namespace servoprog
