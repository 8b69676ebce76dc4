// SPDX-License-Identifier: GPL-3.0-or-later
// The editor and the servo's state as the command line shows and moves them.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "params/module_kind.h"
#include "params/param_block.h"
#include "params/param_editor.h"

namespace servoprog::cli {

// "none", "full", "reduced" or "pass-through".
const char* ModuleKindName(ModuleKind kind);
// 190 lower-case hex digits.
std::string HexText(const ParamBlock& block);
// Every control of both pages: {"value": ..., "enabled": ...}, keyed by the
// control's readable name ("angle"; a label by its id, "lbl2").
nlohmann::json EditorJson(const ParamEditor& editor);
// Moves one control as the user would. kExitOk; kExitFailed for a disabled
// control; kExitUsage for an unknown control or a value that does not parse.
// `message` names the control and what was wrong.
int SetControlFromText(ParamEditor& editor, const std::string& name, const std::string& value,
                       std::string& message);

}  // namespace servoprog::cli
