#pragma once
// Reading an ID picture from a file: JPEG through libjpeg (which refuses damaged data),
// everything else (BMP in practice) through Qt's readers.
#include "platform/Jpeg.h"

#include <QImage>
#include <QString>

// The file's content decides the decoder, not its extension. Throws PictureError with the
// loader's own message when the file is missing or is not a readable picture.
QImage loadPicture(const QString &path);
