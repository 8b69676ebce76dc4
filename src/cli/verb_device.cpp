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
#include "sim/emulated_adapter.h"
#include "util/text.h"

namespace servoprog::cli {

namespace {

// The command's log lines go to the JSON result (the terminal got them as
// they were logged); its exit code comes from its outcome.
int Report(CliSession& session, VerbContext& ctx, const char* verb, const util::CommandResult& result) {
  nlohmann::json added = nlohmann::json::array();
  for (const std::string& line : result.lines) added.push_back(line);
  ctx.result["lines"] = added;
  if (result.outcome == util::CommandOutcome::kNoAdapter) {
    ReportNoAdapter(session, ctx.err);
  } else if (!result.Ok() && !result.message.empty()) {
    ctx.err << "servoprog: " << verb << ": " << util::TerminalText(result.message) << '\n';
  }
  return ExitCodeOf(result.outcome);
}

}  // namespace

void ReportNoAdapter(CliSession& session, std::ostream& err) {
  if (session.GetBackend()->Emulator() == nullptr && AdapterOnBus(DoctorEnv{})) {
    err << "servoprog: no adapter found: " << kDoctorAdvice << '\n';
  } else {
    err << "servoprog: no adapter found (USB 0471:13AA); plug it in, or run with --simulate\n";
  }
}

int RunInfo(CliSession& session, const Verb&, VerbContext& ctx) {
  Programmer& core = session.Core();
  const LinkState& link = core.Link();
  if (!link.AdapterCheckedOut) {
    ReportNoAdapter(session, ctx.err);
    return kExitNoAdapter;
  }
  ctx.result["ready"] = link.AdapterReady;
  ctx.result["product"] = core.AdapterProduct();
  if (!link.AdapterReady) {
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
  return Report(session, ctx, "read", session.Core().Read());
}

int RunWrite(CliSession& session, const Verb&, VerbContext& ctx) {
  Programmer& core = session.Core();
  const bool old_verify = core.VerifyWrites();
  if (ctx.verify) core.SetVerifyWrites(true);
  const util::CommandResult result = core.Write();
  core.SetVerifyWrites(old_verify);
  return Report(session, ctx, "write", result);
}

int RunDefault(CliSession& session, const Verb&, VerbContext& ctx) {
  return Report(session, ctx, "default", session.Core().Default());
}

int ReportFileFailure(VerbContext& ctx, const std::string& path, const util::CommandResult& result) {
  if (!result.message.empty()) ctx.err << "servoprog: " << util::TerminalText(path + ": " + result.message) << '\n';
  return ExitCodeOf(result.outcome);
}

int RunOpen(CliSession& session, const Verb& verb, VerbContext& ctx) {
  const std::string& path = verb.operands[0];
  const util::CommandResult result = session.Core().OpenFile(path);
  return result ? kExitOk : ReportFileFailure(ctx, path, result);
}

int RunSave(CliSession& session, const Verb& verb, VerbContext& ctx) {
  const std::string& path = verb.operands[0];
  const util::CommandResult result = session.Core().SaveFile(path);
  return result ? kExitOk : ReportFileFailure(ctx, path, result);
}

int RunSet(CliSession& session, const Verb& verb, VerbContext& ctx) {
  ParamEditor& editor = session.Core().Editor();
  for (const std::string& pair : verb.operands) {
    const std::size_t eq = pair.find('=');
    const std::string name = pair.substr(0, eq);
    const std::string value = pair.substr(eq + 1);
    std::string message;
    const int code = SetControlFromText(editor, name, value, message);
    if (code != kExitOk) {
      ctx.err << "servoprog: set: " << message << '\n';
      return code;
    }
  }
  return kExitOk;
}

int RunWait(CliSession& session, const Verb& verb, VerbContext&) {
  long ms = 0;
  const std::string& text = verb.operands[0];
  std::from_chars(text.data(), text.data() + text.size(), ms);
  for (long t = 300; t <= ms && !StopRequested(); t += 300) session.WaitOnePollPeriod();
  return kExitOk;
}

namespace {

template <typename F>
int Emulator(CliSession& session, F&& act) {
  EmulatedController* emulator = session.GetBackend()->Emulator();
  act(*emulator);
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
