// SPDX-License-Identifier: GPL-3.0-or-later
// The question the update puts to the user when the servo's module is
// unidentified (the dialog TForm2 in the window, a prompt on a terminal).
#pragma once

#include <string>
#include <string_view>

namespace servoprog {

// The question about firmware for module `module_name` (spaces already
// removed; an empty name leaves two spaces between the brackets).
inline std::string UpdateQuestion(std::string_view module_name) {
  std::string text =
      "Unable to determine the current module model.The firmware you currently select is suitable for module [ ";
  text += module_name;
  text +=
      " ].If you select an inappropriate firmware to update to the current module, it may cause damage.Please "
      "select YES to update, else please choose No.";
  return text;
}

}  // namespace servoprog
