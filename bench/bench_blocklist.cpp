// The blocklist check that "登记" runs, with 100,000 entries listed, against raw indexed lookups of
// the same keys on an open SQLCipher connection.
#include "Installation.h"
#include "Ratios.h"
#include "ScriptedPlatform.h"

#include "data/Blocklist.h"
#include "data/CipherDb.h"
#include "data/OwnTables.h"
#include "desk/BlocklistGate.h"
#include "session/DeskSession.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

namespace {

constexpr int kEntries = 100'000;

// Numbers, plates and names of a list this size: most entries name a person by number, some a
// car, some a name alone; a tenth have run out.
void fillList()
{
    std::vector<BlockEntry> entries;
    entries.reserve(kEntries);
    for (int n = 0; n < kEntries; ++n) {
        BlockEntry e;
        if (n % 10 < 6)
            e.Number = QStringLiteral("1101011990%1").arg(n, 8, 10, QLatin1Char('0'));
        if (n % 10 >= 5 && n % 10 < 9)
            e.Plate = QStringLiteral("京A%1").arg(n, 6, 10, QLatin1Char('0'));
        if (n % 10 >= 8)
            e.Name = QStringLiteral("访客%1").arg(n);
        e.Reason = QStringLiteral("测试");
        e.ValidUntil = n % 10 == 3 ? QStringLiteral("2020-01-01") : QString();
        entries.push_back(e);
    }
    BlocklistStore().addAll(entries);
}

Installation &installation()
{
    static Installation inst;
    static const bool filled = (fillList(), true);
    (void)filled;
    return inst;
}

// A visitor the list does not hold, so every key is looked up.
const GateVisitor kNumberOnly{QStringLiteral("110101199099999999"), QString(), QString()};
const GateVisitor kAllKeys{QStringLiteral("110101199099999999"), QStringLiteral("京B99999"), QStringLiteral("访客甲")};

// What "登记" runs before anything is printed: the gate's check of the form's texts.
void runCheck(benchmark::State &state, const GateVisitor &visitor)
{
    installation();
    ScriptedPlatform platform;
    DeskSession session{platform};
    BlocklistGate gate(platform, session);
    for (auto _ : state)
        benchmark::DoNotOptimize(gate.admits(nullptr, QStringLiteral("2026-12-12-09-30-00"), visitor));
    if (!platform.shown.empty())
        state.SkipWithError("the check showed a box");
}

void BM_Register_Check_NumberOnly(benchmark::State &state) { runCheck(state, kNumberOnly); }
BENCHMARK(BM_Register_Check_NumberOnly)->Unit(benchmark::kMicrosecond);

void BM_Register_Check_AllKeys(benchmark::State &state) { runCheck(state, kAllKeys); }
BENCHMARK(BM_Register_Check_AllKeys)->Unit(benchmark::kMicrosecond);

// One prepared statement per key on an open connection: bind, step, reset.
struct RawLookups {
    RawLookups()
    {
        db = cipher::openExisting(owntables::blocklist().path(kDataDir), kTablePassword);
        for (const char *sql : {"SELECT id FROM black WHERE NumberKey = ? LIMIT 1", "SELECT id FROM black WHERE Plate = ? LIMIT 1",
                                "SELECT id FROM black WHERE NameKey = ? LIMIT 1"}) {
            sqlite3_stmt *st = nullptr;
            sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
            statements.push_back(st);
        }
    }
    ~RawLookups()
    {
        for (sqlite3_stmt *st : statements)
            sqlite3_finalize(st);
        cipher::close(db);
    }
    int lookUp(std::size_t key, const QByteArray &value)
    {
        sqlite3_stmt *st = statements[key];
        sqlite3_bind_text(st, 1, value.constData(), int(value.size()), SQLITE_STATIC);
        const int rc = sqlite3_step(st);
        sqlite3_reset(st);
        return rc;
    }
    sqlite3 *db = nullptr;
    std::vector<sqlite3_stmt *> statements;
};

void BM_Register_RawLookup_Number(benchmark::State &state)
{
    installation();
    RawLookups raw;
    const QByteArray number = kNumberOnly.number.toUtf8();
    for (auto _ : state)
        benchmark::DoNotOptimize(raw.lookUp(0, number));
}
BENCHMARK(BM_Register_RawLookup_Number)->Unit(benchmark::kMicrosecond);

void BM_Register_RawLookup_ThreeKeys(benchmark::State &state)
{
    installation();
    RawLookups raw;
    const QByteArray keys[] = {kAllKeys.number.toUtf8(), kAllKeys.plate.toUtf8(), kAllKeys.name.toUtf8()};
    for (auto _ : state)
        for (std::size_t k = 0; k < 3; ++k)
            benchmark::DoNotOptimize(raw.lookUp(k, keys[k]));
}
BENCHMARK(BM_Register_RawLookup_ThreeKeys)->Unit(benchmark::kMicrosecond);

RATIO_AT_MOST(BM_Register_Check_NumberOnly, BM_Register_RawLookup_Number, 1.5);
RATIO_AT_MOST(BM_Register_Check_AllKeys, BM_Register_RawLookup_ThreeKeys, 1.5);

} // namespace
