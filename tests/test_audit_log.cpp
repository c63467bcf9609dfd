// The audit log's table: created with an installation and, in an older one, at start-up; events
// kept in order by period; a row edited or taken out breaks the chain at that row.
#include "Desk.h"

#include "data/AuditLog.h"
#include "data/CipherDb.h"
#include "data/OwnTables.h"

#include <QFile>
#include <gtest/gtest.h>

namespace {

// A fixed morning so periods and stored times are known exactly.
const QDateTime kMorning(QDate(2026, 12, 11), QTime(8, 0, 0));

// Writes three events, two on 2026-12-11 and one on the next day, as rows 1 to 3 of a fresh log.
void appendDay(const AuditLog &log)
{
    log.append(kMorning, QStringLiteral("qocmswgp"), QStringLiteral("签到"), QString());
    log.append(kMorning.addSecs(60), QStringLiteral("qocmswgp"), QStringLiteral("单条删除"), QStringLiteral("2026-12-10-09-00-00"));
    log.append(kMorning.addDays(1), QStringLiteral("张三"), QStringLiteral("换班"), QString());
}

// Edits audit.db through its own connection, bypassing AuditLog, as a shell would.
void tamper(const QString &sql)
{
    sqlite3 *db = cipher::openExisting(QStringLiteral("gdata/audit.db"), kTablePassword);
    cipher::exec(db, sql, QStringLiteral("audit"));
    cipher::close(db);
}

// Both ends of a period are included: one day gives two events, two days all three, and a later
// period none.
TEST(AuditLog, EventsByPeriodAndAnIntactChain)
{
    Installation inst;
    const AuditLog log;
    appendDay(log);
    const std::vector<AuditEntry> first = log.between(kMorning.date(), kMorning.date());
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].At, QStringLiteral("2026-12-11 08:00:00"));
    EXPECT_EQ(first[1].Action, QStringLiteral("单条删除"));
    EXPECT_EQ(first[1].Detail, QStringLiteral("2026-12-10-09-00-00"));
    EXPECT_EQ(log.between(kMorning.date(), kMorning.date().addDays(1)).size(), 3u);
    EXPECT_TRUE(log.between(kMorning.date().addDays(2), kMorning.date().addDays(9)).empty());
    EXPECT_EQ(log.firstBrokenRow(), std::nullopt);
}

// Each case gets a fresh installation; a deleted row 2 is caught at row 3, whose chain link no
// longer meets what now precedes it.
TEST(AuditLog, TheCheckNamesTheFirstBrokenRow)
{
    const struct {
        const char *why, *sql;
        qint64 broken;
    } cases[] = {
        {"a detail edited", "UPDATE audit SET Detail = '2026-12-10-09-00-01' WHERE id = 2", 2},
        {"a user edited", "UPDATE audit SET User = 'x' WHERE id = 1", 1},
        {"a middle row taken out", "DELETE FROM audit WHERE id = 2", 3},
    };
    for (const auto &c : cases) {
        Installation inst;
        const AuditLog log;
        appendDay(log);
        tamper(QString::fromUtf8(c.sql));
        EXPECT_EQ(log.firstBrokenRow(), std::optional<qint64>(c.broken)) << c.why;
    }
    // An edit that also mends its own row's hash is caught at the next row.
    Installation inst;
    const AuditLog log;
    appendDay(log);
    AuditEntry edited = log.between(kMorning.date(), kMorning.date()).at(0);
    edited.User = QStringLiteral("x");
    // The new hash for row 1 is computed from an empty previous hash, so row 1 checks out and the
    // break shows at row 2.
    tamper(QStringLiteral("UPDATE audit SET User = 'x', Hash = '%1' WHERE id = 1").arg(AuditLog::chainHash(QString(), edited)));
    EXPECT_EQ(log.firstBrokenRow(), std::optional<qint64>(2));
}

// With audit.db removed, building the session and windows makes it again without any message, and
// guestmg.db stays byte for byte the same.
TEST(AuditLog, AnOlderInstallationGainsItAtStartUp)
{
    Installation inst;
    ASSERT_TRUE(QFile::exists(QStringLiteral("gdata/audit.db"))) << "the installer makes it";
    ASSERT_TRUE(QFile::remove(QStringLiteral("gdata/audit.db")));
    const QByteArray visitsBefore = [] {
        QFile f(QStringLiteral("gdata/guestmg.db"));
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    ScriptedPlatform platform;
    DeskSession session{platform};
    DeskWindows windows(platform, session);
    EXPECT_TRUE(platform.shown.empty());
    ASSERT_TRUE(QFile::exists(QStringLiteral("gdata/audit.db")));
    AuditLog().append(kMorning, QStringLiteral("qocmswgp"), QStringLiteral("签到"), QString());
    EXPECT_EQ(AuditLog().between(kMorning.date(), kMorning.date()).size(), 1u);
    QFile visits(QStringLiteral("gdata/guestmg.db"));
    ASSERT_TRUE(visits.open(QIODevice::ReadOnly));
    EXPECT_EQ(visits.readAll(), visitsBefore) << "nothing written was touched";
}

// createMissing recreates neither guestmg.db nor a removed gdata folder.
TEST(AuditLog, TheWrittenTablesAreNeverCreatedAtStartUp)
{
    Installation inst;
    ASSERT_TRUE(QFile::remove(QStringLiteral("gdata/guestmg.db")));
    owntables::createMissing(kDataDir);
    EXPECT_FALSE(QFile::exists(QStringLiteral("gdata/guestmg.db")));
    ASSERT_TRUE(QDir(QStringLiteral("gdata")).removeRecursively());
    owntables::createMissing(kDataDir);
    EXPECT_FALSE(QFile::exists(QStringLiteral("gdata"))) << "no data folder is made";
}

} // namespace
