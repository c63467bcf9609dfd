// The table engine over real encrypted files.
#include "Installation.h"

#include "data/Table.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <sqlite3.h>

namespace {

// Column names used by more than one test.
const QString kVdate = QStringLiteral("Vdate");
const QString kVid = QStringLiteral("Vid");

// Append starts a new row, and Post writes it. Columns not set here are left to the table.
void appendVisit(Table &t, const QString &vid, const QString &date, const QString &name)
{
    t.Append();
    t.FieldByName(kVid).setAsString(vid);
    t.FieldByName(kVdate).setAsString(date);
    t.FieldByName(QStringLiteral("Guestname")).setAsString(name);
    t.Post();
}

// Walks from First until Eof, so only rows the filter lets through are read, and the table is left
// at Eof.
QStringList names(Table &t)
{
    QStringList out;
    for (t.First(); !t.Eof(); t.Next())
        out << t.FieldByName(QStringLiteral("Guestname")).AsString();
    return out;
}

// Each test starts with four visits on consecutive days, 2004-06-07 to 2004-06-10, named 甲, 乙, 丙
// and 丁 in that order.
class TableTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        visits.Open();
        appendVisit(visits, QStringLiteral("2004-06-07-08-00-00"), QStringLiteral("2004-06-07"), QStringLiteral("甲"));
        appendVisit(visits, QStringLiteral("2004-06-08-09-00-00"), QStringLiteral("2004-06-08"), QStringLiteral("乙"));
        appendVisit(visits, QStringLiteral("2004-06-09-10-00-00"), QStringLiteral("2004-06-09"), QStringLiteral("丙"));
        appendVisit(visits, QStringLiteral("2004-06-10-11-00-00"), QStringLiteral("2004-06-10"), QStringLiteral("丁"));
    }
    Installation inst;
    Table visits{layouts::visits()};
};

TEST_F(TableTest, WalksRowsInInsertionOrderAndCounts)
{
    EXPECT_EQ(names(visits), (QStringList{"甲", "乙", "丙", "丁"}));
    EXPECT_EQ(visits.RecordCount(), 4);
    // Closing and reopening reads the file afresh. The asserts below read fields without calling
    // First.
    visits.Close();
    visits.Open();
    EXPECT_EQ(visits.FieldByName(QStringLiteral("Guestname")).AsString(), QStringLiteral("甲")) << "Open makes the first row current";
    // AsDateTime on a date column compares equal to a plain QDate.
    EXPECT_EQ(visits.FieldByName(kVdate).AsDateTime(), QDate(2004, 6, 7));
}

TEST_F(TableTest, DateRangeFilterIsInclusiveAndHidesRowsFromEveryOperation)
{
    struct Case {
        const char *from, *to;
        QStringList expected;
    } cases[] = {
        {"2004-06-08", "2004-06-09", {"乙", "丙"}},
        {"2004-06-07", "2004-06-07", {"甲"}},
        {"2004-06-10", "2004-06-07", {}}, // a start after the end
        {"2004-6-8", "2004-6-8", {"乙"}},  // read as year, month, day
    };
    for (const Case &c : cases) {
        visits.SetFilter(QStringLiteral("Vdate>='%1' and Vdate<='%2'").arg(QLatin1String(c.from), QLatin1String(c.to)));
        visits.SetFiltered(true);
        EXPECT_EQ(names(visits), c.expected) << c.from << " .. " << c.to;
        EXPECT_EQ(visits.RecordCount(), c.expected.size());
        // After First, Eof holds exactly when no row is visible.
        visits.First();
        EXPECT_EQ(visits.Eof(), c.expected.isEmpty());
    }
    // Changing the filter text while filtering is on applies the new range at once. Locate then
    // skips rows outside it.
    visits.SetFilter(QStringLiteral("Vdate>='2004-06-08' and Vdate<='2004-06-09'"));
    EXPECT_FALSE(visits.Locate(kVid, {QStringLiteral("2004-06-07-08-00-00")})) << "a hidden row is not found";
    EXPECT_TRUE(visits.Locate(kVid, {QStringLiteral("2004-06-09-10-00-00")}));
    visits.SetFiltered(false);
    // Switching the filter off brings back all four rows.
    EXPECT_EQ(visits.RecordCount(), 4);
}

TEST_F(TableTest, SerialNumberFilterAndLocateAreExactAndCaseSensitive)
{
    visits.SetFilter(QStringLiteral("Vid='2004-06-08-09-00-00'"));
    visits.SetFiltered(true);
    EXPECT_EQ(names(visits), QStringList{"乙"});
    visits.SetFiltered(false);

    Table users(layouts::users());
    users.Open();
    // Locate matches the whole value, case included: a different case or a prefix finds nothing.
    EXPECT_TRUE(users.Locate(QStringLiteral("Username"), {QStringLiteral("qocmswgp")}));
    EXPECT_FALSE(users.Locate(QStringLiteral("Username"), {QStringLiteral("Qocmswgp")}));
    EXPECT_FALSE(users.Locate(QStringLiteral("Username"), {QStringLiteral("qocms")}));

    // Two fields separated by ';' take one value each. Both must match, since 乙 shares the date
    // 2004-06-08 with the new row.
    appendVisit(visits, QStringLiteral("x"), QStringLiteral("2004-06-08"), QStringLiteral("戊"));
    visits.Locate(QStringLiteral("Vdate;Guestname"), {QStringLiteral("2004-06-08"), QStringLiteral("戊")});
    EXPECT_EQ(visits.FieldByName(kVid).AsString(), QStringLiteral("x"));
}

TEST_F(TableTest, DeleteMakesTheNextRowCurrentAndEndsAfterTheLast)
{
    // Delete makes the following row current. Deleting the last row leaves the table at Eof.
    visits.First();
    visits.Next(); // 乙
    visits.Delete();
    EXPECT_FALSE(visits.Eof());
    EXPECT_EQ(visits.FieldByName(QStringLiteral("Guestname")).AsString(), QStringLiteral("丙"));
    visits.Next(); // 丁, the last
    visits.Delete();
    EXPECT_TRUE(visits.Eof());
    EXPECT_EQ(names(visits), (QStringList{"甲", "丙"}));

    // Deleting every visible row: first, then delete until the end test.
    visits.SetFilter(QStringLiteral("Vdate>='2004-06-09' and Vdate<='2004-06-30'"));
    visits.SetFiltered(true);
    // There is no Next here: each Delete already moves to the following row, so calling Next would
    // skip rows.
    for (visits.First(); !visits.Eof();)
        visits.Delete();
    visits.SetFiltered(false);
    EXPECT_EQ(names(visits), QStringList{"甲"});
}

TEST_F(TableTest, DeleteAllVisibleRemovesExactlyTheFilteredRows)
{
    visits.SetFilter(QStringLiteral("Vdate>='2004-06-08' and Vdate<='2004-06-09'"));
    visits.SetFiltered(true);
    // Removes the two filtered rows and leaves the table at Eof. Rows outside the filter stay.
    EXPECT_EQ(visits.DeleteAllVisible(), 2);
    EXPECT_TRUE(visits.Eof());
    visits.SetFiltered(false);
    EXPECT_EQ(names(visits), (QStringList{"甲", "丁"}));
}

TEST_F(TableTest, EditChangesTheCurrentRowAndKeepsMultiLineText)
{
    // Edit changes the current row in place. The CRLF survives close and reopen, and the count of
    // 4 shows nothing was appended.
    visits.Locate(kVid, {QStringLiteral("2004-06-09-10-00-00")});
    visits.Edit();
    visits.FieldByName(QStringLiteral("Vmemo")).setAsString(QStringLiteral("带入:笔记本\r\n带出:无"));
    visits.Post();
    visits.Close();
    visits.Open();
    visits.Locate(kVid, {QStringLiteral("2004-06-09-10-00-00")});
    EXPECT_EQ(visits.FieldByName(QStringLiteral("Vmemo")).AsString(), QStringLiteral("带入:笔记本\r\n带出:无"));
    EXPECT_EQ(visits.RecordCount(), 4);
}

// A walk reads rows a block at a time, holding only the fields read so far, by rowid range where
// the rows lie together and row by row where they are scattered: a field first read in a later
// block, a deletion inside a block and an edit of a walked row must all still see whole rows.
TEST_F(TableTest, LongWalksSeeWholeRowsWhicheverFieldsAreReadFirst)
{
    // Row i gets Vid "v<i>", and its date cycles through days 01, 02 and 03 by i % 3, giving 1300
    // rows per day. The rows are written through the cipher layer with the table password,
    // bypassing Table.
    constexpr int kRows = 3900; // three days interleaved, 1300 rows each: more than two blocks
    {
        sqlite3 *db = cipher::openExisting(visits.path(), kTablePassword);
        cipher::exec(db, QStringLiteral("BEGIN"), visits.path());
        for (int i = 0; i < kRows; ++i)
            cipher::exec(db,
                         QStringLiteral("INSERT INTO guestmg (Vid, Vdate, Guestname, Vmemo) VALUES ('v%1', '2005-01-0%2', '名%1', '备注%1')")
                             .arg(i)
                             .arg(1 + i % 3),
                         visits.path());
        cipher::exec(db, QStringLiteral("COMMIT"), visits.path());
        cipher::close(db);
    }
    struct Case {
        const char *what, *lastDay;
        int step; // between the numbers of two visible rows
    } cases[] = {{"scattered", "2005-01-01", 3}, {"together", "2005-01-03", 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Table t(layouts::visits());
        t.Open();
        t.SetFilter(QStringLiteral("Vdate>='2005-01-01' and Vdate<='%1'").arg(QLatin1String(c.lastDay)));
        t.SetFiltered(true);
        const Field vid = t.FieldByName(kVid), name = t.FieldByName(QStringLiteral("Guestname")),
                    memo = t.FieldByName(QStringLiteral("Vmemo"));
        int seen = 0;
        for (t.First(); !t.Eof(); t.Next(), ++seen) {
            const int i = seen * c.step;
            ASSERT_EQ(vid.AsString(), QStringLiteral("v%1").arg(i));
            // The name is first read at the 701st visible row and the memo at the 1001st, so each
            // is first asked for after earlier rows were already read.
            if (seen >= 700) {
                ASSERT_EQ(name.AsString(), QStringLiteral("名%1").arg(i));
            }
            if (seen >= 1000) {
                ASSERT_EQ(memo.AsString(), QStringLiteral("备注%1").arg(i));
            }
        }
        EXPECT_EQ(seen, kRows / c.step);
    }

    // Delete the 601st visible row of the first day, then edit the row that became current.
    visits.SetFilter(QStringLiteral("Vdate>='2005-01-01' and Vdate<='2005-01-01'"));
    visits.SetFiltered(true);
    const Field vid = visits.FieldByName(kVid);
    visits.First();
    for (int k = 0; k < 600; ++k)
        visits.Next();
    ASSERT_EQ(vid.AsString(), QStringLiteral("v1800"));
    visits.Delete();
    EXPECT_EQ(vid.AsString(), QStringLiteral("v1803"));
    // The memo is read for the first time right after the delete and must still belong to v1803.
    EXPECT_EQ(visits.FieldByName(QStringLiteral("Vmemo")).AsString(), QStringLiteral("备注1803"));
    visits.Edit();
    visits.FieldByName(QStringLiteral("Vres")).setAsString(QStringLiteral("送货"));
    visits.Post();
    visits.Close();
    // Reopening reads the file again, so the checks below see what was written, not what was held.
    visits.Open();
    ASSERT_TRUE(visits.Locate(kVid, {QStringLiteral("v1803")}));
    EXPECT_EQ(visits.FieldByName(QStringLiteral("Vres")).AsString(), QStringLiteral("送货"));
    EXPECT_EQ(visits.FieldByName(QStringLiteral("Guestname")).AsString(), QStringLiteral("名1803")) << "the edit kept the other fields";
    EXPECT_EQ(visits.FieldByName(kVdate).AsDateTime(), QDate(2005, 1, 1));
    EXPECT_FALSE(visits.Locate(kVid, {QStringLiteral("v1800")}));
    // The filter set before Close still applies after Open: 1300 − 1 = 1299 rows.
    EXPECT_EQ(visits.RecordCount(), kRows / 3 - 1) << "the filter still holds";
}

TEST_F(TableTest, RejectsFilterExpressionsItDoesNotAccept)
{
    // Rejected forms: a quote inside a value, an unquoted value, an unknown field, an impossible
    // date, "or", and an unterminated quote.
    const char *bad[] = {"Vid='2004-06-08'09'", "Vid=2004", "Nofield='a'", "Vdate>='2004-13-40'", "Vid='a' or Vid='b'",
                         "Vid='unterminated"};
    for (const char *expr : bad) {
        // The throw may come from SetFilter, SetFiltered or First, so all three calls sit inside
        // one check.
        EXPECT_THROW(
            {
                visits.SetFilter(QString::fromUtf8(expr));
                visits.SetFiltered(true);
                visits.First();
            },
            std::runtime_error)
            << expr;
        // Filtering is switched off so the next expression starts from an unfiltered table.
        visits.SetFiltered(false);
    }
}

TEST(TableErrors, MissingDirectoryFileTableAndWrongPasswordCreateNothing)
{
    Installation inst;
    {
        // Opening in a missing directory throws without creating the directory.
        Table t(layouts::users(), QStringLiteral("nodir"));
        EXPECT_THROW(t.Open(), TableError);
        EXPECT_FALSE(QDir(QStringLiteral("nodir")).exists());
    }
    // With the log file removed, opening throws and does not recreate the file.
    QFile::remove(QStringLiteral("gdata/logs.db"));
    {
        Table t(layouts::dutyLog());
        EXPECT_THROW(t.Open(), TableError);
        EXPECT_FALSE(QFile::exists(QStringLiteral("gdata/logs.db")));
    }
    // A file holding another table: the table is missing.
    QFile::copy(QStringLiteral("gdata/ptm.db"), QStringLiteral("gdata/logs.db"));
    {
        // The error message names the missing table.
        Table t(layouts::dutyLog());
        try {
            t.Open();
            FAIL() << "opened a file without its table";
        } catch (const TableError &e) {
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QStringLiteral("logs")));
        }
    }
    // With "wrong" added, opening fails. Adding kTablePassword again makes the same open succeed.
    Table::AddPassword(QStringLiteral("wrong"));
    {
        Table t(layouts::users());
        EXPECT_THROW(t.Open(), TableError);
    }
    Table::AddPassword(kTablePassword);
    Table t(layouts::users());
    EXPECT_NO_THROW(t.Open());
}

} // namespace
