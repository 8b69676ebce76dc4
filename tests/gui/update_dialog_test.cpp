// SPDX-License-Identifier: GPL-3.0-or-later
// The update confirmation dialog TForm2 on the offscreen platform: its layout,
// where it sits, each way a showing ends, and dragging.
#include <functional>

#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include "firmware/update_question.h"
#include "gui/update_dialog.h"

using servoprog::TForm2;
using servoprog::UpdateAnswer;

class UpdateDialogTest : public QObject {
  Q_OBJECT

 private:
  template <typename T>
  static T* Child(TForm2& form, const char* name) {
    T* w = form.findChild<T*>(QString::fromLatin1(name));
    if (w == nullptr) qFatal("no control %s", name);
    return w;
  }
  // Runs `action` once the modal showing has started.
  static UpdateAnswer AskAnd(TForm2& form, const QString& question, QPoint main, std::function<void()> action) {
    // Runs `action` from a zero-delay timer, which fires inside the event loop of the modal
    // showing that AskModal starts. At that moment it records whether the dialog is visible and
    // modal. Every caller's action ends the showing with a click, btn1Click, Escape or close. If
    // the timer found the dialog not shown modally, the result is -1 instead of the answer, so the
    // caller's comparison with Yes, No or Closed fails.
    bool shown = false;
    QTimer::singleShot(0, &form, [&form, &shown, action] {
      shown = form.isVisible() && form.isModal();
      action();
    });
    // AskModal returns only once the showing has ended, so by then the timer lambda has run and
    // `shown` is set.
    const UpdateAnswer answer = form.AskModal(question, main);
    if (!shown) qWarning("the dialog was not shown modally");
    return shown ? answer : UpdateAnswer(-1);
  }

 private slots:
  void layoutOfTheTable() {
    TForm2 form;
    QCOMPARE(form.objectName(), QStringLiteral("Form2"));
    QCOMPARE(form.windowTitle(), QStringLiteral("Form2"));
    QVERIFY(form.windowFlags().testFlag(Qt::FramelessWindowHint));
    // The picture img1 covers the whole 442 x 196 dialog (checked below), which is what lets it
    // serve as the drag handle in dragsByItsPictureWithAnyButton.
    QCOMPARE(form.size(), QSize(442, 196));
    QVERIFY(!form.isVisible());
    QCOMPARE(form.Confirmed, false);
    QCOMPARE(Child<QWidget>(form, "img1")->geometry(), QRect(0, 0, 442, 196));
    auto* label = Child<QLabel>(form, "ilbl1");
    QCOMPARE(label->geometry(), QRect(16, 48, 417, 64));
    QVERIFY(label->wordWrap());
    QCOMPARE(label->font().pixelSize(), 13);
    auto* yes = Child<QPushButton>(form, "btn1");
    auto* no = Child<QPushButton>(form, "btn2");
    QCOMPARE(yes->geometry(), QRect(56, 138, 113, 33));
    QCOMPARE(no->geometry(), QRect(264, 138, 113, 33));
    QCOMPARE(yes->text(), QStringLiteral("Yes"));
    QCOMPARE(no->text(), QStringLiteral("No"));
    QVERIFY(yes->font().bold());
    // Tab order goes from Yes straight to No.
    QCOMPARE(yes->nextInFocusChain(), static_cast<QWidget*>(no));
  }

  void theQuestionAsItStands() {
    // Pins the exact wording that UpdateQuestion builds, with the module name placed between "[ "
    // and " ]".
    const std::string q = servoprog::UpdateQuestion("SV2020");
    QCOMPARE(QString::fromStdString(q),
             QStringLiteral("Unable to determine the current module model.The firmware you currently select is suitable "
                            "for module [ SV2020 ].If you select an inappropriate firmware to update to the current "
                            "module, it may cause damage.Please select YES to update, else please choose No."));
    // An empty module name still keeps both spaces around the brackets' inside.
    QVERIFY(servoprog::UpdateQuestion("").find("[  ]") != std::string::npos);
  }

  // All of the question shows with the font the label is given: Arial (or
  // what fontconfig offers for it) and DejaVu Sans, the fallback of a machine
  // without a font of Arial's metrics, whose lines wrap sooner.
  void theWholeQuestionFitsItsLabel_data() {
    QTest::addColumn<QString>("family");
    QTest::addColumn<QString>("module");
    QTest::newRow("Arial") << QStringLiteral("Arial") << QStringLiteral("SV2020");
    QTest::newRow("DejaVu Sans") << QStringLiteral("DejaVu Sans") << QStringLiteral("SV2020");
    QTest::newRow("DejaVu Sans, long module name") << QStringLiteral("DejaVu Sans")
                                                   << QStringLiteral("SERVO-MODULE-2020-XL");
  }
  // The label only gets its text during a showing, so the measuring happens inside the action. The
  // bounding rect of the word-wrapped text, laid into the label's contents rect with the label's
  // alignment, must fit inside that rect. Clicking No then ends the showing.
  void theWholeQuestionFitsItsLabel() {
    QFETCH(QString, family);
    QFETCH(QString, module);
    TForm2 form;
    auto* label = Child<QLabel>(form, "ilbl1");
    QFont font = label->font();
    font.setFamily(family);
    label->setFont(font);
    const QString question = QString::fromStdString(servoprog::UpdateQuestion(module.toStdString()));
    QRect box;
    QRect inside;
    QRect place;
    // Position (0, 0) is arbitrary here, because this test checks the label's size, not where the
    // dialog sits.
    AskAnd(form, question, QPoint(0, 0), [&] {
      inside = label->contentsRect();
      box = QFontMetrics(label->font()).boundingRect(inside, int(label->alignment()) | Qt::TextWordWrap,
                                                     label->text());
      place = label->geometry();
      QTest::mouseClick(Child<QPushButton>(form, "btn2"), Qt::LeftButton);
    });
    QCOMPARE(label->text(), question);
    QVERIFY2(inside.contains(box), qPrintable(QStringLiteral("text %1x%2 in a label %3x%4")
                                                  .arg(box.width()).arg(box.height())
                                                  .arg(inside.width()).arg(inside.height())));
    // The label stays clear of the buttons and inside the dialog.
    QVERIFY(place.bottom() < Child<QPushButton>(form, "btn1")->y());
    QVERIFY(form.rect().contains(place));
  }

  // The dialog sits at a fixed offset of (170, 200) from the main window's corner. For (100, 50)
  // that gives (270, 250); for a frame corner of (40, 30) it gives (210, 230).
  void yesPlacesItOverTheMainWindowAndConfirms() {
    TForm2 form;
    const QString question = QString::fromStdString(servoprog::UpdateQuestion("AB12"));
    QString shown;
    QPoint at;
    const UpdateAnswer answer = AskAnd(form, question, QPoint(100, 50), [&] {
      shown = Child<QLabel>(form, "ilbl1")->text();
      at = form.pos();
      QTest::mouseClick(Child<QPushButton>(form, "btn1"), Qt::LeftButton);
    });
    QCOMPARE(answer, UpdateAnswer::Yes);
    QCOMPARE(form.Confirmed, true);
    QCOMPARE(shown, question);
    QCOMPARE(at, QPoint(270, 250));
    QVERIFY(!form.isVisible());

    // Placed over a main window widget by its frame's corner.
    QWidget main(nullptr, Qt::FramelessWindowHint);
    main.setGeometry(40, 30, 200, 100);
    // Calling the slot btn1Click directly ends the showing the same way a mouse click on Yes does.
    QCOMPARE(AskAnd(form, question, main.frameGeometry().topLeft(), [&] { at = form.pos(); form.btn1Click(); }),
             UpdateAnswer::Yes);
    QCOMPARE(at, QPoint(210, 230));
  }

  // A No answer clears Confirmed even when an earlier Yes had set it.
  void noDeclinesEvenAfterAnEarlierYes() {
    TForm2 form;
    form.Confirmed = true;
    const UpdateAnswer answer =
        AskAnd(form, QStringLiteral("q"), QPoint(0, 0),
               [&] { QTest::mouseClick(Child<QPushButton>(form, "btn2"), Qt::LeftButton); });
    QCOMPARE(answer, UpdateAnswer::No);
    QCOMPARE(form.Confirmed, false);
  }

  void closingWithoutAnAnswerKeepsTheLastOne_data() {
    QTest::addColumn<bool>("before");
    QTest::addColumn<bool>("escape");
    QTest::newRow("fresh, closed") << false << false;
    QTest::newRow("after yes, closed") << true << false;
    QTest::newRow("after yes, escape") << true << true;
  }

  // Closing or Escape returns Closed and leaves Confirmed untouched. It stays false on a fresh
  // dialog and stays true after an earlier Yes.
  void closingWithoutAnAnswerKeepsTheLastOne() {
    QFETCH(bool, before);
    QFETCH(bool, escape);
    TForm2 form;
    if (before) {
      QCOMPARE(AskAnd(form, QStringLiteral("q"), QPoint(0, 0), [&] { form.btn1Click(); }), UpdateAnswer::Yes);
    }
    const UpdateAnswer answer = AskAnd(form, QStringLiteral("q"), QPoint(0, 0), [&] {
      if (escape) QTest::keyClick(&form, Qt::Key_Escape);
      else form.close();
    });
    QCOMPARE(answer, UpdateAnswer::Closed);
    QCOMPARE(form.Confirmed, before);
  }

  void dragsByItsPictureWithAnyButton_data() {
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::newRow("left") << Qt::LeftButton;
    QTest::newRow("right") << Qt::RightButton;
    QTest::newRow("middle") << Qt::MiddleButton;
  }

  // The press, move and release are sent straight to img1 with sendEvent, so no real pointer is
  // needed. The move event carries the held button in its buttons field, so all three rows
  // exercise the same path. Moving by (30, 45) from a dialog at (100, 100) must leave it at (130,
  // 145).
  void dragsByItsPictureWithAnyButton() {
    QFETCH(Qt::MouseButton, button);
    TForm2 form;
    form.move(100, 100);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    auto* img1 = Child<QWidget>(form, "img1");
    const QPointF local(20, 20);
    const QPointF global = img1->mapToGlobal(local);
    QMouseEvent press(QEvent::MouseButtonPress, local, global, button, button, Qt::NoModifier);
    QApplication::sendEvent(img1, &press);
    const QPointF to = global + QPointF(30, 45);
    QMouseEvent move(QEvent::MouseMove, img1->mapFromGlobal(to), to, Qt::NoButton, button, Qt::NoModifier);
    QApplication::sendEvent(img1, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, img1->mapFromGlobal(to), to, button, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(img1, &release);
    QCOMPARE(form.pos(), QPoint(130, 145));
    // The controls keep their places in it.
    QCOMPARE(Child<QPushButton>(form, "btn1")->geometry(), QRect(56, 138, 113, 33));
  }
};

QTEST_MAIN(UpdateDialogTest)
#include "update_dialog_test.moc"
