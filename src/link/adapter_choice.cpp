// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/adapter_choice.h"

#include <vector>

namespace servoprog {

namespace {
bool IsAdapter(const HidDevice& device) {
  // A device counts as the adapter only when both its vendor and product IDs match.
  return device.VendorID() == kAdapterVendorId && device.ProductID() == kAdapterProductId;
}
}  // namespace

bool AdapterMatches(const HidDevice& device, const std::string& choice) {
  // An empty choice matches no adapter.
  if (!IsAdapter(device) || choice.empty()) return false;
  const std::string serial = device.SerialNumber();
  // A device matches by serial number when it reports one, or always by its path.
  return (!serial.empty() && serial == choice) || device.Path() == choice;
}

ChosenAdapterController::ChosenAdapterController(HidDeviceController& inner, std::string choice)
    : inner_(inner), choice_(std::move(choice)) {
  // The wrapper makes itself the listener of the wrapped controller; the destructor removes it
  // again.
  inner_.SetListener(this);
}

ChosenAdapterController::~ChosenAdapterController() { inner_.SetListener(nullptr); }

bool ChosenAdapterController::Hidden(const HidDevice& device) const {
  // Non-adapter devices are never hidden; only the adapters other than the chosen one are filtered
  // out.
  return IsAdapter(device) && !AdapterMatches(device, choice_);
}

void ChosenAdapterController::jv1Arrival(HidDevice& device) {
  if (listener_ != nullptr && !Hidden(device)) listener_->jv1Arrival(device);
}

void ChosenAdapterController::jv1DeviceUnplug(HidDevice& device) {
  if (listener_ != nullptr && !Hidden(device)) listener_->jv1DeviceUnplug(device);
}

bool ChosenAdapterController::CheckOutByID(HidDevice*& device, std::uint16_t vendor_id, std::uint16_t product_id) {
  // The device pointer is cleared first, so any failure returns null.
  device = nullptr;
  if (vendor_id != kAdapterVendorId || product_id != kAdapterProductId) {
    // Requests for other IDs pass straight through.
    return inner_.CheckOutByID(device, vendor_id, product_id);
  }
  // The wrapped controller hands out the first free one: take them in turn
  // until the chosen one comes, and give the others back.
  std::vector<HidDevice*> passed;
  HidDevice* candidate = nullptr;
  // The loop ends when the wrapped controller has no more free adapters or hands out null.
  while (inner_.CheckOutByID(candidate, vendor_id, product_id) && candidate != nullptr) {
    if (AdapterMatches(*candidate, choice_)) {
      device = candidate;
      break;
    }
    passed.push_back(candidate);
    candidate = nullptr;
  }
  // The passed adapters are checked in only after the loop, so the wrapped controller cannot hand
  // the same one out again during the search.
  for (HidDevice* other : passed) inner_.CheckIn(other);
  return device != nullptr;
}

}  // namespace servoprog
