// SPDX-License-Identifier: GPL-3.0-or-later
// Program entry: with a verb on the command line the terminal front end runs;
// without one, the window opens (when this build has one).
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <exception>
#include <new>
#include <iostream>
#include <string>
#include <vector>

#include "app/settings.h"
#include "backend/backend.h"
#include "cli/cli_runner.h"
#include "cli/command_line.h"
#include "cli/run_files.h"
#include "link/clock.h"
#include "util/text.h"
#include "main/window.h"

namespace {

// The window could not start, or an output it was asked for failed: the same
// code the command line gives a bad input.
constexpr int kExitStartFailed = 2;
// What escaped every handler below (memory exhausted, a bug): a verb that
// failed, never an abort.
constexpr int kExitUnexpected = 1;

int Run(int argc, char** argv) {
  using namespace servoprog;
  cli::ParseOutcome parsed = cli::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  // The key now lives in the parsed command line only.
  cli::HideKeyArguments(argc, argv);
  if (!parsed.command_line) {
    // Help or usage text that cannot be written (a full disk, a reader that
    // went away) is a failed run, said in one line.
    std::signal(SIGPIPE, SIG_IGN);
    // A long text fails while it is written, a short one at the flush.
    errno = 0;
    std::cout << parsed.out;
    std::cout.flush();
    const int out_errno = errno;
    std::cerr << parsed.err;
    if (!std::cout) {
      std::cerr << "servoprog: cannot write to standard output" << (out_errno != 0 ? ": " : "")
                << (out_errno != 0 ? std::strerror(out_errno) : "") << '\n';
      return parsed.exit_code == 0 ? kExitUnexpected : parsed.exit_code;
    }
    return parsed.exit_code;
  }
  cli::CommandLine& command_line = *parsed.command_line;
  // Outputs that would wait for good or replace another file of the run are
  // refused before anything starts, on the command line as in the window.
  if (const std::string wrong = cli::CheckRunFiles(command_line); !wrong.empty()) {
    std::cerr << "servoprog: " << util::MessageText(wrong) << '\n';
    return kExitStartFailed;
  }
  // On the emulator, SERVOPROG_VIRTUAL_CLOCK=1 makes pauses take no real time
  // (for scripted runs and tests); a real adapter always gets real pauses.
  SteadyClock steady;
  VirtualClock virtual_clock;
  const char* virtual_env = std::getenv("SERVOPROG_VIRTUAL_CLOCK");
  bool use_virtual = command_line.simulate && virtual_env != nullptr && std::string(virtual_env) == "1";
  Clock& clock = use_virtual ? static_cast<Clock&>(virtual_clock) : steady;
  if (!command_line.verbs.empty()) return cli::RunCli(std::move(command_line), std::cout, std::cerr, clock);

  if (!WindowAvailable()) {
    std::cerr << "servoprog: this build has no window; name a verb (servoprog --help lists them)\n";
    return kExitStartFailed;
  }
  // Over SSH without X forwarding, say so instead of letting Qt abort.
  if (!DisplayReachable()) {
    std::string named;
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET"}) {
      const char* value = std::getenv(name);
      if (value == nullptr || *value == '\0') continue;
      named += (named.empty() ? "" : ", ") + std::string(name) + "=" + value;
    }
    if (named.empty()) {
      std::cerr << "servoprog: no display to open the window on (neither DISPLAY nor WAYLAND_DISPLAY is set); "
                   "the verbs work without one (servoprog --help lists them)\n";
    } else {
      // Set, but nothing answers there (a display that is gone, a tunnel closed).
      std::cerr << "servoprog: cannot open the window: no display server answers at " << util::MessageText(named)
                << "; the verbs work without one (servoprog --help lists them)\n";
    }
    return kExitStartFailed;
  }

  // Qt sees only the program name: every option has been read above.
  int qt_argc = 1;
  // Started from the desktop nobody reads stderr: what stops the window is
  // shown in a message box as well.
  auto fail_to_start = [&](const std::string& message) {
    std::cerr << "servoprog: " << util::MessageText(message) << '\n';
    ShowWindowStartupError(qt_argc, argv, util::RedactKeys(message));
    return kExitStartFailed;
  };
  util::Result<Settings> loaded = LoadSettings(std::move(command_line.overrides));
  if (!loaded) return fail_to_start(loaded.message());
  auto opened = OpenBackend(BackendChoice{command_line.simulate, command_line.scenario_file, command_line.adapter,
                                          command_line.record_file, command_line.full_packets},
                            loaded->trace_file, clock);
  if (!opened) return fail_to_start(opened.message());
  std::unique_ptr<Backend> backend = std::move(*opened);
  // On the real adapter, the log says where to look when it is on the bus but cannot be opened.
  // The settings, the key with them, go to the window's core: their one holder.
  int rc = RunWindow(qt_argc, argv, backend->Controller(), clock, std::move(loaded).value(), backend->AccessAdvice());
  // Failed outputs exit 2, as on the command line.
  if (!command_line.sim_save_file.empty()) {
    if (const util::Status saved = backend->SaveEmulatorState(command_line.sim_save_file); !saved) {
      std::cerr << "servoprog: " << util::MessageText(saved.message()) << '\n';
      rc = kExitStartFailed;
    }
  }
  if (const util::Status recorded = backend->FinishRecording(nlohmann::json::object()); !recorded) {
    std::cerr << "servoprog: " << util::MessageText(recorded.message()) << '\n';
    rc = kExitStartFailed;
  }
  if (const util::Status traced = backend->FinishTrace(); !traced) {
    std::cerr << "servoprog: " << util::MessageText(traced.message()) << '\n';
    rc = kExitStartFailed;
  }
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  // Nothing may end the program with an uncaught exception (an abort, and
  // from the window no message at all): say what happened and exit.
  try {
    return Run(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fputs("servoprog: out of memory\n", stderr);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "servoprog: unexpected error: %s\n", servoprog::util::MessageText(e.what()).c_str());
  } catch (...) {
    std::fputs("servoprog: unexpected error\n", stderr);
  }
  return kExitUnexpected;
}
