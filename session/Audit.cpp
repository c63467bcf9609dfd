#include "session/Audit.h"

#include "data/AuditLog.h"
#include "platform/Handler.h"
#include "session/DeskSession.h"

namespace audit {

void recordFor(Platform &platform, QWidget *parent, DeskSession &session, const QString &user, const QString &action,
               const QString &detail)
{
    runReportedOnce(platform, parent, session.auditFailures(), kWriteFailed,
                    [&] { AuditLog().append(platform.now(), user, action, detail); });
}

void record(Platform &platform, QWidget *parent, DeskSession &session, const QString &action, const QString &detail)
{
    recordFor(platform, parent, session, session.user().Username, action, detail);
}

} // namespace audit
