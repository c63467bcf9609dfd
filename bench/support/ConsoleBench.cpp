/*
 * Builds the console benchmarks' fixture: a SQLite store of the generator's visits made once under
 * the build directory, a visit-server process started on that store, signed-in HTTP clients, and a
 * load driver that times concurrent requests. storePath() makes the store on first use, and
 * Server's constructor calls it twice, first to add the bench officer and then to serve the store.
 * ApiClient needs the console port that Server reads from the server's output. clientLoad runs one
 * thread per client in each iteration and gathers every latency into the p99 counter. The store
 * path and the server are process-wide statics, and the server gets SIGTERM at exit.
 */
#include "ConsoleBench.h"

#include "Generator.h"

#include "data/Layouts.h"
#include "data/VisitRecord.h"
#include "server/store/Schema.h"
#include "server/store/Store.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sqlite3.h>
#include <stdexcept>
#include <thread>
#include <vector>

namespace consolebench {

namespace {

// Runs one or more semicolon-separated statements and turns any failure into an exception carrying
// the SQL and SQLite's message.
void exec(sqlite3 *db, const char *sql)
{
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        throw std::runtime_error(std::string(sql) + ": " + sqlite3_errmsg(db));
}

// The generator's ten years as the server stores them.
void makeStore(const QString &path)
{
    // An existing file is taken as complete, because the store appears under this name only
    // through the final rename.
    if (QFile::exists(path))
        return;
    const QString partial = path + QStringLiteral(".partial");
    QFile::remove(partial);
    QDir().mkpath(QFileInfo(partial).path());
    server::openSqliteStore(partial); // the schema, with its indexes
    sqlite3 *db = nullptr;
    sqlite3_open(partial.toUtf8().constData(), &db);
    // Rows first, indexes after: the store opened again below makes them.
    exec(db, "DROP INDEX visits_date; DROP INDEX visits_cert; DROP INDEX visits_plate; DROP INDEX visits_name;"
             "PRAGMA synchronous=OFF; BEGIN");
    // The binding below follows this order: each slot's text, a timestamp, the sender, a hash
    // blob, and then the gate, cert and plate keys.
    const QStringList cols = server::visitColumns() << QStringLiteral("Gate") << QStringLiteral("CertKey") << QStringLiteral("PlateKey");
    QStringList marks;
    for (int i = 0; i < cols.size(); ++i)
        marks << QStringLiteral("?");
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(db, QStringLiteral("INSERT INTO visits (%1) VALUES (%2)").arg(cols.join(','), marks.join(',')).toUtf8().constData(), -1, &st,
                       nullptr);
    const QStringList deskColumns = layouts::visits().columns;
    long long n = 0;
    for (QDate day = generator::kFirstDay; day <= generator::kLastDay; day = day.addDays(1)) {
        for (const QStringList &row : generator::visitsOf(day)) {
            QStringList values;
            for (const auto &slot : visit::slotTable())
                values << row.value(int(deskColumns.indexOf(QString::fromLatin1(slot.column))));
            // Visits are dealt round-robin to the gates: visit n comes from gate n % kGates, so n
            // = 5 comes from gate 1 at 10.1.0.2.
            const QString sender = QStringLiteral("%1:40000").arg(gateAddress(int(n % kGates)));
            const auto keys = server::schema::keysOf(sender, values[visit::DocNumber], values[visit::Plate]);
            // Every visit of a day gets the same noon UTC timestamp.
            values << day.toString(Qt::ISODate) + QStringLiteral("T12:00:00.000Z") << sender;
            std::vector<QByteArray> keep;
            for (const QString &v : values)
                keep.push_back(v.toUtf8());
            // The SHA-256 of the running count gives each visit a distinct 32-byte blob that is
            // the same on every build.
            const QByteArray hash = QCryptographicHash::hash(QByteArray::number(n), QCryptographicHash::Sha256);
            int k = 1;
            for (const QByteArray &v : keep)
                sqlite3_bind_text(st, k++, v.constData(), int(v.size()), SQLITE_TRANSIENT);
            sqlite3_bind_blob(st, k++, hash.constData(), int(hash.size()), SQLITE_TRANSIENT);
            for (const QString &key : {keys.gate, keys.cert, keys.plate}) {
                const QByteArray v = key.toUtf8();
                sqlite3_bind_text(st, k++, v.constData(), int(v.size()), SQLITE_TRANSIENT);
            }
            sqlite3_step(st);
            sqlite3_reset(st);
            ++n;
        }
    }
    sqlite3_finalize(st);
    exec(db, "COMMIT");
    sqlite3_close(db);
    server::openSqliteStore(partial); // indexes back
    // Only now does the store take its real name, so the exists check above never sees a
    // half-built file.
    QFile::rename(partial, path);
    std::fprintf(stderr, "console store: %lld visits\n", n);
}

// This sits at namespace scope so the captureless atexit handler can reach the process id.
pid_t serverPid = 0;

} // namespace

QString gateAddress(int g) { return QStringLiteral("10.1.0.%1").arg(g + 1); }
QString gateName(int g) { return QStringLiteral("门%1").arg(g + 1); }

const QString &storePath()
{
    // Function-local static: the store is made once, on the first call, and later calls return the
    // same path.
    static const QString path = [] {
        const QString p = QStringLiteral(GATE_BINARY_DIR "/bench-data/console-store.db");
        makeStore(p);
        return p;
    }();
    return path;
}

Server::Server()
{
    const QString program = QStringLiteral(GATE_BINARY_DIR "/server/visit-server");
    // A separate run of the server program adds the officer the clients sign in as, with the
    // password given on standard input; it is waited for for up to 60 s before the serving process
    // starts.
    QProcess add;
    add.start(program, {QStringLiteral("--db"), storePath(), QStringLiteral("--add-user"), QStringLiteral("bench"), QStringLiteral("--role"),
                        QStringLiteral("officer")});
    add.write("bench-pw\n");
    add.closeWriteChannel();
    add.waitForFinished(60000);
    // Port 0 for both listeners lets the server choose, and the actual ports are parsed from what
    // it prints.
    QStringList args{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--db"), storePath(), QStringLiteral("--http"), QStringLiteral("0")};
    for (int g = 0; g < kGates; ++g)
        args << QStringLiteral("--gate") << QStringLiteral("%1=%2").arg(gateAddress(g), gateName(g));
    proc.setProgram(program);
    proc.setArguments(args);
    proc.setStandardErrorFile(QProcess::nullDevice());
    proc.start();
    proc.waitForStarted(5000);
    QByteArray out;
    static const QRegularExpression records(QStringLiteral("listening on [0-9.]+:(\\d+)")), console(QStringLiteral("console on http://[0-9.]+:(\\d+)/"));
    // Polls standard output up to 600 times at 100 ms each, about a minute, accumulating text
    // because a line may arrive in pieces; it stops once the console port is seen, and a port
    // whose line never appears stays 0.
    for (int i = 0; i < 600 && consolePort == 0; ++i) {
        proc.waitForReadyRead(100);
        out += proc.readAllStandardOutput();
        if (const auto m = records.match(QString::fromUtf8(out)); m.hasMatch())
            recordPort = m.captured(1).toInt();
        if (const auto m = console.match(QString::fromUtf8(out)); m.hasMatch())
            consolePort = m.captured(1).toInt();
    }
    serverPid = pid_t(proc.processId());
    // SIGTERM goes to the server when the benchmark process exits normally, because the Server
    // object itself is never destroyed.
    std::atexit([] { ::kill(serverPid, SIGTERM); });
}

Server &server()
{
    static Server *s = new Server; // kept to the end of the process
    return *s;
}

ApiClient::ApiClient(int port) : http("127.0.0.1", port)
{
    // Keep-alive reuses one connection for all of a client's requests, and the 30 s read timeout
    // limits each request.
    http.set_keep_alive(true);
    http.set_read_timeout(30);
    const auto in = http.Post("/api/login", httplib::Params{{"name", "bench"}, {"password", "bench-pw"}});
    // The session cookie is the Set-Cookie value up to its first ';', without its attributes; a
    // failed login leaves cookie empty.
    if (in && in->status == 200) {
        const std::string c = in->get_header_value("Set-Cookie");
        cookie = {{"Cookie", c.substr(0, c.find(';'))}};
    }
}

bool ApiClient::get(const std::string &path)
{
    const auto r = http.Get(path, cookie);
    // Only status 200 counts as success, so a missing response also counts as a failure.
    return r && r->status == 200;
}

void clientLoad(benchmark::State &state, int clients, int perClient, const std::function<bool(int client, int n)> &request)
{
    std::vector<double> latencies;
    std::atomic<int> failed{0};
    int round = 0;
    for (auto _ : state) {
        // Each thread writes only its own vector, so no lock is needed; the vectors are merged
        // after the join.
        std::vector<std::vector<double>> per(static_cast<std::size_t>(clients));
        std::vector<std::thread> threads;
        for (int c = 0; c < clients; ++c)
            threads.emplace_back([&, c] {
                for (int i = 0; i < perClient; ++i) {
                    const auto t0 = std::chrono::steady_clock::now();
                    // n = round × 1000 + client × perClient + i, so round 1, client 2, perClient 4
                    // and i = 3 give 1011.
                    if (!request(c, round * 1000 + c * perClient + i))
                        ++failed;
                    // The latency is recorded whether the request succeeded or failed.
                    per[std::size_t(c)].push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
                }
            });
        for (auto &t : threads)
            t.join();
        for (auto &p : per)
            latencies.insert(latencies.end(), p.begin(), p.end());
        ++round;
    }
    std::sort(latencies.begin(), latencies.end());
    // The p99 is the sorted latency at index size × 99 / 100 over all rounds; 2 iterations × 8
    // clients × 4 give 64 latencies and index 63, the slowest.
    state.counters["p99_ms"] = latencies.empty() ? 0.0 : latencies[latencies.size() * 99 / 100];
    state.counters["failed"] = failed.load();
}

} // namespace consolebench
