// SPDX-License-Identifier: GPL-3.0-or-later
// Reads just enough of a HID report descriptor to know how the device frames
// its reports.
#pragma once

#include <cstdint>
#include <span>

namespace servoprog {

// True when the descriptor declares at least one Report ID (global item 0x84
// with any size), i.e. every report the device sends or takes starts with its
// number. Short items are stepped over by their size bits, long items (0xFE) by
// their own length byte; a truncated trailing item ends the walk.
bool DeclaresReportIds(std::span<const std::uint8_t> descriptor);

}  // namespace servoprog
