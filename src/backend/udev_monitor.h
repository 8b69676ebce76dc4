// SPDX-License-Identifier: GPL-3.0-or-later
// Watches udev for hidraw nodes coming and going.
#pragma once

#include <string>
#include <vector>

struct udev;
struct udev_monitor;

namespace servoprog {

// One node udev reported added or removed.
struct HidNodeChange {
  enum class Action { kAdd, kRemove };
  Action action;
  std::string path;  // "/dev/hidrawN"
};

class UdevMonitor {
 public:
  // Listens to events udev has finished with (rules applied, permissions set).
  // Without udev (some containers) the monitor stays inert and Fd() is -1.
  UdevMonitor();
  ~UdevMonitor();
  UdevMonitor(const UdevMonitor&) = delete;
  UdevMonitor& operator=(const UdevMonitor&) = delete;

  // Readable when events wait; -1 when there is no monitor.
  int Fd() const;
  // Reads every waiting event without blocking. Appends each addition and
  // removal of a device node to `changes`, in order; true when any event came at all.
  bool Drain(std::vector<HidNodeChange>& changes);

 private:
  struct udev* udev_ = nullptr;
  struct udev_monitor* monitor_ = nullptr;
};

}  // namespace servoprog
