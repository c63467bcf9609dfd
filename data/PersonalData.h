#pragma once
// How a visitor's document number is shown where the privacy settings ask for masking.
#include <QString>

namespace personal {
// An 18-character number keeps its first 6 and last 4 characters ("110105********002X"); a
// shorter one its first 2 and last 2; the rest become '*'. Four characters or fewer stay as they are.
QString maskCertCode(const QString &code);
// The number as shown: masked when `mask` is set, otherwise unchanged.
inline QString shownCertCode(const QString &code, bool mask) { return mask ? maskCertCode(code) : code; }
} // namespace personal
