// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/editor_cli.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <type_traits>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "util/file_io.h"
#include "util/hex_text.h"
#include "util/json_text.h"
#include "util/text.h"

#include "cli/verb_table.h"

namespace servoprog::cli {

std::string HexText(const ParamBlock& block) { return util::HexText(block, util::kHexPacked); }

// std::to_chars on a float with no format writes the shortest digits that read back as that same
// float, and one byte of the buffer is kept for the terminator. strtod then reads those digits as
// a double, so 29.019608f comes out as the double 29.019608 and not as the float's exact widened
// value.
double SingleForJson(float value) {
  char buf[32];
  const auto res = std::to_chars(buf, buf + sizeof buf - 1, value);
  *res.ptr = '\0';
  return std::strtod(buf, nullptr);
}

nlohmann::json ControlValueJson(const std::variant<int, bool, double, std::string>& value) {
  return std::visit(
      [](const auto& v) -> nlohmann::json {
        // Only a finite double that a float holds exactly is narrowed. A double such as 0.1, which
        // no float equals, goes out unchanged.
        if constexpr (std::is_same_v<std::decay_t<decltype(v)>, double>) {
          // The editor's spin boxes hold singles widened to double.
          const auto single = static_cast<float>(v);
          if (std::isfinite(v) && static_cast<double>(single) == v) return SingleForJson(single);
        }
        return nlohmann::json(v);
      },
      value);
}

nlohmann::json EditorByName(const ParamEditor& editor) {
  nlohmann::json controls = nlohmann::json::object();
  // Each control is keyed by its row's readable name, or by its raw state name when FindControlRow
  // finds no row. If two controls give one name, the later one in Dump order replaces the earlier.
  for (const ControlState& state : editor.Dump()) {
    nlohmann::json value = ControlValueJson(state.value);
    const ControlRow* row = FindControlRow(state.name);
    const std::string name(row ? ReadableName(row->id) : state.name);
    controls[name] = {{"value", std::move(value)}, {"enabled", state.enabled}};
  }
  return controls;
}

nlohmann::json EditorJson(const ParamEditor& editor) {
  nlohmann::json controls = nlohmann::json::object();
  nlohmann::json by_name = EditorByName(editor);
  // If JsonKey turns two names into the same key, the later one wins.
  for (auto& [name, control] : by_name.items()) controls[util::JsonKey(name)] = std::move(control);
  return controls;
}

util::Status SetControlFromText(ParamEditor& editor, const std::string& name, const std::string& value) {
  const SetControlResult result = editor.SetControlByUser(name, value);
  if (result == SetControlResult::kOk) return {};
  std::string message = "'" + name + "': " + std::string(SetControlResultText(result));
  if (result == SetControlResult::kBadValue) message += " ('" + value + "')";
  // Both each control's alias and its table name are offered to ClosestMatch. An empty match means
  // no suggestion is added.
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
  // A disabled control is a refusal. Every other failure (unknown control, bad value) is an input
  // error.
  if (result == SetControlResult::kDisabled) return util::RefusedError(std::move(message));
  return util::InputError(std::move(message));
}

namespace {

// Why a handler moved `moved` along with the control the pair set: the
// check boxes whose click handlers scale the angle. Empty for the control
// the pair set (no other handler moves a value).
std::string HandlerReason(const ControlState& moved, const std::vector<ControlState>& before,
                          const std::vector<ControlState>& after) {
  // Gives nullopt when the box kept its value, and otherwise its new ticked state.
  const auto ticked = [&](ControlId id) -> std::optional<bool> {
    const std::size_t i = static_cast<std::size_t>(id);
    if (before[i].value == after[i].value) return std::nullopt;
    return std::get<bool>(after[i].value);
  };
  if (moved.name == "rztrAngle") {
    // Narrow Band is checked before SSR, and the first box that changed gives the reason. Setting
    // the angle directly changes neither box, so it gets no reason.
    for (const AngleScaling& scaling : {kNarrowBandScaling, kSsrScaling}) {
      if (const auto on = ticked(scaling.box)) return std::string(*on ? scaling.ticked : scaling.cleared);
    }
  }
  return {};
}

std::string ValueText(const nlohmann::json& value) {
  // A flag reads as 0 or 1 and a string has no quotes, so unticking shows "1 -> 0". Numbers go
  // through DumpJson.
  if (value.is_boolean()) return value.get<bool>() ? "1" : "0";
  if (value.is_string()) return value.get<std::string>();
  return util::DumpJson(value);
}

}  // namespace

std::string SetChangeText(const SetChange& change) {
  std::string text = change.control + " " + ValueText(change.from) + " -> " + ValueText(change.to);
  if (!change.reason.empty()) text += " (" + change.reason + ")";
  return text;
}

nlohmann::json SetChangeJson(const SetChange& change) {
  nlohmann::json j = {{"control", change.control}, {"from", change.from}, {"to", change.to}};
  // The key is left out when there is no reason, so the control the pair named has no "reason"
  // field.
  if (!change.reason.empty()) j["reason"] = change.reason;
  return j;
}

util::Result<std::vector<SetChange>> SetControlReporting(ParamEditor& editor, const std::string& name,
                                                         const std::string& value) {
  const std::vector<ControlState> before = editor.Dump();
  // A failed set returns its error before any comparison, and the editor is reported as unchanged.
  // The two dumps are compared index by index, which relies on Dump giving the same controls in
  // the same order each time.
  if (util::Status set = SetControlFromText(editor, name, value); !set) return set.error();
  const std::vector<ControlState> after = editor.Dump();
  std::vector<SetChange> changes;
  for (std::size_t i = 0; i < after.size(); ++i) {
    // Labels follow their controls; the controls say it once.
    if (after[i].kind == ControlKind::kLabel || before[i].value == after[i].value) continue;
    const auto json = [](const ControlState& s) {
      return ControlValueJson(s.value);
    };
    // Named as the editor JSON and diff name it.
    SetChange change{std::string(ReadableName(static_cast<ControlId>(i))), json(before[i]), json(after[i]),
                     HandlerReason(after[i], before, after)};
    changes.push_back(std::move(change));
  }
  // The control the pair set first, then what its handler moved.
  std::stable_partition(changes.begin(), changes.end(), [](const SetChange& c) { return c.reason.empty(); });
  return changes;
}

util::Result<ParamFile> LoadParamFile(const std::string& path) {
  util::Result<ParamFile> read = ReadParamFile(path);
  // Only a failure is reworded, with the path, into the line for stderr. A successful read is
  // returned as it is.
  if (!read) return util::InputError(util::TerminalText(util::InputFileError(path, read.error())));
  return read;
}

}  // namespace servoprog::cli
