// SPDX-License-Identifier: GPL-3.0-or-later
// The main window on the offscreen platform: layout, buttons, link areas,
// dragging, the log mirror and the start of the core.
#include <sys/eventfd.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>

#include <QAccessible>
#include <QCheckBox>
#include <QDesktopServices>
#include <QKeySequence>
#include <QImage>
#include <QIcon>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QStackedWidget>
#include <QTimer>
#include <QUrl>
#include <QtTest>

#include "app/command_table.h"
#include "app/programmer.h"
#include "gui/editor_binding.h"
#include "gui/gui_main.h"
#include "gui/main_window.h"
#include "gui/window_placement.h"
#include "link/hid_device.h"
#include "params/param_editor.h"
#include "support/fake_clock.h"

using servoprog::TForm1;

namespace {

// A bus with no devices; counts what the window asks of it.
class FakeController final : public servoprog::HidDeviceController {
 public:
  // A non-blocking eventfd when asked for; otherwise -1, so EventFd reports no descriptor to
  // watch.
  explicit FakeController(bool with_fd) : fd_(with_fd ? ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC) : -1) {}
  ~FakeController() override {
    // Closes only a descriptor that was opened.
    if (fd_ >= 0) ::close(fd_);
  }
  void SetListener(servoprog::HidListener*) override {}
  void Start() override { ++starts; }
  // Counts each call and reads the eventfd counter back to zero, so a signalled descriptor stops
  // being readable; with nothing pending, the non-blocking read simply fails.
  void ProcessEvents() override {
    ++processed;
    std::uint64_t value = 0;
    if (fd_ >= 0) (void)!::read(fd_, &value, sizeof value);
  }
  int EventFd() const override { return fd_; }
  // The bus has no devices: every lookup fails and hands back null.
  bool CheckOutByID(servoprog::HidDevice*& device, std::uint16_t, std::uint16_t) override {
    device = nullptr;
    return false;
  }
  void CheckIn(servoprog::HidDevice*& device) override { device = nullptr; }

  // Makes the eventfd readable, so the window should call ProcessEvents once more. Tests call it
  // only on a controller built with a descriptor.
  void Signal() {
    const std::uint64_t one = 1;
    (void)!::write(fd_, &one, sizeof one);
  }

  // Read by the tests: how often the window started the bus and how often it processed its events.
  int starts = 0;
  int processed = 0;

 private:
  int fd_;
};

// Collects what the window hands to the desktop's browser.
class UrlRecorder : public QObject {
  Q_OBJECT
 public:
  // Every URL handed over, in call order.
  QList<QUrl> opened;
 public slots:
  // Its name matches the method name given to QDesktopServices::setUrlHandler, which invokes it by
  // name.
  void open(const QUrl& url) { opened.append(url); }
};

// Makes a widget claim every key before the window's shortcuts, as the
// desktop's key bindings make a Qt text field claim Ctrl+U and Ctrl+D on X11
// (the offscreen platform binds neither).
class ClaimsEveryKey : public QObject {
 public:
  // Accepting ShortcutOverride claims the key for the widget, which normally keeps the window's
  // shortcut from firing.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::ShortcutOverride) return false;
    event->accept();
    return true;
  }
};

// Every accessible object below `iface` that is on show, with its path of roles.
void CollectAccessible(QAccessibleInterface* iface, QList<QAccessibleInterface*>& out) {
  // Depth first, in child order. An invisible child is skipped together with all of its
  // descendants.
  for (int i = 0; i < iface->childCount(); ++i) {
    QAccessibleInterface* child = iface->child(i);
    if (child == nullptr || child->state().invisible) continue;
    out << child;
    CollectAccessible(child, out);
  }
}

// Object name, numeric role and accessible name, used in failure messages.
QString Describe(QAccessibleInterface* iface) {
  return QStringLiteral("%1 (role %2, name \"%3\")")
      .arg(iface->object() ? iface->object()->objectName() : QStringLiteral("?"))
      .arg(int(iface->role()))
      .arg(iface->text(QAccessible::Name));
}

// Distinct addresses so each link area can be told apart: img7 opens site, Image1 second, and img8
// social.
servoprog::Settings TestSettings() {
  servoprog::Settings s;
  s.url_site = "https://example.com/site";
  s.url_site2 = "https://example.com/second";
  s.url_social = "https://example.com/social";
  return s;
}

// Several passes also run events posted while earlier ones were handled, such as the core's start
// once the loop runs.
void Drain() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

}  // namespace

class MainWindowTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<servoprog::testing::FakeClock> clock_;
  std::unique_ptr<FakeController> controller_;
  std::unique_ptr<TForm1> form_;

  template <typename W>
  W* Child(const char* name) {
    auto* w = form_->findChild<W*>(QString::fromLatin1(name));
    if (!w) qFatal("no control %s", name);
    return w;
  }

  // Shortcuts and keyboard focus need the window to be active, not just exposed.
  void ShowActive() {
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    QApplication::setActiveWindow(form_.get());
    QVERIFY(QTest::qWaitForWindowActive(form_.get()));
  }

  // The names Tab visits from the log panel until it comes back there.
  QStringList TabWalk() {
    // The walk starts at the log panel, so cxm1 heads every list.
    Child<QWidget>("cxm1")->setFocus();
    QStringList visited;
    // The cap of 100 ends a focus cycle that never returns to cxm1, and a null focus ends the walk
    // too.
    for (QWidget* w = QApplication::focusWidget(); w != nullptr && visited.size() < 100;) {
      visited << w->objectName();
      QTest::keyClick(w, Qt::Key_Tab);
      w = QApplication::focusWidget();
      // Stops when focus is back on the log, so cxm1 appears only once.
      if (w == Child<QWidget>("cxm1")) break;
    }
    return visited;
  }

  void Create(bool with_fd, servoprog::Settings settings = TestSettings()) {
    // cleanup resets window, controller and clock in that order before new ones are made.
    cleanup();  // the window goes before the controller and clock it uses
    clock_ = std::make_unique<servoprog::testing::FakeClock>();
    controller_ = std::make_unique<FakeController>(with_fd);
    form_ = std::make_unique<TForm1>(*clock_, *controller_, std::move(settings));
  }

 private slots:
  // No eventfd by default, so the core has nothing to watch unless a test builds one.
  void init() { Create(false); }
  void cleanup() {
    form_.reset();
    controller_.reset();
    clock_.reset();
  }

  void windowIsBorderlessFixedAndPlaced() {
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    QVERIFY(form_->windowFlags().testFlag(Qt::FramelessWindowHint));
    QCOMPARE(form_->objectName(), QStringLiteral("Form1"));
    QCOMPARE(form_->windowTitle(), QStringLiteral("Form1"));
    QCOMPARE(form_->size(), QSize(748, 635));
    // Equal minimum and maximum sizes make the window fixed in size.
    QCOMPARE(form_->minimumSize(), form_->maximumSize());
    // On the offscreen screen the window fits at its designed place.
    QCOMPARE(form_->pos(), QPoint(200, 200));
    QCOMPARE(form_->font().family(), QStringLiteral("MS Sans Serif"));
    QCOMPARE(form_->font().pixelSize(), 11);
  }

  // (200, 200) where the window fits; else moved the least to lie wholly on
  // the available area; a window larger than the area keeps its top-left on it.
  void placementKeepsTheWindowOnTheScreen() {
    // Each axis is clamped on its own. For 1366 x 768, y = 768 - 635 = 133; for 900 wide, x = 900
    // - 748 = 152. On the left screen, x may lie between -1366 and -1366 + 1366 - 748 = -748, so
    // 200 becomes -748, while y 200 fits between 100 and 233.
    const QSize window(748, 635);
    const struct {
      QRect available;
      QPoint expected;
    } cases[] = {
        {{0, 0, 1920, 1080}, {200, 200}},      // fits where it was designed to
        {{0, 0, 948, 835}, {200, 200}},        // fits exactly
        {{0, 0, 1366, 768}, {200, 133}},       // too low: moved up
        {{0, 0, 1366, 740}, {200, 105}},       // a 28-pixel panel at the bottom
        {{0, 32, 1366, 736}, {200, 133}},      // a panel at the top
        {{0, 0, 900, 900}, {152, 200}},        // too narrow: moved left
        {{0, 0, 1280, 720}, {200, 85}},        // 2560 x 1440 at scale 2
        {{0, 0, 1024, 600}, {200, 0}},         // lower than the window: its top on the screen
        {{0, 0, 640, 480}, {0, 0}},            // smaller both ways
        {{1920, 0, 1366, 768}, {1920, 133}},   // a second screen to the right
        {{-1366, 100, 1366, 768}, {-748, 200}},  // one to the left: the nearest place on it
    };
    for (const auto& c : cases)
      QCOMPARE(servoprog::PlaceOnScreen(QPoint(200, 200), window, c.available), c.expected);
  }

  void controlGeometry_data() {
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("geometry");
    struct Row {
      const char* name;
      const char* parent;
      QRect geometry;
    };
    // The row name becomes the data tag, and controlGeometry looks the widget up by that tag.
    // Geometries are relative to the named parent.
    const Row rows[] = {
        {"cxpgcntrl2", "Form1", {-8, 0, 760, 637}},
        {"cxtbsht5", "cxpgcntrl2", {0, 0, 760, 637}},
        {"img2", "cxtbsht5", {0, 601, 760, 36}},
        {"img1", "cxtbsht5", {8, 0, 761, 251}},
        {"img7", "cxtbsht5", {592, 584, 169, 49}},
        {"Image1", "cxtbsht5", {544, 584, 57, 49}},
        {"rzpnl1", "cxtbsht5", {8, 249, 753, 352}},
        {"cxm1", "cxtbsht5", {24, 88, 697, 129}},
        {"imgNoConn", "cxtbsht5", {16, 607, 25, 25}},  // moved from 40 at start-up
        {"imgConn", "cxtbsht5", {16, 607, 25, 25}},
        {"cxpgcntrl1", "rzpnl1", {-8, 0, 761, 353}},
        {"cxtbsht1", "cxpgcntrl1", {0, 0, 761, 353}},
        {"img4", "cxtbsht1", {0, 0, 761, 353}},
        {"img8", "cxtbsht1", {448, 0, 161, 41}},
        {"vgscn1", "rzpnl1", {620, 24, 105, 313}},
        {"vgcrnrbtnCornerButton1", "vgscn1", {10, 7, 80, 28}},
        {"vgcrnrbtnCornerButton2", "vgscn1", {10, 49, 80, 28}},
        {"vgcrnrbtnCornerButton3", "vgscn1", {10, 95, 80, 28}},
        {"vgcrnrbtnCornerButton4", "vgscn1", {10, 139, 80, 28}},
        {"vgcrnrbtnCornerButton5", "vgscn1", {10, 182, 80, 28}},
        {"vgcrnrbtnCornerButton9", "vgscn1", {10, 224, 80, 28}},
        {"vgcrnrbtnCornerButton6", "vgscn1", {10, 265, 80, 28}},
    };
    for (const Row& r : rows) QTest::newRow(r.name) << QString::fromLatin1(r.parent) << r.geometry;
  }

  void controlGeometry() {
    QFETCH(QString, parent);
    QFETCH(QRect, geometry);
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    // The data tag is the widget's object name.
    auto* w = Child<QWidget>(QTest::currentDataTag());
    QVERIFY(w->parentWidget());
    QCOMPARE(w->parentWidget()->objectName(), parent);
    QCOMPARE(w->geometry(), geometry);
  }

  void pagesAndColours() {
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    auto* pages = Child<QStackedWidget>("cxpgcntrl1");
    QCOMPARE(pages->currentWidget()->objectName(), QStringLiteral("cxtbsht1"));
    QStringList names;
    for (int i = 0; i < pages->count(); ++i) names << pages->widget(i)->objectName();
    // Page order in the stack; the page slots name these widgets.
    QCOMPARE(names, (QStringList{"cxtbsht1", "cxtbsht2", "cxtbsht3", "cxtbsht4"}));
    QCOMPARE(Child<QWidget>("img9")->parentWidget()->objectName(), QStringLiteral("cxtbsht4"));
    QCOMPARE(Child<QWidget>("rzpnl1")->palette().color(QPalette::Window), QColor(35, 24, 21));
    QCOMPARE(Child<QWidget>("vgscn1")->palette().color(QPalette::Window), QColor(30, 29, 34));
    // The command column lies over the editor pages.
    auto* rzpnl1 = Child<QWidget>("rzpnl1");
    // The point (660, 100) in rzpnl1 is (40, 76) in vgscn1, inside Button2's rectangle (x 10 to
    // 90, y 49 to 77). So the deepest child there belongs to the column, not to the page behind
    // it.
    QCOMPARE(rzpnl1->childAt(660, 100)->parentWidget()->objectName(), QStringLiteral("vgscn1"));

    auto* log = Child<QPlainTextEdit>("cxm1");
    QVERIFY(log->isReadOnly());
    QCOMPARE(log->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(log->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    QCOMPARE(log->palette().color(QPalette::Base), QColor(42, 42, 42));
    QCOMPARE(log->font().family(), QStringLiteral("Arial"));
    QCOMPARE(log->font().pixelSize(), 13);

    auto* read = Child<QPushButton>("vgcrnrbtnCornerButton1");
    QCOMPARE(read->font().family(), QStringLiteral("Arial"));
    QCOMPARE(read->font().pixelSize(), 14);
    QVERIFY(read->font().bold());
  }

  // The tag is the button's object name; handler names the one hook a click must fire.
  void commandButtonReachesItsHandler_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("handler");
    QTest::newRow("vgcrnrbtnCornerButton1") << "Read" << "imgReadClick";
    QTest::newRow("vgcrnrbtnCornerButton2") << "Write" << "img5Click";
    QTest::newRow("vgcrnrbtnCornerButton3") << "Open" << "imgOpenClick";
    QTest::newRow("vgcrnrbtnCornerButton4") << "Save" << "imgSaveClick";
    QTest::newRow("vgcrnrbtnCornerButton5") << "UPF" << "imgUPFClick";
    QTest::newRow("vgcrnrbtnCornerButton9") << "Default" << "vgcrnrbtnCornerButton9Click";
  }

  void commandButtonReachesItsHandler() {
    QFETCH(QString, text);
    QFETCH(QString, handler);
    QStringList fired;
    // record returns a hook that appends its own name. The six hooks are braced in order, one per
    // command, so a click shows exactly which hook it reached.
    auto record = [&fired](const char* name) { return [&fired, name] { fired << QString::fromLatin1(name); }; };
    form_->SetCommandHooks({record("imgReadClick"), record("img5Click"), record("imgOpenClick"),
                            record("imgSaveClick"), record("imgUPFClick"), record("vgcrnrbtnCornerButton9Click")});
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    auto* button = Child<QPushButton>(QTest::currentDataTag());
    QCOMPARE(button->text(), text);
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(fired, QStringList{handler});
    // A command click must not close the window.
    QVERIFY(form_->isVisible());
  }

  // The command column is the core's command table, top to bottom: caption,
  // what the button does, its shortcut.
  void commandColumnIsTheTable() {
    // Starting at -1 accepts any first position; each later button must sit strictly lower, so
    // table order is top-to-bottom order.
    int above = -1;
    for (const servoprog::CommandRow& c : servoprog::kCommands) {
      const std::string name(servoprog::SlotName(c.button));
      auto* button = Child<QPushButton>(name.c_str());
      QVERIFY2(button != nullptr, name.c_str());
      const QString what = QString::fromUtf8(c.what.data(), qsizetype(c.what.size()));
      QCOMPARE(button->text(), QString::fromUtf8(c.caption.data(), qsizetype(c.caption.size())));
      // The tooltip is "what (shortcut)", with the shortcut rendered as native text from Ctrl plus
      // the table's key.
      const QString key = QKeySequence(Qt::CTRL | Qt::Key(c.window_key)).toString(QKeySequence::NativeText);
      QCOMPARE(button->toolTip(), QStringLiteral("%1 (%2)").arg(what, key));
      QCOMPARE(button->accessibleDescription(), what);
      QVERIFY2(button->y() > above, name.c_str());
      above = button->y();
    }
  }

  // Every command has a shortcut, named in its button's tooltip; the button's
  // caption is its accessible name.
  void shortcutRunsItsCommand_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("handler");
    QTest::newRow("vgcrnrbtnCornerButton1") << int(Qt::Key_R) << "Read" << "imgReadClick";
    QTest::newRow("vgcrnrbtnCornerButton2") << int(Qt::Key_T) << "Write" << "img5Click";
    QTest::newRow("vgcrnrbtnCornerButton3") << int(Qt::Key_O) << "Open" << "imgOpenClick";
    QTest::newRow("vgcrnrbtnCornerButton4") << int(Qt::Key_S) << "Save" << "imgSaveClick";
    QTest::newRow("vgcrnrbtnCornerButton5") << int(Qt::Key_U) << "UPF" << "imgUPFClick";
    QTest::newRow("vgcrnrbtnCornerButton9") << int(Qt::Key_D) << "Default" << "vgcrnrbtnCornerButton9Click";
    // Exit has no hook; an empty handler means the key must close the window instead.
    QTest::newRow("vgcrnrbtnCornerButton6") << int(Qt::Key_Q) << "Exit" << "";
  }

  void shortcutRunsItsCommand() {
    QFETCH(int, key);
    QFETCH(QString, text);
    QFETCH(QString, handler);
    QStringList fired;
    auto record = [&fired](const char* name) { return [&fired, name] { fired << QString::fromLatin1(name); }; };
    form_->SetCommandHooks({record("imgReadClick"), record("img5Click"), record("imgOpenClick"),
                            record("imgSaveClick"), record("imgUPFClick"), record("vgcrnrbtnCornerButton9Click")});
    ShowActive();
    auto* button = Child<QPushButton>(QTest::currentDataTag());
    const QString shortcut = QKeySequence(Qt::CTRL | Qt::Key(key)).toString(QKeySequence::NativeText);
    QVERIFY2(button->toolTip().endsWith(QStringLiteral("(%1)").arg(shortcut)), qPrintable(button->toolTip()));
    QCOMPARE(button->accessibleName(), text);

    // A disabled command ignores its shortcut as it ignores clicks.
    button->setEnabled(false);
    // Sent to the window, not the button, so only the shortcut can run the command.
    QTest::keyClick(form_.get(), Qt::Key(key), Qt::ControlModifier);
    QCOMPARE(fired, QStringList{});
    QVERIFY(form_->isVisible());

    button->setEnabled(true);
    QTest::keyClick(form_.get(), Qt::Key(key), Qt::ControlModifier);
    // With the button enabled again, the same key runs its hook, or closes the window for Exit.
    if (handler.isEmpty()) {
      QVERIFY(!form_->isVisible());  // Exit
    } else {
      QCOMPARE(fired, QStringList{handler});
      QVERIFY(form_->isVisible());
    }
  }

  // With the caret in an overload box, a command's key runs the command; the
  // box neither edits its text nor changes its value.
  void commandKeysWinInsideAnOverloadBox_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("handler");
    QTest::newRow("Ctrl+D") << int(Qt::Key_D) << "vgcrnrbtnCornerButton9Click";
    QTest::newRow("Ctrl+U") << int(Qt::Key_U) << "imgUPFClick";
    QTest::newRow("Ctrl+R") << int(Qt::Key_R) << "imgReadClick";
    QTest::newRow("Ctrl+T") << int(Qt::Key_T) << "img5Click";
    QTest::newRow("Ctrl+O") << int(Qt::Key_O) << "imgOpenClick";
    QTest::newRow("Ctrl+S") << int(Qt::Key_S) << "imgSaveClick";
  }

  void commandKeysWinInsideAnOverloadBox() {
    QFETCH(int, key);
    QFETCH(QString, handler);
    QStringList fired;
    auto record = [&fired](const char* name) { return [&fired, name] { fired << QString::fromLatin1(name); }; };
    form_->SetCommandHooks({record("imgReadClick"), record("img5Click"), record("imgOpenClick"),
                            record("imgSaveClick"), record("imgUPFClick"), record("vgcrnrbtnCornerButton9Click")});
    ShowActive();
    // Ticking overload protection enables the level boxes so edtL1PWM can take focus.
    Child<QCheckBox>("ckOLpro")->click();
    auto* box = Child<servoprog::ModelSpinBox>("edtL1PWM");
    ClaimsEveryKey claims;
    // The box now claims every key through ShortcutOverride, so the window must still give
    // Ctrl+letter to the command.
    box->installEventFilter(&claims);
    box->setFocus();
    // Puts the caret inside the text before the Ctrl key arrives.
    QTest::keyClick(box, Qt::Key_End);
    QTest::keyClick(box, Qt::Key(key), Qt::ControlModifier);
    QCOMPARE(fired, QStringList{handler});
    // Neither the text nor the model value moved from 60.0.
    QCOMPARE(box->text(), QStringLiteral("60.0 %"));
    // At returns the generic control; edtL1PWM is a RealSpinBox, hence the cast.
    QCOMPARE(static_cast<const servoprog::RealSpinBox&>(form_->Core().Editor().At(servoprog::ControlId::edtL1PWM)).Value(),
             60.0);
  }

  // A box shows the value it holds: emptied and left, it shows it again; a
  // number typed but not confirmed is what a command then works with.
  void overloadBoxNeverShowsAnotherValueThanItHolds() {
    const auto& level1 =
        static_cast<const servoprog::RealSpinBox&>(form_->Core().Editor().At(servoprog::ControlId::edtL1PWM));
    double seen = 0;
    TForm1::CommandHooks hooks;
    // Only the Save hook is set; it records the model value at the moment the command runs.
    hooks.imgSaveClick = [&] { seen = level1.Value(); };
    form_->SetCommandHooks(hooks);
    ShowActive();
    Child<QCheckBox>("ckOLpro")->click();
    auto* box = Child<servoprog::ModelSpinBox>("edtL1PWM");
    box->setFocus();
    box->selectAll();
    QTest::keyClick(box, Qt::Key_Backspace);
    // An emptied box shows empty text while it has focus.
    QCOMPARE(box->text(), QString());
    QTest::keyClick(box, Qt::Key_Tab);
    QVERIFY(!box->hasFocus());
    // Leaving an empty box restores its text and leaves the value at 60.0, so empty input is not
    // taken as 0.
    QCOMPARE(box->text(), QStringLiteral("60.0 %"));
    QCOMPARE(level1.Value(), 60.0);

    box->setFocus();
    box->selectAll();
    // Typed without Return; clicking Save commits 45 before the hook runs, so the hook sees 45 and
    // the box is reformatted to "45.0 %".
    QTest::keyClicks(box, QStringLiteral("45"));
    QTest::mouseClick(Child<QPushButton>("vgcrnrbtnCornerButton4"), Qt::LeftButton);
    QCOMPARE(seen, 45.0);
    QCOMPARE(box->text(), QStringLiteral("45.0 %"));

    // The same through the shortcut, with a box emptied: the command sees the held value.
    box->selectAll();
    QTest::keyClick(box, Qt::Key_Backspace);
    seen = 0;
    // The shortcut takes the same path as the click: the emptied box gives up nothing new, so the
    // command sees 45 and the box shows it again.
    QTest::keyClick(box, Qt::Key_S, Qt::ControlModifier);
    QCOMPARE(seen, 45.0);
    QCOMPARE(box->text(), QStringLiteral("45.0 %"));
  }

  // Tab walks the window in reading order and reaches every control on show.
  void tabReachesEveryControlInReadingOrder() {
    ShowActive();
    // The command column and then the two link areas below it end every walk.
    const QStringList commands = {"vgcrnrbtnCornerButton1", "vgcrnrbtnCornerButton2", "vgcrnrbtnCornerButton3",
                                  "vgcrnrbtnCornerButton4", "vgcrnrbtnCornerButton5", "vgcrnrbtnCornerButton9",
                                  "vgcrnrbtnCornerButton6", "Image1", "img7"};
    const QStringList full = QStringList{"cxm1", "img8", "rztrAngle", "rztrNeutral", "rztrDamping", "rztrPWM",
                                         "rztrSensi", "ckSoftStart", "ckInv", "ckNB", "ckSSR", "ckOLpro",
                                         "cbbLostPPM"} + commands;
    QCOMPARE(TabWalk(), full);
    // The overload boxes join once overload protection is ticked.
    Child<QCheckBox>("ckOLpro")->click();
    QStringList with_levels = full;
    qsizetype at = with_levels.indexOf("cbbLostPPM");
    // at++ inserts the six boxes before cbbLostPPM in the order listed.
    for (const char* box : {"edtL1PWM", "edtL1Time", "edtL2PWM", "edtL2Time", "edtL3PWM", "edtL3Time"})
      with_levels.insert(at++, QString::fromLatin1(box));
    QCOMPARE(TabWalk(), with_levels);
    // On the reduced page only its own controls take part.
    form_->SetActivePage(servoprog::PageSlot::kReduced);
    // img8 and the full page's controls drop out; only ck1, rztr3 and rztr2 come between the log
    // and the commands.
    QCOMPARE(TabWalk(), QStringList({"cxm1", "ck1", "rztr3", "rztr2"}) + commands);
  }

  // Screen readers: on both pages every control on show has a name and the
  // role of what it is; the panels are groupings, never windows.
  void everyControlHasARoleAndAName() {
    ShowActive();
    // Ticking overload protection puts the level boxes on show, so they are checked too.
    Child<QCheckBox>("ckOLpro")->click();  // the overload boxes on show
    for (auto page : {servoprog::PageSlot::kFull, servoprog::PageSlot::kReduced}) {
      form_->SetActivePage(page);
      QAccessibleInterface* root = QAccessible::queryAccessibleInterface(form_.get());
      QCOMPARE(root->role(), QAccessible::Window);
      QList<QAccessibleInterface*> all;
      CollectAccessible(root, all);
      int interactive = 0;
      for (QAccessibleInterface* iface : all) {
        const QAccessible::Role role = iface->role();
        // Every object on show, focusable or not, needs a real role; panels must not report Window
        // or Client.
        QVERIFY2(role != QAccessible::Window && role != QAccessible::Client && role != QAccessible::NoRole,
                 qPrintable(Describe(iface)));
        // Names and known roles are required only of focusable objects.
        if (!iface->state().focusable) continue;
        ++interactive;
        QVERIFY2(!iface->text(QAccessible::Name).trimmed().isEmpty(), qPrintable(Describe(iface)));
        const bool known = role == QAccessible::Button || role == QAccessible::Link || role == QAccessible::Slider ||
                           role == QAccessible::CheckBox || role == QAccessible::ComboBox ||
                           role == QAccessible::SpinBox || role == QAccessible::EditableText;
        QVERIFY2(known, qPrintable(Describe(iface)));
      }
      // Lower bounds on the focusable count: at least 28 on the full page and 13 on the reduced
      // page.
      QVERIFY(interactive >= (page == servoprog::PageSlot::kFull ? 28 : 13));
    }
  }

  // What a screen reader says of the controls: the label's words, the
  // shortcut as a key binding, links that can be pressed.
  void controlsSayWhatTheirLabelsSay() {
    QStringList fired;
    TForm1::CommandHooks hooks;
    hooks.imgReadClick = [&] { fired << QStringLiteral("read"); };
    form_->SetCommandHooks(hooks);
    UrlRecorder recorder;
    // Sends https URLs to the recorder instead of a browser; the handler is removed before the
    // comparison so later tests are not affected.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &recorder, "open");
    const auto a11y = [this](const char* name) { return QAccessible::queryAccessibleInterface(Child<QWidget>(name)); };
    const struct {
      const char* control;
      QAccessible::Role role;
      const char* name;
      const char* value;
    } rows[] = {
        {"rztrAngle", QAccessible::Slider, "Servo Angle", "22"},
        {"rztrPWM", QAccessible::Slider, "PWM Power", "39.2 %"},
        {"rztrSensi", QAccessible::Slider, "Sensitivity", "High"},
        {"rztr2", QAccessible::Slider, "ProPTL", "6.0 s"},
        {"edtL1PWM", QAccessible::SpinBox, "Level 1 power (%)", "60.0 %"},
        {"edtL3Time", QAccessible::SpinBox, "Level 3 time (s)", "10.5 S"},
        {"cbbLostPPM", QAccessible::ComboBox, "Lose PPM Protection", "Release"},
        {"cxm1", QAccessible::EditableText, "Log", nullptr},
        {"ckNB", QAccessible::CheckBox, "Narrow Band", nullptr},
        {"img7", QAccessible::Link, "Visit our website", nullptr},
        {"vgscn1", QAccessible::Grouping, "Commands", nullptr},
        {"rzpnl1", QAccessible::Grouping, "", nullptr},
    };
    // A row with a null value checks only role and name; rzpnl1 is expected to have an empty name.
    for (const auto& r : rows) {
      QAccessibleInterface* iface = a11y(r.control);
      QCOMPARE(iface->role(), r.role);
      QCOMPARE(iface->text(QAccessible::Name), QString::fromLatin1(r.name));
      if (r.value) QCOMPARE(iface->text(QAccessible::Value), QString::fromLatin1(r.value));
    }
    // The accessible value follows the slider, the same 128 to 50.2 % conversion the model test
    // shows.
    Child<QSlider>("rztrPWM")->setValue(128);
    QCOMPARE(a11y("rztrPWM")->text(QAccessible::Value), QStringLiteral("50.2 %"));
    // A screen reader that names a control by its label hears the bar's value too.
    const auto labels = a11y("rztrPWM")->relations(QAccessible::Label);
    QCOMPARE(labels.size(), 1);
    QCOMPARE(labels.front().first->text(QAccessible::Name), QStringLiteral("PWM Power: 50.2 %"));

    QAccessibleActionInterface* read = a11y("vgcrnrbtnCornerButton1")->actionInterface();
    QVERIFY(read != nullptr);
    QCOMPARE(read->keyBindingsForAction(QAccessibleActionInterface::pressAction()),
             QStringList{QKeySequence(Qt::CTRL | Qt::Key_R).toString(QKeySequence::NativeText)});
    // The press action runs the same hook as a click.
    read->doAction(QAccessibleActionInterface::pressAction());
    QCOMPARE(fired, QStringList{"read"});
    QAccessibleInterface* site = a11y("img7");
    QVERIFY(site->state().focusable && site->state().linked);
    site->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    QCOMPARE(recorder.opened, QList<QUrl>{QUrl("https://example.com/site")});
  }

  // A line a command adds to the log is announced where the focus is.
  void newLogLinesAreAnnounced() {
    QStringList announced;
    // Intercepts accessibility updates and keeps only text inserted into the log panel.
    form_->SetAccessibilityUpdate([&](QAccessibleEvent& e) {
      if (e.type() == QAccessible::TextInserted && e.object() == Child<QWidget>("cxm1"))
        announced << static_cast<QAccessibleTextInsertEvent&>(e).textInserted();
    });
    // The note goes through the core's log into the panel, which announces the inserted line.
    form_->Core().AppendNote("Error 01:Please check connect of module!");
    QCOMPARE(announced, QStringList{"Error 01:Please check connect of module!"});
  }

  // The focus shows on the log and on the command buttons: a frame at least
  // 3:1 against what lies beside it.
  void focusIsVisible() {
    ShowActive();
    const auto luminance = [](QColor c) {
      // sRGB channel linearisation: values up to 0.03928 scale linearly, larger ones follow the
      // 2.4 power curve, as in the WCAG relative-luminance formula.
      const auto lin = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
      return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
    };
    const auto contrast = [&](QColor a, QColor b) {
      const double la = luminance(a), lb = luminance(b);
      // Ratio of the lighter luminance plus 0.05 to the darker plus 0.05; it ranges from 1 to 21.
      return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
    };
    for (const char* name : {"vgcrnrbtnCornerButton1", "cxm1"}) {
      QWidget* w = Child<QWidget>(name);
      w->setFocus();
      QVERIFY(w->hasFocus());
      const QImage focused = w->grab().toImage();
      // The frame pixel sits at the left edge, half-way down.
      const QColor edge = focused.pixelColor(0, focused.height() / 2);
      // Centre column, four pixels down: just inside the frame.
      const QColor inside = focused.pixelColor(focused.width() / 2, 4);
      // The parent's grab starts three pixels left of the widget, so its first column lies beside
      // the frame.
      const QImage around = w->parentWidget()->grab(w->geometry().adjusted(-3, 0, 0, 0)).toImage();
      const QColor beside = around.pixelColor(0, around.height() / 2);
      QVERIFY2(contrast(edge, inside) >= 3.0, qPrintable(QStringLiteral("%1: %2 on %3").arg(name, edge.name(), inside.name())));
      QVERIFY2(contrast(edge, beside) >= 3.0, qPrintable(QStringLiteral("%1: %2 by %3").arg(name, edge.name(), beside.name())));
    }
  }

  // The link areas take Space and Enter like a click.
  void linkAreasOpenFromTheKeyboard() {
    UrlRecorder recorder;
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &recorder, "open");
    ShowActive();
    // Space then Return on each of the three areas gives two opens each, six in all.
    for (const char* name : {"img8", "Image1", "img7"}) {
      Child<QWidget>(name)->setFocus();
      QTest::keyClick(Child<QWidget>(name), Qt::Key_Space);
      QTest::keyClick(Child<QWidget>(name), Qt::Key_Return);
    }
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    QCOMPARE(recorder.opened.size(), 6);
    QCOMPARE(Child<QWidget>("img7")->accessibleName(), QStringLiteral("Visit our website"));
  }

  void windowCarriesTheProgramIcon() {
    const QIcon icon = form_->windowIcon();
    QVERIFY(!icon.isNull());
    // servoprog.svg: a rounded dark square (#231815) with a grey servo body.
    const QImage image = icon.pixmap(64, 64).toImage();
    QCOMPARE(image.size(), QSize(64, 64));
    QCOMPARE(image.pixelColor(32, 8), QColor(0x23, 0x18, 0x15));
    QCOMPARE(image.pixelColor(45, 25), QColor(0x48, 0x51, 0x57));
    // The corner pixel falls outside the rounded square, so it is fully transparent.
    QCOMPARE(image.pixelColor(1, 1).alpha(), 0);
  }

  void exitClosesTheWindow() {
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    auto* exit = Child<QPushButton>("vgcrnrbtnCornerButton6");
    QCOMPARE(exit->text(), QStringLiteral("Exit"));
    QTest::mouseClick(exit, Qt::LeftButton);
    QVERIFY(!form_->isVisible());
  }

  // An exception from a hook is caught; its message goes to the error display and the window stays
  // open.
  void handlerExceptionIsShownAndTheWindowGoesOn() {
    QStringList shown;
    form_->SetErrorDisplay([&shown](const QString& m) { shown << m; });
    TForm1::CommandHooks hooks;
    hooks.imgOpenClick = [] { throw std::runtime_error("Cannot open file \"x.svo\""); };
    form_->SetCommandHooks(hooks);
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    QTest::mouseClick(Child<QPushButton>("vgcrnrbtnCornerButton3"), Qt::LeftButton);
    QCOMPARE(shown, QStringList{"Cannot open file \"x.svo\""});
    QVERIFY(form_->isVisible());
  }

  void startUpStateWithoutAdapter() {
    // No events have run yet, so the core has not started and only the first line is logged.
    QCOMPARE(form_->LogLines(), QStringList{"V0.48"});
    QCOMPARE(Child<QPlainTextEdit>("cxm1")->toPlainText(), QStringLiteral("V0.48"));
    // Both pages start their info labels with the prefix and no value.
    const std::pair<const char*, const char*> labels[] = {
        {"cxlblServoName", "Servo Name: "}, {"cxlblManuf", "Manufacture: "}, {"cxlblFirm", "Firmware: "},
        {"cxlbl5", "Servo Name: "},         {"cxlbl6", "Manufacture: "},     {"cxlbl7", "Firmware: "},
    };
    for (const auto& [name, prefix] : labels) {
      auto* label = Child<QLabel>(name);
      QCOMPARE(label->text(), QString::fromLatin1(prefix));
      QCOMPARE(label->font().family(), QStringLiteral("Arial"));
      QCOMPARE(label->font().pixelSize(), 12);
      QVERIFY(label->font().bold());
    }
    QCOMPARE(Child<QLabel>("cxlblFirm")->parentWidget()->objectName(), QStringLiteral("cxtbsht1"));
    QCOMPARE(Child<QLabel>("cxlbl7")->parentWidget()->objectName(), QStringLiteral("cxtbsht4"));
    // The poll timer stays off until the core starts it.
    QVERIFY(!Child<QTimer>("tmr1")->isActive());
  }

  void coreStartsOnceTheLoopRunsAndFollowsTheEventFd() {
    Create(true);
    QCOMPARE(controller_->starts, 0);  // not before the event loop runs
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    Drain();
    QCOMPARE(controller_->starts, 1);
    const int after_start = controller_->processed;
    // Starting processes the bus events at least once.
    QVERIFY(after_start >= 1);
    controller_->Signal();
    Drain();
    // One signal leads to exactly one more ProcessEvents.
    QCOMPARE(controller_->processed, after_start + 1);
    form_->hide();
    form_->show();
    Drain();
    // Hiding and showing again does not start the bus a second time.
    QCOMPARE(controller_->starts, 1);
  }

  // The keyboard's first stop when the window opens is Read.
  void focusStartsOnRead() {
    ShowActive();
    QWidget* focus = QApplication::focusWidget();
    QVERIFY(focus != nullptr);
    // Compared through SlotName, so the expected name is the one the core uses for Read.
    QCOMPARE(focus->objectName().toStdString(), std::string(servoprog::SlotName(servoprog::ButtonSlot::kRead)));
  }

  // Without an adapter the start-up lines are followed by the one hint; with
  // the advice on an adapter that cannot be opened, that advice stands alone.
  void noAdapterHintFollowsTheStartUpLines() {
    Create(true);
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    Drain();
    QCOMPARE(controller_->starts, 1);
    // Without an adapter, the hint follows the start-up line.
    const QStringList expected = {"V0.48", servoprog::kNoAdapterHint};
    QCOMPARE(form_->LogLines(), expected);
    // A later bus event does not repeat the hint.
    controller_->Signal();
    Drain();
    QCOMPARE(form_->LogLines(), expected);

    Create(true);
    // When advice is given, it is logged in place of the hint.
    form_->SetAccessAdvice([] { return std::string("run servoprog doctor"); });
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    Drain();
    QCOMPARE(form_->LogLines(), QStringList({"V0.48", "run servoprog doctor"}));
  }

  void accessAdviceIsLoggedOnceWhileNoAdapterIsReady() {
    Create(true);
    QString advice = QStringLiteral("run servoprog doctor");
    int asked = 0;
    form_->SetAccessAdvice([&] {
      ++asked;
      return advice.toStdString();
    });
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    Drain();
    controller_->Signal();
    Drain();
    // The advice function is asked at start and again after the signal, yet its line appears only
    // once.
    QVERIFY(asked >= 2);
    QCOMPARE(form_->LogLines().count(advice), 1);
    // The line goes through the core's log, so the panel and the log agree.
    QStringList core_lines;
    for (const std::string& line : form_->Core().GetLog().Lines()) core_lines << QString::fromStdString(line);
    QCOMPARE(form_->LogLines(), core_lines);
  }

  void linkStateShowsOneIconAtLeft16() {
    auto* conn = Child<QWidget>("imgConn");
    auto* noconn = Child<QWidget>("imgNoConn");
    QVERIFY(!noconn->isHidden());
    QVERIFY(conn->isHidden());
    // The no-link icon starts at x 16; both icons share the position (16, 607).
    QCOMPARE(noconn->x(), 16);
    form_->ShowLinkState(true);
    QVERIFY(!conn->isHidden());
    QVERIFY(noconn->isHidden());
    QCOMPARE(conn->pos(), QPoint(16, 607));
    form_->ShowLinkState(false);
    QVERIFY(conn->isHidden());
    QVERIFY(!noconn->isHidden());
    QCOMPARE(noconn->pos(), QPoint(16, 607));
  }

  void pollTimerRunsTmr1Every300ms() {
    auto* tmr1 = Child<QTimer>("tmr1");
    // SetPollTimer starts tmr1 at 300 ms and stops it again.
    form_->SetPollTimer(true);
    QVERIFY(tmr1->isActive());
    QCOMPARE(tmr1->interval(), 300);
    form_->SetPollTimer(false);
    QVERIFY(!tmr1->isActive());
  }

  void logPanelMirrorsEveryChange() {
    auto* log = Child<QPlainTextEdit>("cxm1");
    auto check = [&](const QStringList& expected) {
      QCOMPARE(form_->LogLines(), expected);
      QCOMPARE(log->toPlainText(), expected.join(QLatin1Char('\n')));
    };
    form_->LogCleared();
    check({});
    // On an empty log the replace acts as an append.
    form_->LogLastReplaced("first");  // on an empty log: the line is simply added
    check({"first"});
    form_->LogAppended("Adapter plug-in!");
    form_->LogAppended("Update 10%");
    // Each replace overwrites the last line, so only "Update 100%" remains of the progress lines.
    form_->LogLastReplaced("Update 20%");
    form_->LogLastReplaced("Update 100%");
    check({"first", "Adapter plug-in!", "Update 100%"});
    // The empty line is then replaced, so "Update 100%" stays and "Success Update!" follows it.
    form_->LogAppended("");
    form_->LogLastReplaced("Success Update!");
    check({"first", "Adapter plug-in!", "Update 100%", "Success Update!"});
    form_->LogRefresh();
    form_->LogRefresh();  // coalesced; changes nothing
    check({"first", "Adapter plug-in!", "Update 100%", "Success Update!"});
    form_->LogCleared();
    form_->LogAppended("Info:Adapter");
    check({"Info:Adapter"});
  }

  void longLinesWrapAndTheLogFollowsTheEnd() {
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    auto* log = Child<QPlainTextEdit>("cxm1");
    // A 400-character line must wrap, leaving the horizontal bar with no range; the 40 short lines
    // make the log taller than its panel.
    form_->LogAppended(std::string(400, 'x'));
    for (int i = 0; i < 40; ++i) form_->LogAppended("line " + std::to_string(i));
    Drain();
    QCOMPARE(log->horizontalScrollBar()->maximum(), 0);
    QVERIFY(log->verticalScrollBar()->maximum() > 0);
    // The vertical bar ends at its maximum: the panel follows the newest line.
    QCOMPARE(log->verticalScrollBar()->value(), log->verticalScrollBar()->maximum());
  }

  void labelsFollowTheCore() {
    form_->LabelChanged(servoprog::LabelSlot::kFullFirmware, "Firmware: V02010A");
    QCOMPARE(Child<QLabel>("cxlblFirm")->text(), QStringLiteral("Firmware: V02010A"));
  }

  // Every slot the core can name is a widget of the window, under its own name.
  void everySlotIsBoundToItsWidget() {
    auto name = [](auto slot) { return std::string(servoprog::SlotName(slot)); };
    for (auto slot : servoprog::AllSlots<servoprog::LabelSlot>()) {
      // A distinct text per slot shows each call reached its own label.
      const std::string text = "caption " + name(slot);
      form_->LabelChanged(slot, text);
      QCOMPARE(Child<QLabel>(name(slot).c_str())->text().toStdString(), text);
    }
    for (auto slot : servoprog::AllSlots<servoprog::ButtonSlot>()) {
      form_->SetButtonEnabled(slot, false);
      QVERIFY2(!Child<QPushButton>(name(slot).c_str())->isEnabled(), name(slot).c_str());
      form_->SetButtonEnabled(slot, true);
      QVERIFY(Child<QPushButton>(name(slot).c_str())->isEnabled());
    }
    auto* pages = Child<QStackedWidget>("cxpgcntrl1");
    for (auto slot : servoprog::AllSlots<servoprog::PageSlot>()) {
      form_->SetActivePage(slot);
      QCOMPARE(pages->currentWidget()->objectName().toStdString(), name(slot));
    }
    for (auto slot : servoprog::AllSlots<servoprog::IconSlot>()) QVERIFY(Child<QWidget>(name(slot).c_str()) != nullptr);
  }

  void dragAreasMoveTheWindowWithAnyButton_data() {
    QTest::addColumn<QString>("area");
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::newRow("img1 left") << "img1" << Qt::LeftButton;
    QTest::newRow("img1 right") << "img1" << Qt::RightButton;
    QTest::newRow("img2 middle") << "img2" << Qt::MiddleButton;
  }

  void dragAreasMoveTheWindowWithAnyButton() {
    QFETCH(QString, area);
    QFETCH(Qt::MouseButton, button);
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    auto* w = Child<QWidget>(area.toLatin1().constData());
    const QPointF local(100, 10);
    const QPointF global = w->mapToGlobal(local);
    // Events are sent directly so the move can carry a right or middle button in its buttons
    // state.
    QMouseEvent press(QEvent::MouseButtonPress, local, global, button, button, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
    const QPointF to = global + QPointF(30, 45);
    QMouseEvent move(QEvent::MouseMove, w->mapFromGlobal(to), to, Qt::NoButton, button, Qt::NoModifier);
    QApplication::sendEvent(w, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, w->mapFromGlobal(to), to, button, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &release);
    // A move of (30, 45) from the start position (200, 200) gives (230, 245).
    QCOMPARE(form_->pos(), QPoint(230, 245));
    // Moves without a pressed button after the release leave it in place.
    QMouseEvent hover(QEvent::MouseMove, local, global, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &hover);
    QCOMPARE(form_->pos(), QPoint(230, 245));
  }

  void linkAreasOpenTheirPages_data() {
    QTest::addColumn<QString>("url");
    QTest::newRow("img7") << "https://example.com/site";
    QTest::newRow("Image1") << "https://example.com/second";
    QTest::newRow("img8") << "https://example.com/social";
  }

  void linkAreasOpenTheirPages() {
    QFETCH(QString, url);
    UrlRecorder recorder;
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &recorder, "open");
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    auto* area = Child<QWidget>(QTest::currentDataTag());
    // Link areas show the pointing-hand cursor.
    QCOMPARE(area->cursor().shape(), Qt::PointingHandCursor);
    Drain();  // the core has started: the log holds its start-up lines
    const QStringList before = form_->LogLines();
    QTest::mouseClick(area, Qt::LeftButton, {}, QPoint(5, 5));
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    QCOMPARE(recorder.opened, QList<QUrl>{QUrl(url)});
    // A successful open adds nothing to the log.
    QCOMPARE(form_->LogLines(), before);
  }

  // By default the link areas open the installed documentation.
  void linkAreasOpenTheInstalledDocumentationByDefault() {
    // DefaultSettings points the three areas at installed documentation files, in the order img7,
    // Image1, img8.
    Create(false, servoprog::DefaultSettings());
    UrlRecorder recorder;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &recorder, "open");
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    for (const char* name : {"img7", "Image1", "img8"})
      QTest::mouseClick(Child<QWidget>(name), Qt::LeftButton, {}, QPoint(5, 5));
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    QCOMPARE(recorder.opened, (QList<QUrl>{QUrl("file:///usr/share/doc/servoprog/README.md"),
                                           QUrl("file:///usr/share/doc/servoprog/docs/doctor.md"),
                                           QUrl("file:///usr/share/doc/servoprog/docs/gui.md")}));
  }

  void onlyWebAddressesAreHandedToTheDesktop() {
    servoprog::Settings s = TestSettings();
    // A file URL configured for the site link; the recorder for the file scheme must stay empty.
    s.url_site = "file:///etc/passwd";
    Create(false, std::move(s));
    UrlRecorder recorder;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &recorder, "open");
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    QTest::mouseClick(Child<QWidget>("img7"), Qt::LeftButton, {}, QPoint(5, 5));
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    QVERIFY(recorder.opened.isEmpty());
  }

  // Started from the desktop, a bad settings file must be seen, not only
  // written to a terminal nobody reads.
  void startupErrorIsShownInAMessageBox() {
    QString shown;
    QTimer poll;  // until the box is up; it holds its own event loop
    QObject::connect(&poll, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr) return;
      shown = box->text();
      // Accepting closes the box, so ShowStartupError returns.
      box->accept();
    });
    poll.start(5);
    int argc = 1;
    char name[] = "servoprog";
    // A writable argv ending in nullptr, the shape main passes.
    char* argv[] = {name, nullptr};
    servoprog::ShowStartupError(argc, argv, "/x/settings.json: is a directory");
    QCOMPARE(shown, QStringLiteral("/x/settings.json: is a directory"));
  }
};

QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
