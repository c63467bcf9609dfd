// Draws the two background pictures (sign-in 500 x 350, registration 800 x 600) into JPEG files.
// Run once when the artwork changes: make_backgrounds OUTDIR
#include <QApplication>
#include <QFont>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace {

// The font is chosen by family name; if that family is not installed, Qt falls back to another
// font.
QFont song(int px, bool bold = false)
{
    QFont f(QStringLiteral("AR PL UMing CN"));
    f.setPixelSize(px);
    f.setBold(bold);
    return f;
}

void fillBackdrop(QPainter &p, const QRect &r)
{
    // The gradient runs from the top-left to the bottom-right corner, lighter blue to darker.
    QLinearGradient g(r.topLeft(), r.bottomRight());
    g.setColorAt(0, QColor(22, 58, 110));
    g.setColorAt(1, QColor(10, 30, 64));
    p.fillRect(r, g);
    p.setPen(QColor(255, 255, 255, 18));
    for (int x = -r.height(); x < r.width(); x += 24)
        p.drawLine(x, r.height(), x + r.height(), 0);
}

void caption(QPainter &p, int x, int y, const QString &text, int px = 15, QColor c = Qt::white)
{
    p.setFont(song(px));
    p.setPen(c);
    // The box is 400 px wide and px + 6 px tall, with text aligned to its top left.
    p.drawText(QRect(x, y, 400, px + 6), Qt::AlignLeft | Qt::AlignTop, text);
}

void panel(QPainter &p, const QRect &r, const QString &heading)
{
    p.setPen(QPen(QColor(160, 190, 230), 1));
    p.setBrush(QColor(255, 255, 255, 22));
    p.drawRoundedRect(r, 6, 6);
    p.setBrush(QColor(40, 90, 160));
    // The heading tab is 24 px high and starts 12 px above the panel, so the panel's top edge runs
    // through its middle.
    const QRect head(r.left() + 10, r.top() - 12, 100, 24);
    p.drawRoundedRect(head, 4, 4);
    p.setFont(song(15, true));
    p.setPen(Qt::white);
    p.drawText(head, Qt::AlignCenter, heading);
}

QImage loginPicture()
{
    // 500 x 350 matches the sign-in window's fixed size.
    QImage img(500, 350, QImage::Format_RGB32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    fillBackdrop(p, img.rect());
    p.setFont(song(30, true));
    p.setPen(Qt::white);
    p.drawText(QRect(0, 50, 500, 44), Qt::AlignCenter, QStringLiteral("门卫来访登记系统"));
    p.setPen(QPen(QColor(160, 190, 230), 1));
    p.drawLine(90, 110, 410, 110);
    p.setBrush(QColor(255, 255, 255, 22));
    // A translucent box sits behind the two captions where the name and password boxes go.
    p.drawRoundedRect(QRect(150, 160, 270, 90), 8, 8);
    caption(p, 170, 178, QStringLiteral("值班员"));
    caption(p, 185, 214, QStringLiteral("密码"));
    return img;
}

QImage mainPicture()
{
    QImage img(800, 600, QImage::Format_RGB32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    fillBackdrop(p, img.rect());
    // A light header for the title and the date (default black text), a light footer for the
    // unit name (dark red text); the body stays dark for the white captions.
    const QColor light(226, 234, 245);
    // A light header 88 px tall and a light footer 34 px tall at the bottom (566 to 600).
    p.fillRect(QRect(0, 0, 800, 88), light);
    p.fillRect(QRect(0, 566, 800, 34), light);
    // A gold 3 px rule over the header's lower edge, rows 86 to 88.
    p.fillRect(QRect(0, 86, 800, 3), QColor(200, 150, 40));
    p.setFont(song(26, true));
    p.setPen(QColor(22, 58, 110));
    p.drawText(QRect(24, 20, 500, 44), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("门卫来访登记系统"));
    caption(p, 580, 68, QStringLiteral("日期:"), 15, QColor(22, 58, 110));
    caption(p, 20, 100, QStringLiteral("值班警卫:"));
    caption(p, 24, 574, QStringLiteral("单位名称"), 15, QColor(22, 58, 110));
    panel(p, QRect(20, 140, 405, 420), QStringLiteral("来访登记"));
    panel(p, QRect(436, 140, 345, 262), QStringLiteral("正在访问"));
    panel(p, QRect(436, 420, 345, 142), QStringLiteral("日志"));
    // The exit symbol; the desk treats 767..791 x 5..35 as its hot spot.
    const QRect exit(767, 8, 24, 24);
    p.setPen(QPen(Qt::white, 2));
    p.setBrush(QColor(190, 40, 40));
    // The circle covers 767..791 x 8..32, inside the hot spot given above.
    p.drawEllipse(exit);
    // The cross is inset 7 px from the circle's box on each side.
    p.drawLine(exit.left() + 7, exit.top() + 7, exit.right() - 7, exit.bottom() - 7);
    p.drawLine(exit.right() - 7, exit.top() + 7, exit.left() + 7, exit.bottom() - 7);
    return img;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // Without an argument the pictures go to the current directory.
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    // main.jpg is written only if login.jpg was saved; either failure gives status 1. Both use
    // JPEG quality 92.
    return loginPicture().save(out + QStringLiteral("/login.jpg"), "JPG", 92) && mainPicture().save(out + QStringLiteral("/main.jpg"), "JPG", 92)
               ? 0
               : 1;
}
