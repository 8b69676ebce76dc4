// SPDX-License-Identifier: GPL-3.0-or-later
// The real device path end to end: servoprog without --simulate, through
// hidapi's hidraw backend and libudev, against adapters faked by the hidraw
// rig, must log, label, exit and put on the wire exactly what the same
// scenario gives on the built-in emulator.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "rig/rig_fixture.h"

namespace servoprog::testing {
namespace {

// The reply's byte 0 is the report number: an unnumbered device sends none,
// and the host never looks at it.
Lines MaskReplyNumber(Lines trace) {
  for (auto& line : trace)
    if (line.starts_with("in ") && line.size() >= 5 && line[3] != '-') line.replace(3, 2, "..");
  return trace;
}

// The update's boot packets carry a fresh challenge and fresh filler every run:
// only their command byte is compared.
Lines MaskBootPayloads(Lines trace) {
  for (auto& line : trace) {
    if (!line.starts_with("out ") || line.size() < 8) continue;
    const std::string command = line.substr(6, 2);
    if (command >= "80" && command <= "83") line = line.substr(0, 8) + " ...";
  }
  return trace;
}

// What a run took and when its backups were made are real time on the rig:
// a JSON line's "seconds" and "backup" (named by its time) are blanked.
std::string MaskTimes(const std::string& out) {
  std::string masked;
  std::size_t start = 0;
  while (start < out.size()) {
    std::size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(start, end - start);
    auto doc = nlohmann::json::parse(line, nullptr, false);
    if (doc.is_discarded()) {
      masked += line;
    } else {
      std::function<void(nlohmann::json&)> blank = [&](nlohmann::json& j) {
        if (j.is_object()) {
          for (auto& [key, value] : j.items()) {
            if ((key == "seconds" || key == "backup") && !value.is_structured()) value = "*";
            else blank(value);
          }
        } else if (j.is_array()) {
          for (auto& v : j) blank(v);
        }
      };
      blank(doc);
      masked += doc.dump();
    }
    masked += '\n';
    start = end + 1;
  }
  return masked;
}

// How many poll ticks run while an adapter is away depends on the real clock:
// an exchange repeated back to back counts once.
Lines CollapseRepeats(const Lines& trace) {
  Lines out;
  for (std::size_t i = 0; i < trace.size();) {
    const bool pair = i + 1 < trace.size() && trace[i].starts_with("out ") && trace[i + 1].starts_with("in ");
    const std::size_t n = pair ? 2 : 1;
    if (out.size() >= n && std::equal(trace.begin() + static_cast<std::ptrdiff_t>(i),
                                      trace.begin() + static_cast<std::ptrdiff_t>(i + n), out.end() - static_cast<std::ptrdiff_t>(n))) {
      i += n;
      continue;
    }
    out.insert(out.end(), trace.begin() + static_cast<std::ptrdiff_t>(i), trace.begin() + static_cast<std::ptrdiff_t>(i + n));
    i += n;
  }
  return out;
}

constexpr const char* kKeyReply = "0102030405060708090A0B0C0D0E0F10111213141516";

std::string Record(unsigned address, unsigned k) {
  char buf[16];
  std::snprintf(buf, sizeof buf, ":10%04X00", address & 0xFFFF);
  std::string line = buf;
  unsigned sum = 16 + (address >> 8) + (address & 0xFF);
  for (unsigned i = 0; i < 16; ++i) {
    const unsigned b = (k * 7 + i * 13 + 1) & 0xFF;
    std::snprintf(buf, sizeof buf, "%02X", b);
    line += buf;
    sum += b;
  }
  std::snprintf(buf, sizeof buf, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
  return line + buf;
}

struct Row {
  const char* name;
  std::string scenario;
  std::vector<std::string> args;  // "{dir}" is the test's folder
  bool collapse = false;         // an adapter comes and goes on the real clock
  bool boot = false;             // runs the update
};

class RigE2e : public RigRuns {
 protected:
  void SetUp() override {
    RigRuns::SetUp();
    // A parameter file and a firmware package, made by the program itself.
    ASSERT_EQ(std::system((Env() + "SERVOPROG_VIRTUAL_CLOCK=1 '" SERVOPROG_BINARY "' --simulate read save '" +
                           (dir_ / "block.svo").string() + "' >/dev/null")
                              .c_str()),
              0);
    std::string script = "@0A1Bsv2020\r\n$0000\r\n";
    for (unsigned k = 0; k < 6; ++k) script += Record(16 * k, k) + "\r\n";
    const fs::path plain = File("fw.txt", script);
    ASSERT_EQ(std::system(("'" SERVOPROG_BINARY "' package encrypt '" + plain.string() + "' '" +
                           (dir_ / "fw.sfw").string() + "' >/dev/null")
                              .c_str()),
              0);
  }

  std::vector<std::string> Expand(const std::vector<std::string>& args) const {
    std::vector<std::string> out;
    for (std::string a : args) {
      if (const auto at = a.find("{dir}"); at != std::string::npos) a.replace(at, 5, dir_.string());
      out.push_back(a);
    }
    return out;
  }

  void ExpectSameRun(const Row& row, bool report_ids) {
    SCOPED_TRACE(std::string(row.name) + (report_ids ? " (report ids)" : " (no report ids)"));
    const fs::path scenario = File("scenario.json", row.scenario);
    const auto args = Expand(row.args);
    const RunResult sim = Simulated(scenario, args);
    const RunResult rig = Rigged(scenario, args, {report_ids});
    EXPECT_EQ(rig.exit_code, sim.exit_code) << rig.err;
    EXPECT_EQ(MaskTimes(rig.out), MaskTimes(sim.out));
    EXPECT_EQ(rig.err, sim.err);
    Lines sim_trace = sim.trace, rig_trace = rig.trace;
    if (!report_ids) sim_trace = MaskReplyNumber(sim_trace), rig_trace = MaskReplyNumber(rig_trace);
    if (row.boot) sim_trace = MaskBootPayloads(sim_trace), rig_trace = MaskBootPayloads(rig_trace);
    if (row.collapse) sim_trace = CollapseRepeats(sim_trace), rig_trace = CollapseRepeats(rig_trace);
    EXPECT_FALSE(sim_trace.empty());
    EXPECT_EQ(rig_trace, sim_trace);
    // Memories, flash, plug state: what the devices were left holding. The rig
    // gives each fake adapter a serial number of its own; the emulator's has none.
    auto rig_state = rig.state;
    if (rig_state.contains("adapter")) rig_state["adapter"].erase("serial");
    EXPECT_EQ(rig_state, sim.state);
  }
};

const std::string kFlashing = std::string(R"({"servo": {"boot": {"key_reply": ")") + kKeyReply +
                              R"(", "flashed_version": [3, 1, 0]}}})";

const Row kRows[] = {
    {"info", "{}", {"info"}},
    {"info, first use", R"({"adapter": {"state": 0}})", {"info"}},
    {"read", "{}", {"read"}},
    {"read --json", R"({"servo": {"family": 4}})", {"--json", "read"}},
    {"write --verify", "{}", {"set", "rztrAngle=120", "write", "--verify"}},
    {"write, corrupted", R"({"faults": [{"command": 203, "report": 1, "kind": "corrupt", "byte": 4, "value": 9}]})",
     {"--json", "write", "--verify"}},
    {"default", "{}", {"default"}},
    {"open, write, save", "{}", {"open", "{dir}/block.svo", "write", "save", "{dir}/out.svo"}},
    {"read, reply lost", R"({"faults": [{"command": 205, "report": 1, "kind": "timeout"}]})",
     {"--timeout", "200", "read"}},
    {"update", kFlashing, {"update", "{dir}/fw.sfw", "--yes", "wait", "600"}, false, true},
    {"batch", R"({"servo": null, "servos": [{}, {"family": 4}, {}]})",
     {"--json", "batch", "{dir}/block.svo", "--count", "3", "--verify"}},
    // Unplugged by a fault in the middle of a poll, replugged 300 ms later.
    {"poll, unplug and replug",
     R"({"faults": [{"command": 138, "report": 3, "kind": "unplug"}], "hotplug": [{"at_ms": 300, "action": "add"}]})",
     {"wait", "3000", "read"}, true},
    // Unplugged on the clock, between exchanges or in one, and replugged.
    {"poll, timed unplug and replug",
     R"({"hotplug": [{"at_ms": 700, "action": "remove"}, {"at_ms": 300, "action": "add"}]})",
     {"wait", "4000", "read"}, true},
    // Unplugged on the third boot packet: the update's unplug exit, the flash
    // holding what arrived before it.
    {"update, unplugged mid-transfer",
     kFlashing.substr(0, kFlashing.size() - 1) + R"(, "faults": [{"command": 130, "report": 3, "kind": "unplug"}]})",
     {"update", "{dir}/fw.sfw", "--yes"}, false, true},
};

TEST_F(RigE2e, RealBackendMatchesTheEmulatorWithoutReportIds) {
  for (const Row& row : kRows) ExpectSameRun(row, false);
}

TEST_F(RigE2e, RealBackendMatchesTheEmulatorWithReportIds) {
  for (const Row& row : kRows) ExpectSameRun(row, true);
}

// doctor reads the rig's sysfs, /dev and udev database as it would the real ones.
TEST_F(RigE2e, DoctorFindsTheAdapterInTheRigsSysfs) {
  struct Case {
    const char* scenario;
    RigOptions options;
    int exit_code;
    Lines findings;  // "check status message"
  };
  const Case cases[] = {
      {"{}", {false, 1}, 0,
       {"bus ok The adapter (USB 0471:13aa) is on the USB bus at 1-1.",
        "driver ok Interface 1-1:1.0 is bound to usbhid.",
        "hidraw ok HID device 0003:0471:13AA.0001 has the hidraw node hidraw0.",
        "report_ids info The adapter does not number its reports; servoprog sends them without a number.",
        "node ok /dev/hidraw0 exists.", "access ok The current user may open /dev/hidraw0."}},
      {"{}", {true, 2}, 0,
       {"bus ok The adapter (USB 0471:13aa) is on the USB bus at 1-1.",
        "driver ok Interface 1-1:1.0 is bound to usbhid.",
        "hidraw ok HID device 0003:0471:13AA.0001 has the hidraw node hidraw0.",
        "report_ids info The adapter numbers its reports (its descriptor declares a Report ID).",
        "bus ok The adapter (USB 0471:13aa) is on the USB bus at 1-2.",
        "driver ok Interface 1-2:1.0 is bound to usbhid.",
        "hidraw ok HID device 0003:0471:13AA.0002 has the hidraw node hidraw1.",
        "report_ids info The adapter numbers its reports (its descriptor declares a Report ID).",
        "node ok /dev/hidraw0 exists.", "access ok The current user may open /dev/hidraw0.",
        "node ok /dev/hidraw1 exists.", "access ok The current user may open /dev/hidraw1."}},
      // With nothing plugged in, the rig's sysfs holds no USB device at all (it
      // fakes no root hub), which doctor takes for a machine without USB.
      {R"({"adapter": {"plugged": false}})", {false, 1}, 1,
       {"bus fail This machine has no USB bus (/sys/bus/usb/devices is missing or empty): usually a container "
        "or a virtual machine that was given no USB devices."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    const RunResult r = Rigged(File("scenario.json", c.scenario), {"--json", "doctor"}, c.options);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    const auto doc = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << r.out;
    Lines findings;
    // The udev rule and tag are the host's own files, not the rig's.
    for (const auto& f : doc["results"][0]["findings"])
      if (f["check"] != "rule" && f["check"] != "tag")
        findings.push_back(f["check"].get<std::string>() + " " + f["status"].get<std::string>() + " " +
                           f["message"].get<std::string>());
    EXPECT_EQ(findings, c.findings);
  }
}

#if SERVOPROG_HAS_WINDOW
class RigWindow : public RigE2e {
 protected:
  // The window, offscreen, until its core is in the state `quit_when` names
  // (SERVOPROG_QUIT_WHEN): its log then. On the real backend under the rig,
  // or on the emulator (`simulate`). Bounded: a window that never gets there
  // is killed, and the run fails.
  std::string Window(const std::string& scenario, const std::string& quit_when, bool simulate,
                     unsigned adapters = 1) {
    const fs::path file = File("scenario.json", scenario);
    const std::string out = (dir_ / (simulate ? "window-sim.out" : "window.out")).string();
    const std::string program =
        simulate ? "'" SERVOPROG_BINARY "' --simulate=" + file.string()
                 : "'" SERVOPROG_RIG "' --adapters " + std::to_string(adapters) + " '" + file.string() +
                       "' -- '" SERVOPROG_BINARY "'";
    const int status = std::system((Env() + "SERVOPROG_QUIT_WHEN='" + quit_when + "' timeout 60 " + program +
                                    " >'" + out + "' 2>/dev/null </dev/null")
                                       .c_str());
    EXPECT_EQ(status, 0) << (simulate ? "emulator: " : "rig: ") << quit_when << " never came";
    return Slurp(out);
  }
};

TEST_F(RigWindow, AnnouncesTheServoAsOnTheEmulator) {
  const std::string scenario = R"({"servo": {"family": 4}})";
  const std::string rig = Window(scenario, "servo", false);
  EXPECT_EQ(rig, "Info:USB Servo Programmer\nAdapter plug-in!\nServo plug-in!\n");
  EXPECT_EQ(rig, Window(scenario, "servo", true));
}

// The first poll unplugs the adapter, before any servo was announced; it
// comes back 300 ms later, with nothing sent in between, and is announced
// again with its servo.
TEST_F(RigWindow, AnnouncesAReplugAfterAnUnplugAsOnTheEmulator) {
  const std::string scenario =
      R"({"faults": [{"command": 138, "report": 1, "kind": "unplug"}], "hotplug": [{"at_ms": 300, "action": "add"}]})";
  const std::string rig = Window(scenario, "servo", false);
  EXPECT_EQ(rig, "Info:USB Servo Programmer\nAdapter plug-in!\nServo plug-in!\n");
  EXPECT_EQ(rig, Window(scenario, "servo", true));
}

// An adapter that opens but whose first-use check fails is no access
// problem: the window does not send the user to doctor. (The second adapter
// is there for its line, which ends the run.)
TEST_F(RigWindow, NoAccessAdviceForAFailedFirstUseCheck) {
  const std::string log = Window(R"({"adapters": [{"adapter": {"state": 2}}, {"adapter": {"state": 2}}]})",
                                 "adapters:2", false, 2);
  EXPECT_NE(log.find("Adapter ignored"), std::string::npos) << log;
  EXPECT_EQ(log.find("servoprog doctor"), std::string::npos) << log;
}
#endif

}  // namespace
}  // namespace servoprog::testing
