/*
 * Events are kept in an outbox table inside the visits file, and the path is fixed when the object
 * is built. add writes through the caller's Transaction, so an event commits or rolls back
 * together with its change. pending, removeUpTo and count each open a short-lived Connection and
 * treat a missing table as an empty outbox.
 */
#include "data/Outbox.h"

#include "data/Connection.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QUuid>

namespace {

const QString kTable = QStringLiteral("outbox");
// AUTOINCREMENT stops SQLite from reusing the Seq of deleted rows, so every new event sorts after
// any Seq already removed. Because EventId is UNIQUE, adding the same id twice fails on insert.
const QString kSchema = QStringLiteral(
    "CREATE TABLE IF NOT EXISTS outbox (Seq INTEGER PRIMARY KEY AUTOINCREMENT, EventId TEXT NOT NULL UNIQUE, Body TEXT NOT NULL);");

QString visitsPath(const QString &directory) { return QDir(directory).filePath(layouts::visits().fileName); }

} // namespace

Outbox::Outbox(const QString &directory) : path_(visitsPath(directory)) {}

void Outbox::ensureTable(const QString &directory)
{
    const QString path = visitsPath(directory);
    // When the visits file is absent, nothing is opened or created.
    if (!QFileInfo(path).isFile())
        return;
    Connection c(path);
    if (!c.hasTable(kTable))
        c.exec(kSchema);
}

void Outbox::add(Transaction &t, const QJsonObject &event)
{
    QJsonObject e = event;
    e.remove(QStringLiteral("seq")); // the outbox's own order is the sequence
    QString id = e.value(QStringLiteral("id")).toString();
    // Only an event with an empty or missing "id" gets a fresh UUID, and that UUID is written back
    // into the stored body.
    if (id.isEmpty()) {
        id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        e.insert(QStringLiteral("id"), id);
    }
    // Cheap when the table is there; an installation the desk did not prepare still keeps its events.
    cipher::exec(t.db(), kSchema, t.path());
    Statement put(t.db(), QStringLiteral("INSERT INTO outbox (EventId, Body) VALUES (?, ?)"), t.path());
    put.bind(1, id).bind(2, QString::fromUtf8(QJsonDocument(e).toJson(QJsonDocument::Compact)));
    put.step();
}

std::vector<Outbox::Pending> Outbox::pending(int limit) const
{
    std::vector<Pending> out;
    Connection c(path_);
    if (!c.hasTable(kTable))
        return out;
    Statement q = c.prepare(QStringLiteral("SELECT Seq, EventId, Body FROM outbox ORDER BY Seq LIMIT ?"));
    q.bind(1, qint64(limit));
    while (q.step()) {
        const QByteArrayView body = q.utf8(2);
        // The body view is copied into an owning QByteArray before the next step.
        out.push_back({q.int64(0), q.text(1), QByteArray(body.data(), body.size())});
    }
    return out;
}

void Outbox::removeUpTo(qint64 seq) const
{
    Connection c(path_);
    if (!c.hasTable(kTable))
        return;
    // Inclusive: removeUpTo(5) drops Seq 1 to 5 and keeps 6 onward.
    Statement q = c.prepare(QStringLiteral("DELETE FROM outbox WHERE Seq <= ?"));
    q.bind(1, seq);
    q.step();
}

int Outbox::count() const
{
    Connection c(path_);
    if (!c.hasTable(kTable))
        return 0;
    Statement q = c.prepare(QStringLiteral("SELECT count(*) FROM outbox"));
    q.step();
    return int(q.int64(0));
}
