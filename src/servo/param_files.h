// SPDX-License-Identifier: GPL-3.0-or-later
// The parameter files (.svo): exactly the 95 bytes of a ParamBlock, no header.
// Open loads a file into CurrentParams and shows it in the editor of the
// module identified; Save collects the editor into CurrentParams and writes it.
// With no module identified (or a pass-through one) neither touches the
// editor, so an Open then a Save copies a file byte for byte.
// Open reads through ReadParamFile (params/svo_file.h), the one reader of
// parameter files.
#pragma once

#include <string>

#include "servo/param_commands.h"
#include "params/param_editor.h"
#include "params/servo_state.h"
#include "params/svo_file.h"
#include "util/command_result.h"
#include "util/result.h"

namespace servoprog {

// The dialogs' filters, as they stand.
inline constexpr const char* kOpenFilter = "Servo config file(*.svo)|*.svo|Servo firewire file(*.sfw)|*.sfw";
inline constexpr int kOpenFilterIndex = 1;
inline constexpr const char* kSaveFilter = "Servo config file(*.svo)|*.svo";

class ParamFiles {
 public:
  ParamFiles(ParamEditor& editor, ServoState& servo, ParamView& view);

  // Ask for a file with dlgOpen1 (filter index 1) / dlgSave1, then open / save
  // it through OpenFile / SaveFile. Cancelling changes nothing (kCancelled).
  util::CommandResult imgOpenClick();
  util::CommandResult imgSaveClick();

  // Opens `path`. A file that cannot be opened (missing, unreadable, not a
  // regular file) shows "Cannot open file <path>", changes nothing and gives
  // kBadInput with the reason as its message.
  util::CommandResult OpenFile(const std::string& path);
  // Saves to `path` through the one atomic writer: a failure never leaves an
  // empty or partial file where the user's was, nor a temporary file. Only a
  // regular file (or nothing) is replaced, a file the user may not write stays
  // protected, a symbolic link is followed and stays a link, and a dangling
  // link is refused. A failure shows "Cannot create file <path>" and gives
  // kBadInput with the reason as its message.
  util::CommandResult SaveFile(const std::string& path);

 private:
  ParamEditor& editor_;
  ServoState& servo_;
  ParamView& view_;
};

}  // namespace servoprog
