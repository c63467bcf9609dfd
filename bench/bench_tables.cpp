// The table engine against raw SQLCipher doing the same work.
#include "Installation.h"
#include "Ratios.h"

#include "data/CipherDb.h"
#include "data/Table.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

namespace {

// Constructed on the first call and then kept until the process ends; benchmarks call this only so
// the shared installation exists, and they ignore the returned reference.
Installation &installation()
{
    static Installation inst;
    return inst;
}

// Opening with the passphrase pays the key derivation every time.
void BM_OpenLocateClose_Passphrase(benchmark::State &state)
{
    // This is called for its side effect, so the shared installation is in place before the
    // relative database path below is opened.
    installation();
    const QByteArray path = QByteArrayLiteral("gdata/ptm.db");
    for (auto _ : state) {
        sqlite3 *db = nullptr;
        sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_exec(db, "PRAGMA key='pine-elk'; PRAGMA cipher_page_size=4096;", nullptr, nullptr, nullptr);
        sqlite3_stmt *st = nullptr;
        sqlite3_prepare_v2(db, "SELECT rowid FROM ptm WHERE Username='qocmswgp' LIMIT 1", -1, &st, nullptr);
        // Only one step is taken, because LIMIT 1 yields at most one row, which matches the single
        // Locate of the engine benchmark.
        benchmark::DoNotOptimize(sqlite3_step(st));
        sqlite3_finalize(st);
        sqlite3_close(db);
    }
}
BENCHMARK(BM_OpenLocateClose_Passphrase)->Unit(benchmark::kMillisecond);

void BM_OpenLocateClose_Engine(benchmark::State &state)
{
    installation();
    for (auto _ : state) {
        // A new Table each iteration keeps open, locate and close all inside the timing, mirroring
        // the raw round above.
        Table users(layouts::users());
        users.Open();
        benchmark::DoNotOptimize(users.Locate(QStringLiteral("Username"), {QStringLiteral("qocmswgp")}));
        users.Close();
    }
}
BENCHMARK(BM_OpenLocateClose_Engine)->Unit(benchmark::kMillisecond);
// Requires the engine's open, locate and close to beat the passphrase round by a factor of 50; for
// example, 100 ms there allows about 2 ms here.
RATIO_FASTER_BY(BM_OpenLocateClose_Engine, BM_OpenLocateClose_Passphrase, 50.0);

const QStringList &visitValues()
{
    // The engine benchmark indexes this list by column position, so it must hold at least as many
    // values as layouts::visits().columns, in that order.
    static const QStringList v{"2004-06-08-13-45-07", "2004-06-08", "张三", "男", "华北电力公司", "身份证", "110101199001011234",
                               "京A12345", "李四", "王五", "保卫处", "送货", "带入:电脑", "13:45:07", "未离开", "P123456", "qocmswgp"};
    return v;
}

// Each append benchmark starts from an empty table of its own, so neither pays for the other's rows.
void BM_AppendVisit_RawSqlcipher(benchmark::State &state)
{
    Installation fresh;
    sqlite3 *db = cipher::openExisting(QStringLiteral("gdata/guestmg.db"), kTablePassword);
    QStringList cols;
    // Column names are double-quoted so that each is taken as an identifier.
    for (const QString &c : layouts::visits().columns)
        cols << QLatin1Char('"') + c + QLatin1Char('"');
    // The statement has one "?" per column and is built once outside the timed loop.
    const QByteArray sql = QStringLiteral("INSERT INTO guestmg (%1) VALUES (%2)")
                               .arg(cols.join(QLatin1Char(',')), QStringList(QList<QString>(cols.size(), QStringLiteral("?"))).join(QLatin1Char(',')))
                               .toUtf8();
    std::vector<QByteArray> values;
    for (const QString &v : visitValues())
        values.push_back(v.toUtf8());
    for (auto _ : state) {
        sqlite3_stmt *st = nullptr;
        // Preparing, binding and finalizing happen in every iteration, so the raw side pays
        // statement compilation on each append.
        sqlite3_prepare_v2(db, sql.constData(), -1, &st, nullptr);
        for (int i = 0; i < int(values.size()); ++i)
            sqlite3_bind_text(st, i + 1, values[std::size_t(i)].constData(), int(values[std::size_t(i)].size()), SQLITE_TRANSIENT);
        benchmark::DoNotOptimize(sqlite3_step(st));
        sqlite3_finalize(st);
    }
    cipher::close(db);
}
BENCHMARK(BM_AppendVisit_RawSqlcipher)->Unit(benchmark::kMicrosecond);

void BM_AppendVisit_Engine(benchmark::State &state)
{
    Installation fresh;
    Table visits(layouts::visits());
    visits.Open();
    for (auto _ : state) {
        // Append, then set every field by its column name, then Post: the engine's whole path for
        // one new row, timed per iteration.
        visits.Append();
        for (int i = 0; i < layouts::visits().columns.size(); ++i)
            visits.FieldByName(layouts::visits().columns[i]).setAsString(visitValues()[i]);
        visits.Post();
    }
}
BENCHMARK(BM_AppendVisit_Engine)->Unit(benchmark::kMicrosecond);
// The engine's append may take at most 1.3 times the raw insert; for example, 40 µs raw allows up
// to 52 µs.
RATIO_AT_MOST(BM_AppendVisit_Engine, BM_AppendVisit_RawSqlcipher, 1.3);

} // namespace
