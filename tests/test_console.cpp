// The security office's console over loopback: the real visit-server with --http on both stores,
// visits uploaded with the desk's own SubmitTcp, pages and the JSON API read with an HTTP client.
#include "Postgres.h"
#include "ServerProcess.h"
#include "data/VisitRecord.h"
#include "desk/UploadLink.h"
#include "platform/Sockets.h"
#include "server/Accounts.h"
#include "server/ConsoleHttp.h"
#include "server/ConsolePages.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <QDate>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <thread>

namespace {

using server::console::Role;
using server::console::Sessions;

const QString kToday = QDate::currentDate().toString(Qt::ISODate);

visit::VisitRecord visitOn(const QString &date, int n)
{
    visit::VisitRecord r;
    r.serial = QStringLiteral("%1-09-%2-%3").arg(date).arg(n / 60 % 60, 2, 10, QLatin1Char('0')).arg(n % 60, 2, 10, QLatin1Char('0'));
    r.date = date;
    r.arrival = QStringLiteral("09:%1:%2").arg(n / 60 % 60, 2, 10, QLatin1Char('0')).arg(n % 60, 2, 10, QLatin1Char('0'));
    r.leaving = QStringLiteral("未离开");
    r.name = QStringLiteral("访客%1").arg(n);
    r.sex = QStringLiteral("男");
    r.organisation = QStringLiteral("顺达物流");
    r.docKind = QStringLiteral("身份证");
    r.docNumber = QStringLiteral("4405241880010100%1").arg(n % 100, 2, 10, QLatin1Char('0'));
    r.plate = QString();
    r.visitedPerson = QStringLiteral("王五");
    r.department = QStringLiteral("办公室");
    r.reason = QStringLiteral("送货");
    return r;
}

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
    QProcess p;
    p.start(kVisitServer, store + QStringList{QStringLiteral("--add-user"), name, QStringLiteral("--role"), role});
    p.write(QByteArray(password) + "\n");
    p.closeWriteChannel();
    p.waitForFinished(30000);
    return p.exitCode();
}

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
    explicit Client(int port) : http_("127.0.0.1", port) { http_.set_read_timeout(30); }

    Reply get(const QString &path)
    {
        httplib::Headers h;
        if (!cookie_.empty())
            h.emplace("Cookie", cookie_);
        return reply(http_.Get(path.toStdString(), h));
    }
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
    static Reply reply(const httplib::Result &res)
    {
        if (!res)
            return {};
        return {res->status, res->body, res->headers};
    }
    httplib::Client http_;
    std::string cookie_;
};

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
    void SetUp() override
    {
        if (postgres()) {
            static Postgres *cluster = new Postgres; // one cluster for the whole run
            if (!cluster->started())
                GTEST_SKIP() << "PostgreSQL store not tested: " << cluster->why();
            conninfo_ = cluster->freshDatabase();
            store_ = {QStringLiteral("--pg"), conninfo_};
        } else {
            store_ = {QStringLiteral("--db"), dir_.filePath(QStringLiteral("visits.db"))};
        }
        ASSERT_EQ(addUser(store_, QStringLiteral("boss"), "officer-pw", QStringLiteral("officer")), 0);
        ASSERT_EQ(addUser(store_, QStringLiteral("eve"), "viewer-pw", QStringLiteral("viewer")), 0);
    }
    bool postgres() const { return QLatin1String(GetParam()) == QLatin1String("postgres"); }
    std::unique_ptr<ServerProcess> start(const QStringList &extra = {})
    {
        auto s = std::make_unique<ServerProcess>(store_, QStringList{QStringLiteral("--http"), QStringLiteral("0"), QStringLiteral("--gate"),
                                                                     QStringLiteral("127.0.0.1=东门")} + extra);
        EXPECT_NE(s->consolePort(), 0) << s->log().toStdString();
        return s;
    }
    // The audit trail as "name action detail" lines.
    QStringList audit()
    {
        QStringList lines;
        const QByteArray sql = "SELECT Name, Action, Detail FROM console_audit ORDER BY id";
        if (postgres()) {
            PGconn *c = PQconnectdb(conninfo_.toUtf8().constData());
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
        sqlite3_open_v2(store_[1].toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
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

    QTemporaryDir dir_;
    QString conninfo_;
    QStringList store_;
};

INSTANTIATE_TEST_SUITE_P(Stores, ConsoleTest, ::testing::Values("sqlite", "postgres"), [](const auto &info) { return std::string(info.param); });

TEST_P(ConsoleTest, SignInIsRequiredAndWrongPasswordsLockTheName)
{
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
    EXPECT_TRUE(guard.cookie().empty());
    const Reply in = guard.signIn(QStringLiteral("boss"), QStringLiteral("officer-pw"));
    ASSERT_EQ(in.status, 200);
    EXPECT_EQ(in.json().value(QStringLiteral("role")).toString(), QStringLiteral("officer"));
    const std::string setCookie = in.headers.find("Set-Cookie")->second;
    EXPECT_NE(setCookie.find("HttpOnly"), std::string::npos);
    EXPECT_NE(setCookie.find("SameSite=Strict"), std::string::npos);
    EXPECT_EQ(setCookie.find("Secure"), std::string::npos) << "plain HTTP: a Secure cookie would never come back";
    EXPECT_GE(guard.cookie().size(), std::string("gate_console=").size() + 64) << "32 random bytes";
    EXPECT_EQ(guard.get(QStringLiteral("/api/today")).status, 200);

    // The same cookie from another address is refused.
    net::Socket other = net::Socket::tcp();
    other.setReceiveTimeout(5000);
    ASSERT_TRUE(other.bind({net::kLoopback + 1, 0}));
    ASSERT_TRUE(other.connectWithin({net::kLoopback, std::uint16_t(server->consolePort())}, 2000));
    const std::string request = "GET /api/today HTTP/1.1\r\nHost: x\r\nConnection: close\r\nCookie: " + guard.cookie() + "\r\n\r\n";
    other.send(request.data(), long(request.size()));
    char buf[64] = {};
    long n = 0;
    other.receive(buf, sizeof buf - 1, n);
    EXPECT_TRUE(QByteArray(buf).startsWith("HTTP/1.1 401")) << buf;

    // Five wrong passwords lock the name for a minute, even against the right one; others are unaffected.
    Client attacker(server->consolePort());
    for (int i = 0; i < 5; ++i)
        EXPECT_NE(attacker.signIn(QStringLiteral("eve"), QStringLiteral("guess%1").arg(i)).status, 200);
    EXPECT_EQ(attacker.signIn(QStringLiteral("eve"), QStringLiteral("viewer-pw")).status, 429);
    const Reply page = Client(server->consolePort()).signIn(QStringLiteral("eve"), QStringLiteral("viewer-pw"), "/login");
    EXPECT_EQ(page.status, 429);
    EXPECT_TRUE(page.text().contains(QStringLiteral("已锁定")));
    EXPECT_EQ(Client(server->consolePort()).signIn(QStringLiteral("boss"), QStringLiteral("officer-pw")).status, 200);

    // Signing out ends the session.
    EXPECT_EQ(guard.get(QStringLiteral("/api/today")).status, 200);
    httplib::Client raw("127.0.0.1", server->consolePort());
    raw.Post("/api/logout", {{"Cookie", guard.cookie()}}, "bye", "text/plain");
    EXPECT_EQ(guard.get(QStringLiteral("/api/today")).status, 401);

    const QStringList trail = audit();
    EXPECT_TRUE(trail.contains(QStringLiteral("boss sign-in officer")));
    EXPECT_TRUE(trail.contains(QStringLiteral("eve sign-in refused locked")));
    EXPECT_TRUE(trail.contains(QStringLiteral("nobody sign-in refused wrong password")));
}

TEST_P(ConsoleTest, SearchesMaskingPagingAndExport)
{
    auto server = start();
    const int port = server->port();
    // 60 visits today at this gate, and the special ones.
    for (int i = 0; i < 60; ++i)
        ASSERT_TRUE(upload(port, visitOn(kToday, i)));
    visit::VisitRecord hostile = visitOn(QStringLiteral("2024-02-29"), 100);
    hostile.name = QStringLiteral("<i>甲</i>"); // the name slot holds 16 bytes
    hostile.remark = QStringLiteral("=cmd|' /C calc'!A0");
    hostile.organisation = QStringLiteral("@SUM(1)");
    hostile.docNumber = QStringLiteral("11010519491231002x"); // stored as the desk sent it
    hostile.plate = QStringLiteral("京a·123-45");
    ASSERT_TRUE(upload(port, hostile));
    visit::VisitRecord older = visitOn(QStringLiteral("2019-06-01"), 101);
    older.name = QStringLiteral("张三丰");
    ASSERT_TRUE(upload(port, older));
    visit::VisitRecord namesake = visitOn(QStringLiteral("2019-06-02"), 102);
    namesake.name = QStringLiteral("张三");
    ASSERT_TRUE(upload(port, namesake));

    Client officer(server->consolePort()), viewer(server->consolePort());
    ASSERT_EQ(officer.signIn(QStringLiteral("boss"), QStringLiteral("officer-pw")).status, 200);
    ASSERT_EQ(viewer.signIn(QStringLiteral("eve"), QStringLiteral("viewer-pw")).status, 200);

    auto total = [&](Client &c, const std::vector<std::pair<const char *, QString>> &params) {
        return c.get(query(QStringLiteral("/api/visits"), params)).json().value(QStringLiteral("total")).toInt(-1);
    };
    const QString decade = QStringLiteral("2010-01-01");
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
    EXPECT_EQ(officer.get(query(QStringLiteral("/api/visits"), {{"from", QStringLiteral("2020-13-01")}})).status, 400);
    EXPECT_EQ(officer.get(query(QStringLiteral("/api/visits"), {{"from", kToday}, {"to", QStringLiteral("2001-01-01")}})).status, 400);

    // Paging: 50 a page, newest first, the rest on page 2.
    const QJsonObject first = officer.get(QStringLiteral("/api/visits")).json();
    EXPECT_EQ(first.value(QStringLiteral("pages")).toInt(), 2);
    const QJsonArray page1 = first.value(QStringLiteral("visits")).toArray();
    ASSERT_EQ(page1.size(), 50);
    EXPECT_EQ(page1[0].toObject().value(QStringLiteral("name")).toString(), QStringLiteral("访客59"));
    const QJsonArray page2 = officer.get(QStringLiteral("/api/visits?page=2")).json().value(QStringLiteral("visits")).toArray();
    ASSERT_EQ(page2.size(), 10);
    EXPECT_EQ(page2[9].toObject().value(QStringLiteral("name")).toString(), QStringLiteral("访客0"));
    const Reply searchPage = officer.get(QStringLiteral("/search?page=2"));
    EXPECT_TRUE(searchPage.text().contains(QStringLiteral("共 <b>60</b> 条，第 2 / 2 页")));
    EXPECT_TRUE(searchPage.text().contains(QStringLiteral("href=\"/search?from=%1&amp;to=%1\">1</a>").arg(kToday)));

    // Officers see numbers whole, viewers masked: API, page and export alike.
    const auto hostileQuery = std::vector<std::pair<const char *, QString>>{{"from", decade}, {"to", kToday}, {"plate", QStringLiteral("京A12345")}};
    const QJsonObject asOfficer = officer.get(query(QStringLiteral("/api/visits"), hostileQuery)).json()[QStringLiteral("visits")].toArray()[0].toObject();
    const QJsonObject asViewer = viewer.get(query(QStringLiteral("/api/visits"), hostileQuery)).json()[QStringLiteral("visits")].toArray()[0].toObject();
    EXPECT_EQ(asOfficer.value(QStringLiteral("docNumber")).toString(), QStringLiteral("11010519491231002x"));
    EXPECT_EQ(asViewer.value(QStringLiteral("docNumber")).toString(), QStringLiteral("110105********002x"));
    EXPECT_EQ(asViewer.value(QStringLiteral("gateName")).toString(), QStringLiteral("东门"));
    const QString id = QString::number(asOfficer.value(QStringLiteral("id")).toInteger());
    const Reply visitAsViewer = viewer.get(QStringLiteral("/visit/") + id);
    EXPECT_TRUE(visitAsViewer.text().contains(QStringLiteral("110105********002x")));
    EXPECT_FALSE(visitAsViewer.text().contains(QStringLiteral("11010519491231002x")));
    EXPECT_TRUE(officer.get(QStringLiteral("/visit/") + id).text().contains(QStringLiteral("11010519491231002x")));
    EXPECT_EQ(officer.get(QStringLiteral("/api/visits/999999")).status, 404);

    // Stored values are text on every page.
    for (const QString &path : {QStringLiteral("/visit/") + id, query(QStringLiteral("/search"), hostileQuery)}) {
        const QString page = officer.get(path).text();
        EXPECT_FALSE(page.contains(QStringLiteral("<i>"))) << path.toStdString();
        EXPECT_TRUE(page.contains(QStringLiteral("&lt;i&gt;甲&lt;/i&gt;"))) << path.toStdString();
    }

    // Export: UTF-8 with a byte-order mark, formulas made inert, masked for viewers.
    const Reply csv = viewer.get(query(QStringLiteral("/export.csv"), {{"from", decade}, {"to", kToday}}));
    ASSERT_EQ(csv.status, 200);
    EXPECT_EQ(csv.headers.find("Content-Type")->second, "text/csv; charset=utf-8");
    EXPECT_EQ(csv.body.substr(0, 3), "\xEF\xBB\xBF");
    const QStringList lines = QString::fromUtf8(csv.body.substr(3)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    EXPECT_EQ(lines.size(), 1 + 63);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("\"流水号\",\"日期\"")));
    const QString hostileLine = lines.filter(QStringLiteral("<i>甲</i>")).value(0);
    EXPECT_TRUE(hostileLine.contains(QStringLiteral("\"'=cmd|' /C calc'!A0\""))) << hostileLine.toStdString();
    EXPECT_TRUE(hostileLine.contains(QStringLiteral("\"'@SUM(1)\""))) << hostileLine.toStdString();
    EXPECT_TRUE(hostileLine.contains(QStringLiteral("\"110105********002x\""))) << hostileLine.toStdString();
    EXPECT_FALSE(csv.text().contains(QStringLiteral("44052418800101")));

    // 今日 counts per gate and hour.
    const QJsonObject today = officer.get(QStringLiteral("/api/today")).json();
    EXPECT_EQ(today.value(QStringLiteral("total")).toInt(), 60);
    EXPECT_EQ(today.value(QStringLiteral("hours")).toArray()[0].toObject().value(QStringLiteral("hour")).toInt(), 9);
    EXPECT_TRUE(officer.get(QStringLiteral("/today")).text().contains(QStringLiteral("今日共 <b>60</b> 人次来访")));

    const QStringList trail = audit();
    EXPECT_FALSE(trail.filter(QRegularExpression(QStringLiteral("^boss search .*plate=.* → 1$"))).isEmpty()) << trail.join('\n').toStdString();
    EXPECT_FALSE(trail.filter(QRegularExpression(QStringLiteral("^eve export from=2010-01-01"))).isEmpty());
    EXPECT_TRUE(trail.contains(QStringLiteral("eve visit ") + id));
}

TEST_P(ConsoleTest, RemovedUsersLoseTheirSessions)
{
    auto server = start();
    Client viewer(server->consolePort());
    ASSERT_EQ(viewer.signIn(QStringLiteral("eve"), QStringLiteral("viewer-pw")).status, 200);
    QProcess remove;
    remove.start(kVisitServer, store_ + QStringList{QStringLiteral("--remove-user"), QStringLiteral("eve")});
    ASSERT_TRUE(remove.waitForFinished(30000));
    EXPECT_EQ(remove.exitCode(), 0);
    EXPECT_EQ(viewer.get(QStringLiteral("/api/today")).status, 401);
    remove.start(kVisitServer, store_ + QStringList{QStringLiteral("--remove-user"), QStringLiteral("eve")});
    remove.waitForFinished(30000);
    EXPECT_EQ(remove.exitCode(), 1) << "no such user";
}

} // namespace
