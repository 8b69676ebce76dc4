// SPDX-License-Identifier: GPL-3.0-or-later
// The kind of servo module behind the adapter; decides which editor page
// handles its parameter block.
#pragma once

namespace servoprog {

enum class ModuleKind {
  mkNone,         // nothing identified
  mkFull,         // family code 3: full parameter page
  mkReduced,      // family code 4: reduced page (inversion, PWM power, ProPTL time)
  mkPassThrough,  // family code 2: block read and written back unedited
};

// The kind's name in reports and JSON: "full", "reduced", "pass-through", "none".
constexpr const char* ModuleKindName(ModuleKind kind) {
  switch (kind) {
    case ModuleKind::mkFull: return "full";
    case ModuleKind::mkReduced: return "reduced";
    case ModuleKind::mkPassThrough: return "pass-through";
    case ModuleKind::mkNone: break;
  }
  return "none";
}

}  // namespace servoprog
