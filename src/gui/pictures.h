// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's pictures, drawn in code at whatever rectangle they fill.
#pragma once

class QIcon;
class QPainter;
class QRect;

namespace servoprog::pictures {

// img1: header with the title; the log panel is set into it at (16, 88), 697 x 129.
void PaintHeader(QPainter& p, const QRect& r);
// img2: bottom strip under the link indicator and the two link areas.
void PaintBottomStrip(QPainter& p, const QRect& r);
// img4: background of the full editor page (link area img8 at its top).
void PaintFullEditor(QPainter& p, const QRect& r);
// img9: background of the reduced editor page.
void PaintReducedEditor(QPainter& p, const QRect& r);
// imgConn / imgNoConn: a plug, green when connected, grey when not.
void PaintLinkIcon(QPainter& p, const QRect& r, bool connected);
// img1 of the dialog TForm2: a dark grey panel with a thin dark frame line.
void PaintDialogPanel(QPainter& p, const QRect& r);

// The program's icon, as the package installs it (servoprog.svg), at the
// sizes task bars and window switchers ask for.
QIcon ProgramIcon();

}  // namespace servoprog::pictures
