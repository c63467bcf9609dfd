#pragma once
// Memos keep their line breaks as CR LF, the form the tables and the upload record carry.
#include <QString>

namespace linebreaks {
inline QString toCrlf(QString text)
{
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
}
inline QString fromCrlf(QString text) { return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")); }
} // namespace linebreaks
