#pragma once
// Passwords are kept as salted slow hashes (Argon2id); a typed password is checked against one.
#include <QString>

namespace passwords {
QString hash(const QString &password);
// True when the typed text, byte for byte, is the password behind the stored hash.
bool verify(const QString &typed, const QString &storedHash);
} // namespace passwords
