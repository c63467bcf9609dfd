#pragma once
// The desk's side of the upload link: one visit entry packed into the 332-byte record and sent
// once over TCP or UDP; the short reply decides the status text. No widgets here.
#include "model/VisitEntry.h"
#include "settings/SettingsInForce.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

struct UploadResult {
    bool ok = false;
    QString status;
    bool operator==(const UploadResult &) const = default;
};

namespace upload {
inline const QString kSocketError = QStringLiteral("通信异常");
inline const QString kConnectFailed = QStringLiteral("网络连接失败");
inline const QString kTimedOut = QStringLiteral("数据提交超时");
inline const QString kAccepted = QStringLiteral("数据提交成功");
inline const QString kRefused = QStringLiteral("数据提交失败");
inline const QString kBadAnswer = QStringLiteral("应答错误");

inline constexpr int kDefaultTimeOutSeconds = 2;
inline constexpr int kReplySize = 8;

// The reply wait in milliseconds: the setting, or the default for 0 or less.
int replyTimeoutMs(const UploadSettings &settings);
// The status text for an 8-byte reply buffer (read up to its first NUL).
UploadResult matchReply(const char (&reply)[kReplySize]);
} // namespace upload

// One exchange each over a fresh socket that is closed on every path.
UploadResult SubmitTcp(const QByteArray &record, const UploadSettings &settings);
UploadResult SubmitUdp(const QByteArray &record, const UploadSettings &settings);

// Whether the menu item "提交(服务器)" is offered: protocol 1 or 2, a dotted-decimal IPv4 server
// address other than 0.0.0.0 and a server port whose low 16 bits are not 0.
bool uploadEnabled(const UploadSettings &settings);

// The record of one visit entry: each uploaded field in its slot, as the entry writes it without
// its label's GBK bytes. The entry needs lines 0 to 13 (the picture line is not sent).
QByteArray BuildUploadRecord(const VisitEntry &entry);
