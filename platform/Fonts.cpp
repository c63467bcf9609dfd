/*
 * Provides Song-family fonts: substitute families for the Song name, and fonts of that family
 * sized in pixels or points.
 */
#include "platform/Fonts.h"

#include <QStringList>

namespace fonts {

namespace {
const QString kSong = QStringLiteral("宋体");
}

void installSongSubstitutes()
{
    // Where no 宋体 font is installed, Qt tries these families in order.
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

} // namespace fonts
