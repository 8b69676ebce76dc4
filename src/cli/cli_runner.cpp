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

// What the steps of one run share.
struct CliRun {
  const CommandLine& line;
  std::ostream& out;
  util::MessageStream& err;
  Clock& clock;
  int exit_code = kExitOk;
  nlohmann::json results = nlohmann::json::array();  // one object per verb that ran
  nlohmann::json doc = nullptr;                       // the --json document

  void Report(const std::string& message) { err << "servoprog: " << message << '\n'; }
  // An output that failed after the verbs: its code, unless one failed before.
  void OutputFailed(int code) {
    if (exit_code == kExitOk) exit_code = code;
  }
  // A signal taken in: its name, and the exit code it ends the run with.
  std::string StopBy() {
    const int sig = FirstStopSignal();
    exit_code = StopExitCode(sig);
    return StopSignalName(sig);
  }
};

// One verb, its adapter opened first when it needs one; its result object
// goes into the run's results.
void RunVerb(CliRun& run, CliSession& session, const Verb& verb, VerbContext& ctx) {
  int code = kExitOk;
  if (run.line.all_adapters) {
    code = RunOnAllAdapters(run.line, verb, ctx, run.clock);
  } else {
    if (verb.needs_adapter) code = session.Open();
    if (code == kExitOk) code = verb.entry->run(session, verb, ctx);
  }
  run.exit_code = code;
  // The verb finished what it had started; a signal that came meanwhile ends the run here.
  if (StopRequested()) {
    const std::string signal = run.StopBy();
    run.Report(verb.name + ": stopped by " + signal);
    ctx.result["signal"] = signal;
  }
  ctx.result["exit"] = run.exit_code;
  // The result's texts that quote what the user gave, redacted as the messages are.
  for (const char* key : {"error", "file", "output", "note"}) {
    if (auto it = ctx.result.find(key); it != ctx.result.end() && it->is_string())
      *it = util::RedactKeys(it->get<std::string>());
  }
  run.results.push_back(ctx.result);
}

// The verbs in order, until one fails, a signal comes or stdout is lost.
void RunVerbs(CliRun& run, CliSession& session, const Settings& settings, const util::SecretText& package_key,
              NoteFailures& out_failures) {
  NullBuffer null_buffer;
  std::ostream null_out(&null_buffer);
  const CommandLine& line = run.line;
  for (const Verb& verb : line.verbs) {
    if (run.exit_code != kExitOk || out_failures.Failed()) break;
    if (StopRequested()) {
      const std::string signal = run.StopBy();
      run.Report("stopped by " + signal + " before " + verb.name);
      break;
    }
    nlohmann::json verb_result = {{"verb", verb.name}};
    VerbContext ctx{.out = line.json ? null_out : run.out,
                    .err = run.err,
                    .json = line.json,
                    .result = verb_result,
                    .settings = settings,
                    .package_key = package_key,
                    .key_len = line.key_len,
                    .plain = line.plain,
                    .stream_out = &run.out,
                    .verify = line.verify,
                    .count = line.count,
                    .reduced = line.reduced,
                    .kind = line.kind,
                    .preset = line.preset};
    RunVerb(run, session, verb, ctx);
  }
}

// --sim-save: the emulator's final state. A file the run could not write is
// exit 2, like a package output that cannot be written.
void SaveEmulatorState(CliRun& run, CliSession& session) {
  if (run.line.sim_save_file.empty()) return;
  if (!session.OpenBackendOnly()) {
    run.OutputFailed(kExitUsage);
  } else if (const util::Status saved = session.GetBackend()->SaveEmulatorState(run.line.sim_save_file); !saved) {
    run.Report(saved.message());
    run.OutputFailed(kExitUsage);
  }
}

// The --json document's picture of the session, before it closes.
void DescribeSession(CliRun& run, CliSession& session) {
  const bool open = session.IsOpen();
  run.doc["log"] = open ? nlohmann::json(session.Core().GetLog().Lines()) : nlohmann::json::array();
  nlohmann::json labels = nlohmann::json::object();
  if (open) {
    for (const auto& [label, text] : session.Core().Labels()) labels[std::string(SlotName(label))] = text;
  }
  run.doc["labels"] = std::move(labels);
  const bool ready = open && session.Core().Link().AdapterReady;
  run.doc["adapter"] = {{"ready", ready},
                        {"product", ready ? nlohmann::json(session.Core().AdapterProduct()) : nlohmann::json(nullptr)}};
  if (open) DescribeServo(session.Core(), run.doc);
  run.doc["results"] = run.results;
}

// The servo as a recording ends with it; empty when the session never opened.
nlohmann::json RecordedServo(CliSession& session) {
  if (!session.IsOpen()) return nlohmann::json::object();
  Programmer& core = session.Core();
  return {{"present", core.Link().ServoPresent},
          {"module_kind", ModuleKindName(core.GetModuleKind())},
          {"name", core.ServoName()},
          {"firmware", core.FirmwareVersion()},
          {"current_params", HexText(core.CurrentParams())}};
}

// After the session closed: the replay's verdict, the recording and the trace.
void FinishBackend(CliRun& run, CliSession& session, const nlohmann::json& servo) {
  Backend* backend = session.GetBackend();
  if (!backend) return;
  // A replay that left its recording proves nothing, whatever the verbs made of it.
  if (const std::string divergence = backend->ReplayDivergence(); !divergence.empty()) {
    run.Report("replay: " + divergence);
    run.exit_code = kExitFailed;
    if (run.line.json) run.doc["replay_divergence"] = divergence;
  }
  if (const util::Status recorded = backend->FinishRecording(servo); !recorded) {
    run.Report(recorded.message());
    run.OutputFailed(kExitUsage);
  }
  // The trace ends after the last report; a line it lost is an output that failed.
  if (const util::Status traced = backend->FinishTrace(); !traced) {
    run.Report(traced.message());
    run.OutputFailed(kExitUsage);
  }
}

void PrintDocument(CliRun& run) {
  run.doc["exit"] = run.exit_code;
  // After batch's JSON lines the summary is one more line.
  const bool lines = std::any_of(run.line.verbs.begin(), run.line.verbs.end(),
                                 [](const Verb& v) { return v.entry->json_lines; });
  run.out << util::DumpJson(run.doc, lines ? -1 : 2) << '\n';
}

// What could not be written is a failed run, however its verbs ended.
void CheckOutputs(CliRun& run, NoteFailures& out_failures, std::ostream& raw_err) {
  if (out_failures.Failed()) {
    const std::string reason = out_failures.Reason();
    run.Report("cannot write to standard output" + (reason.empty() ? std::string() : ": " + reason));
    run.OutputFailed(kExitFailed);
  }
  run.err.flush();
  if (raw_err.fail()) run.OutputFailed(kExitFailed);
}

}  // namespace

int RunCli(CommandLine command_line, std::ostream& out, std::ostream& raw_err, Clock& clock) {
  // Every message goes through the one redaction and the one escaping: it may
  // quote a file name, a file's content or an argument, and any of them may be
  // the package key or hold control characters.
  util::MessageStream err(raw_err);
  CliRun run{.line = command_line, .out = out, .err = err, .clock = clock};

  util::Result<Settings> loaded = LoadSettings(std::move(command_line.overrides));
  if (!loaded) {
    run.Report(loaded.message());
    run.exit_code = kExitUsage;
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

  RunVerbs(run, session, settings, package_key, out_failures);
  if (loaded.ok()) SaveEmulatorState(run, session);
  if (command_line.json) DescribeSession(run, session);
  const nlohmann::json servo = RecordedServo(session);
  session.Close();
  FinishBackend(run, session, servo);
  if (command_line.json) PrintDocument(run);
  CheckOutputs(run, out_failures, raw_err);
  return run.exit_code;
}

}  // namespace servoprog::cli
