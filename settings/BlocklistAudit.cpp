/*
 * Formats blocklist entry keys and writes blocklist events to the audit log under the signed-in
 * user's name; a std::exception from the write becomes a warning over parent, not a throw.
 */
#include "settings/BlocklistAudit.h"

#include "data/AuditLog.h"
#include "platform/Handler.h"
#include "settings/DeskSession.h"

namespace blocklistaudit {

QString entryKey(qint64 id) { return QStringLiteral("黑名单#%1").arg(id); }

void record(Platform &platform, QWidget *parent, DeskSession &session, const QString &action, const QString &detail)
{
    try {
        AuditLog().append(platform.now(), session.user().Username, action, detail);
    } catch (const std::exception &e) {
        platform.message(parent, QStringLiteral("审计日志写入失败：") + errorText(e), Platform::Icon::Warning);
    }
}

} // namespace blocklistaudit
