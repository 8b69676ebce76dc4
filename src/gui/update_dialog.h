// SPDX-License-Identifier: GPL-3.0-or-later
// TForm2: the modal confirmation dialog of the firmware update. Created hidden
// at start-up as Form2 and shown again for every question; it keeps its last
// caption, place and answer between showings.
#pragma once

#include <QDialog>
#include <QPoint>

#include "firmware/update_answer.h"

class QLabel;
class QMouseEvent;
class QPushButton;

namespace servoprog {

class Picture;


class TForm2 : public QDialog {
  Q_OBJECT

 public:
  explicit TForm2(QWidget* parent = nullptr);

  // The user's last answer: false at creation, true after "Yes", false after
  // "No". A showing closed without either button leaves it as it was.
  bool Confirmed = false;

  // Where the dialog sits over the main window: its top-left corner plus this.
  static constexpr QPoint kOffset{170, 200};

  // Puts `question` into ilbl1, places the dialog at `main_top_left` +
  // (170, 200) in screen pixels, shows it modally and returns how it ended.
  // Closed (Escape, the window manager) is no answer: callers that must not
  // go on without one treat it as No, whatever Confirmed still holds.
  UpdateAnswer AskModal(const QString& question, QPoint main_top_left);
  // The same, placed over `main_window`.
  UpdateAnswer AskModal(const QString& question, const QWidget& main_window);
  // Puts `question` into ilbl1 so that all of it shows with the font in use:
  // the label grows into the free space above the buttons when the text needs
  // it, and the text gets smaller only when even that is not enough.
  void SetQuestion(const QString& question);

 public slots:
  void btn1Click();  // "Yes"
  void btn2Click();  // "No"
  void img1MouseDown(QMouseEvent* event);

 private:
  void DragMove(QMouseEvent* event);

  Picture* img1 = nullptr;
  QLabel* ilbl1 = nullptr;
  QPushButton* btn1 = nullptr;
  QPushButton* btn2 = nullptr;
  UpdateAnswer answer_ = UpdateAnswer::Closed;
  bool dragging_ = false;
  QPoint drag_offset_;
};

}  // namespace servoprog
