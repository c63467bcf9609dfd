/*
 * Keeps the visit list in the visits file as one row per entry, keyed by position, holding the
 * entry's texts as a compact JSON array. Every write goes through writeWithin, which compares each
 * entry with its stored row, writes only those that differ and deletes rows past the new end.
 * write() opens the connection lazily, runs writeWithin in a transaction, and closes the
 * connection on any failure so the next call reopens it. Reading a file whose table was never
 * created gives an empty list.
 */
#include "model/VisitJournal.h"

#include "data/Connection.h"
#include "data/Layouts.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <sqlite3.h>

namespace {

const QString kSchema = QStringLiteral("CREATE TABLE IF NOT EXISTS visitlist (pos INTEGER PRIMARY KEY, texts TEXT NOT NULL);");

QString toJson(const VisitJournal::Entry &entry)
{
    // Compact output makes equal lists give equal strings, which is what writeWithin compares.
    return QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(entry)).toJson(QJsonDocument::Compact));
}

VisitJournal::Entry fromJson(const QString &text)
{
    VisitJournal::Entry out;
    // Text that is not a JSON array yields no texts, and a non-string element becomes an empty
    // string.
    for (const QJsonValue &v : QJsonDocument::fromJson(text.toUtf8()).array())
        out << v.toString();
    return out;
}

} // namespace

VisitJournal::VisitJournal(const QString &visitsPath) : path_(visitsPath) {}

VisitJournal::~VisitJournal() { close(); }

void VisitJournal::open()
{
    if (!connection_)
        connection_ = std::make_unique<Connection>(path_);
}

void VisitJournal::close() noexcept
{
    connection_.reset();
}

void VisitJournal::writeWithin(Transaction &transaction, const std::vector<Entry> &entries)
{
    sqlite3 *visitsDb = transaction.db();
    const QString &path = transaction.path();
    // Only the rows that changed are written: most changes touch one entry, and every page
    // left alone is a page the commit need not journal and write.
    cipher::exec(visitsDb, kSchema, path);
    QStringList stored;
    {
        Statement q(visitsDb, QStringLiteral("SELECT texts FROM visitlist ORDER BY pos"), path);
        // Rows only ever sit at positions 0 to n - 1, since writes go to pos i and shrinking
        // deletes from the new size, so stored[i] is the row at pos i.
        while (q.step())
            stored << q.text(0);
    }
    Statement put(visitsDb, QStringLiteral("INSERT OR REPLACE INTO visitlist (pos, texts) VALUES (?, ?)"), path);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const QString json = toJson(entries[i]);
        // Unchanged rows are skipped: adding a sixth entry to five writes only pos 5.
        if (qsizetype(i) < stored.size() && stored[qsizetype(i)] == json)
            continue;
        put.bind(1, qint64(i)).bind(2, json);
        put.step();
        // Reset so the same statement can be bound and stepped again for the next row.
        put.reset();
    }
    // Removing entry 2 of 5 rewrites pos 2 and 3 with the shifted entries, and this drops pos 4.
    if (stored.size() > qsizetype(entries.size())) {
        Statement drop(visitsDb, QStringLiteral("DELETE FROM visitlist WHERE pos >= ?"), path);
        drop.bind(1, qint64(entries.size()));
        drop.step();
    }
}

void VisitJournal::write(const std::vector<Entry> &entries)
{
    open();
    try {
        Transaction transaction = connection_->transaction();
        writeWithin(transaction, entries);
        transaction.commit();
    } catch (...) {
        close(); // a failed write may leave the connection unusable; the next write reopens
        throw;
    }
}

namespace {
std::vector<VisitJournal::Entry> textsOf(const std::vector<VisitEntry> &entries)
{
    std::vector<VisitJournal::Entry> out;
    out.reserve(entries.size());
    for (const VisitEntry &e : entries)
        out.push_back(e.texts());
    return out;
}
} // namespace

void VisitJournal::write(const std::vector<VisitEntry> &entries) { write(textsOf(entries)); }

void VisitJournal::write(const std::vector<VisitEntry> &entries, const std::function<void(Transaction &)> &sameTransaction)
{
    const std::vector<Entry> texts = textsOf(entries);
    open();
    try {
        Transaction transaction = connection_->transaction();
        writeWithin(transaction, texts);
        // The caller's work runs in the same transaction, so it commits together with the list or
        // not at all.
        sameTransaction(transaction);
        transaction.commit();
    } catch (...) {
        close();
        throw;
    }
}

void VisitJournal::writeWithin(Transaction &transaction, const std::vector<VisitEntry> &entries)
{
    writeWithin(transaction, textsOf(entries));
}

std::vector<VisitEntry> VisitJournal::readEntries()
{
    std::vector<VisitEntry> out;
    for (const Entry &texts : read())
        out.push_back(VisitEntry::fromTexts(texts));
    return out;
}

std::vector<VisitJournal::Entry> VisitJournal::read()
{
    open();
    std::vector<Entry> out;
    // A file never written has no table, and that reads as an empty journal instead of an error.
    if (!connection_->hasTable(QStringLiteral("visitlist")))
        return out;
    Statement q = connection_->prepare(QStringLiteral("SELECT texts FROM visitlist ORDER BY pos"));
    while (q.step())
        out.push_back(fromJson(q.text(0)));
    return out;
}

// Reads and decodes every row just to learn whether there is one.
bool VisitJournal::holdsEntries() { return !read().empty(); }

void VisitJournal::discard() noexcept
{
    try {
        open();
        if (connection_->hasTable(QStringLiteral("visitlist")))
            connection_->exec(QStringLiteral("DELETE FROM visitlist"));
    } catch (...) {
    }
    // Closed whether or not the delete worked, since discard ends the run.
    close();
}
