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

namespace servoprog::cli {

namespace {

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// Runs one of the window's click handlers and judges it by the log lines it
// appended: a line that starts with "Error" is a failure.
int Click(CliSession& session, VerbContext& ctx, void (Programmer::*handler)()) {
  Programmer& core = session.Core();
  const std::size_t before = core.GetLog().Lines().size();
  (core.*handler)();
  const auto& lines = core.GetLog().Lines();
  nlohmann::json added = nlohmann::json::array();
  bool failed = false;
  for (std::size_t i = before; i < lines.size(); ++i) {
    added.push_back(lines[i]);
    failed = failed || StartsWith(lines[i], "Error");
  }
  ctx.result["lines"] = added;
  if (!core.Link().AdapterCheckedOut) {
    ReportNoAdapter(session, ctx.err);
    return kExitNoAdapter;
  }
  return failed ? kExitFailed : kExitOk;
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
  return Click(session, ctx, &Programmer::imgReadClick);
}

int RunWrite(CliSession& session, const Verb&, VerbContext& ctx) {
  Programmer& core = session.Core();
  const bool old_verify = core.VerifyWrites();
  if (ctx.verify) core.SetVerifyWrites(true);
  const int code = Click(session, ctx, &Programmer::img5Click);
  core.SetVerifyWrites(old_verify);
  return code;
}

int RunDefault(CliSession& session, const Verb&, VerbContext& ctx) {
  Programmer& core = session.Core();
  if (!core.DefaultEnabled()) {
    ctx.err << "servoprog: default: the Default button is disabled (a reduced module, or a servo made before "
               "May 2020)\n";
    return kExitFailed;
  }
  // Default refuses without a log line; say why here.
  const bool refused = !core.Link().AdapterReady || core.Link().PollBusy;
  int code = Click(session, ctx, &Programmer::vgcrnrbtnCornerButton9Click);
  if (code == kExitOk && refused) {
    ctx.err << "servoprog: default: refused: the adapter is not ready or the last poll exchange failed\n";
    code = kExitFailed;
  }
  return code;
}

int RunOpen(CliSession& session, const Verb& verb, VerbContext&) {
  session.View().AnswerNextDialog(verb.operands[0]);
  session.Core().imgOpenClick();
  return session.View().TakeErrors().empty() ? kExitOk : kExitUsage;
}

int RunSave(CliSession& session, const Verb& verb, VerbContext& ctx) {
  (void)ctx;
  session.View().AnswerNextDialog(verb.operands[0]);
  session.Core().imgSaveClick();
  return session.View().TakeErrors().empty() ? kExitOk : kExitUsage;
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
