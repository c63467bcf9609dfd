#pragma once
// Pictures that ship inside the program (Qt resources), so it starts from any directory.
#include <QPixmap>
#include <QString>

namespace assets {
// A JPEG background picture from the resources, decoded through libjpeg.
QPixmap background(const QString &name);
} // namespace assets
