// SPDX-License-Identifier: GPL-3.0-or-later
// What the program knows about the servo behind the adapter: its kind, its
// name and the working parameter block. One instance lives as long as the
// program (the Programmer holds it); the poll, the commands and the file
// commands read and change it.
#pragma once

#include <optional>
#include <string>

#include "params/module_kind.h"
#include "params/param_block.h"

namespace servoprog {

struct ServoState {
  // Set by the poll on every acknowledged status reply and by Read.
  ModuleKind module_kind = ModuleKind::mkNone;
  // Up to 8 characters from the block, as its bytes (Windows-1252, '*' read
  // as a blank): one byte is one character, and the update compares these
  // bytes with the package's module name. Shown through Cp1252ToUtf8. Set by
  // the poll's plug-in read and by Read.
  std::string servo_name;
  // The working block: written only by Write, Open and Save. All zero at start.
  ParamBlock current_params{};
  // "V02010A": the version the poll's plug-in handling or Read last saw.
  std::string firmware_version;
  // The block the poll read at plug-in, as the servo came; nullopt until one
  // was read and again once the servo is removed.
  std::optional<ParamBlock> plugin_block;
};

}  // namespace servoprog
