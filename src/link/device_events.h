// SPDX-License-Identifier: GPL-3.0-or-later
// The rule every HidDeviceController keeps, written once: devices on the bus
// in order of arrival, a queue of their arrivals and unplugs delivered one at
// a time, checkout by ids, and a device kept alive until nothing can reach it
// any more (its notifications delivered and returned, and it checked in).
// A controller adds only its discovery: what arrives and what departs.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "link/hid_device.h"

namespace servoprog {

// `Device` is the controller's own device type, derived from HidDevice.
template <typename Device>
class DeviceEventQueue {
 public:
  // Whether an arrival still queued when its device departs is dropped (the
  // page's devices: the unplug alone is delivered) or delivered before the
  // unplug (a bus: the listener sees the device come and go).
  enum class StaleArrivals { kDeliver, kDrop };
  explicit DeviceEventQueue(StaleArrivals stale = StaleArrivals::kDeliver) : stale_(stale) {}

  // `device` comes onto the bus: the queue keeps it and, when `notify`,
  // queues its arrival (a controller that has not started yet lists devices
  // without telling anyone).
  template <typename Derived>
  Derived& Arrive(std::unique_ptr<Derived> device, bool notify = true) {
    Derived& kept = *device;
    auto entry = std::make_unique<Entry>();
    entry->device = std::move(device);
    Entry& ref = *entry;
    entries_.push_back(std::move(entry));
    if (notify) Queue(Kind::kArrival, ref);
    return kept;
  }

  // Queues the arrival of a listed device (one listed before Start).
  void Announce(Device& device) {
    if (Entry* e = Find(&device); e != nullptr && e->listed) Queue(Kind::kArrival, *e);
  }

  // A listed device leaves the bus: it can no longer be checked out and its
  // unplug is queued (when `notify`). The object lives on until no queued or
  // running notification names it and it is checked in.
  void Depart(Device& device, bool notify = true) {
    Entry* e = Find(&device);
    if (e == nullptr || !e->listed) return;
    e->listed = false;
    if (notify) Queue(Kind::kUnplug, *e);
    Release();
  }

  // Delivers every queued notification to `listener` (none: they are
  // dropped), one at a time, those its handlers queue included, and returns
  // when none is left.
  void Deliver(HidListener* listener) {
    while (!queue_.empty()) {
      const Event event = queue_.front();
      queue_.pop_front();
      Entry& entry = *event.entry;
      --entry.pending;
      ++entry.delivering;
      if (listener != nullptr) {
        if (event.kind == Kind::kUnplug) listener->jv1DeviceUnplug(*entry.device);
        else if (entry.listed || stale_ == StaleArrivals::kDeliver) listener->jv1Arrival(*entry.device);
      }
      --entry.delivering;
      Release();
    }
  }

  bool Pending() const { return !queue_.empty(); }
  std::size_t PendingCount() const { return queue_.size(); }

  // The first listed device with these ids that is not checked out yet;
  // nullptr and false when there is none.
  bool CheckOutByID(HidDevice*& device, std::uint16_t vendor_id, std::uint16_t product_id) {
    for (auto& e : entries_) {
      if (e->listed && !e->checked_out && e->device->VendorID() == vendor_id &&
          e->device->ProductID() == product_id) {
        e->checked_out = true;
        device = e->device.get();
        return true;
      }
    }
    device = nullptr;
    return false;
  }

  // Gives a checked-out device back and clears the reference; safe inside a
  // notification naming it.
  void CheckIn(HidDevice*& device) {
    if (Entry* e = Find(device)) e->checked_out = false;
    device = nullptr;
    Release();
  }

  // The devices on the bus, in order of arrival.
  std::vector<Device*> Listed() const {
    std::vector<Device*> out;
    for (const auto& e : entries_) {
      if (e->listed) out.push_back(e->device.get());
    }
    return out;
  }

  // Every device object alive, departed ones still reachable included.
  std::size_t Alive() const { return entries_.size(); }

 private:
  enum class Kind { kArrival, kUnplug };
  struct Entry {
    std::unique_ptr<Device> device;
    bool listed = true;  // on the bus
    bool checked_out = false;
    int pending = 0;     // queued notifications naming it
    int delivering = 0;  // notifications naming it that have not returned
  };
  struct Event {
    Kind kind;
    Entry* entry;
  };

  void Queue(Kind kind, Entry& entry) {
    ++entry.pending;
    queue_.push_back({kind, &entry});
  }

  Entry* Find(const HidDevice* device) {
    for (auto& e : entries_) {
      if (e->device.get() == device) return e.get();
    }
    return nullptr;
  }

  // Frees the departed devices nothing can reach any more.
  void Release() {
    std::erase_if(entries_, [](const std::unique_ptr<Entry>& e) {
      return !e->listed && !e->checked_out && e->pending == 0 && e->delivering == 0;
    });
  }

  StaleArrivals stale_;
  std::vector<std::unique_ptr<Entry>> entries_;  // in order of arrival
  std::deque<Event> queue_;
};

}  // namespace servoprog
