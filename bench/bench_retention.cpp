// Purging one year of visits (about 110,000, each with its picture) from the ten-year
// installation: the retention purge against a raw one-transaction DELETE of the same rows, with
// the pictures' unlinking timed alone.
#include "Generator.h"
#include "Ratios.h"

#include "data/CipherDb.h"
#include "data/Layouts.h"
#include "data/PictureStore.h"
#include "data/Retention.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

namespace {

const QDate kYearStart(2010, 1, 1), kBound(2011, 1, 1); // the year purged: the first generated
const QDate kToday(2020, 1, 1);
const int kKeepDays = int(kBound.daysTo(kToday));
constexpr int kPicfname = 15; // column of the generator's rows

// The year's visits as appended again before every round, each with a picture name of its own.
const std::vector<QStringList> &yearRows()
{
    static const std::vector<QStringList> rows = [] {
        std::vector<QStringList> out;
        for (QDate day = kYearStart; day < kBound; day = day.addDays(1))
            for (QStringList &row : generator::visitsOf(day)) {
                row[kPicfname] = QStringLiteral("Y%1.jpg").arg(out.size());
                out.push_back(std::move(row));
            }
        return out;
    }();
    return rows;
}

class Workspace {
public:
    Workspace()
    {
        const QDir from(generator::tenYearInstallation());
        const QDir to(dir_.path());
        to.mkpath(kDataDir);
        to.mkpath(pictures::kStoredDir);
        for (const char *f : {"gdata/ptm.db", "gdata/guestmg.db", "gdata/logs.db"})
            if (!QFile::copy(from.filePath(QString::fromLatin1(f)), to.filePath(QString::fromLatin1(f))))
                throw std::runtime_error("cannot copy the generated installation");
        QDir::setCurrent(dir_.path());
        ::sync();
    }

private:
    QTemporaryDir dir_;
};

Workspace &workspace()
{
    static Workspace w;
    return w;
}

void exec(sqlite3 *db, const char *sql) { cipher::exec(db, QString::fromLatin1(sql), QStringLiteral("bench")); }

// What both sides delete, the raw way: one connection on the visits file with the duty log
// attached, one transaction.
void rawDeleteYear()
{
    sqlite3 *db = cipher::openExisting(QStringLiteral("gdata/guestmg.db"), kTablePassword);
    cipher::attachExisting(db, QStringLiteral("gdata/logs.db"), QStringLiteral("dutylog"), kTablePassword);
    exec(db, "BEGIN IMMEDIATE; DELETE FROM guestmg WHERE Vdate < '2011-01-01'; DELETE FROM dutylog.logs WHERE Ad < '2011-01-01'; COMMIT;");
    cipher::close(db);
}

void createPictures()
{
    const QDir dir(pictures::kStoredDir);
    for (const QStringList &row : yearRows()) {
        const int fd = ::open(QFile::encodeName(dir.filePath(row[kPicfname])).constData(), O_WRONLY | O_CREAT, 0600);
        if (fd >= 0)
            ::close(fd);
    }
}

// Every round of each side meets the same year freshly appended, its duty-log days and pictures.
void restoreYear()
{
    rawDeleteYear();
    generator::insertVisits(QStringLiteral("gdata/guestmg.db"), yearRows());
    sqlite3 *log = cipher::openExisting(QStringLiteral("gdata/logs.db"), kTablePassword);
    exec(log, "BEGIN");
    Statement put(log, QStringLiteral("INSERT INTO logs (Ad, At, An, \"As\") VALUES (?, '08:00:00', 'qocmswgp', '交班')"), QStringLiteral("bench"));
    for (QDate day = kYearStart; day < kBound; day = day.addDays(1)) {
        put.bind(1, day.toString(QStringLiteral("yyyy-MM-dd")));
        put.step();
        put.reset();
    }
    exec(log, "COMMIT");
    cipher::close(log);
    createPictures();
    ::sync();
}

void BM_PurgeYear_Desk(benchmark::State &state)
{
    workspace();
    retention::Purged purged;
    for (auto _ : state) {
        state.PauseTiming();
        restoreYear();
        state.ResumeTiming();
        purged = retention::purge(kToday, {kKeepDays, 0});
    }
    state.counters["visits"] = double(purged.visits);
    state.counters["duty_log"] = double(purged.dutyLogEntries);
    state.counters["pictures"] = double(purged.pictures);
    if (purged.visits != qint64(yearRows().size()) || purged.pictures != qint64(yearRows().size()))
        state.SkipWithError("the purge did not take the whole year");
}

void BM_PurgeYear_Raw(benchmark::State &state)
{
    workspace();
    for (auto _ : state) {
        state.PauseTiming();
        restoreYear();
        state.ResumeTiming();
        rawDeleteYear();
    }
}

void BM_PurgeYear_UnlinkPictures(benchmark::State &state)
{
    workspace();
    const QDir dir(pictures::kStoredDir);
    for (auto _ : state) {
        state.PauseTiming();
        createPictures();
        ::sync();
        state.ResumeTiming();
        for (const QStringList &row : yearRows())
            ::unlink(QFile::encodeName(dir.filePath(row[kPicfname])).constData());
    }
    state.counters["pictures"] = double(yearRows().size());
}

} // namespace

BENCHMARK(BM_PurgeYear_Desk)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PurgeYear_Raw)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PurgeYear_UnlinkPictures)->Unit(benchmark::kMillisecond)->Iterations(3);
RATIO_AT_MOST_PLUS(BM_PurgeYear_Desk, BM_PurgeYear_Raw, 1.5, BM_PurgeYear_UnlinkPictures);
