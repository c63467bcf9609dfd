// The gates' channel under load on loopback: 64 desks (threads, each its own connection) post
// batches of 100 events to one real visit-server, each store, and the events per second that
// were answered (so durable) are printed beside the target of 5,000/s; also over HTTPS on
// SQLite. The bare baseline writes the same batches straight through the gate store, without
// HTTP. Then the site blocklist: a desk's first fetch of 100,000 entries (target 5 s) and a
// fetch of the last 10 changes (target 100 ms).
#include "Postgres.h"
#include "Ratios.h"
#include "SampleVisit.h"
#include "TestCertificate.h"
#include "data/VisitFields.h"
#include "server/store/GateStore.h"
#include "server/store/Schema.h"
#include "server/store/SqlDb.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <httplib.h>
#include <memory>
#include <thread>

namespace {

// Each desk is one thread with its own connection; with two batches of 100 per desk, an iteration
// sends 64 × 2 × 100 = 12,800 events.
constexpr int kDesks = 64;
constexpr int kBatches = 2;  // per desk and iteration
constexpr int kPerBatch = 100;
constexpr int kSiteEntries = 100000;

// Chooses the store the server is started on: a file given with --db, or a fresh database of the
// shared cluster given with --pg.
enum class Store { Sqlite, Postgres };

// A real visit-server with its console, a gate account, and the store's location.
struct GateServer {
    // Holds the SQLite file and the test certificate, and removes them when the server object
    // goes.
    QTemporaryDir dir;
    // The two arguments naming the store, used both for --add-gate and for the server run;
    // Blocklisted opens store[1] as the SQLite file the server uses.
    QStringList store;
    QProcess proc;
    // Stays 0 when the server did not start, which every caller checks before sending anything.
    int port = 0;
    bool tls = false;
    // Printed by --add-gate and sent as the bearer token on each request.
    QString token;
    QString why; // why it did not start

    // Any failure returns early with port left at 0 and the reason in why. The gate is added to
    // the store before the server starts, so its account already exists when the desks connect.
    GateServer(Store kind, bool https)
    {
        if (kind == Store::Postgres) {
            Postgres &cluster = Postgres::shared();
            if (!cluster.started()) {
                why = QString::fromUtf8(cluster.why());
                return;
            }
            store = {QStringLiteral("--pg"), cluster.freshDatabase()};
        } else {
            store = {QStringLiteral("--db"), dir.filePath(QStringLiteral("v.db"))};
        }
        QProcess add;
        add.start(QStringLiteral(GATE_BINARY_DIR "/server/visit-server"), store + QStringList{QStringLiteral("--add-gate"), QStringLiteral("东门")});
        add.waitForFinished(60000);
        // The token is the trimmed standard output of --add-gate, which may take up to 60 s.
        token = QString::fromLatin1(add.readAllStandardOutput()).trimmed();
        // Port 0 is passed for both listeners; the console port actually used is read from the
        // server's output below.
        QStringList args = store + QStringList{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--http"), QStringLiteral("0"),
                                               QStringLiteral("--http-max-per-address"), QStringLiteral("256")};
        if (https) {
            const auto cert = makeTestCertificate(dir.path());
            if (!cert) {
                why = QStringLiteral("no openssl to make a certificate");
                return;
            }
            args << QStringLiteral("--tls-cert") << cert->cert << QStringLiteral("--tls-key") << cert->key;
            tls = true;
        }
        proc.setProgram(QStringLiteral(GATE_BINARY_DIR "/server/visit-server"));
        proc.setArguments(args);
        // Only standard output is read, for the port; standard error is discarded.
        proc.setStandardErrorFile(QProcess::nullDevice());
        proc.start();
        proc.waitForStarted(10000);
        static const QRegularExpression re(QStringLiteral("console on https?://[0-9.]+:(\\d+)/"));
        QByteArray out;
        // Output is accumulated, since the line may arrive in pieces; 300 waits of 100 ms give the
        // server about 30 s to start.
        for (int i = 0; i < 300 && port == 0; ++i) {
            proc.waitForReadyRead(100);
            out += proc.readAllStandardOutput();
            if (const auto m = re.match(QString::fromUtf8(out)); m.hasMatch())
                port = m.captured(1).toInt();
        }
        if (port == 0)
            why = QStringLiteral("the server did not start");
    }
    ~GateServer()
    {
        proc.terminate();
        proc.waitForFinished(30000);
    }
    // A new client per call. Keep-alive lets a desk's batches share its connection, and
    // verification is off because the certificate is made for the test.
    std::unique_ptr<httplib::Client> client() const
    {
        auto c = std::make_unique<httplib::Client>((tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port));
        c->enable_server_certificate_verification(false);
        c->set_keep_alive(true);
        c->set_read_timeout(120);
        c->set_bearer_token_auth(token.toStdString());
        return c;
    }
};

// Batch `b` of desk `d` in iteration `it`: 100 saved visits, each event its own id.
QByteArray batchBody(int it, int d, int b)
{
    QJsonArray events;
    for (int i = 0; i < kPerBatch; ++i) {
        const int n = (b * kPerBatch + i);
        visit::VisitRecord r = samples::numbered(n);
        r.serial = QStringLiteral("2026-03-05-%1-%2-%3").arg(it, 2, 10, QLatin1Char('0')).arg(d, 2, 10, QLatin1Char('0')).arg(n, 3, 10, QLatin1Char('0'));
        r.date = QStringLiteral("2026-03-05");
        QJsonObject v;
        // Every upload slot of the record is copied under its field's JSON key.
        for (int slot = 0; slot < visit::SlotCount; ++slot)
            v.insert(QLatin1String(visitfields::infoOf(visitfields::atUploadSlot(slot)).jsonKey), r[slot]);
        // seq = (it × 2 + b) × 100 + i + 1; for it 1, batch 1, event 0 it is 301. Desks repeat the
        // same seq numbers. Even events are "registered", odd ones "saved".
        events.append(QJsonObject{{"id", QStringLiteral("%1-%2-%3-%4").arg(it).arg(d).arg(b).arg(i)},
                                  {"seq", (it * kBatches + b) * kPerBatch + i + 1},
                                  {"kind", i % 2 ? "saved" : "registered"},
                                  {"at", "2026-03-05T09:00:00"},
                                  {"guard", QStringLiteral("值班员")},
                                  {"visit", v}});
    }
    return QJsonDocument(QJsonObject{{"events", events}}).toJson(QJsonDocument::Compact);
}

void sendEvents(benchmark::State &state, Store kind, bool https)
{
    // Each benchmark starts its own server and stops it when the function returns.
    GateServer server(kind, https);
    if (server.port == 0) {
        state.SkipWithError(server.why.toStdString().c_str());
        return;
    }
    // Atomic, because the 64 desk threads add to them at once.
    std::atomic<long long> stored{0}, failed{0};
    int it = 0;
    for (auto _ : state) {
        // Every desk gets the same number of desks' worth of different events; made before timing.
        state.PauseTiming();
        // Bodies are built with timing paused, so only the posting and the server's work are
        // measured.
        std::vector<std::vector<std::string>> bodies(kDesks);
        for (int d = 0; d < kDesks; ++d)
            for (int b = 0; b < kBatches; ++b)
                bodies[std::size_t(d)].push_back(batchBody(it, d, b).toStdString());
        ++it;
        state.ResumeTiming();
        std::vector<std::thread> desks;
        for (int d = 0; d < kDesks; ++d)
            desks.emplace_back([&, d] {
                auto c = server.client();
                for (const std::string &body : bodies[std::size_t(d)]) {
                    auto r = c->Post("/api/gate/events", body, "application/json");
                    // Only a 200 answer counts; the stored figure comes from the server's reply,
                    // and anything else counts as one failed batch.
                    if (r && r->status == 200)
                        stored += QJsonDocument::fromJson(QByteArray::fromStdString(r->body)).object().value("stored").toInt();
                    else
                        ++failed;
                }
            });
        for (auto &t : desks)
            t.join();
    }
    // kIsRate divides the events stored by the elapsed time, giving events per second.
    state.counters["events_per_s"] = benchmark::Counter(double(stored.load()), benchmark::Counter::kIsRate);
    state.counters["target_per_s"] = 5000;
    state.counters["failed_batches"] = double(failed.load());
}

void BM_GateEventsSqlite(benchmark::State &state) { sendEvents(state, Store::Sqlite, false); }
void BM_GateEventsSqliteTls(benchmark::State &state) { sendEvents(state, Store::Sqlite, true); }
void BM_GateEventsPostgres(benchmark::State &state) { sendEvents(state, Store::Postgres, false); }

// The same batches written by the gate store in this process, one after another: no HTTP.
void BM_GateStoreBareSqlite(benchmark::State &state)
{
    QTemporaryDir dir;
    // The database gets WAL mode and the schema in its own block, closed before the gate store
    // opens the same file.
    const server::sql::Location where{dir.filePath(QStringLiteral("v.db")), {}};
    {
        auto db = server::sql::open(where);
        db->exec(QStringLiteral("PRAGMA journal_mode=WAL"));
        server::schema::prepare(*db);
    }
    server::gate::GateStore gates(where, {});
    long long stored = 0;
    int it = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<QJsonArray> batches;
        for (int d = 0; d < kDesks; ++d)
            for (int b = 0; b < kBatches; ++b)
                batches.push_back(QJsonDocument::fromJson(batchBody(it, d, b)).object().value("events").toArray());
        ++it;
        state.ResumeTiming();
        // Batches go one after another on this thread, with none of the 64-way concurrency of the
        // HTTP run.
        for (const QJsonArray &batch : batches)
            stored += gates.store(QStringLiteral("东门"), batch, 10).stored;
    }
    state.counters["events_per_s"] = benchmark::Counter(double(stored), benchmark::Counter::kIsRate);
}

// 100,000 site entries written straight into the store, one version each.
struct Blocklisted {
    // Started as a member first, so the rows below go straight into the file the running server
    // reads.
    GateServer server{Store::Sqlite, false};
    Blocklisted()
    {
        if (server.port == 0)
            return;
        auto db = server::sql::open({server.store[1], {}});
        // All 100,000 inserts happen in one transaction.
        server::sql::Transaction t(*db);
        auto insert = db->prepare(QStringLiteral("INSERT INTO site_blocklist (Number, Name, Plate, Reason, AddedBy, AddedOn, ValidUntil, Version, Removed) "
                                                 "VALUES (?, ?, ?, '扰乱秩序', 'admin', '2026-03-01', '', ?, 0)"));
        // Entry i gets version i and the number "1101011990" followed by i in eight digits. Only
        // every third entry (i % 3 == 0) has a plate.
        for (int i = 1; i <= kSiteEntries; ++i)
            insert->bind(1, QStringLiteral("1101011990%1").arg(i, 8, 10, QLatin1Char('0')))
                .bind(2, QStringLiteral("拉黑%1").arg(i))
                .bind(3, i % 3 ? QStringLiteral("") : QStringLiteral("京B%1").arg(i % 100000, 5, 10, QLatin1Char('0')))
                .bind(4, QString::number(i))
                .run();
        // The site version is set to the last entry's version, 100,000.
        db->exec(QStringLiteral("UPDATE site_meta SET Value = %1 WHERE Name = 'blocklist_version'").arg(kSiteEntries));
        t.commit();
    }
};

Blocklisted &blocklisted()
{
    static Blocklisted *b = new Blocklisted; // the server goes with the process
    return *b;
}

// A desk's fetch from `since` until nothing more; the entries received.
long long fetchAll(httplib::Client &c, long long since)
{
    long long entries = 0;
    // Follows "more" page by page, moving since to each reply's version; any failed reply ends it
    // with -1.
    for (bool more = true; more;) {
        auto r = c.Get("/api/gate/blocklist?since=" + std::to_string(since));
        if (!r || r->status != 200)
            return -1;
        const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(r->body)).object();
        entries += o.value("entries").toArray().size();
        since = o.value("version").toInteger();
        more = o.value("more").toBool();
    }
    return entries;
}

void blocklistFetch(benchmark::State &state, long long since, long long expected, double targetMs)
{
    // All blocklist benchmarks share this one server and its 100,000 entries, built on first use.
    Blocklisted &b = blocklisted();
    if (b.server.port == 0) {
        state.SkipWithError(b.server.why.toStdString().c_str());
        return;
    }
    auto c = b.server.client();
    // Any count other than the expected one marks the benchmark as errored.
    for (auto _ : state)
        if (fetchAll(*c, since) != expected)
            state.SkipWithError("the fetch did not bring every entry");
    state.counters["target_ms"] = targetMs;
}

// From 0, every entry must arrive: 100,000.
void BM_BlocklistFirstFetch(benchmark::State &state) { blocklistFetch(state, 0, kSiteEntries, 5000); }
// From 99,990, only the entries with versions 99,991 to 100,000 are expected: 10.
void BM_BlocklistTenChanges(benchmark::State &state) { blocklistFetch(state, kSiteEntries - 10, 10, 100); }

} // namespace

// Two iterations of 12,800 events each; real time, as the work runs on other threads and in the
// server process.
BENCHMARK(BM_GateStoreBareSqlite)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_GateEventsSqlite)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_GateEventsSqliteTls)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_GateEventsPostgres)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_BlocklistFirstFetch)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
// Twenty iterations, since a ten-entry fetch is short.
BENCHMARK(BM_BlocklistTenChanges)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

// HTTP, JSON and 64 desks at once cost at most this much over the same batches written bare.
RATIO_AT_MOST(BM_GateEventsSqlite, BM_GateStoreBareSqlite, 2.0);
