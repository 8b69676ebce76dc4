// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/verb_batch.h"

#include <csignal>
#include <cstdio>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/cli_session.h"
#include "cli/command_line.h"
#include "cli/editor_cli.h"
#include "cli/stop_signals.h"
#include "cli/verb_context.h"
#include "cli/verb_device.h"
#include "link/commands.h"
#include "servo/param_files.h"
#include "util/json_text.h"
#include "util/text.h"

namespace servoprog::cli {

using util::TerminalText;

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
