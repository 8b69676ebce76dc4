// SPDX-License-Identifier: GPL-3.0-or-later
// The two pages the editor's controls sit on: the full one and the reduced
// one. Which widget shows each page is the window's business
// (servo/view_slots.h names them).
#pragma once

#include <cstdint>

namespace servoprog {

// Pages of the page control cxpgcntrl1.
enum class PageSlot : std::uint8_t { kFull, kReduced };

}  // namespace servoprog
