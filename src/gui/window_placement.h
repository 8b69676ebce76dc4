// SPDX-License-Identifier: GPL-3.0-or-later
// Where the main window opens: at its designed place when the whole window
// fits there, otherwise moved the least so that it does.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

namespace servoprog {

// The top-left corner for a window of `size` that would like to sit at
// `wanted`, on a screen whose available area (panels excluded) is
// `available`: `wanted` when the whole window fits there, else the nearest
// place where it does. A window wider or higher than the area keeps its left
// or top edge on the area's, so the title picture and the command column's
// top stay in reach.
QPoint PlaceOnScreen(QPoint wanted, QSize size, const QRect& available);

// How many pixels a window `height` high gives up so that it fits an area
// `available_height` high: none where it fits, never more than `most` (what
// the window can spare), none when the area is unknown (0 high).
int HeightToGiveUp(int height, int available_height, int most);

}  // namespace servoprog
