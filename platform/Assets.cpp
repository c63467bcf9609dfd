/*
 * Loads JPEG background pictures from the program's resources, registering the resource bundle
 * once on first use and decoding the bytes through the jpeg helper.
 */
#include "platform/Assets.h"
#include "platform/Jpeg.h"

#include <QFile>

static void initAssets() { Q_INIT_RESOURCE(assets); }

namespace assets {

QPixmap background(const QString &name)
{
    // The static's initialiser runs initAssets exactly once.
    static const bool ready = (initAssets(), true);
    (void)ready;
    QFile file(QStringLiteral(":/assets/") + name);
    // A missing name throws PictureError naming the picture.
    if (!file.open(QIODevice::ReadOnly))
        throw PictureError(QStringLiteral("找不到图片 %1").arg(name).toStdString());
    return QPixmap::fromImage(jpeg::decode(file.readAll()));
}

} // namespace assets
