// Draws the small pictures of the desk's controls into PNG files: the three picture buttons of the
// entry form (16 x 16) and the three node images of the query window's result tree (20 x 20).
// Run once when the artwork changes: make_icons OUTDIR (the files go to assets/icons).
#include <QDir>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <cstdio>

namespace {

enum class Glyph { Scan, Open, Zoom };

// The 16 x 16 glyphs of the three picture buttons.
QPixmap pictureButtonGlyph(Glyph glyph)
{
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(30, 60, 110), 1.2));
    switch (glyph) {
    case Glyph::Scan: // a flatbed with its light bar
        p.setBrush(QColor(200, 215, 235));
        p.drawRect(QRectF(1.5, 6.5, 13, 7));
        p.setPen(QPen(QColor(40, 160, 60), 2));
        p.drawLine(QPointF(3, 4), QPointF(13, 4));
        break;
    case Glyph::Open: // a folder
        p.setBrush(QColor(240, 200, 90));
        p.drawRect(QRectF(1.5, 4.5, 13, 9));
        p.drawRect(QRectF(1.5, 2.5, 5, 2));
        break;
    case Glyph::Zoom: // a magnifier
        p.setBrush(QColor(220, 235, 250));
        p.drawEllipse(QRectF(1.5, 1.5, 9, 9));
        p.setPen(QPen(QColor(30, 60, 110), 2.2));
        p.drawLine(QPointF(9.5, 9.5), QPointF(14.5, 14.5));
        break;
    }
    return pm;
}


constexpr int kSize = 20;
enum Kind { Record, Date, Guard };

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

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_icons OUTDIR\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    const std::pair<const char *, QPixmap> pictures[] = {
        {"scan.png", pictureButtonGlyph(Glyph::Scan)}, {"open.png", pictureButtonGlyph(Glyph::Open)},
        {"zoom.png", pictureButtonGlyph(Glyph::Zoom)}, {"node-record.png", draw(Record)},
        {"node-date.png", draw(Date)},                 {"node-guard.png", draw(Guard)},
    };
    for (const auto &[name, pixmap] : pictures)
        if (!pixmap.save(out.filePath(QString::fromLatin1(name)))) {
            std::fprintf(stderr, "cannot write %s\n", name);
            return 1;
        }
    return 0;
}
