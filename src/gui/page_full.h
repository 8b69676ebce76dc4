// SPDX-License-Identifier: GPL-3.0-or-later
// The full editor page cxtbsht1: the controls of kEditorControls on that page,
// laid out in two columns over the page picture and bound to their models.
#pragma once

#include "gui/editor_binding.h"

namespace servoprog {

class PageFull : public EditorPage {
 public:
  // `cxtbsht1` is the page of cxpgcntrl1; the widgets become its children.
  PageFull(QWidget* cxtbsht1, ParamEditor& editor, QString decimal_separator);
};

}  // namespace servoprog
