// SPDX-License-Identifier: GPL-3.0-or-later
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

  // Makes the picture a link the keyboard reaches: Tab stops on it (a frame
  // shows the focus), Space or Enter clicks it, and screen readers call it `name`.
  void MakeLink(const QString& name);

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
  void keyPressEvent(QKeyEvent* event) override;

 private:
  Painter painter_;
};

}  // namespace servoprog
