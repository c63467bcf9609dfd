#include "data/Normalise.h"

namespace {

// U+FF01..U+FF5E are the full-width forms of ASCII '!'..'~'; U+3000 is the ideographic space.
QChar foldWidth(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= 0xFF01 && u <= 0xFF5E)
        return QChar(char16_t(u - 0xFEE0));
    if (u == 0x3000)
        return QLatin1Char(' ');
    return c;
}

QString foldedTrimmed(const QString &s)
{
    QString out;
    out.reserve(s.size());
    for (QChar c : s)
        out += foldWidth(c);
    return out.trimmed();
}

// Width folded, ASCII upper case, separators and blanks gone.
QString compact(const QString &text)
{
    static const QString kDropped = QStringLiteral(" \t.-\u00B7\u30FB\u2022\u2010\u2011\u2012\u2013\u2014\u2212");
    QString out;
    for (QChar c : foldedTrimmed(text)) {
        if (kDropped.contains(c) || c.isSpace())
            continue;
        out += c.unicode() < 0x80 ? c.toUpper() : c;
    }
    return out;
}

} // namespace

namespace plates {
QString normalise(const QString &plate) { return compact(plate); }
} // namespace plates

namespace names {
QString key(const QString &name) { return compact(name); }
} // namespace names
