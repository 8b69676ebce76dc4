// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/device_events.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace servoprog {
namespace {

// A device that says when it is freed.
class TestDevice final : public HidDevice {
 public:
  TestDevice(std::string path, std::uint16_t product, std::set<std::string>& freed)
      : path_(std::move(path)), product_(product), freed_(freed) {}
  ~TestDevice() override { freed_.insert(path_); }
  std::uint16_t VendorID() const override { return kAdapterVendorId; }
  std::uint16_t ProductID() const override { return product_; }
  std::string ProductName() override { return path_; }
  std::string Path() const override { return path_; }
  bool WriteFile(const HidReport&) override { return false; }
  bool ReadFile(HidReport&, std::chrono::milliseconds) override { return false; }

 private:
  std::string path_;
  std::uint16_t product_;
  std::set<std::string>& freed_;
};

// Records each notification as "+path" or "-path"; a hook runs inside it.
class Listener final : public HidListener {
 public:
  void jv1Arrival(HidDevice& device) override {
    seen.push_back("+" + device.Path());
    if (on_arrival) on_arrival(device);
  }
  void jv1DeviceUnplug(HidDevice& device) override {
    seen.push_back("-" + device.Path());
    if (on_unplug) on_unplug(device);
  }
  std::vector<std::string> seen;
  std::function<void(HidDevice&)> on_arrival;
  std::function<void(HidDevice&)> on_unplug;
};

class DeviceEvents : public ::testing::Test {
 protected:
  TestDevice& Add(const std::string& path, bool notify = true) {
    return queue_.Arrive(std::make_unique<TestDevice>(path, kAdapterProductId, freed_), notify);
  }
  std::set<std::string> freed_;
  DeviceEventQueue<TestDevice> queue_;
  Listener listener_;
};

TEST_F(DeviceEvents, DeliversInOrderTheOnesHandlersQueueIncluded) {
  TestDevice& a = Add("a");
  Add("b");
  listener_.on_arrival = [&](HidDevice& device) {
    if (device.Path() == "a") queue_.Depart(a);  // an unplug fault inside a handler
  };
  EXPECT_EQ(queue_.PendingCount(), 2u);
  queue_.Deliver(&listener_);
  EXPECT_EQ(listener_.seen, (std::vector<std::string>{"+a", "+b", "-a"}));
  EXPECT_FALSE(queue_.Pending());
  EXPECT_EQ(freed_, (std::set<std::string>{"a"}));
  EXPECT_EQ(queue_.Listed().size(), 1u);
}

TEST_F(DeviceEvents, CheckOutTakesListedDevicesOnceEach) {
  TestDevice& a = Add("a");
  Add("b");
  queue_.Arrive(std::make_unique<TestDevice>("other", 0x1234, freed_));
  HidDevice* first = nullptr;
  HidDevice* second = nullptr;
  HidDevice* third = nullptr;
  ASSERT_TRUE(queue_.CheckOutByID(first, kAdapterVendorId, kAdapterProductId));
  ASSERT_TRUE(queue_.CheckOutByID(second, kAdapterVendorId, kAdapterProductId));
  EXPECT_EQ(first->Path(), "a");
  EXPECT_EQ(second->Path(), "b");
  EXPECT_FALSE(queue_.CheckOutByID(third, kAdapterVendorId, kAdapterProductId));
  EXPECT_EQ(third, nullptr);
  // A departed device is never handed out again, even once checked in.
  queue_.Depart(a);
  queue_.CheckIn(first);
  EXPECT_EQ(first, nullptr);
  EXPECT_FALSE(queue_.CheckOutByID(third, kAdapterVendorId, kAdapterProductId));
}

// The unplugged device stays valid until its notification has returned, even
// when the handler checks it in, and while a checkout still holds it.
TEST_F(DeviceEvents, ADepartedDeviceLivesUntilNothingReachesIt) {
  TestDevice& a = Add("a");
  TestDevice& b = Add("b");
  queue_.Deliver(&listener_);
  HidDevice* held_a = nullptr;
  HidDevice* held_b = nullptr;
  ASSERT_TRUE(queue_.CheckOutByID(held_a, kAdapterVendorId, kAdapterProductId));
  ASSERT_TRUE(queue_.CheckOutByID(held_b, kAdapterVendorId, kAdapterProductId));
  queue_.Depart(a);
  queue_.Depart(b);
  queue_.Depart(b);  // departing twice queues one unplug
  EXPECT_EQ(queue_.PendingCount(), 2u);
  EXPECT_TRUE(freed_.empty());
  listener_.on_unplug = [&](HidDevice& device) {
    if (&device == held_a) queue_.CheckIn(held_a);
    EXPECT_FALSE(freed_.contains(device.Path())) << device.Path();
    EXPECT_EQ(device.ProductName(), device.Path());  // still a whole object
  };
  queue_.Deliver(&listener_);
  EXPECT_EQ(freed_, (std::set<std::string>{"a"}));
  EXPECT_EQ(queue_.Alive(), 1u);
  queue_.CheckIn(held_b);
  EXPECT_EQ(freed_, (std::set<std::string>{"a", "b"}));
  EXPECT_EQ(queue_.Alive(), 0u);
}

// Devices listed before the controller starts say nothing until announced;
// without a listener the notifications are dropped, the devices kept.
TEST_F(DeviceEvents, QuietArrivalsAndNoListener) {
  TestDevice& a = Add("a", /*notify=*/false);
  EXPECT_FALSE(queue_.Pending());
  queue_.Announce(a);
  queue_.Deliver(nullptr);
  EXPECT_FALSE(queue_.Pending());
  EXPECT_EQ(queue_.Listed().size(), 1u);
  queue_.Depart(a, /*notify=*/false);
  EXPECT_FALSE(queue_.Pending());
  EXPECT_EQ(freed_, (std::set<std::string>{"a"}));
}

// A device that comes and goes before anything was delivered: on a bus the
// listener sees both; where stale arrivals are dropped, only the unplug.
TEST_F(DeviceEvents, AStaleArrivalIsDeliveredOrDropped) {
  TestDevice& a = Add("a");
  queue_.Depart(a);
  queue_.Deliver(&listener_);
  EXPECT_EQ(listener_.seen, (std::vector<std::string>{"+a", "-a"}));

  DeviceEventQueue<TestDevice> page(DeviceEventQueue<TestDevice>::StaleArrivals::kDrop);
  TestDevice& b = page.Arrive(std::make_unique<TestDevice>("b", kAdapterProductId, freed_));
  TestDevice& c = page.Arrive(std::make_unique<TestDevice>("c", kAdapterProductId, freed_));
  page.Depart(b);
  page.Deliver(&listener_);
  EXPECT_EQ(listener_.seen, (std::vector<std::string>{"+a", "-a", "+c", "-b"}));
  EXPECT_EQ(page.Listed(), std::vector<TestDevice*>{&c});
}

}  // namespace
}  // namespace servoprog
