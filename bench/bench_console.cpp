// The console on a server store of ten years of visits (about 1.1 million, four gates): the JSON
// API for one day at one gate and for one document number across ten years with 8 concurrent
// clients (p99 reported), against the same queries on the bare SQLite file; and the record
// upload rate of 64 TCP clients while an officer clicks through pages, against the same server
// with its console idle.
#include "ConsoleBench.h"
#include "Generator.h"
#include "Ratios.h"

#include "data/CertCode.h"
#include "data/Normalise.h"
#include "data/VisitRecord.h"
#include "SampleVisit.h"
#include "model/UploadLink.h"
#include "server/store/Schema.h"
#include "server/store/Store.h"

#include "data/Layouts.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <httplib.h>
#include <sqlite3.h>
#include <thread>

namespace {

using consolebench::ApiClient;
using consolebench::gateAddress;
using consolebench::kGates;
using ConsoleServer = consolebench::Server;

constexpr int kClients = 8;
constexpr int kRequestsPerClient = 25;

ConsoleServer &consoleServer() { return consolebench::server(); }

// A document number that occurs in the store.
const QString &storedNumber()
{
    static const QString number = certcode::normalise(generator::visitsOf(QDate(2015, 6, 1)).front().value(
        int(layouts::visits().columns.indexOf(QString::fromLatin1(visit::slotTable()[visit::DocNumber].column)))));
    return number;
}

std::string dayAtGate(int i)
{
    const QDate day = generator::kFirstDay.addDays((i * 7919) % generator::kFirstDay.daysTo(generator::kLastDay));
    const QString d = day.toString(Qt::ISODate);
    return QStringLiteral("/api/visits?from=%1&to=%1&gate=%2").arg(d, gateAddress(i % kGates)).toStdString();
}

std::string numberOverTenYears(int)
{
    return QStringLiteral("/api/visits?from=2010-01-01&to=2019-12-31&cert=%1").arg(storedNumber()).toStdString();
}

// 8 clients, each its requests back to back; per-request latencies give the p99.
void apiLoad(benchmark::State &state, std::string (*path)(int))
{
    ConsoleServer &server = consoleServer();
    if (server.consolePort == 0) {
        state.SkipWithError("the console did not start");
        return;
    }
    std::vector<std::unique_ptr<ApiClient>> clients;
    for (int c = 0; c < kClients; ++c)
        clients.push_back(std::make_unique<ApiClient>(server.consolePort));
    consolebench::clientLoad(state, kClients, kRequestsPerClient, [&](int c, int n) { return clients[std::size_t(c)]->get(path(n)); });
}

// The same searches straight on the SQLite file: count and the first 50, 8 threads.
void rawLoad(benchmark::State &state, std::string (*path)(int))
{
    consoleServer();
    std::vector<sqlite3 *> dbs(kClients);
    for (auto &db : dbs)
        sqlite3_open_v2(consolebench::storePath().toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    auto run = [](sqlite3 *db, const std::string &p) {
        const QUrlQuery q(QUrl(QString::fromStdString(p)).query());
        const bool byNumber = q.hasQueryItem(QStringLiteral("cert"));
        const QByteArray where = byNumber ? "Vdate >= ? AND Vdate <= ? AND CertKey = ?" : "Vdate >= ? AND Vdate <= ? AND Gate = ?";
        const QByteArray third = (byNumber ? q.queryItemValue(QStringLiteral("cert")) : q.queryItemValue(QStringLiteral("gate"))).toUtf8();
        const QByteArray from = q.queryItemValue(QStringLiteral("from")).toUtf8(), to = q.queryItemValue(QStringLiteral("to")).toUtf8();
        for (const QByteArray &sql : {"SELECT count(*) FROM visits WHERE " + where,
                                     "SELECT * FROM visits WHERE " + where + " ORDER BY Vdate DESC, Cometime DESC, id DESC LIMIT 50"}) {
            sqlite3_stmt *st = nullptr;
            sqlite3_prepare_v2(db, sql.constData(), -1, &st, nullptr);
            sqlite3_bind_text(st, 1, from.constData(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 2, to.constData(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 3, third.constData(), -1, SQLITE_TRANSIENT);
            while (sqlite3_step(st) == SQLITE_ROW)
                for (int c = 0; c < sqlite3_column_count(st); ++c)
                    benchmark::DoNotOptimize(sqlite3_column_text(st, c));
            sqlite3_finalize(st);
        }
    };
    int round = 0;
    for (auto _ : state) {
        std::vector<std::thread> threads;
        for (int c = 0; c < kClients; ++c)
            threads.emplace_back([&, c] {
                for (int i = 0; i < kRequestsPerClient; ++i)
                    run(dbs[std::size_t(c)], path(round * 1000 + c * kRequestsPerClient + i));
            });
        for (auto &t : threads)
            t.join();
        ++round;
    }
    for (auto *db : dbs)
        sqlite3_close(db);
}

void BM_RawDayAtGate(benchmark::State &state) { rawLoad(state, dayAtGate); }
void BM_ConsoleDayAtGate(benchmark::State &state) { apiLoad(state, dayAtGate); }
void BM_RawNumberOverTenYears(benchmark::State &state) { rawLoad(state, numberOverTenYears); }
void BM_ConsoleNumberOverTenYears(benchmark::State &state) { apiLoad(state, numberOverTenYears); }

BENCHMARK(BM_RawDayAtGate)->Unit(benchmark::kMillisecond)->Iterations(4)->UseRealTime();
BENCHMARK(BM_ConsoleDayAtGate)->Unit(benchmark::kMillisecond)->Iterations(4)->UseRealTime();
BENCHMARK(BM_RawNumberOverTenYears)->Unit(benchmark::kMillisecond)->Iterations(4)->UseRealTime();
BENCHMARK(BM_ConsoleNumberOverTenYears)->Unit(benchmark::kMillisecond)->Iterations(4)->UseRealTime();

// Uploads: 64 gates over TCP, each record distinct so that each is stored.
constexpr int kUploaders = 64;
constexpr int kRecordsEach = 40;
std::atomic<int> uploadSerial{0};

struct UploadRound {
    double seconds = 0;
    long acked = 0;
    long pages = 0;
};

UploadRound uploadRound(const ConsoleServer &server, ApiClient &reader, int salt, bool pages)
{
    std::atomic<bool> done{false};
    std::atomic<long> ok{0}, served{0};
    const auto start = std::chrono::steady_clock::now();
    std::thread browser;
    if (pages)
        browser = std::thread([&] {
            // An officer clicking through the console far faster than a person does: a page every
            // 20 ms. (Pages back to back, about 650 a second, cost the gates 15-20% here, where the
            // browser and the 64 gates share two cores with the server.)
            for (int i = 0; !done; ++i) {
                served += reader.get(i % 2 ? "/today" : "/search?from=2015-06-01&to=2015-06-01") ? 1 : 0;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    std::vector<std::thread> gates;
    for (int g = 0; g < kUploaders; ++g)
        gates.emplace_back([&] {
            UploadSettings s;
            s.UploadProtocol = 1;
            s.UploadServerIp = QStringLiteral("127.0.0.1");
            s.UploadServerPort = server.recordPort;
            s.UploadTimeOut = 5;
            for (int i = 0; i < kRecordsEach; ++i) {
                const visit::VisitRecord r = samples::bare(QStringLiteral("2020-01-01"), QStringLiteral("B%1-%2").arg(salt).arg(uploadSerial++));
                ok += SubmitTcp(visit::encode(r), s).ok ? 1 : 0;
            }
        });
    for (auto &t : gates)
        t.join();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    done = true;
    if (browser.joinable())
        browser.join();
    return {took.count(), ok, served};
}

// Each iteration takes a pair of rounds, one with the console idle and one while pages are
// served, each kind first in every other pair, and reports the time of its own kind: the disk's
// pace here drifts over seconds, and two runs one after the other measured the drift more than
// the console. The other round of the pair is the price of measuring both under the same drift.
constexpr int kPairs = 10;

void uploads(benchmark::State &state, bool pages)
{
    ConsoleServer &server = consoleServer();
    if (server.recordPort == 0 || server.consolePort == 0) {
        state.SkipWithError("the server did not start");
        return;
    }
    const int salt = int(std::chrono::system_clock::now().time_since_epoch().count() % 1000000);
    // Signed in once, before the rounds: a sign-in verifies an Argon2id hash, which is meant to
    // be costly and is no part of serving pages.
    ApiClient reader(server.consolePort);
    long acked = 0, served = 0, expected = 0;
    int i = 0;
    for (auto _ : state) {
        const bool idleFirst = i++ % 2 == 0;
        const UploadRound first = uploadRound(server, reader, salt, !idleFirst);
        const UploadRound second = uploadRound(server, reader, salt, idleFirst);
        const UploadRound &mine = (pages == idleFirst) ? second : first;
        state.SetIterationTime(mine.seconds);
        acked += mine.acked;
        served += mine.pages;
        expected += long(kUploaders) * kRecordsEach;
    }
    if (acked != expected)
        state.SkipWithError(QStringLiteral("%1 of %2 records acknowledged").arg(acked).arg(expected).toStdString().c_str());
    state.counters["acked_per_s"] = benchmark::Counter(double(acked), benchmark::Counter::kIsRate);
    state.counters["pages"] = benchmark::Counter(double(served), benchmark::Counter::kAvgIterations);
}

void BM_UploadsConsoleIdle(benchmark::State &state) { uploads(state, false); }
void BM_UploadsWhilePagesServed(benchmark::State &state) { uploads(state, true); }

BENCHMARK(BM_UploadsConsoleIdle)->Unit(benchmark::kMillisecond)->Iterations(kPairs)->UseManualTime();
BENCHMARK(BM_UploadsWhilePagesServed)->Unit(benchmark::kMillisecond)->Iterations(kPairs)->UseManualTime();

// The API's cost over the bare queries (HTTP, session, JSON, audit row); p99 is the counter.
RATIO_AT_MOST(BM_ConsoleDayAtGate, BM_RawDayAtGate, 5.0);
RATIO_AT_MOST(BM_ConsoleNumberOverTenYears, BM_RawNumberOverTenYears, 5.0);
// An officer browsing the console costs the gates at most 10% of their upload rate.
RATIO_AT_MOST(BM_UploadsWhilePagesServed, BM_UploadsConsoleIdle, 1.10);

} // namespace
