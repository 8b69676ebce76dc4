// SPDX-License-Identifier: GPL-3.0-or-later
// The servoprog binary end to end, run on the emulator with virtual time.
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/temp_dir.h"

namespace servoprog::testing {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

struct Outcome {
  int exit_code = -1;
  std::string out;
  std::string err;
  nlohmann::json json() const { return nlohmann::json::parse(out); }
  // One document a line, as --json prints a run of several servos.
  std::vector<nlohmann::json> json_lines() const {
    std::vector<nlohmann::json> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) lines.push_back(nlohmann::json::parse(line));
    return lines;
  }
};

inline std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class Cli : public servoprog::testing::TempDirTest {
 protected:
  fs::path File(const std::string& name, const std::string& content) {
    fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  // A small package: its header, a `$0000` line and eight one-byte data records.
  fs::path Package() {
    std::string text = "@0A1Bsv2020\r\n$0000\r\n";
    for (int k = 0; k < 8; ++k) {
      char line[64];
      unsigned sum = 1 + static_cast<unsigned>(k * 16 >> 8) + static_cast<unsigned>(k * 16 & 0xFF) + 0x5A;
      std::snprintf(line, sizeof line, ":01%04X005A%02X\r\n", k * 16, (0x100 - (sum & 0xFF)) & 0xFF);
      text += line;
    }
    const fs::path plain = File("fw.txt", text);
    const fs::path pkg = dir_ / "fw.sfw";
    EXPECT_EQ(Servoprog({"package", "encrypt", plain.string(), pkg.string()}).exit_code, 0);
    return pkg;
  }
  // The command bytes of the output reports in a trace, in order.
  std::vector<int> SentCommands(const fs::path& trace) {
    std::vector<int> commands;
    std::ifstream in(trace);
    for (std::string line; std::getline(in, line);) {
      std::istringstream fields(line);
      long t = 0;
      std::string dir, hex;
      fields >> t >> dir >> hex;
      if (dir == "out" && hex.size() >= 4) commands.push_back(std::stoi(hex.substr(2, 2), nullptr, 16));
    }
    return commands;
  }

  // Arguments are ours (temp paths and fixed words), so plain single quotes suffice.
  // `env`: extra NAME='value' assignments, after the defaults.
  Outcome Servoprog(const std::vector<std::string>& args, const std::string& env = "") {
    std::string cmd = "SERVOPROG_VIRTUAL_CLOCK=1 SERVOPROG_SETTINGS= XDG_CONFIG_HOME='" + dir_.string() +
                      "' XDG_DATA_HOME='" + (dir_ / "data").string() + "' " + env +
                      " '" SERVOPROG_BINARY "'";
    for (const auto& a : args) cmd += " '" + a + "'";
    cmd += " >'" + (dir_ / "stdout").string() + "' 2>'" + (dir_ / "stderr").string() + "' </dev/null";
    int status = std::system(cmd.c_str());
    Outcome r;
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = Slurp(dir_ / "stdout");
    r.err = Slurp(dir_ / "stderr");
    return r;
  }

  fs::path Scenario(const std::string& adapter_json, const std::string& rest = "") {
    return File("scenario.json", "{\"adapter\": " + adapter_json + rest + "}");
  }

  // A parameter file, wanted.svo, from the default servo with the angle moved.
  fs::path MadeFile(const std::string& angle = "120") {
    Outcome r = Servoprog({"--simulate", "read", "save", (dir_ / "servo.svo").string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    r = Servoprog({"edit", (dir_ / "servo.svo").string(), (dir_ / "wanted.svo").string(), "set",
                   "rztrAngle=" + angle});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return dir_ / "wanted.svo";
  }
};

}  // namespace servoprog::testing
