// SPDX-License-Identifier: GPL-3.0-or-later
// Four adapters against one: a batch write with verify of N servos per
// adapter (default 50), through the real hidapi backend under the hidraw rig,
// on the real clock. Prints the wall time of each run and their ratio; the
// goal is four adapters within 1.2 times one.
//
//   adapters_bench [SERVOS] [ADAPTERS]
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

int Shell(const std::string& cmd) {
  const int status = std::system(cmd.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Seconds of wall time for a batch on `adapters` rig adapters, each with `servos` servos.
double TimedBatch(const fs::path& dir, unsigned adapters, unsigned servos, const fs::path& file) {
  std::string entry = R"({"servo": null, "servos": [)";
  for (unsigned i = 0; i < servos; ++i) entry += i ? ",{}" : "{}";
  entry += "]}";
  std::string scenario = R"({"adapters": [)";
  for (unsigned i = 0; i < adapters; ++i) scenario += (i ? "," : "") + entry;
  scenario += "]}";
  const fs::path path = dir / ("bench" + std::to_string(adapters) + ".json");
  std::ofstream(path) << scenario;
  const std::string cmd = "SERVOPROG_SETTINGS= XDG_CONFIG_HOME='" + dir.string() + "' XDG_DATA_HOME='" +
                          (dir / "data").string() + "' '" SERVOPROG_RIG "' '" + path.string() +
                          "' -- '" SERVOPROG_BINARY "' --json batch " + (adapters > 1 ? "--all-adapters " : "") +
                          "--verify --count " + std::to_string(servos) + " '" + file.string() + "' >'" +
                          (dir / "out.json").string() + "' 2>'" + (dir / "err.txt").string() + "'";
  const auto start = std::chrono::steady_clock::now();
  const int code = Shell(cmd);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (code != 0) std::fprintf(stderr, "adapters_bench: the run on %u adapters exited %d (see %s)\n", adapters, code,
                              (dir / "err.txt").c_str());
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const unsigned servos = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : 50;
  const unsigned adapters = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 4;
  if (servos < 1 || adapters < 2 || adapters > 16) {
    std::fprintf(stderr, "usage: adapters_bench [SERVOS >= 1] [ADAPTERS 2-16]\n");
    return 2;
  }
  std::string pattern = (fs::temp_directory_path() / "servoprog-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 2;
  const fs::path dir = pattern;
  const fs::path file = dir / "servo.svo";
  if (Shell("SERVOPROG_VIRTUAL_CLOCK=1 SERVOPROG_SETTINGS= XDG_CONFIG_HOME='" + dir.string() + "' '" SERVOPROG_BINARY
            "' --simulate read save '" + file.string() + "' >/dev/null") != 0)
    return 2;

  const double one = TimedBatch(dir, 1, servos, file);
  const double many = TimedBatch(dir, adapters, servos, file);
  std::printf("batch write --verify, %u servos per adapter, real clock, hidraw rig\n", servos);
  std::printf("  1 adapter:   %7.2f s  (%.3f s per servo)\n", one, one / servos);
  std::printf("  %u adapters:  %7.2f s  (%.3f s per servo and adapter)\n", adapters, many, many / servos);
  std::printf("  ratio %u/1:   %7.3f  (goal: at most 1.2)\n", adapters, many / one);
  fs::remove_all(dir);
  return 0;
}
