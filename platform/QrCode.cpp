#include "platform/QrCode.h"

#include <qrencode.h>

#include <memory>
#include <stdexcept>

QrModules qrEncode(const QByteArray &text)
{
    // The encoder splits the text into its modes itself: a run of digits goes in numeric mode,
    // which makes the smallest code.
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(QRcode_encodeString(text.constData(), 0, QR_ECLEVEL_M, QR_MODE_8, 1),
                                                               &QRcode_free);
    if (!code)
        throw std::runtime_error("QR code cannot hold this text");
    QrModules m;
    m.size = code->width;
    m.dark.resize(std::size_t(m.size) * std::size_t(m.size));
    for (std::size_t i = 0; i < m.dark.size(); ++i)
        m.dark[i] = code->data[i] & 1;
    return m;
}
