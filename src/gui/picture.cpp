// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/picture.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPen>

namespace servoprog {

Picture::Picture(QWidget* parent, Painter painter) : QWidget(parent), painter_(std::move(painter)) {
  // A link area without a picture stays see-through; a picture covers its rectangle.
  setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void Picture::MakeLink(const QString& name) {
  // TabFocus alone means a mouse click never takes the focus, so the dashed frame appears only
  // when the keyboard has reached the control.
  setFocusPolicy(Qt::TabFocus);
  setAccessibleName(name);
}

void Picture::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // An empty Painter draws nothing, so a link area paints only its focus frame over whatever lies
  // beneath it.
  if (painter_) {
    p.setRenderHint(QPainter::Antialiasing, true);
    painter_(p, rect());
  }
  if (hasFocus()) {
    // Antialiasing is switched off again so the one-pixel dashes fall on whole pixels; the inset
    // leaves a one-pixel margin inside the control on every side.
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QPen(QColor(232, 128, 36), 1, Qt::DashLine));
    p.setBrush(Qt::NoBrush);
    p.drawRect(rect().adjusted(1, 1, -2, -2));
  }
}

void Picture::keyPressEvent(QKeyEvent* event) {
  const bool activates = event->key() == Qt::Key_Space || event->key() == Qt::Key_Return ||
                         event->key() == Qt::Key_Enter;
  // Only a focusable control reacts, which is one that MakeLink set up; the keypad bit is masked
  // out so keypad Enter counts, while any other modifier such as Ctrl+Enter passes the key on to
  // QWidget.
  if (focusPolicy() != Qt::NoFocus && activates && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
    emit clicked();
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

void Picture::mousePressEvent(QMouseEvent* event) {
  // The raw event goes to the owner, which starts a window drag from it; accepting keeps it from
  // reaching the parent widget.
  emit mousePressed(event);
  event->accept();
}

void Picture::mouseMoveEvent(QMouseEvent* event) {
  emit mouseMoved(event);
  event->accept();
}

void Picture::mouseReleaseEvent(QMouseEvent* event) {
  emit mouseReleased(event);
  // clicked follows mouseReleased, so a receiver of the release has ended its drag before the
  // click is handled.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit clicked();
  event->accept();
}

}  // namespace servoprog
