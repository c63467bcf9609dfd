// A scanned invitation code filling the registration form with 10,000 invitations cached, against
// the bare work beneath it in the same run: the file opened and the row read by its code with raw
// SQLCipher calls. The guard's target is a filled form within 50 ms of the scan.
#include "Installation.h"
#include "Ratios.h"
#include "ScriptedPlatform.h"

#include "data/CipherDb.h"
#include "data/Invitations.h"
#include "data/OwnTables.h"
#include "desk/Main.h"
#include "session/DeskSession.h"
#include "settings/IniFile.h"

#include <QJsonArray>
#include <QLineEdit>
#include <benchmark/benchmark.h>
#include <sqlite3.h>

namespace {

constexpr int kInvitations = 10'000;
constexpr double kTargetMs = 50;
const QDateTime kNow(QDate(2026, 12, 12), QTime(9, 30));

QString codeOf(int n) { return QStringLiteral("48%1").arg(n * 7919 + 1000, 14, 10, QLatin1Char('0')); }

// Pages of the feed as the link stores them: a thousand a page, valid today and the days around it.
void fillInvitations()
{
    InvitationStore store;
    for (int first = 0; first < kInvitations; first += 1000) {
        QJsonArray page;
        for (int n = first; n < first + 1000; ++n)
            page.append(QJsonObject{{"id", n + 1},
                                    {"code", codeOf(n)},
                                    {"name", QStringLiteral("访客%1").arg(n)},
                                    {"docKind", "身份证"},
                                    {"docNumber", QStringLiteral("1101011990%1").arg(n, 8, 10, QLatin1Char('0'))},
                                    {"unit", QStringLiteral("单位%1").arg(n % 300)},
                                    {"phone", "13812345678"},
                                    {"plate", QStringLiteral("沪A%1").arg(n, 5, 10, QLatin1Char('0'))},
                                    {"party", 1 + n % 4},
                                    {"members", QJsonArray{QStringLiteral("随员%1").arg(n)}},
                                    {"host", QStringLiteral("接待%1").arg(n % 50)},
                                    {"department", QStringLiteral("部门%1").arg(n % 20)},
                                    {"purpose", "送货"},
                                    {"from", kNow.date().addDays(-(n % 3)).toString(Qt::ISODate)},
                                    {"to", kNow.date().addDays(n % 5).toString(Qt::ISODate)},
                                    {"gates", QJsonArray()},
                                    {"version", n + 1}});
        store.apply({{"gate", "东门"}, {"number", 3}, {"version", first + 1000}, {"more", false}, {"invitations", page}}, kNow.date());
    }
}

Installation &installation()
{
    static Installation inst;
    static const bool filled = (fillInvitations(), true);
    (void)filled;
    return inst;
}

// The code of the middle invitation, so that no cache of the first or last rows helps.
const QString kScanned = codeOf(kInvitations / 2);

void checkMean(benchmark::State &state, double seconds)
{
    const double ms = state.iterations() ? 1000 * seconds / double(state.iterations()) : 0;
    state.counters["target_ms"] = kTargetMs;
    state.counters["mean_ms"] = ms;
    if (ms > kTargetMs)
        state.SkipWithError("the form took longer than 50 ms to fill");
}

// The scan as the registration window takes it: refusals checked, the invitation read, the form
// filled (the new serial, the department added, the party's label).
void BM_Scan_FilledForm(benchmark::State &state)
{
    installation();
    IniFile(QStringLiteral("sysst.ini")).writeString(QStringLiteral("SYNC"), QStringLiteral("Server"), QStringLiteral("http://127.0.0.1:9"));
    ScriptedPlatform platform;
    platform.clock = kNow;
    DeskSession session{platform};
    session.loadSettings();
    session.signIn(SignedInUser::fromRow(QStringLiteral("qocmswgp"), QStringLiteral("系统管理员")));
    Tmainform mainform(platform, session);
    QLineEdit *name = mainform.findChild<QLineEdit *>(QStringLiteral("Edit2"));
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        mainform.codeEntered(kScanned);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    if (name->text() != QStringLiteral("访客%1").arg(kInvitations / 2) || !platform.shown.empty())
        state.SkipWithError("the form was not filled");
    checkMean(state, seconds);
}
BENCHMARK(BM_Scan_FilledForm)->Unit(benchmark::kMicrosecond);

// The bare work: the file opened with its key and the row read by code with raw calls.
void BM_Scan_RawLookup(benchmark::State &state)
{
    installation();
    const QString path = owntables::invitations().path(kDataDir);
    const QByteArray code = kScanned.toUtf8();
    for (auto _ : state) {
        sqlite3 *db = cipher::openExisting(path, kTablePassword);
        sqlite3_stmt *st = nullptr;
        sqlite3_prepare_v2(db, "SELECT * FROM invitations WHERE Code = ?", -1, &st, nullptr);
        sqlite3_bind_text(st, 1, code.constData(), int(code.size()), SQLITE_STATIC);
        benchmark::DoNotOptimize(sqlite3_step(st));
        sqlite3_finalize(st);
        cipher::close(db);
    }
}
BENCHMARK(BM_Scan_RawLookup)->Unit(benchmark::kMicrosecond);

RATIO_AT_MOST(BM_Scan_FilledForm, BM_Scan_RawLookup, 4.0);

} // namespace
