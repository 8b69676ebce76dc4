// SPDX-License-Identifier: GPL-3.0-or-later
// The browser build's entry points: the page (web/site/core.mjs) calls these
// through ccall, one at a time; calls that may wait are made async, and
// Asyncify suspends the core while a report, a pause or a question is
// awaited. The core and its rules are the desktop's; only the ports differ:
// WebView (what the window shows and asks), WebHidController or the
// emulator, WebClock.
#include <emscripten.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "app/command_table.h"
#include "app/main_view.h"
#include "app/programmer.h"
#include "app/settings.h"
#include "app/update_driver.h"
#include "params/param_editor.h"
#include "sim/emulated_adapter.h"
#include "sim/scenario.h"
#include "params/servo_state.h"
#include "servo/param_commands.h"
#include "servo/param_files.h"
#include "util/hex_text.h"
#include "util/json_text.h"
#include "version.h"
#include "web_clock.h"
#include "web_export.h"
#include "web_hid.h"

// The page's side of the port, at file scope: imports of the module.
// clang-format off
EM_JS(void, servoprog_view_call, (const char* method, const char* json), {
  Module.servoprogView.call(UTF8ToString(method), JSON.parse(UTF8ToString(json)));
});
// The update's calls, once per script line: straight to the page, no JSON.
EM_JS(void, servoprog_view_log, (int replace_last, const char* line), {
  Module.servoprogView.call(replace_last ? 'logLastReplaced' : 'logAppended', [UTF8ToString(line)]);
});
EM_JS(void, servoprog_view_progress, (double done, double total), {
  Module.servoprogView.call('updateProgress', [done, total]);
});
EM_ASYNC_JS(int, servoprog_view_ask_confirmation, (const char* question), {
  return await Module.servoprogView.askConfirmation(UTF8ToString(question));
});
// Returns a malloc'd path in the module's file system, or 0 when cancelled.
EM_ASYNC_JS(char*, servoprog_view_ask_file, (int save, const char* filter, int filter_index), {
  const path = await Module.servoprogView.askFile(save !== 0, UTF8ToString(filter), filter_index);
  return path ? allocateUTF8(path) : 0;
});
// clang-format on

namespace servoprog::web {

namespace {


void Call(const char* method, const nlohmann::json& args) {
  servoprog_view_call(method, util::DumpJson(args).c_str());
}

std::optional<std::string> AskFile(bool save, const std::string& filter, int filter_index) {
  char* path = servoprog_view_ask_file(save ? 1 : 0, filter.c_str(), filter_index);
  if (path == nullptr) return std::nullopt;
  std::string out(path);
  std::free(path);
  return out;
}

class WebView final : public MainView {
 public:
  void LogAppended(const std::string& line) override { servoprog_view_log(0, line.c_str()); }
  void LogCleared() override { Call("logCleared", nlohmann::json::array()); }
  void LogLastReplaced(const std::string& line) override { servoprog_view_log(1, line.c_str()); }
  void LogRefresh() override {}
  void LabelChanged(LabelSlot label, const std::string& text) override {
    Call("labelChanged", {std::string(SlotName(label)), text});
  }
  void ShowLinkState(bool connected) override { Call("linkState", {connected}); }
  void SetPollTimer(bool running) override { Call("pollTimer", {running}); }
  void CloseWindow() override { Call("closeWindow", nlohmann::json::array()); }
  void OpenUrl(const std::string& url) override { Call("openUrl", {url}); }
  void ShowError(const std::string& message) override { Call("showError", {message}); }
  void Warning(const std::string& message) override { Call("warning", {message}); }
  void SetActivePage(PageSlot page) override { Call("activePage", {std::string(SlotName(page))}); }
  void SetButtonEnabled(ButtonSlot button, bool enabled) override {
    Call("buttonEnabled", {std::string(SlotName(button)), enabled});
  }
  std::optional<std::string> AskOpenFile(const std::string& filter, int filter_index) override {
    return AskFile(false, filter, filter_index);
  }
  std::optional<std::string> AskSaveFile(const std::string& filter) override { return AskFile(true, filter, 1); }
  UpdateAnswer AskUpdateConfirmation(const std::string& question) override {
    switch (servoprog_view_ask_confirmation(question.c_str())) {
      case 0: return UpdateAnswer::Yes;
      case 1: return UpdateAnswer::No;
      default: return UpdateAnswer::Closed;
    }
  }
  void UpdateRunning(bool running) override { Call("updateRunning", {running}); }
  void UpdateProgress(std::size_t done, std::size_t total) override {
    servoprog_view_progress(static_cast<double>(done), static_cast<double>(total));
  }
};

// The offline .svo editor, for a browser without WebHID: Open, edit and Save
// as the window does them with a full module identified (as `servoprog edit`).
class OfflineFiles final : public ParamView {
 public:
  explicit OfflineFiles(MainView& view) : view_(view), files(editor, servo, *this) {
    editor.RunStartupHandlers();
    servo.module_kind = ModuleKind::mkFull;
  }
  void AppendLog(const std::string& line) override { view_.LogAppended(line); }
  void SetLabel(LabelSlot label, const std::string& text) override { view_.LabelChanged(label, text); }
  void SetDefaultEnabled(bool) override {}
  void ShowError(const std::string& message) override { view_.ShowError(message); }
  std::optional<std::string> AskOpenFile(const std::string& filter, int filter_index) override {
    return view_.AskOpenFile(filter, filter_index);
  }
  std::optional<std::string> AskSaveFile(const std::string& filter) override { return view_.AskSaveFile(filter); }

 private:
  MainView& view_;

 public:
  ParamEditor editor;
  ServoState servo;
  ParamFiles files;
};

// One page, one core.
struct App {
  WebClock clock;
  WebView view;
  std::unique_ptr<EmulatedController> emulator;
  std::unique_ptr<WebHidController> webhid;
  std::unique_ptr<Programmer> core;
  std::unique_ptr<OfflineFiles> offline;

  // The editor the page shows: the offline one when there is one.
  ParamEditor& Editor() { return offline ? offline->editor : core->Editor(); }
};

App* g_app = nullptr;

// The core, or null while it is not set up (sp_init not called yet, or it
// refused its scenario or settings): every entry point that reaches the core
// does nothing then, so a page left in that state stays alive.
Programmer* Core() { return g_app != nullptr ? g_app->core.get() : nullptr; }

nlohmann::json ControlValue(const ControlState& s) {
  return std::visit([](const auto& v) { return nlohmann::json(v); }, s.value);
}

}  // namespace

}  // namespace servoprog::web

using namespace servoprog;
using namespace servoprog::web;

extern "C" {

// Sets the core up. `mode` 1: the emulator (scenario text, or the default
// scenario when empty); 0: WebHID; 2: no WebHID, the offline .svo editor
// beside a core that never sees an adapter. `settings_text`: the page's stored
// settings, the settings file's JSON ("" for the defaults). Returns "" or the
// error (a bad scenario or settings text), and then nothing is set up.
EMSCRIPTEN_KEEPALIVE const char* sp_init(int mode, const char* scenario_text, const char* scenario_name,
                                         const char* settings_text) {
  static App app;
  g_app = &app;
  if (app.core) return Hand("already set up");
  // The browser's C library starts with umask 0777, which would leave every
  // file the core writes (Save) unreadable; 022 as a Linux login has it.
  ::umask(022);
  Settings settings = DefaultSettings();
  // The link areas open the page's own copy of the documentation (doc/ beside
  // the page), as the window opens the installed one.
  settings.url_site = "doc/README.md";
  settings.url_site2 = "doc/docs/doctor.md";
  settings.url_social = "doc/docs/gui.md";
  if (settings_text != nullptr && *settings_text != '\0') {
    const util::Status applied = ApplySettingsText(settings_text, "settings", settings);
    if (!applied) return Hand(applied.message());
  }
  // The page keeps no files: no trace, no backups.
  settings.trace_file.clear();
  settings.backup_folder.clear();
  HidDeviceController* controller = nullptr;
  if (mode == 1) {
    util::Result<Scenario> scenario = ScenarioFromText(scenario_text, scenario_name);
    if (!scenario) return Hand(scenario.message());
    app.emulator = std::make_unique<EmulatedController>(std::move(*scenario));
    app.emulator->SetClock(&app.clock);
    app.emulator->SetRecordReceived(false);
    controller = app.emulator.get();
  } else {
    app.webhid = std::make_unique<WebHidController>();
    controller = app.webhid.get();
  }
  app.core = std::make_unique<Programmer>(app.clock, *controller, app.view, std::move(settings));
  app.core->FormCreate();
  if (mode == 2) app.offline = std::make_unique<OfflineFiles>(app.view);
  return Hand("");
}

EMSCRIPTEN_KEEPALIVE void sp_start() {
  if (Programmer* core = Core()) core->Start();
}
EMSCRIPTEN_KEEPALIVE void sp_process_events() {
  if (Programmer* core = Core()) core->ProcessEvents();
}
EMSCRIPTEN_KEEPALIVE void sp_tick() {
  if (Programmer* core = Core()) core->tmr1Timer();
}
EMSCRIPTEN_KEEPALIVE void sp_destroy() {
  if (Programmer* core = Core()) core->FormDestroy();
}

// The window's commands and link areas by their widgets' names, from the
// core's tables; 0 when there is no such widget. Open and Save go to the
// offline editor when there is one.
EMSCRIPTEN_KEEPALIVE int sp_click(const char* name) {
  if (Core() == nullptr) return 0;
  Programmer& core = *Core();
  const std::string_view n = name;
  for (const CommandRow& c : kCommands) {
    if (SlotName(c.button) != n) continue;
    if (g_app->offline && c.button == ButtonSlot::kOpen) (void)g_app->offline->files.imgOpenClick();
    else if (g_app->offline && c.button == ButtonSlot::kSave) (void)g_app->offline->files.imgSaveClick();
    else (core.*c.handler)();
    return 1;
  }
  for (const LinkAreaRow& link : kLinkAreas) {
    if (link.name != n) continue;
    (core.*link.handler)();
    return 1;
  }
  return 0;
}

// The command table, as data: the page builds its buttons, their keys and
// its key list from it. A key is its letter, or null for none.
EMSCRIPTEN_KEEPALIVE const char* sp_command_table() {
  const auto key = [](char letter) {
    return letter == 0 ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(std::string(1, letter));
  };
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  for (const CommandRow& c : kCommands) {
    rows.push_back({{"name", std::string(SlotName(c.button))},
                    {"caption", std::string(c.caption)},
                    {"what", std::string(c.PageWhat())},
                    {"ctrl", key(c.page_ctrl_key)},
                    {"access", key(c.page_access_key)}});
  }
  return Hand(util::DumpJson(rows));
}

// The poll timer's period.
EMSCRIPTEN_KEEPALIVE int sp_poll_period_ms() { return static_cast<int>(kPollPeriod.count()); }

// The firmware update, in the window's slices (UpdateDriver). The page
// takes its turn (paint, input) between calls: each call runs steps for
// about `ms` milliseconds, so a step costs no crossing into the page and
// back, and ends early after a question, so the page repaints at once. 1
// while the run goes on, 0 once it is over.
EMSCRIPTEN_KEEPALIVE void sp_begin_update() {
  if (Programmer* core = Core()) core->BeginUpdate();
}
EMSCRIPTEN_KEEPALIVE int sp_step_update(double ms) {
  Programmer* core = Core();
  if (core == nullptr) return 0;
  const auto budget = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::duration<double, std::milli>(ms));
  return UpdateDriver(*core, g_app->clock, budget).RunSlice() != SliceEnd::kRunEnded ? 1 : 0;
}
EMSCRIPTEN_KEEPALIVE int sp_update_under_way() { return Core() != nullptr && Core()->UpdateUnderWay() ? 1 : 0; }

// Opens and saves a given file of the module's file system (no dialog).
EMSCRIPTEN_KEEPALIVE int sp_open_file(const char* path) {
  Programmer* core = Core();
  return core != nullptr && core->OpenFile(path).outcome == util::CommandOutcome::kDone ? 1 : 0;
}
EMSCRIPTEN_KEEPALIVE int sp_save_file(const char* path) {
  Programmer* core = Core();
  return core != nullptr && core->SaveFile(path).outcome == util::CommandOutcome::kDone ? 1 : 0;
}

// The editor's control table, as data: the page builds both pages from it.
EMSCRIPTEN_KEEPALIVE const char* sp_editor_table() {
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  for (const ControlRow& r : kEditorControls) {
    nlohmann::ordered_json items = nlohmann::ordered_json::array();
    for (std::string_view i : r.items) items.push_back(std::string(i));
    rows.push_back({{"name", std::string(r.name)},
                    {"kind", std::string(ControlKindName(r.kind))},
                    {"page", std::string(SlotName(r.page))},
                    {"min", r.min},
                    {"max", r.max},
                    {"increment", r.increment},
                    {"text", std::string(r.text)},
                    {"suffix", r.kind == ControlKind::kSpinBox ? std::string(FormatSuffix(r.text)) : std::string()},
                    {"items", items}});
  }
  return Hand(util::DumpJson(rows));
}

// Every control's state, the servo labels, the link and the active page;
// null while the core is not set up.
EMSCRIPTEN_KEEPALIVE const char* sp_state() {
  if (Core() == nullptr) return Hand("null");
  const Programmer& core = *Core();
  const ParamEditor& editor = g_app->Editor();
  nlohmann::ordered_json controls = nlohmann::ordered_json::object();
  for (const ControlState& s : editor.Dump()) {
    nlohmann::ordered_json c = {{"value", ControlValue(s)}, {"enabled", s.enabled}, {"visible", s.visible}};
    if (s.kind == ControlKind::kSpinBox) {
      const auto* box = static_cast<const RealSpinBox*>(editor.Find(s.name));
      c["display"] = box->DisplayText();
    }
    controls[std::string(s.name)] = c;
  }
  nlohmann::ordered_json labels = nlohmann::ordered_json::object();
  for (const auto& [slot, text] : core.Labels()) labels[std::string(SlotName(slot))] = text;
  return Hand(util::DumpJson(nlohmann::ordered_json{{"controls", controls},
                                                    {"labels", labels},
                                                    {"page", std::string(SlotName(core.ActivePage()))},
                                                    {"default_enabled", core.DefaultEnabled()},
                                                    {"version", kVersionLine}}));
}

// A control moved by the user: the text as the command line's `set` takes
// it. Returns SetControlResult (0 = done); the control is unknown while the
// core is not set up.
EMSCRIPTEN_KEEPALIVE int sp_set_control(const char* name, const char* text) {
  if (Core() == nullptr) return static_cast<int>(SetControlResult::kUnknownControl);
  return static_cast<int>(g_app->Editor().SetControlByUser(name, text));
}

// The current block (95 bytes) as hex: what Write would send.
EMSCRIPTEN_KEEPALIVE const char* sp_current_block() {
  if (Core() == nullptr) return Hand("");
  return Hand(util::HexText(Core()->CurrentParams(), util::kHexPacked));
}

// WebHID: the page's devices come and go.
EMSCRIPTEN_KEEPALIVE void sp_hid_connected(int id, int vendor, int product, const char* name) {
  if (g_app != nullptr && g_app->webhid) g_app->webhid->Connected(id, static_cast<std::uint16_t>(vendor), static_cast<std::uint16_t>(product), name);
}
EMSCRIPTEN_KEEPALIVE void sp_hid_disconnected(int id) {
  if (g_app != nullptr && g_app->webhid) g_app->webhid->Disconnected(id);
}

// The emulator (?simulate): the page's own plug and unplug, and the device
// time for the benchmark.
EMSCRIPTEN_KEEPALIVE void sp_sim_plug_adapter(int plugged) {
  if (g_app == nullptr || !g_app->emulator) return;
  if (plugged != 0) g_app->emulator->PlugAdapter();
  else g_app->emulator->UnplugAdapter();
}
EMSCRIPTEN_KEEPALIVE void sp_sim_set_latency(int ms) {
  if (g_app != nullptr && g_app->emulator) g_app->emulator->SetExchangeLatency(std::chrono::milliseconds(ms));
}
EMSCRIPTEN_KEEPALIVE double sp_sim_device_time_ms() {
  return g_app != nullptr && g_app->emulator ? std::chrono::duration<double, std::milli>(g_app->emulator->DeviceTime()).count() : 0;
}
EMSCRIPTEN_KEEPALIVE const char* sp_sim_state() {
  return Hand(g_app != nullptr && g_app->emulator ? ScenarioToJson(g_app->emulator->State()) : std::string("{}"));
}

}  // extern "C"
