#pragma once
// The windows are set in "宋体". Where that family is not installed (Linux), it is served by
// AR PL UMing CN, a Song-style face, with Noto Serif CJK SC behind it.
#include <QFont>

class QWidget;

namespace fonts {
void installSongSubstitutes();
// "宋体" at the given pixel size.
QFont song(int pixelSize = 15);
// "宋体" at the given point size, for printing.
QFont songPoints(int pointSize);
// The look of every window that no background picture covers: "宋体" 15 px on light grey (232).
void applyPlainWindowLook(QWidget *window);
} // namespace fonts
