// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/page_full.h"

#include <QColor>
#include <QLabel>
#include <QPalette>

#include "gui/editor_style.h"

namespace servoprog {

namespace {

using C = ControlId;

// Page coordinates. The command column lies over the page from x 628 on, the
// link area img8 over (448, 0) to (609, 41), the servo information band from
// y 314 down; the controls keep clear of all three.
constexpr int kLeft = 24;
constexpr int kLeftWidth = 270;
constexpr int kRight = 316;
constexpr int kRightWidth = 288;
constexpr int kRowTop = 52;
constexpr int kRow = 50;  // one track bar with its label above it

constexpr QRect LabelAt(int row) { return {kLeft, kRowTop + row * kRow, kLeftWidth, 18}; }
constexpr QRect BarAt(int row) { return {kLeft, kRowTop + row * kRow + 20, kLeftWidth, 22}; }
constexpr QRect LevelLabel(int level) { return {kRight, 138 + level * 30, 70, 24}; }
constexpr QRect LevelPwm(int level) { return {kRight + 72, 138 + level * 30, 104, 24}; }
constexpr QRect LevelTime(int level) { return {kRight + 184, 138 + level * 30, 104, 24}; }

constexpr EditorPage::Place kPlaces[] = {
    {C::lbl2, LabelAt(0)},
    {C::rztrAngle, BarAt(0)},
    {C::lbl6, LabelAt(1)},
    {C::rztrNeutral, BarAt(1)},
    {C::lbl4, LabelAt(2)},
    {C::rztrDamping, BarAt(2)},
    {C::lbl3, LabelAt(3)},
    {C::rztrPWM, BarAt(3)},
    {C::lbl5, LabelAt(4)},
    {C::rztrSensi, BarAt(4)},
    // Never shown: the standard PPM range is only decoded from a block.
    {C::lbl1, {kRight, 290, kRightWidth, 18}},
    {C::rztrPPM, {kRight, 290, kRightWidth, 22}},
    {C::ckSoftStart, {kRight, 52, 136, 20}},
    {C::ckInv, {kRight + 144, 52, 144, 20}},
    {C::ckNB, {kRight, 78, 136, 20}},
    {C::ckSSR, {kRight + 144, 78, 144, 20}},
    {C::ckOLpro, {kRight, 110, kRightWidth, 20}},
    {C::lbl8, LevelLabel(0)},
    {C::edtL1PWM, LevelPwm(0)},
    {C::edtL1Time, LevelTime(0)},
    {C::lbl9, LevelLabel(1)},
    {C::edtL2PWM, LevelPwm(1)},
    {C::edtL2Time, LevelTime(1)},
    {C::lbl10, LevelLabel(2)},
    {C::edtL3PWM, LevelPwm(2)},
    {C::edtL3Time, LevelTime(2)},
    {C::lbl7, {kRight, 236, kRightWidth, 18}},
    {C::cbbLostPPM, {kRight, 258, 200, 26}},
};

}  // namespace

PageFull::PageFull(QWidget* cxtbsht1, ParamEditor& editor, QString decimal_separator)
    : EditorPage(cxtbsht1, editor, std::move(decimal_separator)) {
  Build(kPlaces);

  // As the window's start-up restyles them, in its order.
  for (ControlId id : {C::lbl2, C::lbl6, C::lbl3, C::lbl4, C::lbl5, C::ckOLpro, C::lbl8, C::lbl9,
                       C::lbl10, C::lbl7}) {
    editor_style::CaptionFont(WidgetOf(id));
    if (id == C::lbl2) {
      auto* lbl2 = static_cast<QLabel*>(WidgetOf(id));
      QPalette pal = lbl2->palette();
      pal.setColor(QPalette::Window, QColor(71, 80, 86));
      lbl2->setPalette(pal);
      lbl2->setAutoFillBackground(true);
      lbl2->setIndent(4);
    }
  }
  for (ControlId id : {C::edtL1Time, C::edtL2Time, C::edtL3Time, C::edtL1PWM, C::edtL2PWM,
                       C::edtL3PWM}) {
    editor_style::SpinBoxStyle(WidgetOf(id));
  }
  for (ControlId id : {C::ckSoftStart, C::ckInv, C::ckNB, C::ckSSR}) {
    editor_style::CaptionFont(WidgetOf(id));
  }
  editor_style::CaptionFont(WidgetOf(C::lbl1));
  for (ControlId id : {C::rztrAngle, C::rztrNeutral, C::rztrDamping, C::rztrPWM, C::rztrSensi,
                       C::rztrPPM}) {
    editor_style::TrackBarStyle(WidgetOf(id));
  }
  editor_style::ListStyle(WidgetOf(C::cbbLostPPM));
}

}  // namespace servoprog
