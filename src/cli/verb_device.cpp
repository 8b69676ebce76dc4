// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/verb_device.h"

#include <charconv>
#include <string>
#include <vector>

#include "cli/cli_session.h"
#include "cli/command_line.h"
#include "cli/editor_cli.h"
#include "cli/stop_signals.h"
#include "cli/verb_context.h"
#include "cli/verb_doctor.h"
#include "cli/verb_show.h"
#include "sim/emulated_adapter.h"
#include "util/file_io.h"
#include "util/text.h"

namespace servoprog::cli {

namespace {

// The command's log lines go to the JSON result (the terminal got them as
// they were logged); its exit code comes from its outcome.
int Report(CliSession& session, VerbContext& ctx, const char* verb, const util::CommandResult& result) {
  // The array is built whatever the outcome, so a failed command's log lines still reach the JSON
  // result; the assignment replaces any "lines" key already there.
  nlohmann::json added = nlohmann::json::array();
  for (const std::string& line : result.lines) added.push_back(line);
  ctx.result["lines"] = added;
  // No adapter gets ReportNoAdapter's fuller diagnosis instead of the result's message. Other
  // results that are not Ok print their message only when it is non-empty, so such a failure with
  // an empty message shows only in the exit code.
  if (result.outcome == util::CommandOutcome::kNoAdapter) {
    ReportNoAdapter(session, ctx.err);
  } else if (!result.Ok() && !result.message.empty()) {
    ctx.err << "servoprog: " << verb << ": " << util::TerminalText(result.message) << '\n';
  }
  // For example kCancelled exits 0 like kDone, kBadInput exits 2, and kVerifyFailed falls through
  // to 1.
  return ExitCodeOf(result.outcome);
}

}  // namespace

// The three messages are chosen in order: a simulated run, then a real adapter seen on the bus,
// then nothing found at all.
void ReportNoAdapter(CliSession& session, std::ostream& err) {
  // A simulated run is already on --simulate: its adapter is gone from the
  // scenario or the recording, not from the bus.
  if (session.Line().simulate) {
    // With --simulate, a backend with an emulator means the emulated adapter was unplugged and a
    // sim verb can plug it back in. Without one, the run replays a recording that cannot be
    // changed.
    if (session.GetBackend()->Emulator() != nullptr) {
      err << "servoprog: no adapter found: the emulated adapter is unplugged (sim-plug-adapter plugs it in)\n";
    } else {
      err << "servoprog: no adapter found: the adapter is unplugged in the replayed run\n";
    }
  } else if (AdapterOnBus(DoctorEnv{})) {
    err << "servoprog: no adapter found: " << kDoctorAdvice << '\n';
  } else {
    err << "servoprog: no adapter found (USB 0471:13AA); plug it in, or run with --simulate\n";
  }
}

// Returns 3 before writing any JSON key when no adapter is checked out. It returns 1 when the
// adapter is held but not ready, and 0 otherwise.
int RunInfo(CliSession& session, const Verb&, VerbContext& ctx) {
  Programmer& core = session.Core();
  const LinkState& link = core.Link();
  if (!link.AdapterCheckedOut) {
    ReportNoAdapter(session, ctx.err);
    return kExitNoAdapter;
  }
  // Both keys are set before the readiness check, so a JSON result still names the product of an
  // adapter that is not ready.
  ctx.result["ready"] = link.AdapterReady;
  ctx.result["product"] = core.AdapterProduct();
  if (!link.AdapterReady) {
    // The backend's hint, when it has one, comes first and is followed by the doctor advice. An
    // empty hint gets the generic advice to replug the adapter.
    std::string hint = session.GetBackend()->PermissionHint();
    if (!hint.empty()) {
      ctx.err << "servoprog: " << hint << '\n' << "servoprog: " << kDoctorAdvice << '\n';
    } else {
      ctx.err << "servoprog: the adapter did not pass its first-use check; unplug it and plug it in again\n";
    }
    return kExitFailed;
  }
  return kExitOk;
}

int RunRead(CliSession& session, const Verb&, VerbContext& ctx) {
  const util::CommandResultOf<ServoRead> read = session.Core().Read();
  const int code = Report(session, ctx, "read", read);
  // What was read, decoded as `show` decodes a file, after Read's log line.
  if (read.Ok() && read.data.kind != ModuleKind::mkNone) PrintParamBlock(ctx.out, read.data.block);
  return code;
}

int RunWrite(CliSession& session, const Verb&, VerbContext& ctx) {
  Programmer& core = session.Core();
  // --verify can only turn verification on for this one write; without it, the core's own setting
  // applies.
  const bool old_verify = core.VerifyWrites();
  if (ctx.verify) core.SetVerifyWrites(true);
  const util::CommandResult result = core.Write();
  // The old setting is restored before reporting, so a --verify write does not leave verification
  // on for later verbs in the same session.
  core.SetVerifyWrites(old_verify);
  return Report(session, ctx, "write", result);
}

int RunDefault(CliSession& session, const Verb&, VerbContext& ctx) {
  return Report(session, ctx, "default", session.Core().Default());
}

// Input failures use the shared InputFileError wording; output failures build "cannot create
// 'PATH': REASON". The message goes to stderr and to the JSON "error" key. The exit code follows
// the outcome, e.g. kBadInput gives 2.
int ReportFileFailure(VerbContext& ctx, FileUse use, const std::string& path, const util::CommandResult& result) {
  const std::string message = use == FileUse::kInput ? util::InputFileError(path, result.message)
                                                     : "cannot create '" + path + "': " + result.message;
  ctx.err << "servoprog: " << message << '\n';
  ctx.result["error"] = message;
  return ExitCodeOf(result.outcome);
}

int RunOpen(CliSession& session, const Verb& verb, VerbContext& ctx) {
  // operands[0] is read unchecked, so the verb must arrive with at least one operand.
  const std::string& path = verb.operands[0];
  // The window's error box ("Cannot open file PATH") gives way to the message with the reason.
  session.View().HoldErrors(true);
  const util::CommandResult result = session.Core().OpenFile(path);
  // Held errors are released right after the call, whatever it returned, so later verbs show their
  // errors again.
  session.View().HoldErrors(false);
  return result ? kExitOk : ReportFileFailure(ctx, FileUse::kInput, path, result);
}

int RunSave(CliSession& session, const Verb& verb, VerbContext& ctx) {
  const std::string& path = verb.operands[0];
  session.View().HoldErrors(true);
  const util::CommandResult result = session.Core().SaveFile(path);
  session.View().HoldErrors(false);
  if (!result) return ReportFileFailure(ctx, FileUse::kOutput, path, result);
  // The window saves without a log line; here the run says where the block went.
  ctx.out << "Saved the parameters to " << util::TerminalText(path) << '\n';
  // "file" is set only after a successful save; a failed save leaves "error" instead.
  ctx.result["file"] = path;
  return kExitOk;
}

int RunSet(CliSession& session, const Verb& verb, VerbContext& ctx) {
  ParamEditor& editor = session.Core().Editor();
  nlohmann::json listed = nlohmann::json::array();
  // Every exit goes through finish, so a failing pair still leaves the changes made by the pairs
  // before it in "changes".
  const auto finish = [&](int code) {
    ctx.result["changes"] = listed;
    return code;
  };
  // Pairs are applied in order and stop at the first failure; the pairs before it stay applied to
  // the editor.
  for (const std::string& pair : verb.operands) {
    // The split is at the first '=', so a value may hold '=' itself: "x=a=b" sets x to "a=b".
    const std::size_t eq = pair.find('=');
    const auto changes = SetControlReporting(editor, pair.substr(0, eq), pair.substr(eq + 1));
    if (!changes) {
      ctx.err << "servoprog: set: " << util::TerminalText(changes.message()) << '\n';
      // The editor's error kind picks the code: kInput gives 2 and kRefused gives 1.
      return finish(ExitCodeOf(changes.error()));
    }
    // Every value the pair changed, the ones its handlers moved included.
    for (const SetChange& change : *changes) {
      ctx.out << util::TerminalText(SetChangeText(change)) << '\n';
      listed.push_back(SetChangeJson(change));
    }
  }
  return finish(kExitOk);
}

int RunWait(CliSession& session, const Verb& verb, VerbContext&) {
  long ms = 0;
  const std::string& text = verb.operands[0];
  // If the text does not parse, ms stays 0 and there is no wait.
  std::from_chars(text.data(), text.data() + text.size(), ms);
  const long period = static_cast<long>(kPollPeriod.count());
  // Only whole poll periods are waited, counted from one period. With a 100 ms period, 250 waits
  // two periods (200 ms) and 50 waits none. A stop request ends the wait early, and the verb still
  // exits 0.
  for (long t = period; t <= ms && !StopRequested(); t += period) session.WaitOnePollPeriod();
  return kExitOk;
}

namespace {

template <typename F>
int Emulator(CliSession& session, F&& act) {
  // The pointer is dereferenced unchecked, so these verbs need a backend that has an emulator.
  EmulatedController* emulator = session.GetBackend()->Emulator();
  act(*emulator);
  // The core processes events right after the change, so it has taken in the plug or unplug before
  // the next verb runs.
  session.Core().ProcessEvents();
  return kExitOk;
}

}  // namespace

int RunSimUnplugServo(CliSession& session, const Verb&, VerbContext&) {
  return Emulator(session, [](EmulatedController& e) { e.UnplugServo(); });
}
int RunSimPlugServo(CliSession& session, const Verb&, VerbContext&) {
  return Emulator(session, [](EmulatedController& e) { e.PlugServo(); });
}
int RunSimUnplugAdapter(CliSession& session, const Verb&, VerbContext&) {
  return Emulator(session, [](EmulatedController& e) { e.UnplugAdapter(); });
}
int RunSimPlugAdapter(CliSession& session, const Verb&, VerbContext&) {
  return Emulator(session, [](EmulatedController& e) { e.PlugAdapter(); });
}

}  // namespace servoprog::cli
