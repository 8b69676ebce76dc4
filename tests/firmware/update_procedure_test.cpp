// SPDX-License-Identifier: GPL-3.0-or-later
// The update run against the emulated boot loader: every exit with its log
// lines, leave command, poll state and adapter mode; the package checks; the
// progress line; faults on every exchange.
#include "firmware/update_procedure.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "cipher/package_cipher.h"
#include "link/commands.h"
#include "servo/param_files.h"
#include "sim/emulated_adapter.h"
#include "support/fake_clock.h"
#include "support/update_packages.h"

namespace servoprog {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using namespace servoprog::testing;

// The log line that closes a cancelled choice, a refused package and the erase and write errors.
constexpr const char* kErrorExit = "Error Update,please check connect.";
// Appended when the transfer starts, then replaced by each progress line.
constexpr const char* kStart = "Update....Don't Remove device!";

// The last line of an erase or write error: the firmware is incomplete, and a new update recovers it.
std::string Incomplete(std::size_t done, std::size_t lines) {
  // done counts script lines including the header. For example, Incomplete(1, 4) is the result
  // when the erase right after the header of a four-line script fails.
  return "The firmware is incomplete (" + std::to_string(done) + " of " + std::to_string(lines) +
         " lines written): reconnect the servo and update again to recover it.";
}

// Records every host call. log mirrors the visible log, where ReplaceLastLog overwrites the last
// line, while calls keeps the order of appends, replaces and refreshes. package and answer are
// what the next file dialog and question return.
class FakeHost final : public UpdateHost {
 public:
  void AppendLog(const std::string& line) override {
    log.push_back(line);
    calls.push_back("append " + line);
  }
  // On an empty log the replacement simply becomes the first line.
  void ReplaceLastLog(const std::string& line) override {
    if (!log.empty()) log.pop_back();
    log.push_back(line);
    calls.push_back("replace " + line);
  }
  void RefreshLog() override { calls.push_back("refresh"); }
  void SetPollTimer(bool running) override { timer = running; }
  void RunRead() override { ++reads; }
  // The filter and its index go into dialog so a test can check which dialog was shown. An empty
  // optional stands for a cancelled choice.
  std::optional<std::string> AskPackage(const std::string& filter, int filter_index) override {
    dialog = filter + " #" + std::to_string(filter_index);
    return package;
  }
  // stop_at_question raises the stop flag while the question is open, as if stop were pressed
  // before answering.
  UpdateAnswer AskConfirmation(const std::string& question) override {
    questions.push_back(question);
    if (stop_at_question) stop_requested = true;
    return answer;
  }
  void ShowError(const std::string& message) override { errors.push_back(message); }
  void UpdateProgress(std::size_t done, std::size_t total) override { progress.push_back({done, total}); }
  void BeforeFirstErase() override { ++before_first_erase; }
  // The poll's own flags are the poll's business: here it is only asked to forget the servo.
  void ForgetServo() override { ++forgets; }
  bool StopRequested() override { return stop_requested; }

  std::vector<std::string> log, calls, questions, errors;
  std::vector<std::pair<std::size_t, std::size_t>> progress;
  // The poll starts out running, so a test can see whether the run stops it and whether it
  // restarts it.
  bool timer = true;
  int reads = 0;
  int forgets = 0;
  int before_first_erase = 0;
  bool stop_requested = false;
  bool stop_at_question = false;
  std::string dialog;
  std::optional<std::string> package;
  UpdateAnswer answer = UpdateAnswer::Closed;
};

// The default scenario with a servo attached, so the emulator answers the boot loader commands.
Scenario BootScenario() {
  Scenario s = DefaultScenario();
  s.servo = DefaultServo();
  return s;
}

// The procedure on the emulator, with the servo identified as the poll would.
struct UpdateRig {
  // The controller runs on the fake clock, so Elapsed measures its waits without real delay. The
  // device is looked up by its two IDs, and AdapterReady follows whether one was found. The servo
  // starts out identified, with a full module and a name.
  explicit UpdateRig(Scenario scenario = BootScenario()) : controller(std::move(scenario)) {
    controller.SetClock(&clock);
    controller.Start();
    controller.CheckOutByID(device, 0x0471, 0x13AA);
    transport.SetDevice(device);
    link.AdapterReady = device != nullptr;
    servo.module_kind = ModuleKind::mkFull;
    servo.servo_name = "SV*2020*";
  }
  const util::SecretText key{std::string_view(kDefaultPackageKeyHex)};
  // Clears the recorded reports so Sent counts only this run, notes the start for Elapsed, and
  // builds a fresh UpdateProcedure over the rig's shared state.
  UpdateReport Run(const std::string& product = "USB Servo Programmer") {
    controller.ClearReceived();
    start = clock.Now();
    UpdateProcedure run(transport, link, servo, clock, random, host, product, key, {});
    return run.Run();
  }
  // Byte 1 of each received report is compared with the command code.
  std::size_t Sent(std::uint8_t command) const {
    std::size_t n = 0;
    for (const auto& r : controller.Received()) n += r[1] == command ? 1 : 0;
    return n;
  }
  std::chrono::microseconds Elapsed() const { return clock.Now() - start; }

  FakeClock clock;
  EmulatedController controller;
  LinkState link;
  // Members are built in declaration order, so clock and link already exist when transport takes
  // them.
  ReportTransport transport{clock, link};
  ServoState servo;
  MersenneRandom random{7};
  FakeHost host;
  // Null until CheckOutByID finds the device.
  HidDevice* device = nullptr;
  std::chrono::microseconds start{0};
};

// A header, one erase line and records at 16-byte steps, so the script has records + 2 lines.
std::vector<std::string> GoodScript(std::size_t records = 2) {
  std::vector<std::string> lines = {HeaderLine(), "$0001"};
  for (std::size_t k = 0; k < records; ++k) lines.push_back(DataRecord(static_cast<std::uint16_t>(k * 16), RecordBytes(k)));
  return lines;
}

// Three records give five lines: one erase packet and three data packets. Only the last progress
// line, 80% (4 * 100 / 5), stays in the log. The records land at 16-byte steps in the emulated
// flash, and flash[48], just past the third record, is still 0xFF. The leave command goes out
// once, the poll restarts and the servo is forgotten once.
TEST(UpdateProcedure, SuccessWritesTheRecordsLeavesBootModeAndResetsTheFlags) {
  UpdateRig rig;
  rig.link.PollBusy = false;
  rig.link.ServoPresent = rig.link.ServoWasPresent = true;
  rig.host.package = WritePackage("good.sfw", GoodScript(3));
  const UpdateReport r = rig.Run();

  EXPECT_EQ(r.exit, UpdateExit::Success);
  EXPECT_THAT(rig.host.log, ElementsAre("Boot Version:V1.3", "80%", "Success Update!"));
  EXPECT_EQ(rig.host.dialog, std::string(kOpenFilter) + " #2");
  EXPECT_EQ(r.boot_version, "V1.3");
  EXPECT_EQ(r.module_name, "SV*2020*");
  EXPECT_EQ(r.lines, 5u);
  EXPECT_EQ(r.erase_packets, 1u);
  EXPECT_EQ(r.data_packets, 3u);
  EXPECT_EQ(rig.Sent(cmdBootExit), 1u);
  EXPECT_FALSE(rig.controller.InBootMode());
  EXPECT_TRUE(rig.host.timer);
  EXPECT_EQ(rig.host.forgets, 1);
  const auto& flash = rig.controller.Servo()->boot.flash;
  for (std::size_t k = 0; k < 3; ++k) {
    const auto bytes = RecordBytes(k);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), flash.begin() + static_cast<long>(k * 16))) << k;
  }
  EXPECT_EQ(flash[48], 0xFF);
}

// The progress line replaces the start line and then itself; 100% never shows.
TEST(UpdateProcedure, ProgressOfOneAndThreeLineScripts) {
  struct Case {
    std::vector<std::string> script;
    std::vector<std::string> calls;
  } cases[] = {
      {{HeaderLine()},
       {"append Boot Version:V1.3", "append " + std::string(kStart), "refresh", "replace 0%", "refresh",
        "append Success Update!"}},
      {{HeaderLine(), DataRecord(0, RecordBytes(0)), DataRecord(16, RecordBytes(1))},
       {"append Boot Version:V1.3", "append " + std::string(kStart), "refresh", "replace 0%", "refresh",
        "replace 33%", "refresh", "replace 66%", "refresh", "append Success Update!"}},
  };
  for (const Case& c : cases) {
    UpdateRig rig;
    rig.host.package = WritePackage("progress.sfw", c.script);
    rig.Run();
    EXPECT_THAT(rig.host.calls, ElementsAreArray(c.calls));
    // UpdateProgress is called first with nothing done and last with every line done, even though
    // the log never shows 100%.
    EXPECT_EQ(rig.host.progress.front(), std::make_pair(std::size_t{0}, c.script.size()));
    EXPECT_EQ(rig.host.progress.back(), std::make_pair(c.script.size(), c.script.size()));
  }
}

// One exit of the run, together with everything it must leave behind.
struct ExitCase {
  const char* name;
  std::function<void(UpdateRig&)> setup;  // scenario faults, answers, servo state
  std::vector<std::string> script;        // empty: setup sets the package
  UpdateExit exit;
  std::vector<std::string> lines;
  // How many leave commands must have been sent.
  std::size_t leaves;
  bool timer;           // poll running afterwards
  bool data_sent;       // any cmdBootData went out
  std::string error;    // part of the error display's message; empty: none shown
};

// Registers a fault of the given kind on the report-th report of command, always at byte 5 with
// the given value.
void Fault(UpdateRig& rig, std::uint8_t command, std::uint32_t report, FaultKind kind, std::uint8_t value = 0) {
  FaultScenario f;
  f.command = command;
  f.report = report;
  f.kind = kind;
  f.byte = 5;
  f.value = value;
  rig.controller.AddFault(f);
}

// A header and n records with no erase line, so every cmdBootData is a data record and the script
// has n + 1 lines.
std::vector<std::string> WithRecords(std::size_t n) {
  std::vector<std::string> lines = {HeaderLine()};
  for (std::size_t k = 0; k < n; ++k) lines.push_back(DataRecord(static_cast<std::uint16_t>(k * 16), RecordBytes(k)));
  return lines;
}

// Every exit is driven through the same rig. The table gives the log, the leave commands, the poll
// state, whether data went out and any error display.
TEST(UpdateProcedure, EveryExitWithItsLinesLeaveCommandAndPoll) {
  const std::string v = "Boot Version:V1.3";
  const std::vector<ExitCase> cases = {
      {"start refused (adapter not ready)", [](UpdateRig& r) { r.link.AdapterReady = false; }, GoodScript(),
       UpdateExit::StartRefused, {"Error :Please check connect of module!"}, 0, false, false, ""},
      {"start refused (poll busy)", [](UpdateRig& r) { r.link.PollBusy = true; }, GoodScript(),
       UpdateExit::StartRefused, {"Error :Please check connect of module!"}, 0, false, false, ""},
      {"hello without reply", [](UpdateRig& r) { Fault(r, cmdBootHello, 1, FaultKind::Timeout); }, GoodScript(),
       UpdateExit::HelloFailed, {"Boot Version:ERROR!"}, 1, true, false, ""},
      {"hello nak", [](UpdateRig& r) { Fault(r, cmdBootHello, 1, FaultKind::Nak); }, GoodScript(),
       UpdateExit::HelloFailed, {"Boot Version:ERROR!"}, 1, true, false, ""},
      {"hello not V", [](UpdateRig& r) { Fault(r, cmdBootHello, 1, FaultKind::Replace, 'B'); }, GoodScript(),
       UpdateExit::HelloFailed, {"Boot Version:ERROR!"}, 1, true, false, ""},
      {"package choice cancelled", [](UpdateRig& r) { r.host.package.reset(); }, {}, UpdateExit::ChoiceCancelled,
       {v, kErrorExit}, 1, false, false, ""},
      {"key exchange without reply", [](UpdateRig& r) { Fault(r, cmdBootKey, 1, FaultKind::Timeout); },
       GoodScript(), UpdateExit::KeyFailed, {v, "Error Update-01 please check connect."}, 1, true, false, ""},
      {"key exchange error", [](UpdateRig& r) { Fault(r, cmdBootKey, 1, FaultKind::Error); }, GoodScript(),
       UpdateExit::KeyFailed, {v, "Error Update-01 please check connect."}, 1, true, false, ""},
      {"no header", nullptr, {"#0A1BSV*2020*", DataRecord(0, RecordBytes(0))}, UpdateExit::NoHeader, {v}, 1, true,
       false, "no header"},
      {"wrong model", nullptr, {HeaderLine("0A1C"), DataRecord(0, RecordBytes(0))}, UpdateExit::WrongModel,
       {v, "Error 1030:Firmware is incorrect."}, 1, true, false, ""},
      {"wrong module", nullptr, {HeaderLine("0A1B", "OTHER"), DataRecord(0, RecordBytes(0))},
       UpdateExit::WrongModule, {v, "Error 1031:Firmware is incorrect."}, 1, true, false, ""},
      {"erase error", [](UpdateRig& r) { Fault(r, cmdBootData, 1, FaultKind::Replace, 0x54); }, GoodScript(),
       UpdateExit::EraseError, {v, "0%", "Error Update-02 Erase error.", kErrorExit, Incomplete(1, 4)}, 1, false, true, ""},
      {"erase reply lost", [](UpdateRig& r) { Fault(r, cmdBootData, 1, FaultKind::Timeout); }, GoodScript(),
       UpdateExit::EraseError, {v, "0%", "Error Update-02 Erase error.", kErrorExit, Incomplete(1, 4)}, 1, false, true, ""},
      {"write error at line 57", [](UpdateRig& r) { Fault(r, cmdBootData, 57, FaultKind::Replace, 0x3F); },
       WithRecords(60), UpdateExit::WriteError,
       {v, "91%", "Error Update-02 Write error.", "-->0x3f at 57 line", kErrorExit, Incomplete(57, 61)}, 1, false, true, ""},
      {"data reply lost", [](UpdateRig& r) { Fault(r, cmdBootData, 1, FaultKind::Timeout); }, WithRecords(2),
       UpdateExit::WriteError, {v, "0%", "Error Update-02 Write error.", "-->0x00 at 1 line", kErrorExit, Incomplete(1, 3)}, 1, false,
       true, ""},
      {"data nak", [](UpdateRig& r) { Fault(r, cmdBootData, 2, FaultKind::Nak); }, WithRecords(2),
       UpdateExit::WriteError, {v, "33%", "Error Update-02 Write error.", "-->0x00 at 2 line", kErrorExit, Incomplete(2, 3)}, 1,
       false, true, ""},
      // Packages that must never reach the first erase.
      {"wrong key", [](UpdateRig& r) { r.host.package = WritePackage("wrongkey.sfw", GoodScript(), std::vector<std::uint8_t>(16, 1)); },
       {}, UpdateExit::PackageRefused,
       {v, "Error: '" + ::testing::TempDir() + "/wrongkey.sfw' does not decrypt with this key: wrong key, or not a firmware package", kErrorExit},
       1, false, false, ""},
      {"cut short",
       [](UpdateRig& r) {
         // The encrypted package loses its last 32 bytes, so loading fails and the run stops
         // before the first erase.
         auto bytes = PackageBytes(JoinLines(GoodScript(8)));
         bytes.resize(bytes.size() - 32);
         r.host.package = WriteBytes("short.sfw", bytes);
       },
       {}, UpdateExit::PackageRefused, {}, 1, false, false, ""},
      {"empty script", nullptr, {}, UpdateExit::ScriptRefused, {}, 1, true, false, "empty"},
      {"bad hex pair on the last line",
       [](UpdateRig& r) {
         auto lines = GoodScript(2);
         lines.back()[5] = 'G';
         r.host.package = WritePackage("badhex.sfw", lines);
       },
       {}, UpdateExit::ScriptRefused, {}, 1, true, false, "Line 4"},
      {"line over 127 characters",
       [](UpdateRig& r) {
         // 62 data bytes make a record well over 127 characters.
         auto lines = GoodScript(2);
         lines.push_back(DataRecord(64, std::vector<std::uint8_t>(62, 0x11)));
         r.host.package = WritePackage("long.sfw", lines);
       },
       {}, UpdateExit::ScriptRefused, {}, 1, true, false, "too long"},
      {"record without checksum",
       [](UpdateRig& r) {
         auto lines = GoodScript(1);
         // Dropping the last two characters removes the record's final pair.
         lines.back().resize(lines.back().size() - 2);
         r.host.package = WritePackage("nosum.sfw", lines);
       },
       {}, UpdateExit::ScriptRefused, {}, 1, true, false, "checksum"},
      {"unreadable file", [](UpdateRig& r) { r.host.package = ::testing::TempDir() + "/does-not-exist.sfw"; }, {},
       UpdateExit::ScriptRefused, {}, 1, true, false, "Cannot open file"},
      {"user answered No", [](UpdateRig& r) {
         // An unidentified servo with a blank name makes the run ask before writing, and No ends
         // it.
         r.servo.module_kind = ModuleKind::mkNone;
         r.servo.servo_name = " ";
         r.host.answer = UpdateAnswer::No;
       }, GoodScript(), UpdateExit::UserNo, {v, "Error 1032:Firmware upgrade is terminated."}, 1, true, false, ""},
      {"question closed", [](UpdateRig& r) {
         // Closing the question ends the run just as No does.
         r.servo.module_kind = ModuleKind::mkNone;
         r.servo.servo_name.clear();
         r.host.answer = UpdateAnswer::Closed;
       }, GoodScript(), UpdateExit::UserNo, {v, "Error 1032:Firmware upgrade is terminated."}, 1, true, false, ""},
  };
  for (const ExitCase& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateRig rig;
    // Each case writes its own file, named after its index, so packages do not overwrite each
    // other. setup may then replace the package.
    const std::string empty_name = std::string("empty-") + std::to_string(&c - cases.data()) + ".sfw";
    rig.host.package = WritePackage(empty_name, c.script);
    if (c.setup) c.setup(rig);
    const UpdateReport r = rig.Run();
    // Comparing the names makes a failure print readable exits.
    EXPECT_EQ(UpdateExitName(r.exit), std::string(UpdateExitName(c.exit)));
    if (!c.lines.empty()) {
      EXPECT_THAT(rig.host.log, ElementsAreArray(c.lines));
    }
    // A refused package logs exactly three lines, the last being kErrorExit.
    if (c.exit == UpdateExit::PackageRefused) {
      ASSERT_EQ(rig.host.log.size(), 3u);
      EXPECT_EQ(rig.host.log.back(), kErrorExit);
    }
    // A refused script logs the boot version and one line naming the cause.
    if (c.exit == UpdateExit::ScriptRefused) {
      ASSERT_EQ(rig.host.log.size(), 2u);
      EXPECT_THAT(rig.host.log[1], HasSubstr(c.error));
    }
    EXPECT_EQ(rig.Sent(cmdBootExit), c.leaves);
    EXPECT_EQ(rig.host.timer, c.timer);
    // A bench stops after exactly the exits that leave the poll stopped.
    EXPECT_EQ(UpdateStopsBench(r.exit), !rig.host.timer);
    EXPECT_EQ(rig.Sent(cmdBootData) > 0, c.data_sent);
    // The backup hook runs once the transfer is certain to start, and only then.
    EXPECT_EQ(rig.host.before_first_erase, c.data_sent ? 1 : 0);
    // Apart from a refused start, every exit must have left boot mode.
    if (c.exit != UpdateExit::StartRefused) {
      EXPECT_FALSE(rig.controller.InBootMode());
    }
    if (c.error.empty()) {
      EXPECT_TRUE(rig.host.errors.empty());
    } else {
      ASSERT_EQ(rig.host.errors.size(), 1u);
      EXPECT_THAT(rig.host.errors[0], HasSubstr(c.error));
    }
    // Refusals leave the shared flags and the flash as they were.
    EXPECT_EQ(rig.servo.module_kind == ModuleKind::mkNone, c.exit == UpdateExit::UserNo);
    if (!c.data_sent) {
      // Without data packets, the emulated flash stays 0xFF throughout.
      EXPECT_EQ(rig.controller.Servo()->boot.flash, std::vector<std::uint8_t>(kSimFlashSize, 0xFF));
    }
    // No exchange waits past the reply bound: one timeout at most.
    EXPECT_LE(rig.Elapsed(), std::chrono::microseconds(std::chrono::milliseconds(1000 + 50)));
  }
}

// A stop asked for between steps ends the run through its own exit: the
// exchange under way finishes, a servo that got a hello gets the leave
// command, a switched "1.2" adapter gets mode 1 back, the poll restarts.
TEST(UpdateProcedure, AStopEndsTheRunThroughItsInterruptedExitAtEveryStep) {
  const std::string nothing = "Update interrupted: nothing was written, the servo keeps its firmware.";
  struct Case {
    int steps;  // steps run before the stop
    const char* product;
    std::size_t leaves;
    std::size_t data_packets;
    std::string last_line;
  } cases[] = {
      {0, "USB Servo Programmer", 0, 0, nothing},
      {2, "USB Servo Programmer", 0, 0, nothing},   // after the adapter preparation
      {3, "USB Servo Programmer", 1, 0, nothing},   // after the hello
      {6, "USB Servo Programmer 1.2", 1, 0, nothing},  // the header checked, nothing sent yet
      {8, "USB Servo Programmer", 1, 0, nothing},      // the header line sends nothing
      {9, "USB Servo Programmer", 1, 1, "Update interrupted after 2 of 5 lines: the firmware is incomplete, update again."},
      {11, "USB Servo Programmer 1.2", 1, 3,
       "Update interrupted after 4 of 5 lines: the firmware is incomplete, update again."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.steps << " steps, " << c.product);
    UpdateRig rig;
    rig.servo.module_kind = ModuleKind::mkNone;  // a "1.2" adapter switches to mode 0 for it
    rig.servo.servo_name = "SV*2020*";
    rig.host.package = WritePackage("stop.sfw", GoodScript(3));
    rig.controller.ClearReceived();
    UpdateProcedure run(rig.transport, rig.link, rig.servo, rig.clock, rig.random, rig.host, c.product, rig.key,
                        {});
    // Each step must report that the run goes on, so the stop lands exactly after c.steps steps.
    for (int i = 0; i < c.steps; ++i) ASSERT_TRUE(run.Step());
    run.Interrupt();
    // After Interrupt, the next step ends the run through the interrupted exit and returns false.
    EXPECT_FALSE(run.Step());
    EXPECT_EQ(run.Report().exit, UpdateExit::Interrupted);
    EXPECT_EQ(rig.Sent(cmdBootExit), c.leaves);
    EXPECT_EQ(rig.Sent(cmdBootData), c.data_packets);
    EXPECT_FALSE(rig.controller.InBootMode());
    // Whether or not the adapter was switched, it ends in mode 1.
    EXPECT_EQ(rig.controller.AdapterMode(), 1);
    EXPECT_TRUE(rig.host.timer);
    EXPECT_EQ(rig.host.log.back(), c.last_line);
    // An interrupted run does not ask the poll to forget the servo.
    EXPECT_EQ(rig.host.forgets, 0);
  }
}

// A stop raised while the question is open outranks the Yes typed into it. The run ends
// interrupted, leaves the boot loader once and sends no erase or data packet.
TEST(UpdateProcedure, AStopAskedForDuringTheQuestionIsNoAnswer) {
  UpdateRig rig;
  rig.servo.module_kind = ModuleKind::mkNone;
  rig.servo.servo_name.clear();
  rig.host.package = WritePackage("question.sfw", GoodScript(1));
  rig.host.answer = UpdateAnswer::Yes;  // typed, but the stop came first
  rig.host.stop_at_question = true;
  const UpdateReport r = rig.Run();
  EXPECT_EQ(rig.host.questions.size(), 1u);
  EXPECT_EQ(r.exit, UpdateExit::Interrupted);
  EXPECT_EQ(rig.Sent(cmdBootExit), 1u);
  EXPECT_EQ(r.erase_packets + r.data_packets, 0u);
  EXPECT_FALSE(rig.controller.InBootMode());
}

// The adapter pulled out mid-transfer: the fixed lines of the write error,
// then what state the firmware is in and how to recover it.
TEST(UpdateProcedure, AnUnplugMidTransferSaysTheFirmwareIsIncomplete) {
  UpdateRig rig;
  rig.host.package = WritePackage("unplug.sfw", GoodScript(3));
  // The third cmdBootData report unplugs the adapter.
  Fault(rig, cmdBootData, 3, FaultKind::Unplug);
  const UpdateReport r = rig.Run();
  EXPECT_EQ(r.exit, UpdateExit::WriteError);
  EXPECT_THAT(rig.host.log, ElementsAre("Boot Version:V1.3", "40%", "Error Update-02 Write error.",
                                        "-->0x00 at 3 line", kErrorExit, Incomplete(3, 5)));
}

// Check only (the command line's --no): the package is checked against the
// servo (hello, model, module), then the boot loader is left with nothing
// erased or written; a switched "1.2" adapter gets mode 1 back.
TEST(UpdateProcedure, CheckOnlyWritesNothing) {
  struct Case {
    const char* product;
    ModuleKind kind;
    int mode_after;
  } cases[] = {{"USB Servo Programmer", ModuleKind::mkFull, 1}, {"USB Servo Programmer 1.2", ModuleKind::mkNone, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.product);
    UpdateRig rig;
    rig.servo.module_kind = c.kind;
    rig.host.package = WritePackage("check.sfw", GoodScript(3));
    rig.controller.ClearReceived();
    UpdateProcedure run(rig.transport, rig.link, rig.servo, rig.clock, rig.random, rig.host, c.product, rig.key, {});
    run.CheckOnly();
    const UpdateReport r = run.Run();
    EXPECT_EQ(r.exit, UpdateExit::Checked);
    // UpdateOutcome maps Checked to kDone.
    EXPECT_EQ(UpdateOutcome(r.exit), util::CommandOutcome::kDone);
    EXPECT_THAT(rig.host.log, ElementsAre("Boot Version:V1.3",
                                          "Check only: the firmware fits this servo; an update would send 5 lines "
                                          "(1 erase, 3 data packets). Nothing was written."));
    EXPECT_EQ(rig.Sent(cmdBootData), 0u);
    EXPECT_EQ(rig.Sent(cmdBootExit), 1u);
    EXPECT_FALSE(rig.controller.InBootMode());
    EXPECT_EQ(rig.controller.AdapterMode(), c.mode_after);
    EXPECT_TRUE(rig.host.timer);
    // Check only calls neither the backup hook nor the forget call.
    EXPECT_EQ(rig.host.before_first_erase, 0);
    EXPECT_EQ(rig.host.forgets, 0);
  }
  // A package for another model is refused as the update would refuse it.
  UpdateRig rig;
  rig.host.package = WritePackage("other.sfw", {HeaderLine("0A1C"), DataRecord(0, RecordBytes(0))});
  UpdateProcedure run(rig.transport, rig.link, rig.servo, rig.clock, rig.random, rig.host, "USB Servo Programmer",
                      rig.key, {});
  run.CheckOnly();
  // The model check runs in check only exactly as in a full update.
  EXPECT_EQ(run.Run().exit, UpdateExit::WrongModel);
  EXPECT_EQ(rig.Sent(cmdBootData), 0u);
}

// Every fault kind on every exchange ends on that step's exit, within one
// reply bound.
TEST(UpdateProcedure, FaultsOnEveryExchangeEndWithinTheReplyBound) {
  struct Case {
    std::uint8_t command;
    std::uint32_t report;
    UpdateExit exit;
  } cases[] = {{cmdBootHello, 1, UpdateExit::HelloFailed},
               {cmdBootKey, 1, UpdateExit::KeyFailed},
               {cmdBootData, 1, UpdateExit::EraseError},
               {cmdBootData, 3, UpdateExit::WriteError},
               {cmdBootExit, 1, UpdateExit::Success}};
  // One package serves every case, and each case gets a fresh rig.
  const std::string pkg = WritePackage("faults.sfw", GoodScript(3));
  for (FaultKind kind : {FaultKind::Timeout, FaultKind::Nak, FaultKind::Error, FaultKind::Unplug}) {
    for (const Case& c : cases) {
      UpdateRig rig;
      rig.host.package = pkg;
      Fault(rig, c.command, c.report, kind);
      const UpdateReport r = rig.Run();
      // A fault on cmdBootExit still ends on Success, so a failed leave command does not change
      // the exit.
      EXPECT_EQ(r.exit, c.exit) << int(c.command) << "/" << c.report << " kind " << int(kind);
      // A timeout waits the full 1000 ms bound plus 5 ms slack; every other fault kind must end
      // within 5 ms of fake time.
      const auto bound = kind == FaultKind::Timeout ? std::chrono::milliseconds(1000 + 5) : std::chrono::milliseconds(5);
      EXPECT_LE(rig.Elapsed(), std::chrono::microseconds(bound)) << int(c.command) << " kind " << int(kind);
    }
  }
}

// Only the characters at indices 1 and 3 decide: '0' and '2' there refuse the boot loader whatever
// lies between. So "V0x2" is refused and "V0.3" is not. Accepted versions go on to the package
// choice, cancelled here, which leaves the poll stopped, while a refusal restarts it.
TEST(UpdateProcedure, OldBootLoadersAreRefusedByCharactersOneAndThree) {
  struct Case {
    const char* version;
    bool refused;
  } cases[] = {{"V0.2", true}, {"V0x2", true}, {"V002", true}, {"V1.2", false}, {"V0.3", false}, {"V2.0", false}};
  for (const Case& c : cases) {
    Scenario s = BootScenario();
    // The four characters overwrite the version the emulated boot loader reports.
    std::copy_n(c.version, 4, s.servo->boot.version.begin());
    UpdateRig rig(s);
    rig.host.package.reset();
    const UpdateReport r = rig.Run();
    EXPECT_EQ(r.exit, c.refused ? UpdateExit::BootTooOld : UpdateExit::ChoiceCancelled) << c.version;
    EXPECT_EQ(rig.host.log[0], std::string("Boot Version:") + c.version);
    if (c.refused) {
      EXPECT_EQ(rig.host.log[1], "Boot Version is too old, Can't update.Please use v1.1 software to update.");
    }
    EXPECT_EQ(rig.Sent(cmdBootExit), 1u);
    EXPECT_EQ(rig.host.timer, c.refused);
  }
}

// "sv20a" matches "S V 20 A", so case and spaces do not matter. A one-letter name on an
// unidentified servo is not compared, and the user is asked instead, as for an empty name. Two
// letters are compared even on an unidentified servo.
TEST(UpdateProcedure, ModuleNameComparison) {
  struct Case {
    const char* name;
    ModuleKind kind;
    const char* servo_name;
    const char* module;  // header positions 6-13
    bool asked;
    UpdateExit exit;
  } cases[] = {
      {"lower-case module, upper-case servo name with spaces", ModuleKind::mkFull, "S V 20 A", "sv20a",
       false, UpdateExit::Success},
      {"one letter, unidentified: asked", ModuleKind::mkNone, " A ", "B", true, UpdateExit::Success},
      {"one letter, identified: compared", ModuleKind::mkFull, " A ", "B", false, UpdateExit::WrongModule},
      {"one letter, identified, same letter", ModuleKind::mkReduced, " A ", "a", false, UpdateExit::Success},
      {"two letters, unidentified: compared", ModuleKind::mkNone, "AB", "XY", false, UpdateExit::WrongModule},
      {"empty name, unidentified: asked", ModuleKind::mkNone, "", "", true, UpdateExit::Success},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateRig rig;
    rig.servo.module_kind = c.kind;
    rig.servo.servo_name = c.servo_name;
    rig.host.answer = UpdateAnswer::Yes;
    rig.host.package = WritePackage("names.sfw", {HeaderLine("0A1B", c.module), DataRecord(0, RecordBytes(0))});
    const UpdateReport r = rig.Run();
    EXPECT_EQ(r.exit, c.exit);
    EXPECT_EQ(rig.host.questions.size(), c.asked ? 1u : 0u);
  }
  UpdateRig rig;
  rig.servo.module_kind = ModuleKind::mkNone;
  rig.servo.servo_name.clear();
  rig.host.package = WritePackage("question.sfw", {HeaderLine("0A1B", "")});
  rig.Run();
  ASSERT_EQ(rig.host.questions.size(), 1u);
  // The question shows the header's module field between brackets.
  EXPECT_THAT(rig.host.questions[0], HasSubstr("module [  ].If"));
}

// Adapters named "1.2" are put into mode 0 and read first, but only for an
// unidentified servo; mode 1 comes back on success and on a refused script,
// not on the error exit.
TEST(UpdateProcedure, AdapterOneTwoPreparation) {
  struct Case {
    ModuleKind kind;
    std::optional<std::string> package;  // nullopt: cancelled
    bool switched;
    std::uint8_t mode_after;
  };
  const std::string good = WritePackage("prep.sfw", GoodScript(1));
  const std::string empty = WritePackage("prep-empty.sfw", {});
  // An unidentified servo on a "1.2" adapter is switched and read once. Mode 1 comes back after
  // success and after the empty script, while the cancelled choice leaves mode 0.
  const Case cases[] = {
      {ModuleKind::mkNone, good, true, 1},
      {ModuleKind::mkNone, std::nullopt, true, 0},
      {ModuleKind::mkNone, empty, true, 1},
      {ModuleKind::mkFull, good, false, 1},
  };
  for (const Case& c : cases) {
    UpdateRig rig;
    rig.servo.module_kind = c.kind;
    rig.host.package = c.package;
    rig.host.answer = UpdateAnswer::Yes;
    // The product name contains "1.2", which selects the preparation.
    rig.Run("USB Servo Programmer V1.2");
    EXPECT_EQ(rig.host.reads, c.switched ? 1 : 0);
    EXPECT_EQ(rig.controller.AdapterMode(), c.mode_after);
  }
}

// The key's hex text appears in no log line. GoodScript(1) sends two boot packets, one erase and
// one data, and the first byte of each is checked.
TEST(UpdateProcedure, PacketsAreBuiltBeforeTheKeyExchangeAndTheKeyIsNeverLogged) {
  UpdateRig rig;
  rig.host.package = WritePackage("key.sfw", GoodScript(1));
  rig.Run();
  for (const auto& line : rig.host.log) EXPECT_EQ(line.find(kDefaultPackageKeyHex), std::string::npos);
  // The packets on the wire descramble to what the script says.
  ASSERT_EQ(rig.controller.BootPackets().size(), 2u);
  EXPECT_EQ(rig.controller.BootPackets()[0][0], 0x0A);
  EXPECT_EQ(rig.controller.BootPackets()[1][0], 0x3A);
}

}  // namespace
}  // namespace servoprog
