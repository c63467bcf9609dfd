/*
 * Keeps the visit list in an encrypted SQLite file with two tables: entries holds the whole list
 * as JSON arrays keyed by position, and saving holds the entries marked as being stored in the
 * visits table. write replaces both tables in one transaction, and markSaving adds a mark. read
 * drops an entry only when its JSON text equals a mark and storedInVisits finds its row in the
 * visits table. Each public call opens the database when needed; discard and the destructor close
 * it.
 */
#include "desk/VisitJournal.h"

#include "data/CipherDb.h"
#include "data/Layouts.h"
#include "data/Table.h"
#include "desk/VisitEntry.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <sqlite3.h>

namespace {

QString toJson(const VisitJournal::Entry &entry)
{
    // read compares entries with marks as strings, so both must come from this same compact
    // serialisation.
    return QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(entry)).toJson(QJsonDocument::Compact));
}

VisitJournal::Entry fromJson(const QString &text)
{
    VisitJournal::Entry out;
    // Text that is not a JSON array gives an empty entry, which storedInVisits then never matches.
    for (const QJsonValue &v : QJsonDocument::fromJson(text.toUtf8()).array())
        out << v.toString();
    return out;
}

// Whether the visits table holds the row that saving this entry writes (all but the picture
// name, which saving draws, and the guard).
bool storedInVisits(const VisitJournal::Entry &e)
{
    // Only a top text plus exactly entry::kLines lines can be compared field by field; any other
    // shape is kept on restore.
    if (e.size() != entry::kLines + 1)
        return false;
    // Line i is at e[i + 1] because e[0] is the top-level text.
    auto line = [&](int i) { return entry::lineValue(e[i + 1], i); };
    Table visits(layouts::visits());
    visits.Open();
    // Serial numbers are made by the desk and never hold a quote.
    visits.SetFilter(QStringLiteral("Vid='%1'").arg(line(entry::Serial)));
    visits.SetFiltered(true);
    const std::pair<const char *, QString> fields[] = {
        {"Guestname", entry::nameValue(e[0])},      {"Guestsex", line(entry::Sex)},
        {"Guestaddr", line(entry::Organisation)},   {"Guestcertkind", line(entry::DocKind)},
        {"Guestcertcode", line(entry::DocNumber)},  {"Guestcarn", line(entry::Plate)},
        {"Guestflowing", line(entry::Companions)},  {"Vistname", line(entry::VisitedPerson)},
        {"Vistaddr", line(entry::Department)},      {"Vres", line(entry::Reason)},
        {"Vmemo", line(entry::Remark)},             {"Leavetime", line(entry::Leaving)},
        {"Cometime", line(entry::Arrival)},         {"Vdate", line(entry::Date)},
    };
    // Several rows may share a serial; any one matching every field counts.
    for (visits.First(); !visits.Eof(); visits.Next()) {
        bool same = true;
        for (const auto &[field, value] : fields)
            same = same && visits.FieldByName(QLatin1String(field)).AsString() == value;
        if (same)
            return true;
    }
    return false;
}

} // namespace

VisitJournal::VisitJournal(const QString &path) : path_(path) {}

VisitJournal::~VisitJournal() { close(); }

bool VisitJournal::exists() const { return QFile::exists(path_); }

void VisitJournal::open()
{
    if (db_)
        return;
    // Decided before opening, because opening decides whether the encrypted file is created or
    // opened.
    const bool fresh = !exists();
    db_ = fresh ? cipher::createNew(path_, kTablePassword) : cipher::openExisting(path_, kTablePassword);
    // Synchronous FULL makes SQLite sync at each commit; CREATE IF NOT EXISTS lets an existing
    // journal be reopened unchanged.
    cipher::exec(db_,
                 QStringLiteral("PRAGMA synchronous = FULL;"
                                "CREATE TABLE IF NOT EXISTS entries (pos INTEGER PRIMARY KEY, texts TEXT NOT NULL);"
                                "CREATE TABLE IF NOT EXISTS saving (texts TEXT NOT NULL);"),
                 path_);
}

void VisitJournal::close() noexcept
{
    cipher::close(db_);
    db_ = nullptr;
}

void VisitJournal::write(const std::vector<Entry> &entries)
{
    open();
    // The marks are cleared along with the list: they belong to the list being replaced.
    cipher::exec(db_, QStringLiteral("BEGIN IMMEDIATE; DELETE FROM entries; DELETE FROM saving;"), path_);
    try {
        Statement insert(db_, QStringLiteral("INSERT INTO entries (pos, texts) VALUES (?, ?)"), path_);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            // pos is the index in the list, so read's ORDER BY pos gives back the same order.
            insert.bind(1, qint64(i)).bind(2, toJson(entries[i]));
            insert.step();
            // Resetting lets the one prepared statement be stepped again for the next entry.
            insert.reset();
        }
        cipher::exec(db_, QStringLiteral("COMMIT"), path_);
    } catch (...) {
        // The rollback's own result is ignored, so the original exception is the one rethrown.
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

void VisitJournal::markSaving(const Entry &entry)
{
    open();
    // Not inside a transaction, so the mark is committed alone and stays until the next write
    // clears it.
    Statement insert(db_, QStringLiteral("INSERT INTO saving (texts) VALUES (?)"), path_);
    insert.bind(1, toJson(entry));
    insert.step();
}

std::vector<VisitJournal::Entry> VisitJournal::read()
{
    std::vector<Entry> out;
    // Checked before open(), which would otherwise create an empty journal file.
    if (!exists())
        return out;
    open();
    QStringList saving;
    {
        // Scoped so that this statement is finished before the entries are queried.
        Statement q(db_, QStringLiteral("SELECT texts FROM saving"), path_);
        while (q.step())
            saving << q.text(0);
    }
    Statement q(db_, QStringLiteral("SELECT texts FROM entries ORDER BY pos"), path_);
    while (q.step()) {
        const QString text = q.text(0);
        // A mark alone is not enough: the save may have failed before the row reached the visits
        // table.
        if (saving.contains(text) && storedInVisits(fromJson(text)))
            continue; // saved just before the end: restoring it would store it twice
        out.push_back(fromJson(text));
    }
    return out;
}

void VisitJournal::discard()
{
    close();
    QFile::remove(path_);
    // SQLite's rollback journal beside the file is removed too, so nothing of the database is
    // left.
    QFile::remove(path_ + QStringLiteral("-journal"));
}
