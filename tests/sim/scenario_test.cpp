// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/scenario.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "link/commands.h"
#include "sim/emulated_adapter.h"
#include "support/temp_dir.h"

namespace servoprog {
namespace {

namespace fs = std::filesystem;

using testing::TempDir;

// Tests reading, writing and using emulator scenarios. ParseScenario turns JSON text into a
// Scenario: absent fields get their defaults, and a bad value fails with the file name and the
// field path. ScenarioToJson writes a Scenario back, so round trips can be compared as text.
// LoadScenarioFile and SaveScenarioFile add file checks and a save that leaves no temporary beside
// the target. An EmulatedController built from a scenario reports its current state for saving,
// with fault counters moved on. Multi-adapter files are split per adapter by ScenarioForAdapter,
// and Entries counts directory entries so the save tests can check for leftovers.
std::size_t Entries(const TempDir& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()));
}

TEST(ScenarioParse, FullFileSetsEveryField) {
  // 190 'a' digits are 95 bytes of 0xAA, the length the parser requires for params.
  const std::string params(95 * 2, 'a');
  const std::string text = R"({
    "adapter": {"product": "Test Box", "state": 0, "init_on_write": false, "mode": 0, "plugged": true,
                "memory": "07 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F"},
    "servo": {"family": 4, "version": [1, 2, 3], "params": ")" + params + R"(", "defaults_reply": 85, "plugged": false},
    "others": [{"vendor": 1133, "product": 49271, "name": "Mouse"}],
    "faults": [{"command": 138, "report": 3, "kind": "error", "code": 7},
               {"command": 205, "report": 1, "kind": "unplug"}]
  })";
  const auto load = ParseScenario(text, "s.json");
  ASSERT_TRUE(load) << load.message();
  const Scenario& s = *load;
  EXPECT_EQ(s.adapter.product, "Test Box");
  // The memory string starts with 07, but the state field's 0 replaces it.
  EXPECT_EQ(s.adapter.memory[0], 0);  // state overrides the memory's byte 0
  EXPECT_EQ(s.adapter.memory[31], 0x1F);
  EXPECT_FALSE(s.adapter.init_on_write);
  EXPECT_EQ(s.adapter.mode, 0);
  ASSERT_TRUE(s.servo);
  EXPECT_EQ(s.servo->family, 4);
  EXPECT_EQ(s.servo->version, (std::array<std::uint8_t, 3>{1, 2, 3}));
  EXPECT_EQ(s.servo->params[94], 0xAA);
  // factory_params is not in the file, so it keeps the default parameter image.
  EXPECT_EQ(s.servo->factory_params, DefaultServoParams());
  // 85 in decimal is 0x55.
  EXPECT_EQ(s.servo->defaults_reply, 0x55);
  EXPECT_FALSE(s.servo->plugged);
  ASSERT_EQ(s.others.size(), 1u);
  EXPECT_EQ(s.others[0].vendor, 1133);
  EXPECT_EQ(s.others[0].name, "Mouse");
  ASSERT_EQ(s.faults.size(), 2u);
  // Command 138 is 0x8A, which equals cmdStatus.
  EXPECT_EQ(s.faults[0].command, cmdStatus);
  EXPECT_EQ(s.faults[0].report, 3u);
  EXPECT_EQ(s.faults[0].kind, FaultKind::Error);
  EXPECT_EQ(s.faults[0].error_code, 7);
  EXPECT_EQ(s.faults[1].kind, FaultKind::Unplug);
}

TEST(ScenarioParse, EmptyObjectIsTheDefaultAndNullMeansNoServo) {
  // An empty object parses to exactly the defaults, compared through their JSON text. The default
  // adapter state byte is 1.
  const auto empty = ParseScenario("{}", "s.json");
  ASSERT_TRUE(empty);
  EXPECT_EQ(ScenarioToJson(*empty), ScenarioToJson(DefaultScenario()));
  EXPECT_EQ(empty->adapter.memory[0], 1);

  // An explicit null means no servo, while an absent servo key gives the default servo.
  const auto none = ParseScenario(R"({"servo": null})", "s.json");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->servo);
}

TEST(ScenarioParse, DefaultParamsDescribeAFreshServo) {
  const SimParamMemory p = DefaultServoParams();
  // These checks pin fixed bytes of the default parameter image, including an 8-character text at
  // offset 64.
  EXPECT_EQ(p[4], 22);
  EXPECT_EQ(p[6], 0x80);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&p[64]), 8), "SV*2020*");
  EXPECT_EQ(p[48], 15);
  EXPECT_EQ(p[49], 3);
  EXPECT_EQ(p[50], 21);
}

TEST(ScenarioParse, BadFilesNameTheFieldAndWhatIsWrong) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Cases cover broken JSON, numbers beyond a double such as 1e400, case-sensitive unknown fields,
  // type errors naming the type found, hex length and digit errors, and the fault rules.
  // Characters are counted from 1, so the x in "01x2" and the unpaired last digit of "012" are
  // both character 3.
  const Case cases[] = {
      {R"({"adapter": )", "s.json: not valid JSON at line 1, column 13: "},
      {R"({"adapter": {"state": 1e400}})", "s.json: adapter.state: number out of range"},
      {R"({"faults": [{"command": -1e400}]})", "s.json: faults[0].command: number out of range"},
      {R"([])", "s.json: expected an object, got an array"},
      {R"({"adaptor": {}})", "s.json: adaptor: unknown field"},
      {R"({"adapter": {"State": 1}})", "s.json: adapter.State: unknown field"},
      {R"({"adapter": {"state": 256}})", "s.json: adapter.state: expected an integer from 0 to 255"},
      {R"({"adapter": {"state": -1}})", "s.json: adapter.state: expected an integer from 0 to 255"},
      {R"({"adapter": {"state": 1.5}})",
       "s.json: adapter.state: expected an integer from 0 to 255, got a fractional number"},
      {R"({"adapter": {"state": "1"}})", "s.json: adapter.state: expected an integer from 0 to 255, got a string"},
      {R"({"adapter": {"init_on_write": 1}})", "s.json: adapter.init_on_write: expected true or false, got an integer"},
      {R"({"adapter": {"product": null}})", "s.json: adapter.product: expected a string, got null"},
      {R"({"adapter": {"memory": "0102"}})", "s.json: adapter.memory: expected 32 bytes as hex, got 2"},
      {R"({"adapter": {"memory": "01x2"}})", "s.json: adapter.memory: expected 32 bytes as hex: bad hex digit at character 3"},
      {R"({"adapter": {"memory": "012"}})", "s.json: adapter.memory: expected 32 bytes as hex: bad hex digit at character 3"},
      {R"({"servo": 3})", "s.json: servo: expected an object, got an integer"},
      {R"({"servo": {"version": [2, 1]}})", "s.json: servo.version: expected an array of 3 bytes, got 2 elements"},
      {R"({"servo": {"version": [2, 300, 1]}})", "s.json: servo.version[1]: expected an integer from 0 to 255"},
      {R"({"servo": {"params": "00"}})", "s.json: servo.params: expected 95 bytes as hex, got 1"},
      {R"({"others": {}})", "s.json: others: expected an array, got an object"},
      {R"({"others": [{"vendor": 70000, "product": 1}]})", "s.json: others[0].vendor: expected an integer from 0 to 65535"},
      {R"({"others": [{"vendor": 1}]})", "s.json: others[0].product: missing"},
      {R"({"faults": [{"command": 138, "report": 1, "kind": "nak"}, {"command": 138, "report": 2, "kind": "boom"}]})",
       R"(s.json: faults[1].kind: expected "timeout", "nak", "error", "unplug", "replace", "corrupt", "unplug-servo" or "signal")"},
      {R"({"faults": [{"command": 138, "report": 0, "kind": "nak"}]})",
       "s.json: faults[0].report: expected an integer from 1 to 4294967295"},
      {R"({"faults": [{"report": 1, "kind": "nak"}]})", "s.json: faults[0].command: missing"},
      {R"({"faults": [{"command": 138, "report": 1, "kind": "nak", "code": 3}]})",
       R"(s.json: faults[0].code: only for kind "error")"},
      {R"({"faults": [{"command": 138, "report": 1, "kind": "error", "code": 0}]})",
       "s.json: faults[0].code: expected an integer from 1 to 255"},
      {R"({"faults": [{"command": 138, "report": 1, "kind": "replace", "byte": 1}]})", "s.json: faults[0].value: missing"},
      {R"({"faults": [{"command": 138, "report": 1, "kind": "replace", "byte": 64, "value": 2}]})",
       "s.json: faults[0].byte: expected an integer from 0 to 63"},
      {R"({"faults": [{"command": 138, "report": 1, "kind": "nak", "byte": 1}]})",
       R"(s.json: faults[0].byte: only for kinds "replace" and "corrupt")"},
      {R"({"faults": [{"command": 138, "report": 1, "kind": "nak"}, {"command": 138, "report": 1, "kind": "timeout"}]})",
       "s.json: faults[1]: a fault for this command and report is already listed"},
  };
  for (const Case& c : cases) {
    // SCOPED_TRACE attaches the input text to any failure in this loop iteration.
    SCOPED_TRACE(c.text);
    const auto load = ParseScenario(c.text, "s.json");
    EXPECT_FALSE(load);
    // Cases ending in ": " are checked as a prefix, because the JSON library's own wording
    // follows.
    if (std::string(c.error).ends_with(": ")) EXPECT_TRUE(load.message().starts_with(c.error)) << load.message();
    else EXPECT_EQ(load.message(), c.error);
  }
}

TEST(ScenarioParse, AdaptersListGivesEachAdapterItsOwnServoBenchFaultsAndHotplug) {
  // Each entry of "adapters" carries its own state, servo, bench servos and faults. The top-level
  // others and hotplug lists are split among the adapters.
  const auto load = ParseScenario(R"({"adapters": [
      {"serial": "A-1", "servo": {"family": 4}},
      {"adapter": {"state": 0}, "servo": null, "servos": [{}, {}],
       "faults": [{"command": 138, "report": 2, "kind": "nak"}]}],
    "others": [{"vendor": 1, "product": 2}],
    "hotplug": [{"at_ms": 5, "adapter": 1, "action": "remove"}, {"at_ms": 7, "action": "remove"}]})",
                                          "s.json");
  ASSERT_TRUE(load) << load.message();
  const Scenario& s = *load;
  ASSERT_EQ(AdapterCount(s), 2u);
  // The 7 ms hotplug entry has no adapter index, so it goes to adapter 0; the 5 ms entry names
  // adapter 1 and goes to the second.
  const Scenario first = ScenarioForAdapter(s, 0);
  EXPECT_EQ(first.adapter.serial, "A-1");
  EXPECT_EQ(first.servo->family, 4);
  EXPECT_EQ(first.others.size(), 1u);  // the other HID devices go with the first adapter
  ASSERT_EQ(first.hotplug.size(), 1u);
  EXPECT_EQ(first.hotplug[0].at_ms, 7u);
  const Scenario second = ScenarioForAdapter(s, 1);
  EXPECT_EQ(second.adapter.serial, "");  // the emulator names it SIM0002
  EXPECT_EQ(DefaultAdapterSerial(1), "SIM0002");
  EXPECT_EQ(second.adapter.memory[0], 0);
  EXPECT_FALSE(second.servo);
  EXPECT_EQ(second.servo_queue.size(), 2u);
  EXPECT_EQ(second.faults.size(), 1u);
  EXPECT_TRUE(second.others.empty());
  ASSERT_EQ(second.hotplug.size(), 1u);
  EXPECT_EQ(second.hotplug[0].adapter, 0u);  // renumbered for its emulator
  // Written back, the list reads the same.
  const auto again = ParseScenario(ScenarioToJson(s), "s.json");
  ASSERT_TRUE(again) << again.message();
  EXPECT_EQ(ScenarioToJson(*again), ScenarioToJson(s));

  // Refused: a top-level servo next to "adapters", a count outside 1 to 16, repeated serials,
  // "others" inside an entry, and hotplug indexes past the list. Serials count as repeated even
  // when one is only the default: adapter 0 with no serial clashes with SIM0001.
  const struct {
    const char* text;
    const char* error;
  } bad[] = {
      {R"({"adapters": [{}], "servo": null})", R"(s.json: servo: give it in each entry of "adapters")"},
      {R"({"adapters": []})", "s.json: adapters: expected 1 to 16 adapters, got 0"},
      {R"({"adapters": [{"serial": "X"}, {"adapter": {"serial": "X"}}]})",
       "s.json: adapters[1]: serial number X is listed twice"},
      {R"({"adapters": [{}, {"serial": "SIM0001"}]})", "s.json: adapters[1]: serial number SIM0001 is listed twice"},
      {R"({"adapters": [{"others": []}]})", "s.json: adapters[0].others: unknown field"},
      {R"({"adapters": [{"servos": [{"family": "x"}]}]})",
       "s.json: adapters[0].servos[0].family: expected an integer from 0 to 255, got a string"},
      {R"({"adapters": [{}], "hotplug": [{"at_ms": 1, "adapter": 1, "action": "add"}]})",
       "s.json: hotplug[0].adapter: expected an index below 1, the adapters listed"},
  };
  for (const auto& c : bad) {
    const auto l = ParseScenario(c.text, "s.json");
    EXPECT_FALSE(l) << c.text;
    EXPECT_EQ(l.message(), c.error);
  }
}

TEST(ScenarioParse, BootLoaderFields) {
  // The key is 44 '7' digits, 22 bytes of 0x77. The flash is kSimFlashSize bytes, all zero except
  // a last byte of 0x42.
  const std::string key(22 * 2, '7');
  const std::string flash = std::string(2 * (kSimFlashSize - 1), '0') + "42";
  const auto load = ParseScenario(R"({"servo": {"boot": {"version": "V0.2", "model": "0A 1B",
      "flashed_version": [2, 1, 11], "key_reply": ")" + key + R"(", "flash": ")" + flash + R"(",
      "enter_guard": "01020304", "exit_guard": "050607"}}})", "s.json");
  ASSERT_TRUE(load) << load.message();
  const BootScenario& b = load->servo->boot;
  EXPECT_EQ(std::string(b.version.begin(), b.version.end()), "V0.2");
  EXPECT_EQ(b.model, (std::array<std::uint8_t, 2>{0x0A, 0x1B}));
  EXPECT_EQ(b.flashed_version, (std::array<std::uint8_t, 3>{2, 1, 11}));
  ASSERT_TRUE(b.key_reply);
  EXPECT_EQ((*b.key_reply)[21], 0x77);
  ASSERT_EQ(b.flash.size(), kSimFlashSize);
  EXPECT_EQ(b.flash[0], 0x00);
  EXPECT_EQ(b.flash[kSimFlashSize - 1], 0x42);
  EXPECT_EQ(b.enter_guard, (std::array<std::uint8_t, 4>{1, 2, 3, 4}));
  EXPECT_EQ(b.exit_guard, (std::array<std::uint8_t, 3>{5, 6, 7}));

  // Absent: our guards, no flashed version, random keys, an erased flash.
  const BootScenario d = ParseScenario("{}", "s.json")->servo->boot;
  EXPECT_EQ(std::string(d.version.begin(), d.version.end()), "V1.3");
  EXPECT_FALSE(d.flashed_version);
  EXPECT_FALSE(d.key_reply);
  // An erased flash is every byte 0xFF.
  EXPECT_EQ(d.flash, std::vector<std::uint8_t>(kSimFlashSize, 0xFF));

  const struct {
    const char* text;
    const char* error;
  } bad[] = {
      {R"({"servo": {"boot": {"version": "V1.30"}}})", "s.json: servo.boot.version: expected 4 characters, got 5"},
      {R"({"servo": {"boot": {"model": "0A"}}})", "s.json: servo.boot.model: expected 2 bytes as hex, got 1"},
      {R"({"servo": {"boot": {"key_reply": "00"}}})", "s.json: servo.boot.key_reply: expected 22 bytes as hex, got 1"},
      {R"({"servo": {"boot": {"flash": "FF"}}})", "s.json: servo.boot.flash: expected 65536 bytes as hex, got 1"},
      {R"({"servo": {"boot": {"flashed_version": [1]}}})",
       "s.json: servo.boot.flashed_version: expected an array of 3 bytes, got 1 elements"},
      {R"({"servo": {"boot": {"key": 1}}})", "s.json: servo.boot.key: unknown field"},
  };
  // Hex lengths are counted in bytes and the version string in characters, and each error names
  // its path under servo.boot.
  for (const auto& c : bad) EXPECT_EQ(ParseScenario(c.text, "s.json").message(), c.error);
}

TEST(ScenarioFile, MissingFileNamesThePath) {
  const auto load = LoadScenarioFile("/nonexistent/dir/s.json");
  EXPECT_FALSE(load);
  // Only the prefix is checked, because the system's reason for the open failure follows it.
  EXPECT_TRUE(load.message().starts_with("cannot open '/nonexistent/dir/s.json': ")) << load.message();
}

TEST(ScenarioFile, ADirectoryADeviceOrAHugeFileIsRefusedBeforeReading) {
  TempDir dir;
  const std::string big = (dir / "big.json").string();
  { std::ofstream create(big); }
  // resize_file makes a 5 MiB file without writing it, past the 4194304-byte limit.
  fs::resize_file(big, 5 * 1024 * 1024);
  // /dev/zero exists but is a device, so it fails the regular-file check and is never read.
  const std::pair<std::string, std::string> cases[] = {
      {dir.path().string(), ": is a directory"},
      {"/dev/zero", ": not a regular file"},
      {big, ": larger than 4194304 bytes"},
  };
  for (const auto& [path, error] : cases) {
    const auto load = LoadScenarioFile(path);
    EXPECT_FALSE(load);
    EXPECT_EQ(load.message(), "cannot open '" + path + "'" + error);
  }
}

TEST(ScenarioFile, SavedStateReloadsAndContinuesWhereItStopped) {
  // An emulator runs on this scenario and changes it through reports; its State is then saved and
  // reloaded, and must read back with the faults' counters moved on.
  Scenario start = DefaultScenario();
  start.adapter.memory[0] = 0;
  start.servo->boot.key_reply.emplace();
  start.others.push_back({0x046D, 0xC077, "Mouse"});
  // Status nak at report 1, status error 9 at report 3, read-params timeout at report 2, and
  // defaults replace byte 5 with 0x55. Two status reports use up the nak and bring the error from
  // report 3 to report 1.
  start.faults = {{cmdStatus, 1, FaultKind::Nak, 1}, {cmdStatus, 3, FaultKind::Error, 9},
                  {cmdReadParams, 2, FaultKind::Timeout, 1}, {cmdDefaults, 1, FaultKind::Replace, 1, 5, 0x55}};
  EmulatedController sim(start);
  HidDevice* dev = nullptr;
  ASSERT_TRUE(sim.CheckOutByID(dev, kAdapterVendorId, kAdapterProductId));
  HidReport out{kOutReportId, cmdStatus, 0, 0, 4};
  HidReport in{};
  for (int i = 0; i < 2; ++i) {  // the nak fires, the error is one report away
    ASSERT_TRUE(dev->WriteFile(out));
    ASSERT_TRUE(dev->ReadFile(in, std::chrono::milliseconds(10)));
  }
  // This write puts 0x42 into adapter memory byte 1, checked after the reload.
  HidReport write{kOutReportId, cmdAdapterWrite, 0x01, 0x00, 32, 0x00, 0x42};
  ASSERT_TRUE(dev->WriteFile(write));
  // A record written through the boot loader (key reply all zeros: no mask).
  const std::array<std::uint8_t, 4> enter = kSimBootEnterGuard;
  HidReport hello{kOutReportId, cmdBootHello, 4, enter[0], enter[1], enter[2], enter[3]};
  HidReport key{kOutReportId, cmdBootKey, 22};
  // The record's bytes after 0x3A give one data byte at address 0x2000 with type 0, so 0x5C lands
  // at flash 0x2000 and the byte after it stays erased.
  HidReport data{kOutReportId, cmdBootData, 22, 0x3A, 1, 0x20, 0x00, 0x00, 0x5C};
  for (const HidReport& r : {hello, key, data}) {
    ASSERT_TRUE(dev->WriteFile(r));
    ASSERT_TRUE(dev->ReadFile(in, std::chrono::milliseconds(10)));
  }
  // The unplugged servo is saved with plugged false.
  sim.UnplugServo();

  TempDir dir;
  const std::string path = (dir / "state.json").string();
  const util::Status saved = SaveScenarioFile(path, sim.State());
  ASSERT_TRUE(saved) << saved.message();
  const auto load = LoadScenarioFile(path);
  ASSERT_TRUE(load) << load.message();
  // The reloaded file gives the same JSON as the live state, so the round trip loses nothing.
  EXPECT_EQ(ScenarioToJson(*load), ScenarioToJson(sim.State()));

  const Scenario& s = *load;
  EXPECT_EQ(s.adapter.memory[0], 1);  // made ready by the write
  EXPECT_EQ(s.adapter.memory[1], 0x42);
  ASSERT_TRUE(s.servo);
  EXPECT_FALSE(s.servo->plugged);
  EXPECT_EQ(s.servo->boot.flash[0x2000], 0x5C);
  EXPECT_EQ(s.servo->boot.flash[0x2001], 0xFF);
  ASSERT_EQ(s.others.size(), 1u);
  // Four faults went in and three come out, because the nak has fired.
  ASSERT_EQ(s.faults.size(), 3u);
  EXPECT_EQ(s.faults[0].command, cmdStatus);
  EXPECT_EQ(s.faults[0].report, 1u);  // was 3, two status reports seen
  EXPECT_EQ(s.faults[0].error_code, 9);
  EXPECT_EQ(s.faults[1].report, 2u);  // no read yet
  EXPECT_EQ(s.faults[2].kind, FaultKind::Replace);
  EXPECT_EQ(s.faults[2].byte, 5);
  EXPECT_EQ(s.faults[2].value, 0x55);
}

TEST(ScenarioFile, SaveReplacesAtomicallyAndFailsCleanly) {
  TempDir dir;
  const std::string path = (dir / "s.json").string();
  { std::ofstream(path) << "old"; }
  const util::Status saved = SaveScenarioFile(path, DefaultScenario());
  ASSERT_TRUE(saved) << saved.message();
  EXPECT_TRUE(LoadScenarioFile(path));
  EXPECT_EQ(Entries(dir), 1u);  // no temporary left beside it

  // Saving into a directory that does not exist fails, and the message names the path. The
  // temporary directory still holds only the earlier file.
  const util::Status failed = SaveScenarioFile((dir / "missing" / "s.json").string(), DefaultScenario());
  EXPECT_FALSE(failed);
  EXPECT_NE(failed.message().find("missing/s.json: "), std::string::npos) << failed.message();
  EXPECT_EQ(Entries(dir), 1u);
}

TEST(ScenarioParse, HotplugEntries) {
  // Entries keep file order rather than being sorted by time, and an absent adapter index reads as
  // 0.
  const auto load = ParseScenario(R"({"hotplug": [{"at_ms": 500, "action": "remove"},
      {"at_ms": 300, "adapter": 2, "action": "add"}]})", "s.json");
  ASSERT_TRUE(load) << load.message();
  const auto& h = load->hotplug;
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h[0].at_ms, 500u);
  EXPECT_EQ(h[0].adapter, 0u);
  EXPECT_EQ(h[0].action, HotplugAction::Remove);
  EXPECT_EQ(h[1].adapter, 2u);
  EXPECT_EQ(h[1].action, HotplugAction::Add);

  // Without an "adapters" list the index is still limited to 0 to 15.
  const std::pair<const char*, const char*> bad[] = {
      {R"({"hotplug": {}})", "s.json: hotplug: expected an array, got an object"},
      {R"({"hotplug": [{"action": "add"}]})", "s.json: hotplug[0].at_ms: missing"},
      {R"({"hotplug": [{"at_ms": 1, "action": "pull"}]})", R"(s.json: hotplug[0].action: expected "remove" or "add")"},
      {R"({"hotplug": [{"at_ms": 1, "action": "add", "adapter": 16}]})",
       "s.json: hotplug[0].adapter: expected an integer from 0 to 15"},
      {R"({"hotplug": [{"at_ms": 1, "action": "add", "when": 2}]})", "s.json: hotplug[0].when: unknown field"},
  };
  for (const auto& [text, error] : bad) EXPECT_EQ(ParseScenario(text, "s.json").message(), error);
}

}  // namespace
}  // namespace servoprog

namespace servoprog {
namespace {

// 16 adapters of 1000 bench servos is a 64 KB file: it must cost the servos'
// parameters, not a 64 KiB flash each (1 GiB). A bench servo given a flash
// keeps it, and one without is erased (and flashed once in its boot loader).
TEST(ScenarioBench, ABenchServosFlashIsNotHeldUntilItIsUsed) {
  // Builds 16 adapters of 1000 empty servos each. Only the first servo of adapter 0 is given a
  // flash, all zeros and kSimFlashSize bytes long.
  std::string text = R"({"adapters": [)";
  for (int a = 0; a < 16; ++a) {
    text += a == 0 ? R"({"servos": [{"boot": {"flash": ")" + std::string(2 * kSimFlashSize, '0') + R"("}})"
                   : R"({"servos": [{})";
    for (int i = 1; i < 1000; ++i) text += ", {}";
    text += a == 15 ? "]}" : "]},";
  }
  text += "]}";
  const auto load = ParseScenario(text, "s.json");
  ASSERT_TRUE(load) << load.message();
  // Only the servo given a flash holds memory, so the summed capacity is one flash rather than
  // 16000 of them.
  std::size_t held = 0;
  for (const Scenario& one : load->adapters) {
    ASSERT_EQ(one.servo_queue.size(), 1000u);
    for (const QueuedServo& q : one.servo_queue) held += q.servo.boot.flash.capacity();
  }
  EXPECT_EQ(held, kSimFlashSize);
  // The given flash keeps its contents rather than being erased.
  EXPECT_EQ(load->adapters[0].servo_queue[0].servo.boot.flash[0], 0x00);
}

// The bench list and the two write faults read from a scenario.
TEST(ScenarioBench, ServosListWithTheirOwnFaults) {
  // A null servo with a servos list leaves no servo attached but two queued on the bench, each
  // with its own settings and faults.
  const auto load = ParseScenario(R"({"servo": null, "servos": [
      {"family": 4, "stay_polls": 3},
      {"remove_after_write": 2, "faults": [{"command": 203, "report": 1, "kind": "corrupt", "byte": 90, "value": 1},
                                            {"command": 203, "report": 2, "kind": "unplug-servo"}]}]})",
                                          "s.json");
  ASSERT_TRUE(load) << load.message();
  const Scenario& s = *load;
  ASSERT_EQ(s.servo_queue.size(), 2u);
  EXPECT_EQ(s.servo_queue[0].servo.family, 4);
  EXPECT_EQ(s.servo_queue[0].stay_polls, 3u);
  EXPECT_EQ(s.servo_queue[1].remove_after_write, 2u);
  ASSERT_EQ(s.servo_queue[1].faults.size(), 2u);
  EXPECT_EQ(s.servo_queue[1].faults[0].kind, FaultKind::Corrupt);
  EXPECT_EQ(s.servo_queue[1].faults[0].byte, 90);
  EXPECT_EQ(s.servo_queue[1].faults[1].kind, FaultKind::UnplugServo);

  // Refused: servos given as an object, stay_polls of 0, a corrupt fault at byte 95 (while 90 is
  // accepted above), and a byte on an unplug-servo fault.
  for (const char* bad : {R"({"servos": {}})", R"({"servos": [{"stay_polls": 0}]})",
                          R"({"faults": [{"command": 203, "report": 1, "kind": "corrupt", "byte": 95, "value": 1}]})",
                          R"({"faults": [{"command": 203, "report": 1, "kind": "unplug-servo", "byte": 1}]})"}) {
    EXPECT_FALSE(ParseScenario(bad, "s.json")) << bad;
  }
}

}  // namespace
}  // namespace servoprog
