#pragma once
// The code printed on a visitor pass as a QR code: 26 digits, so that a keyboard-mode scanner can
// type it through any input method. The entry's serial (14 digits), the gate's number at the visit
// server (4 digits, 0 without one) and an 8-digit check made with this installation's own key, so
// that a pass cannot be made up from a serial seen on another.
#include <QByteArray>
#include <QString>
#include <optional>

namespace passcode {

inline constexpr int kLength = 26;
inline constexpr int kKeyBytes = 32;
// Written by gatedesk-init, owner-only; never by the desk. Without it passes carry no code.
inline const QString kKeyFile = QStringLiteral("gdata/passkey");

// The key in `path`, or nothing when there is none or it is not a key (wrong length).
std::optional<QByteArray> readKey(const QString &path = kKeyFile);
// A fresh key from the system's random source.
QByteArray newKey();

// The code of the entry `serial` ("yyyy-MM-dd-HH-mm-ss") at gate `gate` (0..9999). Throws
// std::invalid_argument for a serial or gate it cannot hold.
QString make(const QString &serial, int gate, const QByteArray &key);

struct Pass {
    QString serial; // "yyyy-MM-dd-HH-mm-ss"
    int gate = 0;
};
// What a code says, unchecked: nothing unless it is 26 digits naming a real moment. A pass of
// another gate can be read, but only that gate's key can check it.
std::optional<Pass> parse(const QString &digits);
// The code is one made with `key`.
bool verify(const QString &digits, const QByteArray &key);

} // namespace passcode
