/*
 * Turns a link State into the status text and tooltip the registration window shows, and reads a
 * pinned certificate fingerprint written as hex in the settings.
 */
#include "sync/LinkState.h"

namespace gatelink {

QString text(const State &state)
{
    switch (state.condition) {
    case Condition::Connecting:
        // Before the first contact, events already waiting are shown as a count rather than as
        // connecting.
        return state.pending > 0 ? QStringLiteral("同步: %1 条待发送").arg(state.pending) : QStringLiteral("同步: 正在连接");
    case Condition::InStep:
        return QStringLiteral("同步: 已同步");
    case Condition::Waiting:
        return QStringLiteral("同步: %1 条待发送").arg(state.pending);
    case Condition::Offline:
        return QStringLiteral("同步: %1 起无连接").arg(state.since.toString(QStringLiteral("HH:mm")));
    case Condition::TokenRefused:
        return QStringLiteral("同步: 令牌被拒绝");
    case Condition::TlsRefused:
        return QStringLiteral("同步: 服务器证书未通过验证");
    case Condition::Misconfigured:
        return QStringLiteral("同步: 设置有误");
    }
    // Reached only for a value outside the enumerators; the text is then empty.
    return {};
}

QString toolTip(const State &state)
{
    QString tip = QStringLiteral("待发送 %1 条").arg(state.pending);
    if (!state.detail.isEmpty())
        tip += QLatin1Char('\n') + state.detail;
    return tip;
}

std::optional<QByteArray> parseFingerprint(const QString &text)
{
    QString hex = text;
    // Colons and spaces are dropped first, so grouped and ungrouped forms both leave just the
    // digits, and 64 digits make the 32 bytes.
    hex.remove(QLatin1Char(':')).remove(QLatin1Char(' '));
    if (hex.size() != 64)
        return std::nullopt;
    for (const QChar c : hex) {
        const char16_t u = c.unicode();
        // Every character is checked here, so one non-hex character rejects the whole text instead
        // of reaching fromHex.
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F')))
            return std::nullopt;
    }
    return QByteArray::fromHex(hex.toLatin1());
}

} // namespace gatelink
