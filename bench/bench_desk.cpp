// Saving a visit from the registration window against raw SQLCipher storing the same row.
#include "Installation.h"
#include "Ratios.h"
#include "ScriptedPlatform.h"

#include "data/CipherDb.h"
#include "data/Layouts.h"
#include "desk/Main.h"
#include "settings/DeskSession.h"

#include <QTreeWidget>
#include <benchmark/benchmark.h>
#include <sqlite3.h>

namespace {

const QStringList kRow{"2004-06-08-13-45-07", "2004-06-08", "张三", "男", "华北电力公司", "身份证", "110101199001011234",
                       "京A12345", "李四", "王五", "保卫处", "送货", "带入:电脑", "13:45:07", "未离开", "P123456", "qocmswgp"};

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
}
BENCHMARK(BM_SaveVisit_RawSqlcipher)->Unit(benchmark::kMicrosecond);

// The row stored and the entry removed, no picture: what "保存(本地)" costs the guard.
void BM_SaveVisit_SaveVisitLocal(benchmark::State &state)
{
    Installation inst;
    ScriptedPlatform platform;
    DeskSession session;
    session.signIn(SignedInUser::fromRow(QStringLiteral("qocmswgp"), QStringLiteral("系统管理员")));
    Tmainform mainform(platform, session);
    auto *tree = mainform.findChild<QTreeWidget *>(QStringLiteral("TreeView1"));
    for (auto _ : state) {
        state.PauseTiming();
        mainform.AddToVisitList();
        tree->clearSelection();
        tree->topLevelItem(0)->setSelected(true);
        state.ResumeTiming();
        mainform.SaveVisitLocal();
    }
}
BENCHMARK(BM_SaveVisit_SaveVisitLocal)->Unit(benchmark::kMicrosecond);
RATIO_AT_MOST(BM_SaveVisit_SaveVisitLocal, BM_SaveVisit_RawSqlcipher, 1.5);

} // namespace
