// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/verb_edit.h"

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/editor_cli.h"
#include "cli/verb_context.h"
#include "cli/verb_device.h"
#include "servo/param_files.h"
#include "util/file_io.h"
#include "util/text.h"

namespace servoprog::cli {

using util::TerminalText;

namespace {

// The offline file commands: their verb reports what failed, once.
class OfflineView final : public ParamView {
 public:
  // Log lines, labels and the default button's state are dropped, and both file dialogs answer
  // "none", so nothing ever asks for a path.
  void AppendLog(const std::string&) override {}
  void SetLabel(LabelSlot, const std::string&) override {}
  void SetDefaultEnabled(bool) override {}
  // The window's error box: the verb says what failed, with the reason.
  void ShowError(const std::string&) override { failed = true; }
  std::optional<std::string> AskOpenFile(const std::string&, int) override { return std::nullopt; }
  std::optional<std::string> AskSaveFile(const std::string&) override { return std::nullopt; }
  bool failed = false;
};

// CONTROL=VALUE lines; '#' starts a comment line, blank lines are skipped.
// The error's message is the line for stderr.
util::Result<std::vector<std::string>> ReadPreset(const std::string& path) {
  // Preset files are capped at 64 KiB. A read failure is worded as any other input file's failure.
  const util::Result<std::string> text = util::ReadInputFile(path, 64 * 1024);
  if (!text) return util::InputError(util::InputFileError(path, text.error()));
  std::vector<std::string> pairs;
  std::istringstream in(*text);
  std::string line;
  // Skipped lines still advance `number`, so error messages give the line number as it appears in
  // the file.
  for (int number = 1; std::getline(in, line); ++number) {
    // Strips a trailing CR so that CRLF files parse like LF files.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto first = line.find_first_not_of(" \t");
    // '#' starts a comment only as the first non-blank character; a '#' after it is part of the
    // value.
    if (first == std::string::npos || line[first] == '#') continue;
    const auto last = line.find_last_not_of(" \t");
    line = line.substr(first, last - first + 1);
    const auto eq = line.find('=');
    // A line with no '=' or with an empty name fails, e.g. "=5". The line "speed=" passes with an
    // empty value.
    if (eq == std::string::npos || eq == 0) {
      return util::InputError(TerminalText(path + ":" + std::to_string(number) + ": expected CONTROL=VALUE"));
    }
    // Spaces around the name and value are dropped, so "speed = 40" becomes "speed=40".
    auto trim = [](std::string s) {
      const auto a = s.find_first_not_of(" \t");
      if (a == std::string::npos) return std::string();
      return s.substr(a, s.find_last_not_of(" \t") - a + 1);
    };
    pairs.push_back(trim(line.substr(0, eq)) + "=" + trim(line.substr(eq + 1)));
  }
  return pairs;
}

}  // namespace

int RunEdit(CliSession&, const Verb& verb, VerbContext& ctx) {
  std::vector<std::string> pairs;
  if (!ctx.preset.empty()) {
    util::Result<std::vector<std::string>> preset = ReadPreset(ctx.preset);
    if (!preset) {
      ctx.err << "servoprog: " << preset.message() << '\n';
      return kExitUsage;
    }
    pairs = std::move(*preset);
  }
  // Operands after IN and OUT are applied after the preset's pairs, so on the command line a later
  // setting of the same control wins.
  pairs.insert(pairs.end(), verb.operands.begin() + 2, verb.operands.end());

  // Open, set and Save as the window does them with a module identified.
  ParamEditor editor;
  // The handlers run before the file is opened, the same order EditorOf uses in diff.
  editor.RunStartupHandlers();
  ServoState servo;
  // No module is read here, so the module kind comes from --reduced alone.
  servo.module_kind = ctx.reduced ? ModuleKind::mkReduced : ModuleKind::mkFull;
  OfflineView view;
  ParamFiles files(editor, servo, view);
  if (util::CommandResult opened = files.OpenFile(verb.operands[0]); !opened)
    return ReportFileFailure(ctx, FileUse::kInput, verb.operands[0], opened);
  nlohmann::json listed = nlohmann::json::array();
  for (const std::string& pair : pairs) {
    const std::size_t eq = pair.find('=');
    const auto changes = SetControlReporting(editor, pair.substr(0, eq), pair.substr(eq + 1));
    if (!changes) {
      ctx.err << "servoprog: edit: " << TerminalText(changes.message()) << '\n';
      // Unlike set, a failure leaves no "changes" key, and OUT is not written because SaveFile is
      // never reached.
      return ExitCodeOf(changes.error());
    }
    // As `set` does: every value changed, the ones its handlers moved included.
    for (const SetChange& change : *changes) {
      ctx.out << TerminalText(SetChangeText(change)) << '\n';
      listed.push_back(SetChangeJson(change));
    }
  }
  // Saving happens only after every pair has succeeded.
  if (util::CommandResult saved = files.SaveFile(verb.operands[1]); !saved)
    return ReportFileFailure(ctx, FileUse::kOutput, verb.operands[1], saved);
  ctx.result["changes"] = listed;
  // The hex text is servo.current_params, the block that ParamFiles works on for the open and the
  // save.
  ctx.result["params"] = HexText(servo.current_params);
  return kExitOk;
}

}  // namespace servoprog::cli
