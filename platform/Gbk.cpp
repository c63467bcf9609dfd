#include "platform/Gbk.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <algorithm>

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
    // Every '?' in the bytes must come from a '?' in the text; any other is a substitution. The
    // converter also drops some characters without a trace (a lone surrogate, U+FFF8, a zero-width
    // space), which shows as bytes that do not decode to the text.
    if (out.count('?') != text.count(QLatin1Char('?')) || decode(out) != text) {
        for (qsizetype i = 0; i < text.size(); ++i) {
            const qsizetype len =
                (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) ? 2 : 1;
            const QString ch = text.mid(i, len);
            const QByteArray b = encodeLossy(ch);
            if (ch != QLatin1String("?") && (b == "?" || b.isEmpty()))
                throw EncodeError(QStringLiteral("字符“%1”不能用GBK编码").arg(ch).toStdString());
            i += len - 1;
        }
    }
    return out;
}

LossyEncoder::LossyEncoder()
    : encoder_(kCodec, QStringConverter::Flag::Stateless), decoder_(kCodec, QStringConverter::Flag::Stateless)
{
    if (!encoder_.isValid() || !decoder_.isValid())
        throw EncodeError("GBK codec unavailable");
}

bool LossyEncoder::append(QStringView text, QByteArray &out)
{
    const qsizetype start = out.size();
    out.resize(start + encoder_.requiredSpace(text.size()));
    char *end = encoder_.appendToBuffer(out.data() + start, text);
    out.truncate(end - out.constData());
    if (std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; }))
        return true;
    // What was lost shows as bytes that no longer read back as the text.
    return QString(decoder_.decode(QByteArrayView(out).sliced(start))) == text;
}

QString decode(const QByteArray &bytes)
{
    // The converter keeps a lead byte at the very end as the start of a character still to come and
    // drops it; a line feed after it can never be its trail, so it comes out as U+FFFD instead.
    QStringDecoder dec(kCodec, QStringConverter::Flag::Stateless);
    QString text = dec.decode(bytes + '\n');
    text.chop(1);
    return text;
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
