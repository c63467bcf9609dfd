#pragma once
// GBK (code page 936) at the edges of the system: the settings file, the upload record
// and every byte-length rule. Inside, text is QString.
#include <QByteArray>
#include <QString>
#include <QStringDecoder>
#include <QStringEncoder>
#include <stdexcept>

namespace gbk {

// Raised where the byte form matters and a character has no GBK form.
struct EncodeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Strict: throws EncodeError for a character GBK cannot hold.
QByteArray encode(const QString &text);
// Lenient: a character GBK cannot hold becomes '?', as the Windows code page does.
QByteArray encodeLossy(const QString &text);
// Lossy encoding of many texts with one converter (making one costs more than a short text).
class LossyEncoder {
public:
    LossyEncoder();
    // Appends the text's GBK bytes to `out`; false when a character GBK cannot hold was written
    // as '?' or dropped.
    bool append(QStringView text, QByteArray &out);

private:
    QStringEncoder encoder_;
    QStringDecoder decoder_;
};
// Decodes GBK bytes; invalid sequences become U+FFFD.
QString decode(const QByteArray &bytes);
// True when the bytes are well-formed GBK.
bool isValid(const QByteArray &bytes);
// Length of the text in GBK bytes (a character GBK cannot hold counts as one byte, as '?').
qsizetype byteLength(const QString &text);
// The longest prefix of the GBK bytes that is at most maxBytes long and does not split a
// two-byte character.
QByteArray cutAtCharBoundary(const QByteArray &bytes, qsizetype maxBytes);
// The text with its first labelBytes GBK bytes removed (a visit entry's value after its label).
QString dropLeadingBytes(const QString &text, qsizetype labelBytes);

} // namespace gbk
