/*
 * Turns blocklist entry ids into the keys that audit details name them by.
 */
#include "session/BlocklistAudit.h"

namespace blocklistaudit {

QString entryKey(qint64 id) { return QStringLiteral("黑名单#%1").arg(id); }

QString siteEntryKey(qint64 id) { return QStringLiteral("站点黑名单#%1").arg(id); }

} // namespace blocklistaudit
