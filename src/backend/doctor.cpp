// SPDX-License-Identifier: GPL-3.0-or-later
#include "backend/doctor.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <system_error>

#include "link/report_descriptor.h"
#include "util/file_io.h"

namespace servoprog {

namespace {

namespace fs = std::filesystem;

// The shared reload step: udev rereads its rule folders, then replays an add event for every
// hidraw node, so a rule reaches nodes that already exist without replugging the adapter.
constexpr const char* kReload =
    "sudo udevadm control --reload-rules && sudo udevadm trigger --action=add --subsystem-match=hidraw";

// Strips whitespace at both ends, because sysfs values end in a newline ("0471\n" becomes "0471");
// the cast to unsigned char keeps std::isspace defined for bytes above 127.
std::string Trim(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  return s.substr(i);
}

// ASCII lowercasing, so "13AA" from sysfs and ATTRS/MODE written in any case in a rule file
// compare equal to the lowercase literals used here.
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Sysfs attributes and udev's database entries are a few bytes (a report
// descriptor at most 4 KiB); rule files are text of a few KiB.
constexpr std::uint64_t kMaxAttributeBytes = 64 * 1024;
// Upper bound passed to ReadText for .rules files; attributes keep the smaller default.
constexpr std::uint64_t kMaxRulesBytes = 1024 * 1024;

// A regular file within `max_bytes`, or empty: a FIFO is never waited on and
// a link to /dev/zero never read.
std::string ReadText(const fs::path& path, std::uint64_t max_bytes = kMaxAttributeBytes) {
  // Any read failure becomes an empty string, which callers treat as absent: an unreadable
  // idVendor never matches, an empty dev yields no tag lookup, an empty descriptor gives the
  // warning.
  util::Result<std::string> data = util::ReadInputFile(path.string(), max_bytes);
  if (!data) return {};
  return std::move(*data);
}

// The name of the driver a sysfs device is bound to ("usbhid"), or empty.
std::string BoundDriver(const fs::path& device) {
  std::error_code ec;
  // The driver entry is a link ending in the driver's name, so its last component is the name; an
  // unbound device has no link, ec is set and the result is empty.
  const fs::path link = fs::read_symlink(device / "driver", ec);
  return ec ? std::string{} : link.filename().string();
}

std::vector<fs::path> SortedChildren(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  // A missing or unreadable folder yields an empty list instead of throwing; an error midway keeps
  // what was collected. Sorting makes the findings' order independent of directory order.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) out.push_back(it->path());
  std::sort(out.begin(), out.end());
  return out;
}

bool IsDir(const fs::path& p) {
  std::error_code ec;
  // The error_code overload turns a missing or unreadable path into false instead of an exception.
  return fs::is_directory(p, ec);
}

// USB devices (not interfaces) with the adapter's ids, by bus name ("1-2").
std::vector<fs::path> AdapterDevices(const DoctorEnv& env) {
  std::vector<fs::path> out;
  for (const fs::path& dev : SortedChildren(fs::path(env.sysfs_root) / "bus/usb/devices")) {
    // Only entries whose idVendor and idProduct read, trimmed and lowercased, as exactly 0471 and
    // 13aa are kept; an entry lacking those files reads as empty and is skipped.
    if (Lower(Trim(ReadText(dev / "idVendor"))) == "0471" && Lower(Trim(ReadText(dev / "idProduct"))) == "13aa") {
      out.push_back(dev);
    }
  }
  return out;
}

// The effective rule files (a name in a stronger folder hides the same name
// later) that give the adapter's hidraw node to the user.
std::string FindRule(const DoctorEnv& env) {
  // File names already claimed; because rules_dirs is strongest first, the first folder holding a
  // name decides for it.
  std::set<std::string> seen;
  for (const std::string& dir : env.rules_dirs) {
    for (const fs::path& file : SortedChildren(dir)) {
      // The name is claimed before the file is read, so a stronger file with no matching line
      // still hides a matching one of the same name in a later folder.
      if (file.extension() != ".rules" || !seen.insert(file.filename().string()).second) continue;
      std::istringstream text(ReadText(file, kMaxRulesBytes));
      for (std::string line; std::getline(text, line);) {
        const std::string l = Lower(Trim(line));
        // Only whole-line comments are skipped; a '#' after rule text stays part of the line.
        if (l.empty() || l[0] == '#') continue;
        // A text match, not a parse: the line must name both ids, hidraw, and either uaccess or
        // mode. kUdevRuleLine matches through uaccess; the group rule matches through MODE="0660".
        // The first file found is the one reported.
        if (l.find("0471") != std::string::npos && l.find("13aa") != std::string::npos &&
            l.find("hidraw") != std::string::npos &&
            (l.find("uaccess") != std::string::npos || l.find("mode") != std::string::npos)) {
          return file.string();
        }
      }
    }
  }
  return {};
}

bool HasAccessTag(const DoctorEnv& env, const std::string& dev_numbers) {
  // An empty dev attribute leaves no database file to name, so the node counts as untagged.
  if (dev_numbers.empty()) return false;
  // For dev_numbers "241:0" this reads <udev_data_dir>/c241:0 and looks for a G:uaccess or
  // Q:uaccess line.
  std::istringstream text(ReadText(fs::path(env.udev_data_dir) / ("c" + dev_numbers)));
  for (std::string line; std::getline(text, line);) {
    line = Trim(line);
    if (line == "G:uaccess" || line == "Q:uaccess") return true;
  }
  return false;
}

// True only when both read and write are permitted, checked with access(2) against the real user
// and group ids; nothing is opened.
bool DefaultCanOpen(const std::string& node) { return access(node.c_str(), R_OK | W_OK) == 0; }

std::string InstallRuleCommand() {
  // Builds "echo '<rule>' | sudo tee /etc/udev/rules.d/70-servoprog.rules && <reload>"; the single
  // quotes keep the rule's double quotes intact for the shell.
  return std::string("echo '") + kUdevRuleLine + "' | sudo tee /etc/udev/rules.d/" + kUdevRuleName + " && " +
         kReload;
}

std::string GroupRuleCommand() {
  // Offered when the rule is installed and applied but access is still denied: a second rule file
  // gives the node to the plugdev group with mode 0660 and adds the user to it; new group
  // membership needs a new login, hence the note.
  return "echo 'SUBSYSTEM==\"hidraw\", ATTRS{idVendor}==\"0471\", ATTRS{idProduct}==\"13aa\", "
         "GROUP=\"plugdev\", MODE=\"0660\"' | sudo tee /etc/udev/rules.d/71-servoprog-group.rules && "
         "sudo usermod -aG plugdev \"$USER\" && " +
         std::string(kReload) + "  (then log in again)";
}

struct NodeInfo {
  std::string name;         // hidrawN
  // The trimmed dev attribute, major:minor, which names the node's file in udev's database.
  std::string dev_numbers;  // "241:0"
};

}  // namespace

const char* FindingStatusName(FindingStatus status) {
  switch (status) {
    case FindingStatus::kOk: return "ok";
    case FindingStatus::kInfo: return "info";
    case FindingStatus::kWarn: return "warn";
    case FindingStatus::kFail: return "fail";
  }
  // Reached only for a value outside the enumerators; it is reported as a failure.
  return "fail";
}

std::string FormatFinding(const Finding& f) {
  // For {kFail, "X is missing.", "cmd"} this gives "[fail] X is missing. Fix: cmd"; with an empty
  // fix the Fix part is left out.
  std::string line = std::string("[") + FindingStatusName(f.status) + "] " + f.message;
  if (!f.fix.empty()) line += " Fix: " + f.fix;
  return line;
}

bool AdapterOnBus(const DoctorEnv& env) { return !AdapterDevices(env).empty(); }

namespace {

// The doctor's checks, in the order their findings are reported: the USB
// bus, the adapter on it, each adapter's interfaces and HID devices, their
// hidraw nodes and who may open them, and the udev rule.
class DoctorSteps {
 public:
  explicit DoctorSteps(const DoctorEnv& env)
      : env_(env), can_open_(env.can_open ? env.can_open : std::function<bool(const std::string&)>(DefaultCanOpen)) {}

  // Callable only on a temporary, as RunDoctor does, so the report can be moved out. The rule is
  // looked up before any node is checked because CheckNode picks its reason and fix by rule_;
  // usable is true only when some node passed can_open_.
  DoctorReport Run() && {
    // Without a bus or an adapter the later checks have nothing to look at, so the report stops
    // with the findings so far.
    if (!CheckUsbBus() || !FindAdapters()) return std::move(report_);
    for (const fs::path& device : adapters_) CheckAdapter(device);
    rule_ = FindRule(env_);
    for (const NodeInfo& node : nodes_) CheckNode(node);
    CheckRule();
    report_.usable = any_usable_;
    return std::move(report_);
  }

 private:
  void Add(const char* check, FindingStatus status, std::string message, std::string fix = {}) {
    report_.findings.push_back({check, status, std::move(message), std::move(fix)});
  }

  // sysfs shows a USB bus with devices on it.
  bool CheckUsbBus() {
    const fs::path usb_devices = fs::path(env_.sysfs_root) / "bus/usb/devices";
    // The bus counts only when the folder exists and holds at least one entry.
    if (IsDir(usb_devices) && !SortedChildren(usb_devices).empty()) return true;
    // sysfs shows other buses but no USB at all: mounting it again changes
    // nothing; the adapter has to reach this machine first.
    if (IsDir(fs::path(env_.sysfs_root) / "bus") || IsDir(fs::path(env_.sysfs_root) / "class")) {
      Add("bus", FindingStatus::kFail,
          "This machine has no USB bus (" + usb_devices.string() +
              " is missing or empty): usually a container or a virtual machine that was given no USB devices.",
          "run servoprog on the machine the adapter is plugged into, or pass the adapter through to this one "
          "(the virtual machine's USB passthrough; for a container its /dev/hidraw node and /sys); "
          "'servoprog --simulate' works without an adapter");
      return false;
    }
    // Neither bus nor class exists under the root, so sysfs itself appears unmounted there; the
    // fix mounts it at that root.
    Add("bus", FindingStatus::kFail, "The USB bus cannot be read: " + env_.sysfs_root + "/bus/usb/devices is missing.",
        "sudo mount -t sysfs sysfs " + env_.sysfs_root);
    return false;
  }

  // The adapter's ids are among the USB devices.
  bool FindAdapters() {
    adapters_ = AdapterDevices(env_);
    if (!adapters_.empty()) return true;
    Add("bus", FindingStatus::kFail, "The adapter (USB 0471:13aa) is not on the USB bus.",
        "plug the adapter in (directly, not through an unpowered hub); 'lsusb -d 0471:13aa' then lists it");
    return false;
  }

  // One adapter: each of its USB interfaces.
  void CheckAdapter(const fs::path& device) {
    const std::string bus_name = device.filename().string();
    Add("bus", FindingStatus::kOk, "The adapter (USB 0471:13aa) is on the USB bus at " + bus_name + ".");
    bool any_interface = false;
    for (const fs::path& iface : SortedChildren(device)) {
      // Interfaces are named "<bus>:<config>.<number>", e.g. "1-2:1.0"; the colon prefix skips
      // attribute files and other entries of the device folder.
      if (!iface.filename().string().starts_with(bus_name + ":") || !IsDir(iface)) continue;
      any_interface = true;
      CheckInterface(iface);
    }
    if (!any_interface) {
      Add("driver", FindingStatus::kFail, "The adapter at " + bus_name + " shows no USB interface yet.",
          "unplug the adapter and plug it in again");
    }
  }

  // One interface: bound to usbhid, then each HID device under it.
  void CheckInterface(const fs::path& iface) {
    const std::string if_name = iface.filename().string();
    const std::string driver = BoundDriver(iface);
    if (driver.empty()) {
      // The fix loads usbhid and binds this interface to it by name.
      Add("driver", FindingStatus::kFail, "No driver is bound to the adapter's interface " + if_name + ".",
          "sudo modprobe usbhid && echo -n " + if_name + " | sudo tee /sys/bus/usb/drivers/usbhid/bind");
      return;
    }
    if (driver != "usbhid") {
      // The fix unbinds the interface from the driver holding it, then binds it to usbhid.
      Add("driver", FindingStatus::kFail,
          "The adapter's interface " + if_name + " is bound to " + driver + ", not to usbhid.",
          "echo -n " + if_name + " | sudo tee /sys/bus/usb/drivers/" + driver + "/unbind && echo -n " + if_name +
              " | sudo tee /sys/bus/usb/drivers/usbhid/bind");
      return;
    }
    Add("driver", FindingStatus::kOk, "Interface " + if_name + " is bound to usbhid.");
    // HID device folders are named bus:vendor:product.instance in hex, e.g. "0003:0471:13AA.0001";
    // regex_match needs the whole name to fit. Static, so it is built once.
    static const std::regex kHidName("[0-9A-Fa-f]{4}:[0-9A-Fa-f]{4}:[0-9A-Fa-f]{4}\\.[0-9A-Fa-f]+");
    for (const fs::path& hid : SortedChildren(iface)) {
      if (!std::regex_match(hid.filename().string(), kHidName) || !IsDir(hid)) continue;
      CheckHidDevice(hid, if_name);
    }
  }

  // One HID device: its hidraw nodes, then whether its reports are numbered.
  void CheckHidDevice(const fs::path& hid, const std::string& if_name) {
    const std::string hid_name = hid.filename().string();
    std::vector<NodeInfo> here;
    for (const fs::path& raw : SortedChildren(hid / "hidraw")) {
      const std::string name = raw.filename().string();
      if (!name.starts_with("hidraw")) continue;
      // Each node keeps its dev attribute for the later udev tag lookup.
      here.push_back({name, Trim(ReadText(raw / "dev"))});
    }
    // No node: either no HID driver is bound at all, or one is bound but hidraw is absent; the
    // second fix loads hidraw and rebinds the interface so usbhid creates the nodes again.
    if (here.empty()) {
      const std::string hid_driver = BoundDriver(hid);
      if (hid_driver.empty()) {
        Add("hidraw", FindingStatus::kFail,
            "HID device " + hid_name + " has no HID driver bound, so it has no hidraw node.",
            "sudo modprobe hid-generic && echo -n " + hid_name + " | sudo tee /sys/bus/hid/drivers/hid-generic/bind");
      } else {
        Add("hidraw", FindingStatus::kFail,
            "HID device " + hid_name + " (driver " + hid_driver +
                ") has no hidraw node: the kernel's hidraw support is missing.",
            "sudo modprobe hidraw && echo -n " + if_name + " | sudo tee /sys/bus/usb/drivers/usbhid/unbind && " +
                "echo -n " + if_name + " | sudo tee /sys/bus/usb/drivers/usbhid/bind");
      }
      return;
    }
    for (const NodeInfo& n : here) {
      Add("hidraw", FindingStatus::kOk, "HID device " + hid_name + " has the hidraw node " + n.name + ".");
    }
    // Kept for CheckNode, which runs only after every adapter is walked and the rule is found.
    nodes_.insert(nodes_.end(), here.begin(), here.end());

    const std::string descriptor = ReadText(hid / "report_descriptor");
    // An unreadable or empty descriptor leaves the report numbering unknown, hence a warning
    // rather than a finding about numbering.
    if (descriptor.empty()) {
      Add("report_ids", FindingStatus::kWarn,
          "The report descriptor of " + hid_name + " cannot be read; servoprog assumes numbered reports.");
      return;
    }
    const std::vector<std::uint8_t> bytes(descriptor.begin(), descriptor.end());
    Add("report_ids", FindingStatus::kInfo,
        DeclaresReportIds(bytes) ? "The adapter numbers its reports (its descriptor declares a Report ID)."
                                 : "The adapter does not number its reports; servoprog sends them without a number.");
  }

  // One hidraw node: it exists, the user may open it, udev tagged it.
  void CheckNode(const NodeInfo& n) {
    // For dev_root "/dev" and name "hidraw3" this is "/dev/hidraw3"; it is listed in the report
    // even when missing.
    const std::string node = (fs::path(env_.dev_root) / n.name).string();
    report_.nodes.push_back(node);
    std::error_code ec;
    // An error while checking counts as missing.
    if (!fs::exists(node, ec)) {
      Add("node", FindingStatus::kFail, node + " is missing although the kernel has " + n.name + ".",
          "sudo udevadm trigger --action=add --subsystem-match=hidraw");
      return;
    }
    Add("node", FindingStatus::kOk, node + " exists.");
    const bool tagged = HasAccessTag(env_, n.dev_numbers);
    const bool open_ok = can_open_(node);
    if (open_ok) {
      any_usable_ = true;
      Add("access", FindingStatus::kOk, "The current user may open " + node + ".");
    } else {
      any_denied_ = true;
      // No rule: install it. Rule but no tag: udev has not applied it, so reload. Rule and tag yet
      // denied: uaccess reaches only the seat's user, so the group rule is offered.
      std::string fix = rule_.empty() ? InstallRuleCommand() : !tagged ? std::string(kReload) : GroupRuleCommand();
      std::string why = rule_.empty() ? "the udev rule is not installed"
                        : !tagged     ? "udev has not applied the rule to it yet"
                                      : "the rule grants access only to the user logged in at the seat "
                                        "(not over SSH or to a service)";
      Add("access", FindingStatus::kFail, "The current user may not open " + node + ": " + why + ".", fix);
    }
    // Without a rule the access finding already names the cause, so no tag finding is added.
    if (rule_.empty()) return;
    if (tagged) {
      Add("tag", FindingStatus::kOk, node + " carries the uaccess tag the rule gives.");
    } else {
      // A node the user can open despite the missing tag is only a warning.
      Add("tag", open_ok ? FindingStatus::kWarn : FindingStatus::kFail,
          node + " does not carry the uaccess tag of the rule.", kReload);
    }
  }

  // The udev rule that gives the adapter to the user is installed.
  void CheckRule() {
    if (!rule_.empty()) {
      Add("rule", FindingStatus::kOk, "The udev rule is installed: " + rule_ + ".");
      return;
    }
    // A failure when some node was denied or none was found; only a warning when every node could
    // be opened without the rule.
    Add("rule", any_denied_ || nodes_.empty() ? FindingStatus::kFail : FindingStatus::kWarn,
        "No udev rule gives the adapter to the user (" + std::string(kUdevRuleName) + " is not installed).",
        InstallRuleCommand());
  }

  // A reference: the steps must not outlive the env passed in, which RunDoctor guarantees by
  // finishing within the call.
  const DoctorEnv& env_;
  const std::function<bool(const std::string&)> can_open_;
  DoctorReport report_;
  std::vector<fs::path> adapters_;
  std::vector<NodeInfo> nodes_;
  std::string rule_;  // the rule file found; empty when none
  bool any_usable_ = false;
  bool any_denied_ = false;
};

}  // namespace

// Builds the steps as a temporary so the rvalue-qualified Run can move the report out.
DoctorReport RunDoctor(const DoctorEnv& env) { return DoctorSteps(env).Run(); }

}  // namespace servoprog
