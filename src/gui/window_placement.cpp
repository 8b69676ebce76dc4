// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/window_placement.h"

#include <algorithm>

namespace servoprog {

namespace {

int PlaceAlong(int wanted, int length, int area_start, int area_length) {
  // This case is checked first because std::clamp needs the lower bound not above the upper, and a
  // length over the area's would break that.
  if (length >= area_length) return area_start;
  // For example, wanted 1500 with length 800 on an area 0 to 1920 is clamped to 1120.
  return std::clamp(wanted, area_start, area_start + area_length - length);
}

}  // namespace

QPoint PlaceOnScreen(QPoint wanted, QSize size, const QRect& available) {
  // An invalid area, where the screen is unknown, leaves the wanted place as it is.
  if (!available.isValid()) return wanted;
  return {PlaceAlong(wanted.x(), size.width(), available.x(), available.width()),
          PlaceAlong(wanted.y(), size.height(), available.y(), available.height())};
}

int HeightToGiveUp(int height, int available_height, int most) {
  if (available_height <= 0) return 0;
  // For example, height 900 on 768 available with most 100 gives 132, clamped to 100; std::max
  // keeps a negative most from breaking std::clamp.
  return std::clamp(height - available_height, 0, std::max(most, 0));
}

}  // namespace servoprog
