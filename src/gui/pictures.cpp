// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/pictures.h"

#include <QFont>
#include <QIcon>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QRadialGradient>
#include <QSvgRenderer>

namespace servoprog::pictures {

namespace {

// The one accent shared by the header strip, the servo horn, the editor underline, and the
// dialog's top strip and warning sign.
const QColor kAccent(232, 128, 36);
const QColor kTextBright(236, 236, 236);
const QColor kTextDim(150, 150, 156);

// The size is set in pixels, not points, so the text keeps its size against these fixed pixel
// layouts whatever the screen's resolution setting.
QFont PixelFont(int px, bool bold) {
  QFont f(QStringLiteral("Arial"));
  f.setPixelSize(px);
  f.setBold(bold);
  return f;
}

// A servo seen from above: case, mounting ears, output shaft and a one-arm horn.
void PaintServo(QPainter& p, const QRectF& box) {
  // save and restore bracket the translation so the caller's painter comes back unchanged; every
  // size below is a fraction of the box, so the drawing scales with it.
  p.save();
  p.translate(box.topLeft());
  const qreal w = box.width();
  const qreal h = box.height();
  QLinearGradient body(0, 0, 0, h);
  body.setColorAt(0, QColor(70, 72, 80));
  body.setColorAt(1, QColor(40, 41, 46));
  p.setPen(QPen(QColor(100, 102, 110), 1));
  p.setBrush(QColor(52, 53, 58));
  // The ears span the full width between 30 % and 70 % of the height and are drawn first, so the
  // body covers their middle.
  p.drawRoundedRect(QRectF(0, h * 0.30, w, h * 0.40), 3, 3);  // mounting ears
  p.setBrush(body);
  p.drawRoundedRect(QRectF(w * 0.14, h * 0.08, w * 0.72, h * 0.84), 5, 5);
  // In the header's 150 x 52 box the shaft sits at (54, 26) inside the box, and the dark ring
  // around it has a radius of 13.52.
  const QPointF shaft(w * 0.36, h * 0.5);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(30, 30, 34));
  p.drawEllipse(shaft, h * 0.26, h * 0.26);
  p.setBrush(kAccent);
  QPainterPath horn;
  horn.addEllipse(shaft, h * 0.16, h * 0.16);
  // The arm starts half its thickness left of the shaft and is 0.52 w long: in the 150 x 52 box it
  // runs from x 50.36 to 128.36, just inside the body's right edge at 129.
  horn.addRoundedRect(QRectF(shaft.x() - h * 0.07, shaft.y() - h * 0.07, w * 0.52, h * 0.14), 4, 4);
  // A QPainterPath fills with the odd-even rule by default, so without simplified() the overlap of
  // the circle and the arm would stay unfilled; simplified() merges them into one outline.
  p.drawPath(horn.simplified());
  p.setBrush(QColor(30, 30, 34));
  // Three holes sit along the arm at steps of 12 % of the width: at 18, 36 and 54 pixels right of
  // the shaft in a 150-wide box.
  for (int i = 1; i <= 3; ++i) p.drawEllipse(QPointF(shaft.x() + w * 0.12 * i, shaft.y()), 1.6, 1.6);
  p.drawEllipse(shaft, 2.5, 2.5);
  p.restore();
}

void PaintEditorBase(QPainter& p, const QRect& r, const QString& title) {
  QLinearGradient bg(r.topLeft(), r.bottomLeft());
  bg.setColorAt(0, QColor(46, 38, 35));
  bg.setColorAt(1, QColor(32, 25, 23));
  p.fillRect(r, bg);
  // Faint dot grid, so the empty page still reads as a work surface.
  p.setPen(QPen(QColor(255, 255, 255, 14), 1));
  // The dot grid keeps 56 pixels clear at the top, 44 at the bottom and 140 on the right, with a
  // 16-pixel pitch.
  for (int y = r.top() + 56; y < r.bottom() - 44; y += 16)
    for (int x = r.left() + 24; x < r.right() - 140; x += 16) p.drawPoint(x, y);
  p.setFont(PixelFont(16, true));
  p.setPen(kTextBright);
  p.drawText(QRect(r.left() + 24, r.top() + 10, 400, 24), Qt::AlignLeft | Qt::AlignVCenter, title);
  p.setPen(QPen(kAccent, 2));
  // The accent underline covers x 24 to 140, and a faint line carries it on to 604.
  p.drawLine(r.left() + 24, r.top() + 40, r.left() + 140, r.top() + 40);
  p.setPen(QPen(QColor(255, 255, 255, 28), 1));
  p.drawLine(r.left() + 140, r.top() + 40, r.left() + 604, r.top() + 40);
  // Band behind the servo information labels.
  p.setPen(QPen(QColor(255, 255, 255, 24), 1));
  p.setBrush(QColor(0, 0, 0, 60));
  // The half-pixel offsets put the one-pixel pen on pixel centres, so the antialiased edges stay
  // sharp; the band is 28 high and ends 10.5 above the bottom.
  p.drawRoundedRect(QRectF(r.left() + 24.5, r.bottom() - 38.5, 588, 28), 4, 4);
}

}  // namespace

void PaintHeader(QPainter& p, const QRect& r) {
  QLinearGradient bg(r.topLeft(), r.bottomLeft());
  bg.setColorAt(0, QColor(54, 56, 63));
  bg.setColorAt(0.35, QColor(36, 37, 42));
  bg.setColorAt(1, QColor(24, 24, 27));
  p.fillRect(r, bg);
  p.fillRect(QRect(r.left(), r.top(), r.width(), 3), kAccent);

  // The servo box is 150 wide and starts 196 left of the right edge, so it leaves a margin of
  // about 46 pixels on that side.
  PaintServo(p, QRectF(r.right() - 196, r.top() + 18, 150, 52));

  p.setPen(kTextBright);
  p.setFont(PixelFont(26, true));
  p.drawText(QRect(r.left() + 24, r.top() + 16, 500, 34), Qt::AlignLeft | Qt::AlignVCenter,
             QStringLiteral("SERVO PROGRAMMER"));
  p.setPen(kTextDim);
  p.setFont(PixelFont(12, false));
  p.drawText(QRect(r.left() + 26, r.top() + 50, 500, 18), Qt::AlignLeft | Qt::AlignVCenter,
             QStringLiteral("Parameter setup and firmware update for programmable servos"));

  // Recess for the log panel (which lies at 16, 88, 697 x 129 in a header
  // 251 high; on a low screen the header and the log are shorter by as much).
  p.setPen(QPen(QColor(12, 12, 14), 1));
  p.setBrush(QColor(20, 20, 22));
  // The height of r minus 113 tracks the header's height: at 251 high the recess spans y 83.5 to
  // 221.5 and x 11.5 to 717.5, which frames the log at 88 to 217 and 16 to 713 with a margin of
  // about 4 pixels.
  p.drawRoundedRect(QRectF(r.left() + 11.5, r.top() + 83.5, 706, r.height() - 113), 4, 4);
  p.setPen(QPen(QColor(255, 255, 255, 30), 1));
  p.setBrush(Qt::NoBrush);
  // This outline lies one pixel outside the recess and is 2 pixels larger each way, which gives
  // the recess a faint rim.
  p.drawRoundedRect(QRectF(r.left() + 10.5, r.top() + 82.5, 708, r.height() - 111), 5, 5);
}

void PaintBottomStrip(QPainter& p, const QRect& r) {
  QLinearGradient bg(r.topLeft(), r.bottomLeft());
  bg.setColorAt(0, QColor(40, 41, 46));
  bg.setColorAt(1, QColor(18, 18, 21));
  p.fillRect(r, bg);
  p.setPen(QPen(QColor(255, 255, 255, 36), 1));
  p.drawLine(r.topLeft(), r.topRight());

  p.setFont(PixelFont(11, false));
  p.setPen(kTextDim);
  p.drawText(QRect(r.left() + 48, r.top(), 260, r.height()), Qt::AlignLeft | Qt::AlignVCenter,
             QStringLiteral("USB programming adapter"));
  // Hints for the two link areas that lie over the right end of the strip.
  p.setPen(QColor(120, 170, 220));
  // The two hint boxes cover x 544 to 601 and 604 to 740, and the divider at 602 falls between
  // them.
  p.drawText(QRect(r.left() + 544, r.top(), 57, r.height()), Qt::AlignCenter, QStringLiteral("Support"));
  p.drawText(QRect(r.left() + 604, r.top(), 136, r.height()), Qt::AlignCenter, QStringLiteral("Visit our website"));
  p.setPen(QPen(QColor(255, 255, 255, 40), 1));
  p.drawLine(r.left() + 602, r.top() + 10, r.left() + 602, r.bottom() - 9);
}

void PaintFullEditor(QPainter& p, const QRect& r) {
  PaintEditorBase(p, r, QStringLiteral("Servo parameters"));
  // Badge under the social-media link area at (448, 0), 161 x 41.
  const QRectF badge(r.left() + 464.5, r.top() + 9.5, 132, 23);
  p.setPen(QPen(QColor(120, 170, 220, 160), 1));
  p.setBrush(QColor(120, 170, 220, 30));
  p.drawRoundedRect(badge, 11, 11);
  p.setPen(QColor(170, 205, 240));
  p.setFont(PixelFont(11, true));
  p.drawText(badge, Qt::AlignCenter, QStringLiteral("Follow us"));
}

void PaintReducedEditor(QPainter& p, const QRect& r) {
  // Only the shared base is drawn here, with its own title.
  PaintEditorBase(p, r, QStringLiteral("Servo parameters (basic)"));
}

void PaintLinkIcon(QPainter& p, const QRect& r, bool connected) {
  const QColor c = connected ? QColor(64, 200, 96) : QColor(118, 118, 124);
  // The 1.5 inset keeps the 1.5-wide outline inside r.
  const QRectF b = QRectF(r).adjusted(1.5, 1.5, -1.5, -1.5);
  QRadialGradient glow(b.center(), b.width() / 2);
  // The glow fades from alpha 90 (connected) or 40 at the centre to 10 at the rim.
  glow.setColorAt(0, QColor(c.red(), c.green(), c.blue(), connected ? 90 : 40));
  glow.setColorAt(1, QColor(c.red(), c.green(), c.blue(), 10));
  p.setPen(QPen(c, 1.5));
  p.setBrush(glow);
  p.drawEllipse(b);
  // Plug: two prongs, body, cable.
  const qreal cx = b.center().x();
  const qreal top = b.top() + b.height() * 0.22;
  p.setPen(QPen(c, 1.6, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(cx - 2.5, top), QPointF(cx - 2.5, top + 4));
  p.drawLine(QPointF(cx + 2.5, top), QPointF(cx + 2.5, top + 4));
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  p.drawRoundedRect(QRectF(cx - 5, top + 4, 10, 6), 1.5, 1.5);
  p.setPen(QPen(c, 1.8, Qt::SolidLine, Qt::RoundCap));
  // The cable runs from the bottom of the plug body to 3 pixels above the circle's bottom.
  p.drawLine(QPointF(cx, top + 10), QPointF(cx, b.bottom() - 3));
  if (!connected) {
    p.setPen(QPen(QColor(200, 80, 70), 1.6, Qt::SolidLine, Qt::RoundCap));
    // A strike-through from lower left to upper right, inset 5 pixels, marks the disconnected
    // state.
    p.drawLine(QPointF(b.left() + 5, b.bottom() - 5), QPointF(b.right() - 5, b.top() + 5));
  }
}

void PaintDialogPanel(QPainter& p, const QRect& r) {
  QLinearGradient bg(r.topLeft(), r.bottomLeft());
  bg.setColorAt(0, QColor(62, 63, 68));
  bg.setColorAt(1, QColor(44, 45, 50));
  p.fillRect(r, bg);
  p.fillRect(QRect(r.left(), r.top(), r.width(), 3), kAccent);
  // Warning sign in the strip above the question (which starts at y 48).
  const QPointF apex(r.left() + 28, r.top() + 13);
  QPainterPath sign;
  sign.moveTo(apex);
  sign.lineTo(apex + QPointF(12, 22));
  sign.lineTo(apex + QPointF(-12, 22));
  sign.closeSubpath();
  p.setPen(QPen(kAccent, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(QColor(kAccent.red(), kAccent.green(), kAccent.blue(), 50));
  p.drawPath(sign);
  p.setPen(QPen(kTextBright, 2.2, Qt::SolidLine, Qt::RoundCap));
  // The exclamation bar spans 8 to 15 below the apex, with its dot at 19.
  p.drawLine(apex + QPointF(0, 8), apex + QPointF(0, 15));
  p.drawPoint(apex + QPointF(0, 19));
  p.setPen(QPen(QColor(255, 255, 255, 28), 1));
  p.drawLine(r.left() + 48, r.top() + 30, r.right() - 16, r.top() + 30);
  // The thin dark frame line.
  p.setPen(QPen(QColor(20, 20, 22), 1));
  p.setBrush(Qt::NoBrush);
  // The half-pixel inset puts the one-pixel frame on the outermost row and column of pixels.
  p.drawRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5));
}

QIcon ProgramIcon() {
  QIcon icon;
  QSvgRenderer svg(QStringLiteral(":/servoprog/servoprog.svg"));
  // If the resource cannot be read, the result is an empty icon.
  if (!svg.isValid()) return icon;
  // Each size is rendered from the vector image, so a system that asks for one of these sizes gets
  // a sharp raster instead of a scaled one.
  for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
    QPixmap pixmap(size, size);
    // A new QPixmap's contents are undefined, so it is cleared to transparent first.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    svg.render(&p);
    // The painter is ended before the pixmap goes into the icon, so nothing still paints on it.
    p.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

}  // namespace servoprog::pictures
