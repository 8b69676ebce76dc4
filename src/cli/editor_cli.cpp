// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/editor_cli.h"

#include <string_view>
#include <variant>
#include <vector>

#include "cli/verb_context.h"
#include "cli/verb_table.h"

namespace servoprog::cli {

const char* ModuleKindName(ModuleKind kind) {
  switch (kind) {
    case ModuleKind::mkFull:
      return "full";
    case ModuleKind::mkReduced:
      return "reduced";
    case ModuleKind::mkPassThrough:
      return "pass-through";
    case ModuleKind::mkNone:
      break;
  }
  return "none";
}

std::string HexText(const ParamBlock& block) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(block.size() * 2);
  for (std::uint8_t b : block) {
    hex.push_back(kDigits[b >> 4]);
    hex.push_back(kDigits[b & 0x0F]);
  }
  return hex;
}

nlohmann::json EditorJson(const ParamEditor& editor) {
  nlohmann::json controls = nlohmann::json::object();
  for (const ControlState& state : editor.Dump()) {
    nlohmann::json value = std::visit([](const auto& v) { return nlohmann::json(v); }, state.value);
    // A control's readable name is its field's key in every JSON output; a label keeps its id.
    const ControlRow* row = FindControlRow(state.name);
    const std::string key(row ? ReadableName(row->id) : state.name);
    controls[key] = {{"value", std::move(value)}, {"enabled", state.enabled}};
  }
  return controls;
}

int SetControlFromText(ParamEditor& editor, const std::string& name, const std::string& value,
                       std::string& message) {
  const SetControlResult result = editor.SetControlByUser(name, value);
  if (result == SetControlResult::kOk) return kExitOk;
  message = "'" + name + "': " + std::string(SetControlResultText(result));
  if (result == SetControlResult::kBadValue) message += " ('" + value + "')";
  if (result == SetControlResult::kUnknownControl) {
    std::vector<std::string_view> names;
    for (const ControlName& n : kControlNames) {
      names.push_back(n.name);
      names.push_back(kEditorControls[static_cast<std::size_t>(n.id)].name);
    }
    if (const std::string_view near = ClosestMatch(name, names); !near.empty()) {
      message += "; did you mean '" + std::string(near) + "'?";
    }
  }
  return result == SetControlResult::kDisabled ? kExitFailed : kExitUsage;
}

}  // namespace servoprog::cli
