// The parameter editor: the controls of the full page (cxtbsht1) and the
// reduced page (cxtbsht4) as plain models, the rules that tie them together,
// and the four operations that carry values between a ParamBlock and the
// controls. The GUI mirrors these models into widgets; the CLI's `set` moves
// them; the poll, Read, Write, Open and Save call the four operations.
#pragma once

#include "params/param_block.h"

namespace servoprog {

class ParamEditor {
 public:
  ParamEditor();
  ~ParamEditor();
  ParamEditor(const ParamEditor&) = delete;
  ParamEditor& operator=(const ParamEditor&) = delete;

  // The window's start-up runs rztrPPMChange, rztrAngleChange, rztrPWMChange,
  // rztrDampingChange, rztrSensiChange and rztrNeutralChange once, in that order.
  void RunStartupHandlers();

  // Fill the full (reduced) editor from a block.
  void ShowParams(const ParamBlock& block);
  void ShowReducedParams(const ParamBlock& block);
  // Write the full (reduced) editor's values into a block in place; every byte
  // the editor does not manage keeps its value.
  void CollectParams(ParamBlock& block);
  void CollectReducedParams(ParamBlock& block);
};

}  // namespace servoprog
