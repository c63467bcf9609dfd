// The visit server as a real process on 127.0.0.1, driven by the desk's own SubmitTcp/SubmitUdp
// and by raw sockets for what the desk never sends; stores read back from SQLite and PostgreSQL.
#include "SampleVisit.h"
#include "data/VisitRecord.h"
#include "model/UploadLink.h"
#include "platform/Gbk.h"
#include "platform/Sockets.h"
#include "Postgres.h"
#include "ServerProcess.h"
#include "model/RecordCheck.h"
#include "server/store/Store.h"

#include "FileModes.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <atomic>
#include <csignal>
#include <libpq-fe.h>
#include <mutex>
#include <set>
#include <sys/resource.h>
#include <sqlite3.h>
#include <thread>
#include <time.h>

namespace {

const QString kServer = kVisitServer;

// Each sample clears companions and puts a CR LF inside the remark. Every stored record therefore
// also checks that an empty value and line breaks in free text come back unchanged.
visit::VisitRecord sample(int n = 0)
{
    visit::VisitRecord r = samples::numbered(n);
    r.companions = QString();
    r.remark = QStringLiteral("第一行\r\n第二行");
    return r;
}

// Tests pass protocol 1 together with SubmitTcp and protocol 2 together with SubmitUdp. The server
// is reached on loopback at the port the running ServerProcess reports.
UploadSettings settingsFor(int protocol, int port)
{
    UploadSettings s;
    s.UploadProtocol = protocol;
    s.UploadServerIp = QStringLiteral("127.0.0.1");
    s.UploadServerPort = port;
    s.UploadTimeOut = 5;
    return s;
}

// Rows of the visits table as column → text, in insertion order.
std::vector<std::map<QString, QString>> sqliteRows(const QString &path)
{
    // Returns an empty vector when the file cannot be opened or the query fails, so the callers'
    // row-count checks fail instead of crashing.
    std::vector<std::map<QString, QString>> rows;
    sqlite3 *db = nullptr;
    // Opened read-only, so reading back never takes the write lock that a still-running server may
    // need.
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT * FROM visits ORDER BY id", -1, &st, nullptr) == SQLITE_OK) {
            while (sqlite3_step(st) == SQLITE_ROW) {
                std::map<QString, QString> row;
                // A NULL column comes back from sqlite3_column_text as a null pointer, which
                // QString::fromUtf8 turns into an empty string. Here NULL and '' therefore read
                // the same.
                for (int i = 0; i < sqlite3_column_count(st); ++i)
                    row[QString::fromUtf8(sqlite3_column_name(st, i))] =
                        QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, i)));
                rows.push_back(row);
            }
        }
        // sqlite3_finalize and sqlite3_close both accept a null handle, so these calls are sound
        // whether or not prepare and open succeeded.
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return rows;
}

void expectStored(const std::map<QString, QString> &row, const visit::VisitRecord &r)
{
    // Walks the slot table in order and compares each slot with the column the table names for it.
    // ASSERT_NE only returns from this helper, so the calling test goes on after a missing column.
    for (int i = 0; i < visit::SlotCount; ++i) {
        const char *col = visit::slotTable()[std::size_t(i)].column;
        auto it = row.find(QString::fromLatin1(col));
        ASSERT_NE(it, row.end()) << col;
        EXPECT_EQ(it->second, r[i]) << col;
    }
}

// Raw TCP: sends `bytes` (then half-closes when `shutWrite`) and returns the answer. `from` is
// the local address to send from (another loopback address stands for another sender).
QByteArray rawTcp(int port, const QByteArray &bytes, bool shutWrite, std::uint32_t from = net::kLoopback)
{
    net::Socket s = net::Socket::tcp();
    // Five seconds in milliseconds; a server that never answers yields "no answer" instead of
    // hanging the test.
    s.setReceiveTimeout(5000);
    // Binding to port 0 fixes the source address and lets the system pick the port. Neither
    // failure text can equal kOk or kErr, so a failed connect shows up as a mismatch.
    if (!s.bind({from, 0}) || !s.connectWithin({net::kLoopback, std::uint16_t(port)}, 2000))
        return "connect failed";
    if (!bytes.isEmpty())
        s.send(bytes.constData(), bytes.size());
    // Half-closing ends the stream, so a short record is judged at end of stream rather than at
    // the server's read time-out.
    if (shutWrite)
        s.shutdownWrite();
    // Sixteen bytes hold either answer; only one receive is made.
    char buf[16];
    long n = 0;
    return s.receive(buf, sizeof buf, n) == net::Recv::Data ? QByteArray(buf, n) : QByteArray("no answer");
}

QByteArray rawUdp(int port, const QByteArray &bytes)
{
    net::Socket s = net::Socket::udp();
    s.setReceiveTimeout(5000);
    s.bind({net::kLoopback, 0});
    s.sendTo({net::kLoopback, std::uint16_t(port)}, bytes.constData(), bytes.size());
    char buf[16];
    long n = 0;
    // The clamp keeps the QByteArray within the buffer's sixteen bytes.
    return s.receiveFrom(buf, sizeof buf, n) == net::Recv::Data ? QByteArray(buf, std::min<long>(n, 16)) : QByteArray("no answer");
}

// Both answers carry their terminating NUL on the wire: three bytes for ok and four for err.
const QByteArray kOk("ok\0", 3);
const QByteArray kErr("err\0", 4);

// Each test has an SQLite file of its own in a fresh directory.
class VisitServer : public ::testing::Test {
protected:
    // QTemporaryDir deletes the directory, and the database with it, when the fixture is
    // destroyed.
    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("visits.db"));
};

} // namespace

TEST_F(VisitServer, AcceptsRefusesAndStoresResubmissionsOnce)
{
    ServerProcess server({QStringLiteral("--db"), db});
    ASSERT_NE(server.port(), 0) << server.log().toStdString();

    // The first record goes by TCP and the second by UDP; each must come back accepted.
    const visit::VisitRecord first = sample(1);
    visit::VisitRecord second = sample(2);
    second.leaving = QStringLiteral("17:45:10");
    second.name = QStringLiteral("一二三四五六七八"); // fills its slot without NUL
    EXPECT_EQ(SubmitTcp(visit::encode(first), settingsFor(1, server.port())), (UploadResult{true, upload::kAccepted}));
    EXPECT_EQ(SubmitUdp(visit::encode(second), settingsFor(2, server.port())), (UploadResult{true, upload::kAccepted}));

    visit::VisitRecord badDate = sample(3);
    // 2024-13-01 has no month 13. Both transports must report kRefused with ok false, not a
    // transport failure.
    badDate.date = QStringLiteral("2024-13-01");
    EXPECT_EQ(SubmitTcp(visit::encode(badDate), settingsFor(1, server.port())), (UploadResult{false, upload::kRefused}));
    EXPECT_EQ(SubmitUdp(visit::encode(badDate), settingsFor(2, server.port())), (UploadResult{false, upload::kRefused}));

    // A guard resubmitting after a lost answer: "ok" again, stored once, by either transport.
    EXPECT_TRUE(SubmitTcp(visit::encode(first), settingsFor(1, server.port())).ok);
    EXPECT_TRUE(SubmitUdp(visit::encode(first), settingsFor(2, server.port())).ok);

    // Stopping first makes the log complete and leaves the SQLite file free to read.
    ASSERT_TRUE(server.terminate()) << "SIGTERM ends the server with status 0";
    const QString log = server.log();
    // Each logged record line carries the serial (here sample(1)'s) followed by the sender's
    // address and port.
    EXPECT_TRUE(log.contains(QStringLiteral("2024-03-05-08-00-01 127.0.0.1:"))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("张三"))) << "no personal data in the log";

    const auto rows = sqliteRows(db);
    // Only first and second are stored: the refused record and both resubmissions add nothing.
    // Ordering by id keeps them in submission order, because each submission waited for its
    // answer.
    ASSERT_EQ(rows.size(), 2u);
    expectStored(rows[0], first);
    expectStored(rows[1], second);
    EXPECT_TRUE(rows[0].at(QStringLiteral("Sender")).startsWith(QStringLiteral("127.0.0.1:")));
    EXPECT_FALSE(rows[0].at(QStringLiteral("Received")).isEmpty());
}

TEST_F(VisitServer, RefusesMalformedRecordsAndStoresNothing)
{
    // A read time-out of 300 ms (milliseconds, since 60000 stands for 60 s below) gives the silent
    // client its err well inside rawTcp's 5 s receive time-out.
    ServerProcess server({QStringLiteral("--db"), db}, {QStringLiteral("--read-timeout"), QStringLiteral("300")});
    ASSERT_NE(server.port(), 0) << server.log().toStdString();

    const QByteArray good = visit::encode(sample(7));
    // Overwrites bytes of the good encoding at an offset without changing its length. The record
    // stays whole-sized and only the content of one slot is wrong.
    auto patched = [&](int offset, const QByteArray &bytes) {
        QByteArray r = good;
        r.replace(offset, bytes.size(), bytes);
        return r;
    };
    visit::VisitRecord noDay = sample(7);
    // 2023 is not a leap year, so 29 February does not exist.
    noDay.date = QStringLiteral("2023-02-29");
    visit::VisitRecord badSerial = sample(7);
    // Spaces and colons stand where the serial's form uses dashes.
    badSerial.serial = QStringLiteral("2024-03-05 08:30:00");
    visit::VisitRecord badLeaving = sample(7);
    badLeaving.leaving = QStringLiteral("25:00:00");

    // `udp` picks the transport. `shutWrite` half-closes the TCP stream after sending, so the
    // short stream is judged at its end.
    struct Case {
        const char *what;
        bool udp;
        QByteArray bytes;
        bool shutWrite = false;
    } cases[] = {
        {"short TCP stream", false, good.left(200), true},
        {"silent TCP client: read time-out", false, QByteArray(), false},
        {"331-byte datagram", true, good.left(331)},
        {"333-byte datagram", true, good + "0"},
        {"invalid GBK in the organisation", true, patched(76, QByteArray("\x81\x00", 2))},
        {"invalid GBK over TCP", false, patched(188, QByteArray("\xFF\xFF\x00", 3))},
        {"date slot without its NUL", true, patched(24, QByteArray("2024-03-05000000"))},
        {"leaving slot without its NUL", true, patched(48, gbk::encode(QStringLiteral("未离开")) + "00")},
        {"non-existent date", true, visit::encode(noDay)},
        {"serial number of the wrong form", false, visit::encode(badSerial)},
        {"leaving time out of range", true, visit::encode(badLeaving)},
    };
    // Each case is sent on its own connection or datagram.
    for (const Case &c : cases) {
        const QByteArray answer = c.udp ? rawUdp(server.port(), c.bytes) : rawTcp(server.port(), c.bytes, c.shutWrite);
        // Answers are compared as hex, so a mismatch prints the NUL and any other non-printing
        // bytes.
        EXPECT_EQ(answer.toHex().toStdString(), kErr.toHex().toStdString()) << c.what;
    }
    // Still serving, and the well-formed record is the only one stored.
    EXPECT_EQ(rawTcp(server.port(), good, false), kOk);
    ASSERT_TRUE(server.terminate());
    // The single row is the good record sent last; every malformed case stored nothing.
    EXPECT_EQ(sqliteRows(db).size(), 1u);
}

TEST_F(VisitServer, ManyGatesAtOnce)
{
    ServerProcess server({QStringLiteral("--db"), db});
    ASSERT_NE(server.port(), 0);
    // Sixteen threads send 25 records each. n = g·25 + i covers 0 to 399 once each; for example,
    // gate 3 with i = 4 gives 79. Odd n go by UDP and even n by TCP, and all 400 must be stored.
    constexpr int kGates = 16, kEach = 25;
    std::atomic<int> accepted{0};
    std::vector<std::thread> gates;
    for (int g = 0; g < kGates; ++g)
        gates.emplace_back([&, g] {
            for (int i = 0; i < kEach; ++i) {
                const int n = g * kEach + i;
                const QByteArray rec = visit::encode(sample(n));
                const bool ok = n % 2 ? SubmitUdp(rec, settingsFor(2, server.port())).ok
                                      : SubmitTcp(rec, settingsFor(1, server.port())).ok;
                // The counter is atomic because all gates add to it at once.
                accepted += ok ? 1 : 0;
            }
        });
    for (auto &t : gates)
        t.join();
    EXPECT_EQ(accepted.load(), kGates * kEach);
    ASSERT_TRUE(server.terminate());
    EXPECT_EQ(sqliteRows(db).size(), std::size_t(kGates * kEach));
}

TEST_F(VisitServer, EveryAnsweredRecordSurvivesAKill)
{
    ServerProcess server({QStringLiteral("--db"), db});
    ASSERT_NE(server.port(), 0);
    std::mutex m;
    std::set<QString> answeredOk;
    std::atomic<bool> stop{false};
    std::vector<std::thread> gates;
    for (int g = 0; g < 8; ++g)
        gates.emplace_back([&, g] {
            // After the kill, `stop` ends each loop early. The 1-unit client time-out set below
            // keeps the last submission from waiting long on the dead server.
            for (int i = 0; i < 2000 && !stop; ++i) {
                visit::VisitRecord r = sample(g * 2000 + i);
                // The serial takes the hour from the gate and the minutes and seconds from i, so
                // serials differ within and across gates. For example, g = 3 and i = 125 give
                // 2024-03-05-13-02-05.
                r.serial = QStringLiteral("2024-03-05-%1-%2-%3").arg(g + 10).arg(i / 60 % 60, 2, 10, QLatin1Char('0')).arg(i % 60, 2, 10, QLatin1Char('0'));
                // A unique name per record is the key for matching answers to stored rows.
                r.name = QStringLiteral("g%1n%2").arg(g).arg(i);
                UploadSettings s = settingsFor(g % 2 ? 2 : 1, server.port());
                s.UploadTimeOut = 1;
                const UploadResult res = g % 2 ? SubmitUdp(visit::encode(r), s) : SubmitTcp(visit::encode(r), s);
                // Only records answered ok are remembered. Rows stored without an answer reaching
                // the client are allowed; the reverse is not.
                if (res.ok) {
                    std::lock_guard lock(m);
                    answeredOk.insert(r.name);
                }
            }
        });
    QElapsedTimer t;
    t.start();
    // Waits for 200 ok answers or 5 s, whichever comes first, so the kill lands while traffic is
    // still flowing.
    while (t.elapsed() < 5000) {
        {
            std::lock_guard lock(m);
            if (answeredOk.size() >= 200)
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Killed before `stop` is set, so submissions are in flight when the process dies.
    server.killHard();
    stop = true;
    for (auto &th : gates)
        th.join();
    // With no ok answer at all, the check below would pass without testing anything.
    ASSERT_FALSE(answeredOk.empty());
    std::set<QString> stored;
    for (const auto &row : sqliteRows(db))
        stored.insert(row.at(QStringLiteral("Guestname")));
    for (const QString &name : answeredOk)
        EXPECT_TRUE(stored.count(name)) << name.toStdString() << " was answered ok but is not stored";
}

TEST_F(VisitServer, PostgresStore)
{
    Postgres pg;
    // Skipped when no PostgreSQL cluster could be started for the test.
    if (!pg.started())
        GTEST_SKIP() << "PostgreSQL store not tested: " << pg.why();
    ServerProcess server({QStringLiteral("--pg"), pg.conninfo()});
    ASSERT_NE(server.port(), 0) << server.log().toStdString();
    const visit::VisitRecord r = sample(5);
    EXPECT_TRUE(SubmitTcp(visit::encode(r), settingsFor(1, server.port())).ok);
    EXPECT_TRUE(SubmitUdp(visit::encode(r), settingsFor(2, server.port())).ok); // resubmitted: stored once
    visit::VisitRecord bad = sample(6);
    // "8:30" has a one-digit hour and no seconds, so the record must be refused.
    bad.arrival = QStringLiteral("8:30");
    EXPECT_EQ(SubmitUdp(visit::encode(bad), settingsFor(2, server.port())).status, upload::kRefused);
    ASSERT_TRUE(server.terminate());

    // Read back over a connection of the test's own after the server has stopped.
    PGconn *c = PQconnectdb(pg.conninfo().toUtf8().constData());
    ASSERT_EQ(PQstatus(c), CONNECTION_OK) << PQerrorMessage(c);
    // Asks for UTF-8 so the values can be decoded with QString::fromUtf8.
    PQsetClientEncoding(c, "UTF8");
    // Slot columns are listed in slot order, so column i matches r[i]; sender comes last, at index
    // 15.
    PGresult *res = PQexec(c, "SELECT vid, vdate, cometime, leavetime, guestname, guestsex, guestaddr, guestcertkind, "
                              "guestcertcode, guestcarn, guestflowing, vistname, vistaddr, vres, vmemo, sender FROM visits");
    ASSERT_EQ(PQresultStatus(res), PGRES_TUPLES_OK) << PQerrorMessage(c);
    // One row: the resubmission was stored once and the refused record not at all.
    ASSERT_EQ(PQntuples(res), 1);
    for (int i = 0; i < visit::SlotCount; ++i)
        EXPECT_EQ(QString::fromUtf8(PQgetvalue(res, 0, i)), r[i]) << visit::slotTable()[std::size_t(i)].column;
    EXPECT_TRUE(QString::fromUtf8(PQgetvalue(res, 0, 15)).startsWith(QStringLiteral("127.0.0.1:")));
    PQclear(res);
    PQfinish(c);
}

// The store itself, on both engines: a batch that fails half-way leaves none of its visits and
// the store takes the next batch; a record sent again is stored once; an empty value is empty text.
TEST(VisitStore, ABatchIsStoredWholeOrNotAtAllOnEitherEngine)
{
    // One row per engine: its name, which connection to use, and the SQL that installs the
    // refusing trigger.
    struct Engine {
        const char *name;
        bool postgres;
        const char *refuseOne; // a trigger that fails the insert of the visitor named "refused"
    };
    const Engine engines[] = {
        {"SQLite", false,
         "CREATE TRIGGER refuse BEFORE INSERT ON visits WHEN NEW.Guestname = 'refused' BEGIN SELECT RAISE(ABORT, 'refused'); END"},
        {"PostgreSQL", true,
         "CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN IF NEW.guestname = 'refused' THEN "
         "RAISE EXCEPTION 'refused'; END IF; RETURN NEW; END $$; "
         "CREATE TRIGGER refuse BEFORE INSERT ON visits FOR EACH ROW EXECUTE PROCEDURE refuse()"},
    };
    // Wraps a record into a server::Visit with the SHA-256 of its encoding, a fixed receive time
    // and a fixed sender address.
    auto visitOf = [](const visit::VisitRecord &r) {
        return server::Visit{r, QCryptographicHash::hash(visit::encode(r), QCryptographicHash::Sha256), QStringLiteral("2024-03-05T00:30:00Z"),
                             QStringLiteral("127.0.0.1:40000")};
    };
    visit::VisitRecord refused = sample(4);
    refused.name = QStringLiteral("refused");
    for (const Engine &e : engines) {
        SCOPED_TRACE(e.name);
        QTemporaryDir dir;
        // Defaults to an SQLite file in a fresh directory. For PostgreSQL, the location is
        // replaced by a freshly created database in the shared cluster.
        server::sql::Location where{dir.filePath(QStringLiteral("visits.db")), {}};
        if (e.postgres) {
            Postgres &cluster = Postgres::shared();
            if (!cluster.started()) // last in the table, so SQLite has been tested
                GTEST_SKIP() << "PostgreSQL store not tested: " << cluster.why();
            where = {{}, cluster.freshDatabase()};
        }
        server::Store store(where);
        // A separate connection, used to install the trigger and to read back what the store
        // committed.
        const auto look = server::sql::open(where);
        look->exec(QString::fromLatin1(e.refuseOne));

        // Batch one stores sample(1). Batch two fails at its third visit and must throw
        // StoreError, leaving samples 2, 3 and 5 unstored. Batch three repeats sample(1), which
        // must stay a single row, and adds sample(6).
        store.commit({visitOf(sample(1))});
        EXPECT_THROW(store.commit({visitOf(sample(2)), visitOf(sample(3)), visitOf(refused), visitOf(sample(5))}), server::StoreError);
        store.commit({visitOf(sample(1)), visitOf(sample(6))});

        QStringList names;
        for (const auto &row : look->query(QStringLiteral("SELECT Guestname FROM visits ORDER BY id")))
            names << row.value(0);
        EXPECT_EQ(names, QStringList({sample(1).name, sample(6).name})) << names.join(QLatin1Char(' ')).toStdString();
        // sample() clears companions, so both stored rows must hold empty text in Guestflowing. A
        // NULL there would not match = '' and would lower the count.
        EXPECT_EQ(look->scalar(QStringLiteral("SELECT count(*) FROM visits WHERE Guestflowing = ''")), QStringLiteral("2"));
    }
}

namespace {

// The same single receive as rawTcp's, for a socket the test keeps open.
QByteArray answerOn(net::Socket &s)
{
    char buf[16];
    long n = 0;
    return s.receive(buf, sizeof buf, n) == net::Recv::Data ? QByteArray(buf, n) : QByteArray("no answer");
}

// Connected TCP sockets that send nothing, from one local address.
std::vector<net::Socket> idleConnections(int port, int count, std::uint32_t from = net::kLoopback)
{
    // Sockets that fail to bind or connect are dropped, so callers check the returned size.
    std::vector<net::Socket> held;
    for (int i = 0; i < count; ++i) {
        net::Socket s = net::Socket::tcp();
        s.setReceiveTimeout(5000);
        if (s.bind({from, 0}) && s.connectWithin({net::kLoopback, std::uint16_t(port)}, 2000))
            held.push_back(std::move(s));
    }
    return held;
}

// User plus system CPU time of a process, in seconds.
double cpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    // -1 marks a process whose stat file cannot be read.
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    // Fields after the parenthesised command name; utime and stime are the 14th and 15th.
    const QList<QByteArray> f = line.mid(line.lastIndexOf(')') + 2).split(' ');
    // The two fields count clock ticks; dividing by ticks per second gives seconds.
    return double(f.value(11).toLongLong() + f.value(12).toLongLong()) / double(::sysconf(_SC_CLK_TCK));
}

// The process's CPU time over `window` as a share of what a busy loop of this test got over the
// same window: about 1 for a process that spins, near 0 for an idle one, however loaded the
// machine is (both compete for the same cores).
double cpuShareOfBusyLoop(qint64 pid, std::chrono::milliseconds window)
{
    std::atomic<bool> stop{false};
    double busy = 0;
    const double before = cpuSeconds(pid);
    std::thread loop([&] {
        timespec t0{}, t1{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t0);
        // volatile keeps the spin loop from being optimised away.
        volatile unsigned long spins = 0;
        while (!stop.load(std::memory_order_relaxed))
            spins = spins + 1;
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t1);
        // Thread CPU time rather than wall time, so `busy` counts only what the loop actually got
        // to run.
        busy = double(t1.tv_sec - t0.tv_sec) + double(t1.tv_nsec - t0.tv_nsec) / 1e9;
    });
    std::this_thread::sleep_for(window);
    stop = true;
    loop.join();
    const double spent = cpuSeconds(pid) - before;
    // An unreadable stat gives 1.0, which goesIdle treats as busy rather than idle. `busy` is
    // floored at 10 ms so the division cannot blow up. Example: 0.05 s for the server against 0.9
    // s for the loop gives a share of about 0.056, below the 0.25 threshold.
    return before < 0 ? 1.0 : spent / std::max(busy, 0.01);
}

// Whether the process goes idle: a window in which it takes less than a quarter of what a busy
// loop gets, within `windows` windows (the first may still hold the work it was given).
bool goesIdle(qint64 pid, int windows, std::chrono::milliseconds window, double *lastShare)
{
    // Returns at the first idle window. lastShare holds the share of the last window measured, for
    // the caller's failure message.
    for (int i = 0; i < windows; ++i)
        if ((*lastShare = cpuShareOfBusyLoop(pid, window)) < 0.25)
            return true;
    return false;
}

// The record under a visitor name of its own, so that it is stored as a record of its own.
QByteArray distinctRecord(const visit::VisitRecord &r, int n)
{
    // Only the name changes, so the encoding differs while every other slot stays valid.
    visit::VisitRecord v = r;
    v.name = QStringLiteral("访客%1").arg(n);
    return visit::encode(v);
}

} // namespace

TEST_F(VisitServer, BadOptionsStopItAtStartNamingTheOption)
{
    struct Case {
        QStringList args;
        const char *named;
    } cases[] = {
        {{"--read-timeout", "abc"}, "--read-timeout"},
        {{"--read-timeout", "0"}, "--read-timeout"},
        {{"--read-timeout", "-1"}, "--read-timeout"},
        {{"--read-timeout", "99999999999"}, "--read-timeout"},
        {{"--read-timeout", " 500"}, "--read-timeout"},
        {{"--port", "65536"}, "--port"},
        {{"--port", "0x10"}, "--port"},
        {{"--max-connections", "0"}, "--max-connections"},
        {{"--max-per-address", "1.5"}, "--max-per-address"},
        {{"--bind", "localhost"}, "--bind"},
        {{"--allow", "10.0.0.0/33"}, "--allow"},
        {{"--allow", "10.0.0/8"}, "--allow"},
        {{"--db", "a.db", "--pg", "dbname=x"}, "--db"},
        {{"--read-timeout"}, "--read-timeout"},
        {{"--unknown"}, "--unknown"},
    };
    // Each bad option must end the process with status 2, name that option on stderr and never
    // print "listening". The cases cover a leading blank, hexadecimal input, a port past 65535, a
    // /33 prefix, a three-octet network, both stores at once, a missing value and an unknown
    // option.
    for (const Case &c : cases) {
        QProcess p;
        p.start(kServer, c.args);
        ASSERT_TRUE(p.waitForFinished(10000)) << c.named;
        const QString err = QString::fromUtf8(p.readAllStandardError());
        EXPECT_EQ(p.exitCode(), 2) << c.args.join(' ').toStdString();
        EXPECT_TRUE(err.contains(QLatin1String(c.named))) << err.toStdString();
        EXPECT_FALSE(p.readAllStandardOutput().contains("listening")) << c.named;
    }

    // --help exits with 0 and must mention every option.
    QProcess help;
    help.start(kServer, {QStringLiteral("--help")});
    ASSERT_TRUE(help.waitForFinished(10000));
    EXPECT_EQ(help.exitCode(), 0);
    const QString text = QString::fromUtf8(help.readAllStandardOutput());
    for (const char *option : {"--port", "--bind", "--db", "--pg", "--read-timeout", "--max-connections", "--max-per-address",
                               "--allow", "--help", "--version"})
        EXPECT_TRUE(text.contains(QLatin1String(option))) << option;

    QProcess version;
    version.start(kServer, {QStringLiteral("--version")});
    ASSERT_TRUE(version.waitForFinished(10000));
    EXPECT_EQ(version.exitCode(), 0);
    // The version line is exact: the program name, GATE_VERSION and a newline.
    EXPECT_EQ(version.readAllStandardOutput(), QByteArray("visit-server " GATE_VERSION "\n"));
}

TEST(RecordCheck, FormattedSlotsMustBeTheWholeValueWhileFreeTextKeepsTabsAndLineBreaks)
{
    const visit::VisitRecord good = sample(1);
    visit::VisitRecord gone = good;
    gone.leaving = QStringLiteral("17:45:10");
    // Both bases must pass first, so every refusal below comes only from the added character.
    // `gone` covers a leaving slot that holds a time.
    ASSERT_TRUE(server::checkRecord(visit::encode(good)).accepted);
    ASSERT_TRUE(server::checkRecord(visit::encode(gone)).accepted);

    // A line feed, a carriage return or a blank around each formatted value. The times fill their
    // eight bytes, so one character more cuts them: refused all the same.
    const std::pair<visit::VisitRecord, int> formatted[] = {
        {good, visit::Serial}, {good, visit::Date}, {good, visit::Arrival}, {good, visit::Leaving}, {gone, visit::Leaving}};
    // Three changes per value: a line feed appended, a carriage return appended, a blank in front.
    const std::pair<QString, QString> extras[] = {{"", "\n"}, {"", "\r"}, {" ", ""}};
    // Five slot cases times three changes: fifteen records, each of which must be refused.
    for (const auto &[base, slot] : formatted)
        for (const auto &[before, after] : extras) {
            visit::VisitRecord r = base;
            r[slot] = before + r[slot] + after;
            const server::Check c = server::checkRecord(visit::encode(r));
            EXPECT_FALSE(c.accepted) << visit::slotTable()[std::size_t(slot)].column << " " << r[slot].toStdString();
        }

    visit::VisitRecord text = good;
    text.reason = QStringLiteral("送货\t取件");
    text.remark = QStringLiteral("第一行\r\n第二行\n\t末行");
    const server::Check c = server::checkRecord(visit::encode(text));
    ASSERT_TRUE(c.accepted) << c.reason.toStdString();
    // Tabs, CR and LF in free text come back in the checked values unchanged.
    EXPECT_EQ(c.values, text);
}

TEST_F(VisitServer, FreeTextIsStoredExactlyAndTheLogStaysOneLineARecord)
{
    ServerProcess server({QStringLiteral("--db"), db});
    ASSERT_NE(server.port(), 0) << server.log().toStdString();

    visit::VisitRecord text = sample(2);
    text.reason = QStringLiteral("送货\t取件");
    text.remark = QStringLiteral("第一行\r\n第二行");
    visit::VisitRecord splitter = sample(3);
    // A line feed after the serial, which would split the log line if it were written raw.
    splitter.serial += QLatin1Char('\n');
    visit::VisitRecord blank = sample(4);
    blank.serial = QLatin1Char(' ') + blank.serial;
    // Only the free-text record is accepted; the serial with a line feed and the serial with a
    // leading blank are refused on either transport.
    EXPECT_EQ(rawTcp(server.port(), visit::encode(text), false), kOk);
    EXPECT_EQ(rawTcp(server.port(), visit::encode(splitter), false), kErr);
    EXPECT_EQ(rawUdp(server.port(), visit::encode(blank)), kErr);
    ASSERT_TRUE(server.terminate());

    const auto rows = sqliteRows(db);
    ASSERT_EQ(rows.size(), 1u);
    expectStored(rows[0], text);
    // One line per record, three fields each: the refused serial numbers are escaped.
    QStringList lines = server.log().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Without the shutdown line, one line is left per record: one accepted and two refused.
    lines.removeAll(QStringLiteral("visit-server stopped"));
    ASSERT_EQ(lines.size(), 3) << lines.join(QLatin1Char('|')).toStdString();
    for (const QString &line : lines) {
        // No line may contain a control character or DEL.
        EXPECT_FALSE(std::any_of(line.begin(), line.end(), [](QChar ch) { return ch.unicode() < 0x20 || ch.unicode() == 0x7F; }))
            << line.toStdString();
        EXPECT_GE(line.split(QLatin1Char(' ')).size(), 3) << line.toStdString();
    }
    // The refused serials appear escaped as \x0a and \x20. The leading blank is escaped too, so
    // splitting on spaces still yields at least three fields.
    for (const QString &refused : {QStringLiteral("2024-03-05-08-00-03\\x0a 127.0.0.1:"), QStringLiteral("\\x202024-03-05-08-00-04 127.0.0.1:")})
        EXPECT_EQ(lines.filter(refused).size(), 1) << refused.toStdString();
}

TEST_F(VisitServer, AConnectionSendingMoreThanOneRecordIsRefusedWhole)
{
    ServerProcess server({QStringLiteral("--db"), db});
    ASSERT_NE(server.port(), 0) << server.log().toStdString();

    const QByteArray first = visit::encode(sample(10));
    // Anything after the first whole record makes the entire connection refused, including the
    // valid record at its front.
    EXPECT_EQ(rawTcp(server.port(), first + visit::encode(sample(11)), false), kErr) << "two records in one write";
    EXPECT_EQ(rawTcp(server.port(), first + QByteArray(1, '\0'), false), kErr) << "a record and one byte more";
    // Nothing is stored from either refused connection before the record is sent alone.
    EXPECT_EQ(sqliteRows(db).size(), 0u);
    EXPECT_EQ(rawTcp(server.port(), first, false), kOk) << "the record alone";
    ASSERT_TRUE(server.terminate());
    EXPECT_EQ(sqliteRows(db).size(), 1u);
}

TEST_F(VisitServer, OnlyAllowedNetworksMaySend)
{
    const visit::VisitRecord r = sample(20);
    {
        ServerProcess elsewhere({QStringLiteral("--db"), db}, {QStringLiteral("--allow"), QStringLiteral("10.0.0.0/8")});
        ASSERT_NE(elsewhere.port(), 0) << elsewhere.log().toStdString();
        EXPECT_EQ(SubmitTcp(visit::encode(r), settingsFor(1, elsewhere.port())).status, upload::kRefused);
        EXPECT_EQ(SubmitUdp(visit::encode(r), settingsFor(2, elsewhere.port())).status, upload::kRefused);
        ASSERT_TRUE(elsewhere.terminate());
        const QString log = elsewhere.log();
        // One "not allowed" line per refused submission.
        EXPECT_EQ(log.count(QStringLiteral("refused: sender not allowed")), 2) << log.toStdString();
        EXPECT_EQ(sqliteRows(db).size(), 0u);
    }
    ServerProcess here({QStringLiteral("--db"), db},
                       {QStringLiteral("--allow"), QStringLiteral("10.0.0.0/8"), QStringLiteral("--allow"), QStringLiteral("127.0.0.0/8")});
    ASSERT_NE(here.port(), 0) << here.log().toStdString();
    EXPECT_TRUE(SubmitTcp(visit::encode(r), settingsFor(1, here.port())).ok);
    // distinctRecord keeps the UDP record from counting as a resubmission of the TCP one, so two
    // rows are stored.
    EXPECT_TRUE(SubmitUdp(distinctRecord(r, 1), settingsFor(2, here.port())).ok);
    ASSERT_TRUE(here.terminate());
    EXPECT_EQ(sqliteRows(db).size(), 2u);
}

TEST_F(VisitServer, PerAddressCapRefusesThe65thWhileAnotherAddressIsServed)
{
    // A 60 s read time-out keeps the held connections from being closed by time-out during the
    // test.
    ServerProcess server({QStringLiteral("--db"), db}, {QStringLiteral("--read-timeout"), QStringLiteral("60000")});
    ASSERT_NE(server.port(), 0) << server.log().toStdString();
    constexpr std::uint32_t kOther = 0x7F000002u; // 127.0.0.2

    std::vector<net::Socket> held = idleConnections(server.port(), 64);
    ASSERT_EQ(held.size(), 64u);
    const visit::VisitRecord r = sample(30);
    // Refused at once, even though it sends nothing, instead of waiting out the read time-out.
    EXPECT_EQ(rawTcp(server.port(), QByteArray(), false), kErr) << "the 65th from 127.0.0.1";
    // Any 127.x address is loopback, so the other sender reaches the same server.
    EXPECT_EQ(rawTcp(server.port(), distinctRecord(r, 1), false, kOther), kOk) << "127.0.0.2 is served";
    // The 64 were kept: the oldest still delivers its record.
    const QByteArray late = distinctRecord(r, 2);
    held.front().send(late.constData(), late.size());
    EXPECT_EQ(answerOn(held.front()), kOk);

    // Once they close, 127.0.0.1 is served again.
    held.clear();
    QByteArray answer;
    QElapsedTimer waited;
    waited.start();
    while (answer != kOk && waited.elapsed() < 30000) {
        answer = rawTcp(server.port(), distinctRecord(r, 3), false);
        if (answer != kOk)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(answer, kOk);
    ASSERT_TRUE(server.terminate());
    EXPECT_EQ(sqliteRows(db).size(), 3u);
    EXPECT_TRUE(server.log().contains(QStringLiteral("refused: too many connections from this address")));
}

TEST_F(VisitServer, OutOfDescriptorsItStaysIdleAndKeepsServing)
{
    // Soft limit 32 under a hard limit of 64: the server raises its own soft limit to 64.
    ServerProcess server({QStringLiteral("--db"), db},
                         {QStringLiteral("--max-per-address"), QStringLiteral("1000"), QStringLiteral("--read-timeout"), QStringLiteral("60000")},
                         [] {
                             const rlimit low{32, 64};
                             ::setrlimit(RLIMIT_NOFILE, &low);
                         });
    ASSERT_NE(server.port(), 0) << server.log().toStdString();
    // The kernel's limits file for the server process shows the soft and hard open-file limits in
    // effect.
    QFile limits(QStringLiteral("/proc/%1/limits").arg(server.pid()));
    ASSERT_TRUE(limits.open(QIODevice::ReadOnly));
    static const QRegularExpression openFiles(QStringLiteral("Max open files\\s+64\\s+64"));
    EXPECT_TRUE(openFiles.match(QString::fromLatin1(limits.readAll())).hasMatch()) << "soft limit raised to the hard one";

    // Twice as many idle connections as the server has descriptors.
    std::vector<net::Socket> held = idleConnections(server.port(), 128);
    ASSERT_EQ(held.size(), 128u);
    double share = 0;
    // Up to ten one-second windows, allowing the first to still hold the work of accepting the
    // connections.
    EXPECT_TRUE(goesIdle(server.pid(), 10, std::chrono::seconds(1), &share))
        << "with the descriptors used up the server took " << share << " of what a busy loop got";

    // At once: not after the idle connections' read time-out of 60 s, which it would wait for if
    // it did not close one of them for the newcomer.
    QElapsedTimer answered;
    answered.start();
    UploadSettings s = settingsFor(1, server.port());
    // A client time-out of 30, matched by the 30000 ms bound below.
    s.UploadTimeOut = 30;
    EXPECT_TRUE(SubmitTcp(visit::encode(sample(40)), s).ok);
    EXPECT_LT(answered.elapsed(), 30000) << "a valid desk is answered at once";
    ASSERT_TRUE(server.terminate());
    EXPECT_EQ(sqliteRows(db).size(), 1u);
    // The log confirms an idle connection was closed to make room for the submission.
    EXPECT_TRUE(server.log().contains(QStringLiteral("refused: closed for a newer connection")));
}

TEST_F(VisitServer, DescriptorsHeldByAStalledStorePauseListeningWithoutSpinning)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers' own checks need a free descriptor, which this test takes away";
#endif
    // Soft and hard limits are both 64, so the server cannot raise them.
    ServerProcess server({QStringLiteral("--db"), db}, {QStringLiteral("--max-per-address"), QStringLiteral("1000")}, [] {
        const rlimit low{64, 64};
        ::setrlimit(RLIMIT_NOFILE, &low);
    });
    ASSERT_NE(server.port(), 0) << server.log().toStdString();
    // The store stalls: another writer holds the database (shorter than the server's busy time-out).
    sqlite3 *lock = nullptr;
    ASSERT_EQ(sqlite3_open(db.toUtf8().constData(), &lock), SQLITE_OK);
    // BEGIN IMMEDIATE takes the write lock at once, so every commit by the server has to wait.
    ASSERT_EQ(sqlite3_exec(lock, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

    // More complete records than descriptors: each waits for its commit holding one.
    std::vector<net::Socket> waiting;
    for (int i = 0; i < 64; ++i) {
        net::Socket s = net::Socket::tcp();
        // An 8 s receive time-out outlasts the stall and the time the commits need once the lock
        // is released.
        s.setReceiveTimeout(8000);
        ASSERT_TRUE(s.connectWithin({net::kLoopback, std::uint16_t(server.port())}, 2000));
        const QByteArray record = distinctRecord(sample(60), i);
        s.send(record.constData(), record.size());
        waiting.push_back(std::move(s));
    }
    // Short windows: the whole wait must stay within the store's busy time-out of 5 s.
    double share = 0;
    // Three windows of 800 ms come to 2.4 s of measurement.
    EXPECT_TRUE(goesIdle(server.pid(), 3, std::chrono::milliseconds(800), &share))
        << "with every descriptor waiting for the store the server took " << share << " of what a busy loop got";

    // Releasing the lock lets the waiting commits go ahead.
    sqlite3_exec(lock, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(lock);
    int answeredOk = 0;
    for (net::Socket &s : waiting)
        answeredOk += answerOn(s) == kOk ? 1 : 0;
    EXPECT_EQ(answeredOk, 64) << "those left waiting to be taken are served once descriptors come free";
    ASSERT_TRUE(server.terminate());
    // Each of the 64 distinct records stored once.
    EXPECT_EQ(sqliteRows(db).size(), 64u);
}

TEST_F(VisitServer, ItsFilesAreOwnerOnlyWhateverTheUmask)
{
    // With umask 0, files created with default permissions would be readable by others.
    ServerProcess server({QStringLiteral("--db"), db}, {}, [] { ::umask(0); });
    ASSERT_NE(server.port(), 0) << server.log().toStdString();
    EXPECT_TRUE(SubmitTcp(visit::encode(sample(50)), settingsFor(1, server.port())).ok);
    // While it runs, with the write-ahead log and its index beside the database.
    for (const char *suffix : {"", "-wal", "-shm"})
        EXPECT_EQ(fileMode(db + QLatin1String(suffix)), 0600) << "visits.db" << suffix;
    ASSERT_TRUE(server.terminate());
}

TEST_F(VisitServer, StoredRecordsReachTheDatabaseFileWhileItRuns)
{
    ServerProcess server({QStringLiteral("--db"), db});
    ASSERT_NE(server.port(), 0) << server.log().toStdString();
    // Size before any submission, so growth can only come from checkpoints.
    const qint64 before = QFileInfo(db).size();
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(SubmitTcp(visit::encode(sample(i)), settingsFor(1, server.port())).ok);
    // Copied from the write-ahead log by the server's checkpoints, about once a second; without
    // them the log would grow for as long as the server runs.
    QElapsedTimer waited;
    waited.start();
    // Waits up to 30 s for the file to grow.
    while (QFileInfo(db).size() <= before && waited.elapsed() < 30000)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_GT(QFileInfo(db).size(), before) << "the database file still holds only what it held at start";
    ASSERT_TRUE(server.terminate());
}

TEST_F(VisitServer, TcpOnlyBindsNoUdpPortAndTakesNoDatagram)
{
    // A datagram's sender can be forged past --allow; with --tcp-only there is no UDP port to send to.
    ServerProcess server({QStringLiteral("--db"), db}, {QStringLiteral("--tcp-only"), QStringLiteral("--allow"), QStringLiteral("127.0.0.0/8")});
    ASSERT_NE(server.port(), 0) << server.log().toStdString();
    net::Socket probe = net::Socket::udp();
    // The bind can only succeed if no UDP socket of the server holds that port.
    EXPECT_TRUE(probe.bind({net::kLoopback, std::uint16_t(server.port())})) << "the server holds the UDP port";
    probe.close();
    EXPECT_TRUE(SubmitTcp(visit::encode(sample(60)), settingsFor(1, server.port())).ok);
    ASSERT_TRUE(server.terminate());
    EXPECT_EQ(sqliteRows(db).size(), 1u);

    // Without it the same port number is held for UDP as well.
    ServerProcess both({QStringLiteral("--db"), db});
    ASSERT_NE(both.port(), 0) << both.log().toStdString();
    net::Socket clash = net::Socket::udp();
    // Without --tcp-only, the server's UDP socket holds the port, so this bind fails.
    EXPECT_FALSE(clash.bind({net::kLoopback, std::uint16_t(both.port())}));
    ASSERT_TRUE(both.terminate());

    QProcess help;
    help.start(kServer, {QStringLiteral("--help")});
    ASSERT_TRUE(help.waitForFinished(10000));
    // --help must also mention --tcp-only.
    EXPECT_TRUE(QString::fromLocal8Bit(help.readAllStandardOutput()).contains(QStringLiteral("--tcp-only")));
}
