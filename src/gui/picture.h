// A picture control: paints one of our pictures (or nothing, for an invisible
// link area) and reports clicks and the mouse moves that drag the window.
#pragma once

#include <functional>

#include <QWidget>

class QMouseEvent;
class QPainter;

namespace servoprog {

class Picture : public QWidget {
  Q_OBJECT

 public:
  // Draws the picture into the given rectangle (the whole control).
  using Painter = std::function<void(QPainter&, const QRect&)>;

  explicit Picture(QWidget* parent, Painter painter = {});

 signals:
  // A press and release of the left button inside the control.
  void clicked();
  // Any button; the window is dragged from here.
  void mousePressed(QMouseEvent* event);
  void mouseMoved(QMouseEvent* event);
  void mouseReleased(QMouseEvent* event);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  Painter painter_;
};

}  // namespace servoprog
