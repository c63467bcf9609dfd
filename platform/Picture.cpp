/*
 * Reads the whole file into memory first. Data starting with the JPEG signature goes to the
 * libjpeg decoder; anything else goes to QImageReader over an in-memory buffer, which detects the
 * format from the bytes.
 */
#include "platform/Picture.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>

QImage loadPicture(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw PictureError(QStringLiteral("Cannot open picture %1: %2").arg(path, file.errorString()).toStdString());
    QByteArray data = file.readAll();
    if (jpeg::looksLikeJpeg(data))
        return jpeg::decode(data);

    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    QImage image;
    if (!reader.read(&image))
        throw PictureError(QStringLiteral("Cannot read picture %1: %2").arg(path, reader.errorString()).toStdString());
    return image;
}
