/*
 * Masks a document number by keeping a head and a tail whose lengths depend on whether it has at
 * least 18 characters.
 */
#include "data/PersonalData.h"

namespace personal {

QString maskCertCode(const QString &code)
{
    const bool full = code.size() >= 18;
    const int head = full ? 6 : 2;
    const int tail = full ? 4 : 2;
    if (code.size() <= head + tail)
        return code;
    return code.left(head) + QString(code.size() - head - tail, QLatin1Char('*')) + code.right(tail);
}

} // namespace personal
