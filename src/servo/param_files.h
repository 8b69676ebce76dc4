// The parameter files (.svo): exactly the 95 bytes of a ParamBlock, no header.
// Open loads a file into CurrentParams and shows it in the editor of the
// module identified; Save collects the editor into CurrentParams and writes it.
// With no module identified (or a pass-through one) neither touches the
// editor, so an Open then a Save copies a file byte for byte.
#pragma once

#include <string>

#include "servo/param_commands.h"
#include "params/param_editor.h"
#include "params/servo_state.h"

namespace servoprog {

// The dialogs' filters, as they stand.
inline constexpr const char* kOpenFilter = "Servo config file(*.svo)|*.svo|Servo firewire file(*.sfw)|*.sfw";
inline constexpr int kOpenFilterIndex = 1;
inline constexpr const char* kSaveFilter = "Servo config file(*.svo)|*.svo";

class ParamFiles {
 public:
  ParamFiles(ParamEditor& editor, ServoState& servo, ParamView& view);

  // Ask for a file with dlgOpen1 (filter index 1) / dlgSave1, then open / save
  // it. Cancelling changes nothing.
  void imgOpenClick();
  void imgSaveClick();

  // The same without a dialog (the command line). A file that cannot be
  // opened (missing, unreadable, not a regular file) shows "Cannot open file
  // <path>" and changes nothing; false then.
  bool OpenFile(const std::string& path);
  // Writes a temporary file in the same folder and renames it into place, so
  // a failure never leaves an empty or partial file where the user's was. A
  // file that cannot be created shows "Cannot create file <path>"; false then.
  bool SaveFile(const std::string& path);

 private:
  ParamEditor& editor_;
  ServoState& servo_;
  ParamView& view_;
};

}  // namespace servoprog
