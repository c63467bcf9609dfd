/*
 * Generates deterministic benchmark data. visitsOf derives a day's visit rows from the date alone,
 * and insertAll writes rows into the visit table of an encrypted installation. tenYearInstallation
 * builds a whole installation with visits for every day from kFirstDay to kLastDay plus one log
 * entry per day. It builds in a .partial directory, writes a complete marker, renames the
 * directory into place, and reuses the result whenever the marker exists. insertVisits adds rows
 * to an existing database in one transaction.
 */
#include "Generator.h"

#include "setup/Installer.h"
#include "data/CipherDb.h"
#include "data/Layouts.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <sqlite3.h>
#include <stdexcept>

namespace generator {
namespace {

// A small deterministic generator, so that every build makes the same installation.
quint32 mix(quint32 x)
{
    // Xor-shifts and odd multiplies spread the input's bits, so nearby inputs such as consecutive
    // Julian days give unrelated outputs.
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

const QStringList kSurnames{"张", "王", "李", "赵", "刘", "陈", "杨", "黄", "周", "吴"};
const QStringList kGiven{"伟", "芳", "娜", "敏", "静", "强", "磊", "洋", "艳", "军", "杰", "涛"};
const QStringList kUnits{"华北电力公司", "市供水公司", "第一建筑公司", "顺达物流", "市邮政局", "光明食品厂"};
const QStringList kDepartments{"保卫处", "办公室", "财务处", "人事处", "后勤处", "技术部"};
const QStringList kCerts{"身份证", "驾驶证", "军人证", "介绍信", "员工陪同", "其它"};
const QStringList kReasons{"送货", "办事", "参观", "维修", "开会", "探亲"};

void check(int rc, sqlite3 *db, const char *what)
{
    // SQLITE_DONE and SQLITE_ROW also count as success, so step results can pass through the same
    // check.
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
        throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
}

void exec(sqlite3 *db, const char *sql) { check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db, sql); }

void insertAll(sqlite3 *db, const std::vector<QStringList> &rows)
{
    QStringList cols, marks;
    for (const QString &c : layouts::visits().columns) {
        cols << QLatin1Char('"') + c + QLatin1Char('"');
        marks << QStringLiteral("?");
    }
    // Values are bound by position, so each row must follow layouts::visits().columns in order.
    const QByteArray sql = QStringLiteral("INSERT INTO guestmg (%1) VALUES (%2)").arg(cols.join(','), marks.join(',')).toUtf8();
    sqlite3_stmt *st = nullptr;
    check(sqlite3_prepare_v2(db, sql.constData(), -1, &st, nullptr), db, "prepare");
    for (const QStringList &row : rows) {
        for (int i = 0; i < row.size(); ++i) {
            const QByteArray v = row[i].toUtf8();
            // The QByteArray dies at the end of each pass, and SQLITE_TRANSIENT makes SQLite copy
            // the text before that happens.
            sqlite3_bind_text(st, i + 1, v.constData(), int(v.size()), SQLITE_TRANSIENT);
        }
        check(sqlite3_step(st), db, "insert");
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
}

void generate(const QString &dir)
{
    installer::install(dir);
    QElapsedTimer timer;
    timer.start();
    sqlite3 *db = cipher::openExisting(QDir(dir).filePath(QStringLiteral("gdata/guestmg.db")), kTablePassword);
    // With the journal and syncing off and one transaction for every day, speed comes before
    // durability; an interrupted build is discarded anyway, since it lives only in the .partial
    // directory.
    exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; BEGIN");
    qint64 count = 0;
    for (QDate day = kFirstDay; day <= kLastDay; day = day.addDays(1)) {
        const auto rows = visitsOf(day);
        insertAll(db, rows);
        count += qint64(rows.size());
    }
    exec(db, "COMMIT");
    cipher::close(db);

    sqlite3 *log = cipher::openExisting(QDir(dir).filePath(QStringLiteral("gdata/logs.db")), kTablePassword);
    exec(log, "BEGIN");
    sqlite3_stmt *st = nullptr;
    check(sqlite3_prepare_v2(log, "INSERT INTO logs (\"Ad\",\"At\",\"An\",\"As\") VALUES (?,?,?,?)", -1, &st, nullptr), log, "prepare");
    for (QDate day = kFirstDay; day <= kLastDay; day = day.addDays(1)) {
        const QByteArray d = day.toString(QStringLiteral("yyyy-MM-dd")).toUtf8();
        const QByteArray notes = QStringLiteral("交班\r\n一切正常").toUtf8();
        sqlite3_bind_text(st, 1, d.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, "08:00:00", -1, SQLITE_STATIC);
        sqlite3_bind_text(st, 3, "qocmswgp", -1, SQLITE_STATIC);
        sqlite3_bind_text(st, 4, notes.constData(), -1, SQLITE_TRANSIENT);
        check(sqlite3_step(st), log, "insert");
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    exec(log, "COMMIT");
    cipher::close(log);
    std::fprintf(stderr, "generated %lld visits in %.1f s\n", static_cast<long long>(count), double(timer.elapsed()) / 1000);
}

} // namespace

std::vector<QStringList> visitsOf(const QDate &day)
{
    // A day's data follows from its Julian day: it has 250 to 350 rows (250 + seed % 101), and
    // each row comes from a hash of the seed and its index.
    const quint32 seed = mix(quint32(day.toJulianDay()));
    const int n = 250 + int(seed % 101);
    std::vector<QStringList> rows;
    rows.reserve(std::size_t(n));
    const QString date = day.toString(QStringLiteral("yyyy-MM-dd"));
    for (int i = 0; i < n; ++i) {
        // Multiplying the index by a large odd constant before mixing keeps the rows of a day
        // distinct while staying reproducible.
        const quint32 r = mix(seed + quint32(i) * 2654435761U);
        // Arrivals spread over 07:00 to 19:00, in order through the day.
        const QTime come = QTime(7, 0).addSecs(i * (12 * 3600 / n) + int(r % 7));
        // Arrivals step by 12 h / n seconds plus 0 to 6 s of jitter; with n = 300, steps are 144
        // s, so row 10 arrives between 07:24:00 and 07:24:06.
        const QString comeText = come.toString(QStringLiteral("hh:mm:ss"));
        // Each field draws on a different shift of r, so the fields vary independently; (r >> 8) %
        // 3 makes two in three visitors male, and leaving is one hour after arrival.
        const QString name = kSurnames[int(r % 10)] + kGiven[int((r >> 4) % 12)];
        // Seventeen fields are bound by position to the layout's columns; the first, for example
        // 2004-06-08-07-24-03, joins the date and arrival time with hyphens.
        rows.push_back({date + QLatin1Char('-') + come.toString(QStringLiteral("hh-mm-ss")), date, name,
                        (r >> 8) % 3 ? QStringLiteral("男") : QStringLiteral("女"), kUnits[int((r >> 10) % 6)],
                        kCerts[int((r >> 13) % 6)], QStringLiteral("1101011990%1").arg(r % 100000000, 8, 10, QLatin1Char('0')),
                        QStringLiteral("京A%1").arg(r % 100000, 5, 10, QLatin1Char('0')), QString(),
                        kSurnames[int((r >> 16) % 10)] + kGiven[int((r >> 20) % 12)], kDepartments[int((r >> 24) % 6)],
                        kReasons[int((r >> 27) % 6)], QStringLiteral("带入:无\r\n带出:无"), comeText,
                        come.addSecs(3600).toString(QStringLiteral("hh:mm:ss")), QStringLiteral("P%1%2").arg(r % 1000).arg(i),
                        QStringLiteral("qocmswgp")});
    }
    return rows;
}

void insertVisits(const QString &dbPath, const std::vector<QStringList> &rows)
{
    sqlite3 *db = cipher::openExisting(dbPath, kTablePassword);
    // On any failure the database is closed before the exception is rethrown, and the open
    // transaction is never committed.
    try {
        exec(db, "BEGIN");
        insertAll(db, rows);
        exec(db, "COMMIT");
    } catch (...) {
        cipher::close(db);
        throw;
    }
    cipher::close(db);
}

QString tenYearInstallation()
{
    const QString dir = QStringLiteral(GATE_BINARY_DIR "/bench-data/ten-years");
    // The complete marker is written last, so it is the only sign of a usable installation.
    if (QFile::exists(dir + QStringLiteral("/complete")))
        return dir;
    // Made beside and renamed when whole, so that an interrupted run leaves nothing to reuse.
    const QString partial = dir + QStringLiteral(".partial");
    // Both directories are cleared: a partial directory left by an interrupted run, and a final
    // directory that exists without its marker.
    QDir(partial).removeRecursively();
    QDir(dir).removeRecursively();
    QDir().mkpath(QFileInfo(partial).path());
    generate(partial);
    QFile marker(partial + QStringLiteral("/complete"));
    if (!marker.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot mark the generated installation");
    marker.close();
    // The rename comes after the marker, so the data and the marker appear under the real name
    // together.
    if (!QDir().rename(partial, dir))
        throw std::runtime_error("cannot move the generated installation into place");
    return dir;
}

} // namespace generator
