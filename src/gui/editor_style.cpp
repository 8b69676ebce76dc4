// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/editor_style.h"

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QPalette>
#include <QWidget>

namespace servoprog::editor_style {

namespace {

// Shared colours: white text on dark fields, dimmer variants for disabled widgets, and one accent
// colour for highlights.
const QColor kText(Qt::white);
const QColor kTextDisabled(120, 118, 122);
const QColor kField(42, 42, 42);
const QColor kFieldDisabled(34, 31, 30);
const QColor kButton(74, 72, 78);
const QColor kAccent(232, 128, 36);

// The size is set in pixels, not points, so the text keeps the same pixel height whatever the
// screen's dots per inch.
QFont Arial13(bool bold) {
  QFont f(QStringLiteral("Arial"));
  f.setPixelSize(13);
  f.setBold(bold);
  return f;
}

}  // namespace

// Each setter reads the widget's current palette first, so roles not set here keep their values;
// disabled roles get their own colours so a disabled control shows dimmed.
void CaptionFont(QWidget* widget) {
  widget->setFont(Arial13(true));
  QPalette pal = widget->palette();
  pal.setColor(QPalette::WindowText, kText);
  pal.setColor(QPalette::Disabled, QPalette::WindowText, kTextDisabled);
  // The tick box of a check box.
  pal.setColor(QPalette::Base, kField);
  pal.setColor(QPalette::Disabled, QPalette::Base, kFieldDisabled);
  pal.setColor(QPalette::Text, kText);
  pal.setColor(QPalette::Disabled, QPalette::Text, kTextDisabled);
  pal.setColor(QPalette::Window, QColor(46, 38, 35));
  pal.setColor(QPalette::Highlight, kAccent);
  widget->setPalette(pal);
}

// Adds the Button roles to the field colours, and black text on the accent colour for selected
// text.
void SpinBoxStyle(QWidget* widget) {
  widget->setFont(Arial13(false));
  QPalette pal = widget->palette();
  pal.setColor(QPalette::Base, kField);
  pal.setColor(QPalette::Disabled, QPalette::Base, kFieldDisabled);
  pal.setColor(QPalette::Text, kText);
  pal.setColor(QPalette::Disabled, QPalette::Text, kTextDisabled);
  pal.setColor(QPalette::Button, kButton);
  pal.setColor(QPalette::ButtonText, kText);
  pal.setColor(QPalette::Disabled, QPalette::ButtonText, kTextDisabled);
  pal.setColor(QPalette::Window, QColor(46, 38, 35));
  pal.setColor(QPalette::Highlight, kAccent);
  pal.setColor(QPalette::HighlightedText, Qt::black);
  widget->setPalette(pal);
}

// Only the palette and the cursor change; the slider keeps its font.
void TrackBarStyle(QWidget* widget) {
  QPalette pal = widget->palette();
  pal.setColor(QPalette::Highlight, kAccent);
  pal.setColor(QPalette::Button, kButton);
  pal.setColor(QPalette::Window, QColor(46, 38, 35));
  pal.setColor(QPalette::Base, kField);
  widget->setPalette(pal);
  widget->setCursor(Qt::PointingHandCursor);
}

// Lists share the spin boxes' palette and plain font.
void ListStyle(QWidget* widget) {
  SpinBoxStyle(widget);
  widget->setFont(Arial13(false));
}

}  // namespace servoprog::editor_style
