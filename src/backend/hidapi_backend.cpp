// SPDX-License-Identifier: GPL-3.0-or-later
#include "backend/hidapi_backend.h"

#include <hidapi/hidapi.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>

#include "backend/hidapi_wire.h"
#include "link/report_descriptor.h"
#include "backend/udev_monitor.h"

namespace servoprog {

namespace {

// hidapi keeps its last global error in one unguarded string: initialising,
// enumerating and opening (and reading that error) take turns when several
// adapters run in threads of their own. Transfers keep their errors per handle.
std::mutex& HidapiGlobalMutex() {
  static std::mutex mutex;
  return mutex;
}

class SystemHidNodeSource final : public HidNodeSource {
 public:
  std::vector<HidNode> Enumerate() override {
    std::vector<HidNode> nodes;
    std::set<std::string> seen;
    std::lock_guard lock(HidapiGlobalMutex());
    hid_device_info* list = hid_enumerate(0, 0);
    // hidraw lists a node once per top-level collection; we want each node once.
    for (hid_device_info* info = list; info != nullptr; info = info->next) {
      if (info->path == nullptr || !seen.insert(info->path).second) continue;
      nodes.push_back({info->path, info->vendor_id, info->product_id, Utf8FromWide(info->product_string),
                       Utf8FromWide(info->serial_number)});
    }
    hid_free_enumeration(list);
    return nodes;
  }
  int ChangeFd() const override { return monitor_.Fd(); }
  bool DrainChanges(std::vector<HidNodeChange>& changes) override { return monitor_.Drain(changes); }

 private:
  UdevMonitor monitor_;
};

// Numbered unless the descriptor says otherwise: the adapter takes 0x04 in
// byte 0 as its report number, so that is the safe guess when sysfs is silent.
bool ReadNumbered(const std::string& node) {
  const std::string path = ReportDescriptorPath(node);
  if (path.empty()) return true;
  std::ifstream in(path, std::ios::binary);
  if (!in) return true;
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (bytes.empty()) return true;
  return DeclaresReportIds(bytes);
}

}  // namespace

std::unique_ptr<HidNodeSource> MakeSystemHidNodeSource() { return std::make_unique<SystemHidNodeSource>(); }

// --- HidapiDevice ---

HidapiDevice::HidapiDevice(HidNode node) : node_(std::move(node)) {}

HidapiDevice::~HidapiDevice() {
  if (handle_ != nullptr) hid_close(handle_);
}

void HidapiDevice::NoteError(const char* what) {
  const wchar_t* text = hid_error(handle_);
  last_error_ = std::string(what) + ": " + (text != nullptr ? Utf8FromWide(text) : std::string("unknown error"));
}

bool HidapiDevice::EnsureOpen() {
  if (gone_) return false;
  if (handle_ != nullptr) return true;
  {
    std::lock_guard lock(HidapiGlobalMutex());
    handle_ = hid_open_path(node_.path.c_str());
    if (handle_ == nullptr) {
      NoteError("open");
      return false;
    }
  }
  numbered_ = ReadNumbered(node_.path);
  return true;
}

std::string HidapiDevice::ProductName() {
  // Asked of the device once it could be opened; until then it may be tried again.
  if (!product_read_ && node_.product.empty() && EnsureOpen()) {
    product_read_ = true;
    wchar_t text[256] = {};
    if (hid_get_product_string(handle_, text, std::size(text)) == 0) {
      text[std::size(text) - 1] = L'\0';
      node_.product = Utf8FromWide(text);
    }
  }
  return node_.product;
}

std::string HidapiDevice::ManufacturerName() {
  if (!EnsureOpen()) return {};
  wchar_t text[256] = {};
  if (hid_get_manufacturer_string(handle_, text, std::size(text)) != 0) return {};
  text[std::size(text) - 1] = L'\0';
  return Utf8FromWide(text);
}

bool HidapiDevice::WriteFile(const HidReport& report) {
  if (!EnsureOpen()) return false;
  const auto wire = ToWire(report, numbered_);
  if (hid_write(handle_, wire.data(), wire.size()) < 0) {
    NoteError("write");
    return false;
  }
  return true;
}

bool HidapiDevice::ReadFile(HidReport& report, std::chrono::milliseconds timeout) {
  if (!EnsureOpen()) return false;
  // A negative wait would block for ever in hidapi.
  const auto ms = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, INT_MAX));
  std::array<std::uint8_t, kReportSize> wire{};
  const int n = hid_read_timeout(handle_, wire.data(), wire.size(), ms);
  if (n == 0) return false;  // timed out
  if (n < 0) {
    NoteError("read");
    MarkGone();
    return false;
  }
  report = FromWire(std::span(wire.data(), static_cast<std::size_t>(n)), numbered_);
  return true;
}

void HidapiDevice::MarkGone() {
  gone_ = true;
  if (handle_ != nullptr) {
    hid_close(handle_);
    handle_ = nullptr;
  }
}

// --- HidapiController ---

HidapiController::HidapiController() : HidapiController(MakeSystemHidNodeSource()) {}

HidapiController::HidapiController(std::unique_ptr<HidNodeSource> source) : source_(std::move(source)) {
  {
    std::lock_guard lock(HidapiGlobalMutex());
    hid_init();
  }
  wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
  if (epoll_fd_ >= 0) {
    for (int fd : {wake_fd_, source_->ChangeFd()}) {
      if (fd < 0) continue;
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.fd = fd;
      epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &ev);
    }
  }
}

HidapiController::~HidapiController() {
  if (epoll_fd_ >= 0) close(epoll_fd_);
  if (wake_fd_ >= 0) close(wake_fd_);
}

int HidapiController::EventFd() const { return epoll_fd_ >= 0 ? epoll_fd_ : source_->ChangeFd(); }

void HidapiController::Start() { Rescan({}); }

void HidapiController::Wake() {
  if (wake_fd_ >= 0) {
    const std::uint64_t one = 1;
    (void)!write(wake_fd_, &one, sizeof one);
  }
}

void HidapiController::Unlist(HidapiDevice& device) {
  device.MarkGone();
  events_.Depart(device);
  Wake();
}

bool HidapiController::Departed(const HidNode& node) const {
  return std::any_of(departed_.begin(), departed_.end(), [&](const HidNode& gone) {
    return gone.path == node.path && gone.vendor_id == node.vendor_id && gone.product_id == node.product_id &&
           gone.serial == node.serial;
  });
}

void HidapiController::Rescan(const std::vector<HidNodeChange>& changes) {
  // Removals named by udev first: a node path can be reused by the next device.
  // A removed node stays departed until udev adds its path again, so the
  // same device still listed by enumeration just after its removal is no
  // new arrival (it would be checked out while it goes, and the real
  // arrival then taken for a device already known).
  for (const auto& change : changes) {
    if (change.action == HidNodeChange::Action::kAdd) {
      std::erase_if(departed_, [&](const HidNode& gone) { return gone.path == change.path; });
      continue;
    }
    for (HidapiDevice* device : events_.Listed()) {
      if (device->Path() != change.path) continue;
      departed_.push_back(device->Node());
      Unlist(*device);
    }
  }
  std::vector<HidNode> present = source_->Enumerate();
  std::erase_if(departed_, [&](const HidNode& gone) {
    return std::none_of(present.begin(), present.end(), [&](const HidNode& n) { return n.path == gone.path; });
  });
  std::erase_if(present, [&](const HidNode& n) { return Departed(n); });
  for (HidapiDevice* device : events_.Listed()) {
    const bool still =
        std::any_of(present.begin(), present.end(), [&](const HidNode& n) { return n.path == device->Path(); });
    if (!still) Unlist(*device);
  }
  for (const auto& node : present) {
    const std::vector<HidapiDevice*> listed = events_.Listed();
    const bool known =
        std::any_of(listed.begin(), listed.end(), [&](const HidapiDevice* d) { return d->Path() == node.path; });
    if (known) continue;
    events_.Arrive(std::make_unique<HidapiDevice>(node));
    Wake();
  }
}

void HidapiController::ProcessEvents() {
  if (wake_fd_ >= 0) {
    std::uint64_t count = 0;
    (void)!read(wake_fd_, &count, sizeof count);
  }
  std::vector<HidNodeChange> changes;
  if (source_->DrainChanges(changes)) Rescan(changes);
  events_.Deliver(listener_);
}

bool HidapiController::CheckOutByID(HidDevice*& device, std::uint16_t vendor_id, std::uint16_t product_id) {
  return events_.CheckOutByID(device, vendor_id, product_id);
}

void HidapiController::CheckIn(HidDevice*& device) { events_.CheckIn(device); }

std::string HidapiController::PermissionHint(const HidDevice& device) const {
  const std::string path = device.Path();
  if (ReportDescriptorPath(path).empty()) return {};
  if (access(path.c_str(), R_OK | W_OK) == 0) return {};
  if (errno != EACCES && errno != EPERM) return {};
  return PermissionHintText(path);
}

std::string HidapiController::AdapterPermissionHint() const {
  for (const HidapiDevice* device : events_.Listed()) {
    if (device->VendorID() == kAdapterVendorId && device->ProductID() == kAdapterProductId) {
      std::string hint = PermissionHint(*device);
      if (!hint.empty()) return hint;
    }
  }
  return {};
}

}  // namespace servoprog
