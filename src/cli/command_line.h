// SPDX-License-Identifier: GPL-3.0-or-later
// The command line: global options anywhere, verbs and their operands in order.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/settings.h"

namespace servoprog::cli {

struct VerbEntry;

struct Verb {
  std::string name;                 // "info", "show", "package decrypt", ...
  std::vector<std::string> operands;
  bool needs_adapter = false;
  const VerbEntry* entry = nullptr;   // its entry in the verb table
};

struct CommandLine {
  std::vector<Verb> verbs;          // empty: start the window
  bool simulate = false;
  std::string scenario_file;        // --simulate=FILE; empty: the default scenario
  std::string sim_save_file;
  std::string adapter;              // --adapter SERIAL|PATH; empty: the only adapter
  bool all_adapters = false;        // --all-adapters (batch, batch update)
  std::string record_file;          // --record FILE
  bool full_packets = false;        // --full-packets: recording and trace keep boot data packets whole
  bool json = false;
  int key_len = 16;
  bool plain = false;
  // Options of write, batch, diff and edit.
  bool verify = false;        // --verify
  long count = 0;             // --count N (batch; 0: until Ctrl-C)
  bool reduced = false;       // --reduced (edit, diff of files)
  std::string kind = "full";  // --kind full|reduced (batch)
  std::string preset;         // --preset FILE (edit)
  // update: --yes / --no answer the confirmation question; unset: ask on a
  // terminal, answer No otherwise.
  std::optional<bool> update_answer;
  SettingsOverrides overrides;      // --key, --timeout, --trace, --settings
};

struct ParseOutcome {
  std::optional<CommandLine> command_line;  // set when the program should go on
  int exit_code = 0;                        // otherwise: exit with this code
  std::string out;                          // text for stdout (help, version)
  std::string err;                          // text for stderr (what was wrong, usage)
};

// Reads the program's arguments. The value of --key is moved into
// overrides.package_key_hex and goes nowhere else; every word is wiped before
// this returns.
ParseOutcome ParseCommandLine(std::vector<std::string> args);
// Overwrites the values of --key in the program's own arguments (argv[1] on)
// with 'x', in place, as tools that take a password on the command line do:
// /proc/PID/cmdline and ps no longer show the key. Called once they have been read.
void HideKeyArguments(int argc, char** argv);
std::string Usage();

}  // namespace servoprog::cli
