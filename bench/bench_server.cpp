// Loopback load on the visit server: 64 gates over TCP and a UDP run, acknowledged records per
// second and p99 latency, against a bare server that answers "ok" without storing, same run;
// and the visit store's batches against the same inserts written straight to SQLite.
#include "Ratios.h"

#include "data/VisitRecord.h"
#include "SampleVisit.h"
#include "model/UploadLink.h"
#include "platform/Sockets.h"
#include "server/store/Schema.h"
#include "server/store/Store.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <sqlite3.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>

namespace {

// Each iteration of load() starts kClients threads, each submitting kPerClient records one after
// another; the store benchmarks below reuse the same product as their per-iteration visit count.
constexpr int kClients = 64;
constexpr int kPerClient = 100; // bounded: 6,400 records per run

// The baseline: reads 332 bytes (TCP) or one datagram (UDP) and answers "ok" + NUL at once.
class EchoServer {
public:
    // Binds TCP to loopback port 0 so the system picks a free port, then binds UDP to that same
    // port number, so one port() serves both protocols. Both sockets are non-blocking because
    // run() drains accepts and datagrams until nothing is left. The detached thread captures this,
    // so the object must never be destroyed while the process runs.
    EchoServer()
    {
        tcp_ = net::Socket::tcp();
        tcp_.setReuseAddress();
        tcp_.bind({net::kLoopback, 0});
        tcp_.listen(1024);
        tcp_.setNonBlocking();
        port_ = tcp_.localEndpoint()->port;
        udp_ = net::Socket::udp();
        udp_.bind({net::kLoopback, port_});
        udp_.setNonBlocking();
        std::thread([this] { run(); }).detach();
    }
    std::uint16_t port() const { return port_; }

private:
    // A single level-triggered epoll loop that never returns. For the listener it accepts until an
    // invalid socket comes back. For UDP it answers every queued datagram with the 3-byte "ok"
    // plus NUL. For a connection it reads at most one record's worth per wake-up and adds up the
    // bytes. For example, a record that arrives as 200 then 132 bytes is answered on the second
    // wake-up, once the count reaches kRecordSize.
    void run()
    {
        const int ep = ::epoll_create1(0);
        auto add = [ep](int fd) {
            epoll_event ev{};
            ev.events = EPOLLIN;
            ev.data.fd = fd;
            ::epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
        };
        add(tcp_.handle());
        add(udp_.handle());
        // Keyed by descriptor; the pair owns the accepted socket and counts the bytes received
        // from it so far.
        std::unordered_map<int, std::pair<net::Socket, long>> conns;
        epoll_event events[128];
        for (;;) {
            const int n = ::epoll_wait(ep, events, 128, -1);
            for (int i = 0; i < n; ++i) {
                const int fd = events[i].data.fd;
                if (fd == tcp_.handle()) {
                    for (net::Socket s = tcp_.accept(); s.valid(); s = tcp_.accept()) {
                        const int h = s.handle();
                        conns[h] = {std::move(s), 0};
                        add(h);
                    }
                } else if (fd == udp_.handle()) {
                    char buf[400];
                    long len = 0;
                    net::Endpoint from;
                    // The datagram's contents are never looked at; each one gets a reply, whatever
                    // its size.
                    while (udp_.receiveFrom(buf, sizeof buf, len, &from) == net::Recv::Data)
                        udp_.sendTo(from, "ok\0", 3);
                } else {
                    // operator[] default-constructs an entry if the descriptor is not yet in the
                    // map.
                    auto &c = conns[fd];
                    char buf[visit::kRecordSize];
                    const ssize_t got = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
                    if (got > 0)
                        c.second += got;
                    // The connection is dropped on peer close, on any error other than EAGAIN, or
                    // once a full record has been counted. EAGAIN alone leaves the entry in place
                    // to wait for more bytes.
                    if (got == 0 || (got < 0 && errno != EAGAIN) || c.second >= visit::kRecordSize) {
                        if (c.second >= visit::kRecordSize)
                            c.first.send("ok\0", 3);
                        conns.erase(fd);
                    }
                }
            }
        }
    }
    net::Socket tcp_, udp_;
    std::uint16_t port_ = 0;
};

EchoServer &echo()
{
    // Allocated on the heap and never deleted, so the detached thread's this pointer stays valid
    // until exit.
    static EchoServer *e = new EchoServer; // its thread runs until the process ends
    return *e;
}

// The real visit-server with an SQLite store in a temporary directory.
struct VisitServerProcess {
    // Members are destroyed in reverse order, so proc is stopped before the temporary directory
    // holding the database is removed.
    QTemporaryDir dir;
    QProcess proc;
    int port = 0;
    // Passing port 0 lets the server choose its port. The constructor then reads stdout up to 50
    // times, 100 ms apart, taking the first ":digits" found in a chunk. If nothing matches, port
    // stays 0, and load() turns that into a skipped benchmark.
    VisitServerProcess()
    {
        proc.setProgram(QStringLiteral(GATE_BINARY_DIR "/server/visit-server"));
        proc.setArguments({QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--db"), dir.filePath(QStringLiteral("v.db"))});
        proc.setStandardErrorFile(QProcess::nullDevice());
        proc.start();
        proc.waitForStarted(5000);
        static const QRegularExpression re(QStringLiteral(":(\\d+)"));
        for (int i = 0; i < 50 && port == 0; ++i) {
            proc.waitForReadyRead(100);
            const auto m = re.match(QString::fromUtf8(proc.readAllStandardOutput()));
            if (m.hasMatch())
                port = m.captured(1).toInt();
        }
    }
    ~VisitServerProcess()
    {
        proc.terminate();
        proc.waitForFinished(10000);
    }
};

// A global so that the captureless lambda given to std::atexit, which must convert to a plain
// function pointer, can still reach the pid.
pid_t serverPid = 0;

VisitServerProcess &visitServer()
{
    // Kept to the end of the process; the server gets SIGTERM at exit, when Qt is already gone.
    static VisitServerProcess *p = [] {
        auto *v = new VisitServerProcess;
        serverPid = pid_t(v->proc.processId());
        std::atexit([] {
            if (serverPid > 0)
                ::kill(serverPid, SIGTERM);
        });
        return v;
    }();
    return *p;
}

// Atomic because all 64 client threads call nextRecord() at once. It is shared by every benchmark
// in the process, so no serial repeats across runs or across the store benchmarks.
std::atomic<int> serialCounter{0};

// Every record distinct, so each one is really stored.
QByteArray nextRecord()
{
    const int n = serialCounter++;
    visit::VisitRecord r = samples::bare(QStringLiteral("2024-03-05"), QStringLiteral("访客%1").arg(n));
    r.organisation = QStringLiteral("北京市朝阳区物流公司");
    return visit::encode(r);
}

// Protocol 1 goes through SubmitTcp and any other value through SubmitUdp. Latencies pile up over
// every iteration before the p99 is taken. For example, 3 iterations of 6,400 give 19,200 samples,
// and the p99 is element 19,008 of the sorted list. acked_per_s is a rate, so the benchmark
// library divides it by the measured time.
void load(benchmark::State &state, int port, int protocol)
{
    if (port == 0) {
        state.SkipWithError("server did not start");
        return;
    }
    std::vector<double> latencies;
    long acked = 0, sent = 0;
    for (auto _ : state) {
        // Each thread appends only to its own vector, so no lock is needed; the vectors are merged
        // after join(). Only the acknowledgement count is shared, and it is atomic.
        std::vector<std::vector<double>> perClient(kClients);
        std::atomic<long> ok{0};
        std::vector<std::thread> clients;
        for (int c = 0; c < kClients; ++c)
            clients.emplace_back([&, c] {
                UploadSettings s;
                s.UploadProtocol = protocol;
                s.UploadServerIp = QStringLiteral("127.0.0.1");
                s.UploadServerPort = port;
                s.UploadTimeOut = 5;
                for (int i = 0; i < kPerClient; ++i) {
                    const QByteArray rec = nextRecord();
                    const auto t0 = std::chrono::steady_clock::now();
                    const bool r = protocol == 1 ? SubmitTcp(rec, s).ok : SubmitUdp(rec, s).ok;
                    const auto t1 = std::chrono::steady_clock::now();
                    perClient[std::size_t(c)].push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
                    ok += r ? 1 : 0;
                }
            });
        for (auto &t : clients)
            t.join();
        for (auto &v : perClient)
            latencies.insert(latencies.end(), v.begin(), v.end());
        acked += ok;
        sent += kClients * kPerClient;
    }
    std::sort(latencies.begin(), latencies.end());
    state.counters["acked_per_s"] = benchmark::Counter(double(acked), benchmark::Counter::kIsRate);
    state.counters["p99_ms"] = latencies.empty() ? 0.0 : latencies[latencies.size() * 99 / 100];
    // Records whose submission did not report ok, over all iterations.
    state.counters["unacked"] = double(sent - acked);
}

void BM_EchoTcp(benchmark::State &state) { load(state, echo().port(), 1); }
void BM_ServerTcp(benchmark::State &state) { load(state, visitServer().port, 1); }
void BM_EchoUdp(benchmark::State &state) { load(state, echo().port(), 2); }
void BM_ServerUdp(benchmark::State &state) { load(state, visitServer().port, 2); }

// The store alone: 6,400 new visits an iteration in batches of 512, as the intake commits them
// under load, against the same inserts written straight to SQLite on a store of the same schema.
constexpr int kStoreVisits = kClients * kPerClient;
// 6,400 visits in batches of 512 make twelve full batches and a last one of 256, covering indexes
// 6,144 to 6,399.
constexpr int kStoreBatch = 512;

// Built while timing is paused. Each visit carries the decoded slot values, the SHA-256 of its
// encoded record, a fixed receive time and a fixed sender.
std::vector<server::Visit> storeVisits()
{
    std::vector<server::Visit> visits;
    for (int i = 0; i < kStoreVisits; ++i) {
        const QByteArray record = nextRecord();
        visits.push_back({visit::decode(record)->values, QCryptographicHash::hash(record, QCryptographicHash::Sha256),
                          QStringLiteral("2024-03-05T00:30:00Z"), QStringLiteral("127.0.0.1:40000")});
    }
    return visits;
}

// The store file persists across iterations, so later iterations insert into a growing table.
void BM_StoreSqlite(benchmark::State &state)
{
    QTemporaryDir dir;
    const auto store = server::openSqliteStore(dir.filePath(QStringLiteral("v.db")));
    for (auto _ : state) {
        state.PauseTiming();
        const auto visits = storeVisits();
        state.ResumeTiming();
        // Each commit gets the half-open slice [at, min(size, at + 512)).
        for (std::size_t at = 0; at < visits.size(); at += kStoreBatch)
            store->commit({visits.begin() + long(at), visits.begin() + long(std::min(visits.size(), at + kStoreBatch))});
    }
}

void BM_RawSqlite(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("v.db"));
    // Called only for the schema it creates in the file; the raw connection below opens that file
    // on its own.
    server::openSqliteStore(path); // the schema, with its indexes
    sqlite3 *db = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    // WAL with FULL synchronous makes every COMMIT durable. With autocheckpoint off, the WAL grows
    // for the whole run without being checkpointed.
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA wal_autocheckpoint=0", nullptr, nullptr, nullptr);
    // The binding loop below depends on this order: the slot texts, the receive time and sender,
    // then the hash blob, so visitColumns() must list its columns in exactly that sequence,
    // followed by the three keys added here.
    const QStringList cols = server::visitColumns() << QStringLiteral("Gate") << QStringLiteral("CertKey") << QStringLiteral("PlateKey");
    // One "?" plus cols - 1 copies of ",?" gives exactly one placeholder per column. For example,
    // four columns give "?,?,?,?".
    const QString sql = QStringLiteral("INSERT OR IGNORE INTO visits (%1) VALUES (?%2)").arg(cols.join(QLatin1Char(',')), QStringLiteral(",?").repeated(cols.size() - 1));
    sqlite3_stmt *insert = nullptr;
    if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &insert, nullptr) != SQLITE_OK)
        state.SkipWithError(sqlite3_errmsg(db));
    for (auto _ : state) {
        state.PauseTiming();
        const auto visits = storeVisits();
        state.ResumeTiming();
        for (std::size_t at = 0; at < visits.size(); at += kStoreBatch) {
            // One transaction per 512-row batch, matching the batch size passed to commit() in
            // BM_StoreSqlite.
            sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
            for (std::size_t i = at; i < std::min(visits.size(), at + kStoreBatch); ++i) {
                const server::Visit &v = visits[i];
                // The three lookup keys are derived from the sender, the document number and the
                // plate, and are bound after the hash.
                const server::schema::Keys keys = server::schema::keysOf(v.sender, v.values.docNumber, v.values.plate);
                QStringList texts;
                for (int s = 0; s < visit::SlotCount; ++s)
                    texts << v.values[s];
                texts << v.received << v.sender;
                int k = 1;
                for (const QString &t : texts) {
                    const QByteArray utf8 = t.toUtf8();
                    // SQLITE_TRANSIENT makes SQLite copy the bytes, which is required because utf8
                    // is destroyed at the end of each loop pass.
                    sqlite3_bind_text(insert, k++, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
                }
                sqlite3_bind_blob(insert, k++, v.recordHash.constData(), int(v.recordHash.size()), SQLITE_TRANSIENT);
                for (const QString &t : {keys.gate, keys.cert, keys.plate}) {
                    const QByteArray utf8 = t.toUtf8();
                    sqlite3_bind_text(insert, k++, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
                }
                if (sqlite3_step(insert) != SQLITE_DONE)
                    state.SkipWithError(sqlite3_errmsg(db));
                // Resetting lets the same prepared statement be bound again for the next row; each
                // bind replaces the previous value.
                sqlite3_reset(insert);
            }
            sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        }
    }
    sqlite3_finalize(insert);
    sqlite3_close(db);
}

// Real time is used because the work runs in client threads, in the server process or in SQLite's
// file I/O, none of which the calling thread's CPU time would capture.
BENCHMARK(BM_EchoTcp)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ServerTcp)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_EchoUdp)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ServerUdp)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_RawSqlite)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_StoreSqlite)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Same work per iteration, so time per iteration is the inverse of the rate: at least 0.25x the
// echo server's acknowledged records per second.
RATIO_AT_MOST(BM_ServerTcp, BM_EchoTcp, 4.0);
RATIO_AT_MOST(BM_ServerUdp, BM_EchoUdp, 4.0);
// The store's layers (one interface over both engines, the transaction, the prepared insert) cost
// little beside SQLite's own work.
RATIO_AT_MOST(BM_StoreSqlite, BM_RawSqlite, 1.5);

} // namespace
