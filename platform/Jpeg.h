#pragma once
// JPEG decoding through libjpeg's own API. Unlike Qt's loader it fails on damaged or truncated
// data instead of returning a partly grey picture.
#include <QByteArray>
#include <QImage>
#include <QString>
#include <stdexcept>

struct PictureError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

namespace jpeg {
// Throws PictureError with libjpeg's own message.
QImage decode(const QByteArray &data);
bool looksLikeJpeg(const QByteArray &data);
} // namespace jpeg
