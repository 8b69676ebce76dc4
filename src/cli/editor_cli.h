// SPDX-License-Identifier: GPL-3.0-or-later
// The editor and the servo's state as the command line shows and moves them.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "params/module_kind.h"
#include "params/param_block.h"
#include "params/param_editor.h"
#include "servo/param_files.h"
#include "util/result.h"

namespace servoprog::cli {

// 190 lower-case hex digits.
std::string HexText(const ParamBlock& block);
// Every control of both pages: {"value": ..., "enabled": ...}, keyed by the
// control's readable name as a person types it ("lost-ppm"; a label by its
// id, "lbl2").
nlohmann::json EditorByName(const ParamEditor& editor);
// The same for JSON output, keyed by those names as JSON keys ("lost_ppm").
nlohmann::json EditorJson(const ParamEditor& editor);
// A single's value as its shortest decimal that reads back as the same
// single, so JSON shows 29.019608 rather than the double 29.0196075439453.
double SingleForJson(float value);
// A control's value for JSON; a spin box's value is a single widened to
// double and is shown as that single.
nlohmann::json ControlValueJson(const std::variant<int, bool, double, std::string>& value);
// Moves one control as the user would. A refused error for a disabled
// control, an input error for an unknown control or a value that does not
// parse; the message names the control and what was wrong.
util::Status SetControlFromText(ParamEditor& editor, const std::string& name, const std::string& value);

// A control whose value a `set` pair changed, the pair's own control or one
// its handler moved (ticking Narrow Band halves the angle).
struct SetChange {
  std::string control;
  nlohmann::json from;  // as EditorJson gives the value
  nlohmann::json to;
  std::string reason;   // why a handler moved it; empty for the control named
};
// "angle 120 -> 60 (narrow band halves the angle)": the control's readable name.
std::string SetChangeText(const SetChange& change);
nlohmann::json SetChangeJson(const SetChange& change);

// SetControlFromText, and every control whose value it changed: the pair's
// own control first, then the ones its handler moved, in table order.
util::Result<std::vector<SetChange>> SetControlReporting(ParamEditor& editor, const std::string& name,
                                                         const std::string& value);

// A parameter file through the one reader (diff's and batch's operands); the
// error's message is the line for stderr.
util::Result<ParamFile> LoadParamFile(const std::string& path);

}  // namespace servoprog::cli
