// SPDX-License-Identifier: GPL-3.0-or-later
// The reduced editor page cxtbsht4: inversion, PWM power and the ProPTL time,
// bound to their models.
#pragma once

#include "gui/editor_binding.h"

namespace servoprog {

class PageReduced : public EditorPage {
 public:
  // `cxtbsht4` is the page of cxpgcntrl1; the widgets become its children.
  PageReduced(QWidget* cxtbsht4, ParamEditor& editor, QString decimal_separator);
};

}  // namespace servoprog
