// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/cli_runner.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <ostream>
#include <streambuf>

#include <nlohmann/json.hpp>

#include "app/programmer.h"
#include "cli/cli_session.h"
#include "cli/editor_cli.h"
#include "cli/stop_signals.h"
#include "cli/verb_adapters.h"
#include "cli/verb_context.h"
#include "cli/verb_table.h"
#include "util/json_text.h"
#include "util/text.h"

namespace servoprog::cli {

namespace {

class NullBuffer final : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
};

// What the window shows of the servo and the editor, for --json.
void DescribeServo(Programmer& core, nlohmann::json& doc) {
  const LinkState& link = core.Link();
  doc["servo"] = {{"present", link.ServoPresent},
                  {"module_kind", ModuleKindName(core.GetModuleKind())},
                  {"name", core.ServoName()},
                  {"poll_busy", link.PollBusy}};
  doc["page"] = SlotName(core.ActivePage());
  doc["default_enabled"] = core.DefaultEnabled();
  doc["current_params"] = HexText(core.CurrentParams());
  doc["editor"] = EditorJson(core.Editor());
}

// Passes every write on to the stream's own buffer and keeps the system's
// reason for the first that failed (a closed pipe, a full disk), which the
// stream itself forgets.
class FailureNotingBuffer final : public std::streambuf {
 public:
  explicit FailureNotingBuffer(std::streambuf* target) : target_(target) {}
  // The first failure's errno; 0 while none failed or it gave none.
  int FirstError() const { return first_error_.load(); }

 protected:
  int overflow(int c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    errno = 0;
    if (traits_type::eq_int_type(target_->sputc(traits_type::to_char_type(c)), traits_type::eof())) {
      Note();
      return traits_type::eof();
    }
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    errno = 0;
    const std::streamsize written = target_->sputn(s, n);
    if (written < n) Note();
    return written;
  }
  int sync() override {
    errno = 0;
    const int r = target_->pubsync();
    if (r != 0) Note();
    return r;
  }

 private:
  // The sessions of --all-adapters write from threads of their own.
  void Note() {
    int none = 0;
    first_error_.compare_exchange_strong(none, errno);
  }
  std::streambuf* target_;
  std::atomic<int> first_error_{0};
};

// Puts the noting buffer in front of a stream's own for one run.
class NoteFailures {
 public:
  explicit NoteFailures(std::ostream& out) : out_(out), noting_(out.rdbuf()), own_(out.rdbuf(&noting_)) {}
  ~NoteFailures() {
    const std::ios::iostate state = out_.rdstate();
    out_.rdbuf(own_);
    out_.setstate(state);
  }
  NoteFailures(const NoteFailures&) = delete;
  NoteFailures& operator=(const NoteFailures&) = delete;
  // Whether anything was lost: a write or a flush failed. The flush makes a
  // failure show now, not at exit.
  bool Failed() {
    if (!out_.fail()) out_.flush();
    return out_.fail();
  }
  std::string Reason() const {
    return noting_.FirstError() != 0 ? std::strerror(noting_.FirstError()) : std::string();
  }

 private:
  std::ostream& out_;
  FailureNotingBuffer noting_;
  std::streambuf* own_;
};

}  // namespace

int RunCli(CommandLine command_line, std::ostream& out, std::ostream& raw_err, Clock& clock) {
  // Every message goes through the one redaction and the one escaping: it may
  // quote a file name, a file's content or an argument, and any of them may be
  // the package key or hold control characters.
  util::MessageStream err(raw_err);
  NullBuffer null_buffer;
  std::ostream null_out(&null_buffer);
  std::ostream& verb_out = command_line.json ? null_out : out;

  nlohmann::json results = nlohmann::json::array();
  int exit_code = kExitOk;

  auto report = [&](const std::string& message) { err << "servoprog: " << message << '\n'; };

  util::Result<Settings> loaded = LoadSettings(std::move(command_line.overrides));
  if (!loaded) {
    report(loaded.message());
    exit_code = kExitUsage;
  }
  Settings settings = loaded ? std::move(loaded).value() : DefaultSettings();
  // The key leaves the settings here, once: the verbs that decrypt read it
  // from this one holder (the sessions of --all-adapters too), the settings
  // every session copies hold none, and it is wiped when the run ends.
  const util::SecretText package_key = std::move(settings.package_key_hex);
  CliSession session(command_line, settings, clock, out, err);

  // Signals are taken between commands, never between the reports of one.
  HoldStopSignals();
  // A reader that goes away (`| head`) must not end the run between two
  // reports: the write fails instead, the command under way finishes and the
  // run stops after it.
  std::signal(SIGPIPE, SIG_IGN);
  NoteFailures out_failures(out);
  for (const Verb& verb : command_line.verbs) {
    if (exit_code != kExitOk) break;
    if (out_failures.Failed()) break;
    if (StopRequested()) {
      const int sig = FirstStopSignal();
      report("stopped by " + StopSignalName(sig) + " before " + verb.name);
      exit_code = StopExitCode(sig);
      break;
    }
    nlohmann::json verb_result = {{"verb", verb.name}};
    VerbContext ctx{.out = verb_out,
                    .err = err,
                    .json = command_line.json,
                    .result = verb_result,
                    .settings = settings,
                    .package_key = package_key,
                    .key_len = command_line.key_len,
                    .plain = command_line.plain,
                    .stream_out = &out,
                    .verify = command_line.verify,
                    .count = command_line.count,
                    .reduced = command_line.reduced,
                    .kind = command_line.kind,
                    .preset = command_line.preset};
    int code = kExitOk;
    if (command_line.all_adapters) {
      code = RunOnAllAdapters(command_line, verb, ctx, clock);
    } else {
      if (verb.needs_adapter) code = session.Open();
      if (code == kExitOk) code = verb.entry->run(session, verb, ctx);
    }
    // The verb finished what it had started; a signal that came meanwhile ends the run here.
    if (StopRequested()) {
      const int sig = FirstStopSignal();
      report(verb.name + ": stopped by " + StopSignalName(sig));
      code = StopExitCode(sig);
      verb_result["signal"] = StopSignalName(sig);
    }
    verb_result["exit"] = code;
    // The result's texts that quote what the user gave, redacted as the messages are.
    for (const char* key : {"error", "file", "output", "note"}) {
      if (auto it = verb_result.find(key); it != verb_result.end() && it->is_string())
        *it = util::RedactKeys(it->get<std::string>());
    }
    results.push_back(verb_result);
    exit_code = code;
  }

  // A failed output (the saved state, the trace) is a file the run could not
  // write: exit 2, like a package output that cannot be written.
  if (!command_line.sim_save_file.empty() && loaded.ok()) {
    if (!session.OpenBackendOnly()) {
      if (exit_code == kExitOk) exit_code = kExitUsage;
    } else if (const util::Status saved = session.GetBackend()->SaveEmulatorState(command_line.sim_save_file); !saved) {
      report(saved.message());
      if (exit_code == kExitOk) exit_code = kExitUsage;
    }
  }

  nlohmann::json doc;
  if (command_line.json) {
    const bool open = session.IsOpen();
    doc["log"] = open ? nlohmann::json(session.Core().GetLog().Lines()) : nlohmann::json::array();
    nlohmann::json labels = nlohmann::json::object();
    if (open) {
      for (const auto& [label, text] : session.Core().Labels()) labels[std::string(SlotName(label))] = text;
    }
    doc["labels"] = std::move(labels);
    doc["adapter"] = {{"ready", open && session.Core().Link().AdapterReady},
                      {"product", open && session.Core().Link().AdapterReady
                                      ? nlohmann::json(session.Core().AdapterProduct())
                                      : nlohmann::json(nullptr)}};
    if (open) DescribeServo(session.Core(), doc);
    doc["results"] = results;
  }

  nlohmann::json servo = nlohmann::json::object();
  if (session.IsOpen()) {
    Programmer& core = session.Core();
    servo = {{"present", core.Link().ServoPresent},
             {"module_kind", ModuleKindName(core.GetModuleKind())},
             {"name", core.ServoName()},
             {"firmware", core.FirmwareVersion()},
             {"current_params", HexText(core.CurrentParams())}};
  }
  session.Close();
  if (session.GetBackend()) {
    // A replay that left its recording proves nothing, whatever the verbs made of it.
    if (const std::string divergence = session.GetBackend()->ReplayDivergence(); !divergence.empty()) {
      report("replay: " + divergence);
      exit_code = kExitFailed;
      if (command_line.json) doc["replay_divergence"] = divergence;
    }
    if (const util::Status recorded = session.GetBackend()->FinishRecording(servo); !recorded) {
      report(recorded.message());
      if (exit_code == kExitOk) exit_code = kExitUsage;
    }
  }
  // The trace ends after the last report; a line it lost is an output that failed.
  if (session.GetBackend()) {
    if (const util::Status traced = session.GetBackend()->FinishTrace(); !traced) {
      report(traced.message());
      if (exit_code == kExitOk) exit_code = kExitUsage;
    }
  }

  if (command_line.json) {
    doc["exit"] = exit_code;
    // After batch's JSON lines the summary is one more line.
    const bool lines = std::any_of(command_line.verbs.begin(), command_line.verbs.end(),
                                   [](const Verb& v) { return v.entry->json_lines; });
    out << util::DumpJson(doc, lines ? -1 : 2) << '\n';
  }
  // What could not be written is a failed run, however its verbs ended.
  if (out_failures.Failed()) {
    const std::string reason = out_failures.Reason();
    report("cannot write to standard output" + (reason.empty() ? std::string() : ": " + reason));
    if (exit_code == kExitOk) exit_code = kExitFailed;
  }
  err.flush();
  if (raw_err.fail() && exit_code == kExitOk) exit_code = kExitFailed;
  return exit_code;
}

}  // namespace servoprog::cli
