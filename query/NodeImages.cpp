#include "query/NodeImages.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <array>

namespace nodeimages {
namespace {

QPixmap draw(Kind kind)
{
    QPixmap pixmap(kSize, kSize);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    switch (kind) {
    case Record: // a filled-in card with a folded corner and three lines of writing
        p.setPen(QPen(QColor(40, 70, 120), 1));
        p.setBrush(QColor(250, 250, 235));
        p.drawPolygon(QPolygonF({QPointF(3.5, 1.5), QPointF(13.5, 1.5), QPointF(16.5, 4.5), QPointF(16.5, 18.5), QPointF(3.5, 18.5)}));
        p.drawLine(QPointF(13.5, 1.5), QPointF(13.5, 4.5));
        p.drawLine(QPointF(13.5, 4.5), QPointF(16.5, 4.5));
        p.setPen(QPen(QColor(200, 40, 40), 1.2));
        for (double y : {8.0, 11.5, 15.0})
            p.drawLine(QPointF(6, y), QPointF(14, y));
        break;
    case Date: // a calendar leaf: red header, two rings, a grid of days
        p.setPen(QPen(QColor(90, 90, 90), 1));
        p.setBrush(Qt::white);
        p.drawRect(QRectF(2.5, 3.5, 15, 14));
        p.setBrush(QColor(210, 50, 40));
        p.drawRect(QRectF(2.5, 3.5, 15, 4));
        p.setPen(QPen(QColor(60, 60, 60), 1.5));
        p.drawLine(QPointF(6.5, 1.5), QPointF(6.5, 5));
        p.drawLine(QPointF(13.5, 1.5), QPointF(13.5, 5));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(70, 90, 140));
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 4; ++col)
                p.drawRect(QRectF(4.5 + col * 3, 9.5 + row * 2.6, 2, 1.6));
        break;
    case Guard: { // head with a peaked cap over a uniform's shoulders
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(30, 60, 110));
        QPainterPath shoulders;
        shoulders.moveTo(2, 19);
        shoulders.cubicTo(2, 13, 6, 12, 10, 12);
        shoulders.cubicTo(14, 12, 18, 13, 18, 19);
        shoulders.closeSubpath();
        p.drawPath(shoulders);
        p.setBrush(QColor(245, 205, 160));
        p.drawEllipse(QRectF(6, 4, 8, 8));
        p.setBrush(QColor(30, 60, 110));
        p.drawRect(QRectF(5.5, 2.5, 9, 3));
        p.drawRect(QRectF(4.5, 5, 11, 1.2));
        p.setBrush(QColor(240, 200, 40));
        p.drawEllipse(QRectF(9, 3, 2, 2));
        break;
    }
    }
    return pixmap;
}

} // namespace

namespace {
// The same picture for a selected node: without its own selected pixmap, the style tints it.
QIcon iconOf(Kind kind)
{
    const QPixmap pixmap = draw(kind);
    QIcon icon(pixmap);
    icon.addPixmap(pixmap, QIcon::Selected);
    return icon;
}
} // namespace

const QIcon &icon(Kind kind)
{
    static const std::array<QIcon, 3> icons{iconOf(Record), iconOf(Date), iconOf(Guard)};
    return icons[std::size_t(kind)];
}

} // namespace nodeimages
