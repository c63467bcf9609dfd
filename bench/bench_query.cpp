// The query window and the visit report on ten years of visits, against raw SQLCipher doing the
// same work in the same run.
#include "FirstPage.h"
#include "Generator.h"
#include "Ratios.h"
#include "ScriptedPlatform.h"

#include "data/CipherDb.h"
#include "data/Layouts.h"
#include "data/OwnTables.h"
#include "data/Visits.h"
#include "desktop/Printer.h"
#include "session/DeskSession.h"
#include "query/Unit7.h"

#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTreeView>
#include <array>
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

const QDate kMonthStart(2015, 6, 1), kMonthEnd(2015, 6, 30);
const QDate kDeleteStart(2013, 3, 1), kDeleteEnd(2013, 3, 31);
const QString kSerial = QStringLiteral("2015-06-15-12-00-00"); // one made below, not generated

// The working copy every benchmark runs in: the cached installation copied once per run, so
// that deletions never touch the cache.
class Workspace {
public:
    Workspace()
    {
        const QString source = generator::tenYearInstallation();
        const QDir from(source);
        QDir(dir_.path()).mkpath(QStringLiteral("gdata"));
        QDir(dir_.path()).mkpath(QStringLiteral("syspic"));
        QDir(dir_.path()).mkpath(QStringLiteral("pictmp"));
        for (const char *f : {"gdata/ptm.db", "gdata/guestmg.db", "gdata/logs.db", "sysst.ini"})
            if (!QFile::copy(from.filePath(QString::fromLatin1(f)), QDir(dir_.path()).filePath(QString::fromLatin1(f))))
                throw std::runtime_error("cannot copy the generated installation");
        QDir::setCurrent(dir_.path());
        // As the desk does at start-up: the report's audit event needs its table.
        owntables::createMissing(kDataDir);
        std::vector<QStringList> extra = generator::visitsOf(QDate(2015, 6, 15));
        extra.resize(1);
        extra[0][0] = kSerial;
        generator::insertVisits(QStringLiteral("gdata/guestmg.db"), extra);

        session.signIn(SignedInUser::fromRow(QStringLiteral("qocmswgp"), QStringLiteral("系统管理员")));
        form7 = std::make_unique<TForm7>(platform, session);
        form7->show();
        // The copy's write-back and a cold page cache would otherwise land in the first timings.
        ::sync();
        periodQuery(kMonthStart, kMonthEnd);
        periodQuery(kDeleteStart, kDeleteEnd);
    }

    template <class T>
    T *c(const char *name) { return form7->findChild<T *>(QString::fromLatin1(name)); }
    void periodQuery(QDate start, QDate end)
    {
        c<QComboBox>("Ekind")->setCurrentIndex(0);
        c<QRadioButton>("RadioButton1")->setChecked(true);
        c<QDateEdit>("DateTimePicker1")->setDate(start);
        c<QDateEdit>("DateTimePicker2")->setDate(end);
        form7->SpeedButton1Click();
    }
    int nodes() { return c<QTreeView>("TreeView1")->model()->rowCount(); }

    QTemporaryDir dir_;
    ScriptedPlatform platform;
    DeskSession session{platform};
    std::unique_ptr<TForm7> form7;
};

// Never destroyed: its windows must not outlive the application object at exit.
Workspace &workspace()
{
    static Workspace *w = new Workspace;
    return *w;
}

sqlite3 *rawDb()
{
    static sqlite3 *db = cipher::openExisting(QStringLiteral("gdata/guestmg.db"), kTablePassword);
    return db;
}

// The raw statement reads what the tree shows, in table order.
int rawQuery(const char *where, const QStringList &values)
{
    sqlite3_stmt *st = nullptr;
    const QByteArray sql = QByteArray("SELECT Vdate, Cometime, Guardname FROM guestmg WHERE ") + where + " ORDER BY rowid";
    sqlite3_prepare_v2(rawDb(), sql.constData(), -1, &st, nullptr);
    for (int i = 0; i < values.size(); ++i) {
        const QByteArray v = values[i].toUtf8();
        sqlite3_bind_text(st, i + 1, v.constData(), int(v.size()), SQLITE_TRANSIENT);
    }
    int rows = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
        QString date = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
        QString time = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 1)));
        QString guard = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 2)));
        benchmark::DoNotOptimize(date);
        benchmark::DoNotOptimize(time);
        benchmark::DoNotOptimize(guard);
        ++rows;
    }
    sqlite3_finalize(st);
    return rows;
}

// The counts of the query window's summary line over the same rows, in bare SQL: the number as
// stored in upper case, not the desk's folding of blanks, full width and old numbers.
std::array<qint64, 3> rawSummary(const char *where, const QStringList &values)
{
    sqlite3_stmt *st = nullptr;
    const QByteArray sql = QByteArray("SELECT count(*), count(DISTINCT CASE WHEN Guestcertcode <> '' THEN upper(Guestcertcode)"
                                      " ELSE Guestname || char(31) || Guestaddr END),"
                                      " sum(Leavetime NOT GLOB '[0-2][0-9]:[0-5][0-9]:[0-5][0-9]') FROM guestmg WHERE ")
                           + where;
    sqlite3_prepare_v2(rawDb(), sql.constData(), -1, &st, nullptr);
    for (int i = 0; i < values.size(); ++i) {
        const QByteArray v = values[i].toUtf8();
        sqlite3_bind_text(st, i + 1, v.constData(), int(v.size()), SQLITE_TRANSIENT);
    }
    std::array<qint64, 3> counts{};
    if (sqlite3_step(st) == SQLITE_ROW)
        for (int i = 0; i < 3; ++i)
            counts[std::size_t(i)] = sqlite3_column_int64(st, i);
    sqlite3_finalize(st);
    return counts;
}

QStringList monthValues(QDate s, QDate e) { return {s.toString(QStringLiteral("yyyy-MM-dd")), e.toString(QStringLiteral("yyyy-MM-dd"))}; }

// ---- One month of visits ----

void BM_MonthQuery_Form7(benchmark::State &state)
{
    Workspace &w = workspace();
    for (auto _ : state) {
        w.periodQuery(kMonthStart, kMonthEnd);
        // What the guard waits for: the tree laid out and painted with its new rows.
        w.form7->repaint();
    }
    state.counters["rows"] = w.nodes();
}
BENCHMARK(BM_MonthQuery_Form7)->Unit(benchmark::kMillisecond);

void BM_MonthQuery_Raw(benchmark::State &state)
{
    workspace();
    int rows = 0;
    for (auto _ : state) {
        rows = rawQuery("Vdate>=? AND Vdate<=?", monthValues(kMonthStart, kMonthEnd));
        // The window's query counts its summary line too.
        benchmark::DoNotOptimize(rawSummary("Vdate>=? AND Vdate<=?", monthValues(kMonthStart, kMonthEnd)));
    }
    state.counters["rows"] = rows;
}
BENCHMARK(BM_MonthQuery_Raw)->Unit(benchmark::kMillisecond);
RATIO_AT_MOST(BM_MonthQuery_Form7, BM_MonthQuery_Raw, 2.0);

// ---- One serial number ----

void BM_SerialQuery_Form7(benchmark::State &state)
{
    Workspace &w = workspace();
    w.c<QRadioButton>("RadioButton2")->setChecked(true);
    w.c<QLineEdit>("Edit12")->setText(kSerial);
    for (auto _ : state)
        w.form7->SpeedButton1Click();
    state.counters["rows"] = w.nodes();
    w.c<QRadioButton>("RadioButton1")->setChecked(true);
}
BENCHMARK(BM_SerialQuery_Form7)->Unit(benchmark::kMicrosecond);

void BM_SerialQuery_Raw(benchmark::State &state)
{
    workspace();
    for (auto _ : state) {
        benchmark::DoNotOptimize(rawQuery("Vid=?", {kSerial}));
        benchmark::DoNotOptimize(rawSummary("Vid=?", {kSerial}));
    }
}
BENCHMARK(BM_SerialQuery_Raw)->Unit(benchmark::kMicrosecond);

// ---- The summary line over all ten years ----

void BM_TenYearSummary_Store(benchmark::State &state)
{
    workspace();
    const VisitStore visits = VisitStore::keptOpen();
    const RowQuery all = VisitStore::period(generator::kFirstDay.toString(QStringLiteral("yyyy-MM-dd")),
                                            generator::kLastDay.toString(QStringLiteral("yyyy-MM-dd")));
    VisitSummary counted;
    for (auto _ : state)
        counted = visits.summary(all);
    state.counters["visits"] = counted.visits;
    state.counters["visitors"] = counted.visitors;
}
BENCHMARK(BM_TenYearSummary_Store)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_TenYearSummary_Raw(benchmark::State &state)
{
    workspace();
    const QStringList values = monthValues(generator::kFirstDay, generator::kLastDay);
    std::array<qint64, 3> counted{};
    for (auto _ : state)
        counted = rawSummary("Vdate>=? AND Vdate<=?", values);
    state.counters["visits"] = double(counted[0]);
    state.counters["visitors"] = double(counted[1]);
}
BENCHMARK(BM_TenYearSummary_Raw)->Unit(benchmark::kMillisecond)->Iterations(1);
// The desk's folding of numbers and names is paid per row on top of the reading.
RATIO_AT_MOST(BM_TenYearSummary_Store, BM_TenYearSummary_Raw, 1.5);

// ---- Complete deletion of one month ----

const std::vector<QStringList> &deletedMonth()
{
    static const std::vector<QStringList> rows = [] {
        std::vector<QStringList> out;
        for (QDate d = kDeleteStart; d <= kDeleteEnd; d = d.addDays(1))
            for (QStringList &r : generator::visitsOf(d))
                out.push_back(std::move(r));
        return out;
    }();
    return rows;
}

const QStringList &deleteValues()
{
    static const QStringList values = monthValues(kDeleteStart, kDeleteEnd);
    return values;
}

void rawDeleteMonth()
{
    sqlite3_exec(rawDb(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(rawDb(), "DELETE FROM guestmg WHERE Vdate>=? AND Vdate<=?", -1, &st, nullptr);
    for (int i = 0; i < 2; ++i) {
        const QByteArray v = deleteValues()[i].toUtf8();
        sqlite3_bind_text(st, i + 1, v.constData(), int(v.size()), SQLITE_TRANSIENT);
    }
    sqlite3_step(st);
    sqlite3_finalize(st);
    sqlite3_exec(rawDb(), "COMMIT", nullptr, nullptr, nullptr);
}

// Every round of both benchmarks deletes the same month freshly appended to the file, so that
// neither meets a layout of pages the other did not.
void appendMonthAfresh()
{
    rawDeleteMonth();
    generator::insertVisits(QStringLiteral("gdata/guestmg.db"), deletedMonth());
}

void BM_DeleteMonth_Form7(benchmark::State &state)
{
    Workspace &w = workspace();
    for (auto _ : state) {
        state.PauseTiming();
        appendMonthAfresh();
        w.periodQuery(kDeleteStart, kDeleteEnd);
        auto *tree = w.c<QTreeView>("TreeView1");
        tree->setCurrentIndex(tree->model()->index(0, 0));
        w.platform.confirmAnswers = {true};
        state.ResumeTiming();
        w.form7->N2Click();
    }
    state.counters["rows"] = double(deletedMonth().size());
}

void BM_DeleteMonth_Raw(benchmark::State &state)
{
    workspace();
    for (auto _ : state) {
        state.PauseTiming();
        appendMonthAfresh();
        state.ResumeTiming();
        rawDeleteMonth();
    }
}

// ---- A report of 186 days ----

double peakRssMb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0; // kilobytes on Linux
}

void BM_Report186Days_FirstPage(benchmark::State &state)
{
    Workspace &w = workspace();
    w.periodQuery(QDate(2016, 1, 1), QDate(2016, 1, 1)); // the report wants a visit tree
    Printer::current().setOutputFileName(QDir(w.dir_.path()).filePath(QStringLiteral("report.pdf")));
    const QDate start(2016, 1, 1), end = start.addDays(186);
    w.c<QDateEdit>("DateTimePicker1")->setDate(start);
    w.c<QDateEdit>("DateTimePicker2")->setDate(end);
    const double rssBefore = peakRssMb();
    FirstPageWatch watch;
    w.platform.onModal = watch.onModal();
    for (auto _ : state) {
        watch.start();
        w.form7->SpeedButton2Click();
    }
    w.platform.onModal = nullptr;
    Printer::current().reset();
    state.counters["first_page_s"] = watch.seconds();
    state.counters["peak_rss_MB"] = peakRssMb();
    state.counters["rss_growth_MB"] = peakRssMb() - rssBefore;
    state.counters["visits"] = double(rawQuery("Vdate>=? AND Vdate<=?", monthValues(start, end)));
    state.counters["pages"] = watch.pages();
    state.counters["pages_painted"] = watch.pagesPainted();
    if (!w.platform.shown.empty())
        state.SkipWithError(w.platform.lastText().toStdString().c_str());
}
// First, while the process is still small, so that the peak is the report's.
BENCHMARK(BM_Report186Days_FirstPage)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace

BENCHMARK(BM_DeleteMonth_Form7)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_DeleteMonth_Raw)->Unit(benchmark::kMillisecond)->Iterations(5);
RATIO_AT_MOST(BM_DeleteMonth_Form7, BM_DeleteMonth_Raw, 1.5);
