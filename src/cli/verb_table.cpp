// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/verb_table.h"

#include <algorithm>

#include "cli/command_line.h"
#include "cli/verb_adapters.h"
#include "cli/verb_beyond.h"
#include "cli/verb_device.h"
#include "cli/verb_doctor.h"
#include "cli/verb_package.h"
#include "cli/verb_show.h"
#include "cli/verb_update.h"

namespace servoprog::cli {

namespace {

int Show(CliSession&, const Verb& verb, VerbContext& ctx) { return RunShow(verb.operands[0], ctx); }
int Decrypt(CliSession&, const Verb& verb, VerbContext& ctx) {
  return RunPackageDecrypt(verb.operands[0], verb.operands[1], ctx);
}
int Encrypt(CliSession&, const Verb& verb, VerbContext& ctx) {
  return RunPackageEncrypt(verb.operands[0], verb.operands[1], ctx);
}
int Doctor(CliSession&, const Verb&, VerbContext& ctx) { return RunDoctorVerb(ctx); }
int Inspect(CliSession&, const Verb& verb, VerbContext& ctx) { return RunPackageInspect(verb.operands[0], ctx); }

}  // namespace

const std::vector<VerbEntry>& VerbTable() {
  static const std::vector<VerbEntry> table = {
      {"adapters", "", "list every adapter: path, serial number, first-use state, servo", OperandKind::kFixed, 0,
       false, false, RunAdapters},
      {"info", "", "wait for the adapter and report it", OperandKind::kFixed, 0, true, false, RunInfo},
      {"read", "", "Read: identify the servo and show its parameters", OperandKind::kFixed, 0, true, false,
       RunRead},
      {"write", "", "Write: send the editor's values to the servo", OperandKind::kFixed, 0, true, false,
       RunWrite},
      {"default", "", "Default: restore the servo's factory parameters", OperandKind::kFixed, 0, true, false,
       RunDefault},
      {"open", "FILE.svo", "Open: load a parameter file into the editor", OperandKind::kFixed, 1, true, false,
       RunOpen},
      {"save", "FILE.svo", "Save: write the editor's parameters to a file", OperandKind::kFixed, 1, true, false,
       RunSave},
      {"set", "CONTROL=VALUE...", "move editor controls as a user would", OperandKind::kPairs, 1, true, false,
       RunSet},
      {"update", "PKG", "replace the servo's firmware with a package (--yes/--no)", OperandKind::kFixed, 1, false,
       false, RunUpdate},
      {"wait", "MS", "let the servo poll run for MS milliseconds", OperandKind::kFixed, 1, true, false, RunWait},
      {"sim-unplug-servo", "", "emulator: take the servo out of the adapter", OperandKind::kFixed, 0, true, true,
       RunSimUnplugServo},
      {"sim-plug-servo", "", "emulator: put the servo back", OperandKind::kFixed, 0, true, true,
       RunSimPlugServo},
      {"sim-unplug-adapter", "", "emulator: unplug the adapter", OperandKind::kFixed, 0, true, true,
       RunSimUnplugAdapter},
      {"sim-plug-adapter", "", "emulator: plug the adapter in again", OperandKind::kFixed, 0, true, true,
       RunSimPlugAdapter},
      {"doctor", "", "check why the adapter can or cannot be used, with fixes", OperandKind::kFixed, 0, false,
       false, Doctor},
      {"backups", "", "list the automatic backups, newest first", OperandKind::kFixed, 0, false, false,
       RunBackups},
      {"batch update", "PKG", "update the firmware of each servo plugged in, one after another",
       OperandKind::kFixed, 1, false, false, RunBatchUpdate},
      {"batch", "FILE.svo", "write FILE to each servo plugged in, one after another", OperandKind::kFixed, 1, false,
       false, RunBatch},
      {"diff", "A B", "compare two .svo files (or the word servo)", OperandKind::kFixed, 2, false, false, RunDiff},
      {"edit", "IN OUT set CONTROL=VALUE...", "change a .svo file offline (or with --preset FILE)",
       OperandKind::kFixed, 2, false, false, RunEdit},
      {"show", "FILE.svo", "decode a parameter file", OperandKind::kFixed, 1, false, false, Show},
      {"package decrypt", "PKG OUT", "decrypt a firmware package into its script", OperandKind::kFixed, 2, false,
       false, Decrypt},
      {"package encrypt", "PLAIN OUT", "make a firmware package from a script", OperandKind::kFixed, 2, false,
       false, Encrypt},
      {"package inspect", "PKG", "check a package (or a script with --plain)", OperandKind::kFixed, 1, false,
       false, Inspect},
  };
  return table;
}

const VerbEntry* FindVerb(std::string_view name) {
  const auto& table = VerbTable();
  auto it = std::find_if(table.begin(), table.end(), [&](const VerbEntry& v) { return v.name == name; });
  return it == table.end() ? nullptr : &*it;
}

std::string VerbUsage() {
  std::string text;
  for (const VerbEntry& v : VerbTable()) {
    std::string left = "  " + std::string(v.name);
    if (!v.operands.empty()) left += " " + std::string(v.operands);
    if (left.size() < 32) left.resize(32, ' ');
    else left += "  ";
    text += left + std::string(v.summary) + "\n";
  }
  return text;
}

}  // namespace servoprog::cli
