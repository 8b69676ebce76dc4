// SPDX-License-Identifier: GPL-3.0-or-later
// Start-up, memory and idle cost of the main window, measured against a bare
// Qt Widgets window of the same size built by this same binary.
//
//   gui_bench [--rounds N] [--idle-seconds S]   run everything, print the figures
//   gui_bench --minimal                         child: bare window, quits after its first frame
//   gui_bench --gui                             child: RunGui with SERVOPROG_QUIT_AFTER_SHOW=1
//   gui_bench --idle S                          child: real window, adapter ready, S seconds idle
//   gui_bench --screenshot FILE                 grab the window (adapter ready) into a PNG
//   gui_bench --screenshot-question FILE        grab the update's confirmation question into a PNG
//
// Run it under `xvfb-run -a` for a real X server, or with QT_QPA_PLATFORM=offscreen.
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QPixmap>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include "app/programmer.h"
#include "app/settings.h"
#include "gui/first_show_probe.h"
#include "gui/gui_main.h"
#include "gui/main_window.h"
#include "gui/update_dialog.h"
#include "firmware/update_question.h"
#include "link/clock.h"
#include "link/hid_device.h"

#include "sim/emulated_adapter.h"

namespace {

using servoprog::HidDeviceController;

// Each child gets its own emulated controller built from DefaultScenario; the caller owns it.
std::unique_ptr<HidDeviceController> MakeController() {
  return std::make_unique<servoprog::EmulatedController>(servoprog::DefaultScenario());
}

const char* ControllerName() { return "emulator, adapter and servo plugged"; }

// --- children ----------------------------------------------------------------

int RunMinimal(int argc, char** argv) {
  // Started before QApplication, so the time to construct the application counts toward the first
  // frame.
  QElapsedTimer since;
  since.start();
  QApplication app(argc, argv);
  QWidget window;
  window.setFixedSize(748, 635);
  // Spawn stops its clock at the first stderr line holding kFirstShownMarker, so the report has to
  // reach stderr.
  servoprog::FirstShowProbe probe(since, "minimal");
  // windowHandle() is null until a native window exists, and 592 needs it.
  window.winId();  // creates the QWindow so the probe can watch it
  window.windowHandle()->installEventFilter(&probe);
  window.show();
  return QApplication::exec();
}

int RunGuiChild(int argc, char** argv) {
  servoprog::SteadyClock clock;
  auto controller = MakeController();
  // Spawn sets SERVOPROG_QUIT_AFTER_SHOW for this child, so RunGui returns once the window has
  // shown.
  return servoprog::RunGui(argc, argv, *controller, clock, servoprog::DefaultSettings());
}

// CPU time of this process, user plus system, in ms, e.g. 1 s and 250,000 us gives 1250 ms.
double CpuMs() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return ms(u.ru_utime) + ms(u.ru_stime);
}

// Both timers are armed before exec, so the measured window is exactly `seconds` long and starts
// one second in. The line it prints must match the sscanf format in RunAll.
int RunIdle(int argc, char** argv, double seconds) {
  QApplication app(argc, argv);
  servoprog::SteadyClock clock;
  auto controller = MakeController();
  servoprog::TForm1 form(clock, *controller, servoprog::DefaultSettings());
  form.show();
  double cpu0 = 0;
  QElapsedTimer wall;
  // Let start-up and the adapter's announcement settle first.
  QTimer::singleShot(1000, &form, [&] {
    cpu0 = CpuMs();
    wall.start();
  });
  QTimer::singleShot(1000 + static_cast<int>(seconds * 1000), &form, [&] {
    const double cpu = CpuMs() - cpu0;
    const double ms = wall.nsecsElapsed() / 1e6;
    std::printf("idle %.3f %.3f %d\n", cpu, ms, form.Core().PollTimerRunning() ? 1 : 0);
    std::fflush(stdout);
    QCoreApplication::quit();
  });
  QApplication::exec();
  // FormDestroy runs only after the event loop has returned.
  form.FormDestroy();
  return 0;
}

int RunScreenshot(int argc, char** argv, const char* path) {
  QApplication app(argc, argv);
  QApplication::setApplicationDisplayName(QStringLiteral("Program Software"));
  servoprog::SteadyClock clock;
  auto controller = MakeController();
  servoprog::TForm1 form(clock, *controller, servoprog::DefaultSettings());
  form.show();
  // A few poll ticks, so the servo (if any) is announced.
  QTimer::singleShot(1200, &form, [&] {
    const bool ok = form.grab().save(QString::fromLocal8Bit(path), "PNG");
    std::fprintf(stderr, ok ? "saved %s\n" : "could not save %s\n", path);
    QCoreApplication::exit(ok ? 0 : 1);
  });
  const int rc = QApplication::exec();
  form.FormDestroy();
  return rc;
}

// The update's confirmation question as a user sees it (module "SV2020").
int RunQuestionScreenshot(int argc, char** argv, const char* path) {
  QApplication app(argc, argv);
  servoprog::TForm2 form;
  form.SetQuestion(QString::fromStdString(servoprog::UpdateQuestion("SV2020")));
  form.show();
  // 300 ms gives the dialog time to lay out and paint before the grab.
  QTimer::singleShot(300, &form, [&] {
    const bool ok = form.grab().save(QString::fromLocal8Bit(path), "PNG");
    std::fprintf(stderr, ok ? "saved %s\n" : "could not save %s\n", path);
    QCoreApplication::exit(ok ? 0 : 1);
  });
  return QApplication::exec();
}

// --- parent ------------------------------------------------------------------

struct ChildRun {
  // Stays -1 when the marker never appears, which RunAll treats as a failed child.
  double shown_ms = -1;  // fork to the child's report, as the parent sees it
  // ru_maxrss, which Linux reports in kilobytes.
  long maxrss_kb = 0;
  std::string out;  // the child's stdout
  bool ok = false;
};

// Re-runs this same binary through /proc/self/exe with `args`, its stdout and stderr sent into
// pipes. Reads stderr to EOF, timing the first marker line from just before fork, then collects
// stdout. Finally reaps the child with wait4 to get its peak memory and exit status. If pipe
// creation fails it returns the defaults, with ok false and shown_ms -1.
ChildRun Spawn(const std::vector<std::string>& args, bool quit_after_show) {
  ChildRun run;
  int err_pipe[2];
  int out_pipe[2];
  if (pipe(err_pipe) != 0 || pipe(out_pipe) != 0) return run;
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(err_pipe[1], STDERR_FILENO);
    dup2(out_pipe[1], STDOUT_FILENO);
    // After dup2 the child closes the original pipe ends, so only its fds 1 and 2 hold the write
    // sides.
    close(err_pipe[0]);
    close(err_pipe[1]);
    close(out_pipe[0]);
    close(out_pipe[1]);
    if (quit_after_show) setenv("SERVOPROG_QUIT_AFTER_SHOW", "1", 1);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // Exit code 127 marks an exec that failed.
    execv("/proc/self/exe", argv.data());
    _exit(127);
  }
  // The parent drops its write ends; without this, fgets would never see EOF and the loop below
  // would not end.
  close(err_pipe[1]);
  close(out_pipe[1]);
  FILE* err = fdopen(err_pipe[0], "r");
  char line[1024];
  while (err && std::fgets(line, sizeof line, err)) {
    // Only the first matching line sets the time; later output is still drained.
    if (run.shown_ms < 0 && std::strstr(line, servoprog::kFirstShownMarker)) {
      run.shown_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    }
  }
  if (err) std::fclose(err);
  FILE* out = fdopen(out_pipe[0], "r");
  while (out && std::fgets(line, sizeof line, out)) run.out += line;
  if (out) std::fclose(out);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  run.maxrss_kb = usage.ru_maxrss;
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

// Sorts a copy. For an even count it takes the upper middle, e.g. {1,2,3,4} gives 3; an empty list
// gives 0.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Runs `rounds` pairs of minimal and gui children and prints the medians of time-to-first-window
// and peak RSS, then runs one idle child. Any child without a report makes it return 1.
int RunAll(const char* self, int rounds, double idle_seconds) {
  std::vector<double> min_ms, gui_ms, min_kb, gui_kb;
  for (int i = 0; i < rounds; ++i) {
    // Alternate, so drift of the machine hits both alike.
    const ChildRun m = Spawn({self, "--minimal"}, false);
    const ChildRun g = Spawn({self, "--gui"}, true);
    if (m.shown_ms < 0 || g.shown_ms < 0) {
      std::fprintf(stderr, "a child did not report its first window (minimal %s, gui %s)\n", m.ok ? "ok" : "failed",
                   g.ok ? "ok" : "failed");
      return 1;
    }
    min_ms.push_back(m.shown_ms);
    gui_ms.push_back(g.shown_ms);
    min_kb.push_back(static_cast<double>(m.maxrss_kb));
    gui_kb.push_back(static_cast<double>(g.maxrss_kb));
  }
  const double mt = Median(min_ms), gt = Median(gui_ms), mk = Median(min_kb), gk = Median(gui_kb);
  std::printf("platform: %s; controller: %s; %d rounds, medians\n",
              qEnvironmentVariable("QT_QPA_PLATFORM", QStringLiteral("default")).toLocal8Bit().constData(),
              ControllerName(), rounds);
  // E.g. gui 300 ms against minimal 250 ms gives a ratio of 1.20.
  std::printf("start to first shown window: minimal %.1f ms, gui %.1f ms, ratio %.2f (target <= 1.5)\n", mt, gt,
              gt / mt);
  std::printf("peak RSS: minimal %.0f KiB, gui %.0f KiB, ratio %.2f (target <= 1.5)\n", mk, gk, gk / mk);

  char secs[32];
  // %g keeps the argument short, e.g. 3 becomes "3"; the child reads it back with atof.
  std::snprintf(secs, sizeof secs, "%g", idle_seconds);
  const ChildRun idle = Spawn({self, "--idle", secs}, false);
  double cpu = 0, wall = 0;
  int poll = 0;
  // Needs all three fields and a positive wall time, since the wall time is divided by below.
  if (std::sscanf(idle.out.c_str(), "idle %lf %lf %d", &cpu, &wall, &poll) != 3 || wall <= 0) {
    std::fprintf(stderr, "the idle child reported nothing\n");
    return 1;
  }
  // E.g. 3 ms CPU over 3000 ms wall is 0.100 %.
  std::printf("idle: %.1f ms CPU over %.0f ms wall = %.3f %% of one core, poll timer %s (target <= 0.1 %%)\n", cpu,
              wall, 100.0 * cpu / wall, poll ? "running" : "stopped");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Child modes are chosen by argv[1] first; the modes that take a value need argc >= 3.
  if (argc >= 2 && std::strcmp(argv[1], "--minimal") == 0) return RunMinimal(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "--gui") == 0) return RunGuiChild(argc, argv);
  if (argc >= 3 && std::strcmp(argv[1], "--idle") == 0) return RunIdle(argc, argv, std::atof(argv[2]));
  if (argc >= 3 && std::strcmp(argv[1], "--screenshot") == 0) return RunScreenshot(argc, argv, argv[2]);
  if (argc >= 3 && std::strcmp(argv[1], "--screenshot-question") == 0) {
    return RunQuestionScreenshot(argc, argv, argv[2]);
  }
  int rounds = 5;
  double idle_seconds = 3;
  // Options are read in pairs from argv[1]; an unknown flag is skipped along with its value, and
  // rounds is kept at least 1.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--idle-seconds") == 0) idle_seconds = std::atof(argv[i + 1]);
  }
  return RunAll(argv[0], rounds, idle_seconds);
}
