// SPDX-License-Identifier: GPL-3.0-or-later
#include "web_hid.h"

#include <emscripten.h>

#include <algorithm>

// The page's side of the port, at file scope: imports of the module.
// clang-format off
EM_ASYNC_JS(int, servoprog_hid_send, (int id, const std::uint8_t* report), {
  return (await Module.servoprogHid.send(id, HEAPU8.slice(report, report + 64))) ? 1 : 0;
});
EM_ASYNC_JS(int, servoprog_hid_receive, (int id, std::uint8_t* report, double timeout_ms), {
  const got = await Module.servoprogHid.receive(id, timeout_ms);
  if (!got) return 0;
  HEAPU8.set(got, report);
  return 1;
});
// clang-format on

namespace servoprog::web {

WebHidDevice::WebHidDevice(int id, std::uint16_t vendor, std::uint16_t product, std::string name)
    : id_(id), vendor_(vendor), product_(product), name_(std::move(name)) {}

bool WebHidDevice::WriteFile(const HidReport& report) {
  if (gone_) return false;
  return servoprog_hid_send(id_, report.data()) == 1;
}

bool WebHidDevice::ReadFile(HidReport& report, std::chrono::milliseconds timeout) {
  if (gone_) return false;
  HidReport in{};
  if (servoprog_hid_receive(id_, in.data(), static_cast<double>(timeout.count())) != 1) return false;
  report = in;
  return true;
}

void WebHidController::Connected(int id, std::uint16_t vendor, std::uint16_t product, std::string name) {
  // A device announced again (picked again while the adapter is silent):
  // one more arrival of the same device, whose first-use check then runs again.
  auto it = std::find_if(bus_.begin(), bus_.end(), [&](const auto& d) { return d->Id() == id; });
  if (it != bus_.end()) {
    if (started_) events_.push_back({true, *it});
    return;
  }
  auto device = std::make_shared<WebHidDevice>(id, vendor, product, std::move(name));
  bus_.push_back(device);
  if (started_) events_.push_back({true, device});
}

void WebHidController::Disconnected(int id) {
  auto it = std::find_if(bus_.begin(), bus_.end(), [&](const auto& d) { return d->Id() == id; });
  if (it == bus_.end()) return;
  auto device = *it;
  bus_.erase(it);  // no longer to be checked out
  device->MarkGone();
  if (started_) events_.push_back({false, device});
}

void WebHidController::Start() {
  if (started_) return;
  started_ = true;
  for (const auto& device : bus_) events_.push_back({true, device});
}

void WebHidController::ProcessEvents() {
  while (!events_.empty()) {
    Event e = std::move(events_.front());
    events_.pop_front();
    if (listener_ == nullptr) continue;
    // The event holds the device: it lives until the notification returns.
    if (e.arrival) {
      if (!e.device->Gone()) listener_->jv1Arrival(*e.device);
    } else {
      listener_->jv1DeviceUnplug(*e.device);
    }
  }
}

bool WebHidController::CheckOutByID(HidDevice*& device, std::uint16_t vendor_id, std::uint16_t product_id) {
  device = nullptr;
  for (const auto& d : bus_) {
    const bool taken = std::any_of(checked_out_.begin(), checked_out_.end(), [&](const auto& c) { return c == d; });
    if (!taken && d->VendorID() == vendor_id && d->ProductID() == product_id) {
      checked_out_.push_back(d);
      device = d.get();
      return true;
    }
  }
  return false;
}

void WebHidController::CheckIn(HidDevice*& device) {
  // An unplugged device stays alive until its notification returns: the event
  // being delivered holds it.
  std::erase_if(checked_out_, [&](const auto& c) { return c.get() == device; });
  device = nullptr;
}

}  // namespace servoprog::web
