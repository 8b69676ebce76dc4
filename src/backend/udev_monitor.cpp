// SPDX-License-Identifier: GPL-3.0-or-later
#include "backend/udev_monitor.h"

#include <libudev.h>

#include <cstring>

namespace servoprog {

// Each failure returns early and leaves the later handle null. Fd() then gives -1 and Drain()
// returns false without calling udev. A failed filter or enable drops only the monitor; the
// destructor still releases the udev context.
UdevMonitor::UdevMonitor() {
  udev_ = udev_new();
  if (udev_ == nullptr) return;
  monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
  if (monitor_ == nullptr) return;
  if (udev_monitor_filter_add_match_subsystem_devtype(monitor_, "hidraw", nullptr) < 0 ||
      udev_monitor_enable_receiving(monitor_) < 0) {
    udev_monitor_unref(monitor_);
    monitor_ = nullptr;
  }
}

UdevMonitor::~UdevMonitor() {
  if (monitor_ != nullptr) udev_monitor_unref(monitor_);
  if (udev_ != nullptr) udev_unref(udev_);
}

int UdevMonitor::Fd() const { return monitor_ != nullptr ? udev_monitor_get_fd(monitor_) : -1; }

bool UdevMonitor::Drain(std::vector<HidNodeChange>& changes) {
  if (monitor_ == nullptr) return false;
  bool any = false;
  // The monitor socket is non-blocking: receive returns null once it is empty.
  while (udev_device* device = udev_monitor_receive_device(monitor_)) {
    any = true;
    const char* action = udev_device_get_action(device);
    const char* node = udev_device_get_devnode(device);
    // Events that lack an action or a node, or whose action is neither add nor remove (such as
    // change), still set the return value but append nothing.
    if (action != nullptr && node != nullptr) {
      if (std::strcmp(action, "remove") == 0) changes.push_back({HidNodeChange::Action::kRemove, node});
      else if (std::strcmp(action, "add") == 0) changes.push_back({HidNodeChange::Action::kAdd, node});
    }
    // Each device is released after its strings have been copied into std::string values by
    // push_back.
    udev_device_unref(device);
  }
  return any;
}

}  // namespace servoprog
