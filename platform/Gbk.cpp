#include "platform/Gbk.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace gbk {

namespace {
constexpr auto kCodec = "GBK";

bool isLeadByte(unsigned char c) { return c >= 0x81 && c <= 0xFE; }
} // namespace

QByteArray encodeLossy(const QString &text)
{
    QStringEncoder enc(kCodec, QStringConverter::Flag::Stateless);
    if (!enc.isValid())
        throw EncodeError("GBK codec unavailable");
    // The converter substitutes '?' for a character it cannot map, as the code page does.
    QByteArray out = enc.encode(text);
    return out;
}

QByteArray encode(const QString &text)
{
    const QByteArray out = encodeLossy(text);
    // Every '?' in the bytes must come from a '?' in the text; any other is a substitution.
    if (out.count('?') != text.count(QLatin1Char('?'))) {
        for (qsizetype i = 0; i < text.size(); ++i) {
            const qsizetype len = (text.at(i).isHighSurrogate() && i + 1 < text.size()) ? 2 : 1;
            const QString ch = text.mid(i, len);
            if (ch != QLatin1String("?") && encodeLossy(ch) == "?")
                throw EncodeError(QStringLiteral("字符“%1”不能用GBK编码").arg(ch).toStdString());
            i += len - 1;
        }
    }
    return out;
}

QString decode(const QByteArray &bytes)
{
    QStringDecoder dec(kCodec);
    return dec.decode(bytes);
}

bool isValid(const QByteArray &bytes)
{
    QStringDecoder dec(kCodec, QStringConverter::Flag::Stateless);
    const QString text = dec.decode(bytes);
    return !dec.hasError() && !text.contains(QChar::ReplacementCharacter);
}

qsizetype byteLength(const QString &text) { return encodeLossy(text).size(); }

QByteArray cutAtCharBoundary(const QByteArray &bytes, qsizetype maxBytes)
{
    if (bytes.size() <= maxBytes)
        return bytes;
    qsizetype end = 0;
    while (end < bytes.size()) {
        const qsizetype step = isLeadByte(static_cast<unsigned char>(bytes[end])) && end + 1 < bytes.size() ? 2 : 1;
        if (end + step > maxBytes)
            break;
        end += step;
    }
    return bytes.left(end);
}

QString dropLeadingBytes(const QString &text, qsizetype labelBytes)
{
    return decode(encodeLossy(text).mid(labelBytes));
}

} // namespace gbk
