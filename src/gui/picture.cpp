#include "gui/picture.h"

#include <QMouseEvent>
#include <QPainter>

namespace servoprog {

Picture::Picture(QWidget* parent, Painter painter) : QWidget(parent), painter_(std::move(painter)) {
  // A link area without a picture stays see-through; a picture covers its rectangle.
  setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void Picture::paintEvent(QPaintEvent*) {
  if (!painter_) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  painter_(p, rect());
}

void Picture::mousePressEvent(QMouseEvent* event) {
  emit mousePressed(event);
  event->accept();
}

void Picture::mouseMoveEvent(QMouseEvent* event) {
  emit mouseMoved(event);
  event->accept();
}

void Picture::mouseReleaseEvent(QMouseEvent* event) {
  emit mouseReleased(event);
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit clicked();
  event->accept();
}

}  // namespace servoprog
