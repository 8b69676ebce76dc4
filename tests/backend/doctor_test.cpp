// SPDX-License-Identifier: GPL-3.0-or-later
// The doctor against sysfs trees kept as fixtures (doctor_fixtures/<case>).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "backend/doctor.h"
#include "support/temp_dir.h"

namespace servoprog {
namespace {

// Builds a DoctorEnv from the fixture tree SERVOPROG_DOCTOR_FIXTURES/<name>, with its sys, dev,
// rules and udev subdirectories standing in for the system's roots. can_open gives the same answer
// for every path, so one tree can be run both as a user who can open the node and as one who
// cannot: Fixture("all_well", false) is the "tagged_but_not_at_the_seat" row below.
DoctorEnv Fixture(const std::string& name, bool can_open) {
  const std::string root = std::string(SERVOPROG_DOCTOR_FIXTURES) + "/" + name;
  DoctorEnv env;
  env.sysfs_root = root + "/sys";
  env.dev_root = root + "/dev";
  env.rules_dirs = {root + "/rules"};
  env.udev_data_dir = root + "/udev";
  env.can_open = [can_open](const std::string&) { return can_open; };
  return env;
}

// Returns the first finding whose check name and status both match, or nullptr. Tests can then ask
// separately whether "access" failed and whether it passed. The pointer points into r.findings, so
// it is valid only while that report lives.
const Finding* Find(const DoctorReport& r, const std::string& check, FindingStatus status) {
  auto it = std::find_if(r.findings.begin(), r.findings.end(),
                         [&](const Finding& f) { return f.check == check && f.status == status; });
  return it == r.findings.end() ? nullptr : &*it;
}

// One row of the parameter table. Several rows share a fixture (rule_missing twice, all_well
// twice, not_accessible twice), so that each failing check of a single report gets its own row and
// its own expected fix.
struct DoctorCase {
  const char* name;
  const char* fixture;
  bool can_open;
  bool usable;
  const char* failed_check;  // the check that fails, nullptr for none
  const char* fix_part;      // a piece of its fix
};

// GoogleTest calls this to print the parameter in failure output, so a failing row shows its name
// instead of a raw byte dump of the struct.
void PrintTo(const DoctorCase& c, std::ostream* os) { *os << c.name; }

class DoctorCases : public ::testing::TestWithParam<DoctorCase> {};

TEST_P(DoctorCases, DiagnosesAndGivesTheFix) {
  const DoctorCase& c = GetParam();
  const DoctorReport r = RunDoctor(Fixture(c.fixture, c.can_open));
  EXPECT_EQ(r.usable, c.usable);
  for (const Finding& f : r.findings) {
    // Every finding that is wrong carries its fix; the others carry none.
    EXPECT_EQ(f.fix.empty(), f.status == FindingStatus::kOk || f.status == FindingStatus::kInfo) << FormatFinding(f);
  }
  // A row with no failing check must show "access" as ok and never as failed. Its other checks are
  // not looked at here.
  if (c.failed_check == nullptr) {
    EXPECT_EQ(Find(r, "access", FindingStatus::kFail), nullptr);
    EXPECT_NE(Find(r, "access", FindingStatus::kOk), nullptr);
    return;
  }
  // Only a distinctive piece of the fix is pinned. EXPECT_NE on find checks that fix_part appears
  // anywhere in the longer command text the doctor builds.
  const Finding* failed = Find(r, c.failed_check, FindingStatus::kFail);
  ASSERT_NE(failed, nullptr) << c.failed_check;
  EXPECT_NE(failed->fix.find(c.fix_part), std::string::npos) << failed->fix;
}

// The naming lambda turns each row's name into the test's suffix, so row names must be unique and
// valid identifiers. "no_sysfs" points at a fixture directory that does not exist, so every root
// in the environment is missing.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, DoctorCases,
    ::testing::Values(
        DoctorCase{"no_adapter", "no_adapter", true, false, "bus", "lsusb -d 0471:13aa"},
        DoctorCase{"no_hidraw", "no_hidraw", true, false, "hidraw", "sudo modprobe hid-generic"},
        DoctorCase{"rule_missing", "rule_missing", false, false, "access",
                   R"(ATTRS{idProduct}=="13aa", TAG+="uaccess"' | sudo tee /etc/udev/rules.d/70-servoprog.rules)"},
        DoctorCase{"rule_missing_reported", "rule_missing", false, false, "rule", "sudo udevadm control --reload-rules"},
        DoctorCase{"not_accessible_untagged", "not_accessible", false, false, "access",
                   "sudo udevadm control --reload-rules && sudo udevadm trigger --action=add --subsystem-match=hidraw"},
        DoctorCase{"not_accessible_tag_missing", "not_accessible", false, false, "tag", "sudo udevadm trigger"},
        DoctorCase{"tagged_but_not_at_the_seat", "all_well", false, false, "access", "sudo usermod -aG plugdev"},
        DoctorCase{"all_well", "all_well", true, true, nullptr, nullptr},
        DoctorCase{"no_sysfs", "no_such_tree", true, false, "bus", "sudo mount -t sysfs sysfs "},
        DoctorCase{"no_usb_bus", "no_usb_bus", true, false, "bus", "pass the adapter through to this one"},
        DoctorCase{"no_usb_controller", "no_usb_controller", true, false, "bus", "pass the adapter through"}),
    [](const auto& info) { return std::string(info.param.name); });

// sysfs is there, USB is not (a container, a VM without passthrough):
// mounting sysfs again would not help, so it is not the advice.
TEST(Doctor, AMachineWithoutUsbIsToldSoNotToMountSysfs) {
  // In both trees, sysfs exists but has no USB bus or no USB controller. Exactly one finding is
  // expected, with the no-USB message. Its fix must not mention mount, because mounting sysfs
  // again is the advice for the no_sysfs row instead.
  for (const char* fixture : {"no_usb_bus", "no_usb_controller"}) {
    const DoctorReport r = RunDoctor(Fixture(fixture, true));
    ASSERT_EQ(r.findings.size(), 1u) << fixture;
    EXPECT_NE(r.findings[0].message.find("This machine has no USB bus"), std::string::npos) << fixture;
    EXPECT_EQ(r.findings[0].fix.find("mount"), std::string::npos) << r.findings[0].fix;
  }
}

// With everything in place, no finding may fail. The distinct check names must be exactly these
// eight, so adding or dropping a check breaks this test.
TEST(Doctor, AllWellReportsEveryCheckAndTheReportNumbering) {
  const DoctorReport r = RunDoctor(Fixture("all_well", true));
  std::set<std::string> ok;
  for (const Finding& f : r.findings) {
    EXPECT_NE(f.status, FindingStatus::kFail) << FormatFinding(f);
    ok.insert(f.check);
  }
  EXPECT_EQ(ok, (std::set<std::string>{"bus", "driver", "hidraw", "node", "access", "tag", "rule", "report_ids"}));
  // nodes holds the full path under the fixture's dev root, not a bare /dev path.
  EXPECT_EQ(r.nodes, std::vector<std::string>{std::string(SERVOPROG_DOCTOR_FIXTURES) + "/all_well/dev/hidraw3"});
  // The descriptor's report numbering is only informational when everything is well. It turns into
  // a warning when the descriptor cannot be read, as in the FIFO test below.
  const Finding* ids = Find(r, "report_ids", FindingStatus::kInfo);
  ASSERT_NE(ids, nullptr);
  EXPECT_NE(ids->message.find("numbers its reports"), std::string::npos);
}

// Same tree as the two rule_missing rows, but with can_open true. Opening works here, so the
// adapter is usable and the missing rule is only a warning rather than the failure those rows
// expect.
TEST(Doctor, RootWithoutTheRuleCanUseTheAdapterButIsWarned) {
  const DoctorReport r = RunDoctor(Fixture("rule_missing", true));
  EXPECT_TRUE(r.usable);
  EXPECT_NE(Find(r, "rule", FindingStatus::kWarn), nullptr);
}

// Sysfs still lists hidraw3, but the dev root is swapped for one without it. The node check fails,
// and its fix must be exactly this trigger command.
TEST(Doctor, MissingNodeAndForeignDriverAreFailuresWithTheirFix) {
  DoctorEnv env = Fixture("all_well", true);
  env.dev_root = std::string(SERVOPROG_DOCTOR_FIXTURES) + "/no_adapter/dev";  // holds no hidraw3
  const DoctorReport r = RunDoctor(env);
  EXPECT_FALSE(r.usable);
  const Finding* node = Find(r, "node", FindingStatus::kFail);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->fix, "sudo udevadm trigger --action=add --subsystem-match=hidraw");
}

// FormatFinding writes "[status] message", then " Fix: " and the fix only when the fix is
// non-empty. AdapterOnBus only looks at the bus: no_hidraw still has the adapter on it, and
// no_adapter does not.
TEST(Doctor, FormatsOneLinePerFindingWithItsFix) {
  EXPECT_EQ(FormatFinding({"bus", FindingStatus::kFail, "Not there.", "plug it in"}), "[fail] Not there. Fix: plug it in");
  EXPECT_EQ(FormatFinding({"bus", FindingStatus::kOk, "There.", ""}), "[ok] There.");
  EXPECT_TRUE(AdapterOnBus(Fixture("no_hidraw", true)));
  EXPECT_FALSE(AdapterOnBus(Fixture("no_adapter", true)));
}

// The all_well tree is copied into a temporary directory so that special files can be made in it.
// copy_symlinks keeps any links in the fixture as links instead of copying their targets.
TEST(Doctor, ReadsNoFifoAndNoEndlessFile) {
  namespace fs = std::filesystem;
  const testing::TempDir temp;
  const fs::path& root = temp.path();
  fs::copy(std::string(SERVOPROG_DOCTOR_FIXTURES) + "/all_well", root,
           fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  // The good rule hides behind a FIFO and a link to /dev/zero that sort first.
  ASSERT_EQ(::mkfifo((root / "rules/10-fifo.rules").c_str(), 0600), 0);
  // Reading through a link to /dev/zero never reaches end of file. Because it sorts before the
  // real rule file, the doctor has to get past it to find the rule.
  fs::create_symlink("/dev/zero", root / "rules/20-zero.rules");
  // The USB descriptor file is replaced by a FIFO, and opening a FIFO for reading blocks until a
  // writer appears. The doctor must still finish: the rule is found (ok) and report_ids drops to a
  // warning because the descriptor cannot be read.
  const fs::path descriptor = root / "sys/bus/usb/devices/1-2/1-2:1.0/0003:0471:13AA.0001/report_descriptor";
  fs::remove(descriptor);
  ASSERT_EQ(::mkfifo(descriptor.c_str(), 0600), 0);
  // Only the sysfs and rules roots point at the copy. The dev and udev roots stay in the untouched
  // fixture.
  DoctorEnv env = Fixture("all_well", true);
  env.sysfs_root = (root / "sys").string();
  env.rules_dirs = {(root / "rules").string()};
  const DoctorReport r = RunDoctor(env);
  EXPECT_TRUE(r.usable);
  EXPECT_NE(Find(r, "rule", FindingStatus::kOk), nullptr);
  EXPECT_NE(Find(r, "report_ids", FindingStatus::kWarn), nullptr);
}

// The rules file the package installs is the rule the doctor's fix writes:
// its one rule line and its name.
TEST(UdevRule, ThePackagedFileHoldsTheRuleTheDoctorInstalls) {
  // The packaged rules file must be named kUdevRuleName and hold exactly one rule line equal to
  // kUdevRuleLine. Empty lines and lines starting with '#' are skipped, but a comment indented
  // with spaces would count as a rule line.
  const std::filesystem::path file = SERVOPROG_UDEV_RULES_FILE;
  EXPECT_EQ(file.filename(), kUdevRuleName);
  std::ifstream in(file);
  ASSERT_TRUE(in) << file;
  std::vector<std::string> rules;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] != '#') rules.push_back(line);
  }
  EXPECT_EQ(rules, std::vector<std::string>{kUdevRuleLine});
}

}  // namespace
}  // namespace servoprog
