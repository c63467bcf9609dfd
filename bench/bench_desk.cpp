// Saving a visit from the registration window against raw SQLCipher storing the same row; and
// registering and saving with [SYNC] set (its server not listening: the outbox never waits for it)
// against the same without. A pass scanned as its visitor leaves, with 500 on site (target 50 ms),
// against the list's and the audit log's writes alone.
#include "Installation.h"
#include "Ratios.h"
#include "ScriptedPlatform.h"

#include "data/CipherDb.h"
#include "data/Layouts.h"
#include "data/Outbox.h"
#include "desk/Main.h"
#include "model/PassCode.h"
#include "session/Audit.h"
#include "session/DeskSession.h"
#include "settings/IniFile.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTreeWidget>
#include <benchmark/benchmark.h>
#include <sqlite3.h>

namespace {

// In the order of the visits table. The desk files no picture here (a file copy the raw side has
// no counterpart for) but draws a picture name as it always does, one like the one given here.
const QStringList kRow{"2004-06-08-13-45-07", "2004-06-08", "张三", "男", "华北电力公司", "身份证", "110101199001011234",
                       "京A12345", "李四", "王五", "保卫处", "送货", "带入:电脑", "13:45:07", "未离开", "P123456", "qocmswgp"};
const int kPicture = 15;
const QDateTime kArrival(QDate(2004, 6, 8), QTime(13, 45, 7));

// Every row of the visits table is kRow and there are `expected` of them; otherwise the
// benchmark is marked as errored, since it would have timed something other than that save.
void checkStored(benchmark::State &state, long long expected)
{
    sqlite3 *db = cipher::openExisting(QStringLiteral("gdata/guestmg.db"), kTablePassword);
    const QStringList &columns = layouts::visits().columns;
    QStringList quoted;
    for (const QString &c : columns)
        quoted << QLatin1Char('"') + c + QLatin1Char('"');
    static const QRegularExpression pictureName(QStringLiteral("^P[0-9]+$"));
    long long rows = 0;
    QString wrong;
    {
        Statement all(db, QStringLiteral("SELECT %1 FROM guestmg").arg(quoted.join(QLatin1Char(','))), QStringLiteral("guestmg.db"));
        while (all.step()) {
            ++rows;
            for (int i = 0; i < columns.size() && wrong.isEmpty(); ++i)
                if (i == kPicture ? !pictureName.match(all.text(i)).hasMatch() : all.text(i) != kRow[i])
                    wrong = QStringLiteral("; %1 is \"%2\", not \"%3\"").arg(columns[i], all.text(i), kRow[i]);
        }
    }
    cipher::close(db);
    if (rows != expected || !wrong.isEmpty())
        state.SkipWithError(QStringLiteral("%1 saves stored %2 rows%3").arg(expected).arg(rows).arg(wrong).toStdString().c_str());
}

void BM_SaveVisit_RawSqlcipher(benchmark::State &state)
{
    Installation inst;
    sqlite3 *db = cipher::openExisting(QStringLiteral("gdata/guestmg.db"), kTablePassword);
    QStringList cols, marks;
    for (const QString &c : layouts::visits().columns) {
        cols << QLatin1Char('"') + c + QLatin1Char('"');
        marks << QStringLiteral("?");
    }
    const QString sql = QStringLiteral("INSERT INTO guestmg (%1) VALUES (%2)").arg(cols.join(QLatin1Char(',')), marks.join(QLatin1Char(',')));
    for (auto _ : state) {
        Statement insert(db, sql, QStringLiteral("guestmg.db"));
        for (int i = 0; i < kRow.size(); ++i)
            insert.bind(i + 1, kRow[i]);
        insert.step();
    }
    cipher::close(db);
    checkStored(state, state.iterations());
}
BENCHMARK(BM_SaveVisit_RawSqlcipher)->Unit(benchmark::kMicrosecond);

template <class T>
T *control(QWidget *window, const char *name)
{
    return window->findChild<T *>(QString::fromLatin1(name));
}

// A registration window with the form filled as the guard fills it, once: the entry is made from
// it in every round. `syncing`: [SYNC] names a server nothing listens at.
class FilledDesk {
public:
    explicit FilledDesk(bool syncing)
    {
        platform.clock = kArrival;
        if (syncing)
            IniFile(QStringLiteral("sysst.ini")).writeString(QStringLiteral("SYNC"), QStringLiteral("Server"), QStringLiteral("http://127.0.0.1:9"));
        session.loadSettings();
        session.signIn(SignedInUser::fromRow(kRow[16], QStringLiteral("系统管理员")));
        mainform = std::make_unique<Tmainform>(platform, session);
        tree = control<QTreeWidget>(mainform.get(), "TreeView1");
        mainform->NewVisitor();
        const std::pair<const char *, int> edits[] = {{"Edit2", 2}, {"Edit3", 4}, {"Edit6", 6}, {"Ebus", 7},
                                                      {"Edit1", 8}, {"Edit7", 9}, {"Edit4", 11}};
        for (const auto &[name, column] : edits)
            control<QLineEdit>(mainform.get(), name)->setText(kRow[column]);
        for (const auto &[name, column] : {std::pair{"Esex", 3}, std::pair{"ComboBox1", 5}, std::pair{"ComboBox3", 10}})
            control<QComboBox>(mainform.get(), name)->setCurrentText(kRow[column]);
        control<QPlainTextEdit>(mainform.get(), "Memo1")->setPlainText(kRow[12]);
    }
    void selectFirst()
    {
        tree->clearSelection();
        tree->topLevelItem(0)->setSelected(true);
    }

    ScriptedPlatform platform;
    DeskSession session{platform};
    std::unique_ptr<Tmainform> mainform;
    QTreeWidget *tree = nullptr;
};

// The row and the entry removed, no picture: what "保存(本地)" costs the guard.
void saveVisits(benchmark::State &state, bool syncing)
{
    Installation inst;
    FilledDesk desk(syncing);
    for (auto _ : state) {
        state.PauseTiming();
        desk.mainform->AddToVisitList();
        desk.selectFirst();
        state.ResumeTiming();
        desk.mainform->SaveVisitLocal();
    }
    checkStored(state, state.iterations());
    if (syncing != (desk.session.settings().Sync.enabled() && Outbox().count() == 2 * state.iterations()))
        state.SkipWithError("the outbox does not hold the registrations and saves it should");
}

void BM_SaveVisit_SaveVisitLocal(benchmark::State &state) { saveVisits(state, false); }
BENCHMARK(BM_SaveVisit_SaveVisitLocal)->Unit(benchmark::kMicrosecond);
RATIO_AT_MOST(BM_SaveVisit_SaveVisitLocal, BM_SaveVisit_RawSqlcipher, 1.5);

void BM_SaveVisit_Syncing(benchmark::State &state) { saveVisits(state, true); }
BENCHMARK(BM_SaveVisit_Syncing)->Unit(benchmark::kMicrosecond);
RATIO_AT_MOST(BM_SaveVisit_Syncing, BM_SaveVisit_SaveVisitLocal, 1.10);

// A visitor joins the list (entry made from the form, journal written): what "登记" adds to the
// checks and the pass, which do not change with [SYNC]. The entry leaves again untimed, so every
// round registers onto the same short list.
void registerVisitors(benchmark::State &state, bool syncing)
{
    Installation inst;
    FilledDesk desk(syncing);
    for (auto _ : state) {
        desk.mainform->AddToVisitList();
        state.PauseTiming();
        desk.mainform->visitList().remove(0);
        state.ResumeTiming();
    }
    if (syncing != (Outbox().count() == 2 * state.iterations()))
        state.SkipWithError("the outbox does not hold the registrations it should");
}

void BM_Register_Alone(benchmark::State &state) { registerVisitors(state, false); }
BENCHMARK(BM_Register_Alone)->Unit(benchmark::kMicrosecond);

void BM_Register_Syncing(benchmark::State &state) { registerVisitors(state, true); }
BENCHMARK(BM_Register_Syncing)->Unit(benchmark::kMicrosecond);
RATIO_AT_MOST(BM_Register_Syncing, BM_Register_Alone, 1.10);

// 500 visitors inside, each with a serial of its own; the last one registered is the one leaving,
// so the scan looks through the whole list.
class CrowdedDesk {
public:
    static constexpr int kOnSite = 500;

    CrowdedDesk()
    {
        platform.clock = kArrival;
        session.loadSettings();
        session.signIn(SignedInUser::fromRow(kRow[16], QStringLiteral("系统管理员")));
        mainform = std::make_unique<Tmainform>(platform, session);
        VisitList &list = mainform->visitList();
        for (int i = 0; i < kOnSite; ++i) {
            VisitEntry e;
            for (int f = 0; f < visitfields::FieldCount; ++f)
                e.set(visitfields::Field(f), kRow[f]);
            e.set(visitfields::Serial, kArrival.addSecs(i).toString(QStringLiteral("yyyy-MM-dd-HH-mm-ss")));
            list.add(e);
        }
        pass = passcode::make(list.at(kOnSite - 1)[visitfields::Serial], 0, passcode::readKey().value());
        platform.clock = kArrival.addSecs(3600);
    }
    bool leaving() const { return mainform->visitList().at(kOnSite - 1)[visitfields::Leaving] == QStringLiteral("14:45:07"); }
    void comeBack() { mainform->visitList().amend(kOnSite - 1, visitfields::Leaving, entry::kNotLeft); }

    ScriptedPlatform platform;
    DeskSession session{platform};
    std::unique_ptr<Tmainform> mainform;
    QString pass;
};

void passScans(benchmark::State &state, bool scanned)
{
    Installation inst;
    CrowdedDesk desk;
    long long marked = 0;
    for (auto _ : state) {
        if (scanned) {
            desk.mainform->codeEntered(desk.pass);
        } else {
            desk.mainform->visitList().markGone(CrowdedDesk::kOnSite - 1, QStringLiteral("14:45:07"));
            desk.session.audit(audit::kPassScannedGone, desk.pass.left(18));
        }
        state.PauseTiming();
        marked += desk.leaving();
        desk.comeBack();
        state.ResumeTiming();
    }
    if (marked != state.iterations())
        state.SkipWithError("a round did not mark the visitor gone");
    state.counters["on_site"] = CrowdedDesk::kOnSite;
    state.counters["target_ms"] = 50;
}

// The bare baseline: the two writes a scan cannot do without, the visitor marked gone in the list
// (and its journal) as "访客离开" does, and one row of the audit log.
void BM_PassScan_MarkGoneBare(benchmark::State &state) { passScans(state, false); }
BENCHMARK(BM_PassScan_MarkGoneBare)->Unit(benchmark::kMillisecond);

// The pass read, checked with the key, its visitor found and marked, the outcome audited and shown.
void BM_PassScan_Scanned(benchmark::State &state) { passScans(state, true); }
BENCHMARK(BM_PassScan_Scanned)->Unit(benchmark::kMillisecond);
RATIO_AT_MOST(BM_PassScan_Scanned, BM_PassScan_MarkGoneBare, 1.3);

} // namespace
