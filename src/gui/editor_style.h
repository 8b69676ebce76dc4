// SPDX-License-Identifier: GPL-3.0-or-later
// The look the window's start-up gives the editor controls: value labels and
// check boxes in white bold Arial 13 px, the overload boxes in one style.
#pragma once

class QWidget;

namespace servoprog::editor_style {

// White, Arial, 13 px, bold (the style of the caption labels).
void CaptionFont(QWidget* widget);
// The style of the overload spin boxes (all six share edtL1Time's).
void SpinBoxStyle(QWidget* widget);
// Track bars and the list.
void TrackBarStyle(QWidget* widget);
void ListStyle(QWidget* widget);

}  // namespace servoprog::editor_style
