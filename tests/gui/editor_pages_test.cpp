// SPDX-License-Identifier: GPL-3.0-or-later
// The editor pages on the offscreen platform: every control of the table has
// its widget, the user's moves reach the models and their labels, the models'
// changes reach the widgets without echo, the poll switches the page and sets
// the Default button, and the file dialogs carry the core's filters.
#include <memory>
#include <optional>

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QStackedWidget>
#include <QTimer>
#include <QtTest>

#include "app/programmer.h"
#include "gui/editor_binding.h"
#include "gui/file_dialogs.h"
#include "gui/main_window.h"
#include "params/param_editor.h"
#include "sim/emulated_adapter.h"
#include "support/fake_clock.h"

using servoprog::ControlId;
using servoprog::ControlKind;
using servoprog::kEditorControls;
using servoprog::ParamBlock;
using servoprog::ParamEditor;
using servoprog::TForm1;

namespace {

// Both filters use the core's text form of alternating caption and pattern separated by '|'. The
// dialog test expects kOpenFilter to split into two Qt name filters, and DefaultSuffix to reduce
// it to "svo".
constexpr char kOpenFilter[] = "Servo config file(*.svo)|*.svo|Servo firewire file(*.sfw)|*.sfw";
constexpr char kSaveFilter[] = "Servo config file(*.svo)|*.svo";

// Starts from DefaultServo so every other field keeps its default, then sets only the family and
// the two production-date bytes. The poll test relies on these: family 4 lands on the reduced
// page, and the date decides the Default button (April 2020 keeps it off, May 2020 turns it on).
servoprog::ServoScenario Servo(std::uint8_t family, std::uint8_t year, std::uint8_t month) {
  servoprog::ServoScenario s = servoprog::DefaultServo();
  s.family = family;
  s.params[servoprog::field::ProdYear] = year;
  s.params[servoprog::field::ProdMonth] = month;
  return s;
}

// A full block for the pictures and the tests: overload on, narrow band.
ParamBlock SampleBlock() {
  using namespace servoprog;
  // Value-initialised, so every field not set below is zero.
  ParamBlock b{};
  b[field::Flags] = FlagOverload | FlagNarrowBand | FlagSoftStart | FlagLostPpmHold;
  // Angle and its copy get the same value. After ShowParams the angle slider reads 90 even though
  // narrow band is on, so loading a block does not halve the angle the way ticking ckNB does.
  b[field::Angle] = b[field::AngleCopy] = 90;
  b[field::Neutral] = 128 + 12;
  b[field::Sensitivity] = 0x30;
  b[field::Pwm1] = 230;
  // Damping1 is written through WriteU16 as a two-byte value, not by a single index like the
  // fields above.
  WriteU16(b, field::Damping1, 260);
  // The six bytes go to consecutive fields starting at OlPwm1. The model test expects the block to
  // give back 74 in OlPwm3 and to show it as 29.0 % in edtL3PWM.
  const std::uint8_t levels[] = {153, 15, 102, 49, 74, 102};
  for (std::size_t i = 0; i < 6; ++i) b[field::OlPwm1 + i] = levels[i];
  b[field::OlTime1] = 15;
  return b;
}

}  // namespace

// Each test gets a fresh fake clock, emulated controller and window. init removes the servo from
// the default scenario, so the window starts with no servo attached.
class EditorPagesTest : public QObject {
  Q_OBJECT

 private:
  // Declared first, so in destruction order the clock outlives the controller and the window that
  // both hold it. cleanup still resets the three explicitly, window first.
  std::unique_ptr<servoprog::testing::FakeClock> clock_;
  std::unique_ptr<servoprog::EmulatedController> controller_;
  std::unique_ptr<TForm1> form_;

  // Looks a widget up by object name and aborts the whole run through qFatal if it is missing, so
  // callers never get a null pointer.
  template <typename W>
  W* Child(const char* name) {
    auto* w = form_->findChild<W*>(QString::fromLatin1(name));
    if (!w) qFatal("no control %s", name);
    return w;
  }
  // The model side the widgets are bound to; tests drive and read it directly to check both
  // directions of the binding.
  ParamEditor& Editor() { return form_->Core().Editor(); }
  // Object name of the page cxpgcntrl1 now shows: "cxtbsht1" for the full page, "cxtbsht4" for the
  // reduced one.
  QString Current() { return Child<QStackedWidget>("cxpgcntrl1")->currentWidget()->objectName(); }

  void Create(servoprog::Scenario scenario = servoprog::DefaultScenario()) {
    form_.reset();  // the window goes before the controller and clock it uses
    controller_.reset();
    // The clock is made before the controller so SetClock can be given its pointer. The window
    // then takes both by reference, which is why they must outlive it.
    clock_ = std::make_unique<servoprog::testing::FakeClock>();
    controller_ = std::make_unique<servoprog::EmulatedController>(std::move(scenario));
    controller_->SetClock(clock_.get());
    form_ = std::make_unique<TForm1>(*clock_, *controller_, servoprog::DefaultSettings());
  }

  // Shows the window and lets the core start; the poll then runs only when
  // the test ticks it.
  void ShowAndStart() {
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    // Spins the event loop until the core has started its poll timer, since the core does not
    // start before the loop runs.
    QTRY_VERIFY(form_->Core().PollTimerRunning());
    Child<QTimer>("tmr1")->stop();
  }

 private slots:
  // C locale so one-decimal text uses '.', which the expected strings assume; cleanup restores it
  // after the German test.
  void initTestCase() { QLocale::setDefault(QLocale::c()); }
  void init() {
    servoprog::Scenario s = servoprog::DefaultScenario();
    // No servo present, so the pages show the editor's initial values.
    s.servo.reset();
    Create(std::move(s));
  }
  void cleanup() {
    form_.reset();
    controller_.reset();
    clock_.reset();
    // Undoes oneDecimalTextFollowsTheLocale so later tests do not build their window under German
    // formatting.
    QLocale::setDefault(QLocale::c());
  }

  void everyControlHasItsWidgetOnItsPageClearOfTheColumnAndBand() {
    // img8's rectangle at the top of cxtbsht1, the same geometry main_window_test lists; no
    // visible control may overlap it.
    const QRect img8(448, 0, 161, 41);
    // Usable area in page coordinates. The width 628 is where the command column starts: vgscn1
    // sits at x 620 in rzpnl1 and the page stack at x -8, so 620 + 8 = 628.
    const QRect usable(0, 41, 628, 314 - 41);
    for (const servoprog::ControlRow& row : kEditorControls) {
      // The table name is copied with an explicit length so no terminator is needed, and constData
      // then gives QVERIFY2 a terminated message.
      const QByteArray name(row.name.data(), static_cast<qsizetype>(row.name.size()));
      auto* w = form_->findChild<QWidget*>(QString::fromLatin1(name));
      QVERIFY2(w, name.constData());
      // The direct parent must be the page slot named in the row, so a control put on the wrong
      // page, or wrapped in an extra container, fails here.
      QCOMPARE(w->parentWidget()->objectName().toStdString(), std::string(servoprog::SlotName(row.page)));
      switch (row.kind) {
        case ControlKind::kTrackBar:
          QVERIFY2(qobject_cast<QSlider*>(w), name.constData());
          // Slider range must equal the table's min and max exactly, because the models clamp to
          // the same bounds.
          QCOMPARE(static_cast<QSlider*>(w)->minimum(), static_cast<int>(row.min));
          QCOMPARE(static_cast<QSlider*>(w)->maximum(), static_cast<int>(row.max));
          break;
        case ControlKind::kCheckBox:
          QVERIFY2(qobject_cast<QCheckBox*>(w), name.constData());
          break;
        case ControlKind::kComboBox:
          QVERIFY2(qobject_cast<QComboBox*>(w), name.constData());
          QVERIFY(!static_cast<QComboBox*>(w)->isEditable());
          break;
        case ControlKind::kSpinBox:
          QVERIFY2(qobject_cast<servoprog::ModelSpinBox*>(w), name.constData());
          break;
        case ControlKind::kLabel:
          QVERIFY2(qobject_cast<QLabel*>(w), name.constData());
          break;
      }
      // Hidden state mirrors the table's visible flag. Only visible controls are held to the
      // layout checks, since hidden ones may lie anywhere.
      QCOMPARE(w->isHidden(), !row.visible);
      if (row.visible) {
        QVERIFY2(usable.contains(w->geometry()), name.constData());
        QVERIFY2(!img8.intersects(w->geometry()), name.constData());
      }
    }
    // Start-up restyling: caption labels and the boxes in white bold Arial 13 px.
    for (const char* name : {"lbl2", "lbl5", "lbl7", "ckOLpro", "ckNB"}) {
      const QFont f = Child<QWidget>(name)->font();
      QCOMPARE(f.pixelSize(), 13);
      QVERIFY(f.bold());
      QCOMPARE(Child<QWidget>(name)->palette().color(QPalette::WindowText), QColor(Qt::white));
    }
    // Caption labels get the dark band colour as background behind their white text.
    QCOMPARE(Child<QLabel>("lbl2")->palette().color(QPalette::Window), QColor(71, 80, 86));
    // Restyling covers all level boxes alike, so the second and third boxes match the first in
    // font and palette.
    QCOMPARE(Child<QWidget>("edtL2Time")->font(), Child<QWidget>("edtL1Time")->font());
    QCOMPARE(Child<QWidget>("edtL3PWM")->palette(), Child<QWidget>("edtL1Time")->palette());
  }

  void startUpShowsTheInitialValues() {
    QCOMPARE(Child<QLabel>("lbl2")->text(), QStringLiteral("Servo Angle: 22"));
    QCOMPARE(Child<QLabel>("lbl3")->text(), QStringLiteral("PWM Power: 39.2 %"));
    QCOMPARE(Child<QLabel>("lbl5")->text(), QStringLiteral("Sensitivity: High"));
    QCOMPARE(Child<QLabel>("lbl12")->text(), QStringLiteral("ProPTL: 6.0 s"));
    QCOMPARE(Child<QSlider>("rztrDamping")->value(), 50);
    // Level boxes show one decimal and a " %" suffix, and time boxes end in " S", unlike the
    // ProPTL label's " s".
    QCOMPARE(Child<QDoubleSpinBox>("edtL1PWM")->text(), QStringLiteral("60.0 %"));
    QCOMPARE(Child<QDoubleSpinBox>("edtL3Time")->text(), QStringLiteral("10.5 S"));
    // Level boxes start disabled; ticking ckOLpro enables them, as the next test shows.
    QVERIFY(!Child<QDoubleSpinBox>("edtL1PWM")->isEnabled());
    QCOMPARE(Child<QComboBox>("cbbLostPPM")->currentText(), QStringLiteral("Release"));
    QCOMPARE(Current(), QStringLiteral("cxtbsht1"));
  }

  void userMovesReachTheModelsAndTheirLabels() {
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    auto* angle = Child<QSlider>("rztrAngle");
    // Key events need focus. One Right press moves the slider one step, from 22 to 23, and the
    // model and its label follow.
    angle->setFocus();
    QTest::keyClick(angle, Qt::Key_Right);
    QCOMPARE(Editor().rztrAngle().Position(), 23);
    QCOMPARE(Child<QLabel>("lbl2")->text(), QStringLiteral("Servo Angle: 23"));

    // Narrow band by the mouse: the rule disables SSR and halves the angle.
    auto* nb = Child<QCheckBox>("ckNB");
    // Clicks near the left edge, at mid-height, where the check indicator is drawn.
    QTest::mouseClick(nb, Qt::LeftButton, {}, QPoint(8, nb->height() / 2));
    QVERIFY(Editor().ckNB().Checked());
    QVERIFY(!Child<QCheckBox>("ckSSR")->isEnabled());
    // Halving 23 truncates 11.5 to 11, and the label shows the new value.
    QCOMPARE(angle->value(), 11);
    QCOMPARE(Child<QLabel>("lbl2")->text(), QStringLiteral("Servo Angle: 11"));

    // Overload on, then a typed level.
    auto* ol = Child<QCheckBox>("ckOLpro");
    QTest::mouseClick(ol, Qt::LeftButton, {}, QPoint(8, ol->height() / 2));
    auto* pwm = Child<QDoubleSpinBox>("edtL1PWM");
    QVERIFY(pwm->isEnabled());
    pwm->setFocus();
    // Selecting all makes the typed digits replace the whole "60.0 %" text; Return then commits
    // 45.5 to the model.
    pwm->selectAll();
    QTest::keyClicks(pwm, QStringLiteral("45.5"));
    QTest::keyClick(pwm, Qt::Key_Return);
    QCOMPARE(Editor().edtL1PWM().Value(), 45.5);
    QCOMPARE(pwm->text(), QStringLiteral("45.5 %"));
    // Up steps the box by one tenth, so the model's display text moves from 45.5 % to 45.6 %.
    QTest::keyClick(pwm, Qt::Key_Up);
    QCOMPARE(Editor().edtL1PWM().DisplayText(), std::string("45.6 %"));

    auto* lost = Child<QComboBox>("cbbLostPPM");
    // A programmatic index change reaches the model as well, not only one made with the keyboard
    // or mouse.
    lost->setCurrentIndex(2);
    QCOMPARE(Editor().cbbLostPPM().ItemIndex(), 2);

    auto* ptl = Child<QSlider>("rztr2");
    // The label shows the position divided by ten with one decimal: 150 gives "15.0 s", just as
    // the initial 60 gave "6.0 s".
    ptl->setValue(150);
    QCOMPARE(Editor().rztr2().Position(), 150);
    QCOMPARE(Child<QLabel>("lbl12")->text(), QStringLiteral("ProPTL: 15.0 s"));
  }

  void modelChangesReachTheWidgetsWithoutEcho() {
    int changes = 0;
    // Counts every change notification the editor emits, whatever its source.
    Editor().AddObserver([&changes](servoprog::Control&, servoprog::ControlChange) { ++changes; });
    auto* pwm = Child<QSlider>("rztrPWM");
    // Must stay at zero: the binding sets the slider without emitting valueChanged, which would
    // otherwise send the value back to the model as a second change.
    QSignalSpy moved(pwm, &QSlider::valueChanged);
    Editor().rztrPWM().SetPosition(128);
    QCOMPARE(pwm->value(), 128);
    QCOMPARE(Child<QLabel>("lbl3")->text(), QStringLiteral("PWM Power: 50.2 %"));
    QCOMPARE(moved.count(), 0);
    QCOMPARE(changes, 2);  // the position and its label, nothing echoed back

    // A block's level is held exactly; the box shows one decimal and gives
    // the exact value back when the user confirms it unchanged.
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    // Loads the block into the models; the widgets follow through the binding.
    form_->Core().Editor().ShowParams(SampleBlock());
    const double exact = Editor().edtL3PWM().Value();
    // The model keeps the converted value unrounded; only the box's text is rounded to one
    // decimal.
    QCOMPARE(exact, static_cast<double>(servoprog::OverloadPwmToPercent(74)));
    auto* l3 = Child<QDoubleSpinBox>("edtL3PWM");
    QVERIFY(l3->isEnabled());
    QCOMPARE(l3->text(), QStringLiteral("29.0 %"));
    l3->setFocus();
    // Return on unchanged text, then moving focus away, ends the edit. The value must stay exact
    // rather than become the parsed 29.0.
    QTest::keyClick(l3, Qt::Key_Return);
    Child<QSlider>("rztrAngle")->setFocus();
    QCOMPARE(Editor().edtL3PWM().Value(), exact);
    ParamBlock collected = SampleBlock();
    // Writes the models back into a copy of the block. The byte survives as 74 only because the
    // exact value was kept through the edit.
    Editor().CollectParams(collected);
    QCOMPARE(collected[servoprog::field::OlPwm3], std::uint8_t{74});

    // FlagNarrowBand from the block ticks ckNB, and the same rule as a user tick disables ckSSR.
    QVERIFY(Child<QCheckBox>("ckNB")->isChecked());
    QVERIFY(!Child<QCheckBox>("ckSSR")->isEnabled());
    QCOMPARE(Child<QSlider>("rztrAngle")->value(), 90);
    QCOMPARE(Child<QComboBox>("cbbLostPPM")->currentIndex(), 1);
  }

  void thePollSwitchesThePageAndSetsTheDefaultButton() {
    servoprog::Scenario s = servoprog::DefaultScenario();
    // Family 4 with a date of January 2021; the extra bytes below show up on the reduced page's
    // controls.
    s.servo = Servo(4, 21, 1);
    s.servo->params[servoprog::field::Pwm1] = 200;
    s.servo->params[servoprog::field::OlTime1] = 75;
    Create(std::move(s));
    ShowAndStart();
    // One tick of the poll finds the servo, switches to the reduced page and loads its values:
    // Pwm1 200 onto rztr3, and OlTime1 75 onto rztr2 as "7.5 s".
    form_->tmr1Timer();
    QCOMPARE(Current(), QStringLiteral("cxtbsht4"));
    QCOMPARE(Child<QSlider>("rztr3")->value(), 200);
    QCOMPARE(Child<QLabel>("lbl12")->text(), QStringLiteral("ProPTL: 7.5 s"));
    // Only a full module made from May 2020 on may be reset.
    QVERIFY(!Child<QPushButton>("vgcrnrbtnCornerButton9")->isEnabled());

    // Each swap is unplug, tick, plug, tick, so the poll runs once with no servo before it finds
    // the next one.
    controller_->UnplugServo();
    form_->tmr1Timer();
    // A full module from April 2020 shows the full page but keeps Default disabled, one month
    // before the boundary.
    controller_->PlugServo(Servo(3, 20, 4));
    form_->tmr1Timer();
    QCOMPARE(Current(), QStringLiteral("cxtbsht1"));
    QVERIFY(!Child<QPushButton>("vgcrnrbtnCornerButton9")->isEnabled());

    controller_->UnplugServo();
    form_->tmr1Timer();
    // May 2020 is the first month that enables Default.
    controller_->PlugServo(Servo(3, 20, 5));
    form_->tmr1Timer();
    QCOMPARE(Current(), QStringLiteral("cxtbsht1"));
    QVERIFY(Child<QPushButton>("vgcrnrbtnCornerButton9")->isEnabled());
  }

  void viewSelectsPagesAndButtonsBySlot() {
    // SetActivePage and SetButtonEnabled are the view calls the core makes; each slot maps to the
    // widget of the same name.
    form_->SetActivePage(servoprog::PageSlot::kReduced);
    QCOMPARE(Current(), QStringLiteral("cxtbsht4"));
    form_->SetActivePage(servoprog::PageSlot::kFull);
    QCOMPARE(Current(), QStringLiteral("cxtbsht1"));
    form_->SetButtonEnabled(servoprog::ButtonSlot::kDefault, false);
    QVERIFY(!Child<QPushButton>("vgcrnrbtnCornerButton9")->isEnabled());
    form_->SetButtonEnabled(servoprog::ButtonSlot::kDefault, true);
    QVERIFY(Child<QPushButton>("vgcrnrbtnCornerButton9")->isEnabled());
  }

  void commandButtonsRunTheCoresHandlers() {
    // Without an adapter, Read and Write refuse with their own lines.
    servoprog::Scenario s = servoprog::DefaultScenario();
    // No adapter, so Read and Write each log their refusal.
    s.adapter.plugged = false;
    Create(std::move(s));
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    QTest::mouseClick(Child<QPushButton>("vgcrnrbtnCornerButton1"), Qt::LeftButton);
    QTest::mouseClick(Child<QPushButton>("vgcrnrbtnCornerButton2"), Qt::LeftButton);
    // Three lines: the start-up line, then one error for Read and one for Write, in click order.
    QCOMPARE(form_->LogLines().size(), 3);
    QVERIFY(form_->LogLines()[1].startsWith(QStringLiteral("Error 01:")));
    QVERIFY(form_->LogLines()[2].startsWith(QStringLiteral("Error 05:")));
  }

  void fileDialogsCarryTheCoresFilters() {
    QStringList filters;
    QString selected;
    QFileDialog::AcceptMode mode{};
    bool confirm_overwrite = true;
    QString suffix = QStringLiteral("unset");
    std::optional<QString> answer = QStringLiteral("/tmp/chosen.svo");
    // Replaces the modal dialog: the runner records how the dialog was set up and returns answer,
    // where nullopt stands for cancel.
    form_->SetFileDialogRunner([&](QFileDialog& d) {
      filters = d.nameFilters();
      selected = d.selectedNameFilter();
      mode = d.acceptMode();
      confirm_overwrite = !d.testOption(QFileDialog::DontConfirmOverwrite);
      suffix = d.defaultSuffix();
      return answer;
    });
    // With two filters, index 2 selects the .sfw one, so the index counts from 1.
    QCOMPARE(form_->AskOpenFile(kOpenFilter, 2), std::optional<std::string>("/tmp/chosen.svo"));
    QCOMPARE(filters, (QStringList{"Servo config file(*.svo)", "Servo firewire file(*.sfw)"}));
    QCOMPARE(selected, QStringLiteral("Servo firewire file(*.sfw)"));
    QCOMPARE(mode, QFileDialog::AcceptOpen);

    answer.reset();
    // A cancelled save yields nullopt. The dialog is set to save mode, still confirms overwriting,
    // and appends "svo" to a bare name.
    QCOMPARE(form_->AskSaveFile(kSaveFilter), std::nullopt);
    QCOMPARE(filters, QStringList{"Servo config file(*.svo)"});
    QCOMPARE(mode, QFileDialog::AcceptSave);
    QVERIFY(confirm_overwrite);
    QCOMPARE(suffix, QStringLiteral("svo"));

    // Several patterns are joined by spaces inside parentheses after the caption; a trailing
    // caption with no pattern is dropped; a caption that already has parentheses is kept as it
    // stands.
    QCOMPARE(servoprog::NameFiltersFromText("Text|*.txt;*.log|Bare"), QStringList{"Text (*.txt *.log)"});
    QCOMPARE(servoprog::NameFiltersFromText("All(*.*)|*.*"), QStringList{"All(*.*)"});
  }

  // Save adds .svo to a name typed without an extension, so Open lists the
  // file, and replaces an existing file only after a yes.
  void saveAddsTheExtensionAndAsksBeforeReplacing() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString typed;
    // The lambda reads typed by reference when the dialog runs, so later assignments to typed
    // change the answer.
    form_->SetFileDialogRunner([&](QFileDialog&) { return std::optional<QString>(typed); });
    typed = dir.filePath(QStringLiteral("myservo"));
    // The Save button asks for a name, adds the extension, and writes the file.
    QTest::mouseClick(Child<QPushButton>("vgcrnrbtnCornerButton4"), Qt::LeftButton);
    QVERIFY(QFileInfo::exists(dir.filePath(QStringLiteral("myservo.svo"))));
    // The bare name as typed is not created.
    QVERIFY(!QFileInfo::exists(typed));

    // The name now names a file: the question comes first, and No keeps it.
    QFile old(dir.filePath(QStringLiteral("myservo.svo")));
    QVERIFY(old.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Known contents, so a replaced file can be detected afterwards.
    old.write("kept");
    old.close();
    QStringList asked;
    QMessageBox::StandardButton reply = QMessageBox::No;
    QTimer answer;  // until the question is up; it holds its own event loop
    QObject::connect(&answer, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr) return;
      asked << box->text();
      // Clicks whichever button reply names when the box appears, so setting reply before the next
      // call changes the answer.
      box->button(reply)->click();
    });
    answer.start(5);
    // No cancels the save, and the check below shows the old contents are still there.
    QCOMPARE(form_->AskSaveFile(kSaveFilter), std::nullopt);
    QCOMPARE(asked, QStringList{"myservo.svo already exists.\nDo you want to replace it?"});
    QVERIFY(old.open(QIODevice::ReadOnly));
    QCOMPARE(old.readAll(), QByteArray("kept"));
    old.close();
    reply = QMessageBox::Yes;
    // Yes returns the path, in the same encoding QFile::encodeName gives the core.
    QCOMPARE(form_->AskSaveFile(kSaveFilter), std::optional<std::string>(QFile::encodeName(old.fileName()).toStdString()));
    QCOMPARE(asked.size(), 2);

    // Names with an extension of their own are taken as typed, and asked about by the dialog.
    const std::pair<const char*, const char*> names[] = {
        {"/d/myservo", "/d/myservo.svo"}, {"/d/my.servo", "/d/my.servo"}, {"/d/x.svo", "/d/x.svo"},
        {"/d/.servo", "/d/.servo.svo"},   {"/d.x/servo", "/d.x/servo.svo"},
    };
    // A leading dot (".servo") does not count as an extension, a dot in a directory ("d.x") is
    // ignored, and an existing extension, even a different one, is kept.
    for (const auto& [in, out] : names)
      QCOMPARE(servoprog::WithDefaultSuffix(QString::fromLatin1(in), QStringLiteral("svo")), QString::fromLatin1(out));
    QCOMPARE(servoprog::DefaultSuffix(kOpenFilter), QStringLiteral("svo"));
    // A filter with only a wildcard pattern gives no default suffix.
    QCOMPARE(servoprog::DefaultSuffix("All(*.*)|*.*"), QString());
  }

  void oneDecimalTextFollowsTheLocale() {
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // Rebuilds the window after the locale change, so its text is formatted under the German
    // default.
    init();
    QCOMPARE(Child<QLabel>("lbl3")->text(), QStringLiteral("PWM Power: 39,2 %"));
    QCOMPARE(Child<QDoubleSpinBox>("edtL1Time")->text(), QStringLiteral("1,5 S"));
    QCOMPARE(Editor().DecimalSeparator(), std::string(","));
  }

  // With SERVOPROG_SCREENSHOT_DIR set, saves both pages as they look with a servo.
  void screenshots() {
    const QByteArray dir = qgetenv("SERVOPROG_SCREENSHOT_DIR");
    // Runs only when a directory is given; otherwise the test is skipped, not failed.
    if (dir.isEmpty()) QSKIP("SERVOPROG_SCREENSHOT_DIR not set");
    servoprog::Scenario s = servoprog::DefaultScenario();
    servoprog::ServoScenario servo = Servo(3, 21, 6);
    servo.params = SampleBlock();
    const char name[] = "SV-1270*";
    // Copies exactly eight bytes of the name, without its terminator, into the name field.
    for (std::size_t i = 0; i < 8; ++i) servo.params[servoprog::field::NameChars + i] = static_cast<std::uint8_t>(name[i]);
    servo.params[servoprog::field::ProdYear] = 21;
    servo.params[servoprog::field::ProdMonth] = 6;
    servo.params[servoprog::field::ProdDay] = 14;
    s.servo = servo;
    Create(std::move(s));
    ShowAndStart();
    form_->tmr1Timer();
    QCOMPARE(Current(), QStringLiteral("cxtbsht1"));
    QVERIFY(form_->grab().save(QString::fromLocal8Bit(dir) + QStringLiteral("/editor-full.png")));

    // Family 4 with only FlagInvert switches the same servo onto the reduced page for the second
    // picture.
    servo.family = 4;
    servo.params[servoprog::field::Flags] = servoprog::FlagInvert;
    servo.params[servoprog::field::Pwm1] = 200;
    servo.params[servoprog::field::OlTime1] = 75;
    controller_->UnplugServo();
    form_->tmr1Timer();
    controller_->PlugServo(servo);
    form_->tmr1Timer();
    QCOMPARE(Current(), QStringLiteral("cxtbsht4"));
    QVERIFY(form_->grab().save(QString::fromLocal8Bit(dir) + QStringLiteral("/editor-reduced.png")));
  }
};

QTEST_MAIN(EditorPagesTest)
#include "editor_pages_test.moc"
