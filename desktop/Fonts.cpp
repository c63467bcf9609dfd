/*
 * Names the "宋体" family, maps it to installed substitutes, makes fonts of it by pixel or point
 * size, and gives plain windows their font and grey background.
 */
#include "desktop/Fonts.h"
#include "desktop/Palette.h"

#include <QPalette>
#include <QStringList>
#include <QWidget>

namespace fonts {

namespace {
const QString kSong = QStringLiteral("宋体");
}

void installSongSubstitutes()
{
    // The substitutes are tried in this order wherever "宋体" itself is missing.
    QFont::insertSubstitutions(kSong, QStringList{QStringLiteral("AR PL UMing CN"), QStringLiteral("Noto Serif CJK SC")});
}

QFont song(int pixelSize)
{
    QFont f(kSong);
    f.setPixelSize(pixelSize);
    return f;
}

QFont songPoints(int pointSize)
{
    QFont f(kSong);
    f.setPointSize(pointSize);
    return f;
}

void applyPlainWindowLook(QWidget *window)
{
    window->setFont(song());
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, colours::kPlainWindow);
    window->setPalette(palette);
    // Without auto-fill, the palette's Window colour would not be painted behind the window.
    window->setAutoFillBackground(true);
}

} // namespace fonts
