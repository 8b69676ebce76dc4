// SPDX-License-Identifier: GPL-3.0-or-later
// The UPF button on the offscreen platform: a whole update against the
// emulator, with the window's buttons disabled, input dropped and device
// notifications held back while it runs.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "app/programmer.h"
#include "cipher/package_cipher.h"
#include "gui/main_window.h"
#include "sim/emulated_adapter.h"
#include "support/fake_clock.h"

using servoprog::TForm1;
using servoprog::UpdateAnswer;

namespace {

// Formats the low byte of `v` as two upper-case hex digits; `t` has room for the two digits and
// the terminator. For example, 0x1AB gives "AB".
std::string Hex2(unsigned v) {
  char t[4];
  std::snprintf(t, sizeof t, "%02X", v & 0xFFu);
  return t;
}

// Builds one Intel HEX data record (type 00): byte count, address high and low, type, data, then a
// checksum. The checksum is the two's complement of the byte sum. When the sum's low byte is 0,
// 0x100 - 0 is 0x100, and Hex2 masks that to "00".
std::string Record(unsigned address, const std::vector<std::uint8_t>& data) {
  unsigned sum = static_cast<unsigned>(data.size()) + (address >> 8) + (address & 0xFF);
  // Hex2(address) keeps only the low address byte because of Hex2's mask.
  std::string line = ":" + Hex2(static_cast<unsigned>(data.size())) + Hex2(address >> 8) + Hex2(address) + "00";
  for (auto b : data) {
    line += Hex2(b);
    sum += b;
  }
  return line + Hex2(0x100 - (sum & 0xFF));
}

// Gives each record its own 16 bytes, which wrap mod 256, so a record written to the wrong flash
// offset would fail the comparison later. For k = 0 the bytes run 1, 14, 27, ...
std::vector<std::uint8_t> Bytes(unsigned k) {
  std::vector<std::uint8_t> d(16);
  for (unsigned i = 0; i < 16; ++i) d[i] = static_cast<std::uint8_t>(k * 7 + i * 13 + 1);
  return d;
}

// The six corner buttons that AllButtonsEnabled checks; Button5 is the one the update test clicks
// to start the update.
const char* const kButtons[] = {"vgcrnrbtnCornerButton1", "vgcrnrbtnCornerButton2", "vgcrnrbtnCornerButton3",
                                "vgcrnrbtnCornerButton4", "vgcrnrbtnCornerButton5", "vgcrnrbtnCornerButton6"};

}  // namespace

class UpdateWindowTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir dir_;
  // These are held by pointer so that Start can build a fresh clock, emulator and window for each
  // test. The form is given references to the clock and controller, which is why cleanup destroys
  // the form first.
  std::unique_ptr<servoprog::testing::FakeClock> clock_;
  std::unique_ptr<servoprog::EmulatedController> controller_;
  std::unique_ptr<TForm1> form_;

  // Joins the lines with CRLF, encrypts the text with the default package key, and writes the
  // result into the temporary directory. The return value is the file's path, which the
  // file-dialog runner hands back.
  QString Package(const QString& name, const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& l : lines) text += l + "\r\n";
    std::vector<std::uint8_t> key(16), package;
    servoprog::StrToHex(servoprog::kDefaultPackageKeyHex, key);
    servoprog::TXAes cipher;
    cipher.EncryptPackage(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                          key, package);
    const QString path = dir_.filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(reinterpret_cast<const char*>(package.data()), static_cast<qint64>(package.size()));
    return path;
  }

  // Waits until the poll timer has started, then stops tmr1. From then on identification happens
  // only when a test calls tmr1Timer itself. The second test relies on this to keep the module
  // unidentified.
  void Start(servoprog::Scenario scenario) {
    clock_ = std::make_unique<servoprog::testing::FakeClock>();
    controller_ = std::make_unique<servoprog::EmulatedController>(std::move(scenario));
    controller_->SetClock(clock_.get());
    form_ = std::make_unique<TForm1>(*clock_, *controller_, servoprog::DefaultSettings());
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    QTRY_VERIFY(form_->Core().PollTimerRunning());
    form_->findChild<QTimer*>("tmr1")->stop();
  }

  // The window steps the update from its event loop: turn it until the run ends.
  void RunUntilUpdateEnds() {
    // The turn cap ends the loop if an update never finishes, so the checks that follow fail
    // instead of hanging.
    for (int turn = 0; turn < 1000000 && form_->UpdateInProgress(); ++turn) QCoreApplication::processEvents();
  }

  // True only if each of the six buttons has the given enabled state.
  bool AllButtonsEnabled(bool enabled) {
    for (const char* name : kButtons)
      if (form_->findChild<QPushButton*>(name)->isEnabled() != enabled) return false;
    return true;
  }

 private slots:
  void cleanup() {
    form_.reset();
    controller_.reset();
    clock_.reset();
  }

  void upfRunsAWholeUpdateWithTheWindowLockedMeanwhile() {
    servoprog::Scenario s = servoprog::DefaultScenario();
    s.servo = servoprog::DefaultServo();
    Start(s);
    // One manual tick identifies the emulated servo, so the update asks no confirmation question.
    form_->tmr1Timer();  // the servo is identified: no question
    std::vector<std::string> lines = {"@0A1Bsv2020", "$0000"};
    // Adds 40 records of 16 bytes at addresses 0, 16, ..., 624; these are checked against the
    // emulated flash below.
    for (unsigned k = 0; k < 40; ++k) lines.push_back(Record(k * 16, Bytes(k)));
    const QString pkg = Package("fw.sfw", lines);

    bool locked_during_choice = false;
    QString filter_shown;
    // The runner stands in for the file dialog. While it runs, the update must already count as in
    // progress with all buttons disabled. A queued close request and a newly plugged device both
    // arrive inside this window.
    form_->SetFileDialogRunner([&](QFileDialog& dialog) -> std::optional<QString> {
      locked_during_choice = form_->UpdateInProgress() && AllButtonsEnabled(false);
      filter_shown = dialog.selectedNameFilter();
      // A close request and a device notification arrive during the run.
      QCoreApplication::postEvent(form_.get(), new QCloseEvent);
      controller_->PlugOther({0x1234, 0x5678, "Keyboard"});
      return pkg;
    });
    QTest::mouseClick(form_->findChild<QPushButton*>("vgcrnrbtnCornerButton5"), Qt::LeftButton);
    QVERIFY(form_->UpdateInProgress());
    RunUntilUpdateEnds();

    QVERIFY(locked_during_choice);
    QCOMPARE(filter_shown, QStringLiteral("Servo firewire file(*.sfw)"));
    QCOMPARE(form_->LogLines().last(), QStringLiteral("Success Update!"));
    // The progress line just before the final message is 97%.
    QCOMPARE(form_->LogLines().at(form_->LogLines().size() - 2), QStringLiteral("97%"));
    QVERIFY(form_->isVisible());  // the close request was dropped
    QVERIFY(!form_->UpdateInProgress());
    QVERIFY(AllButtonsEnabled(true));
    QVERIFY(!form_->findChild<QProgressBar*>("pbUpdate")->isVisible());
    // What the log panel shows is the log, the last line included.
    QVERIFY(form_->findChild<QPlainTextEdit*>("cxm1")->toPlainText().endsWith(QStringLiteral("97%\nSuccess Update!")));
    const auto& flash = controller_->Servo()->boot.flash;
    for (unsigned k = 0; k < 40; ++k) {
      const auto b = Bytes(k);
      QVERIFY(std::equal(b.begin(), b.end(), flash.begin() + k * 16));
    }
    // The notification was held back until the run ended, then delivered.
    QVERIFY(controller_->PendingEvents() > 0);
    QTRY_COMPARE(controller_->PendingEvents(), std::size_t{0});
  }

  void theQuestionComesFromForm2AndClosedMeansNo() {
    servoprog::Scenario s = servoprog::DefaultScenario();
    s.servo = servoprog::DefaultServo();
    Start(s);  // no tick: the module is unidentified
    const QString pkg = Package("ask.sfw", {"@0A1BXYZ"});
    form_->SetFileDialogRunner([&](QFileDialog&) -> std::optional<QString> { return pkg; });
    QString asked;
    form_->SetConfirmationRunner([&](const QString& q) {
      asked = q;
      // Answering Closed ends the update the same way No does: error 1032 is logged and the
      // buttons are enabled again.
      return UpdateAnswer::Closed;
    });
    form_->imgUPFClick();
    RunUntilUpdateEnds();
    QVERIFY(asked.contains(QStringLiteral("module [ XYZ ]")));
    QCOMPARE(form_->LogLines().last(), QStringLiteral("Error 1032:Firmware upgrade is terminated."));
    QVERIFY(AllButtonsEnabled(true));
  }
};

QTEST_MAIN(UpdateWindowTest)
#include "update_window_test.moc"
