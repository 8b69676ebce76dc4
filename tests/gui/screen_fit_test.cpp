// SPDX-License-Identifier: GPL-3.0-or-later
// The main window on a real X server (Xvfb) with a small screen, as ctest runs
// it at 1366 x 768 and 1024 x 600: it opens wholly on the screen (a screen
// lower than the window gets a shorter log), and a text box's key bindings of
// the desktop yield to the commands'.
#include <algorithm>
#include <cstdint>
#include <memory>

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QScreen>
#include <QtTest>

#include "gui/editor_binding.h"
#include "gui/main_window.h"
#include "link/hid_device.h"
#include "support/fake_clock.h"

namespace {

// A bus with no devices.
class NoDevices final : public servoprog::HidDeviceController {
 public:
  void SetListener(servoprog::HidListener*) override {}
  void Start() override {}
  void ProcessEvents() override {}
  int EventFd() const override { return -1; }
  bool CheckOutByID(servoprog::HidDevice*& device, std::uint16_t, std::uint16_t) override {
    device = nullptr;
    return false;
  }
  void CheckIn(servoprog::HidDevice*& device) override { device = nullptr; }
};

}  // namespace

class ScreenFitTest : public QObject {
  Q_OBJECT

 private:
  servoprog::testing::FakeClock clock_;
  NoDevices controller_;
  std::unique_ptr<servoprog::TForm1> form_;

  template <typename W>
  W* Child(const char* name) {
    auto* w = form_->findChild<W*>(QString::fromLatin1(name));
    if (!w) qFatal("no control %s", name);
    return w;
  }

 private slots:
  void init() {
    form_ = std::make_unique<servoprog::TForm1>(clock_, controller_, servoprog::Settings());
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
  }
  void cleanup() { form_.reset(); }

  void theWindowOpensOnTheScreen() {
    const QScreen* screen = form_->screen();
    const QString expected = qEnvironmentVariable("SERVOPROG_EXPECT_SCREEN");
    if (!expected.isEmpty()) {
      const QSize size = screen->geometry().size();
      QCOMPARE(QStringLiteral("%1x%2").arg(size.width()).arg(size.height()), expected);
    }
    const QRect available = screen->availableGeometry();
    const QRect frame = form_->frameGeometry();
    // A screen lower than the window takes as many pixels off its log as it
    // needs (1024 x 600: 35), and no more; a higher one none.
    QCOMPARE(frame.size(), QSize(748, std::min(635, available.height())));
    QCOMPARE(Child<QWidget>("cxm1")->height(), 129 - (635 - frame.height()));
    QVERIFY2(available.contains(frame), qPrintable(QStringLiteral("frame %1,%2 %3x%4")
                                                       .arg(frame.x()).arg(frame.y())
                                                       .arg(frame.width()).arg(frame.height())));
    // The controls under the log moved up with the window's bottom: Exit, the
    // link areas and the link icon are wholly on the screen, and the editor
    // panel starts under the log.
    for (const char* name : {"vgcrnrbtnCornerButton6", "Image1", "img7", "imgConn", "rzpnl1"}) {
      auto* w = Child<QWidget>(name);
      const QRect on_screen(w->mapToGlobal(QPoint(0, 0)), w->size());
      QVERIFY2(available.contains(on_screen), name);
    }
    QVERIFY(Child<QWidget>("rzpnl1")->geometry().top() > Child<QWidget>("cxm1")->geometry().bottom());
    // Nothing moved further than it had to: (200, 200) clamped to the screen.
    QCOMPARE(frame.left(), 200);
  }

  // With X11's key bindings a Qt text box deletes its line on Ctrl+U; in an
  // overload box the key runs the firmware update instead, and Ctrl+D
  // Default, and the box keeps its value.
  void commandKeysWinInATextBox() {
    QStringList fired;
    servoprog::TForm1::CommandHooks hooks;
    hooks.imgUPFClick = [&] { fired << QStringLiteral("UPF"); };
    hooks.vgcrnrbtnCornerButton9Click = [&] { fired << QStringLiteral("Default"); };
    form_->SetCommandHooks(hooks);
    Child<QCheckBox>("ckOLpro")->click();
    auto* box = Child<servoprog::ModelSpinBox>("edtL1PWM");
    QApplication::setActiveWindow(form_.get());
    box->setFocus();
    QTest::keyClick(box, Qt::Key_End);
    QTest::keyClick(box, Qt::Key_U, Qt::ControlModifier);
    QTest::keyClick(box, Qt::Key_D, Qt::ControlModifier);
    QCOMPARE(fired, QStringList({"UPF", "Default"}));
    QCOMPARE(box->text(), QStringLiteral("60.0 %"));
  }
};

QTEST_MAIN(ScreenFitTest)
#include "screen_fit_test.moc"
