// SPDX-License-Identifier: GPL-3.0-or-later
// A 64 KiB firmware (4,096 records of 16 bytes) through the emulated boot
// loader, with no device latency and with 1 ms per exchange, in the command
// line's core loop and in the window (offscreen). Prints, per run, the
// tool's own cost per script line beyond what the device took, and the total
// against the device's own time. Not a test; targets in docs/update.md.
//
//   update_bench [--latency-only]      QT_QPA_PLATFORM defaults to offscreen
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QTimer>

#include "support/null_view.h"
#include "app/main_view.h"
#include "app/programmer.h"
#include "cipher/package_cipher.h"
#include "firmware/update_procedure.h"
#include "gui/main_window.h"
#include "link/clock.h"
#include "sim/emulated_adapter.h"

using namespace servoprog;
using Clock_ = std::chrono::steady_clock;

namespace {

constexpr std::size_t kRecords = 4096;
// The protocol's own pause: 5 ms between the hello and its reply.
constexpr double kProtocolPauseS = 0.005;

std::string Hex2(unsigned v) {
  char t[4];
  std::snprintf(t, sizeof t, "%02X", v & 0xFFu);
  return t;
}

std::string MakeScript() {
  std::string text = "@0A1Bsv2020\r\n$00FF\r\n";
  for (std::size_t k = 0; k < kRecords; ++k) {
    const unsigned address = static_cast<unsigned>(k * 16);
    unsigned sum = 16 + (address >> 8) + (address & 0xFF);
    std::string line = ":10" + Hex2(address >> 8) + Hex2(address) + "00";
    for (unsigned i = 0; i < 16; ++i) {
      const unsigned b = (static_cast<unsigned>(k) * 7 + i * 13 + 1) & 0xFF;
      line += Hex2(b);
      sum += b;
    }
    text += line + Hex2(0x100 - (sum & 0xFF)) + "\r\n";
  }
  return text;
}

std::string WritePackage(const std::string& dir) {
  const std::string text = MakeScript();
  std::vector<std::uint8_t> key(16), package;
  StrToHex(kDefaultPackageKeyHex, key);
  TXAes cipher;
  cipher.EncryptPackage(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                        key, package);
  const std::string path = dir + "/fw64k.sfw";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(package.data()),
                                               static_cast<std::streamsize>(package.size()));
  return path;
}

Scenario BenchScenario() {
  Scenario s = DefaultScenario();
  s.servo = DefaultServo();
  return s;
}

class QuietView final : public testing::NullView {
 public:
  explicit QuietView(std::string package) : package_(std::move(package)) {}
  void ShowError(const std::string& message) override { std::fprintf(stderr, "error: %s\n", message.c_str()); }
  std::optional<std::string> AskOpenFile(const std::string&, int) override { return package_; }

 private:
  std::string package_;
};

struct Figures {
  double total_s = 0;   // the run (imgUPFClick)
  double device_s = 0;  // the emulator's own time inside it
  double load_s = 0;    // reading, decrypting and checking the package (CLI: before the run)
  std::size_t lines = 0;
  bool ok = false;
};

double Seconds(Clock_::duration d) { return std::chrono::duration<double>(d).count(); }

Figures RunCli(const std::string& package, std::chrono::milliseconds latency) {
  SteadyClock clock;
  EmulatedController controller(BenchScenario());
  controller.SetClock(&clock);
  controller.SetRecordReceived(false);
  QuietView view(package);
  Programmer core(clock, controller, view, DefaultSettings());
  core.FormCreate();
  core.Start();
  core.ProcessEvents();
  core.tmr1Timer();  // the servo is identified
  controller.SetExchangeLatency(latency);

  Figures f;
  const auto l0 = Clock_::now();
  MersenneRandom random;
  LoadedPackage loaded;
  const PackageLoadResult r = LoadUpdatePackage(package, kDefaultPackageKeyHex, random, loaded);
  f.load_s = Seconds(Clock_::now() - l0);
  if (!r.ok()) return f;
  f.lines = loaded.script.lines.size();
  const auto d0 = controller.DeviceTime();
  const auto t0 = Clock_::now();
  // The command line's driver: the steps in a plain loop.
  core.UpdateFirmware(std::move(loaded));
  f.total_s = Seconds(Clock_::now() - t0);
  f.device_s = std::chrono::duration<double>(controller.DeviceTime() - d0).count();
  f.ok = core.LastUpdate().exit == UpdateExit::Success;
  return f;
}

// `slice`: the time the window's update driver may use before its event loop
// gets a turn; zero is one step a turn.
Figures RunGui(const std::string& package, std::chrono::milliseconds latency, std::chrono::microseconds slice) {
  SteadyClock clock;
  EmulatedController controller(BenchScenario());
  controller.SetClock(&clock);
  controller.SetRecordReceived(false);
  TForm1 form(clock, controller, DefaultSettings());
  form.SetUpdateSliceBudget(slice);
  form.show();
  for (int i = 0; i < 200 && !form.Core().PollTimerRunning(); ++i) {
    QApplication::processEvents();
    usleep(5000);
  }
  if (auto* t = form.findChild<QTimer*>(QStringLiteral("tmr1"))) t->stop();
  form.tmr1Timer();
  form.SetFileDialogRunner([&](QFileDialog&) -> std::optional<QString> { return QString::fromStdString(package); });
  controller.SetExchangeLatency(latency);

  Figures f;
  const auto d0 = controller.DeviceTime();
  const auto t0 = Clock_::now();
  // The window's driver: a slice of steps per turn of its event loop.
  form.imgUPFClick();
  while (form.UpdateInProgress()) QApplication::processEvents();
  f.total_s = Seconds(Clock_::now() - t0);
  f.device_s = std::chrono::duration<double>(controller.DeviceTime() - d0).count();
  f.lines = form.Core().LastUpdate().lines;
  f.ok = form.Core().LastUpdate().exit == UpdateExit::Success;
  form.FormDestroy();
  return f;
}

void Print(const char* name, const Figures& f, double target_us, double load_per_line_s) {
  if (!f.ok) {
    std::printf("%-22s FAILED\n", name);
    return;
  }
  const double device = f.device_s + kProtocolPauseS;
  const double own = f.total_s - device;
  const double per_line_us = own / static_cast<double>(f.lines) * 1e6;
  std::printf("%-22s lines %zu  total %8.3f s  device %8.3f s  total/device %.4f  own %6.2f us/line",
              name, f.lines, f.total_s, device, f.total_s / device, per_line_us);
  if (load_per_line_s > 0) std::printf(" (+ load %.2f us/line)", load_per_line_s * 1e6);
  std::printf("  [target <= %.0f us/line]\n", target_us);
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  char pattern[] = "/tmp/servoprog-update-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::string dir = pattern;
  const std::string package = WritePackage(dir);
  QApplication app(argc, argv);

  std::printf("64 KiB firmware: %zu records of 16 bytes, one erase line, one header\n", kRecords);
  for (int ms : {0, 1}) {
    const std::chrono::milliseconds latency(ms);
    std::printf("-- device latency %d ms per exchange\n", ms);
    const Figures cli = RunCli(package, latency);
    Print("CLI core loop", cli, 20, cli.load_s / static_cast<double>(cli.lines ? cli.lines : 1));
    const Figures gui = RunGui(package, latency, UpdateDriver::kDefaultBudget);
    Print("GUI offscreen", gui, 20, 0);
    // The same window one step a turn, for comparison on the same machine.
    const Figures step = RunGui(package, latency, std::chrono::microseconds{0});
    Print("GUI one step a turn", step, 20, 0);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
