// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/report_descriptor.h"

namespace servoprog {

namespace {

constexpr std::uint8_t kLongItemPrefix = 0xFE;
// Global item, tag 8 (Report ID); the low two bits carry the data size.
constexpr std::uint8_t kReportIdItem = 0x84;

}  // namespace

bool DeclaresReportIds(std::span<const std::uint8_t> descriptor) {
  std::size_t i = 0;
  while (i < descriptor.size()) {
    const std::uint8_t prefix = descriptor[i];
    if (prefix == kLongItemPrefix) {
      // 0xFE, data size, long tag, then the data.
      if (i + 2 >= descriptor.size()) return false;
      i += 3 + static_cast<std::size_t>(descriptor[i + 1]);
      continue;
    }
    static constexpr std::size_t kSizes[4] = {0, 1, 2, 4};
    const std::size_t size = kSizes[prefix & 0x03];
    if (i + size >= descriptor.size()) return false;  // item runs past the end
    if ((prefix & 0xFC) == kReportIdItem) return true;
    i += 1 + size;
  }
  return false;
}

}  // namespace servoprog
