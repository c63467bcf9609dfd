/*
 * hash() runs crypto_pwhash_str with the interactive limits and returns the ASCII string it
 * writes, which carries the salt and parameters. verify() hands that string back to
 * crypto_pwhash_str_verify, which reads the parameters from it. Both first make sure libsodium has
 * been initialised.
 */
#include "data/Passwords.h"

#include <sodium.h>
#include <stdexcept>

namespace passwords {

namespace {
void ensureSodium()
{
    // A function-local static is computed once, so a failed initialisation is remembered and every
    // later call throws as well.
    static const bool ready = sodium_init() >= 0;
    if (!ready)
        throw std::runtime_error("libsodium could not be initialised");
}
// Interactive limits: a sign-in takes a fraction of a second on the gate PC.
constexpr unsigned long long kOps = crypto_pwhash_OPSLIMIT_INTERACTIVE;
constexpr size_t kMem = crypto_pwhash_MEMLIMIT_INTERACTIVE;
} // namespace

QString hash(const QString &password)
{
    ensureSodium();
    const QByteArray pw = password.toUtf8();
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, pw.constData(), pw.size(), kOps, kMem) != 0)
        throw std::runtime_error("out of memory while hashing a password");
    // libsodium writes a NUL-terminated ASCII string, so converting it from Latin-1 keeps it byte
    // for byte.
    return QString::fromLatin1(out);
}

bool verify(const QString &typed, const QString &storedHash)
{
    ensureSodium();
    const QByteArray pw = typed.toUtf8();
    const QByteArray stored = storedHash.toLatin1();
    // An empty value, or one too long to fit libsodium's string buffer with its terminator, is
    // refused before libsodium sees it.
    if (stored.isEmpty() || stored.size() >= crypto_pwhash_STRBYTES)
        return false;
    return crypto_pwhash_str_verify(stored.constData(), pw.constData(), pw.size()) == 0;
}

} // namespace passwords
