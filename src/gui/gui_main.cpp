// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/gui_main.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <system_error>
#include <thread>

#include <fontconfig/fontconfig.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QMessageBox>
#include <QTimer>
#include <QWindow>

#include "app/programmer.h"
#include "gui/first_show_probe.h"
#include "gui/main_window.h"
#include "gui/update_dialog.h"

namespace servoprog {

namespace {

// Reads the system font configuration on a second thread while QApplication
// connects to the display. The window's first text needs it, and reading it
// takes milliseconds that would otherwise come on top of the start-up.
class FontConfigWarmUp {
 public:
  FontConfigWarmUp() {
    try {
      thread_ = std::thread([] { FcInit(); });
    } catch (const std::system_error&) {
      // No thread to spare: Qt reads the configuration itself when it needs it.
    }
  }
  ~FontConfigWarmUp() { Wait(); }
  FontConfigWarmUp(const FontConfigWarmUp&) = delete;
  FontConfigWarmUp& operator=(const FontConfigWarmUp&) = delete;

  void Wait() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
};

bool QuitAfterShow() { return qEnvironmentVariableIntValue("SERVOPROG_QUIT_AFTER_SHOW") == 1; }

// For scripted runs of the window (the tests', the hidraw rig's):
// SERVOPROG_QUIT_WHEN names a state of the core; once it holds, the window
// prints its log to stdout and quits. "servo": a servo has been identified;
// "adapters:N": the session has handled N adapter arrivals (held or ignored).
// Unset: no condition. An unknown condition is said on stderr and ends the
// run at once, so that a script never waits on a window that cannot quit.
struct QuitCondition {
  bool set = false;
  bool valid = false;
  std::function<bool(Programmer&)> holds;
};

QuitCondition QuitWhen() {
  const QString text = qEnvironmentVariable("SERVOPROG_QUIT_WHEN");
  if (text.isEmpty()) return {};
  if (text == QStringLiteral("servo")) {
    return {true, true, [](Programmer& core) { return core.Link().ServoPresent && core.Link().ServoWasPresent; }};
  }
  if (text.startsWith(QStringLiteral("adapters:"))) {
    bool ok = false;
    const uint count = text.mid(9).toUInt(&ok);
    if (ok && count > 0) {
      return {true, true, [count](Programmer& core) { return core.Session().AdapterArrivals() >= count; }};
    }
  }
  return {true, false, {}};
}

void ShowException(const QString& message) {
  QMessageBox::critical(nullptr, QGuiApplication::applicationDisplayName(), message);
}

}  // namespace

int RunGui(int& argc, char** argv, HidDeviceController& controller, Clock& clock, Settings settings,
           std::function<std::string()> access_advice) {
  QElapsedTimer since;
  since.start();
  const QuitCondition quit = QuitWhen();
  if (quit.set && !quit.valid) {
    std::fprintf(stderr, "servoprog: SERVOPROG_QUIT_WHEN: expected servo or adapters:N\n");
    return 2;
  }
  FontConfigWarmUp fonts;
  QApplication app(argc, argv);
  fonts.Wait();  // from here on only Qt touches the font configuration
  QApplication::setApplicationDisplayName(QStringLiteral("Program Software"));
  // Task bars match the window to the desktop entry (and its icon) by this name.
  QGuiApplication::setDesktopFileName(QStringLiteral("servoprog"));
  try {
    TForm1 form1(clock, controller, std::move(settings));
    form1.SetAccessAdvice(std::move(access_advice));
    TForm2 form2;  // hidden until the firmware update asks
    form1.SetForm2(&form2);
    FirstShowProbe probe(since, "servoprog");
    if (QuitAfterShow()) {
      form1.winId();  // creates the QWindow that receives the expose
      form1.windowHandle()->installEventFilter(&probe);
    }
    form1.show();
    QTimer watch;
    if (quit.set) {
      QObject::connect(&watch, &QTimer::timeout, &form1, [&form1, holds = quit.holds] {
        if (!holds(form1.Core())) return;
        for (const QString& l : form1.LogLines()) std::printf("%s\n", l.toUtf8().constData());
        std::fflush(stdout);
        QApplication::quit();
      });
      watch.start(50);
    }
    QApplication::exec();
    form1.FormDestroy();
  } catch (const std::exception& e) {
    ShowException(QString::fromUtf8(e.what()));
  } catch (...) {
    ShowException(QString());
  }
  return 0;
}

namespace {

// Whether the X server DISPLAY names answers: the connection the xcb platform
// makes first, its authentication included.
bool XServerAnswers() {
  int screen = 0;
  xcb_connection_t* connection = xcb_connect(nullptr, &screen);
  const bool answers = connection != nullptr && xcb_connection_has_error(connection) == 0;
  if (connection != nullptr) xcb_disconnect(connection);
  return answers;
}

// Whether the Wayland compositor's socket takes a connection: an inherited
// WAYLAND_SOCKET is taken as it is, WAYLAND_DISPLAY is a path or a name in
// XDG_RUNTIME_DIR.
bool WaylandAnswers() {
  if (!qEnvironmentVariableIsEmpty("WAYLAND_SOCKET")) return true;
  const QByteArray name = qgetenv("WAYLAND_DISPLAY");
  QByteArray path = name;
  if (!name.startsWith('/')) {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (runtime.isEmpty()) return false;
    path = runtime + '/' + name;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (static_cast<std::size_t>(path.size()) >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool answers = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return answers;
}

}  // namespace

bool CanReachDisplay() {
  // Without one, QApplication would end the process instead of showing
  // anything: a display server must be named and must answer (DISPLAY=:9
  // with no server there aborts as surely as no DISPLAY). A platform named
  // in QT_QPA_PLATFORM (a list tried in order) is taken at its word, except
  // the two that need a display server.
  const bool x11 = !qEnvironmentVariableIsEmpty("DISPLAY");
  const bool wayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_SOCKET");
  const QString platforms = qEnvironmentVariable("QT_QPA_PLATFORM");
  if (platforms.trimmed().isEmpty()) return (x11 && XServerAnswers()) || (wayland && WaylandAnswers());
  for (const QString& entry : platforms.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
    const QString name = entry.section(QLatin1Char(':'), 0, 0).trimmed();
    if (name == QLatin1String("xcb")) {
      if (x11 && XServerAnswers()) return true;
    } else if (name.startsWith(QLatin1String("wayland"))) {
      if (wayland && WaylandAnswers()) return true;
    } else if (!name.isEmpty()) {
      return true;  // offscreen, minimal, vnc, linuxfb, eglfs: no display server
    }
  }
  return false;
}

void ShowStartupError(int& argc, char** argv, const std::string& message) {
  std::unique_ptr<QApplication> own;
  if (QApplication::instance() == nullptr) {
    if (!CanReachDisplay()) return;
    own = std::make_unique<QApplication>(argc, argv);
  }
  QApplication::setApplicationDisplayName(QStringLiteral("Program Software"));
  // The message may carry bytes of a file name that are not UTF-8; Qt shows
  // them as replacement characters.
  QMessageBox box(QMessageBox::Critical, QGuiApplication::applicationDisplayName(), QString::fromStdString(message),
                  QMessageBox::Ok);
  box.setTextFormat(Qt::PlainText);
  if (QuitAfterShow()) {
    QTimer::singleShot(0, &box, &QMessageBox::accept);
  }
  box.exec();
}

}  // namespace servoprog
