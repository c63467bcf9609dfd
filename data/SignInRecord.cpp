/*
 * Reads the single sign-in row (id 1) and the caller's change in one transaction, and writes the
 * row back only when the change altered it.
 */
#include "data/SignInRecord.h"

#include "data/Connection.h"
#include "data/OwnTables.h"

void SignInRecord::update(const std::function<void(SignInState &)> &change) const
{
    const Connection c(owntables::signIn().path(directory_));
    Transaction transaction = c.transaction();
    SignInState before;
    {
        Statement q = c.prepare(QStringLiteral("SELECT Refused, LockedFrom, LockedUntil FROM signin WHERE id = 1"));
        // With no row yet, the state stays at its defaults: no refusals and no lock.
        if (q.step())
            before = {int(q.int64(0)), q.int64(1), q.int64(2)};
    }
    SignInState after = before;
    change(after);
    if (!(after == before)) {
        Statement w = c.prepare(QStringLiteral("INSERT OR REPLACE INTO signin (id, Refused, LockedFrom, LockedUntil) VALUES (1, ?1, ?2, ?3)"));
        w.bind(1, qint64(after.refused)).bind(2, after.lockedFrom).bind(3, after.lockedUntil);
        w.step();
    }
    transaction.commit();
}
