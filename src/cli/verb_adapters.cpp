// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/verb_adapters.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <signal.h>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend/backend.h"
#include "cli/cli_session.h"
#include "cli/command_line.h"
#include "cli/stop_signals.h"
#include "cli/verb_context.h"
#include "cli/verb_table.h"
#include "link/adapter_probe.h"
#include "util/json_text.h"
#include "util/text.h"

namespace servoprog::cli {

namespace {

using util::TerminalText;

class NullBuffer final : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
};

// Collects what a controller announces at its first look at the bus.
class Arrivals final : public HidListener {
 public:
  void jv1Arrival(HidDevice& device) override { devices.push_back(&device); }
  void jv1DeviceUnplug(HidDevice& device) override { std::erase(devices, &device); }
  std::vector<HidDevice*> devices;
};

// Whole lines into a shared stream, each behind its adapter's name, so the
// sessions' lines never mix within a line.
class LabelledLines final : public std::streambuf {
 public:
  LabelledLines(std::ostream& target, std::mutex& mutex, std::string label)
      : target_(target), mutex_(mutex), label_(std::move(label)) {}
  ~LabelledLines() override {
    if (!line_.empty()) Emit();
  }

 protected:
  int overflow(int c) override {
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    if (c == '\n') {
      Emit();
    } else {
      line_ += static_cast<char>(c);
    }
    return c;
  }
  int sync() override { return 0; }

 private:
  void Emit() {
    std::lock_guard lock(mutex_);
    target_ << label_ << line_ << '\n' << std::flush;
    line_.clear();
  }
  std::ostream& target_;
  std::mutex& mutex_;
  std::string label_;
  std::string line_;
};

}  // namespace

int RunAdapters(CliSession& session, const Verb&, VerbContext& ctx) {
  const BackendChoice choice = session.Choice();
  const auto adapters = ListAdapters(choice);
  if (!adapters) {
    ctx.err << "servoprog: " << TerminalText(adapters.message()) << '\n';
    return kExitUsage;
  }
  // Each adapter is looked at through a backend of its own; the listing is
  // no session, so it leaves no trace.
  nlohmann::json list = nlohmann::json::array();
  for (const AdapterListing& a : *adapters) {
    BackendChoice one = choice;
    one.adapter = AdapterChoiceFor(a, *adapters);
    one.record_file.clear();
    AdapterProbe probe;
    if (auto backend = OpenBackend(one, /*trace_file=*/{}, session.GetClock())) {
      Arrivals arrivals;
      HidDeviceController& controller = (*backend)->Controller();
      controller.SetListener(&arrivals);
      controller.Start();
      controller.ProcessEvents();
      for (HidDevice* device : arrivals.devices) {
        if (device->VendorID() != kAdapterVendorId || device->ProductID() != kAdapterProductId) continue;
        probe = ProbeAdapter(*device, session.GetClock(), ctx.settings.reply_timeout);
        break;
      }
      controller.SetListener(nullptr);
    }
    const std::string state = FirstUseStateName(probe);
    list.push_back({{"path", a.path},
                    {"serial", a.serial},
                    {"product", a.product},
                    {"first_use", state},
                    {"servo", probe.servo_present}});
    ctx.out << TerminalText(a.serial.empty() ? "-" : a.serial) << "  " << TerminalText(a.path) << "  " << state
            << "  " << (probe.servo_present ? "servo" : "no servo") << "  " << TerminalText(a.product) << '\n';
  }
  ctx.result["adapters"] = list;
  if (adapters->empty()) {
    ctx.err << "servoprog: no adapter found (USB 0471:13AA)\n";
    return kExitNoAdapter;
  }
  return kExitOk;
}

namespace {

// One adapter's session of a run on all adapters: its settings, its clock
// on virtual time, its labelled streams, what it gives back.
struct AdapterRun {
  std::string choice;
  Settings settings;
  std::unique_ptr<VirtualClock> virtual_clock;  // a run on virtual time keeps its own
  std::unique_ptr<LabelledLines> out_buf, err_buf, json_buf;
  std::unique_ptr<std::ostream> out, err, json_out;
  nlohmann::json result;
  int exit = kExitOk;
};

// The adapters the run goes to; an empty list, or one the backend cannot
// give, says so on stderr.
std::optional<std::vector<AdapterListing>> AdaptersOfRun(const CommandLine& command_line, VerbContext& ctx) {
  const BackendChoice choice{command_line.simulate, command_line.scenario_file, {}, {}};
  auto adapters = ListAdapters(choice);
  if (!adapters) {
    ctx.err << "servoprog: " << TerminalText(adapters.message()) << '\n';
    return std::nullopt;
  }
  if (adapters->empty()) {
    if (command_line.simulate) ctx.err << "servoprog: no adapter found: the scenario plugs in none\n";
    else ctx.err << "servoprog: no adapter found (USB 0471:13AA); plug one in, or run with --simulate\n";
  }
  return std::move(*adapters);
}

// The session of adapter `index` (of `adapters`, in the order listed): its
// own trace file, its clock, its lines behind its name.
void PrepareRun(AdapterRun& r, std::size_t index, const std::vector<AdapterListing>& adapters, bool virtual_time,
                VerbContext& ctx, std::mutex& out_mutex) {
  r.choice = AdapterChoiceFor(adapters[index], adapters);
  r.settings = ctx.settings.WithoutKey();
  // Every session writes its own trace: FILE.1, FILE.2, ... in the order listed.
  if (!r.settings.trace_file.empty()) r.settings.trace_file += "." + std::to_string(index + 1);
  if (virtual_time) r.virtual_clock = std::make_unique<VirtualClock>();
  const std::string label = r.choice + ": ";
  std::ostream& out = ctx.stream_out ? *ctx.stream_out : ctx.out;
  r.out_buf = std::make_unique<LabelledLines>(out, out_mutex, label);
  r.err_buf = std::make_unique<LabelledLines>(ctx.err, out_mutex, label);
  r.json_buf = std::make_unique<LabelledLines>(out, out_mutex, "");
  r.out = std::make_unique<std::ostream>(r.out_buf.get());
  r.err = std::make_unique<std::ostream>(r.err_buf.get());
  r.json_out = std::make_unique<std::ostream>(r.json_buf.get());
  r.result = {{"adapter", r.choice}, {"path", adapters[index].path}};
}

// The verb in one adapter's session, to its end: the session closed and its
// trace finished.
void RunVerbOnAdapter(AdapterRun& r, const CommandLine& command_line, const Verb& verb, const VerbContext& ctx,
                      Clock& clock) {
  Clock& own_clock = r.virtual_clock ? static_cast<Clock&>(*r.virtual_clock) : clock;
  // Under --json the session prints nothing but the batch's JSON lines.
  NullBuffer null_buffer;
  std::ostream null_out(&null_buffer);
  CliSession session(command_line, r.settings, own_clock, *r.out, *r.err);
  session.SetAdapter(r.choice);
  session.SetNoLiveLine();
  std::ostream& verb_out = ctx.json ? null_out : *r.out;
  VerbContext own{.out = verb_out,
                  .err = *r.err,
                  .json = ctx.json,
                  .result = r.result,
                  .settings = r.settings,
                  .package_key = ctx.package_key,  // the run's one key, read by every thread
                  .key_len = ctx.key_len,
                  .plain = ctx.plain,
                  .stream_out = r.json_out.get(),
                  .verify = ctx.verify,
                  .count = ctx.count,
                  .reduced = ctx.reduced,
                  .kind = ctx.kind,
                  .preset = ctx.preset,
                  .adapter = r.choice};
  try {
    r.exit = verb.entry->run(session, verb, own);
  } catch (const std::exception& e) {
    *r.err << "servoprog: unexpected error: " << TerminalText(e.what()) << '\n';
    r.exit = kExitFailed;
  }
  session.Close();
  if (session.GetBackend()) {
    if (const util::Status traced = session.GetBackend()->FinishTrace(); !traced) {
      *r.err << "servoprog: " << TerminalText(traced.message()) << '\n';
      if (r.exit == kExitOk) r.exit = kExitUsage;
    }
  }
  r.out->flush();
  r.err->flush();
}

// The sessions, each on a thread of its own, all at once.
void RunAllAtOnce(std::vector<AdapterRun>& runs, const CommandLine& command_line, const Verb& verb,
                  const VerbContext& ctx, Clock& clock) {
  std::vector<std::thread> threads;
  threads.reserve(runs.size());
  for (AdapterRun& r : runs)
    threads.emplace_back([&, run = &r] { RunVerbOnAdapter(*run, command_line, verb, ctx, clock); });
  for (std::thread& t : threads) t.join();
}

// Every session's result under "adapters"; the run's exit is the worst of theirs.
int GatherResults(std::vector<AdapterRun>& runs, VerbContext& ctx) {
  int exit = kExitOk;
  nlohmann::json list = nlohmann::json::array();
  for (AdapterRun& r : runs) {
    r.out_buf.reset();  // a last line without its newline goes out now
    r.result["exit"] = r.exit;
    list.push_back(std::move(r.result));
    exit = std::max(exit, r.exit);
  }
  ctx.result["adapters"] = list;
  return exit;
}

}  // namespace

int RunOnAllAdapters(const CommandLine& command_line, const Verb& verb, VerbContext& ctx, Clock& clock) {
  const auto adapters = AdaptersOfRun(command_line, ctx);
  if (!adapters) return kExitUsage;
  if (adapters->empty()) return kExitNoAdapter;

  std::mutex out_mutex;  // one for both streams: a line on stderr never splits one on stdout
  const bool virtual_time = dynamic_cast<VirtualClock*>(&clock) != nullptr;
  std::vector<AdapterRun> runs(adapters->size());
  for (std::size_t i = 0; i < adapters->size(); ++i) PrepareRun(runs[i], i, *adapters, virtual_time, ctx, out_mutex);
  RunAllAtOnce(runs, command_line, verb, ctx, clock);
  const int exit = GatherResults(runs, ctx);
  // Ctrl-C is the batch's way to end; every session has seen it by now.
  if (StopCount(SIGINT) > 0 && StopCount(SIGTERM) + StopCount(SIGHUP) == 0) ForgetInterrupts();
  return exit;
}

}  // namespace servoprog::cli
