// Exporting a 186-day visit query (about 56,000 visits) from the ten-year installation through the
// query window's "导出", against a bare loop writing the same rows from a raw SELECT in the same run.
#include "Generator.h"
#include "Ratios.h"
#include "ScriptedPlatform.h"

#include "data/CipherDb.h"
#include "data/Layouts.h"
#include "query/Unit7.h"
#include "session/DeskSession.h"

#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTreeView>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <sqlite3.h>
#include <unistd.h>

namespace {

const QDate kStart(2016, 1, 1), kEnd = kStart.addDays(186);

// The query window over a copy of the cached installation, the 186 days queried once.
class Workspace {
public:
    Workspace()
    {
        const QDir from(generator::tenYearInstallation());
        const QDir to(dir.path());
        for (const char *d : {"gdata", "syspic", "pictmp"})
            to.mkpath(QString::fromLatin1(d));
        for (const char *f : {"gdata/ptm.db", "gdata/guestmg.db", "gdata/logs.db", "sysst.ini"})
            if (!QFile::copy(from.filePath(QString::fromLatin1(f)), to.filePath(QString::fromLatin1(f))))
                throw std::runtime_error("cannot copy the generated installation");
        QDir::setCurrent(dir.path());
        session.signIn(SignedInUser::fromRow(QStringLiteral("qocmswgp"), QStringLiteral("系统管理员")));
        form7 = std::make_unique<TForm7>(platform, session);
        form7->show();
        ::sync();
        form7->findChild<QComboBox *>(QStringLiteral("Ekind"))->setCurrentIndex(0);
        form7->findChild<QRadioButton *>(QStringLiteral("RadioButton1"))->setChecked(true);
        form7->findChild<QDateEdit *>(QStringLiteral("DateTimePicker1"))->setDate(kStart);
        form7->findChild<QDateEdit *>(QStringLiteral("DateTimePicker2"))->setDate(kEnd);
        form7->SpeedButton1Click();
        rows = form7->findChild<QTreeView *>(QStringLiteral("TreeView1"))->model()->rowCount();
    }

    // One press of "导出", the chooser answered with `name` and the file type `filter`.
    void exportAs(const QString &name, int filter)
    {
        platform.saveAnswers = {out(name)};
        platform.saveFilters = {filter};
        platform.clearShown();
        platform.progressShown.clear();
        form7->ExportButtonClick();
    }
    QString out(const QString &name) const { return QDir(dir.path()).filePath(name); }

    QTemporaryDir dir;
    ScriptedPlatform platform;
    DeskSession session{platform};
    std::unique_ptr<TForm7> form7;
    int rows = 0;
};

// Never destroyed: its windows must not outlive the application object at exit.
Workspace &workspace()
{
    static Workspace *w = new Workspace;
    return *w;
}

void exportBenchmark(benchmark::State &state, const char *name, int filter)
{
    Workspace &w = workspace();
    const QString file = QString::fromLatin1(name);
    for (auto _ : state)
        w.exportAs(file, filter);
    if (!w.platform.lastText().startsWith(QStringLiteral("已导出")))
        state.SkipWithError(w.platform.lastText().toStdString().c_str());
    state.counters["rows"] = w.rows;
    state.counters["file_MB"] = double(QFileInfo(w.out(file)).size()) / 1e6;
}

void BM_Export186Days_CsvUtf8(benchmark::State &state) { exportBenchmark(state, "export.csv", 1); }
BENCHMARK(BM_Export186Days_CsvUtf8)->Unit(benchmark::kMillisecond);

void BM_Export186Days_CsvGbk(benchmark::State &state) { exportBenchmark(state, "export-gbk.csv", 2); }
BENCHMARK(BM_Export186Days_CsvGbk)->Unit(benchmark::kMillisecond);

// Reported in seconds: the workbook is to be written in under five.
void BM_Export186Days_Xlsx(benchmark::State &state) { exportBenchmark(state, "export.xlsx", 0); }
BENCHMARK(BM_Export186Days_Xlsx)->Unit(benchmark::kSecond)->Iterations(2);

// The bare baseline: the same rows' seventeen fields from one SELECT, written comma-separated to a
// file with no quoting, no encoding and no staging.
void BM_Export186Days_Raw(benchmark::State &state)
{
    Workspace &w = workspace();
    sqlite3 *db = cipher::openExisting(QStringLiteral("gdata/guestmg.db"), kTablePassword);
    const QByteArray start = kStart.toString(Qt::ISODate).toUtf8(), end = kEnd.toString(Qt::ISODate).toUtf8();
    const QByteArray path = QFile::encodeName(w.out(QStringLiteral("raw.csv")));
    int rows = 0;
    for (auto _ : state) {
        sqlite3_stmt *st = nullptr;
        sqlite3_prepare_v2(db,
                           "SELECT Vid, Vdate, Cometime, Leavetime, Guestname, Guestsex, Guestaddr, Guestcertkind, "
                           "Guestcertcode, Guestcarn, Guestflowing, Vistname, Vistaddr, Vres, Vmemo, Picfname, Guardname "
                           "FROM guestmg WHERE Vdate>=? AND Vdate<=? ORDER BY rowid",
                           -1, &st, nullptr);
        sqlite3_bind_text(st, 1, start.constData(), int(start.size()), SQLITE_STATIC);
        sqlite3_bind_text(st, 2, end.constData(), int(end.size()), SQLITE_STATIC);
        std::FILE *f = std::fopen(path.constData(), "wb");
        rows = 0;
        while (sqlite3_step(st) == SQLITE_ROW) {
            for (int c = 0; c < 17; ++c) {
                if (c)
                    std::fputc(',', f);
                std::fwrite(sqlite3_column_text(st, c), 1, std::size_t(sqlite3_column_bytes(st, c)), f);
            }
            std::fwrite("\r\n", 1, 2, f);
            ++rows;
        }
        std::fclose(f);
        sqlite3_finalize(st);
    }
    cipher::close(db);
    state.counters["rows"] = rows;
}
BENCHMARK(BM_Export186Days_Raw)->Unit(benchmark::kMillisecond);
RATIO_AT_MOST(BM_Export186Days_CsvUtf8, BM_Export186Days_Raw, 2.0);

} // namespace
