/*
 * Keeps the audit table as a hash chain: append reads the newest row's stored hash and stores
 * chainHash of it and the new fields, and firstBrokenRow recomputes the chain from the first row
 * to find where it stops holding. between lists events by day range. Each method opens its own
 * connection on the audit table's file in directory_, and the id is never part of a hash.
 */
#include "data/AuditLog.h"

#include "data/Connection.h"
#include "data/OwnTables.h"

#include <QCryptographicHash>

QString AuditLog::chainHash(const QString &previous, const AuditEntry &entry)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Each part with its length in front, so no two different rows hash the same bytes.
    for (const QString *part : {&previous, &entry.At, &entry.User, &entry.Action, &entry.Detail}) {
        const QByteArray utf8 = part->toUtf8();
        // The length is the UTF-8 byte count in decimal, so "ab" then "c" feeds "2:ab1:c" while
        // "a" then "bc" feeds "1:a2:bc".
        hash.addData(QByteArray::number(utf8.size()) + ':');
        hash.addData(utf8);
    }
    // Lower-case hex, 64 characters; this is the text stored in the Hash column.
    return QString::fromLatin1(hash.result().toHex());
}

void AuditLog::append(const QDateTime &at, const QString &user, const QString &action, const QString &detail) const
{
    const Connection c(owntables::audit().path(directory_));
    // Reading the last hash and inserting the new row are committed together, so the new row's
    // chain value rests on the row it follows.
    Transaction transaction = c.transaction();
    QString previous;
    {
        Statement last = c.prepare(QStringLiteral("SELECT Hash FROM audit ORDER BY id DESC LIMIT 1"));
        // On an empty log previous stays empty, and the first row chains from the empty string, as
        // firstBrokenRow assumes.
        if (last.step())
            previous = last.text(0);
    }
    // The time is hashed in the text form that is stored, so a later recomputation from the column
    // sees the same bytes.
    const AuditEntry entry{0, at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), user, action, detail};
    Statement insert = c.prepare(QStringLiteral("INSERT INTO audit (At, User, Action, Detail, Hash) VALUES (?, ?, ?, ?, ?)"));
    insert.bind(1, entry.At).bind(2, entry.User).bind(3, entry.Action).bind(4, entry.Detail).bind(5, chainHash(previous, entry));
    insert.step();
    transaction.commit();
}

std::vector<AuditEntry> AuditLog::between(const QDate &from, const QDate &to) const
{
    const Connection c(owntables::audit().path(directory_));
    Statement q = c.prepare(QStringLiteral("SELECT id, At, User, Action, Detail FROM audit WHERE At >= ? AND At < ? ORDER BY id"));
    // The upper bound is the day after `to`, exclusive, so every second of `to` is included; the
    // text comparison works because the stored form sorts like the time it names.
    q.bind(1, from.toString(QStringLiteral("yyyy-MM-dd"))).bind(2, to.addDays(1).toString(QStringLiteral("yyyy-MM-dd")));
    std::vector<AuditEntry> out;
    while (q.step())
        out.push_back({q.int64(0), q.text(1), q.text(2), q.text(3), q.text(4)});
    return out;
}

std::optional<qint64> AuditLog::firstBrokenRow() const
{
    const Connection c(owntables::audit().path(directory_));
    Statement q = c.prepare(QStringLiteral("SELECT id, At, User, Action, Detail, Hash FROM audit ORDER BY id"));
    // Starts from the empty string, matching what append used for the first row.
    QString previous;
    while (q.step()) {
        const AuditEntry entry{q.int64(0), q.text(1), q.text(2), q.text(3), q.text(4)};
        const QString stored = q.text(5);
        if (chainHash(previous, entry) != stored)
            return entry.id;
        // Carries the stored value forward; a mismatch has already returned, so it equals the
        // recomputed one.
        previous = stored;
    }
    return std::nullopt;
}
