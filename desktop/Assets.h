#pragma once
// Pictures that ship inside the program (Qt resources), so it starts from any directory.
#include <QPixmap>
#include <QString>

namespace assets {
// A JPEG background picture from the resources, decoded through libjpeg.
QPixmap background(const QString &name);
// A small PNG picture of a control from the resources' icons folder ("scan.png").
QPixmap icon(const QString &name);
// The style sheet of the desk's windows (assets/desk.qss); each window sets it on itself.
const QString &styleSheet();
} // namespace assets
