#pragma once
// What the blocklist writes to the audit log: every stop, warning and override at the gate and
// every change an administrator makes to the list. Details name the serial number, the entry's
// number in the list (#id), how it matched and a typed reason; never the visitor's data.
// They are written through DeskSession::audit.
#include <QString>

namespace blocklistaudit {

inline const QString kStopped = QStringLiteral("黑名单拦截");
inline const QString kOverridden = QStringLiteral("黑名单放行");
inline const QString kWarned = QStringLiteral("黑名单姓名提示");
inline const QString kAmended = QStringLiteral("登记修改命中黑名单");
inline const QString kCheckFailed = QStringLiteral("黑名单无法检查");
inline const QString kAdded = QStringLiteral("黑名单新增");
inline const QString kChanged = QStringLiteral("黑名单修改");
inline const QString kRemoved = QStringLiteral("黑名单删除");
inline const QString kImported = QStringLiteral("黑名单导入");

// "黑名单#12"
QString entryKey(qint64 id);
// "站点黑名单#12": an entry of the site's list, numbered by the server.
QString siteEntryKey(qint64 id);

} // namespace blocklistaudit
