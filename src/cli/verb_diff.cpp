// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/verb_diff.h"

#include <string>

#include <nlohmann/json.hpp>

#include "cli/cli_session.h"
#include "cli/command_line.h"
#include "cli/editor_cli.h"
#include "cli/verb_context.h"
#include "cli/verb_device.h"
#include "servo/param_files.h"
#include "util/json_text.h"
#include "util/text.h"

namespace servoprog::cli {

using util::TerminalText;

namespace {

// One compared block, and whether it is shown as the reduced module's parameters.
struct Side {
  ParamBlock block{};
  bool reduced = false;
};

// Each side gets a fresh editor, so no control state carries over from one side to the other. The
// startup handlers run before the block is shown, as they do in the window. The result is keyed by
// control name.
nlohmann::json EditorOf(const Side& side) {
  ParamEditor editor;
  editor.RunStartupHandlers();
  if (side.reduced) editor.ShowReducedParams(side.block);
  else editor.ShowParams(side.block);
  return EditorByName(editor);
}

// Strings print bare; any other value prints as JSON text, e.g. 5 as "5" and true as "true".
std::string ValueText(const nlohmann::json& v) { return v.is_string() ? v.get<std::string>() : util::DumpJson(v); }

// Offsets the editor writes: the rest is carried through a Write unchanged.
bool EditorWrites(std::size_t offset) {
  // The first field whose range [offset, offset+size) holds the byte decides; a field at 4 of size
  // 2 covers bytes 4 and 5. A byte in no field counts as not written, so it shows up in the byte
  // diff.
  for (const ParamField& f : kParamFields) {
    if (offset < f.offset || offset >= f.offset + f.size) continue;
    return f.role == FieldRole::kEdited || f.role == FieldRole::kWriteOnly;
  }
  return false;
}

}  // namespace

int RunDiff(CliSession& session, const Verb& verb, VerbContext& ctx) {
  Side sides[2];
  for (int i = 0; i < 2; ++i) {
    // The operand "servo" reads the live module; anything else is a parameter file path. Both
    // operands may be "servo", which reads it twice.
    const std::string& operand = verb.operands[static_cast<std::size_t>(i)];
    if (operand == "servo") {
      // Read's guards and exchanges, without its log line.
      const util::CommandResultOf<ServoRead> read = session.Core().Read(ReadShow::kQuiet);
      if (read.outcome == util::CommandOutcome::kNoAdapter) {
        ReportNoAdapter(session, ctx.err);
        return kExitNoAdapter;
      }
      // Refused, or no module answered the status read.
      if (read.outcome == util::CommandOutcome::kRefused || read.data.kind == ModuleKind::mkNone) {
        ctx.err << "servoprog: diff: no servo identified behind the adapter\n";
        return kExitFailed;
      }
      if (!read.Ok()) {
        ctx.err << "servoprog: diff: cannot read the servo's parameters: " << TerminalText(read.FailureLine())
                << '\n';
        return kExitFailed;
      }
      sides[i].block = read.data.block;
      sides[i].reduced = read.data.kind == ModuleKind::mkReduced;
    } else {
      const util::Result<ParamFile> file = LoadParamFile(operand);
      if (!file) {
        ctx.err << "servoprog: " << file.message() << '\n';
        return kExitUsage;
      }
      sides[i].block = file->block;
      // A file side is shown as reduced only under --reduced; a servo side takes this from the
      // module that answered.
      sides[i].reduced = ctx.reduced;
    }
  }
  const nlohmann::json a = EditorOf(sides[0]);
  const nlohmann::json b = EditorOf(sides[1]);
  nlohmann::json fields = nlohmann::json::array();
  // Only controls present on both sides are compared, so a control found only in b is never
  // listed. rfind(..., 0) == 0 is a prefix test for "lbl".
  for (const auto& [name, control] : a.items()) {
    // Value labels follow their controls; the controls say it once.
    if (!b.contains(name) || name.rfind("lbl", 0) == 0) continue;
    const nlohmann::json& va = control["value"];
    const nlohmann::json& vb = b[name]["value"];
    if (va == vb) continue;
    fields.push_back({{"control", name}, {"a", va}, {"b", vb}});
    ctx.out << TerminalText(name + " " + ValueText(va) + " -> " + ValueText(vb)) << '\n';
  }
  nlohmann::json bytes = nlohmann::json::array();
  // Bytes the editor writes are skipped, since their differences already show as control values.
  // The remaining bytes pass through a Write unchanged, and the control diff cannot show them.
  for (std::size_t at = 0; at < kParamBlockSize; ++at) {
    const std::uint8_t x = sides[0].block[at];
    const std::uint8_t y = sides[1].block[at];
    if (x == y || EditorWrites(at)) continue;
    bytes.push_back({{"offset", at}, {"a", x}, {"b", y}});
    ctx.out << "byte " << at << " " << static_cast<int>(x) << " -> " << static_cast<int>(y) << '\n';
  }
  ctx.result["fields"] = fields;
  ctx.result["bytes"] = bytes;
  const bool equal = fields.empty() && bytes.empty();
  ctx.result["equal"] = equal;
  // As with a diff tool, exit 1 means the two blocks differ, not that something failed.
  return equal ? kExitOk : kExitFailed;
}

}  // namespace servoprog::cli
