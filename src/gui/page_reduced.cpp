// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/page_reduced.h"

#include "gui/editor_style.h"

namespace servoprog {

namespace {

using C = ControlId;

// Page coordinates, clear of the command column and the information band.
constexpr EditorPage::Place kPlaces[] = {
    {C::ck1, {24, 52, 200, 20}},
    {C::lbl13, {24, 88, 270, 18}},
    {C::rztr3, {24, 108, 270, 22}},
    {C::lbl12, {24, 140, 270, 18}},
    {C::rztr2, {24, 160, 270, 22}},
};

}  // namespace

PageReduced::PageReduced(QWidget* cxtbsht4, ParamEditor& editor, QString decimal_separator)
    : EditorPage(cxtbsht4, editor, std::move(decimal_separator)) {
  Build(kPlaces);
  // The start-up restyles the full page only; this page takes the same look.
  for (ControlId id : {C::ck1, C::lbl13, C::lbl12}) editor_style::CaptionFont(WidgetOf(id));
  for (ControlId id : {C::rztr3, C::rztr2}) editor_style::TrackBarStyle(WidgetOf(id));
}

}  // namespace servoprog
