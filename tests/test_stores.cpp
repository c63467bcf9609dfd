// The visit and duty-log stores' typed queries and the connection every store opens, on real
// encrypted files.
#include "Installation.h"

#include "data/Connection.h"
#include "data/Filter.h"
#include "data/Table.h"
#include "data/VisitFields.h"
#include "data/Visits.h"

#include <QDir>
#include <gtest/gtest.h>

namespace {

// Builds a visit whose Vid joins date and time with dashes. For example, "2004-02-15" and
// "12:30:00" give "2004-02-15-12-30-00", the serial the serial() queries below match. The time is
// copied into a QString first because replace() changes the string it is called on, and time is
// const.
VisitRow visitOn(const QString &date, const QString &time, const QString &name)
{
    VisitRow row;
    row.Vid = date + QLatin1Char('-') + QString(time).replace(QLatin1Char(':'), QLatin1Char('-'));
    row.Vdate = date;
    row.Cometime = time;
    row.Guestname = name;
    row.Guardname = QStringLiteral("qocmswgp");
    return row;
}

// Keeps the order of the vector, so comparing the result checks both which rows came back and
// their order.
QStringList namesOf(const std::vector<StoredVisit> &rows)
{
    QStringList out;
    for (const StoredVisit &r : rows)
        out << r.row.Guestname;
    return out;
}

// The installation member is declared before the store, so it is constructed first and destroyed
// last.
class StoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The six visits straddle month ends, including the leap day 2004-02-29. The last one
        // repeats the date and time of the third, so the two share a Vid. Append order is the
        // table order the expectations rely on.
        for (const VisitRow &v : {visitOn("2004-01-31", "23:59:59", "一月末"), visitOn("2004-02-01", "00:00:00", "二月初"),
                                  visitOn("2004-02-15", "12:30:00", "二月中"), visitOn("2004-02-29", "18:00:01", "二月末"),
                                  visitOn("2004-03-01", "08:00:00", "三月初"), visitOn("2004-02-15", "12:30:00", "同刻第二")})
            visits.append(v);
    }
    // The names and the listed fields of what a query lists, each row checked against its id.
    QStringList listed(const RowQuery &query, std::size_t limit = kAllRows)
    {
        // Each listed row's rowId is read back through byRowId, and the listed date, time and
        // guard must match that stored row. An id that reads back nothing fails the expectation
        // and is skipped rather than dereferenced.
        std::vector<ListedRow> rows;
        visits.list(query, rows, limit);
        QStringList out;
        for (const ListedRow &r : rows) {
            const std::optional<VisitRow> row = visits.byRowId(r.rowId);
            EXPECT_TRUE(row.has_value());
            if (!row)
                continue;
            EXPECT_EQ(r.date.toString(QStringLiteral("yyyy-MM-dd")), row->Vdate);
            EXPECT_EQ(r.time, row->Cometime);
            EXPECT_EQ(r.guard, row->Guardname);
            out << row->Guestname;
        }
        return out;
    }

    Installation inst;
    VisitStore visits;
};

TEST_F(StoreTest, QueriesListRowsInTableOrderWithIdsThatReadThemBack)
{
    struct Case {
        RowQuery query;
        std::size_t limit;
        QStringList names;
    };
    // period is inclusive at both ends, and rows come in table order, not date order, so "同刻第二"
    // follows "二月末". A reversed range gives nothing. A serial must match in full, so the truncated
    // "...-0" finds nothing. A limit of 1 keeps the first twin. An empty RowQuery lists all six.
    const Case cases[] = {
        {VisitStore::period("2004-02-01", "2004-02-29"), kAllRows, {"二月初", "二月中", "二月末", "同刻第二"}},
        {VisitStore::period("2004-02-29", "2004-02-29"), kAllRows, {"二月末"}},
        {VisitStore::period("2004-02-29", "2004-02-01"), kAllRows, {}},
        {VisitStore::serial("2004-02-15-12-30-00"), kAllRows, {"二月中", "同刻第二"}},
        {VisitStore::serial("2004-02-15-12-30-00"), 1, {"二月中"}},
        {VisitStore::serial("2004-02-15-12-30-0"), kAllRows, {}},
        {RowQuery{}, kAllRows, {"一月末", "二月初", "二月中", "二月末", "三月初", "同刻第二"}},
    };
    // A store kept open must give the same rowIds, in the same order, as one that opens per call.
    const VisitStore kept = VisitStore::keptOpen();
    for (const Case &c : cases) {
        EXPECT_EQ(listed(c.query, c.limit), c.names) << c.query.expression.toStdString();
        std::vector<ListedRow> perCall, onKept;
        visits.list(c.query, perCall, c.limit);
        kept.list(c.query, onKept, c.limit);
        ASSERT_EQ(onKept.size(), perCall.size()) << "a store kept open answers as one opening per call";
        for (std::size_t i = 0; i < perCall.size(); ++i)
            EXPECT_EQ(onKept[i].rowId, perCall[i].rowId);
        // count and rowIds take no limit, so they are checked only for the unlimited cases.
        if (c.limit == kAllRows) {
            EXPECT_EQ(visits.count(c.query), c.names.size()) << c.query.expression.toStdString();
            EXPECT_EQ(namesOf(visits.byRowIds(visits.rowIds(c.query))), c.names) << c.query.expression.toStdString();
        }
    }
    // An id that no row holds gives an empty optional rather than a throw.
    EXPECT_FALSE(visits.byRowId(999).has_value());
}

TEST_F(StoreTest, ASerialNumberWithAQuoteIsTheFilterParsersErrorAndReadsNothing)
{
    std::vector<ListedRow> rows;
    // The quote makes the filter parser throw before any row is read, so the output vector stays
    // empty.
    EXPECT_THROW(visits.list(VisitStore::serial(QStringLiteral("2004'")), rows), FilterError);
    EXPECT_TRUE(rows.empty());
    EXPECT_THROW(visits.remove(VisitStore::serial(QStringLiteral("2004'"))), FilterError);
    // The failed remove deleted nothing: all six rows remain.
    EXPECT_EQ(visits.count(RowQuery{}), 6);
}

// Ids handed in any order, repeated or no longer stored: the rows still there, once each, in table
// order, across blocks read as a range and blocks looked up id by id.
TEST_F(StoreTest, RowsByIdComeInTableOrderAcrossBlocksDenseOrScattered)
{
    {
        // Inserts 1500 rows straight through a connection in one transaction, setting only Vdate
        // and the guest name, which is the insertion index. Name i therefore marks position i in
        // table order.
        const Connection c = Connection::toTable(layouts::visits());
        Transaction t = c.transaction();
        Statement insert = c.prepare(QStringLiteral("INSERT INTO guestmg (Vdate, Guestname) VALUES ('2005-01-01', ?)"));
        for (int i = 0; i < 1500; ++i) {
            insert.bind(1, QString::number(i));
            insert.step();
            // reset lets the same prepared insert take the next binding.
            insert.reset();
        }
        t.commit();
    }
    // The returned ids are in table order, so all[i] is the row named i.
    const std::vector<qint64> all = visits.rowIds(VisitStore::period("2005-01-01", "2005-01-01"));
    ASSERT_EQ(all.size(), 1500u);
    struct Case {
        const char *what;
        std::vector<qint64> ids;
        QStringList names;
    };
    std::vector<Case> cases;
    {
        // Every id is given in reverse and twice, yet each row must come back once, named 0 to
        // 1499 in ascending order.
        Case dense{"every id, backwards and twice", {}, {}};
        for (auto it = all.rbegin(); it != all.rend(); ++it)
            dense.ids.insert(dense.ids.end(), {*it, *it});
        for (int i = 0; i < 1500; ++i)
            dense.names << QString::number(i);
        cases.push_back(dense);
        // Skipping every fifth position leaves 1200 ids with regular gaps.
        Case holes{"all but every fifth", {}, {}};
        for (std::size_t i = 0; i < all.size(); ++i)
            if (i % 5 != 0) {
                holes.ids.push_back(all[i]);
                holes.names << QString::number(i);
            }
        cases.push_back(holes);
        // -5, 0 and an id 1000 past the last stored one match no row and are dropped. Only rows 0,
        // 7, 14 and so on come back.
        Case scattered{"every seventh, with ids never stored", {-5, 0, all.back() + 1000}, {}};
        for (std::size_t i = 0; i < all.size(); i += 7) {
            scattered.ids.push_back(all[i]);
            scattered.names << QString::number(i);
        }
        cases.push_back(scattered);
        cases.push_back({"none", {}, {}});
    }
    for (const Case &c : cases) {
        const std::vector<StoredVisit> rows = visits.byRowIds(c.ids);
        EXPECT_EQ(namesOf(rows), c.names) << c.what;
        // Sorted rowIds confirm table order independently of the names.
        EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end(), [](const auto &a, const auto &b) { return a.rowId < b.rowId; }))
            << c.what;
    }
}

TEST_F(StoreTest, RemovingByIdByQueryAndClearingTakeExactlyTheirRows)
{
    // The twins share the serial "2004-02-15-12-30-00".
    const std::vector<qint64> twins = visits.rowIds(VisitStore::serial("2004-02-15-12-30-00"));
    ASSERT_EQ(twins.size(), 2u);
    // Removing by id reports whether a row was there: true the first time, false once it is gone.
    EXPECT_TRUE(visits.remove(twins[1]));
    EXPECT_FALSE(visits.remove(twins[1])) << "a row already gone";
    EXPECT_EQ(listed(RowQuery{}), (QStringList{"一月末", "二月初", "二月中", "二月末", "三月初"}));

    // Removing by query returns the count removed: "二月初", "二月中" and "二月末" make 3, because the
    // second twin had already gone.
    EXPECT_EQ(visits.remove(VisitStore::period("2004-02-01", "2004-02-29")), 3);
    EXPECT_EQ(listed(RowQuery{}), (QStringList{"一月末", "三月初"}));

    const DutyLogStore log;
    // A log entry's text may hold a CRLF line break.
    log.append(QDate(2004, 2, 1), QStringLiteral("08:00:00"), QStringLiteral("甲"), QStringLiteral("交班\r\n一切正常"));
    log.append(QDate(2004, 2, 2), QStringLiteral("08:00:00"), QStringLiteral("乙"), QStringLiteral("夜班"));
    std::vector<ListedRow> entries;
    // The duty-log period selects on the entry's date, so only the entry of 2004-02-02 is listed.
    // Its guard is the name "乙".
    log.list(DutyLogStore::period("2004-02-02", "2004-02-02"), entries);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].guard, QStringLiteral("乙"));
    const std::optional<DutyLogRow> entry = log.byRowId(entries[0].rowId);
    ASSERT_TRUE(entry);
    EXPECT_EQ((QStringList{entry->Ad, entry->At, entry->An, entry->As}), (QStringList{"2004-02-02", "08:00:00", "乙", "夜班"}));

    // clear returns how many rows it removed: two log entries, then the two visits left ("一月末" and
    // "三月初").
    EXPECT_EQ(log.clear(), 2);
    EXPECT_EQ(visits.clear(), 2);
    EXPECT_EQ(visits.count(RowQuery{}), 0);
    // An id listed before the clear now reads back nothing.
    EXPECT_EQ(log.byRowIds({entries[0].rowId}).size(), 0u);
}

// Each member of a stored visit is the column the field table names: written through the store,
// read back through the engine by column name and through the store by field.
TEST_F(StoreTest, EveryVisitFieldIsStoredInItsOwnColumn)
{
    VisitRow row;
    // Each field gets a distinct value, "值" plus its column name. The date is the exception: it
    // gets a real date so period can find the row.
    for (const visitfields::FieldInfo &f : visitfields::kFields)
        row[f.field] = f.field == visitfields::Date ? QStringLiteral("2009-09-09") : QStringLiteral("值") + visitfields::column(f.field);
    visits.append(row);
    // at(0) throws if the period finds no row.
    const qint64 id = visits.rowIds(VisitStore::period("2009-09-09", "2009-09-09")).at(0);
    const std::optional<VisitRow> back = visits.byRowId(id);
    ASSERT_TRUE(back);
    // Reads the same file through the table engine by column name, apart from the store.
    Table t(layouts::visits());
    t.Open();
    ASSERT_TRUE(t.Locate(QStringLiteral("Vdate"), {QStringLiteral("2009-09-09")}));
    // The layout has exactly one column per field, and each field's enum value indexes its own
    // column.
    EXPECT_EQ(layouts::visits().columns.size(), qsizetype(visitfields::FieldCount));
    for (const visitfields::FieldInfo &f : visitfields::kFields) {
        EXPECT_EQ(layouts::visits().columns[int(f.field)], visitfields::column(f.field));
        EXPECT_EQ(t.FieldByName(visitfields::column(f.field)).AsString(), row[f.field]) << f.column;
        EXPECT_EQ((*back)[f.field], row[f.field]) << f.column;
        // fromCurrent builds a visit from the row Locate made current.
        EXPECT_EQ(VisitRow::fromCurrent(t)[f.field], row[f.field]) << f.column;
    }
}

TEST_F(StoreTest, AConnectionsTransactionSpansAttachedFilesAndRollsBackUnlessCommitted)
{
    // Counts rows in a table name that may carry a schema prefix, such as "dutylog.logs".
    const auto count = [](const Connection &c, const QString &table) {
        Statement q = c.prepare(QStringLiteral("SELECT count(*) FROM %1").arg(table));
        q.step();
        return q.int64(0);
    };
    // One log entry, so the attached table starts non-empty.
    DutyLogStore().append(QDate(2004, 2, 1), QStringLiteral("08:00:00"), QStringLiteral("甲"), QString());
    Connection c = Connection::toTable(layouts::visits());
    // Attaching the duty-log file under the schema name "dutylog" lets one statement reach both
    // files.
    c.attach(QDir(kDataDir).filePath(layouts::dutyLog().fileName), QStringLiteral("dutylog"));
    {
        // The transaction is destroyed without commit, which rolls back the deletes in both files:
        // the counts stay 6 and 1.
        Transaction t = c.transaction();
        c.exec(QStringLiteral("DELETE FROM guestmg; DELETE FROM dutylog.logs;"));
        EXPECT_EQ(count(c, QStringLiteral("guestmg")), 0);
    } // not committed
    EXPECT_EQ(count(c, QStringLiteral("guestmg")), 6);
    EXPECT_EQ(count(c, QStringLiteral("dutylog.logs")), 1);
    {
        // This transaction is committed, so one visit and the log entry are gone: 5 and 0.
        Transaction t = c.transaction();
        c.exec(QStringLiteral("DELETE FROM guestmg WHERE Guestname = '一月末'; DELETE FROM dutylog.logs;"));
        t.commit();
    }
    // The moved-to connection keeps working and sees the committed state.
    Connection moved = std::move(c);
    EXPECT_EQ(count(moved, QStringLiteral("guestmg")), 5);
    // A fresh store opens its own connection and still finds no log entries.
    EXPECT_EQ(DutyLogStore().byRowIds({1, 2, 3}).size(), 0u);

    // Opening creates nothing; a written table's file without its table says which is missing.
    EXPECT_THROW(Connection(QStringLiteral("gdata/none.db")), TableError);
    EXPECT_THROW(VisitStore::keptOpen(QStringLiteral("nowhere")), TableError);
    EXPECT_FALSE(QDir(QStringLiteral("nowhere")).exists());
    EXPECT_FALSE(QFile::exists(QStringLiteral("gdata/none.db")));
    // Drops the visits table so the next open finds the file but not its table.
    moved.exec(QStringLiteral("DROP TABLE guestmg"));
    try {
        Connection::toTable(layouts::visits());
        ADD_FAILURE() << "opened a file without its table";
    } catch (const TableError &e) {
        // The message names both the file and the missing table.
        EXPECT_EQ(QString::fromUtf8(e.what()), QStringLiteral("数据表 gdata/guestmg.db 错误: 表 guestmg 不存在"));
    }
}

} // namespace
