// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/report_descriptor.h"

#include <gtest/gtest.h>

#include <vector>

namespace servoprog {
namespace {

struct DescriptorCase {
  const char* name;
  std::vector<std::uint8_t> bytes;
  bool numbered;
};

// A vendor-defined 64-byte in/out collection, with and without Report ID 4.
const std::vector<std::uint8_t> kUnnumbered = {
    0x06, 0x00, 0xFF,  // Usage Page (vendor)
    0x09, 0x01,        // Usage
    0xA1, 0x01,        // Collection (Application)
    0x15, 0x00,        //   Logical Minimum 0
    0x26, 0xFF, 0x00,  //   Logical Maximum 255
    0x75, 0x08,        //   Report Size 8
    0x95, 0x40,        //   Report Count 64
    0x09, 0x01, 0x81, 0x02,  // Input
    0x09, 0x01, 0x91, 0x02,  // Output
    0xC0,              // End Collection
};

std::vector<std::uint8_t> WithReportId() {
  std::vector<std::uint8_t> d = kUnnumbered;
  const std::vector<std::uint8_t> id = {0x85, 0x04};
  d.insert(d.begin() + 7, id.begin(), id.end());
  return d;
}

TEST(ReportDescriptorTest, FindsReportIdItemsOnly) {
  const DescriptorCase cases[] = {
      {"empty", {}, false},
      {"plain vendor collection", kUnnumbered, false},
      {"report id 4", WithReportId(), true},
      // 0x84 with size bits 0 still declares numbered reports.
      {"zero-size report id", {0x06, 0x00, 0xFF, 0x84, 0xC0}, true},
      // 0x85 sitting inside another item's data is not an item.
      {"0x85 as data of a 2-byte item", {0x26, 0x85, 0x00, 0xC0}, false},
      {"0x85 as data of a 4-byte item", {0x27, 0x85, 0x85, 0x85, 0x85, 0xC0}, false},
      // Long item: 0xFE, 3 data bytes, tag, data holding 0x85 0x04.
      {"long item skipped", {0xFE, 0x03, 0x10, 0x85, 0x04, 0x00, 0xC0}, false},
      {"report id after a long item", {0xFE, 0x01, 0x10, 0x00, 0x85, 0x02}, true},
      {"truncated report id", {0x06, 0x00, 0xFF, 0x85}, false},
      {"truncated long item", {0xFE, 0x05}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DeclaresReportIds(c.bytes), c.numbered) << c.name;
  }
}

}  // namespace
}  // namespace servoprog
