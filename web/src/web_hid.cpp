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

WebHidDevice* WebHidController::Find(int id) const {
  for (WebHidDevice* device : events_.Listed()) {
    if (device->Id() == id) return device;
  }
  return nullptr;
}

void WebHidController::Connected(int id, std::uint16_t vendor, std::uint16_t product, std::string name) {
  // A device announced again (picked again while the adapter is silent):
  // one more arrival of the same device, whose first-use check then runs again.
  if (WebHidDevice* known = Find(id)) {
    if (started_) events_.Announce(*known);
    return;
  }
  events_.Arrive(std::make_unique<WebHidDevice>(id, vendor, product, std::move(name)), started_);
}

void WebHidController::Disconnected(int id) {
  WebHidDevice* device = Find(id);
  if (device == nullptr) return;
  device->MarkGone();
  events_.Depart(*device, started_);  // no longer to be checked out
}

void WebHidController::Start() {
  if (started_) return;
  started_ = true;
  for (WebHidDevice* device : events_.Listed()) events_.Announce(*device);
}

void WebHidController::ProcessEvents() { events_.Deliver(listener_); }

bool WebHidController::CheckOutByID(HidDevice*& device, std::uint16_t vendor_id, std::uint16_t product_id) {
  return events_.CheckOutByID(device, vendor_id, product_id);
}

void WebHidController::CheckIn(HidDevice*& device) { events_.CheckIn(device); }

}  // namespace servoprog::web
