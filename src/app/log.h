// SPDX-License-Identifier: GPL-3.0-or-later
// The log panel's lines. Never trimmed; no time stamps, no levels.
#pragma once

#include <string>
#include <vector>

namespace servoprog {

class MainView;

class Log {
 public:
  explicit Log(MainView& view) : view_(view) {}

  void Append(const std::string& line);
  void Clear();
  // Lines.Delete(last) then append: the progress line of long work.
  void ReplaceLast(const std::string& line);
  void Refresh();

  const std::vector<std::string>& Lines() const { return lines_; }

 private:
  MainView& view_;
  std::vector<std::string> lines_;
};

}  // namespace servoprog
