// The desk's link to the visit server against a fake server end in this process (cpp-httplib on a
// loopback port, keeping each event once by its id as the real server does): order and batches,
// removal only after a 200, a server down and back, failures mid-way, the desk killed while
// sending, a refused token, the certificate checks, the site blocklist's fetch, and the state the
// registration window shows.
#include "Desk.h"
#include "Installation.h"
#include "TestCertificate.h"

#include "data/AuditLog.h"
#include "data/Connection.h"
#include "data/Outbox.h"
#include "session/Audit.h"
#include "settings/IniFile.h"
#include "sync/GateLink.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QProcess>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QTest>
#include <QUuid>
#include <condition_variable>
#include <httplib.h>
#include <mutex>
#include <netinet/in.h>
#include <set>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <gtest/gtest.h>

namespace {

const QString kToken = QStringLiteral("5f0c2a9e8b7d6c5b4a39281706f5e4d3c2b1a09f8e7d6c5b4a3928170f6e5d4c");
constexpr int kWaitMs = 60000;

// Waits, handling the desk's events meanwhile, until `done` holds.
template <class Pred>
bool waitFor(Pred done, int ms = kWaitMs)
{
    return QTest::qWaitFor(done, ms);
}

// The server's end of the gate channel as far as a desk sees it.
class FakeGate {
public:
    explicit FakeGate(const std::optional<TestCertificate> &tls = std::nullopt)
    {
        if (tls)
            http_ = std::make_unique<httplib::SSLServer>(tls->cert.toUtf8().constData(), tls->key.toUtf8().constData());
        else
            http_ = std::make_unique<httplib::Server>();
        tls_ = tls.has_value();
        http_->Post("/api/gate/events", [this](const httplib::Request &req, httplib::Response &res) { events(req, res); });
        http_->Get("/api/gate/blocklist", [this](const httplib::Request &req, httplib::Response &res) { blocklist(req, res); });
    }
    ~FakeGate()
    {
        stopHolding();
        stop();
    }

    // Serves on `port` (0: any free one).
    void listen(int port = 0)
    {
        port_ = port ? (http_->bind_to_port("127.0.0.1", port) ? port : -1) : http_->bind_to_any_port("127.0.0.1");
        ASSERT_GT(port_, 0);
        thread_ = std::thread([this] { http_->listen_after_bind(); });
        // Already accepting (the socket listens from the bind); stop() needs the loop running.
        waitFor([this] { return http_->is_running(); });
    }
    void stop()
    {
        if (thread_.joinable()) {
            http_->stop();
            thread_.join();
        }
    }
    int port() const { return port_; }
    QString url() const { return QStringLiteral("%1://127.0.0.1:%2").arg(tls_ ? QStringLiteral("https") : QStringLiteral("http")).arg(port_); }

    // The event calls from `call` (1 for the first) on wait in the server, after storing their
    // events, until release().
    void holdFrom(int call)
    {
        std::lock_guard lock(mutex_);
        holdFrom_ = call;
    }
    // Lets the calls waiting now go on (later ones from holdFrom() wait in turn).
    void release()
    {
        std::lock_guard lock(mutex_);
        ++released_;
        changed_.notify_all();
    }
    void stopHolding()
    {
        std::lock_guard lock(mutex_);
        holdFrom_ = 0;
        changed_.notify_all();
    }

    // What the server has seen; read under its lock.
    struct Seen {
        std::vector<QString> stored;  // event ids in the order they were stored
        std::vector<qint64> seqs;     // their "seq"
        std::vector<int> batches;     // the size of each event call
        std::vector<int> statuses;    // the answer to each event call
        int duplicates = 0;           // events that came again
        int held = 0;                 // event calls waiting in holdFrom()
        std::vector<qint64> sinces;   // the blocklist's "since" of each fetch
        std::set<std::string> authorizations, intervals;
    };
    Seen seen() const
    {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    size_t storedCount() const { return seen().stored.size(); }

    // Answers given instead of storing: call number (1 for the first) -> HTTP status.
    void failCalls(std::map<int, int> statuses)
    {
        std::lock_guard lock(mutex_);
        failures_ = std::move(statuses);
    }
    void setToken(const QString &token)
    {
        std::lock_guard lock(mutex_);
        token_ = token.toStdString();
    }
    // The blocklist's reply for a "since".
    std::function<QJsonObject(qint64 since)> blocklistReply;

private:
    bool authorised(const httplib::Request &req, httplib::Response &res)
    {
        seen_.authorizations.insert(req.get_header_value("Authorization"));
        seen_.intervals.insert(req.get_header_value("X-Gate-Interval"));
        if (req.get_header_value("Authorization") == "Bearer " + token_)
            return true;
        res.status = 401;
        res.set_content(R"({"error":"unknown token"})", "application/json");
        return false;
    }

    void events(const httplib::Request &req, httplib::Response &res)
    {
        std::unique_lock lock(mutex_);
        const int call = int(seen_.batches.size()) + 1;
        const QJsonArray events = QJsonDocument::fromJson(QByteArray::fromStdString(req.body)).object().value(QStringLiteral("events")).toArray();
        seen_.batches.push_back(int(events.size()));
        if (!authorised(req, res)) {
            seen_.statuses.push_back(401);
            return;
        }
        if (const auto f = failures_.find(call); f != failures_.end()) {
            seen_.statuses.push_back(f->second);
            res.status = f->second;
            if (f->second == 200) // something else at the server's address: a portal's page
                res.set_content("<html><body>请先登录网络</body></html>", "text/html");
            else
                res.set_content(R"({"error":"failing on purpose"})", "application/json");
            return;
        }
        int stored = 0, duplicates = 0;
        for (const QJsonValue &v : events) {
            const QJsonObject e = v.toObject();
            const QString id = e.value(QStringLiteral("id")).toString();
            if (!ids_.insert(id).second) {
                ++duplicates;
                continue;
            }
            ++stored;
            seen_.stored.push_back(id);
            seen_.seqs.push_back(e.value(QStringLiteral("seq")).toInteger());
        }
        seen_.duplicates += duplicates;
        seen_.statuses.push_back(200);
        if (holdFrom_ && call >= holdFrom_) {
            const int turn = released_;
            ++seen_.held;
            changed_.wait(lock, [this, turn] { return holdFrom_ == 0 || released_ != turn; });
            --seen_.held;
        }
        res.set_content(QStringLiteral(R"({"stored":%1,"duplicates":%2,"lastSeq":%3})")
                            .arg(stored)
                            .arg(duplicates)
                            .arg(seen_.seqs.empty() ? 0 : seen_.seqs.back())
                            .toStdString(),
                        "application/json");
    }

    void blocklist(const httplib::Request &req, httplib::Response &res)
    {
        std::unique_lock lock(mutex_);
        if (!authorised(req, res))
            return;
        const qint64 since = std::stoll(req.get_param_value("since"));
        seen_.sinces.push_back(since);
        const QJsonObject reply = blocklistReply ? blocklistReply(since)
                                                 : QJsonObject{{QStringLiteral("version"), since}, {QStringLiteral("more"), false}, {QStringLiteral("entries"), QJsonArray{}}};
        res.set_content(QJsonDocument(reply).toJson(QJsonDocument::Compact).toStdString(), "application/json");
    }

    std::unique_ptr<httplib::Server> http_;
    bool tls_ = false;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string token_ = kToken.toStdString();
    std::set<QString> ids_;
    std::map<int, int> failures_;
    int holdFrom_ = 0;
    int released_ = 0;
    Seen seen_;
};

// A loopback port kept by a socket that is bound but not listening: connections to it are refused
// until a server binds it too (both share it through SO_REUSEPORT, as cpp-httplib's do).
class DeadPort {
public:
    DeadPort()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        const int yes = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a);
        socklen_t n = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &n);
        port_ = ntohs(a.sin_port);
    }
    ~DeadPort() { ::close(fd_); }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// Events as the desk writes them (here n in one transaction); their ids in order.
std::vector<QString> addEvents(int n, int from = 0)
{
    std::vector<QString> ids;
    Connection c(QDir(kDataDir).filePath(QStringLiteral("guestmg.db")));
    Transaction t = c.transaction();
    for (int i = from; i < from + n; ++i) {
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        Outbox::add(t, QJsonObject{{QStringLiteral("id"), id},
                                   {QStringLiteral("kind"), QStringLiteral("registered")},
                                   {QStringLiteral("at"), QStringLiteral("2026-12-12T09:30:00")},
                                   {QStringLiteral("guard"), QStringLiteral("qocmswgp")},
                                   {QStringLiteral("visit"), QJsonObject{{QStringLiteral("serial"), QString::number(i)}}}});
        ids.push_back(id);
    }
    t.commit();
    return ids;
}

gatelink::Settings settingsFor(const QString &server, int interval = 1)
{
    gatelink::Settings s;
    s.server = server;
    s.token = kToken;
    s.intervalSeconds = interval;
    return s;
}

bool increasing(const std::vector<qint64> &seqs) { return std::is_sorted(seqs.begin(), seqs.end()) && std::adjacent_find(seqs.begin(), seqs.end()) == seqs.end(); }

class GateLinkTest : public ::testing::Test {
protected:
    void SetUp() override { Outbox::ensureTable(kDataDir); }
    Installation installation;
    Outbox outbox;
};

TEST_F(GateLinkTest, SendsInSeqOrderInBatchesAndRemovesOnlyAfterA200)
{
    const std::vector<QString> ids = addEvents(450);
    FakeGate server;
    server.listen();
    server.holdFrom(1);
    GateLink link(settingsFor(server.url(), 3600));
    link.start();

    // The first batch is stored at the server, but its reply has not come: every row stays.
    ASSERT_TRUE(waitFor([&] { return server.seen().held == 1; }));
    EXPECT_EQ(outbox.count(), 450);
    server.release();
    ASSERT_TRUE(waitFor([&] { return server.seen().held == 1 && server.seen().batches.size() == 2; }));
    EXPECT_EQ(outbox.count(), 250); // the first batch's 200 removed them, the second's has not come
    server.stopHolding();

    ASSERT_TRUE(waitFor([&] { return outbox.count() == 0 && link.state().condition == gatelink::Condition::InStep; }));
    const FakeGate::Seen seen = server.seen();
    EXPECT_EQ(seen.batches, (std::vector<int>{200, 200, 50}));
    EXPECT_EQ(seen.stored, ids);
    EXPECT_TRUE(increasing(seen.seqs));
    EXPECT_EQ(seen.duplicates, 0);
    EXPECT_EQ(seen.authorizations, std::set<std::string>{"Bearer " + kToken.toStdString()});
    EXPECT_EQ(seen.intervals, std::set<std::string>{"3600"});

    // A change later is sent on the outbox's wake, not at the next interval (an hour away).
    const std::vector<QString> more = addEvents(1, 450);
    link.wake();
    ASSERT_TRUE(waitFor([&] { return server.storedCount() == 451 && outbox.count() == 0; }));
    EXPECT_EQ(server.seen().stored.back(), more.front());
}

TEST_F(GateLinkTest, ServerDownThenUpEveryEventArrivesOnceInOrder)
{
    DeadPort dead;
    GateLink link(settingsFor(QStringLiteral("http://127.0.0.1:%1").arg(dead.port()), 2));
    link.start();
    // Fifty visitors registered while nobody listens, each change waking the link as the desk does.
    std::vector<QString> ids;
    for (int i = 0; i < 50; ++i) {
        const std::vector<QString> one = addEvents(1, i);
        ids.push_back(one.front());
        link.wake();
    }
    ASSERT_TRUE(waitFor([&] { return link.state().condition == gatelink::Condition::Offline && link.state().pending == 50; }));
    EXPECT_EQ(gatelink::text(link.state()), QStringLiteral("同步: %1 起无连接").arg(link.state().since.toString(QStringLiteral("HH:mm"))));
    EXPECT_EQ(outbox.count(), 50);

    FakeGate server;
    server.listen(dead.port());
    ASSERT_TRUE(waitFor([&] { return outbox.count() == 0 && link.state().condition == gatelink::Condition::InStep; }));
    const FakeGate::Seen seen = server.seen();
    EXPECT_EQ(seen.stored, ids);
    EXPECT_TRUE(increasing(seen.seqs));
    EXPECT_EQ(seen.duplicates, 0);
}

TEST_F(GateLinkTest, AFailedCallMidWayKeepsItsEventsAndTheyFollowInOrder)
{
    const struct {
        std::map<int, int> failures; // call -> status
        std::vector<int> batches;
    } cases[] = {
        {{{2, 500}}, {200, 200, 200, 50}},
        {{{1, 503}, {2, 502}}, {200, 200, 200, 200, 50}},
        {{{3, 400}}, {200, 200, 50, 50}}, // a reply the desk cannot act on keeps the events too
        {{{2, 200}}, {200, 200, 200, 50}}, // so does a 200 that is not the server's acknowledgement
    };
    for (const auto &c : cases) {
        Installation fresh;
        Outbox::ensureTable(kDataDir);
        const std::vector<QString> ids = addEvents(450);
        FakeGate server;
        server.failCalls(c.failures);
        server.listen();
        GateLink link(settingsFor(server.url(), 2));
        link.start();
        ASSERT_TRUE(waitFor([&] { return Outbox().count() == 0 && link.state().condition == gatelink::Condition::InStep; }));
        const FakeGate::Seen seen = server.seen();
        EXPECT_EQ(seen.batches, c.batches);
        EXPECT_EQ(seen.stored, ids);
        EXPECT_TRUE(increasing(seen.seqs));
        EXPECT_EQ(seen.duplicates, 0);
    }
}

// The desk's process killed (SIGKILL) while a batch is at the server and its reply not yet back,
// then started again: the batch comes again and the server, keeping each id once, has every event
// once and in order.
TEST_F(GateLinkTest, DeskKilledWhileSendingLosesAndDoublesNothing)
{
    const std::vector<QString> ids = addEvents(450);
    FakeGate server;
    server.listen();
    server.holdFrom(2);
    const auto startDesk = [&](QProcess &desk) {
        desk.setWorkingDirectory(installation.path());
        desk.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        desk.start(QStringLiteral(LINK_DRIVER), {server.url(), kToken, QStringLiteral("1")});
        ASSERT_TRUE(desk.waitForStarted());
    };
    QProcess first;
    startDesk(first);
    ASSERT_TRUE(waitFor([&] { return server.seen().held == 1; }));
    first.kill();
    ASSERT_TRUE(first.waitForFinished());
    server.stopHolding();
    EXPECT_EQ(outbox.count(), 250); // the second batch's reply never came back

    QProcess again;
    startDesk(again);
    ASSERT_TRUE(waitFor([&] { return server.storedCount() == 450 && outbox.count() == 0; }));
    const FakeGate::Seen seen = server.seen();
    EXPECT_EQ(seen.stored, ids);
    EXPECT_TRUE(increasing(seen.seqs));
    EXPECT_EQ(seen.duplicates, 200); // the interrupted batch, sent twice, kept once
    again.kill();
    again.waitForFinished();
}

// The desk writes the visits file on its thread while the link reads and deletes in it on its own:
// neither may fail with "database is locked", opening a connection included.
TEST_F(GateLinkTest, DeskWritesAndTheLinkShareTheVisitsFile)
{
    FakeGate server;
    server.listen();
    GateLink link(settingsFor(server.url(), 3600));
    link.start();
    std::vector<QString> ids;
    for (int i = 0; i < 200; ++i) {
        ASSERT_NO_THROW({
            const std::vector<QString> one = addEvents(1, i);
            ids.push_back(one.front());
            link.wake();
            outbox.count();
        }) << "event " << i;
    }
    ASSERT_TRUE(waitFor([&] { return server.storedCount() == ids.size() && outbox.count() == 0; }));
    EXPECT_EQ(server.seen().stored, ids);
    EXPECT_TRUE(link.state().detail.isEmpty()) << link.state().detail.toStdString();
}

TEST_F(GateLinkTest, RefusedTokenIsSaidOnceAndTheEventsWait)
{
    addEvents(5);
    FakeGate server;
    server.setToken(QStringLiteral("another"));
    server.listen();
    GateLink link(settingsFor(server.url(), 1));
    QSignalSpy refused(&link, &GateLink::refused);
    link.start();
    // Tried again at the interval, several times, still said once.
    ASSERT_TRUE(waitFor([&] { return server.seen().statuses.size() >= 3; }));
    EXPECT_EQ(link.state().condition, gatelink::Condition::TokenRefused);
    EXPECT_EQ(gatelink::text(link.state()), QStringLiteral("同步: 令牌被拒绝"));
    ASSERT_EQ(refused.count(), 1);
    EXPECT_EQ(refused.at(0).at(0).value<gatelink::Condition>(), gatelink::Condition::TokenRefused);
    EXPECT_EQ(outbox.count(), 5);
    EXPECT_EQ(server.storedCount(), 0u);

    // The office gives the token back: what waited goes.
    server.setToken(kToken);
    ASSERT_TRUE(waitFor([&] { return outbox.count() == 0 && link.state().condition == gatelink::Condition::InStep; }));
    EXPECT_EQ(server.storedCount(), 5u);
    EXPECT_EQ(refused.count(), 1);
}

TEST_F(GateLinkTest, CertificateTrustedBySystemCaFileOrPinnedFingerprintOnly)
{
    QTemporaryDir certs;
    const std::optional<TestCertificate> made = makeTestCertificate(certs.path());
    if (!made)
        GTEST_SKIP() << "the openssl command could not make a test certificate";
    const QList<QSslCertificate> loaded = QSslCertificate::fromPath(made->cert);
    ASSERT_EQ(loaded.size(), 1);
    const QByteArray digest = loaded.front().digest(QCryptographicHash::Sha256);
    QByteArray other = digest;
    other[0] = char(other[0] ^ 1);
    const QString pinned = QString::fromLatin1(digest.toHex(':')).toUpper(), pinnedPlain = QString::fromLatin1(digest.toHex());
    const QString wrong = QString::fromLatin1(other.toHex(':'));

    const struct {
        const char *what;
        QString caFile, fingerprint;
        bool sent;
    } cases[] = {
        {"the system store alone does not know it", {}, {}, false},
        {"pinned, hex with colons", {}, pinned, true},
        {"pinned, plain hex", {}, pinnedPlain, true},
        {"another fingerprint", {}, wrong, false},
        {"its CA given", made->cert, {}, true},
        {"its CA given, but another fingerprint pinned", made->cert, wrong, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Installation fresh;
        Outbox::ensureTable(kDataDir);
        addEvents(3);
        FakeGate server(made);
        server.listen();
        gatelink::Settings s = settingsFor(server.url(), 1);
        s.caFile = c.caFile;
        s.fingerprint = c.fingerprint;
        GateLink link(s);
        QSignalSpy refused(&link, &GateLink::refused);
        link.start();
        if (c.sent) {
            ASSERT_TRUE(waitFor([&] { return Outbox().count() == 0 && link.state().condition == gatelink::Condition::InStep; }));
            EXPECT_EQ(server.storedCount(), 3u);
            EXPECT_EQ(refused.count(), 0);
        } else {
            ASSERT_TRUE(waitFor([&] { return link.state().condition == gatelink::Condition::TlsRefused; }));
            EXPECT_EQ(gatelink::text(link.state()), QStringLiteral("同步: 服务器证书未通过验证"));
            EXPECT_FALSE(link.state().detail.isEmpty());
            ASSERT_EQ(refused.count(), 1);
            EXPECT_EQ(refused.at(0).at(0).value<gatelink::Condition>(), gatelink::Condition::TlsRefused);
            EXPECT_EQ(Outbox().count(), 3);
            EXPECT_EQ(server.storedCount(), 0u);
        }
    }
}

TEST_F(GateLinkTest, SettingsThatCannotWorkAreSaidAndNothingIsCalled)
{
    FakeGate server;
    server.listen();
    const struct {
        QString server, token, caFile, fingerprint;
    } cases[] = {
        {QStringLiteral("ftp://127.0.0.1:21"), kToken, {}, {}},
        {QStringLiteral("127.0.0.1:8080"), kToken, {}, {}},
        {server.url(), QString(), {}, {}},
        {server.url(), kToken, {}, QStringLiteral("12:34")},
        {server.url(), kToken, {}, QString(64, QLatin1Char('g'))},
        {server.url(), kToken, {}, QString(64, QLatin1Char('a'))}, // a pin over plain http
        {server.url(), kToken, QStringLiteral("no-such-ca.pem"), {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE((c.server + QLatin1Char(' ') + c.fingerprint + QLatin1Char(' ') + c.caFile).toStdString());
        gatelink::Settings s{c.server, c.token, 1, c.caFile, c.fingerprint};
        GateLink link(s);
        link.start();
        ASSERT_TRUE(waitFor([&] { return link.state().condition == gatelink::Condition::Misconfigured; }));
        EXPECT_EQ(gatelink::text(link.state()), QStringLiteral("同步: 设置有误"));
        EXPECT_FALSE(link.state().detail.isEmpty());
    }
    EXPECT_TRUE(server.seen().batches.empty());
    EXPECT_TRUE(server.seen().sinces.empty());
}

TEST_F(GateLinkTest, BlocklistFetchedAtStartFollowingMoreAndEveryInterval)
{
    FakeGate server;
    // Versions 1..5 in pages of two.
    server.blocklistReply = [](qint64 since) {
        QJsonArray entries;
        for (qint64 v = since + 1; v <= std::min<qint64>(since + 2, 5); ++v)
            entries.append(QJsonObject{{QStringLiteral("id"), v}, {QStringLiteral("name"), QStringLiteral("访客%1").arg(v)}});
        const qint64 version = since + entries.size();
        return QJsonObject{{QStringLiteral("version"), version}, {QStringLiteral("more"), version < 5}, {QStringLiteral("entries"), entries}};
    };
    server.listen();
    std::mutex m;
    qint64 held = 0;
    std::vector<qint64> pages; // the version of each page stored
    GateLink link(settingsFor(server.url(), 1));
    link.setBlocklist(
        [&] {
            std::lock_guard lock(m);
            return held;
        },
        [&](const QJsonObject &reply) {
            std::lock_guard lock(m);
            held = reply.value(QStringLiteral("version")).toInteger();
            pages.push_back(held);
        });
    link.start();
    ASSERT_TRUE(waitFor([&] { return server.seen().sinces.size() >= 5; }));
    const std::vector<qint64> sinces = server.seen().sinces;
    EXPECT_EQ(std::vector<qint64>(sinces.begin(), sinces.begin() + 5), (std::vector<qint64>{0, 2, 4, 5, 5}));
    std::lock_guard lock(m);
    EXPECT_EQ(std::vector<qint64>(pages.begin(), pages.begin() + 3), (std::vector<qint64>{2, 4, 5}));
}

TEST_F(GateLinkTest, ABlocklistPageThatCannotBeStoredIsAskedForAgain)
{
    FakeGate server;
    server.listen();
    std::atomic<int> pages = 0;
    GateLink link(settingsFor(server.url(), 1));
    link.setBlocklist([] { return qint64(7); },
                      [&](const QJsonObject &) {
                          if (++pages == 1)
                              throw std::runtime_error("disk full");
                      });
    link.start();
    ASSERT_TRUE(waitFor([&] { return link.state().detail.contains(QStringLiteral("disk full")); }));
    ASSERT_TRUE(waitFor([&] { return pages >= 2 && link.state().detail.isEmpty(); }));
    EXPECT_EQ(link.state().condition, gatelink::Condition::InStep);
    EXPECT_EQ(server.seen().sinces.front(), 7);
}

TEST(GateLinkState, TextsAndFingerprints)
{
    using gatelink::Condition;
    const QDateTime at(QDate(2026, 12, 12), QTime(14, 5, 59));
    const struct {
        gatelink::State state;
        QString text;
    } states[] = {
        {{Condition::InStep, 0, {}, {}}, QStringLiteral("同步: 已同步")},
        {{Condition::Waiting, 3, {}, {}}, QStringLiteral("同步: 3 条待发送")},
        {{Condition::Connecting, 2, {}, {}}, QStringLiteral("同步: 2 条待发送")},
        {{Condition::Offline, 7, at, QStringLiteral("Connection refused")}, QStringLiteral("同步: 14:05 起无连接")},
        {{Condition::TokenRefused, 1, {}, {}}, QStringLiteral("同步: 令牌被拒绝")},
    };
    for (const auto &s : states)
        EXPECT_EQ(gatelink::text(s.state), s.text);

    const QByteArray bytes = QByteArray::fromHex("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
    const struct {
        QString text;
        bool valid;
    } prints[] = {
        {QStringLiteral("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff"), true},
        {QStringLiteral("00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:aa:bb:cc:dd:ee:ff"), true},
        {QStringLiteral("00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF 00 11 22 33 44 55 66 77 88 99 aa bb cc dd ee ff"), true},
        {QStringLiteral("00112233445566778899aabbccddeeff00112233445566778899aabbccddeef"), false},   // 63 digits
        {QStringLiteral("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff0"), false}, // 65
        {QStringLiteral("00112233445566778899aabbccddeeff00112233445566778899aabbccddeefg"), false},
        {QString(), false},
    };
    for (const auto &p : prints) {
        const std::optional<QByteArray> parsed = gatelink::parseFingerprint(p.text);
        EXPECT_EQ(parsed.has_value(), p.valid) << p.text.toStdString();
        if (parsed && p.valid) {
            EXPECT_EQ(*parsed, bytes);
        }
    }
}

// ---- the desk ----

QLabel *syncLabel(Desk &d) { return child<QLabel>(d.mainform.get(), "SyncState"); }

TEST(GateLinkDesk, WithoutSyncNothingIsShownAndNoLinkIsMade)
{
    Desk d;
    d.signIn();
    ASSERT_TRUE(d.mainform->isVisible());
    EXPECT_EQ(d.windows.link, nullptr);
    EXPECT_FALSE(syncLabel(d)->isVisible());
    // A [SYNC] section without a server is the same.
    IniFile(QStringLiteral("sysst.ini")).writeString(QStringLiteral("SYNC"), QStringLiteral("Token"), kToken);
    click(child<QAbstractButton>(d.mainform.get(), "SpeedButton3")); // 换班
    d.signIn();
    EXPECT_EQ(d.windows.link, nullptr);
    EXPECT_FALSE(syncLabel(d)->isVisible());
}

TEST(GateLinkDesk, SignInDoesNotWaitAndTheWindowShowsTheLinksState)
{
    FakeGate server; // made first, gone last: the desk's link closes its connections before
    Desk d;
    Outbox::ensureTable(kDataDir);
    addEvents(2);
    server.listen();
    server.holdFrom(1); // the server takes the batch and keeps the desk waiting for its reply
    IniFile ini(QStringLiteral("sysst.ini"));
    ini.writeString(QStringLiteral("SYNC"), QStringLiteral("Server"), server.url());
    ini.writeString(QStringLiteral("SYNC"), QStringLiteral("Token"), kToken);
    ini.writeString(QStringLiteral("SYNC"), QStringLiteral("Interval"), QStringLiteral("3600"));
    d.signIn();
    ASSERT_TRUE(d.mainform->isVisible());
    ASSERT_NE(d.windows.link, nullptr);
    ASSERT_TRUE(waitFor([&] { return server.seen().held == 1; }));
    ASSERT_TRUE(waitFor([&] { return syncLabel(d)->text() == QStringLiteral("同步: 2 条待发送"); }));
    EXPECT_TRUE(syncLabel(d)->isVisible());
    server.release();
    ASSERT_TRUE(waitFor([&] { return syncLabel(d)->text() == QStringLiteral("同步: 已同步"); }));
    EXPECT_EQ(server.seen().intervals, std::set<std::string>{"3600"});
}

// The guard registers a visitor: the event is in the outbox with the change, and the outbox's wake
// sends it (the interval, an hour, never comes).
TEST(GateLinkDesk, ARegistrationGoesOutOnTheOutboxWake)
{
    FakeGate server;
    Desk d;
    server.listen();
    IniFile ini(QStringLiteral("sysst.ini"));
    ini.writeString(QStringLiteral("SYNC"), QStringLiteral("Server"), server.url());
    ini.writeString(QStringLiteral("SYNC"), QStringLiteral("Token"), kToken);
    ini.writeString(QStringLiteral("SYNC"), QStringLiteral("Interval"), QStringLiteral("3600"));
    d.signIn();
    d.registerVisitor({{"Edit2", QStringLiteral("张三")}});
    // The label said 已同步 already after the first blocklist fetch: wait for the event to leave the outbox.
    ASSERT_TRUE(waitFor([&] { return server.storedCount() == 1 && Outbox().count() == 0; }));
    ASSERT_TRUE(waitFor([&] { return syncLabel(d)->text() == QStringLiteral("同步: 已同步"); }));
    QDir().mkpath(QStringLiteral(GATE_BINARY_DIR "/screenshots"));
    EXPECT_TRUE(d.mainform->grab().save(QStringLiteral(GATE_BINARY_DIR "/screenshots/desk-sync.png")));
    d.registerVisitor({{"Edit2", QStringLiteral("李四")}});
    ASSERT_TRUE(waitFor([&] { return server.storedCount() == 2 && Outbox().count() == 0; }));
}

TEST(GateLinkDesk, RefusedTokenShownAndAuditedOnce)
{
    FakeGate server; // made first, gone last: the desk's link closes its connections before
    Desk d;
    Outbox::ensureTable(kDataDir);
    addEvents(1);
    server.setToken(QStringLiteral("revoked"));
    server.listen();
    IniFile ini(QStringLiteral("sysst.ini"));
    ini.writeString(QStringLiteral("SYNC"), QStringLiteral("Server"), server.url());
    ini.writeString(QStringLiteral("SYNC"), QStringLiteral("Token"), kToken);
    ini.writeString(QStringLiteral("SYNC"), QStringLiteral("Interval"), QStringLiteral("1"));
    d.signIn();
    ASSERT_TRUE(waitFor([&] { return syncLabel(d)->text() == QStringLiteral("同步: 令牌被拒绝"); }));
    EXPECT_TRUE(d.mainform->grab().save(QStringLiteral(GATE_BINARY_DIR "/screenshots/desk-sync-refused.png")));
    // Several refusals later, still one audit row, and the event still waits.
    ASSERT_TRUE(waitFor([&] { return server.seen().statuses.size() >= 3; }));
    std::vector<AuditEntry> refusals;
    for (const AuditEntry &e : AuditLog().between(QDate(2000, 1, 1), QDate(2100, 1, 1)))
        if (e.Action == audit::kSyncTokenRefused)
            refusals.push_back(e);
    ASSERT_EQ(refusals.size(), 1u);
    EXPECT_EQ(refusals.front().User, QStringLiteral("qocmswgp"));
    EXPECT_EQ(Outbox().count(), 1);
}

} // namespace
