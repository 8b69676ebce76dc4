#include "cli/cli_runner.h"

#include <memory>
#include <ostream>
#include <streambuf>

#include <nlohmann/json.hpp>

#include "app/main_view.h"
#include "app/programmer.h"
#include "cli/backend.h"
#include "cli/verb_context.h"
#include "cli/verb_doctor.h"
#include "cli/verb_package.h"
#include "cli/verb_show.h"

namespace servoprog::cli {

namespace {

// The window as a terminal sees it: log lines go to stdout as they are appended.
class CliView final : public MainView {
 public:
  CliView(std::ostream& out, std::ostream& err, bool quiet) : out_(out), err_(err), quiet_(quiet) {}

  void LogAppended(const std::string& line) override { Print(line); }
  void LogCleared() override {}
  void LogLastReplaced(const std::string& line) override { Print(line); }
  void LogRefresh() override {
    if (!quiet_) out_.flush();
  }
  void LabelChanged(const std::string&, const std::string&) override {}
  void ShowLinkState(bool) override {}
  void SetPollTimer(bool) override {}
  void CloseWindow() override {}
  void OpenUrl(const std::string&) override {}
  void ShowError(const std::string& message) override { err_ << "servoprog: " << message << '\n'; }

 private:
  void Print(const std::string& line) {
    if (!quiet_) out_ << line << '\n' << std::flush;
  }
  std::ostream& out_;
  std::ostream& err_;
  bool quiet_;
};

class NullBuffer final : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
};

// One session of device work, opened by the first verb that needs the adapter.
struct Session {
  std::unique_ptr<Backend> backend;
  std::unique_ptr<CliView> view;
  std::unique_ptr<Programmer> core;
};

int RunInfo(Session& session, VerbContext& ctx) {
  const LinkState& link = session.core->Link();
  if (!link.AdapterCheckedOut) {
    if (session.backend->Emulator() == nullptr && AdapterOnBus(DoctorEnv{})) {
      ctx.err << "servoprog: no adapter found: " << kDoctorAdvice << '\n';
      return kExitNoAdapter;
    }
    ctx.err << "servoprog: no adapter found (USB 0471:13AA); plug it in, or run with --simulate\n";
    return kExitNoAdapter;
  }
  ctx.result["ready"] = link.AdapterReady;
  ctx.result["product"] = session.core->AdapterProduct();
  if (!link.AdapterReady) {
    std::string hint = session.backend->PermissionHint();
    if (!hint.empty()) {
      ctx.err << "servoprog: " << hint << '\n' << "servoprog: " << kDoctorAdvice << '\n';
    } else {
      ctx.err << "servoprog: the adapter did not pass its first-use check; unplug it and plug it in again\n";
    }
    return kExitFailed;
  }
  return kExitOk;
}

}  // namespace

int RunCli(const CommandLine& command_line, std::ostream& out, std::ostream& err, Clock& clock) {
  NullBuffer null_buffer;
  std::ostream null_out(&null_buffer);
  std::ostream& verb_out = command_line.json ? null_out : out;

  nlohmann::json results = nlohmann::json::array();
  Session session;
  int exit_code = kExitOk;

  SettingsResult loaded = LoadSettings(command_line.overrides);
  if (!loaded.error.empty()) {
    err << "servoprog: " << loaded.error << '\n';
    exit_code = kExitUsage;
  }
  const Settings& settings = loaded.settings;

  // Opens the backend and runs the window's start-up and first look at the bus.
  auto open_session = [&]() -> int {
    if (session.core) {
      session.core->ProcessEvents();
      return kExitOk;
    }
    std::string error;
    session.backend = OpenBackend(command_line, settings, clock, error);
    if (!session.backend) {
      err << "servoprog: " << error << '\n';
      return kExitUsage;
    }
    session.view = std::make_unique<CliView>(out, err, command_line.json);
    session.core =
        std::make_unique<Programmer>(clock, session.backend->Controller(), *session.view, settings);
    session.core->FormCreate();
    session.core->Start();
    session.core->ProcessEvents();
    return kExitOk;
  };

  for (const Verb& verb : command_line.verbs) {
    if (exit_code != kExitOk) break;
    nlohmann::json entry = {{"verb", verb.name}};
    VerbContext ctx{verb_out, err, command_line.json, entry, settings, command_line.key_len, command_line.plain};
    int code = kExitOk;
    if (verb.needs_adapter) code = open_session();
    if (code == kExitOk) {
      if (verb.name == "info") {
        code = RunInfo(session, ctx);
      } else if (verb.name == "doctor") {
        code = RunDoctorVerb(ctx);
      } else if (verb.name == "show") {
        code = RunShow(verb.operands[0], ctx);
      } else if (verb.name == "package decrypt") {
        code = RunPackageDecrypt(verb.operands[0], verb.operands[1], ctx);
      } else if (verb.name == "package encrypt") {
        code = RunPackageEncrypt(verb.operands[0], verb.operands[1], ctx);
      } else if (verb.name == "package inspect") {
        code = RunPackageInspect(verb.operands[0], ctx);
      }
    }
    entry["exit"] = code;
    results.push_back(entry);
    exit_code = code;
  }

  if (!command_line.sim_save_file.empty() && loaded.error.empty()) {
    if (!session.backend) {
      std::string error;
      session.backend = OpenBackend(command_line, settings, clock, error);
      if (!session.backend) {
        err << "servoprog: " << error << '\n';
        if (exit_code == kExitOk) exit_code = kExitUsage;
      }
    }
    std::string error;
    if (session.backend && !session.backend->SaveEmulatorState(command_line.sim_save_file, error)) {
      err << "servoprog: " << error << '\n';
      if (exit_code == kExitOk) exit_code = kExitFailed;
    }
  }

  if (command_line.json) {
    nlohmann::json doc;
    doc["log"] = session.core ? nlohmann::json(session.core->GetLog().Lines()) : nlohmann::json::array();
    doc["labels"] = session.core ? nlohmann::json(session.core->Labels()) : nlohmann::json::object();
    doc["adapter"] = {{"ready", session.core && session.core->Link().AdapterReady},
                      {"product", session.core && session.core->Link().AdapterReady
                                      ? nlohmann::json(session.core->AdapterProduct())
                                      : nlohmann::json(nullptr)}};
    doc["results"] = results;
    doc["exit"] = exit_code;
    out << doc.dump(2) << '\n';
  }

  if (session.core) session.core->FormDestroy();
  return exit_code;
}

}  // namespace servoprog::cli
