#pragma once
// Search keys: a car plate or a name typed in different ways at different gates (full-width through a
// Chinese input method, blanks, separators) reduced to one form, so that what is stored and what
// is searched for compare equal. Document numbers have theirs in data/CertCode.h.
#include <QString>

namespace plates {
// Full-width folded to ASCII, upper case, without blanks, dots (also the middle dot) or hyphens:
// "京a·123 45" and "京Ａ-12345" both become "京A12345".
QString normalise(const QString &plate);
} // namespace plates

namespace names {
// The same folding for comparing names: "张 三", "张三" and "张　三" meet, and so do "Li Ming",
// "li-ming" and "ＬＩ　ＭＩＮＧ"; the stored name keeps what was typed.
QString key(const QString &name);
} // namespace names
