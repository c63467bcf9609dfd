#pragma once
// What the desk's link to the visit server is set up with ([SYNC] in sysst.ini) and the state it
// is in, as the registration window shows it. No network here: plain values and their texts.
#include <QByteArray>
#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <optional>

namespace gatelink {

struct Settings {
    QString server; // "http://host:port" or "https://…"; empty: no link
    QString token;
    int intervalSeconds = 10; // how often the blocklist is fetched, and the longest back-off
    QString caFile;           // a PEM file of CAs trusted beside the system's
    QString fingerprint;      // SHA-256 of the server's certificate: only that certificate is accepted
    bool enabled() const { return !server.trimmed().isEmpty(); }
};

enum class Condition {
    Connecting,   // not yet heard from the server this run
    InStep,       // the last call went through and nothing waits
    Waiting,      // events wait to be sent
    Offline,      // the server cannot be reached (or fails) since `since`
    TokenRefused, // 401: the token is wrong or revoked
    TlsRefused,   // the server's certificate is not trusted (or not the pinned one)
    Misconfigured // [SYNC] cannot be used as written (address, fingerprint, CA file) or the outbox cannot be read
};

struct State {
    Condition condition = Condition::Connecting;
    int pending = 0;  // events in the outbox
    QDateTime since;  // Offline: the last contact (or the link's start when there was none)
    QString detail;   // why, for the tooltip
    bool operator==(const State &) const = default;
};

// "同步: 已同步", "同步: 3 条待发送", "同步: 14:05 起无连接", "同步: 令牌被拒绝", …
QString text(const State &state);
// The tooltip: the number waiting and the reason of a failure.
QString toolTip(const State &state);

// The 32 bytes of a fingerprint written as hex digits, with or without colons (or spaces);
// nothing when it is not 64 hex digits.
std::optional<QByteArray> parseFingerprint(const QString &text);

} // namespace gatelink

Q_DECLARE_METATYPE(gatelink::State)
