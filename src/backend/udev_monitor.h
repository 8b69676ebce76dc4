// SPDX-License-Identifier: GPL-3.0-or-later
// Watches udev for hidraw nodes coming and going.
#pragma once

#include <string>
#include <vector>

struct udev;
struct udev_monitor;

namespace servoprog {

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
  // Reads every waiting event without blocking. Appends the device node of each
  // removal to `removed`; true when any event came at all.
  bool Drain(std::vector<std::string>& removed);

 private:
  struct udev* udev_ = nullptr;
  struct udev_monitor* monitor_ = nullptr;
};

}  // namespace servoprog
