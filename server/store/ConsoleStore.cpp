/*
 * Answers the console's reads and writes against the server's store, each call leasing a pooled
 * connection only for its own statements. Searches turn a Search into a WHERE clause through
 * conditionOf and read rows newest first: either one page with a total, or every match in slices
 * that resume after the previous slice's last row. fromRow reads rows by the column positions
 * visitFields lays out. Account writes run in a transaction. audit() only queues entries under a
 * mutex; a thread started by the constructor writes them in gathered transactions and purges old
 * entries once a day, and the destructor signals and joins that thread.
 */
#include "server/store/ConsoleStore.h"

#include "data/VisitRecord.h"
#include "server/store/StatsCache.h"

#include <QDateTime>
#include <chrono>
#include <cstdio>

namespace server::console {

// Viewer, and any value outside the three named cases, both fall through to "viewer".
QString roleName(Role role)
{
    switch (role) {
    case Role::Officer:
        return QStringLiteral("officer");
    case Role::Host:
        return QStringLiteral("host");
    case Role::Viewer:
        break;
    }
    return QStringLiteral("viewer");
}

// Only these three exact, case-sensitive names map to a role; anything else gives nullopt, which
// account() reads as Viewer.
std::optional<Role> roleFrom(const QString &name)
{
    if (name == QLatin1String("officer"))
        return Role::Officer;
    if (name == QLatin1String("viewer"))
        return Role::Viewer;
    if (name == QLatin1String("host"))
        return Role::Host;
    return std::nullopt;
}

namespace {

// The column list every visit query selects: id, then each slot's column in slot-table order, then
// Received, Sender and Gate. fromRow reads by these positions, so the two must change together.
QString visitFields()
{
    QStringList cols{QStringLiteral("id")};
    for (const auto &s : visit::slotTable())
        cols << QString::fromLatin1(s.column);
    cols << QStringLiteral("Received") << QStringLiteral("Sender") << QStringLiteral("Gate");
    return cols.join(QLatin1Char(','));
}

// Column 0 is id, columns 1 to SlotCount are the slot values, and the three after them are
// received, sender and gate. With the desk's fifteen slots, for example, Gate is column 18.
StoredVisit fromRow(const sql::Row &r)
{
    StoredVisit v;
    v.id = r.value(0);
    v.values = r.mid(1, visit::SlotCount);
    v.received = r.value(visit::SlotCount + 1);
    v.sender = r.value(visit::SlotCount + 2);
    v.gate = r.value(visit::SlotCount + 3);
    return v;
}

} // namespace

// Builds the clause only by appending, so the params stay in the same order as the placeholders:
// the period, then gate, name, cert and plate, each only when set. A sameGate list with no gate
// adds nothing.
Condition conditionOf(const Search &s, bool postgres)
{
    // One day is an equality, so that the date index also seeks to the gate.
    Condition c = s.from == s.to ? Condition{QStringLiteral("Vdate = ?"), {s.from.toString(Qt::ISODate)}}
                                 : Condition{QStringLiteral("Vdate >= ? AND Vdate <= ?"), {s.from.toString(Qt::ISODate), s.to.toString(Qt::ISODate)}};
    auto add = [&](const char *sql, const QString &value) {
        c.sql += QLatin1String(" AND ") + QLatin1String(sql);
        c.params << value;
    };
    if (!s.gate.isEmpty() && s.sameGate.isEmpty())
        add("Gate = ?", s.gate);
    if (!s.gate.isEmpty() && !s.sameGate.isEmpty()) {
        // One placeholder for the gate and one ",?" for each other value. For example, a gate with
        // two sameGate values gives "Gate IN (?,?,?)" and three params.
        c.sql += QStringLiteral(" AND Gate IN (?%1)").arg(QStringLiteral(",?").repeated(s.sameGate.size()));
        c.params << s.gate << s.sameGate;
    }
    // Names compare byte by byte, as the name index is ordered (PostgreSQL's in the C collation).
    const QLatin1String name(postgres ? "Guestname COLLATE \"C\"" : "Guestname");
    if (!s.name.isEmpty() && !s.namePrefix) {
        c.sql += QStringLiteral(" AND %1 = ?").arg(name);
        c.params << s.name;
    }
    if (!s.name.isEmpty() && s.namePrefix) {
        // A range the index serves: every name starting with the prefix sorts before the prefix
        // followed by the highest code point.
        c.sql += QStringLiteral(" AND %1 >= ? AND %1 < ?").arg(name);
        // For example, the prefix "Li" binds "Li" and "Li" followed by U+10FFFF as the half-open
        // range.
        c.params << s.name << s.name + QString::fromUcs4(U"\U0010FFFF");
    }
    if (!s.cert.isEmpty())
        add("CertKey = ?", s.cert);
    if (!s.plate.isEmpty())
        add("PlateKey = ?", s.plate);
    return c;
}

namespace {

// Newest first, with id breaking ties, so the order is total. The row comparison in forEach relies
// on these same three columns, all in the same direction.
const QString kNewestFirst = QStringLiteral(" ORDER BY Vdate DESC, Cometime DESC, id DESC");

} // namespace

ConsoleStore::ConsoleStore(sql::Location where, int keepAuditDays)
    : pool_(std::move(where)), statsCache_(std::make_unique<stats::Cache>(pool_)), keepAuditDays_(keepAuditDays)
{
    // Started in the body, once every member the thread uses exists; writeAudit runs a purge
    // through the pool straight away.
    auditThread_ = std::thread([this] { writeAudit(); });
}

ConsoleStore::~ConsoleStore()
{
    {
        // stopping_ is set under the mutex, so the thread cannot miss the wake between its
        // predicate check and its wait. join then waits for the final write of whatever is still
        // queued.
        std::lock_guard lock(auditMutex_);
        stopping_ = true;
    }
    auditWake_.notify_one();
    auditThread_.join();
}

// The count and the page use the same condition on one lease. The total counts every match, not
// just this page. offset and limit are put into the SQL text as numbers rather than bound.
Results ConsoleStore::search(const Search &s, int offset, int limit)
{
    Lease db(pool_);
    const Condition c = conditionOf(s, db->postgres());
    Results r;
    r.total = db->scalar(QStringLiteral("SELECT count(*) FROM visits WHERE ") + c.sql, c.params).toLongLong();
    const auto rows = db->query(QStringLiteral("SELECT %1 FROM visits WHERE %2%3 LIMIT %4 OFFSET %5")
                                    .arg(visitFields(), c.sql, kNewestFirst)
                                    .arg(limit)
                                    .arg(offset),
                                c.params);
    for (const auto &row : rows)
        r.visits.push_back(fromRow(row));
    return r;
}

// Keyset paging in slices of kSlice rows. A slice shorter than kSlice ends the walk, so a match
// count that is an exact multiple of 2000 costs one extra, empty query.
void ConsoleStore::forEach(const Search &s, const std::function<void(const StoredVisit &)> &visit)
{
    constexpr int kSlice = 2000;
    std::optional<StoredVisit> last;
    for (;;) {
        std::vector<sql::Row> rows;
        {
            // The lease ends at this block's close, before the callbacks run, so a slow callback
            // holds no pooled connection.
            Lease db(pool_);
            Condition c = conditionOf(s, db->postgres());
            // Resumes strictly below the last row's date, arrival time and id, the keys
            // kNewestFirst sorts on, so no earlier rows are scanned again.
            if (last) {
                // Carries on after the last row of the previous slice, in the same order.
                c.sql += QStringLiteral(" AND (Vdate, Cometime, id) < (?, ?, ?)");
                c.params << last->values[visit::Date] << last->values[visit::Arrival] << last->id;
            }
            rows = db->query(QStringLiteral("SELECT %1 FROM visits WHERE %2%3 LIMIT %4").arg(visitFields(), c.sql, kNewestFirst).arg(kSlice),
                             c.params);
        }
        for (const auto &row : rows) {
            last = fromRow(row);
            visit(*last);
        }
        if (rows.size() < std::size_t(kSlice))
            return;
    }
}

std::optional<StoredVisit> ConsoleStore::visit(long long id)
{
    Lease db(pool_);
    // The id is bound as text; no matching row gives nullopt.
    const auto rows = db->query(QStringLiteral("SELECT %1 FROM visits WHERE id = ?").arg(visitFields()), {QString::number(id)});
    if (rows.empty())
        return std::nullopt;
    return fromRow(rows.front());
}

std::vector<HourCount> ConsoleStore::hours(const QDate &day)
{
    Lease db(pool_);
    std::vector<HourCount> out;
    // Groups one day's visits by gate and by the first two characters of Cometime, taken as the
    // hour: "09:14:00" counts toward hour 9. Only hours that have visits appear, ordered by gate
    // and then hour.
    const auto rows = db->query(QStringLiteral("SELECT Gate, substr(Cometime, 1, 2), count(*) FROM visits WHERE Vdate = ? "
                                               "GROUP BY Gate, substr(Cometime, 1, 2) ORDER BY 1, 2"),
                                {day.toString(Qt::ISODate)});
    for (const auto &r : rows)
        out.push_back({r.value(0), r.value(1).toInt(), r.value(2).toLongLong()});
    return out;
}

std::optional<Account> ConsoleStore::account(const QString &name)
{
    Lease db(pool_);
    const auto rows = db->query(QStringLiteral("SELECT Name, Hash, Role FROM console_users WHERE Name = ?"), {name});
    if (rows.empty())
        return std::nullopt;
    // A stored role name that roleFrom does not know is read as Viewer.
    return Account{rows[0].value(0), rows[0].value(1), roleFrom(rows[0].value(2)).value_or(Role::Viewer)};
}

void ConsoleStore::saveAccount(const Account &a)
{
    Lease db(pool_);
    sql::Transaction t(*db);
    // Updates first and inserts only when no row changed, both in one transaction, so an existing
    // account keeps its Created time.
    db->exec(QStringLiteral("UPDATE console_users SET Hash = ?, Role = ? WHERE Name = ?"), {a.hash, roleName(a.role), a.name});
    if (db->changes() == 0)
        db->exec(QStringLiteral("INSERT INTO console_users (Name, Hash, Role, Created) VALUES (?, ?, ?, ?)"),
                 {a.name, a.hash, roleName(a.role), QDateTime::currentDateTimeUtc().toString(Qt::ISODate)});
    t.commit();
}

bool ConsoleStore::removeAccount(const QString &name)
{
    Lease db(pool_);
    db->exec(QStringLiteral("DELETE FROM console_users WHERE Name = ?"), {name});
    // True only when a row was deleted; an unknown name gives false.
    return db->changes() > 0;
}

void ConsoleStore::audit(const QString &name, const QString &address, const QString &action, const QString &detail)
{
    {
        std::lock_guard lock(auditMutex_);
        // Only queues the entry, stamped with the UTC time to the millisecond. A null detail is
        // stored as an empty string rather than NULL.
        auditQueue_.push_back({QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs), name, address, action,
                               detail.isNull() ? QStringLiteral("") : detail});
    }
    auditWake_.notify_one();
}

void ConsoleStore::purgeOldAudit()
{
    // Catches here so that a failing purge never ends the audit thread.
    try {
        if (keepAuditDays_ > 0)
            purgeAudit(keepAuditDays_);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "console audit: purging old entries failed: %s\n", e.what());
    }
}

long long ConsoleStore::purgeAudit(int days)
{
    // Times are written as ISO text in UTC, so they order as text.
    const QString before = QDateTime::currentDateTimeUtc().addDays(-days).toString(Qt::ISODateWithMs);
    constexpr int kSlice = 10000; // each slice its own short write, not one long lock on the store
    long long deleted = 0;
    for (;;) {
        Lease db(pool_);
        db->exec(QStringLiteral("DELETE FROM console_audit WHERE id IN (SELECT id FROM console_audit WHERE At < ? LIMIT %1)").arg(kSlice), {before});
        const long long n = db->changes();
        deleted += n;
        if (n < kSlice)
            return deleted;
    }
}

// How long the audit thread waits after the first queued entry, so that later entries share its
// transaction.
constexpr std::chrono::milliseconds kAuditGathering{500};

void ConsoleStore::writeAudit()
{
    using Clock = std::chrono::steady_clock;
    constexpr auto kDay = std::chrono::hours(24);
    // The first purge runs here, not while the server starts: a long or failing one delays
    // neither the record port nor the console.
    purgeOldAudit();
    auto nextPurge = Clock::now() + kDay;
    for (;;) {
        std::vector<QStringList> entries;
        bool purgeDue = false;
        {
            std::unique_lock lock(auditMutex_);
            // Wakes on a queued entry, on stop, or at nextPurge. A timeout with an empty queue
            // just falls through to the purge check.
            auditWake_.wait_until(lock, nextPurge, [this] { return stopping_ || !auditQueue_.empty(); });
            purgeDue = Clock::now() >= nextPurge;
            // Returns only once the queue is drained, so entries queued before stop are still
            // written.
            if (auditQueue_.empty() && stopping_)
                return;
            if (!auditQueue_.empty()) {
                // Gathered for a moment, so that a busy console commits a few times a second: each
                // commit takes the store's write lock from the records waiting to be acknowledged.
                auditWake_.wait_for(lock, kAuditGathering, [this] { return stopping_; });
                // The swap takes the whole queue and leaves it empty, so audit() can keep queuing
                // while the write below runs without the lock.
                entries.swap(auditQueue_);
            }
        }
        if (!entries.empty()) {
            try {
                Lease db(pool_);
                sql::Transaction t(*db);
                for (const QStringList &e : entries)
                    db->exec(QStringLiteral("INSERT INTO console_audit (At, Name, Address, Action, Detail) VALUES (?, ?, ?, ?, ?)"), e);
                t.commit();
            } catch (const std::exception &e) {
                // On failure the gathered entries are dropped and only their count is logged; they
                // are not queued again.
                std::fprintf(stderr, "console audit: %s (%zu entries not written)\n", e.what(), entries.size());
            }
        }
        if (purgeDue) {
            // The next purge is timed from now, before this purge runs, so a slow purge does not
            // push later ones back.
            nextPurge = Clock::now() + kDay;
            purgeOldAudit();
        }
    }
}

} // namespace server::console
