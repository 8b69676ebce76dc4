// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/update_dialog.h"

#include <algorithm>

#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QWindow>

#include "gui/picture.h"
#include "gui/pictures.h"

namespace servoprog {

namespace {

QFont PixelFont(const QString& family, int px, bool bold) {
  QFont f(family);
  f.setPixelSize(px);
  f.setBold(bold);
  return f;
}

// The question's place as laid out, the font size it is meant for, and the
// smallest it may get; the label keeps this gap to the buttons.
constexpr QRect kQuestionRect(16, 48, 417, 64);
constexpr int kQuestionPx = 13;
constexpr int kSmallestQuestionPx = 9;
constexpr int kGapAboveButtons = 6;

}  // namespace

TForm2::TForm2(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint) {
  setObjectName(QStringLiteral("Form2"));
  setWindowTitle(QStringLiteral("Form2"));
  setModal(true);
  setFixedSize(442, 196);

  img1 = new Picture(this, pictures::PaintDialogPanel);
  img1->setObjectName(QStringLiteral("img1"));
  img1->setGeometry(0, 0, 442, 196);

  ilbl1 = new QLabel(this);
  ilbl1->setObjectName(QStringLiteral("ilbl1"));
  ilbl1->setGeometry(kQuestionRect);
  ilbl1->setFont(PixelFont(QStringLiteral("Arial"), kQuestionPx, false));
  ilbl1->setWordWrap(true);
  ilbl1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  ilbl1->setAttribute(Qt::WA_TranslucentBackground);
  ilbl1->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
  ilbl1->setTextFormat(Qt::PlainText);
  // The caller always replaces this before a showing.
  ilbl1->setText(QStringLiteral("iLabel"));

  btn1 = new QPushButton(QStringLiteral("Yes"), this);
  btn1->setObjectName(QStringLiteral("btn1"));
  btn1->setGeometry(56, 138, 113, 33);
  btn2 = new QPushButton(QStringLiteral("No"), this);
  btn2->setObjectName(QStringLiteral("btn2"));
  btn2->setGeometry(264, 138, 113, 33);
  for (QPushButton* b : {btn1, btn2}) b->setFont(PixelFont(QStringLiteral("MS Sans Serif"), 13, true));
  setTabOrder(btn1, btn2);

  connect(btn1, &QPushButton::clicked, this, &TForm2::btn1Click);
  connect(btn2, &QPushButton::clicked, this, &TForm2::btn2Click);
  connect(img1, &Picture::mousePressed, this, &TForm2::img1MouseDown);
  connect(img1, &Picture::mouseMoved, this, &TForm2::DragMove);
  connect(img1, &Picture::mouseReleased, this, [this] { dragging_ = false; });
}

void TForm2::SetQuestion(const QString& question) {
  // Where Arial is missing, the font that stands in for it may set the lines
  // farther apart or wrap them sooner, and a fourth line would be cut off at
  // the label's bottom edge.
  const int room = btn1->y() - kGapAboveButtons - kQuestionRect.top();
  const int flags = int(ilbl1->alignment()) | Qt::TextWordWrap;
  QFont font = ilbl1->font();
  int height = 0;
  for (int px = kQuestionPx; px >= kSmallestQuestionPx; --px) {
    font.setPixelSize(px);
    height = QFontMetrics(font).boundingRect(QRect(0, 0, kQuestionRect.width(), 4 * room), flags, question).height();
    if (height <= room) break;
  }
  ilbl1->setFont(font);
  ilbl1->setGeometry(kQuestionRect.adjusted(0, 0, 0, std::clamp(height, kQuestionRect.height(), room) -
                                                         kQuestionRect.height()));
  ilbl1->setText(question);
}

UpdateAnswer TForm2::AskModal(const QString& question, QPoint main_top_left) {
  SetQuestion(question);
  // Top edge first, then the left edge, both relative to the main window.
  move(x(), main_top_left.y() + kOffset.y());
  move(main_top_left.x() + kOffset.x(), y());
  answer_ = UpdateAnswer::Closed;
  btn1->setFocus();
  exec();
  return answer_;
}

UpdateAnswer TForm2::AskModal(const QString& question, const QWidget& main_window) {
  return AskModal(question, main_window.frameGeometry().topLeft());
}

void TForm2::btn1Click() {
  Confirmed = true;
  answer_ = UpdateAnswer::Yes;
  close();
}

void TForm2::btn2Click() {
  Confirmed = false;
  answer_ = UpdateAnswer::No;
  close();
}

void TForm2::img1MouseDown(QMouseEvent* event) {
  // Any button drags, as a press on a caption would.
  if (QWindow* window = windowHandle(); window && window->startSystemMove()) return;
  dragging_ = true;
  drag_offset_ = event->globalPosition().toPoint() - pos();
}

void TForm2::DragMove(QMouseEvent* event) {
  if (!dragging_) return;
  if (event->buttons() == Qt::NoButton) {
    dragging_ = false;
    return;
  }
  move(event->globalPosition().toPoint() - drag_offset_);
}

}  // namespace servoprog
