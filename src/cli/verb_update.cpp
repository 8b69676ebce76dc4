// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/verb_update.h"

#include <csignal>
#include <cstdio>
#include <functional>
#include <ostream>

#include "app/programmer.h"
#include "cli/cli_session.h"
#include "cli/command_line.h"
#include "cli/editor_cli.h"
#include "cli/stop_signals.h"
#include "cli/verb_batch.h"
#include "cli/verb_context.h"
#include "cli/verb_device.h"
#include "firmware/update_procedure.h"
#include "util/file_io.h"
#include "util/hex_text.h"
#include "util/text.h"

namespace servoprog::cli {

namespace {

std::string ModelText(const std::optional<std::array<std::uint8_t, 2>>& model) {
  if (!model) return "";
  return util::HexText(*model, {.upper = true, .group = 0});
}

// The whole package first, decrypted in memory and every line checked, then
// the adapter session: a bad package never reaches the servo. kExitOk with
// `package` filled, or the exit code with the message printed.
int LoadPackageAndOpen(CliSession& session, const Verb& verb, VerbContext& ctx, LoadedPackage& package) {
  const std::string& path = verb.operands[0];
  ctx.result["file"] = path;
  MersenneRandom random;
  const PackageLoadResult loaded = LoadUpdatePackage(path, ctx.package_key.View(), random, package);
  if (!loaded.ok()) {
    // A file that cannot be opened is said as every input file is.
    const std::string message =
        loaded.file_error.empty() ? verb.name + ": " + loaded.message : util::InputFileError(path, loaded.file_error);
    ctx.err << "servoprog: " << message << '\n';
    ctx.result["error"] = message;
    return kExitUsage;
  }
  if (int code = session.Open(); code != kExitOk) return code;
  if (!session.Core().Link().AdapterCheckedOut) {
    ReportNoAdapter(session, ctx.err);
    return kExitNoAdapter;
  }
  return kExitOk;
}

// What a forced exit leaves: said before the process ends, since the leave
// command is not sent.
std::string ForcedExitText(const UpdateReport& r) {
  if (!r.transfer_started) {
    return "servoprog: update: forced exit: nothing was written; the servo may be left in its boot loader with its "
           "firmware intact: unplug it and plug it in again\n";
  }
  if (r.lines > 0 && r.lines_done == r.lines) {
    return "servoprog: update: forced exit after all " + std::to_string(r.lines) +
           " lines: the servo may be left in its boot loader: unplug it and plug it in again, and update it again "
           "if it does not start\n";
  }
  return "servoprog: update: forced exit after " + std::to_string(r.lines_done) + " of " + std::to_string(r.lines) +
         " lines: the servo is left in its boot loader with incomplete firmware: update it again\n";
}

// The update of the checked package, handed to the core once, run step by
// step to its end. Once `interrupts` Ctrl-Cs have come, one more forces the
// exit at once (an exchange that does not come back), wherever the update
// is: `stop` is the run's stop request, and every look at it takes in the
// signals that came, so the forced exit is armed the moment the update
// learns of the last Ctrl-C it takes, before its leave command goes out.
// `adapter` names the session's adapter beside others (--all-adapters), as
// its other lines do.
const UpdateReport& RunOneUpdate(CliSession& session, LoadedPackage package, int interrupts, bool check_only,
                                 const std::string& adapter, const std::function<bool()>& stop) {
  Programmer& core = session.Core();
  const std::string label = adapter.empty() ? "" : adapter + ": ";
  core.SetStopRequest([&core, &label, &stop] {
    // The text is fresh wherever the run looks: between steps and before its leave command.
    if (const UpdateReport* running = core.RunningUpdate()) SetForcedExitText(label + ForcedExitText(*running));
    return stop();
  });
  core.BeginUpdate(std::move(package), check_only);
  ArmForcedExit(interrupts);
  while (core.StepUpdate()) {
  }
  DisarmForcedExit();
  core.SetStopRequest(stop);
  session.View().TakeErrors();  // already on stderr
  return core.LastUpdate();
}

}  // namespace

int RunUpdate(CliSession& session, const Verb& verb, VerbContext& ctx) {
  LoadedPackage package;
  if (int code = LoadPackageAndOpen(session, verb, ctx, package); code != kExitOk) return code;
  Programmer& core = session.Core();
  // --no answers every question No, so nothing may be written: the run checks
  // the package against the servo and says what an update would send.
  const bool check_only = session.Line().update_answer == false;
  // Any of the three signals ends the run through its interrupted exit.
  const UpdateReport& r =
      RunOneUpdate(session, std::move(package), 1, check_only, ctx.adapter, [] { return StopRequested(); });
  ctx.result["lines"] = core.LastUpdateResult().lines;
  ctx.result["update"] = {{"boot_version", r.boot_version},
                          {"model_code", ModelText(r.model_code)},
                          {"module_name", r.module_name},
                          {"lines", r.lines},
                          {"erase_packets", r.erase_packets},
                          {"data_packets", r.data_packets},
                          {"exit", UpdateExitName(r.exit)}};
  if (!r.message.empty()) ctx.result["error"] = r.message;
  return r.exit == UpdateExit::Success || r.exit == UpdateExit::Checked ? kExitOk : kExitFailed;
}

int RunBatchUpdate(CliSession& session, const Verb& verb, VerbContext& ctx) {
  // A bench run that may write no servo is no batch.
  if (session.Line().update_answer == false) {
    const std::string message = "batch update: --no would write no servo; check one with update PKG --no";
    ctx.err << "servoprog: " << message << '\n';
    ctx.result["error"] = message;
    return kExitUsage;
  }
  LoadedPackage package;
  if (int code = LoadPackageAndOpen(session, verb, ctx, package); code != kExitOk) return code;
  Programmer& core = session.Core();
  // A bench is never held up by a question: only --yes answers Yes.
  session.View().SetUpdateAnswer(session.Line().update_answer.value_or(false));
  // Ctrl-C lets the servo under way finish and stops the bench after it;
  // SIGTERM, SIGHUP or a second Ctrl-C end its update through the
  // interrupted exit.
  const auto stop = [] { return StopCount(SIGTERM) + StopCount(SIGHUP) > 0 || StopCount(SIGINT) >= 2; };

  return RunBatchLoop(session, ctx, [&] {
    BatchServoResult r;
    r.name = core.ServoName();
    r.firmware = core.FirmwareVersion();
    r.kind = ModuleKindName(core.GetModuleKind());
    const std::string backup_before = core.LastBackup();
    // The same checked package for every servo; each run draws fresh filler.
    const UpdateReport& u = RunOneUpdate(session, package, 2, false, ctx.adapter, stop);
    if (core.LastBackup() != backup_before) r.backup = core.LastBackup();
    r.outcome = core.LastUpdateResult().outcome;
    if (u.exit == UpdateExit::Success) {
      // The poll announces the servo again with its new firmware before it is
      // taken out; wait for that, so the same servo is not counted twice.
      for (int tick = 0; tick < 10 && !core.Link().ServoPresent && core.Link().AdapterReady; ++tick) {
        session.WaitOnePollPeriod();
      }
      r.ok = true;
      r.result = core.Link().ServoPresent ? "updated to " + core.FirmwareVersion() : "updated";
    } else {
      r.result = std::string("failed: ") + UpdateExitName(u.exit) + (u.message.empty() ? "" : ": " + u.message);
      r.stop_batch = UpdateStopsBench(u.exit);
    }
    return r;
  });
}

}  // namespace servoprog::cli
