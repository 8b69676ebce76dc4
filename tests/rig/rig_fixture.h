// SPDX-License-Identifier: GPL-3.0-or-later
// Runs the servoprog binary twice on one scenario: on the built-in emulator
// (virtual time) and through the real hidapi + libudev backend under the
// hidraw rig (real time), so a test can hold the two runs side by side.
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/cli_fixture.h"
#include "support/temp_dir.h"

namespace servoprog::testing {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

struct RunResult {
  int exit_code = -1;
  std::string out;
  std::string err;
  Lines trace;  // "out|in <hex>", time stamps dropped
  nlohmann::json state;  // the emulator's state at the end (adapter 0)
};

inline Lines TraceLines(const fs::path& path) {
  Lines lines;
  std::istringstream in(Slurp(path));
  std::string line;
  while (std::getline(in, line)) {
    const auto space = line.find(' ');
    if (space != std::string::npos) lines.push_back(line.substr(space + 1));
  }
  return lines;
}

struct RigOptions {
  bool report_ids = false;
  unsigned adapters = 1;
};

class RigRuns : public servoprog::testing::TempDirTest {
 protected:
  fs::path File(const std::string& name, const std::string& content) {
    fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }

  // Settings, backups and the rest of the user's files stay in the test's folder.
  std::string Env() const {
    return "SERVOPROG_SETTINGS= XDG_CONFIG_HOME='" + dir_.string() + "' XDG_DATA_HOME='" + (dir_ / "data").string() +
           "' QT_QPA_PLATFORM=offscreen ";
  }

  RunResult Collect(const std::string& cmd, const std::string& tag, const fs::path& state) {
    const fs::path out = dir_ / (tag + ".out"), err = dir_ / (tag + ".err");
    const int status = std::system((cmd + " >'" + out.string() + "' 2>'" + err.string() + "' </dev/null").c_str());
    RunResult r;
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = Slurp(out);
    r.err = Slurp(err);
    r.trace = TraceLines(dir_ / (tag + ".trace"));
    if (fs::exists(state)) r.state = nlohmann::json::parse(Slurp(state), nullptr, false);
    return r;
  }

  static std::string Quote(const std::vector<std::string>& args) {
    std::string s;
    for (const auto& a : args) s += " '" + a + "'";
    return s;
  }

  // servoprog --simulate=SCENARIO with virtual time.
  RunResult Simulated(const fs::path& scenario, const std::vector<std::string>& args) {
    const fs::path state = dir_ / "sim.state";
    fs::remove(state);
    const std::string cmd = Env() + "SERVOPROG_VIRTUAL_CLOCK=1 '" SERVOPROG_BINARY "' --simulate=" + scenario.string() +
                            " --trace '" + (dir_ / "sim.trace").string() + "' --sim-save '" + state.string() + "'" +
                            Quote(args);
    return Collect(cmd, "sim", state);
  }

  // servoprog on the real backend, under the rig.
  RunResult Rigged(const fs::path& scenario, const std::vector<std::string>& args, RigOptions options = {}) {
    const fs::path state = dir_ / "rig.state";
    fs::remove(state);
    std::string cmd = Env() + "'" SERVOPROG_RIG "' --adapters " + std::to_string(options.adapters) +
                      (options.report_ids ? " --report-ids" : "") + " --sim-save '" + state.string() + "' '" +
                      scenario.string() + "' -- '" SERVOPROG_BINARY "' --trace '" + (dir_ / "rig.trace").string() +
                      "'" + Quote(args);
    return Collect(cmd, "rig", state);
  }
};

}  // namespace servoprog::testing
