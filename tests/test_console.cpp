// The security office's console over loopback: the real visit-server with --http on both stores,
// visits uploaded with the desk's own SubmitTcp, pages and the JSON API read with an HTTP client.
#include "Postgres.h"
#include "ServerStore.h"
#include "TestCertificate.h"
#include "Today.h"
#include "data/CertCode.h"
#include "data/Normalise.h"
#include "SampleVisit.h"
#include "data/VisitRecord.h"
#include "model/UploadLink.h"
#include "platform/Sockets.h"
#include "server/console/Accounts.h"
#include "server/console/ConsoleHttp.h"
#include "server/console/ConsolePages.h"
#include "server/store/SqlDb.h"
#include "server/store/Store.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <thread>
#include <tuple>
#include <atomic>
#include <QRegularExpression>

namespace {

using server::console::Role;
using server::console::Sessions;
// Boundary for sign-in names: a name exactly this long is looked up and refused as unknown (401),
// while one character more is refused outright (400) and never audited.
constexpr int kMaxName = server::console::kMaxNameLength;

// Taken again by each ConsoleTest, after waiting out a midnight it would otherwise run across.
QString kToday = QDate::currentDate().toString(Qt::ISODate);

// Builds a sample visit on date whose serial and arrival encode n as minutes and seconds after
// nine o'clock, so a larger n arrives later; for example, n = 75 gives arrival "09:01:15" and
// serial "<date>-09-01-15".
visit::VisitRecord visitOn(const QString &date, int n)
{
    visit::VisitRecord r = samples::record();
    r.serial = QStringLiteral("%1-09-%2-%3").arg(date).arg(n / 60 % 60, 2, 10, QLatin1Char('0')).arg(n % 60, 2, 10, QLatin1Char('0'));
    r.date = date;
    r.arrival = QStringLiteral("09:%1:%2").arg(n / 60 % 60, 2, 10, QLatin1Char('0')).arg(n % 60, 2, 10, QLatin1Char('0'));
    r.name = QStringLiteral("访客%1").arg(n);
    r.organisation = QStringLiteral("顺达物流");
    // Only the last two digits follow n, as n % 100 zero-padded, so n = 7 ends in "07", and n and
    // n + 100 share a number.
    r.docNumber = QStringLiteral("4405241880010100%1").arg(n % 100, 2, 10, QLatin1Char('0'));
    // Plate, companions and remark are cleared, so a search by plate matches only the records a
    // test gives a plate.
    r.plate = r.companions = r.remark = QString();
    return r;
}

// Sends the record the way a desk does: encoded, over TCP, to the server's record port on loopback
// with a 5-second timeout. It is true only when SubmitTcp reports ok.
bool upload(int port, const visit::VisitRecord &r)
{
    UploadSettings s;
    s.UploadProtocol = 1;
    s.UploadServerIp = QStringLiteral("127.0.0.1");
    s.UploadServerPort = port;
    s.UploadTimeOut = 5;
    return SubmitTcp(visit::encode(r), s).ok;
}

// Adds a console user through the real command, the password on standard input.
int addUser(const QStringList &store, const QString &name, const char *password, const QString &role)
{
    // Returns the command's exit status; the tests rely on 0 for a user added or given a new
    // password, and 2 for a name the command refuses.
    return addConsoleUser(store, name, password, role).status;
}

// A status of 0 means no HTTP answer arrived at all. For an answer whose body is not a JSON
// object, json() returns an empty object, so a value(...).toInt(-1) on it gives -1.
struct Reply {
    int status = 0;
    std::string body;
    httplib::Headers headers;
    QJsonObject json() const { return QJsonDocument::fromJson(QByteArray::fromStdString(body)).object(); }
    QString text() const { return QString::fromStdString(body); }
};

// One browser's worth of console: its own session cookie.
class Client {
public:
    // The 30-second read timeout leaves room for sign-ins, which hash the password before
    // answering.
    explicit Client(int port) : http_("127.0.0.1", port) { http_.set_read_timeout(30); }

    Reply get(const QString &path)
    {
        httplib::Headers h;
        // The Cookie header is sent only after a sign-in has stored one, so a fresh Client is
        // anonymous.
        if (!cookie_.empty())
            h.emplace("Cookie", cookie_);
        return reply(http_.Get(path.toStdString(), h));
    }
    // Posts name and password as a form to path, which is "/api/login" or the page form at
    // "/login". A refused sign-in sends no Set-Cookie, so it leaves any earlier cookie in place.
    Reply signIn(const QString &name, const QString &password, const char *path = "/api/login")
    {
        httplib::Params form{{"name", name.toStdString()}, {"password", password.toStdString()}};
        Reply r = reply(http_.Post(path, form));
        auto it = r.headers.find("Set-Cookie");
        if (it != r.headers.end())
            cookie_ = it->second.substr(0, it->second.find(';'));
        return r;
    }
    const std::string &cookie() const { return cookie_; }

private:
    // A failed transport, such as a refused connection or a timeout, becomes a default Reply with
    // status 0 and an empty body instead of being dereferenced.
    static Reply reply(const httplib::Result &res)
    {
        if (!res)
            return {};
        return {res->status, res->body, res->headers};
    }
    httplib::Client http_;
    std::string cookie_;
};

// Percent-encodes each value but not the keys, then joins the pairs after a '?'. For example,
// {"name", "张三"} on "/api/visits" gives "/api/visits?name=%E5%BC%A0%E4%B8%89".
QString query(const QString &path, const std::vector<std::pair<const char *, QString>> &params)
{
    QStringList parts;
    for (const auto &[k, v] : params)
        parts << QLatin1String(k) + QLatin1Char('=') + QString::fromLatin1(QUrl::toPercentEncoding(v));
    return path + QLatin1Char('?') + parts.join(QLatin1Char('&'));
}

// The store a test runs on: a fresh SQLite file, or a fresh database in one PostgreSQL cluster.
class ConsoleTest : public ::testing::TestWithParam<const char *> {
protected:
    // Every test of this suite then finds two accounts on its store: boss as an officer and eve as
    // a viewer, with the passwords the tests sign in with.
    void SetUp() override
    {
        // The date is taken again here so that the uploads dated kToday and the server's default
        // period of today fall on the same day for the whole test.
        kToday = todayWithTimeLeft(std::chrono::minutes(4));
        // When the store cannot be had (for example, no PostgreSQL), the test is skipped rather
        // than failed, and its body does not run.
        if (!store_.ready())
            GTEST_SKIP() << store_.why();
        ASSERT_EQ(addUser(store_.args(), QStringLiteral("boss"), "officer-pw", QStringLiteral("officer")), 0);
        ASSERT_EQ(addUser(store_.args(), QStringLiteral("eve"), "viewer-pw", QStringLiteral("viewer")), 0);
    }
    bool postgres() const { return store_.postgres(); }
    std::unique_ptr<ServerProcess> start(const QStringList &extra = {})
    {
        auto s = store_.serve(QStringList{QStringLiteral("--gate"), QStringLiteral("127.0.0.1=东门")} + extra);
        EXPECT_NE(s->consolePort(), 0) << s->log().toStdString();
        return s;
    }
    // The audit trail as "name action detail" lines; read once the server has ended and written it all.
    QStringList audit()
    {
        // Rows are ordered by id, so lines come in the order the server wrote them.
        QStringList lines;
        const QByteArray sql = "SELECT Name, Action, Detail FROM console_audit ORDER BY id";
        // On PostgreSQL the client encoding is set to UTF8 so Chinese names and the "→" in details
        // decode through fromUtf8.
        if (postgres()) {
            PGconn *c = PQconnectdb(store_.where().conninfo.toUtf8().constData());
            PQsetClientEncoding(c, "UTF8");
            PGresult *r = PQexec(c, sql.constData());
            for (int i = 0; i < PQntuples(r); ++i)
                lines << QStringLiteral("%1 %2 %3").arg(QString::fromUtf8(PQgetvalue(r, i, 0)), QString::fromUtf8(PQgetvalue(r, i, 1)),
                                                       QString::fromUtf8(PQgetvalue(r, i, 2)));
            PQclear(r);
            PQfinish(c);
            return lines;
        }
        sqlite3 *db = nullptr;
        // The SQLite file is opened read-only, so reading the trail cannot change the store a
        // later check looks at.
        sqlite3_open_v2(store_.where().sqlitePath.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt *st = nullptr;
        sqlite3_prepare_v2(db, sql.constData(), -1, &st, nullptr);
        while (sqlite3_step(st) == SQLITE_ROW)
            lines << QStringLiteral("%1 %2 %3").arg(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0))),
                                                   QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 1))),
                                                   QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 2))));
        sqlite3_finalize(st);
        sqlite3_close(db);
        return lines;
    }

    // Built from the suite's parameter, "sqlite" or "postgres", before SetUp runs, so ready() can
    // be asked there.
    ServerStore store_{GetParam()};
};

// The name generator makes each test's name end in /sqlite or /postgres, so a failure names its
// store.
INSTANTIATE_TEST_SUITE_P(Stores, ConsoleTest, ::testing::Values("sqlite", "postgres"), [](const auto &info) { return std::string(info.param); });

TEST_P(ConsoleTest, SignInIsRequiredAndWrongPasswordsLockTheName)
{
    // Without a session, the API answers 401, while pages answer 303 to /login, so a browser lands
    // on the sign-in form; the form itself must stay reachable.
    auto server = start();
    Client anonymous(server->consolePort());
    for (const char *path : {"/api/visits", "/api/today", "/api/visits/1", "/api/export.csv"})
        EXPECT_EQ(anonymous.get(QLatin1String(path)).status, 401) << path;
    for (const char *path : {"/today", "/search", "/visit/1", "/export.csv", "/"}) {
        const Reply r = anonymous.get(QLatin1String(path));
        EXPECT_EQ(r.status, 303) << path;
        EXPECT_EQ(r.headers.find("Location")->second, "/login") << path;
    }
    EXPECT_EQ(anonymous.get(QStringLiteral("/login")).status, 200);

    Client guard(server->consolePort());
    EXPECT_EQ(guard.signIn(QStringLiteral("boss"), QStringLiteral("wrong")).status, 401);
    EXPECT_EQ(guard.signIn(QStringLiteral("nobody"), QStringLiteral("officer-pw")).status, 401);
    // Neither a wrong password nor an unknown name sets a cookie, and both answer the same 401.
    EXPECT_TRUE(guard.cookie().empty());
    const Reply in = guard.signIn(QStringLiteral("boss"), QStringLiteral("officer-pw"));
    ASSERT_EQ(in.status, 200);
    EXPECT_EQ(in.json().value(QStringLiteral("role")).toString(), QStringLiteral("officer"));
    const std::string setCookie = in.headers.find("Set-Cookie")->second;
    EXPECT_NE(setCookie.find("HttpOnly"), std::string::npos);
    EXPECT_NE(setCookie.find("SameSite=Strict"), std::string::npos);
    EXPECT_EQ(setCookie.find("Secure"), std::string::npos) << "plain HTTP: a Secure cookie would never come back";
    // The cookie must be at least its name plus 64 characters for the token.
    EXPECT_GE(guard.cookie().size(), std::string("gate_console=").size() + 64) << "32 random bytes";
    EXPECT_EQ(guard.get(QStringLiteral("/api/today")).status, 200);

    // The same cookie from another address is refused.
    net::Socket other = net::Socket::tcp();
    other.setReceiveTimeout(5000);
    // Binding to the next loopback address makes this connection come from an address other than
    // the one guard signed in from, while still reaching the server on kLoopback.
    ASSERT_TRUE(other.bind({net::kLoopback + 1, 0}));
    ASSERT_TRUE(other.connectWithin({net::kLoopback, std::uint16_t(server->consolePort())}, 2000));
    // A hand-written request is needed because httplib::Client cannot choose its source address.
    // Connection: close keeps the server from holding the socket open.
    const std::string request = "GET /api/today HTTP/1.1\r\nHost: x\r\nConnection: close\r\nCookie: " + guard.cookie() + "\r\n\r\n";
    other.send(request.data(), long(request.size()));
    char buf[64] = {};
    long n = 0;
    // Only the first 63 bytes are read, enough for the status line; the zeroed buffer keeps the
    // text NUL-terminated.
    other.receive(buf, sizeof buf - 1, n);
    EXPECT_TRUE(QByteArray(buf).startsWith("HTTP/1.1 401")) << buf;
    // Presenting the token from a second address ends the session for its owner as well, so guard
    // has to sign in again before the next part.
    EXPECT_EQ(guard.get(QStringLiteral("/api/today")).status, 401) << "the session that was copied has ended";
    ASSERT_EQ(guard.signIn(QStringLiteral("boss"), QStringLiteral("officer-pw")).status, 200);

    // Five wrong passwords lock the name for a minute, even against the right one; others are unaffected.
    Client attacker(server->consolePort());
    // The five wrong answers need only not be 200. The sixth attempt, with eve's right password,
    // must get 429, because the lock is checked before the password.
    for (int i = 0; i < 5; ++i)
        EXPECT_NE(attacker.signIn(QStringLiteral("eve"), QStringLiteral("guess%1").arg(i)).status, 200);
    EXPECT_EQ(attacker.signIn(QStringLiteral("eve"), QStringLiteral("viewer-pw")).status, 429);
    // The page form at /login is locked alike and answers with a page that says so, not with JSON.
    const Reply page = Client(server->consolePort()).signIn(QStringLiteral("eve"), QStringLiteral("viewer-pw"), "/login");
    EXPECT_EQ(page.status, 429);
    EXPECT_TRUE(page.text().contains(QStringLiteral("已锁定")));
    // The lock belongs to the name eve, so boss still signs in from a new client at once.
    EXPECT_EQ(Client(server->consolePort()).signIn(QStringLiteral("boss"), QStringLiteral("officer-pw")).status, 200);
    // Guesses sent at once: the fifth failure locks the name, and of the rest only one already
    // hashing in the other slot is still tried; the others find the name locked after their wait.
    std::vector<std::thread> guesses;
    // Twelve threads each guess a wrong password for the unknown name mallory at the same time.
    // Only answers of 401, that is guesses actually checked, are counted; the lock's other answers
    // are not.
    std::atomic<int> tried{0};
    for (int i = 0; i < 12; ++i)
        guesses.emplace_back([&, i] {
            tried += Client(server->consolePort()).signIn(QStringLiteral("mallory"), QStringLiteral("guess%1").arg(i)).status == 401 ? 1 : 0;
        });
    for (auto &t : guesses)
        t.join();
    // Five failures lock the name and at most one more was already being checked, so six is the
    // ceiling.
    EXPECT_LE(tried, 6) << "guesses answered as tried and wrong";

    // Signing out ends the session.
    EXPECT_EQ(guard.get(QStringLiteral("/api/today")).status, 200);
    // The log-out is posted with only a Cookie header and no Origin or Sec-Fetch-Site. The
    // cross-site test below shows that such tools are served.
    httplib::Client raw("127.0.0.1", server->consolePort());
    raw.Post("/api/logout", {{"Cookie", guard.cookie()}}, "bye", "text/plain");
    EXPECT_EQ(guard.get(QStringLiteral("/api/today")).status, 401);

    // The server is stopped first, because the trail is complete only once it has ended and
    // written every entry.
    ASSERT_TRUE(server->terminate());
    const QStringList trail = audit();
    // Each line is "name action detail". A locked refusal and an unknown name's refusal are told
    // apart in the detail.
    EXPECT_TRUE(trail.contains(QStringLiteral("boss sign-in officer")));
    EXPECT_TRUE(trail.contains(QStringLiteral("eve sign-in refused locked")));
    EXPECT_TRUE(trail.contains(QStringLiteral("nobody sign-in refused wrong password")));
    // As with tried above, at most six of mallory's wrong guesses are written as checked.
    EXPECT_LE(trail.filter(QRegularExpression(QStringLiteral("^mallory sign-in refused wrong password"))).size(), 6);
}

TEST_P(ConsoleTest, SearchesMaskingPagingAndExport)
{
    auto server = start();
    // port() is the record port that desks upload to; consolePort() is the HTTP console. The 60
    // visits below arrive from 09:00:00 to 09:00:59 today.
    const int port = server->port();
    // 60 visits today at this gate, and the special ones.
    for (int i = 0; i < 60; ++i)
        ASSERT_TRUE(upload(port, visitOn(kToday, i)));
    // Dated years before today, so only searches whose period starts at decade find it. Its name
    // carries HTML and its remark and organisation begin with formula characters, for the escaping
    // checks below.
    visit::VisitRecord hostile = visitOn(QStringLiteral("2024-02-29"), 100);
    hostile.name = QStringLiteral("<i>甲</i>"); // the name slot holds 16 bytes
    hostile.remark = QStringLiteral("=cmd|' /C calc'!A0");
    hostile.organisation = QStringLiteral("@SUM(1)");
    hostile.docNumber = QStringLiteral("11010519491231002x"); // stored as the desk sent it
    hostile.plate = QStringLiteral("京a·123-45");
    ASSERT_TRUE(upload(port, hostile));
    visit::VisitRecord older = visitOn(QStringLiteral("2019-06-01"), 101);
    // 张三丰 and the namesake 张三 make the exact search find one and the prefix search find two.
    older.name = QStringLiteral("张三丰");
    ASSERT_TRUE(upload(port, older));
    visit::VisitRecord namesake = visitOn(QStringLiteral("2019-06-02"), 102);
    namesake.name = QStringLiteral("张三");
    ASSERT_TRUE(upload(port, namesake));

    Client officer(server->consolePort()), viewer(server->consolePort());
    ASSERT_EQ(officer.signIn(QStringLiteral("boss"), QStringLiteral("officer-pw")).status, 200);
    ASSERT_EQ(viewer.signIn(QStringLiteral("eve"), QStringLiteral("viewer-pw")).status, 200);

    // Gives the "total" of /api/visits for params as client c, or -1 when the answer carries no
    // total, for example an error answer.
    auto total = [&](Client &c, const std::vector<std::pair<const char *, QString>> &params) {
        return c.get(query(QStringLiteral("/api/visits"), params)).json().value(QStringLiteral("total")).toInt(-1);
    };
    // A period from decade to kToday covers every visit uploaded here, including the three dated
    // ones.
    const QString decade = QStringLiteral("2010-01-01");
    // Each case counts what the officer finds. The plate and cert cases match only because the
    // server searches normalised keys (see SearchKeys); the stored values stay as sent.
    struct Case {
        const char *what;
        std::vector<std::pair<const char *, QString>> params;
        int expected;
    } cases[] = {
        {"default period is today", {}, 60},
        {"gate by address", {{"gate", QStringLiteral("127.0.0.1")}}, 60},
        {"another gate", {{"gate", QStringLiteral("10.9.9.9")}}, 0},
        {"exact name", {{"from", decade}, {"to", kToday}, {"name", QStringLiteral("张三")}}, 1},
        {"name prefix", {{"from", decade}, {"to", kToday}, {"name", QStringLiteral("张三")}, {"prefix", QStringLiteral("1")}}, 2},
        {"name with HTML", {{"from", decade}, {"to", kToday}, {"name", QStringLiteral("<i>甲</i>")}}, 1},
        {"number typed full-width with a lower-case x",
         {{"from", decade}, {"to", kToday}, {"cert", QStringLiteral(" １１０１０５１９４９１２３１００２x ")}}, 1},
        {"number typed as normalised", {{"from", decade}, {"to", kToday}, {"cert", QStringLiteral("11010519491231002X")}}, 1},
        {"plate typed differently", {{"from", decade}, {"to", kToday}, {"plate", QStringLiteral("京Ａ 12345")}}, 1},
        {"period of one day", {{"from", QStringLiteral("2019-06-01")}, {"to", QStringLiteral("2019-06-01")}}, 1},
        {"period without matches", {{"from", QStringLiteral("2011-01-01")}, {"to", QStringLiteral("2011-12-31")}}, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(total(officer, c.params), c.expected) << c.what;
    // A month of 13 and a period ending before it starts are both refused with 400 instead of
    // yielding an empty result.
    EXPECT_EQ(officer.get(query(QStringLiteral("/api/visits"), {{"from", QStringLiteral("2020-13-01")}})).status, 400);
    EXPECT_EQ(officer.get(query(QStringLiteral("/api/visits"), {{"from", kToday}, {"to", QStringLiteral("2001-01-01")}})).status, 400);

    // Paging: 50 a page, newest first, the rest on page 2.
    const QJsonObject first = officer.get(QStringLiteral("/api/visits")).json();
    // 60 visits at 50 a page make 2 pages. Newest first means 访客59, who arrived at 09:00:59, heads
    // page 1, and page 2 holds 10 visits ending with 访客0.
    EXPECT_EQ(first.value(QStringLiteral("pages")).toInt(), 2);
    const QJsonArray page1 = first.value(QStringLiteral("visits")).toArray();
    ASSERT_EQ(page1.size(), 50);
    EXPECT_EQ(page1[0].toObject().value(QStringLiteral("name")).toString(), QStringLiteral("访客59"));
    const QJsonArray page2 = officer.get(QStringLiteral("/api/visits?page=2")).json().value(QStringLiteral("visits")).toArray();
    ASSERT_EQ(page2.size(), 10);
    EXPECT_EQ(page2[9].toObject().value(QStringLiteral("name")).toString(), QStringLiteral("访客0"));
    // A page far past the last (its offset past a whole number's range) is empty, not a failure.
    const Reply far = officer.get(QStringLiteral("/api/visits?page=50000000"));
    // The page number is far beyond the two pages; the answer must still be 200 with an empty
    // list.
    EXPECT_EQ(far.status, 200);
    EXPECT_TRUE(far.json().value(QStringLiteral("visits")).toArray().isEmpty());
    // The search page must show the count and page position, and link page 1 with the period
    // written out and its '&' escaped as &amp; inside the HTML attribute.
    const Reply searchPage = officer.get(QStringLiteral("/search?page=2"));
    EXPECT_TRUE(searchPage.text().contains(QStringLiteral("共 <b>60</b> 条，第 2 / 2 页")));
    EXPECT_TRUE(searchPage.text().contains(QStringLiteral("href=\"/search?from=%1&amp;to=%1\">1</a>").arg(kToday)));

    // Officers see numbers whole, viewers masked: API, page and export alike.
    const auto hostileQuery = std::vector<std::pair<const char *, QString>>{{"from", decade}, {"to", kToday}, {"plate", QStringLiteral("京A12345")}};
    // The plate typed in normalised form finds only the visit named hostile, so element 0 of each
    // answer is that visit.
    const QJsonObject asOfficer = officer.get(query(QStringLiteral("/api/visits"), hostileQuery)).json()[QStringLiteral("visits")].toArray()[0].toObject();
    const QJsonObject asViewer = viewer.get(query(QStringLiteral("/api/visits"), hostileQuery)).json()[QStringLiteral("visits")].toArray()[0].toObject();
    EXPECT_EQ(asOfficer.value(QStringLiteral("docNumber")).toString(), QStringLiteral("11010519491231002x"));
    // For an 18-character number, the mask keeps the first 6 and last 4 characters and stars the 8
    // between them, as in ConsoleMasking. The lower-case x stays as the desk sent it.
    EXPECT_EQ(asViewer.value(QStringLiteral("docNumber")).toString(), QStringLiteral("110105********002x"));
    EXPECT_EQ(asViewer.value(QStringLiteral("gateName")).toString(), QStringLiteral("东门"));
    // The id is read from the JSON as an integer and put into the path of the visit page.
    const QString id = QString::number(asOfficer.value(QStringLiteral("id")).toInteger());
    const Reply visitAsViewer = viewer.get(QStringLiteral("/visit/") + id);
    EXPECT_TRUE(visitAsViewer.text().contains(QStringLiteral("110105********002x")));
    EXPECT_FALSE(visitAsViewer.text().contains(QStringLiteral("11010519491231002x")));
    EXPECT_TRUE(officer.get(QStringLiteral("/visit/") + id).text().contains(QStringLiteral("11010519491231002x")));
    // An id that no visit has gives 404.
    EXPECT_EQ(officer.get(QStringLiteral("/api/visits/999999")).status, 404);

    // Stored values are text on every page.
    for (const QString &path : {QStringLiteral("/visit/") + id, query(QStringLiteral("/search"), hostileQuery)}) {
        // Both the visit page and the search results must show the name with its angle brackets
        // escaped, never as a live tag.
        const QString page = officer.get(path).text();
        EXPECT_FALSE(page.contains(QStringLiteral("<i>"))) << path.toStdString();
        EXPECT_TRUE(page.contains(QStringLiteral("&lt;i&gt;甲&lt;/i&gt;"))) << path.toStdString();
    }

    // Export: UTF-8 with a byte-order mark, formulas made inert, masked for viewers.
    const Reply csv = viewer.get(query(QStringLiteral("/export.csv"), {{"from", decade}, {"to", kToday}}));
    // Exported as a viewer over the decade, the CSV must hold a heading plus all 63 visits: the 60
    // of today and the three dated ones.
    ASSERT_EQ(csv.status, 200);
    EXPECT_EQ(csv.headers.find("Content-Type")->second, "text/csv; charset=utf-8");
    // The first three bytes are the UTF-8 byte-order mark, ahead of the heading.
    EXPECT_EQ(csv.body.substr(0, 3), "\xEF\xBB\xBF");
    // Rows end in CRLF; SkipEmptyParts drops the empty piece after the last row's CRLF.
    const QStringList lines = QString::fromUtf8(csv.body.substr(3)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    EXPECT_EQ(lines.size(), 1 + 63);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("\"流水号\",\"日期\"")));
    // The CSV holds the name exactly as stored, so the raw tag text finds hostile's row; HTML
    // escaping belongs to pages only.
    const QString hostileLine = lines.filter(QStringLiteral("<i>甲</i>")).value(0);
    // Cells that would begin with '=' or '@' gain a leading apostrophe inside their quotes, as
    // csvCell's cases show.
    EXPECT_TRUE(hostileLine.contains(QStringLiteral("\"'=cmd|' /C calc'!A0\""))) << hostileLine.toStdString();
    EXPECT_TRUE(hostileLine.contains(QStringLiteral("\"'@SUM(1)\""))) << hostileLine.toStdString();
    EXPECT_TRUE(hostileLine.contains(QStringLiteral("\"110105********002x\""))) << hostileLine.toStdString();
    // The 60 visits' numbers all begin with these 14 digits. A viewer's mask shows only the first
    // 6 characters and the last 4, so this run of 14 appearing anywhere in the export would mean a
    // number left unmasked.
    EXPECT_FALSE(csv.text().contains(QStringLiteral("44052418800101")));

    // 今日 counts per gate and hour.
    const QJsonObject today = officer.get(QStringLiteral("/api/today")).json();
    // Today's summary counts the same 60 visits. All of them arrived at 09:00, so the first hour
    // bucket is 9.
    EXPECT_EQ(today.value(QStringLiteral("total")).toInt(), 60);
    EXPECT_EQ(today.value(QStringLiteral("hours")).toArray()[0].toObject().value(QStringLiteral("hour")).toInt(), 9);
    EXPECT_TRUE(officer.get(QStringLiteral("/today")).text().contains(QStringLiteral("今日共 <b>60</b> 人次来访")));

    // The audit is checked after the server ends, as in the first test. Search entries end with
    // "→" and the number of results, so the officer's plate search must read "→ 1".
    ASSERT_TRUE(server->terminate());
    const QStringList trail = audit();
    EXPECT_FALSE(trail.filter(QRegularExpression(QStringLiteral("^boss search .*plate=.* → 1$"))).isEmpty()) << trail.join('\n').toStdString();
    EXPECT_FALSE(trail.filter(QRegularExpression(QStringLiteral("^eve export from=2010-01-01"))).isEmpty());
    // A viewer's opening of a visit page is written with the visit's id.
    EXPECT_TRUE(trail.contains(QStringLiteral("eve visit ") + id));
}

TEST_P(ConsoleTest, RemovedUsersLoseTheirSessions)
{
    // The removal runs as a separate visit-server process on the same store while this server
    // keeps running, and the running server then refuses eve's existing session.
    auto server = start();
    Client viewer(server->consolePort());
    ASSERT_EQ(viewer.signIn(QStringLiteral("eve"), QStringLiteral("viewer-pw")).status, 200);
    QProcess remove;
    remove.start(kVisitServer, store_.args() + QStringList{QStringLiteral("--remove-user"), QStringLiteral("eve")});
    ASSERT_TRUE(remove.waitForFinished(30000));
    EXPECT_EQ(remove.exitCode(), 0);
    EXPECT_EQ(viewer.get(QStringLiteral("/api/today")).status, 401);
    // A second removal of the same name finds no user and exits with status 1.
    remove.start(kVisitServer, store_.args() + QStringList{QStringLiteral("--remove-user"), QStringLiteral("eve")});
    remove.waitForFinished(30000);
    EXPECT_EQ(remove.exitCode(), 1) << "no such user";
}

// What a viewer may not do: search by document number (found or not, the answer would tell the
// digits the mask hides). The page offers no such field; page, API and export refuse it alike.
TEST_P(ConsoleTest, ViewersCannotSearchByDocumentNumber)
{
    // The visit is given a known 18-digit number. The wrong number below differs from it in the
    // 14th digit, one of the 8 that a viewer's mask hides.
    auto server = start();
    visit::VisitRecord r = visitOn(kToday, 7);
    r.docNumber = QStringLiteral("110105194912310021");
    ASSERT_TRUE(upload(server->port(), r));
    Client officer(server->consolePort()), viewer(server->consolePort());
    ASSERT_EQ(officer.signIn(QStringLiteral("boss"), QStringLiteral("officer-pw")).status, 200);
    ASSERT_EQ(viewer.signIn(QStringLiteral("eve"), QStringLiteral("viewer-pw")).status, 200);

    const QString right = QStringLiteral("110105194912310021"), wrong = QStringLiteral("110105194912300021");
    // As an officer, the right number finds the visit and the wrong one finds nothing; that
    // difference is what a viewer must not be able to observe.
    EXPECT_EQ(officer.get(query(QStringLiteral("/api/visits"), {{"cert", right}})).json().value(QStringLiteral("total")).toInt(), 1);
    EXPECT_EQ(officer.get(query(QStringLiteral("/api/visits"), {{"cert", wrong}})).json().value(QStringLiteral("total")).toInt(), 0);
    EXPECT_TRUE(officer.get(QStringLiteral("/search")).text().contains(QStringLiteral("name=\"cert\"")));
    EXPECT_FALSE(viewer.get(QStringLiteral("/search")).text().contains(QStringLiteral("name=\"cert\""))) << "not offered to viewers";

    // For both numbers, the viewer's answer must be the same 403, with no total and no result
    // rows, so found and not-found cannot be told apart.
    for (const QString &number : {right, wrong}) {
        const Reply api = viewer.get(query(QStringLiteral("/api/visits"), {{"cert", number}}));
        EXPECT_EQ(api.status, 403);
        EXPECT_FALSE(api.json().contains(QStringLiteral("total")));
        EXPECT_TRUE(api.json().value(QStringLiteral("error")).toString().contains(QStringLiteral("证件号码")));
        const Reply page = viewer.get(query(QStringLiteral("/search"), {{"cert", number}}));
        EXPECT_EQ(page.status, 403);
        EXPECT_TRUE(page.text().contains(QStringLiteral("不能按证件号码查询")));
        EXPECT_FALSE(page.text().contains(QStringLiteral("共 <b>")));
        // Both export paths refuse the cert filter too, and no row of the visit leaks into the
        // body.
        for (const char *path : {"/export.csv", "/api/export.csv"}) {
            const Reply csv = viewer.get(query(QLatin1String(path), {{"cert", number}}));
            EXPECT_EQ(csv.status, 403) << path;
            EXPECT_FALSE(csv.text().contains(QStringLiteral("访客7"))) << path;
        }
    }
    // Everything else still works for them.
    EXPECT_EQ(viewer.get(query(QStringLiteral("/api/visits"), {{"name", QStringLiteral("访客7")}})).json().value(QStringLiteral("total")).toInt(), 1);
}

// Sign-in names: bounded, no control characters, and a lock that holds however the name is typed.
TEST_P(ConsoleTest, OddNamesAreRefusedBeforeTheStoreAndCannotPassALock)
{
    // Bodies are written by hand so a name can carry percent-encoded control characters exactly.
    // post returns 0 when no answer arrived.
    auto server = start();
    const int port = server->consolePort();
    auto post = [&](const std::string &body, const char *path = "/api/login") {
        httplib::Client http("127.0.0.1", port);
        const auto r = http.Post(path, body, "application/x-www-form-urlencoded");
        return r ? r->status : 0;
    };
    // Five wrong passwords lock eve, and the right one is then refused with 429.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(post("name=eve&password=guess" + std::to_string(i)), 401);
    EXPECT_EQ(post("name=eve&password=viewer-pw"), 429);
    // PostgreSQL reads a parameter up to its first NUL: "eve\0x" was looked up as eve, the lock
    // being kept for "eve\0x".
    for (const char *name : {"eve%00x", "eve%00", "ev%01e", "ev%0Ae"}) {
        // Names holding NUL, SOH or LF are refused with 400 on both the API and the page form,
        // before any lookup. A variant of a locked name therefore never reaches the store or the
        // lock table.
        EXPECT_EQ(post(std::string("name=") + name + "&password=viewer-pw"), 400) << name;
        EXPECT_EQ(post(std::string("name=") + name + "&password=viewer-pw", "/login"), 400) << name;
    }

    // A name of kMaxName characters is checked and simply unknown (401); one character longer, or
    // 8000, is refused before any lookup (400).
    const std::string longest(kMaxName, 'a'), tooLong(kMaxName + 1, 'b');
    EXPECT_EQ(post("name=" + longest + "&password=x"), 401);
    EXPECT_EQ(post("name=" + tooLong + "&password=x"), 400);
    EXPECT_EQ(post("name=" + std::string(8000, 'c') + "&password=x"), 400);

    ASSERT_TRUE(server->terminate());
    const QStringList trail = audit();
    // Only the name of kMaxName characters, which an account could have, is audited; the two
    // over-long names leave no trace.
    EXPECT_FALSE(trail.filter(QString::fromStdString(longest)).isEmpty()) << "a name that could exist is audited";
    EXPECT_TRUE(trail.filter(QStringLiteral("bbb")).isEmpty()) << "names no account can have are not written";
    EXPECT_TRUE(trail.filter(QStringLiteral("ccc")).isEmpty());
    // Eve has exactly six sign-in entries: the five wrong passwords and one locked refusal. The
    // refused control-character names added none under her name.
    EXPECT_EQ(trail.filter(QRegularExpression(QStringLiteral("^eve sign-in"))).size(), 6) << trail.join('\n').toStdString();

    // --add-user refuses such names too.
    EXPECT_EQ(addUser(store_.args(), QStringLiteral("tab\there"), "pw", QStringLiteral("viewer")), 2);
    // The command line uses the same limits: a tab or one character too many gives status 2, and
    // exactly kMaxName characters is accepted.
    EXPECT_EQ(addUser(store_.args(), QString(kMaxName + 1, QLatin1Char('d')), "pw", QStringLiteral("viewer")), 2);
    EXPECT_EQ(addUser(store_.args(), QString(kMaxName, QLatin1Char('d')), "pw", QStringLiteral("viewer")), 0);

    // Below the console, a NUL never reaches PostgreSQL to cut a value short.
    if (postgres()) {
        // Opening the store directly shows that a parameter holding a NUL raises StoreError
        // instead of being cut short, while the plain name still counts one row.
        auto db = server::sql::open(store_.where());
        EXPECT_THROW(db->query(QStringLiteral("SELECT count(*) FROM console_users WHERE Name = ?"), {QStringLiteral("eve") + QChar(0) + QStringLiteral("x")}),
                     server::StoreError);
        EXPECT_EQ(db->scalar(QStringLiteral("SELECT count(*) FROM console_users WHERE Name = ?"), {QStringLiteral("eve")}), QStringLiteral("1"));
    }
}

// A new password set with --add-user ends the sessions opened with the old one; the log-in's
// answer is written by a JSON writer, whatever the account is called.
TEST_P(ConsoleTest, ANewPasswordEndsSessionsAndTheLogInAnswerIsJson)
{
    // Adding an existing name again sets a new password; the session opened with the old one is
    // refused afterwards, and so is the old password.
    auto server = start();
    Client before(server->consolePort());
    ASSERT_EQ(before.signIn(QStringLiteral("eve"), QStringLiteral("viewer-pw")).status, 200);
    ASSERT_EQ(before.get(QStringLiteral("/api/today")).status, 200);
    ASSERT_EQ(addUser(store_.args(), QStringLiteral("eve"), "new-pw", QStringLiteral("viewer")), 0);
    EXPECT_EQ(before.get(QStringLiteral("/api/today")).status, 401) << "the old password's session";
    EXPECT_EQ(Client(server->consolePort()).signIn(QStringLiteral("eve"), QStringLiteral("viewer-pw")).status, 401);
    Client after(server->consolePort());
    ASSERT_EQ(after.signIn(QStringLiteral("eve"), QStringLiteral("new-pw")).status, 200);
    EXPECT_EQ(after.get(QStringLiteral("/api/today")).status, 200);

    // The name holds a quote, a brace and a backslash. If the answer were built by pasting text,
    // its JSON would change shape; here the name must round-trip intact and the role must stay
    // viewer.
    const QString odd = QStringLiteral("王\"}, \"role\":\"officer\\");
    ASSERT_EQ(addUser(store_.args(), odd, "odd-pw", QStringLiteral("viewer")), 0);
    const Reply in = Client(server->consolePort()).signIn(odd, QStringLiteral("odd-pw"));
    ASSERT_EQ(in.status, 200);
    const QJsonDocument answer = QJsonDocument::fromJson(QByteArray::fromStdString(in.body));
    ASSERT_TRUE(answer.isObject()) << in.body;
    EXPECT_EQ(answer.object().value(QStringLiteral("name")).toString(), odd);
    EXPECT_EQ(answer.object().value(QStringLiteral("role")).toString(), QStringLiteral("viewer"));
}

// Log-in and log-out posted by a page of another site are refused; the console's own form and
// tools without those headers are served.
TEST_P(ConsoleTest, LogInAndLogOutFromAnotherSiteAreRefused)
{
    auto server = start();
    const int port = server->consolePort();
    const std::string self = "http://127.0.0.1:" + std::to_string(port);
    // Posts a form with the given headers. When cookie is given and the answer sets one, its
    // name=value part is stored there. Returns the status, or 0 with no answer.
    auto post = [&](const char *path, const httplib::Headers &headers, const std::string &body, std::string *cookie = nullptr) {
        httplib::Client http("127.0.0.1", port);
        const auto r = http.Post(path, headers, body, "application/x-www-form-urlencoded");
        if (r && cookie && r->has_header("Set-Cookie"))
            *cookie = r->get_header_value("Set-Cookie").substr(0, r->get_header_value("Set-Cookie").find(';'));
        return r ? r->status : 0;
    };
    const std::string form = "name=boss&password=officer-pw";
    // 303 is the page form's redirect after a successful sign-in; for the same headers, /api/login
    // must answer 200, and every refusal is 403 on both paths.
    struct Case {
        const char *what;
        httplib::Headers headers;
        int status;
    } cases[] = {
        {"another site's origin", {{"Origin", "http://evil.example"}}, 403},
        {"an origin on another port", {{"Origin", "http://127.0.0.1:1"}}, 403},
        {"an opaque origin", {{"Origin", "null"}}, 403},
        {"cross-site fetch", {{"Sec-Fetch-Site", "cross-site"}}, 403},
        {"same-site but another origin", {{"Sec-Fetch-Site", "same-site"}}, 403},
        {"a sandboxed page of another site", {{"Origin", "null"}, {"Sec-Fetch-Site", "cross-site"}}, 403},
        {"the console's own form", {{"Origin", self}, {"Sec-Fetch-Site", "same-origin"}}, 303},
        // Chromium's Origin for the console's own form under its no-referrer policy.
        {"the console's own form, opaque origin", {{"Origin", "null"}, {"Sec-Fetch-Site", "same-origin"}}, 303},
        {"typed into the address bar", {{"Sec-Fetch-Site", "none"}}, 303},
        {"a tool without either", {}, 303},
    };
    for (const Case &c : cases) {
        std::string cookie;
        EXPECT_EQ(post("/login", c.headers, form, &cookie), c.status) << c.what;
        // A cookie is set exactly when the sign-in was accepted, so a refused request never opens
        // a session.
        EXPECT_EQ(cookie.empty(), c.status != 303) << c.what;
        EXPECT_EQ(post("/api/login", c.headers, form), c.status == 303 ? 200 : 403) << c.what;
    }

    Client officer(port);
    ASSERT_EQ(officer.signIn(QStringLiteral("boss"), QStringLiteral("officer-pw")).status, 200);
    // Adds the officer's session cookie to a header set, so each log-out below names a live
    // session.
    auto plus = [&](httplib::Headers h) {
        h.emplace("Cookie", officer.cookie());
        return h;
    };
    // Log-outs carrying another site's headers are refused and leave the session working; the
    // console's own form then signs out with 303.
    EXPECT_EQ(post("/logout", plus({{"Origin", "http://evil.example"}}), ""), 403);
    EXPECT_EQ(post("/api/logout", plus({{"Sec-Fetch-Site", "cross-site"}}), ""), 403);
    EXPECT_EQ(officer.get(QStringLiteral("/api/today")).status, 200) << "still signed in";
    EXPECT_EQ(post("/logout", plus({{"Origin", self}, {"Sec-Fetch-Site", "same-origin"}}), ""), 303);
    EXPECT_EQ(officer.get(QStringLiteral("/api/today")).status, 401);
}

// The console's audit trail is kept 400 days unless --audit-days says otherwise.
TEST_P(ConsoleTest, OldAuditEntriesArePurged)
{
    // Runs one statement on whichever store this instance uses, without checking the result, to
    // plant old audit rows directly.
    auto exec = [&](const QString &sql) {
        if (postgres()) {
            PGconn *c = PQconnectdb(store_.where().conninfo.toUtf8().constData());
            PQclear(PQexec(c, sql.toUtf8().constData()));
            PQfinish(c);
            return;
        }
        sqlite3 *db = nullptr;
        sqlite3_open(store_.where().sqlitePath.toUtf8().constData(), &db);
        sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, nullptr);
        sqlite3_close(db);
    };
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // The rows are aged 10, 100, 399, 401 and 900 days and named old<age>. The default of 400 days
    // keeps old10, old100 and old399, --audit-days 30 then keeps only old10, and 0 removes
    // nothing.
    for (int days : {10, 100, 399, 401, 900})
        exec(QStringLiteral("INSERT INTO console_audit (At, Name, Address, Action, Detail) VALUES ('%1', 'old%2', '-', 'search', '')")
                 .arg(now.addDays(-days).toString(Qt::ISODateWithMs))
                 .arg(days));
    // Returns the names of the planted rows still in the trail, in id order, taking the first word
    // of each audit line.
    auto oldOnes = [&] {
        QStringList names;
        for (const QString &line : audit())
            if (line.startsWith(QStringLiteral("old")))
                names << line.section(QLatin1Char(' '), 0, 0);
        return names;
    };
    // The audit table already exists after SetUp, so all five rows are in place before any server
    // has run.
    ASSERT_EQ(oldOnes().size(), 5);
    {
        // Starting and stopping a server is enough to purge. Each block ends its server before the
        // trail is read.
        auto server = start();
        ASSERT_TRUE(server->terminate()) << server->log().toStdString();
    }
    EXPECT_EQ(oldOnes(), (QStringList{QStringLiteral("old10"), QStringLiteral("old100"), QStringLiteral("old399")}));
    {
        auto server = start({QStringLiteral("--audit-days"), QStringLiteral("30")});
        ASSERT_TRUE(server->terminate()) << server->log().toStdString();
    }
    EXPECT_EQ(oldOnes(), QStringList{QStringLiteral("old10")});
    {
        auto server = start({QStringLiteral("--audit-days"), QStringLiteral("0")});
        ASSERT_TRUE(server->terminate()) << server->log().toStdString();
    }
    EXPECT_EQ(oldOnes(), QStringList{QStringLiteral("old10")}) << "0 keeps them all";
}

} // namespace

namespace {

TEST(ConsoleSessions, IdleExpiryAddressBindingAndLockOut)
{
    // The clock is this variable, in milliseconds, so the test moves time exactly. A find after
    // kIdleMs - 1 succeeds and resets the idle time, so the token outlives 2 * kIdleMs since it
    // was opened; a full kIdleMs of idleness ends it.
    std::int64_t now = 1'000'000;
    Sessions sessions([&] { return now; });
    const QString token = sessions.open(QStringLiteral("boss"), Role::Officer, QStringLiteral("10.0.0.5"));
    const QString copied = sessions.open(QStringLiteral("boss"), Role::Officer, QStringLiteral("10.0.0.5"));
    EXPECT_NE(token, copied) << "every sign-in a new token";
    EXPECT_FALSE(sessions.find(copied, QStringLiteral("10.0.0.6"))) << "another address";
    EXPECT_FALSE(sessions.find(copied, QStringLiteral("10.0.0.5"))) << "a token used from another address is ended";
    now += Sessions::kIdleMs - 1;
    ASSERT_TRUE(sessions.find(token, QStringLiteral("10.0.0.5"))) << "used within 30 minutes";
    now += Sessions::kIdleMs - 1;
    EXPECT_TRUE(sessions.find(token, QStringLiteral("10.0.0.5"))) << "each use starts the 30 minutes again";
    now += Sessions::kIdleMs;
    EXPECT_FALSE(sessions.find(token, QStringLiteral("10.0.0.5"))) << "idle for 30 minutes";
    // An empty token is never found, even from the right address.
    EXPECT_FALSE(sessions.find(QString(), QStringLiteral("10.0.0.5")));

    // The first kFailuresBeforeLock - 1 failures return false; the one after them returns true and
    // locks. firstRefusalOfLock is true once per lock, so the first refusal is audited and later
    // ones are not.
    for (int i = 1; i < Sessions::kFailuresBeforeLock; ++i)
        EXPECT_FALSE(sessions.failed(QStringLiteral("eve")));
    EXPECT_FALSE(sessions.locked(QStringLiteral("eve")));
    EXPECT_TRUE(sessions.failed(QStringLiteral("eve"))) << "the fifth failure locks";
    EXPECT_TRUE(sessions.locked(QStringLiteral("eve")));
    EXPECT_TRUE(sessions.firstRefusalOfLock(QStringLiteral("eve")));
    EXPECT_FALSE(sessions.firstRefusalOfLock(QStringLiteral("eve"))) << "a lock's later refusals are not told one by one";
    EXPECT_FALSE(sessions.locked(QStringLiteral("boss")));
    // The lock lasts exactly kLockMs: it still holds 1 ms before that and is gone at it. The next
    // failure then counts as the first of a new run.
    now += Sessions::kLockMs - 1;
    EXPECT_TRUE(sessions.locked(QStringLiteral("eve")));
    now += 1;
    EXPECT_FALSE(sessions.locked(QStringLiteral("eve"))) << "a minute later";
    EXPECT_FALSE(sessions.failed(QStringLiteral("eve"))) << "and the count starts again";
    // A successful sign-in clears the count. Four failures later, waiting past kFailureMemoryMs
    // makes those four forgotten, so one more failure still does not lock.
    sessions.open(QStringLiteral("eve"), Role::Viewer, QStringLiteral("10.0.0.5"));
    for (int i = 1; i < Sessions::kFailuresBeforeLock; ++i)
        EXPECT_FALSE(sessions.failed(QStringLiteral("eve"))) << "a success forgets earlier failures";
    now += Sessions::kFailureMemoryMs + 1;
    EXPECT_FALSE(sessions.failed(QStringLiteral("eve"))) << "four failures long ago and one now do not lock";
}

TEST(ConsoleMasking, AViewerSeesAtMostAboutHalfOfAnyNumber)
{
    // Officers always see the number whole. For viewers, 18 characters show as 6 + 8 stars + 4, 15
    // as 2 + 11 + 2, 9 as 2 + 5 + 2, 8 as 2 + 4 + 2, 7 as 1 + 5 + 1, 5 as 1 + 3 + 1, 4 as 1 + 2 +
    // 1, and 3 as stars only.
    const server::console::Viewer viewer{QStringLiteral("eve"), Role::Viewer, nullptr};
    const server::console::Viewer officer{QStringLiteral("boss"), Role::Officer, nullptr};
    const std::pair<const char *, const char *> cases[] = {
        {"110105194912310021", "110105********0021"}, {"110105491231002", "11***********02"}, {"E12345678", "E1*****78"},
        {"G1234567", "G1****67"},                     {"1234567", "1*****7"},                {"12345", "1***5"},
        {"1234", "1**4"},                             {"123", "***"},                        {"", ""},
    };
    for (const auto &[number, shown] : cases) {
        EXPECT_EQ(viewer.certShown(QString::fromLatin1(number)), QString::fromLatin1(shown)) << number;
        EXPECT_EQ(officer.certShown(QString::fromLatin1(number)), QString::fromLatin1(number)) << number;
    }
}

TEST(ConsoleExport, CellsAFormulaCouldStartWithAreNeutralised)
{
    // Every cell is quoted and inner quotes are doubled. A leading '=', '+', '-', '@' or tab gets
    // an apostrophe in front, an '=' further in is left alone, and a CRLF inside a value stays
    // within the quotes.
    const std::pair<const char *, const char *> cases[] = {
        {"=1+2", "\"'=1+2\""},       {"+86 10 1234", "\"'+86 10 1234\""}, {"-2", "\"'-2\""},
        {"@SUM(A1)", "\"'@SUM(A1)\""}, {"\t=1", "\"'\t=1\""},             {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"a=b", "\"a=b\""},          {"", "\"\""},                         {"第一行\r\n第二行", "\"第一行\r\n第二行\""},
    };
    for (const auto &[in, out] : cases)
        EXPECT_EQ(server::console::csvCell(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
}

// The console's HTTP server alone, with short limits, on a loopback port.
class BoundedServerTest : public ::testing::Test {
protected:
    // The limits are small enough to trip quickly: 400 ms for a request, 4096 bytes, and 10 header
    // fields.
    void SetUp() override
    {
        limits_.requestMs = 400;
        limits_.requestBytes = 4096;
        limits_.headerCount = 10;
        http_ = std::make_unique<server::console::BoundedServer>(limits_);
        // GET / answers "hello", and POST / answers with its body's length, so an answer from
        // either proves the request got through.
        http_->Get("/", [](const httplib::Request &, httplib::Response &res) { res.set_content("hello", "text/plain"); });
        http_->Post("/", [](const httplib::Request &req, httplib::Response &res) { res.set_content(std::to_string(req.body.size()), "text/plain"); });
        // The server binds to any free loopback port and listens on its own thread; TearDown stops
        // it before joining that thread.
        port_ = http_->bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { http_->listen_after_bind(); });
    }
    void TearDown() override
    {
        http_->stop();
        thread_.join();
    }
    // Sends the pieces with a pause between them; the answer's status line, or what happened.
    std::string raw(const std::vector<std::string> &pieces, int pauseMs = 0)
    {
        // Returns the answer's status line up to its first CR, "connect failed", or "closed" when
        // no data arrived within 5 seconds.
        net::Socket s = net::Socket::tcp();
        s.setReceiveTimeout(5000);
        if (!s.connectWithin({net::kLoopback, std::uint16_t(port_)}, 2000))
            return "connect failed";
        for (const std::string &p : pieces) {
            s.send(p.data(), long(p.size()));
            std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        }
        char buf[64] = {};
        long n = 0;
        if (s.receive(buf, sizeof buf - 1, n) != net::Recv::Data)
            return "closed";
        const std::string answer(buf, std::size_t(n));
        return answer.substr(0, answer.find('\r'));
    }
    server::console::HttpLimits limits_;
    std::unique_ptr<server::console::BoundedServer> http_;
    int port_ = 0;
    std::thread thread_;
};

TEST_F(BoundedServerTest, RequestsAreBoundedInSizeHeadersAndTime)
{
    EXPECT_EQ(raw({"GET / HTTP/1.1\r\nHost: a\r\n\r\n"}), "HTTP/1.1 200 OK");
    std::string manyHeaders = "GET / HTTP/1.1\r\nHost: a\r\n";
    // Host plus 12 extra fields make 13 header fields against a limit of 10, so the answer is 431.
    for (int i = 0; i < 12; ++i)
        manyHeaders += "X-" + std::to_string(i) + ": 1\r\n";
    EXPECT_EQ(raw({manyHeaders + "\r\n"}), "HTTP/1.1 431 Request Header Fields Too Large");
    // A declared body of 100000 bytes is far over the 4096-byte limit, so the answer is 413.
    EXPECT_EQ(raw({"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 100000\r\n\r\n" + std::string(100000, 'x')}),
              "HTTP/1.1 413 Payload Too Large");
    // Headers without an end, and headers dribbled in past the request time: refused.
    EXPECT_EQ(raw({"GET / HTTP/1.1\r\n" + std::string(limits_.requestBytes, 'a')}), "HTTP/1.1 400 Bad Request");
    // The request line, 8 header fields and the blank line go as 10 pieces 100 ms apart, about one
    // second in all, well past the 400 ms limit. With 8 fields it keeps within the header count,
    // so only the time can refuse it, and it must do so within 3 seconds.
    std::vector<std::string> dribble{"GET / HTTP/1.1\r\n"};
    for (int i = 0; i < 8; ++i)
        dribble.push_back("X-" + std::to_string(i) + ": 1\r\n");
    dribble.push_back("\r\n");
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(raw(dribble, 100), "HTTP/1.1 400 Bad Request");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
    // After all these refusals the server still answers a normal request.
    EXPECT_EQ(raw({"GET / HTTP/1.1\r\nHost: a\r\n\r\n"}), "HTTP/1.1 200 OK") << "still serving";
}

} // namespace

namespace {

TEST(SearchKeys, NumbersAndPlatesTypedDifferentlyMeetInOneForm)
{
    // Leading and trailing blanks, ASCII or ideographic, are trimmed, full-width digits become
    // ASCII, and a final x becomes X. A leading x stays lower-case, and an empty input gives an
    // empty key.
    const std::pair<const char *, const char *> numbers[] = {
        {"11010519491231002X", "11010519491231002X"},  {"11010519491231002x", "11010519491231002X"},
        {"  110105194912310021 ", "110105194912310021"}, {"１１０１０５１９４９１２３１００２ｘ", "11010519491231002X"},
        {"\u3000110105491231002\u3000", "110105491231002"}, {"x12345", "x12345"}, // only a final check character
        {"E12345678", "E12345678"},                      {"", ""},
    };
    for (const auto &[in, out] : numbers)
        EXPECT_EQ(certcode::normalise(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
    // Plates are upper-cased, full-width characters become ASCII, and separators (middle dot, dot,
    // hyphen, full-width hyphen, blanks) are removed, so all the forms meet in a single plate
    // string.
    const std::pair<const char *, const char *> plateCases[] = {
        {"京A12345", "京A12345"}, {"京a·12345", "京A12345"},  {" 京A-123 45 ", "京A12345"}, {"京Ａ．１２３４５", "京A12345"},
        {"粤B.D1234", "粤BD1234"}, {"沪C－12345", "沪C12345"}, {"", ""},
    };
    for (const auto &[in, out] : plateCases)
        EXPECT_EQ(plates::normalise(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
}

// A store written before the console existed: the visits table as it was, with rows.
void makeOldStore(const QString &path, const visit::VisitRecord &r)
{
    sqlite3 *db = nullptr;
    sqlite3_open(path.toUtf8().constData(), &db);
    QStringList cols{QStringLiteral("id INTEGER PRIMARY KEY")}, names, marks;
    for (const auto &s : visit::slotTable()) {
        cols << QString::fromLatin1(s.column) + QStringLiteral(" TEXT");
        names << QString::fromLatin1(s.column);
        marks << QStringLiteral("?");
    }
    cols << QStringLiteral("Received TEXT") << QStringLiteral("Sender TEXT") << QStringLiteral("RecordHash BLOB NOT NULL UNIQUE");
    sqlite3_exec(db, QStringLiteral("CREATE TABLE visits (%1)").arg(cols.join(',')).toUtf8().constData(), nullptr, nullptr, nullptr);
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(db,
                       QStringLiteral("INSERT INTO visits (%1, Received, Sender, RecordHash) VALUES (%2, '2020-01-01T00:00:00Z', '10.1.2.3:4000', x'01')")
                           .arg(names.join(','), marks.join(','))
                           .toUtf8()
                           .constData(),
                       -1, &st, nullptr);
    // Each UTF-8 copy stays alive in keep until sqlite3_step, because SQLITE_STATIC tells SQLite
    // not to copy the bound text.
    std::vector<QByteArray> keep;
    for (int i = 0; i < visit::SlotCount; ++i) {
        keep.push_back(r[i].toUtf8());
        sqlite3_bind_text(st, i + 1, keep.back().constData(), -1, SQLITE_STATIC);
    }
    sqlite3_step(st);
    sqlite3_finalize(st);
    sqlite3_close(db);
}

TEST(ConsoleStoreUpgrade, AnOlderStoreGainsSearchKeysAndIndexesInPlace)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("visits.db"));
    visit::VisitRecord old = visitOn(QStringLiteral("2020-01-01"), 7);
    old.docNumber = QStringLiteral("11010519491231002x");
    old.plate = QStringLiteral("京a-12345");
    makeOldStore(path, old);
    const QStringList store{QStringLiteral("--db"), path};
    ASSERT_EQ(addUser(store, QStringLiteral("boss"), "officer-pw", QStringLiteral("officer")), 0);
    ServerProcess server(store, {QStringLiteral("--http"), QStringLiteral("0"), QStringLiteral("--gate"), QStringLiteral("10.1.2.3=西门")});
    ASSERT_NE(server.consolePort(), 0) << server.log().toStdString();
    Client officer(server.consolePort());
    ASSERT_EQ(officer.signIn(QStringLiteral("boss"), QStringLiteral("officer-pw")).status, 200);
    // The old row holds a lower-case x and "京a-12345". Only search keys added and filled in when
    // the server starts let the normalised cert and the percent-encoded plate 京A12345 find it.
    const QJsonObject found = officer.get(QStringLiteral("/api/visits?from=2020-01-01&to=2020-01-01&cert=11010519491231002X&plate=%E4%BA%ACA12345&gate=10.1.2.3")).json();
    ASSERT_EQ(found.value(QStringLiteral("total")).toInt(), 1);
    EXPECT_EQ(found[QStringLiteral("visits")].toArray()[0].toObject().value(QStringLiteral("gateName")).toString(), QStringLiteral("西门"));
    // New uploads land in the upgraded table beside the old row.
    EXPECT_TRUE(upload(server.port(), visitOn(QStringLiteral("2020-01-01"), 8)));
    EXPECT_EQ(officer.get(QStringLiteral("/api/visits?from=2020-01-01&to=2020-01-01")).json().value(QStringLiteral("total")).toInt(), 2);
    ASSERT_TRUE(server.terminate());

    // After the server ends, the file must hold the four console indexes on visits.
    sqlite3 *db = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'visits' ORDER BY name", -1, &st, nullptr);
    QStringList indexes;
    while (sqlite3_step(st) == SQLITE_ROW)
        indexes << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    sqlite3_close(db);
    for (const char *i : {"visits_cert", "visits_date", "visits_name", "visits_plate"})
        EXPECT_TRUE(indexes.contains(QLatin1String(i))) << i << " in " << indexes.join(' ').toStdString();
}

// A number key made before blanks inside a number were folded away is made again at start, so
// the visit is found by its number typed either way.
TEST(ConsoleStoreUpgrade, ANumberKeyHoldingABlankIsFoldedAtStart)
{
    // The first server, started without a console, stores a number with a blank inside it. The key
    // column is then overwritten with the raw number, and the second server must fold the blank
    // away when it starts.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("visits.db"));
    const QStringList store{QStringLiteral("--db"), path};
    ASSERT_EQ(addUser(store, QStringLiteral("boss"), "officer-pw", QStringLiteral("officer")), 0);
    visit::VisitRecord grouped = visitOn(QStringLiteral("2020-01-01"), 7);
    grouped.docNumber = QStringLiteral("320102 197510100015");
    {
        ServerProcess server(store, {});
        ASSERT_TRUE(upload(server.port(), grouped)) << server.log().toStdString();
        ASSERT_TRUE(server.terminate());
    }
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
    sqlite3_exec(db, "UPDATE visits SET CertKey = Guestcertcode", nullptr, nullptr, nullptr); // as an older server keyed it
    sqlite3_close(db);

    ServerProcess server(store, {QStringLiteral("--http"), QStringLiteral("0")});
    ASSERT_NE(server.consolePort(), 0) << server.log().toStdString();
    Client officer(server.consolePort());
    ASSERT_EQ(officer.signIn(QStringLiteral("boss"), QStringLiteral("officer-pw")).status, 200);
    // The number is typed both without the blank and with it percent-encoded as %20; each must
    // find the single visit.
    for (const char *typed : {"320102197510100015", "320102%20197510100015"})
        EXPECT_EQ(officer.get(QStringLiteral("/api/visits?from=2020-01-01&to=2020-01-01&cert=%1").arg(QLatin1String(typed))).json().value(QStringLiteral("total")).toInt(), 1)
            << typed;
}

TEST(ConsoleTwoServers, OnePostgresDatabaseStoresEachRecordOnceAndBothConsolesListAll)
{
    // The cluster is static, so it is started once and shared by later runs of this test in the
    // process.
    static Postgres cluster;
    if (!cluster.started())
        GTEST_SKIP() << "PostgreSQL not available: " << cluster.why();
    const QStringList store{QStringLiteral("--pg"), cluster.freshDatabase()};
    // Both start together on an empty database: the schema is made once.
    ServerProcess a(store, {QStringLiteral("--http"), QStringLiteral("0")});
    // Both servers start before either is checked, so they race to make the schema on the empty
    // database.
    ServerProcess b(store, {QStringLiteral("--http"), QStringLiteral("0")});
    ASSERT_NE(a.consolePort(), 0) << a.log().toStdString();
    ASSERT_NE(b.consolePort(), 0) << b.log().toStdString();
    // The user is added after both servers are up, and both consoles accept it from the shared
    // database.
    ASSERT_EQ(addUser(store, QStringLiteral("boss"), "officer-pw", QStringLiteral("officer")), 0);

    const visit::VisitRecord both = visitOn(kToday, 1);
    EXPECT_TRUE(upload(a.port(), both));
    // The same record sent through both servers is accepted twice but stored once, so four uploads
    // list three visits, newest first: 访客3, 访客2, 访客1.
    EXPECT_TRUE(upload(b.port(), both)) << "the same record through the other server: ok, stored once";
    EXPECT_TRUE(upload(a.port(), visitOn(kToday, 2)));
    EXPECT_TRUE(upload(b.port(), visitOn(kToday, 3)));
    for (ServerProcess *s : {&a, &b}) {
        Client officer(s->consolePort());
        ASSERT_EQ(officer.signIn(QStringLiteral("boss"), QStringLiteral("officer-pw")).status, 200);
        const QJsonObject listed = officer.get(QStringLiteral("/api/visits")).json();
        EXPECT_EQ(listed.value(QStringLiteral("total")).toInt(), 3);
        QStringList names;
        for (const auto &v : listed[QStringLiteral("visits")].toArray())
            names << v.toObject().value(QStringLiteral("name")).toString();
        EXPECT_EQ(names, (QStringList{QStringLiteral("访客3"), QStringLiteral("访客2"), QStringLiteral("访客1")}));
    }
}

TEST(ConsoleTls, ServesHttpsWithASecureCookie)
{
    QTemporaryDir dir;
    // makeTestCertificate gives nothing when the openssl command is unavailable, and the test is
    // then skipped.
    const std::optional<TestCertificate> made = makeTestCertificate(dir.path());
    if (!made)
        GTEST_SKIP() << "the openssl command could not make a test certificate";
    const QString cert = made->cert, key = made->key;
    const QStringList store{QStringLiteral("--db"), dir.filePath(QStringLiteral("visits.db"))};
    ASSERT_EQ(addUser(store, QStringLiteral("boss"), "officer-pw", QStringLiteral("officer")), 0);
    ServerProcess server(store, {QStringLiteral("--http"), QStringLiteral("0"), QStringLiteral("--tls-cert"), cert, QStringLiteral("--tls-key"), key});
    ASSERT_NE(server.consolePort(), 0) << server.log().toStdString();

    httplib::SSLClient https("127.0.0.1", server.consolePort());
    // The self-made certificate is trusted as its own authority, so verification passes only
    // against this server.
    https.set_ca_cert_path(cert.toUtf8().constData());
    https.enable_server_certificate_verification(true);
    https.set_read_timeout(60); // a sign-in hashes its password: seconds on a loaded machine
    const auto in = https.Post("/api/login", httplib::Params{{"name", "boss"}, {"password", "officer-pw"}});
    ASSERT_TRUE(in) << httplib::to_string(in.error());
    EXPECT_EQ(in->status, 200);
    const std::string cookie = in->get_header_value("Set-Cookie");
    // Over HTTPS the cookie carries Secure, unlike the plain-HTTP cookie checked in the first
    // test.
    EXPECT_NE(cookie.find("; Secure"), std::string::npos) << cookie;
    const auto today = https.Get("/api/today", {{"Cookie", cookie.substr(0, cookie.find(';'))}});
    ASSERT_TRUE(today);
    EXPECT_EQ(today->status, 200);
    // Plain HTTP to the TLS port gets nothing.
    httplib::Client plain("127.0.0.1", server.consolePort());
    // Plain HTTP to the TLS port must get no answer or a non-200 one; with no answer, the 3-second
    // timeout bounds the wait.
    plain.set_read_timeout(3);
    const auto refused = plain.Get("/login");
    EXPECT_TRUE(!refused || refused->status != 200);

    // Bad TLS files stop the server at start with a message.
    ServerProcess broken(store, {QStringLiteral("--http"), QStringLiteral("0"), QStringLiteral("--tls-cert"), key, QStringLiteral("--tls-key"), key});
    // Passing the key file as the certificate stops the server at start: no console port, and a
    // message in the log.
    EXPECT_EQ(broken.consolePort(), 0);
    EXPECT_TRUE(broken.log().contains(QStringLiteral("cannot use the TLS certificate")));
}

} // namespace

namespace {

TEST(ConsoleOptions, BadValuesStopTheServerWithStatusTwo)
{
    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("visits.db"));
    const struct {
        QStringList args;
        const char *named;
    } cases[] = {
        {{QStringLiteral("--http"), QStringLiteral("abc")}, "--http"},
        {{QStringLiteral("--http"), QStringLiteral("65536")}, "--http"},
        {{QStringLiteral("--http"), QStringLiteral("-1")}, "--http"},
        {{QStringLiteral("--audit-days"), QStringLiteral("36501")}, "--audit-days"},
        {{QStringLiteral("--audit-days"), QStringLiteral("-1")}, "--audit-days"},
        {{QStringLiteral("--http")}, "--http"},
        {{QStringLiteral("--gate"), QStringLiteral("东门")}, "--gate"},
        {{QStringLiteral("--gate"), QStringLiteral("10.1.2=东门")}, "--gate"},
        {{QStringLiteral("--add-user"), QStringLiteral("a"), QStringLiteral("--role"), QStringLiteral("boss")}, "--role"},
        {{QStringLiteral("--role"), QStringLiteral("officer")}, "--role"},
        {{QStringLiteral("--http"), QStringLiteral("0"), QStringLiteral("--tls-cert"), QStringLiteral("c.pem")}, "--tls-key"},
        {{QStringLiteral("--add-user"), QStringLiteral("a"), QStringLiteral("--remove-user"), QStringLiteral("b")}, "--remove-user"},
    };
    for (const auto &c : cases) {
        QProcess p;
        p.start(kVisitServer, QStringList{QStringLiteral("--db"), db} + c.args);
        // Closing standard input means a command that reads a password meets end of input instead
        // of waiting for one.
        p.closeWriteChannel();
        ASSERT_TRUE(p.waitForFinished(10000));
        EXPECT_EQ(p.exitCode(), 2) << c.args.join(' ').toStdString();
        EXPECT_TRUE(QString::fromLocal8Bit(p.readAllStandardError()).contains(QLatin1String(c.named))) << c.args.join(' ').toStdString();
    }
    // Every case exits before the store is opened, so the SQLite file named by --db is never
    // created.
    EXPECT_FALSE(QFile::exists(db)) << "nothing is created when the options are wrong";
}

// The record port's options and the console's are one table read by one parser; what it prints
// is what the guides and scripts quote, byte for byte, and which of two mistakes is told first.
TEST(ConsoleOptions, OneTableKeepsEveryTextAndTheOrderOfRefusals)
{
    // Each run uses the temporary directory as its working directory, where the default visits.db
    // would be created. run returns the exit code and the exact bytes of both streams.
    QTemporaryDir dir;
    auto run = [&](const QStringList &args) {
        QProcess p;
        p.setWorkingDirectory(dir.path());
        p.start(kVisitServer, args);
        p.closeWriteChannel();
        EXPECT_TRUE(p.waitForFinished(10000));
        return std::make_tuple(p.exitCode(), p.readAllStandardOutput(), p.readAllStandardError());
    };
    const QByteArray help = R"(usage: visit-server [OPTION VALUE]...
Receives the gate desks' visit records over TCP and UDP on one port.

  --port N                TCP and UDP port (0: any free port, printed at start) [9000]
  --bind A.B.C.D          local IPv4 address to listen on [127.0.0.1]
  --db PATH               SQLite file, created owner-only when missing [visits.db]
  --pg CONNINFO           store in PostgreSQL instead (libpq connection string)
  --read-timeout MS       a TCP client that has not sent its 332 bytes by then is refused [5000]
  --max-connections N     TCP connections held at once; past it the oldest unfinished one is closed [4096]
  --max-per-address N     TCP connections held at once from one IPv4 address; past it a new one is refused [64]
  --allow CIDR            take records only from this IPv4 network, e.g. 10.1.0.0/16 (repeatable; without it: from anyone)
  --tcp-only              take records over TCP only; no UDP port (a datagram's sender can be forged past --allow)
  --help                  this list
  --version               the program's version
  --http PORT            serve the security office's console on the --bind address (0: any free port)
  --http-max-connections N
                         console connections held at once; past it the one nearest its
                         time-out is closed [256]
  --http-max-per-address N
                         of those, from one address; past it a new one is refused [32]
  --http-header-timeout MS
                         time for a console request, headers and body, to arrive [10000]
  --tls-cert PEM         serve the console over HTTPS with this certificate (chain) ...
  --tls-key PEM          ... and this private key
  --gate ADDRESS=NAME    name the gate whose desk sends from ADDRESS (repeatable)
  --add-user NAME        add a console user (or set a new password); the password is read
                         from the terminal, or from standard input when it is not one
  --role viewer|officer|host
                         the new user's role: viewers see document numbers masked; hosts see as viewers
                         do and invite visitors, seeing only their own invitations (default viewer)
  --remove-user NAME     remove a console user
  --audit-days N         keep the console's audit trail N days (0: for ever) [400]
  --add-gate NAME        add a gate's account, or give it a new token (the old one stops
                         working); the token is printed once, for the desk's [SYNC] Token=
  --remove-gate NAME     remove a gate's account: its token stops working (its visits stay)
  --keep-gate-days N     keep the gates' events and visit states N days (0: for ever) [0]
  --overdue-hours N      a visitor still inside after N hours is shown as overdue (0: never) [0]
)";
    // --help wins even alongside --http 0 and a lone --tls-cert, which would otherwise be refused:
    // help is answered before the combinations are checked.
    for (const QStringList &args : {QStringList{QStringLiteral("--help")}, QStringList{QStringLiteral("--http"), QStringLiteral("0"), QStringLiteral("--help"), QStringLiteral("--tls-cert"), QStringLiteral("c.pem")}}) {
        const auto [status, out, err] = run(args);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(out, help) << args.join(' ').toStdString();
        EXPECT_EQ(err, QByteArray());
    }
    const struct {
        const char *args;
        const char *error;
    } cases[] = {
        {"--bogus", "unknown option \"--bogus\" (see --help)"},
        {"--port", "--port: needs a value (N)"},
        {"--port 0000000000000000001", "--port: \"0000000000000000001\" is not a whole number from 0 to 65535"},
        {"--read-timeout 9", "--read-timeout: \"9\" is not a whole number from 10 to 600000"},
        {"--bind 1.2.3", "--bind: \"1.2.3\" is not a dotted-decimal IPv4 address"},
        {"--allow 10.0.0.0/33", "--allow: \"10.0.0.0/33\" is not an IPv4 network such as 10.1.0.0/16"},
        {"--db ", "--db: needs a value"},
        {"--db a --pg b --help", "--db: give --db or --pg, not both"},
        {"--http", "--http needs a value"},
        {"--http 000001", "--http 000001: a port from 0 to 65535"},
        {"--http-max-connections 65537", "--http-max-connections 65537: a whole number from 1 to 65536"},
        {"--http-header-timeout 1e4", "--http-header-timeout 1e4: a whole number from 100 to 600000"},
        {"--audit-days 36501", "--audit-days 36501: a number of days from 0 (keep all) to 36500"},
        {"--keep-gate-days -1", "--keep-gate-days -1: a number of days from 0 (keep all) to 36500"},
        {"--overdue-hours 8761", "--overdue-hours 8761: a number of hours from 0 (never) to 8760"},
        {"--add-gate a --remove-gate b", "--add-user, --remove-user, --add-gate and --remove-gate are separate commands"},
        {"--add-user a --add-gate b", "--add-user, --remove-user, --add-gate and --remove-gate are separate commands"},
        {"--gate 10.1.2=东门", "--gate 10.1.2=东门: ADDRESS=NAME, e.g. 10.1.2.3=东门"},
        {"--role boss", "--role boss: viewer, officer or host"},
        // The console's options are read first, wherever they stand, and never as another's value.
        {"--port x --http y", "--http y: a port from 0 to 65535"},
        {"--db --http 5", "--db: needs a value (PATH)"},
        // Their combinations are checked once each value is good, after --help and before --version.
        {"--version --tls-cert c.pem", "--tls-cert and --tls-key go together"},
        {"--tls-cert c.pem --tls-key k.pem", "--tls-cert needs --http"},
        {"--http-max-per-address 5 --http-header-timeout 500", "--http-max-per-address needs --http"},
        {"--add-user a --remove-user b", "--add-user and --remove-user are separate commands"},
        {"--remove-user b --role viewer", "--role goes with --add-user"},
    };
    for (const auto &c : cases) {
        // Arguments are split on single spaces, so "--db " yields "--db" and an empty string,
        // which gives the "needs a value" refusal.
        const QStringList args = QString::fromUtf8(c.args).split(QLatin1Char(' '));
        const auto [status, out, err] = run(args);
        EXPECT_EQ(status, 2) << c.args;
        // Standard error must be exactly "visit-server: " plus the message and a newline, with
        // nothing on standard output.
        EXPECT_EQ(QString::fromUtf8(err), QStringLiteral("visit-server: %1\n").arg(QString::fromUtf8(c.error))) << c.args;
        EXPECT_EQ(out, QByteArray()) << c.args;
    }
    EXPECT_TRUE(QDir(dir.path()).isEmpty()) << "nothing is created when the options are wrong";
}

// The console names the fifteen uploaded values as the field table does: labels on pages and in
// the CSV's heading, keys in JSON, in the upload record's slot order, the document number masked
// for viewers only.
TEST(ConsolePages, EachSlotKeepsItsLabelKeyAndMask)
{
    using namespace server::console;
    // The labels and keys are listed in slot order, so named[slot] describes slot; the size check
    // ties the list to SlotCount.
    const struct {
        const char *label, *key;
    } named[] = {{"流水号", "serial"},     {"日期", "date"},           {"来访时间", "arrival"},      {"离开时间", "leaving"},
                 {"访客姓名", "name"},     {"访客性别", "sex"},        {"访客单位", "organisation"}, {"证件类型", "docKind"},
                 {"证件号码", "docNumber"}, {"车牌号", "plate"},        {"随访人员", "companions"},   {"被访人姓名", "visitedPerson"},
                 {"被访部门", "department"}, {"访问事由", "reason"},    {"备注", "remark"}};
    ASSERT_EQ(std::size(named), std::size_t(visit::SlotCount));
    StoredVisit v;
    v.id = QStringLiteral("7");
    for (int slot = 0; slot < visit::SlotCount; ++slot)
        v.values << QStringLiteral("value-%1-of-the-slot").arg(slot);
    v.gate = v.sender = QStringLiteral("10.0.0.9");
    v.received = QStringLiteral("2024-05-01T08:00:00.000Z");
    const Viewer officer{QStringLiteral("boss"), Role::Officer, nullptr}, viewer{QStringLiteral("eve"), Role::Viewer, nullptr};

    // The expected heading is the byte-order mark, each label quoted and followed by a comma, then
    // the gate, gate address and received columns and a CRLF.
    QByteArray heading = "\xEF\xBB\xBF";
    QString definitions;
    for (const auto &s : named) {
        heading += '"' + QByteArray(s.label) + "\",";
        definitions += QStringLiteral("<dt>%1</dt><dd>").arg(QString::fromUtf8(s.label));
    }
    EXPECT_EQ(csvHeader(), heading + "\"门岗\",\"门岗地址\",\"接收时间\"\r\n");

    for (const Viewer *who : {&officer, &viewer}) {
        SCOPED_TRACE(who->name.toStdString());
        const QJsonObject json = QJsonDocument::fromJson(visitJson(*who, v)).object();
        // The JSON holds one key per slot plus id, gate, gateName, sender and received.
        EXPECT_EQ(json.size(), visit::SlotCount + 5); // id, gate, gateName, sender, received
        // After the trailing CRLF is removed, the line splits cleanly on commas, since none of
        // these values contains one.
        const QStringList cells = QString::fromUtf8(csvLine(*who, v)).chopped(2).split(QLatin1Char(','));
        const QString page = QString::fromUtf8(visitPage(*who, v));
        qsizetype at = 0;
        for (int slot = 0; slot < visit::SlotCount; ++slot) {
            const QString value = slot == visit::DocNumber && who == &viewer ? viewer.certShown(v.values[slot]) : v.values[slot];
            if (slot == visit::DocNumber) {
                EXPECT_EQ(value == v.values[slot], who == &officer);
            }
            EXPECT_EQ(json.value(QLatin1String(named[slot].key)).toString(), value) << named[slot].key;
            EXPECT_EQ(cells.value(slot), QLatin1Char('"') + value + QLatin1Char('"')) << named[slot].key;
            const QString row = QStringLiteral("<dt>%1</dt><dd>%2</dd>").arg(QString::fromUtf8(named[slot].label), value);
            // Each search starts where the previous row was found, so the rows must appear on the
            // page in slot order, not merely somewhere.
            at = page.indexOf(row, at);
            EXPECT_GE(at, 0) << "in slot order: " << named[slot].key;
        }
    }
}

} // namespace
