/*
 * Paints the application icon in code at several pixel sizes, each a rounded tile with two
 * opposite arrows, all laid out in one 16-unit square that the painter scales to the size wanted.
 */
#include "ui/AppIcon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace qv::ui {

namespace {

// One horizontal arrow across the tile at height y (in a 16-unit square), pointing right
// when `right`, else left.
void drawArrow(QPainter& painter, qreal y, bool right)
{
    const qreal tail = right ? 3.5 : 12.5;
    const qreal head = right ? 12.5 : 3.5;
    const qreal barb = right ? -3.0 : 3.0;
    painter.drawLine(QPointF(tail, y), QPointF(head, y));
    QPainterPath tip;
    // Pointing right, the tip reaches from x 13.5 back to 9.5, one unit past the end of the line.
    tip.moveTo(head + (right ? 1.0 : -1.0), y);
    tip.lineTo(head + barb, y - 2.5);
    tip.lineTo(head + barb, y + 2.5);
    tip.closeSubpath();
    painter.fillPath(tip, painter.pen().color());
}

QPixmap drawTile(int side)
{
    QPixmap pixmap(side, side);
    // A new pixmap's content is undefined, and the corners outside the rounded tile stay
    // unpainted.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(side / 16.0, side / 16.0);
    painter.setPen(QPen(QColor(0x10, 0x3a, 0x78), 0.8));
    painter.setBrush(QColor(0x2a, 0x6f, 0xd1));
    painter.drawRoundedRect(QRectF(0.5, 0.5, 15.0, 15.0), 3.0, 3.0);
    // drawArrow takes both line and tip colour from the current pen, so the pen is set before each
    // call.
    painter.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::FlatCap));
    drawArrow(painter, 5.5, true);
    painter.setPen(QPen(QColor(0xff, 0xd8, 0x4a), 1.6, Qt::SolidLine, Qt::FlatCap));
    drawArrow(painter, 10.5, false);
    return pixmap;
}

} // namespace

QIcon appIcon()
{
    QIcon icon;
    for (int side : {16, 22, 24, 32, 48})
        icon.addPixmap(drawTile(side));
    return icon;
}

} // namespace qv::ui
