/*
 * Makes and checks 26-digit pass codes. make() turns the serial's date and time into 14 digits,
 * appends the gate as 4 digits, then adds an 8-digit check computed from those 18 digits with
 * HMAC-SHA256 under the key. parse() reads the serial and gate back without the key; verify()
 * parses and then recomputes the check. readKey() and newKey() supply the 32-byte key.
 */
#include "model/PassCode.h"

#include <QDate>
#include <QFile>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QTime>
#include <QtEndian>

#include <stdexcept>

namespace passcode {

namespace {

constexpr int kSerialDigits = 14;
constexpr int kSignedDigits = 18; // serial and gate

// Date and time apart: a serial names the desk's wall clock, whatever the time zone's gaps.
struct Moment {
    QDate date;
    QTime time;
    bool valid() const { return date.isValid() && time.isValid(); }
};

Moment fromSerial(const QString &serial)
{
    // A serial has 19 characters: the date in the first 10, a dash, then the time from position 11
    // as HH-mm-ss.
    if (serial.size() != 19)
        return {};
    return {QDate::fromString(serial.left(10), QStringLiteral("yyyy-MM-dd")), QTime::fromString(serial.mid(11), QStringLiteral("HH-mm-ss"))};
}

Moment fromDigits(const QString &digits)
{
    return {QDate::fromString(digits.left(8), QStringLiteral("yyyyMMdd")), QTime::fromString(digits.mid(8, 6), QStringLiteral("HHmmss"))};
}

bool allDigits(const QString &s)
{
    for (const QChar c : s)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

QString check(const QString &signedDigits, const QByteArray &key)
{
    // The first four MAC bytes are read big-endian, reduced modulo 10^8 and zero-padded, so a
    // remainder of 4521 becomes "00004521".
    const QByteArray mac = QMessageAuthenticationCode::hash(signedDigits.toLatin1(), key, QCryptographicHash::Sha256);
    const quint32 first = qFromBigEndian<quint32>(mac.constData());
    return QStringLiteral("%1").arg(first % 100000000u, 8, 10, QLatin1Char('0'));
}

} // namespace

std::optional<QByteArray> readKey(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // One byte more than a key: a longer file is no key either.
    const QByteArray key = file.read(kKeyBytes + 1);
    // A file shorter than the key, or long enough that the read returns 33 bytes, is rejected.
    if (key.size() != kKeyBytes)
        return std::nullopt;
    return key;
}

QByteArray newKey()
{
    QByteArray key(kKeyBytes, Qt::Uninitialized);
    // Fills the buffer as 32-bit words: 32 bytes are 8 words.
    QRandomGenerator::system()->generate(reinterpret_cast<quint32 *>(key.data()), reinterpret_cast<quint32 *>(key.data() + kKeyBytes));
    return key;
}

QString make(const QString &serial, int gate, const QByteArray &key)
{
    const Moment at = fromSerial(serial);
    // The 0..9999 range keeps the gate at exactly 4 digits, so the code is always 26 digits long.
    if (!at.valid() || gate < 0 || gate > 9999)
        throw std::invalid_argument("a pass code needs a serial yyyy-MM-dd-HH-mm-ss and a gate 0..9999");
    const QString head = at.date.toString(QStringLiteral("yyyyMMdd")) + at.time.toString(QStringLiteral("HHmmss"))
                         + QStringLiteral("%1").arg(gate, 4, 10, QLatin1Char('0'));
    return head + check(head, key);
}

std::optional<Pass> parse(const QString &digits)
{
    if (digits.size() != kLength || !allDigits(digits))
        return std::nullopt;
    const Moment at = fromDigits(digits);
    if (!at.valid())
        return std::nullopt;
    // The check digits are not tested here. The gate is digits 14 to 17, so "0042" gives 42.
    return Pass{at.date.toString(QStringLiteral("yyyy-MM-dd")) + QLatin1Char('-') + at.time.toString(QStringLiteral("HH-mm-ss")),
                digits.mid(kSerialDigits, 4).toInt()};
}

bool verify(const QString &digits, const QByteArray &key)
{
    // The check is compared whole; its digits say nothing of the key.
    return parse(digits) && check(digits.left(kSignedDigits), key) == digits.mid(kSignedDigits);
}

} // namespace passcode
