/*
 * Typed stores over the visits and duty-log tables. Reads, counts and bulk deletes go through the
 * RowsOf template, which parses a RowQuery against the table's layout, takes the store's kept
 * connection or opens one for the call, and runs SQL on it directly. Appends instead go through a
 * Table, along its append and post path. VisitStore adds a summary that registers a visitor_key
 * SQL function, and removals that hand the removed dates and serials to a caller's step inside the
 * same transaction. Queries by period or serial are built as filter expressions and parsed like
 * any typed filter.
 */
#include "data/Visits.h"

#include "data/Blocklist.h"
#include "data/Connection.h"
#include "data/Filter.h"
#include "data/Normalise.h"
#include "data/Table.h"

#include <algorithm>
#include <sqlite3.h>

namespace {

QString periodOf(const QString &field, const QString &start, const QString &end)
{
    // Both ends are inclusive: with field Ad and ends S and E, the expression reads Ad>='S' and
    // Ad<='E'.
    return field + QStringLiteral(">='") + start + QStringLiteral("' and ") + field + QStringLiteral("<='") + end +
           QStringLiteral("'");
}

QString quoted(const QString &name) { return QLatin1Char('"') + name + QLatin1Char('"'); }

// An empty expression reaches every row, as an unfiltered table shows them all.
ParsedFilter parsed(const RowQuery &query, const TableLayout &layout)
{
    // An expression of only blanks counts as empty, since it is trimmed first; "1" with no values
    // to bind matches every row.
    if (query.expression.trimmed().isEmpty())
        return {QStringLiteral("1"), {}};
    return parseFilter(query.expression, layout);
}

void bindAll(Statement &q, const QStringList &values, int first = 1)
{
    for (int i = 0; i < values.size(); ++i)
        q.bind(first + i, values[i]);
}

// The typed queries over one of the written tables; `Row` is read from all its columns in order.
template <class Row>
class RowsOf {
public:
    using Read = Row (*)(const Statement &, int firstColumn);

    RowsOf(const TableLayout &layout, const QString &directory, std::shared_ptr<const Connection> kept, Read read)
        : layout_(layout), directory_(directory), kept_(std::move(kept)), read_(read)
    {
    }

    // The store's kept connection, or one for this call.
    std::shared_ptr<const Connection> open() const
    {
        // Without a kept connection, each call gets its own, which lives only as long as that call
        // holds the returned pointer.
        return kept_ ? kept_ : std::make_shared<const Connection>(Connection::toTable(layout_, directory_));
    }

    // The ids first, from the filter's index alone, then the three fields a block of ids at a time:
    // cheaper than reading every row through the index and sorting them by id.
    void list(const RowQuery &query, const char *date, const char *time, const char *guard, std::vector<ListedRow> &out,
              std::size_t limit) const
    {
        // The limit applies to the id query, so at most limit rows are listed, the first in table
        // order; rows are added to out, which is not cleared.
        const ParsedFilter f = parsed(query, layout_); // judged before the file is opened, as a filter was
        const std::shared_ptr<const Connection> c = open();
        const std::vector<qint64> ids = rowIds(*c, f, limit);
        out.reserve(out.size() + ids.size());
        // Each row gives the rowid from column 0 and the three named columns from 1 to 3, with the
        // date passed through layouts::storedDate.
        readBlocks(*c, ids,
                   QStringLiteral("%1, %2, %3").arg(quoted(QString::fromLatin1(date)), quoted(QString::fromLatin1(time)),
                                                    quoted(QString::fromLatin1(guard))),
                   [&](const Statement &q) { out.push_back({q.int64(0), layouts::storedDate(q.text(1)), q.text(2), q.text(3)}); });
    }

    // Succeeds exactly when opening the connection does; nothing is read.
    void check() const { open(); }

    std::vector<qint64> rowIds(const RowQuery &query) const
    {
        const ParsedFilter f = parsed(query, layout_);
        return rowIds(*open(), f, kAllRows);
    }

    int count(const RowQuery &query) const
    {
        const ParsedFilter f = parsed(query, layout_);
        return count(*open(), f);
    }

    std::optional<Row> byRowId(qint64 rowId) const
    {
        const std::shared_ptr<const Connection> c = open();
        // Columns come in layout order, so read_ starts at column 0; a rowid that is not stored
        // gives nothing.
        Statement q = c->prepare(QStringLiteral("SELECT %1 FROM %2 WHERE rowid = ?").arg(columns(), quoted(layout_.sqlName())));
        q.bind(1, rowId);
        if (!q.step())
            return std::nullopt;
        return read_(q, 0);
    }

    std::vector<Stored<Row>> byRowIds(std::vector<qint64> ids) const
    {
        // readBlocks needs ascending ids without repeats, so a duplicate id comes back once, and
        // results are in table order whatever order the ids came in.
        std::sort(ids.begin(), ids.end());
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        std::vector<Stored<Row>> out;
        out.reserve(ids.size());
        if (ids.empty())
            return out;
        // Column 0 is the rowid, so read_ starts at column 1; ids no longer stored are left out,
        // so the result can be shorter than the ids.
        readBlocks(*open(), ids, columns(), [&](const Statement &q) { out.push_back({q.int64(0), read_(q, 1)}); });
        return out;
    }

    bool remove(qint64 rowId) const
    {
        const std::shared_ptr<const Connection> c = open();
        Statement q = c->prepare(QStringLiteral("DELETE FROM %1 WHERE rowid = ?").arg(quoted(layout_.sqlName())));
        q.bind(1, rowId);
        q.step();
        // changes() counts the rows the DELETE removed: 1, or 0 when no row had that id.
        return c->changes() > 0;
    }

    int remove(const RowQuery &query) const
    {
        const ParsedFilter f = parsed(query, layout_);
        const std::shared_ptr<const Connection> c = open();
        // The delete runs in a transaction that is committed only after changes() has given the
        // count.
        Transaction transaction = c->transaction();
        Statement q = c->prepare(QStringLiteral("DELETE FROM %1 WHERE %2").arg(quoted(layout_.sqlName()), f.where));
        bindAll(q, f.values);
        q.step();
        const int removed = int(c->changes());
        transaction.commit();
        return removed;
    }

private:
    std::vector<qint64> rowIds(const Connection &c, const ParsedFilter &f, std::size_t limit) const
    {
        // ORDER BY rowid gives table order and the ascending ids that readBlocks expects; with a
        // limit, the first rows in table order are kept.
        QString sql = QStringLiteral("SELECT rowid FROM %1 WHERE %2 ORDER BY rowid").arg(quoted(layout_.sqlName()), f.where);
        if (limit != kAllRows)
            sql += QStringLiteral(" LIMIT %1").arg(limit);
        Statement q = c.prepare(sql);
        bindAll(q, f.values);
        std::vector<qint64> out;
        while (q.step())
            out.push_back(q.int64(0));
        return out;
    }

    // Hands `each` the rows of `ids` (ascending, once each) still stored, in table order, with the
    // rowid in column 0 and then `columns`: a block of ids per statement.
    template <class Each>
    void readBlocks(const Connection &c, const std::vector<qint64> &ids, const QString &columns, Each each) const
    {
        // At most 512 ids per statement, which also caps an IN list at 512 placeholders.
        constexpr std::size_t kBlockRows = 512;
        for (std::size_t at = 0; at < ids.size(); at += kBlockRows) {
            const std::size_t n = std::min(kBlockRows, ids.size() - at);
            const qint64 first = ids[at], last = ids[at + n - 1];
            // Rows appended day by day lie together: a block whose ids mostly fill their range reads
            // the range whole and skips the few between; scattered ids are looked up one by one.
            const bool together = last - first < qint64(2 * n);
            QString where;
            if (together) {
                where = QStringLiteral("rowid BETWEEN ? AND ?");
            } else {
                where = QStringLiteral("rowid IN (?");
                for (std::size_t i = 1; i < n; ++i)
                    where += QStringLiteral(",?");
                where += QLatin1Char(')');
            }
            // NOT INDEXED: the rows by their ids, never through another index.
            Statement q = c.prepare(
                QStringLiteral("SELECT rowid, %1 FROM %2 NOT INDEXED WHERE %3 ORDER BY rowid").arg(columns, quoted(layout_.sqlName()), where));
            if (together) {
                q.bind(1, first).bind(2, last);
            } else {
                for (std::size_t i = 0; i < n; ++i)
                    q.bind(int(i) + 1, ids[at + i]);
            }
            // A range also returns the rows between the asked ids; next walks the sorted ids
            // alongside the rowid-ordered results, so only the asked ones reach each. Example: ids
            // 10 and 12 read 10, 11 and 12, and 11 is passed over because ids[next] is already 12.
            std::size_t next = at;
            while (q.step()) {
                const qint64 id = q.int64(0);
                while (next < at + n && ids[next] < id)
                    ++next;
                // Past the block's last id, no further row can match.
                if (next == at + n)
                    break;
                if (ids[next] == id)
                    each(q);
            }
        }
    }

    QString columns() const
    {
        QStringList cols;
        // In layout order, which the read functions follow column by column.
        for (const QString &name : layout_.columns)
            cols << quoted(name);
        return cols.join(QLatin1Char(','));
    }

    int count(const Connection &c, const ParsedFilter &f) const
    {
        Statement q = c.prepare(QStringLiteral("SELECT count(*) FROM %1 WHERE %2").arg(quoted(layout_.sqlName()), f.where));
        bindAll(q, f.values);
        q.step();
        return int(q.int64(0));
    }

    const TableLayout &layout_;
    QString directory_;
    std::shared_ptr<const Connection> kept_;
    Read read_;
};

VisitRow readVisit(const Statement &q, int first)
{
    VisitRow row;
    // Field i comes from column first+i, so this relies on the layout's columns being in the Field
    // order of the visit field table.
    for (std::size_t i = 0; i < VisitRow::fields().size(); ++i)
        row.*VisitRow::fields()[i] = q.text(first + int(i));
    return row;
}

DutyLogRow readLogEntry(const Statement &q, int first)
{
    // Four consecutive columns, in the layout's order.
    return {q.text(first), q.text(first + 1), q.text(first + 2), q.text(first + 3)};
}

RowsOf<VisitRow> visitRows(const QString &directory, const std::shared_ptr<const Connection> &kept)
{
    return {layouts::visits(), directory, kept, &readVisit};
}

RowsOf<DutyLogRow> logRows(const QString &directory, const std::shared_ptr<const Connection> &kept)
{
    return {layouts::dutyLog(), directory, kept, &readLogEntry};
}

std::shared_ptr<const Connection> openedOn(const TableLayout &layout, const QString &directory)
{
    return std::make_shared<const Connection>(Connection::toTable(layout, directory));
}

} // namespace

const std::array<QString VisitRow::*, visitfields::FieldCount> &VisitRow::fields()
{
    using namespace visitfields;
    // The member holding each field; the table of visit fields says the order and the columns.
    static const std::array<QString VisitRow::*, FieldCount> members = [] {
        std::array<QString VisitRow::*, FieldCount> m{};
        m[Serial] = &VisitRow::Vid;
        m[Date] = &VisitRow::Vdate;
        m[Name] = &VisitRow::Guestname;
        m[Sex] = &VisitRow::Guestsex;
        m[Organisation] = &VisitRow::Guestaddr;
        m[DocKind] = &VisitRow::Guestcertkind;
        m[DocNumber] = &VisitRow::Guestcertcode;
        m[Plate] = &VisitRow::Guestcarn;
        m[Companions] = &VisitRow::Guestflowing;
        m[VisitedPerson] = &VisitRow::Vistname;
        m[Department] = &VisitRow::Vistaddr;
        m[Reason] = &VisitRow::Vres;
        m[Remark] = &VisitRow::Vmemo;
        m[Arrival] = &VisitRow::Cometime;
        m[Leaving] = &VisitRow::Leavetime;
        m[Picture] = &VisitRow::Picfname;
        m[Guard] = &VisitRow::Guardname;
        return m;
    }();
    return members;
}

VisitRow VisitRow::fromCurrent(Table &visits)
{
    VisitRow row;
    for (const visitfields::FieldInfo &f : visitfields::kFields)
        row[f.field] = visits.FieldByName(visitfields::column(f.field)).AsString();
    return row;
}

VisitStore VisitStore::keptOpen(const QString &directory)
{
    VisitStore store(directory);
    // Later calls on this store share this one connection through the shared pointer.
    store.kept_ = openedOn(layouts::visits(), directory);
    return store;
}

void VisitStore::append(const VisitRow &row, const std::function<void(Transaction &)> &sameTransaction) const
{
    Table visits(layouts::visits(), directory_);
    visits.Open();
    visits.Append();
    // Each field is set by its column name, so values land in their columns whatever the layout
    // order.
    for (const visitfields::FieldInfo &f : visitfields::kFields)
        visits.FieldByName(visitfields::column(f.field)).setAsString(row[f.field]);
    // With a caller's step, the row and that step are posted in one transaction; without one, the
    // plain Post runs.
    if (sameTransaction)
        visits.Post(sameTransaction);
    else
        visits.Post();
}

RowQuery VisitStore::period(const QString &start, const QString &end)
{
    return {periodOf(visitfields::column(visitfields::Date), start, end)};
}

RowQuery VisitStore::serial(const QString &serial)
{
    // Exact equality on the serial column, with the serial as given.
    return {visitfields::column(visitfields::Serial) + QStringLiteral("='") + serial + QStringLiteral("'")};
}

void VisitStore::check() const { visitRows(directory_, kept_).check(); }

void VisitStore::list(const RowQuery &query, std::vector<ListedRow> &out, std::size_t limit) const
{
    using namespace visitfields;
    // Listed visit rows carry their date, arrival time and guard, in the places where the log has
    // Ad, At and An.
    visitRows(directory_, kept_).list(query, infoOf(Date).column, infoOf(Arrival).column, infoOf(Guard).column, out, limit);
}

std::vector<qint64> VisitStore::rowIds(const RowQuery &query) const { return visitRows(directory_, kept_).rowIds(query); }

int VisitStore::count(const RowQuery &query) const { return visitRows(directory_, kept_).count(query); }

namespace {

// visitor_key(number, name, unit): who a visit's visitor is, for counting them. The document
// number in the blocklist's compared form ("…x" and "…X", blanks, full width, the old 15 digits are
// one number); where the number is empty, the name and unit folded as names are compared.
void visitorKey(sqlite3_context *context, int, sqlite3_value **args)
{
    // A NULL argument has no text and zero bytes, so it reads as empty.
    const auto text = [args](int i) {
        return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_value_text(args[i])), sqlite3_value_bytes(args[i]));
    };
    const QString number = blocklist::numberKey(text(0));
    // The "N" and "P" prefixes keep a number key from ever equalling a name key, and the 0x1F
    // separator keeps name "ab" with unit "c" apart from name "a" with unit "bc".
    const QByteArray key = (number.isEmpty() ? QStringLiteral("P") + names::key(text(1)) + QChar(0x1F) + names::key(text(2))
                                             : QStringLiteral("N") + number)
                               .toUtf8();
    // SQLITE_TRANSIENT makes SQLite copy the bytes, because key is destroyed when the function
    // returns.
    sqlite3_result_text(context, key.constData(), int(key.size()), SQLITE_TRANSIENT);
}

void addVisitorKey(const Connection &c)
{
    // Registered on each summary call, on whichever connection that call uses; deterministic means
    // equal arguments may share one result.
    if (sqlite3_create_function_v2(c.handle(), "visitor_key", 3, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, &visitorKey,
                                   nullptr, nullptr, nullptr) != SQLITE_OK)
        cipher::raise(c.handle(), c.path());
}

} // namespace

VisitSummary VisitStore::summary(const RowQuery &query, qint64 throughRowId) const
{
    using namespace visitfields;
    const ParsedFilter f = parsed(query, layouts::visits());
    const std::shared_ptr<const Connection> c = kept_ ? kept_ : openedOn(layouts::visits(), directory_);
    addVisitorKey(*c);
    // A leaving time is a time of day as the desk writes it; "未离开", nothing or anything else is none.
    const QString leaving = QStringLiteral("coalesce(%1, '')").arg(quoted(column(Leaving)));
    // A visit counts as left only for a time from 00:00:00 to 23:59:59 with two digits in each
    // part: "08:30:00" counts, but "8:30:00" and "24:00:00" do not.
    const QString left = QStringLiteral("(%1 GLOB '[01][0-9]:[0-5][0-9]:[0-5][0-9]' OR %1 GLOB '2[0-3]:[0-5][0-9]:[0-5][0-9]')").arg(leaving);
    // The three counts are visits, distinct visitors and visits not yet left; a sum over no rows
    // is NULL, so coalesce makes it 0.
    Statement q = c->prepare(QStringLiteral("SELECT count(*), count(DISTINCT visitor_key(%1, %2, %3)), coalesce(sum(NOT %4), 0)"
                                            " FROM %5 WHERE (%6) AND rowid <= ?")
                                 .arg(quoted(column(DocNumber)), quoted(column(Name)), quoted(column(Organisation)), left,
                                      quoted(layouts::visits().sqlName()), f.where));
    bindAll(q, f.values);
    // throughRowId is bound after the filter's values; rows stored after it are left out, so a
    // summary taken at a list's last row ignores later appends.
    q.bind(int(f.values.size()) + 1, throughRowId);
    q.step();
    return {int(q.int64(0)), int(q.int64(1)), int(q.int64(2))};
}

std::optional<VisitRow> VisitStore::byRowId(qint64 rowId) const { return visitRows(directory_, kept_).byRowId(rowId); }

std::vector<StoredVisit> VisitStore::byRowIds(std::vector<qint64> rowIds) const
{
    return visitRows(directory_, kept_).byRowIds(std::move(rowIds));
}

bool VisitStore::remove(qint64 rowId) const { return visitRows(directory_, kept_).remove(rowId); }

int VisitStore::remove(const RowQuery &query) const { return visitRows(directory_, kept_).remove(query); }

// An empty RowQuery parses to "1", so every row is removed.
int VisitStore::clear() const { return remove(RowQuery{}); }

namespace {

// Removes the visits `where` reaches in one transaction with `step`; the number removed.
int removeVisits(const Connection &c, const QString &where, const std::function<void(Statement &)> &bind, const RemovalStep &step)
{
    using namespace visitfields;
    const QString table = quoted(layouts::visits().sqlName());
    Transaction transaction = c.transaction();
    std::vector<RemovedVisit> removed;
    {
        // Dates and serials are read before the DELETE, while the rows still exist, in table
        // order.
        Statement q = c.prepare(QStringLiteral("SELECT %1, %2 FROM %3 WHERE %4 ORDER BY rowid")
                                    .arg(quoted(column(Date)), quoted(column(Serial)), table, where));
        bind(q);
        while (q.step())
            removed.push_back({q.text(0), q.text(1)});
    }
    Statement drop = c.prepare(QStringLiteral("DELETE FROM %1 WHERE %2").arg(table, where));
    bind(drop);
    drop.step();
    const int count = int(c.changes());
    // Whether any visit is left after the delete, so step learns whether the table is now empty.
    Statement left = c.prepare(QStringLiteral("SELECT EXISTS (SELECT 1 FROM %1)").arg(table));
    left.step();
    // step runs inside the open transaction, before the commit; if it throws, the commit is never
    // reached.
    if (step)
        step(transaction, removed, left.int64(0) == 0);
    transaction.commit();
    return count;
}

} // namespace

bool VisitStore::remove(qint64 rowId, const RemovalStep &sameTransaction) const
{
    const std::shared_ptr<const Connection> c = kept_ ? kept_ : openedOn(layouts::visits(), directory_);
    // The bound rowid matches at most one row, so the result says whether that row was there.
    return removeVisits(*c, QStringLiteral("rowid = ?"), [rowId](Statement &q) { q.bind(1, rowId); }, sameTransaction) > 0;
}

int VisitStore::remove(const RowQuery &query, const RemovalStep &sameTransaction) const
{
    const ParsedFilter f = parsed(query, layouts::visits()); // judged before the file is opened
    const std::shared_ptr<const Connection> c = kept_ ? kept_ : openedOn(layouts::visits(), directory_);
    return removeVisits(*c, f.where, [&f](Statement &q) { bindAll(q, f.values); }, sameTransaction);
}

int VisitStore::clear(const RemovalStep &sameTransaction) const { return remove(RowQuery{}, sameTransaction); }

DutyLogStore DutyLogStore::keptOpen(const QString &directory)
{
    DutyLogStore store(directory);
    store.kept_ = openedOn(layouts::dutyLog(), directory);
    return store;
}

void DutyLogStore::append(const QDate &date, const QString &time, const QString &guard, const QString &memo) const
{
    Table log(layouts::dutyLog(), directory_);
    log.Open();
    log.Append();
    // The date is set through setAsDateTime, and the time, guard and memo as text.
    log.FieldByName(QStringLiteral("Ad")).setAsDateTime(date);
    log.FieldByName(QStringLiteral("At")).setAsString(time);
    log.FieldByName(QStringLiteral("An")).setAsString(guard);
    log.FieldByName(QStringLiteral("As")).setAsString(memo);
    log.Post();
}

// The log's date column Ad, with the same inclusive bounds as visits.
RowQuery DutyLogStore::period(const QString &start, const QString &end) { return {periodOf(QStringLiteral("Ad"), start, end)}; }

void DutyLogStore::check() const { logRows(directory_, kept_).check(); }

void DutyLogStore::list(const RowQuery &query, std::vector<ListedRow> &out, std::size_t limit) const
{
    logRows(directory_, kept_).list(query, "Ad", "At", "An", out, limit);
}

std::optional<DutyLogRow> DutyLogStore::byRowId(qint64 rowId) const { return logRows(directory_, kept_).byRowId(rowId); }

std::vector<Stored<DutyLogRow>> DutyLogStore::byRowIds(std::vector<qint64> rowIds) const
{
    return logRows(directory_, kept_).byRowIds(std::move(rowIds));
}

bool DutyLogStore::remove(qint64 rowId) const { return logRows(directory_, kept_).remove(rowId); }

int DutyLogStore::remove(const RowQuery &query) const { return logRows(directory_, kept_).remove(query); }

int DutyLogStore::clear() const { return remove(RowQuery{}); }
