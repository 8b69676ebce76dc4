// SPDX-License-Identifier: GPL-3.0-or-later
// `servoprog doctor`: why the adapter can or cannot be used, read from sysfs,
// /dev and the udev rule folders (all injectable, so tests use fixture trees).
// Works without hidraw and without opening anything.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace servoprog {

struct DoctorEnv {
  std::string sysfs_root = "/sys";
  std::string dev_root = "/dev";
  // udev's rule folders, strongest first: a file here hides one of the same
  // name in a later folder.
  std::vector<std::string> rules_dirs = {"/etc/udev/rules.d", "/run/udev/rules.d", "/usr/lib/udev/rules.d",
                                         "/lib/udev/rules.d"};
  // udev's database of device tags (c<major>:<minor> files).
  std::string udev_data_dir = "/run/udev/data";
  // May the current user read and write this node? Default: access(2).
  std::function<bool(const std::string& node)> can_open;
};

// The line the command line and the window show when the adapter is on the
// bus but could not be opened.
inline constexpr const char* kDoctorAdvice =
    "The adapter is on the USB bus but cannot be opened: run 'servoprog doctor' to see why and how to fix it.";

enum class FindingStatus { kOk, kInfo, kWarn, kFail };

struct Finding {
  std::string check;  // "bus", "driver", "hidraw", "node", "access", "rule", "tag", "report_ids"
  FindingStatus status = FindingStatus::kOk;
  std::string message;
  std::string fix;  // the exact command that fixes it; empty when nothing is wrong
};

struct DoctorReport {
  std::vector<Finding> findings;
  std::vector<std::string> nodes;  // /dev/hidrawN of the adapter
  bool usable = false;             // on the bus with a node the user may open
};

// The text of the udev rule we install, one line.
inline constexpr const char* kUdevRuleLine =
    R"(SUBSYSTEM=="hidraw", ATTRS{idVendor}=="0471", ATTRS{idProduct}=="13aa", TAG+="uaccess")";
inline constexpr const char* kUdevRuleName = "70-servoprog.rules";

DoctorReport RunDoctor(const DoctorEnv& env);

// True when a USB device with the adapter's ids is on the bus (sysfs only).
bool AdapterOnBus(const DoctorEnv& env);

const char* FindingStatusName(FindingStatus status);  // "ok", "info", "warn", "fail"
// "[fail] message. Fix: command"
std::string FormatFinding(const Finding& finding);

}  // namespace servoprog
