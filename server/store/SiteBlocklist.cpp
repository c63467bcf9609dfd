#include "server/store/SiteBlocklist.h"

#include "data/Normalise.h"

#include <set>
#include <tuple>

namespace server {

namespace {

const QString kColumns = QStringLiteral("id, Number, Name, Plate, Reason, AddedBy, AddedOn, ValidUntil, Version, Removed");

SiteEntry entryOf(const sql::Row &r)
{
    return {{r.value(0).toLongLong(), r.value(1), r.value(2), r.value(3), r.value(4), r.value(5), r.value(6), r.value(7)},
            r.value(8).toLongLong(),
            r.value(9) == QLatin1String("1")};
}

// The entry as stored, by the desk's rules: normalised, checked, its last day in one form.
BlockEntry storable(const BlockEntry &typed)
{
    BlockEntry e = blocklist::normalised(typed);
    if (const auto why = blocklist::problem(e))
        throw BadEntry(why->toStdString());
    e.ValidUntil = *blocklist::parseValidUntil(e.ValidUntil);
    // A null text binds SQL NULL, which the columns refuse: an empty field is an empty text.
    for (QString *field : {&e.Number, &e.Name, &e.Plate, &e.Reason, &e.AddedBy, &e.AddedOn, &e.ValidUntil})
        if (field->isNull())
            *field = QStringLiteral("");
    return e;
}

// Takes `count` versions inside the caller's transaction and returns the last. The update comes
// first: its row lock orders two servers writing to one PostgreSQL database.
long long takeVersions(sql::Db &db, int count)
{
    db.exec(QStringLiteral("UPDATE site_meta SET Value = Value + %1 WHERE Name = 'blocklist_version'").arg(count));
    if (db.changes() == 0) // a store made before the row was: it starts here
        db.exec(QStringLiteral("INSERT INTO site_meta (Name, Value) VALUES ('blocklist_version', %1)").arg(count));
    return db.scalar(QStringLiteral("SELECT Value FROM site_meta WHERE Name = 'blocklist_version'")).toLongLong();
}

std::optional<SiteEntry> read(sql::Db &db, qint64 id)
{
    const auto rows = db.query(QStringLiteral("SELECT %1 FROM site_blocklist WHERE id = ?").arg(kColumns), {QString::number(id)});
    if (rows.empty())
        return std::nullopt;
    return entryOf(rows.front());
}

// What makes two entries the same one: the keys the gate matches by, and the rest as stored.
using Sameness = std::tuple<QString, QString, QString, QString, QString>;
Sameness samenessOf(const BlockEntry &e)
{
    return {blocklist::numberKey(e.Number), names::key(e.Name), e.Plate, e.Reason, e.ValidUntil};
}

const QString kInsert = QStringLiteral("INSERT INTO site_blocklist (Number, Name, Plate, Reason, AddedBy, AddedOn, ValidUntil, Version, Removed)"
                                       " VALUES (?, ?, ?, ?, ?, ?, ?, ?, 0)");

} // namespace

SiteBlocklist::SiteBlocklist(sql::Location where) : db_(std::move(where)) {}

SiteBlocklist::~SiteBlocklist() = default;

std::vector<SiteEntry> SiteBlocklist::list(const QString &filter, bool byNumber)
{
    // Matched as the desk's window matches: the text as typed, the number's key, the name's and
    // the plate's folded forms.
    const QString f = filter.trimmed();
    const QString numberKey = blocklist::numberKey(f), folded = plates::normalise(f);
    auto matches = [&](const BlockEntry &e) {
        if (f.isEmpty())
            return true;
        if (byNumber && (e.Number.contains(f) || (!numberKey.isEmpty() && blocklist::numberKey(e.Number).contains(numberKey))))
            return true;
        return e.Name.contains(f) || (!folded.isEmpty() && (names::key(e.Name).contains(folded) || e.Plate.contains(folded)))
            || e.Reason.contains(f);
    };
    const auto rows = db_.run([&](sql::Db &db) {
        return db.query(QStringLiteral("SELECT %1 FROM site_blocklist WHERE Removed = 0 ORDER BY id").arg(kColumns));
    });
    std::vector<SiteEntry> out;
    for (const auto &r : rows) {
        SiteEntry e = entryOf(r);
        if (matches(e.entry))
            out.push_back(std::move(e));
    }
    return out;
}

std::optional<SiteEntry> SiteBlocklist::find(qint64 id)
{
    return db_.run([&](sql::Db &db) { return read(db, id); });
}

long long SiteBlocklist::version()
{
    return db_.run([](sql::Db &db) {
        return db.scalar(QStringLiteral("SELECT Value FROM site_meta WHERE Name = 'blocklist_version'")).toLongLong();
    });
}

SiteEntry SiteBlocklist::add(const BlockEntry &typed)
{
    const BlockEntry e = storable(typed);
    return db_.run([&](sql::Db &db) {
        sql::Transaction t(db);
        const long long version = takeVersions(db, 1);
        db.exec(kInsert, {e.Number, e.Name, e.Plate, e.Reason, e.AddedBy, e.AddedOn, e.ValidUntil, QString::number(version)});
        const QString id = db.scalar(db.postgres() ? QStringLiteral("SELECT lastval()") : QStringLiteral("SELECT last_insert_rowid()"));
        SiteEntry stored = *read(db, id.toLongLong());
        t.commit();
        return stored;
    });
}

std::optional<SiteEntry> SiteBlocklist::change(const BlockEntry &typed)
{
    const BlockEntry e = storable(typed);
    return db_.run([&](sql::Db &db) -> std::optional<SiteEntry> {
        sql::Transaction t(db);
        const long long version = takeVersions(db, 1);
        db.exec(QStringLiteral("UPDATE site_blocklist SET Number = ?, Name = ?, Plate = ?, Reason = ?, ValidUntil = ?, Version = ?"
                               " WHERE id = ? AND Removed = 0"),
                {e.Number, e.Name, e.Plate, e.Reason, e.ValidUntil, QString::number(version), QString::number(e.id)});
        if (db.changes() == 0)
            return std::nullopt; // rolled back: the version is not spent
        auto stored = read(db, e.id);
        t.commit();
        return stored;
    });
}

std::optional<SiteEntry> SiteBlocklist::remove(qint64 id)
{
    return db_.run([&](sql::Db &db) -> std::optional<SiteEntry> {
        sql::Transaction t(db);
        const long long version = takeVersions(db, 1);
        db.exec(QStringLiteral("UPDATE site_blocklist SET Version = ?, Removed = 1 WHERE id = ? AND Removed = 0"),
                {QString::number(version), QString::number(id)});
        if (db.changes() == 0)
            return std::nullopt;
        auto stored = read(db, id);
        t.commit();
        return stored;
    });
}

Imported SiteBlocklist::import(const std::vector<BlockEntry> &entries)
{
    std::vector<BlockEntry> rows;
    rows.reserve(entries.size());
    for (const BlockEntry &e : entries)
        rows.push_back(storable(e)); // a bad entry stops the import before anything is written
    return db_.run([&](sql::Db &db) {
        sql::Transaction t(db);
        // The version row is locked before the list is read (SQLite's transaction holds the write
        // lock from its start), so that two imports at once do not both add the same entry.
        takeVersions(db, 0);
        std::set<Sameness> listed;
        for (const auto &r : db.query(QStringLiteral("SELECT %1 FROM site_blocklist WHERE Removed = 0").arg(kColumns)))
            listed.insert(samenessOf(entryOf(r).entry));
        std::vector<const BlockEntry *> fresh;
        for (const BlockEntry &e : rows)
            if (listed.insert(samenessOf(e)).second)
                fresh.push_back(&e);
        Imported done;
        done.listed = int(rows.size() - fresh.size());
        done.added = int(fresh.size());
        if (fresh.empty()) {
            done.version = takeVersions(db, 0);
            return done;
        }
        // A version for each entry, so that a gate fetching in pages never stops inside an import.
        done.version = takeVersions(db, int(fresh.size()));
        long long version = done.version - static_cast<long long>(fresh.size());
        const auto insert = db.prepare(kInsert);
        for (const BlockEntry *e : fresh) {
            insert->bind(1, e->Number).bind(2, e->Name).bind(3, e->Plate).bind(4, e->Reason).bind(5, e->AddedBy).bind(6, e->AddedOn);
            insert->bind(7, e->ValidUntil).bind(8, QString::number(++version));
            insert->run();
        }
        t.commit();
        return done;
    });
}

} // namespace server
