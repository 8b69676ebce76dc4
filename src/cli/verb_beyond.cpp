// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/verb_beyond.h"

#include <csignal>
#include <cstdio>
#include <functional>
#include <ctime>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/backups.h"
#include "cli/cli_session.h"
#include "cli/stop_signals.h"
#include "cli/command_line.h"
#include "cli/editor_cli.h"
#include "cli/verb_context.h"
#include "cli/verb_device.h"
#include "link/commands.h"
#include "servo/param_files.h"
#include "util/file_io.h"
#include "util/json_text.h"
#include "util/text.h"

namespace servoprog::cli {

namespace {

using util::TerminalText;

// The offline file commands: their verb reports what failed, once.
class OfflineView final : public ParamView {
 public:
  void AppendLog(const std::string&) override {}
  void SetLabel(LabelSlot, const std::string&) override {}
  void SetDefaultEnabled(bool) override {}
  // The window's error box: the verb says what failed, with the reason.
  void ShowError(const std::string&) override { failed = true; }
  std::optional<std::string> AskOpenFile(const std::string&, int) override { return std::nullopt; }
  std::optional<std::string> AskSaveFile(const std::string&) override { return std::nullopt; }
  bool failed = false;
};

// A parameter file through the one reader; the error's message is the line
// for stderr.
util::Result<ParamFile> LoadParamFile(const std::string& path) {
  util::Result<ParamFile> read = ReadParamFile(path);
  if (!read) return util::InputError(TerminalText(util::InputFileError(path, read.error())));
  return read;
}

struct Side {
  ParamBlock block{};
  bool reduced = false;
};

}  // namespace

// ---- backups ---------------------------------------------------------------

int RunBackups(CliSession&, const Verb&, VerbContext& ctx) {
  const std::string& folder = ctx.settings.backup_folder;
  nlohmann::json list = nlohmann::json::array();
  for (const BackupEntry& e : BackupStore::List(folder)) {
    const std::time_t secs = static_cast<std::time_t>(e.mtime_ns / 1000000000);
    std::tm tm{};
    ::gmtime_r(&secs, &tm);
    char when[32];
    std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &tm);
    list.push_back({{"file", e.path}, {"time", when}, {"size", e.size}});
    ctx.out << when << "  " << TerminalText(e.path) << '\n';
  }
  // An empty list says why, so that it is not taken for a failure to look.
  if (list.empty()) {
    if (folder.empty()) ctx.out << "No backups: backups are off (no backup folder)\n";
    else ctx.out << "No backups in " << TerminalText(folder) << '\n';
  }
  ctx.result["folder"] = folder;
  ctx.result["backups"] = list;
  return kExitOk;
}

// ---- diff ------------------------------------------------------------------

namespace {

nlohmann::json EditorOf(const Side& side) {
  ParamEditor editor;
  editor.RunStartupHandlers();
  if (side.reduced) editor.ShowReducedParams(side.block);
  else editor.ShowParams(side.block);
  return EditorByName(editor);
}

std::string ValueText(const nlohmann::json& v) { return v.is_string() ? v.get<std::string>() : util::DumpJson(v); }

// Offsets the editor writes: the rest is carried through a Write unchanged.
bool EditorWrites(std::size_t offset) {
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
      sides[i].reduced = ctx.reduced;
    }
  }
  const nlohmann::json a = EditorOf(sides[0]);
  const nlohmann::json b = EditorOf(sides[1]);
  nlohmann::json fields = nlohmann::json::array();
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
  return equal ? kExitOk : kExitFailed;
}

// ---- edit ------------------------------------------------------------------

namespace {

// CONTROL=VALUE lines; '#' starts a comment line, blank lines are skipped.
// The error's message is the line for stderr.
util::Result<std::vector<std::string>> ReadPreset(const std::string& path) {
  const util::Result<std::string> text = util::ReadInputFile(path, 64 * 1024);
  if (!text) return util::InputError(util::InputFileError(path, text.error()));
  std::vector<std::string> pairs;
  std::istringstream in(*text);
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    const auto last = line.find_last_not_of(" \t");
    line = line.substr(first, last - first + 1);
    const auto eq = line.find('=');
    if (eq == std::string::npos || eq == 0) {
      return util::InputError(TerminalText(path + ":" + std::to_string(number) + ": expected CONTROL=VALUE"));
    }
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
  pairs.insert(pairs.end(), verb.operands.begin() + 2, verb.operands.end());

  // Open, set and Save as the window does them with a module identified.
  ParamEditor editor;
  editor.RunStartupHandlers();
  ServoState servo;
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
      return ExitCodeOf(changes.error());
    }
    // As `set` does: every value changed, the ones its handlers moved included.
    for (const SetChange& change : *changes) {
      ctx.out << TerminalText(SetChangeText(change)) << '\n';
      listed.push_back(SetChangeJson(change));
    }
  }
  if (util::CommandResult saved = files.SaveFile(verb.operands[1]); !saved)
    return ReportFileFailure(ctx, FileUse::kOutput, verb.operands[1], saved);
  ctx.result["changes"] = listed;
  ctx.result["params"] = HexText(servo.current_params);
  return kExitOk;
}

// ---- batch -----------------------------------------------------------------


BatchServoResult ProgramOneServo(CliSession& session, const std::string& file, const std::string& kind,
                                 bool verify) {
  const util::CommandResultOf<Programmer::BatchServo> step = session.Core().ProgramServo(file, kind, verify);
  BatchServoResult r;
  r.name = step.data.name;
  r.firmware = step.data.firmware;
  r.kind = step.data.kind;
  r.backup = step.data.backup;
  r.ok = step.Ok();
  r.outcome = step.outcome;
  r.skipped = step.outcome == util::CommandOutcome::kRefused;
  if (r.ok) r.result = verify ? "written and verified" : "written";
  else if (r.skipped) r.result = "refused: " + step.message;
  else r.result = "failed: " + (step.message.empty() ? step.FailureLine() : step.message);
  return r;
}

int RunBatch(CliSession& session, const Verb& verb, VerbContext& ctx) {
  const std::string& file = verb.operands[0];
  const util::Result<ParamFile> loaded = LoadParamFile(file);
  if (!loaded) {
    ctx.err << "servoprog: " << loaded.message() << '\n';
    return kExitUsage;
  }
  const ParamFile& check = *loaded;
  // A short file would leave the editor fields it lacks as the last servo had
  // them: a bench is only programmed from a whole block.
  if (check.size != kParamBlockSize) {
    ctx.err << "servoprog: batch: " << TerminalText(file) << ": expected " << kParamBlockSize << " bytes, got "
            << check.size.value_or(0) << '\n';
    return kExitUsage;
  }
  // The file is checked before the adapter is looked for, like update's package.
  if (int code = session.Open(); code != kExitOk) return code;
  return RunBatchLoop(session, ctx, [&] { return ProgramOneServo(session, file, ctx.kind, ctx.verify); });
}

int RunBatchLoop(CliSession& session, VerbContext& ctx, const std::function<BatchServoResult()>& step) {
  Programmer& core = session.Core();
  CliView& view = session.View();
  std::ostream& lines_out = ctx.stream_out ? *ctx.stream_out : ctx.out;
  nlohmann::json servos = nlohmann::json::array();
  long done = 0;
  long failed = 0;
  long skipped = 0;
  const auto started = session.GetClock().Now();
  auto adapter_gone = [&] { return !core.Link().AdapterCheckedOut || !core.Link().AdapterReady; };
  // Signals are looked at between servos and while waiting, never during a
  // servo's command. Output nobody can read any more stops the run the same way.
  auto stopping = [&] { return StopRequested() || lines_out.fail() || ctx.out.fail(); };
  auto elapsed = [&] { return std::chrono::duration<double>(session.GetClock().Now() - started).count(); };
  auto counts = [&] {
    char text[128];
    std::snprintf(text, sizeof text, "written %ld, failed %ld, skipped %ld, elapsed %.1f s", done - failed,
                  failed - skipped, skipped, elapsed());
    return std::string(text);
  };
  auto finish = [&](int code) {
    view.SetStatus("");
    ctx.result["servos"] = servos;
    ctx.result["done"] = done;
    ctx.result["failed"] = failed;
    ctx.result["written"] = done - failed;
    ctx.result["skipped"] = skipped;
    ctx.result["seconds"] = elapsed();
    if (!ctx.json) ctx.out << "Batch: " << counts() << '\n' << std::flush;
    return code;
  };

  if (!ctx.json) view.PrintLine("Waiting for a servo (Ctrl-C stops)...");
  while ((ctx.count == 0 || done < ctx.count) && !stopping()) {
    // Plugged in: identified by the poll.
    if (!ctx.json) view.SetStatus(counts() + "; waiting for a servo (Ctrl-C stops)");
    while (!stopping() && !core.Link().ServoPresent && !adapter_gone()) session.WaitOnePollPeriod();
    if (stopping()) break;
    if (adapter_gone()) {
      ctx.err << "servoprog: batch: the adapter is gone\n";
      return finish(kExitNoAdapter);
    }
    if (!ctx.json) view.SetStatus(counts() + "; servo " + std::to_string(done + 1) + " under way");
    const auto start = session.GetClock().Now();
    const BatchServoResult r = step();
    // An adapter lost during the step shows in the link flags only once its
    // notification is in.
    core.ProcessEvents();
    const double seconds = std::chrono::duration<double>(session.GetClock().Now() - start).count();
    ++done;
    // "failed" counts every servo not written (the exit code's rule); the
    // summary tells the refused ones apart as skipped.
    if (!r.ok) ++failed;
    if (!r.ok && r.skipped) ++skipped;
    nlohmann::json j = {{"index", done},      {"name", r.name},     {"firmware", r.firmware},
                        {"kind", r.kind},     {"result", r.result}, {"outcome", util::OutcomeName(r.outcome)},
                        {"ok", r.ok},
                        {"seconds", seconds}, {"backup", r.backup}};
    if (!ctx.adapter.empty()) j["adapter"] = ctx.adapter;
    if (ctx.json) {
      lines_out << util::DumpJson(j) << '\n' << std::flush;
    } else {
      char time_text[32];
      std::snprintf(time_text, sizeof time_text, "%.2f s", seconds);
      view.PrintLine(std::to_string(done) + "  " + r.name + "  " + r.firmware + "  " + r.result + "  " + time_text);
    }
    servos.push_back(std::move(j));
    if (adapter_gone()) {
      ctx.err << "servoprog: batch: the adapter is gone\n";
      return finish(kExitNoAdapter);
    }
    if (r.stop_batch) {
      ctx.err << "servoprog: batch: stopped after servo " << done << ": " << TerminalText(r.result) << '\n';
      return finish(kExitFailed);
    }
    // The Nth servo's line ends the run; it need not be taken out first.
    if (ctx.count != 0 && done >= ctx.count) break;
    // Removed, before the next one counts. A servo that stays in (the
    // emulator's one servo) would otherwise leave the run waiting unexplained.
    if (!ctx.json) {
      view.PrintLine("Waiting for the next servo: take this one out and plug in the next (Ctrl-C stops)...");
      view.SetStatus(counts() + "; take the servo out");
    }
    while (!stopping() && core.Link().ServoPresent && !adapter_gone()) session.WaitOnePollPeriod();
  }
  // Ctrl-C is the batch's own way to end; SIGTERM and SIGHUP end the run as well.
  const bool interrupted = StopCount(SIGINT) > 0;
  if (interrupted && !ctx.json) view.PrintLine("Stopped.");
  // Beside other sessions the Ctrl-C is theirs too: the caller forgets it once all have ended.
  if (interrupted && StopCount(SIGTERM) + StopCount(SIGHUP) == 0 && ctx.adapter.empty()) ForgetInterrupts();
  return finish(failed == 0 ? kExitOk : kExitFailed);
}

}  // namespace servoprog::cli
