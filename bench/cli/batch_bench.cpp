// SPDX-License-Identifier: GPL-3.0-or-later
// The tool's own time per servo in a batch: a bench of emulated servos
// programmed on a virtual clock, so the protocol's pauses, the reply waits
// and the poll period cost no real time. What the wall clock shows is the
// program's work (poll ticks, editor, backups, verify, output) plus the
// emulator answering in-process.
//
//   batch_bench [SERVOS]   (default 200)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "cli/cli_runner.h"
#include "cli/command_line.h"
#include "link/clock.h"
#include "sim/scenario.h"

namespace fs = std::filesystem;
using namespace servoprog;

namespace {

// Writes a scenario with `servos` empty servo entries, a settings file and the wanted parameter
// file, then runs the `batch` verb through RunCli on a fresh VirtualClock. Returns wall
// milliseconds and stores the virtual seconds in `virtual_seconds`. Any parse or run failure ends
// the whole process.
double RunOnce(const fs::path& dir, int servos, bool verify, bool backups, double& virtual_seconds) {
  std::string list;
  // E.g. servos = 3 gives "{},{},{}".
  for (int i = 0; i < servos; ++i) list += (i ? ",{}" : "{}");
  const fs::path scenario = dir / "bench.json";
  std::ofstream(scenario) << R"({"servo": null, "servos": [)" << list << "]}";
  const fs::path settings = dir / "settings.json";
  // With backups off the folder is an empty string; with backups on it sits inside `dir`, and 169
  // removes it after each run so backups do not pile up across rows.
  std::ofstream(settings) << (backups ? R"({"backup_folder": ")" + (dir / "backups").string() + R"("})"
                                      : std::string(R"({"backup_folder": ""})"));
  const SimParamMemory block = DefaultServoParams();
  const fs::path file = dir / "wanted.svo";
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(block.data()), block.size());

  // --count matches the number of servos in the scenario, so the batch programs each emulated
  // servo once.
  std::vector<std::string> args = {"--simulate=" + scenario.string(), "--settings", settings.string(), "batch",
                                   file.string(), "--count", std::to_string(servos)};
  if (verify) args.push_back("--verify");
  cli::ParseOutcome parsed = cli::ParseCommandLine(args);
  if (!parsed.command_line) {
    std::fprintf(stderr, "%s", parsed.err.c_str());
    std::exit(2);
  }
  std::ostringstream out;
  std::ostringstream err;
  // A new clock for each run, so clock.Now() at 168 is read as this run's virtual time alone.
  VirtualClock clock;
  const auto start = std::chrono::steady_clock::now();
  const int code = cli::RunCli(std::move(*parsed.command_line), out, err, clock);
  const auto wall = std::chrono::steady_clock::now() - start;
  if (code != 0) {
    std::fprintf(stderr, "batch failed (%d): %s\n", code, err.str().c_str());
    std::exit(1);
  }
  virtual_seconds = std::chrono::duration<double>(clock.Now()).count();
  fs::remove_all(dir / "backups");
  return std::chrono::duration<double, std::milli>(wall).count();
}

}  // namespace

int main(int argc, char** argv) {
  // A non-numeric argument gives 0 from atoi and is refused just below.
  const int servos = argc > 1 ? std::atoi(argv[1]) : 200;
  if (servos < 1) return 2;
  std::string pattern = (fs::temp_directory_path() / "servoprog-batch-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path dir = pattern;

  std::printf("batch of %d emulated servos, virtual clock (target: <= 5 ms per servo)\n", servos);
  std::printf("%-28s %14s %18s\n", "run", "tool ms/servo", "protocol s/servo");
  double warm_up = 0;
  (void)RunOnce(dir, servos, false, false, warm_up);
  for (const auto& [verify, backups, name] : {std::tuple{false, false, "write"},
                                              std::tuple{true, false, "write --verify"},
                                              std::tuple{true, true, "write --verify + backups"}}) {
    double virtual_seconds = 0;
    const double ms = RunOnce(dir, servos, verify, backups, virtual_seconds);
    // Per-servo figures, e.g. 1,000 ms over 200 servos gives 5.000 ms, against the 5 ms target in
    // the heading.
    std::printf("%-28s %14.3f %18.3f\n", name, ms / servos, virtual_seconds / servos);
  }
  std::printf("(protocol s/servo: the pauses and poll periods the loop waited, on the virtual clock)\n");
  fs::remove_all(dir);
  return 0;
}
