// The pass code: 26 digits that say the entry and the gate, checked with the installation's key.
#include "model/PassCode.h"

#include <QFile>
#include <QMessageAuthenticationCode>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// A 32-byte key, the length readKey accepts and kKeyBytes holds, so codes made with it match what
// an installation's key file would give.
const QByteArray kKey = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");

TEST(PassCode, IsTheSerialTheGateAndAnHmacCheck)
{
    // Serial 2026-12-13-15-02-07 with gate 3 gives 20261213150207 (14 digits), then 0003 (the gate
    // padded to four), then 8 check digits: 26 in all.
    const QString code = passcode::make(QStringLiteral("2026-12-13-15-02-07"), 3, kKey);
    ASSERT_EQ(code.size(), passcode::kLength);
    EXPECT_EQ(code.left(18), QStringLiteral("202612131502070003"));
    // The check computed here independently: HMAC-SHA256 of the first 18 digits, the first four
    // bytes big-endian, mod 10^8.
    const QByteArray mac = QMessageAuthenticationCode::hash("202612131502070003", kKey, QCryptographicHash::Sha256);
    // Each byte is cast to quint8 before widening, so a byte of 0x80 or more is not sign-extended
    // into the higher bits.
    const quint32 first = (quint32(quint8(mac[0])) << 24) | (quint32(quint8(mac[1])) << 16) | (quint32(quint8(mac[2])) << 8) | quint8(mac[3]);
    // The check is that 32-bit value mod 100000000, zero-padded to eight digits, so a small
    // remainder such as 42 reads 00000042.
    EXPECT_EQ(code.mid(18), QStringLiteral("%1").arg(first % 100000000u, 8, 10, QLatin1Char('0')));

    const std::optional<passcode::Pass> pass = passcode::parse(code);
    ASSERT_TRUE(pass);
    EXPECT_EQ(pass->serial, QStringLiteral("2026-12-13-15-02-07"));
    EXPECT_EQ(pass->gate, 3);
    EXPECT_TRUE(passcode::verify(code, kKey));
}

TEST(PassCode, RoundTripsAcrossSerialsAndGates)
{
    const struct {
        const char *serial;
        int gate;
    } cases[] = {{"2026-12-13-00-00-00", 0}, {"1999-01-01-23-59-59", 9999}, {"2024-02-29-12-30-45", 42}, {"2026-03-29-02-30-00", 1}};
    for (const auto &c : cases) {
        const QString code = passcode::make(QLatin1String(c.serial), c.gate, kKey);
        const std::optional<passcode::Pass> pass = passcode::parse(code);
        ASSERT_TRUE(pass) << c.serial;
        EXPECT_EQ(pass->serial, QLatin1String(c.serial));
        EXPECT_EQ(pass->gate, c.gate) << c.serial;
        EXPECT_TRUE(passcode::verify(code, kKey)) << c.serial;
    }
}

TEST(PassCode, EveryChangedDigitIsRefused)
{
    const QString code = passcode::make(QStringLiteral("2026-12-13-15-02-07"), 3, kKey);
    for (int at = 0; at < code.size(); ++at)
        for (int step = 1; step <= 9; ++step) {
            QString edited = code;
            // Steps 1 to 9 mod 10 turn each position into each of the other nine digits: 26 × 9 =
            // 234 edits, which touch the serial, the gate or the check.
            edited[at] = QLatin1Char('0' + (code[at].digitValue() + step) % 10);
            EXPECT_FALSE(passcode::verify(edited, kKey)) << edited.toStdString();
        }
}

TEST(PassCode, AnotherKeyAndMalformedCodesAreRefused)
{
    const QString code = passcode::make(QStringLiteral("2026-12-13-15-02-07"), 3, kKey);
    QByteArray other = kKey;
    // Flipping the low bit of the last byte keeps the length at 32, so only the key's content
    // differs.
    other[31] = char(other[31] ^ 1);
    EXPECT_FALSE(passcode::verify(code, other));

    // The list holds 25 and 27 digits, the empty string, 16 digits, a letter inside the check and
    // a non-ASCII digit; the last two are 26 ASCII digits naming no valid moment.
    const QString malformed[] = {code.left(25), code + QLatin1Char('0'), QString(), code.left(16),
                                 QString(code).replace(20, 1, QLatin1Char('a')), QString(code).replace(0, 1, QChar(0xff11)), // a full-width 1
                                 QStringLiteral("20261332150207000312345678"), // the 32nd day of a 13th month
                                 QStringLiteral("20261213256107000312345678")};
    for (const QString &m : malformed) {
        EXPECT_FALSE(passcode::parse(m)) << m.toStdString();
        EXPECT_FALSE(passcode::verify(m, kKey)) << m.toStdString();
    }
    // make refuses a serial without seconds, gates outside 0 to 9999, a day that does not exist,
    // and an empty serial.
    for (const auto &[serial, gate] : {std::pair{"2026-12-13-15-02", 0}, {"2026-12-13-15-02-07", 10000}, {"2026-12-13-15-02-07", -1},
                                        {"2026-02-30-15-02-07", 0}, {"", 0}})
        EXPECT_THROW(passcode::make(QLatin1String(serial), gate, kKey), std::invalid_argument) << serial << ' ' << gate;
}

TEST(PassCode, OnlyAKeyOfThirtyTwoBytesIsAKey)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("passkey"));
    // A missing file gives no key, as do files of the wrong length below.
    EXPECT_FALSE(passcode::readKey(path)) << "no file";
    // 32 comes last, so the file left behind holds exactly kKey for the read at the end.
    for (const int size : {0, 31, 33, 32}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The first size bytes of kKey written twice; at 32 this is kKey itself.
        f.write(kKey.repeated(2).left(size));
        f.close();
        EXPECT_EQ(passcode::readKey(path).has_value(), size == 32) << size;
    }
    EXPECT_EQ(passcode::readKey(path).value_or(QByteArray()), kKey);
    const QByteArray a = passcode::newKey(), b = passcode::newKey();
    EXPECT_EQ(a.size(), passcode::kKeyBytes);
    // Two calls give different bytes, so newKey does not return one fixed key.
    EXPECT_NE(a, b);
}

} // namespace
