// SPDX-License-Identifier: GPL-3.0-or-later
// The report-descriptor walker over any bytes sysfs could hand us.
#include <cstddef>
#include <cstdint>
#include <span>

#include "link/report_descriptor.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const bool numbered = servoprog::DeclaresReportIds(std::span(data, size));
  // A Report ID item found in a prefix is still there in the whole descriptor.
  if (size > 0 && servoprog::DeclaresReportIds(std::span(data, size - 1)) && !numbered) __builtin_trap();
  return 0;
}
