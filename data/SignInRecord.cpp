#include "data/SignInRecord.h"

#include "data/CipherDb.h"
#include "data/OwnTables.h"

void SignInRecord::update(const std::function<void(SignInState &)> &change) const
{
    const QString path = owntables::signIn().path(directory_);
    sqlite3 *db = cipher::openExisting(path, kTablePassword);
    try {
        Transaction transaction(db, path);
        SignInState before;
        {
            Statement q(db, QStringLiteral("SELECT Refused, LockedFrom, LockedUntil FROM signin WHERE id = 1"), path);
            if (q.step())
                before = {int(q.int64(0)), q.int64(1), q.int64(2)};
        }
        SignInState after = before;
        change(after);
        if (!(after == before)) {
            Statement w(db, QStringLiteral("INSERT OR REPLACE INTO signin (id, Refused, LockedFrom, LockedUntil) VALUES (1, ?1, ?2, ?3)"), path);
            w.bind(1, qint64(after.refused)).bind(2, after.lockedFrom).bind(3, after.lockedUntil);
            w.step();
        }
        transaction.commit();
    } catch (...) {
        cipher::close(db);
        throw;
    }
    cipher::close(db);
}
