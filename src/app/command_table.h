// SPDX-License-Identifier: GPL-3.0-or-later
// The one table of the window's commands: each button's caption, what it
// does, its keys and its handler. The window builds its command column, its
// shortcuts and its dispatch from it; the page gets it as data
// (sp_command_table) and builds its buttons, keys and key list from it. The
// link areas' handlers are a table beside it.
#pragma once

#include <array>
#include <string_view>

#include "app/programmer.h"
#include "servo/view_slots.h"

namespace servoprog {

struct CommandRow {
  ButtonSlot button;  // its widget name is SlotName(button)
  std::string_view caption;
  std::string_view what;  // what the button does: its tooltip, before its keys
  // The window's shortcut: Ctrl and this letter.
  char window_key;
  // The page's keys: Ctrl and a letter (0: none, where the browser keeps the
  // key: Ctrl+T opens a tab, Ctrl+Q may quit it), and its access key (Alt and
  // a letter; none of Alt+D, Alt+E, Alt+F, which the browser keeps).
  char page_ctrl_key;
  char page_access_key;
  // What the page says the button does, where that differs from the window
  // (Exit releases the adapter and shows a closed page); empty: `what`.
  std::string_view page_what;
  // The core's click handler.
  void (Programmer::*handler)();

  std::string_view PageWhat() const { return page_what.empty() ? what : page_what; }
};

// The command column, top to bottom. Open, Save and Quit keep the desktop's
// keys; Ctrl+W closes a window everywhere else, so Write takes Ctrl+T and a
// habit never writes to a servo.
inline constexpr std::array<CommandRow, kSlotCount<ButtonSlot>> kCommands = {{
    {ButtonSlot::kRead, "Read", "Read the parameters from the servo", 'R', 'R', 'R', {}, &Programmer::imgReadClick},
    {ButtonSlot::kWrite, "Write", "Write the parameters to the servo", 'T', 0, 'T', {}, &Programmer::img5Click},
    {ButtonSlot::kOpen, "Open", "Open a parameter file", 'O', 'O', 'O', {}, &Programmer::imgOpenClick},
    {ButtonSlot::kSave, "Save", "Save the parameters to a file", 'S', 'S', 'S', {}, &Programmer::imgSaveClick},
    {ButtonSlot::kUpdate, "UPF", "Update the servo's firmware from a package", 'U', 'U', 'U', {},
     &Programmer::imgUPFClick},
    {ButtonSlot::kDefault, "Default", "Restore the servo's factory parameters", 'D', 'D', 'L', {},
     &Programmer::vgcrnrbtnCornerButton9Click},
    {ButtonSlot::kExit, "Exit", "Close the program", 'Q', 0, 'Q', "Release the adapter and close servoprog",
     &Programmer::imgExitClick},
}};

// The table is indexed by ButtonSlot.
static_assert([] {
  for (std::size_t i = 0; i < kCommands.size(); ++i) {
    if (static_cast<std::size_t>(kCommands[i].button) != i) return false;
  }
  return true;
}());

constexpr const CommandRow& CommandOf(ButtonSlot button) { return kCommands[static_cast<std::size_t>(button)]; }

// The link areas that run a handler of the core when clicked, by widget name.
struct LinkAreaRow {
  std::string_view name;
  void (Programmer::*handler)();
};
inline constexpr std::array<LinkAreaRow, 3> kLinkAreas = {{
    {"img7", &Programmer::img7Click},
    {"Image1", &Programmer::Image1Click},
    {"img8", &Programmer::img8Click},
}};

}  // namespace servoprog
