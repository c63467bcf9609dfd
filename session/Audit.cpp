#include "session/Audit.h"

#include "data/AuditLog.h"
#include "platform/Handler.h"
#include "session/DeskSession.h"

void DeskSession::auditFor(const QString &user, const QString &action, const QString &detail)
{
    // No window is named: a failure is told over whichever window is active.
    runReportedOnce(platform_, nullptr, auditFailures_, audit::kWriteFailed,
                    [&] { AuditLog().append(platform_.now(), user, action, detail); });
}

void DeskSession::audit(const QString &action, const QString &detail) { auditFor(user_.Username, action, detail); }
