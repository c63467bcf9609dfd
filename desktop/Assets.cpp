/*
 * Reads files from the compiled-in Qt resource under :/assets/, registering the resource once on
 * first use, and decodes them; a missing name throws PictureError.
 */
#include "desktop/Assets.h"
#include "platform/Jpeg.h"

#include <QFile>

static void initAssets() { Q_INIT_RESOURCE(assets); }

namespace assets {

namespace {
QByteArray resource(const QString &name)
{
    // A function-local static runs the registration once, on the first resource read.
    static const bool ready = (initAssets(), true);
    (void)ready;
    QFile file(QStringLiteral(":/assets/") + name);
    if (!file.open(QIODevice::ReadOnly))
        throw PictureError(QStringLiteral("找不到图片 %1").arg(name).toStdString());
    return file.readAll();
}
} // namespace

QPixmap background(const QString &name) { return QPixmap::fromImage(jpeg::decode(resource(name))); }

QPixmap icon(const QString &name)
{
    QPixmap pixmap;
    pixmap.loadFromData(resource(QStringLiteral("icons/") + name), "PNG");
    return pixmap;
}

const QString &styleSheet()
{
    // Read on the first call and kept for the life of the program; if reading throws, the next
    // call tries again.
    static const QString sheet = QString::fromUtf8(resource(QStringLiteral("desk.qss")));
    return sheet;
}

} // namespace assets
