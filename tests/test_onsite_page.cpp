// The console's 在场 page over loopback on both stores: the gates' tables filled directly through
// the store's SQL layer, the console served on port 0, its page, JSON, print and CSV read with an
// HTTP client as an officer and as a viewer.
#include "ServerStore.h"
#include "server/console/Console.h"
#include "server/console/OnSitePages.h"
#include "server/store/Schema.h"
#include "server/store/SqlDb.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <tuple>

namespace {

using namespace server;
using console::GateContact;
using console::InsideVisit;

// One HTTP answer as the tests read it; a request that got no response at all leaves the default,
// so status stays 0 and body empty, and status checks fail instead of crashing.
struct Reply {
    int status = 0;
    std::string body;
    httplib::Headers headers;
    // A body that is not a JSON object, such as an HTML page or an empty reply, parses to an empty
    // object, so later value() lookups read as undefined and the expectation fails with a
    // comparison.
    QJsonObject json() const { return QJsonDocument::fromJson(QByteArray::fromStdString(body)).object(); }
    QString text() const { return QString::fromStdString(body); }
    std::string header(const char *name) const
    {
        const auto it = headers.find(name);
        // A missing header reads as an empty string, which lets the tests compare header values
        // directly without checking presence first.
        return it == headers.end() ? std::string() : it->second;
    }
};

// One browser's worth of console: its own session cookie.
class Client {
public:
    // Each Client holds its own connection to the loopback address and its own cookie, so several
    // signed-in sessions and an anonymous one can run side by side against the same console.
    explicit Client(int port) : http_("127.0.0.1", port) { http_.set_read_timeout(30); }
    Reply get(const QString &path)
    {
        httplib::Headers h;
        // The cookie is sent only once signIn has succeeded, so a Client that never signs in is
        // the anonymous visitor used for the 401 and redirect checks.
        if (!cookie_.empty())
            h.emplace("Cookie", cookie_);
        const auto res = http_.Get(path.toStdString(), h);
        // A null result from httplib (refused, timed out) becomes the default Reply with status 0.
        return res ? Reply{res->status, res->body, res->headers} : Reply{};
    }
    bool signIn(const char *name, const char *password)
    {
        // On failure the cookie is left as it was and false is returned, so callers wrap this in
        // ASSERT_TRUE before any signed-in request.
        const std::optional<std::string> session = consoleSession(http_, name, password);
        if (!session)
            return false;
        cookie_ = *session;
        return true;
    }

private:
    httplib::Client http_;
    std::string cookie_;
};

// Converts to UTC and prints with milliseconds, e.g. "2026-03-01T08:00:00.000Z", the text form
// written to the contact and event rows and compared against by the stale checks.
QString utcText(const QDateTime &t) { return t.toUTC().toString(Qt::ISODateWithMs); }

// Percent-encodes the UTF-8 bytes of a gate name for a query string; the result is pure ASCII, so
// reading it back as Latin-1 loses nothing.
QString encoded(const QString &s) { return QString::fromLatin1(QUrl::toPercentEncoding(s)); }

// A fresh store (SQLite file or PostgreSQL database) with an officer and a viewer, and a console
// on it with 在场's overdue hours set to 2.
class OnSitePageTest : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp, and the test body is then skipped too, so a store that is
        // not ready never reaches the user setup below.
        if (!store_.ready())
            GTEST_SKIP() << store_.why();
        // Two users with different roles: "boss" as officer and "eve" as viewer; each addUser must
        // finish and return status 0, or the test stops here.
        for (const auto &[name, password, role] : {std::tuple{"boss", "officer-pw", "officer"}, std::tuple{"eve", "viewer-pw", "viewer"}}) {
            const ServerRun r = store_.addUser(QLatin1String(name), password, QLatin1String(role));
            ASSERT_TRUE(r.finished);
            ASSERT_EQ(r.status, 0) << r.err.toStdString();
        }
        // A second, direct SQL connection to the same store, through which the helpers below write
        // the gates' tables as if the gates had sent them.
        db_ = sql::open(store_.where());
    }

    void startConsole(int overdueHours = 2)
    {
        console::ConsoleOptions o;
        // Port 0 lets the system pick a free port; port() reads back the one chosen, so
        // startConsole must run before any Client is built.
        o.httpPort = 0;
        o.overdueHours = overdueHours;
        console_ = std::make_unique<console::Console>(o, QStringLiteral("127.0.0.1"), store_.where());
        console_->start();
    }
    int port() const { return console_->port(); }

    // The audit trail as "name action detail" lines: the console is stopped first, so that it
    // has written everything it queued.
    QStringList audit()
    {
        // Destroying the console is what makes it write what it queued; after audit() console_ is
        // null, so port() and any further request must not follow it.
        console_.reset();
        QStringList lines;
        // Ordering by id gives the lines in the order the console recorded them; each row's
        // columns are joined with single spaces.
        for (const auto &r : db_->query(QStringLiteral("SELECT Name, Action, Detail FROM console_audit ORDER BY id")))
            lines << r.join(QLatin1Char(' '));
        return lines;
    }

    // A row here is what makes a gate count as having an account; gates with contacts or visits
    // but no row here (南门, 旧门) are the revoked ones.
    void account(const QString &gate)
    {
        db_->exec(QStringLiteral("INSERT INTO gate_accounts (Name, TokenHash, Created) VALUES (?, ?, ?)"),
                  {gate, QStringLiteral("hash-") + gate, QStringLiteral("2026-01-01T00:00:00Z")});
    }
    // LastSeq is fixed at 1; the interval decides staleness, which the bound tests below show to
    // be silence of more than three intervals.
    void contact(const QString &gate, const QDateTime &last, int interval)
    {
        db_->exec(QStringLiteral("INSERT INTO gate_contacts (Gate, LastContact, IntervalSeconds, LastSeq) VALUES (?, ?, ?, 1)"),
                  {gate, utcText(last), QString::number(interval)});
    }
    // A visit as a gate's events leave it: the visit's fields in Body, the state beside them.
    void visit(const QString &gate, const QString &serial, const QDateTime &arrival, const char *state = "inside", const QString &name = {},
               const QString &number = QStringLiteral("11010519491231002X"))
    {
        // Date and time come from the arrival's local clock, "yyyy-MM-dd" and "HH:mm:ss", the same
        // text the API later returns as date and arrival.
        const QString date = arrival.date().toString(Qt::ISODate), time = arrival.time().toString(QStringLiteral("HH:mm:ss"));
        // The name defaults to "访客" plus the serial, e.g. "访客e1", so page checks can find each row
        // by name; leaving is empty only for state "inside", any other state gets "12:00:00".
        const QJsonObject body{{"serial", serial},
                               {"date", date},
                               {"name", name.isEmpty() ? QStringLiteral("访客") + serial : name},
                               {"sex", "男"},
                               {"organisation", "顺达物流"},
                               {"docKind", "身份证"},
                               {"docNumber", number},
                               {"plate", "京A·12345"},
                               {"companions", "2"},
                               {"visitedPerson", "刘洋"},
                               {"department", "保卫处"},
                               {"reason", "送货"},
                               {"remark", ""},
                               {"arrival", time},
                               {"leaving", QLatin1String(state) == QLatin1String("inside") ? "" : "12:00:00"}};
        // Arrival and Leaving are written both as columns and inside Body; Updated is the current
        // UTC time.
        db_->exec(QStringLiteral("INSERT INTO gate_visits (Gate, Vdate, Vid, State, Seq, Arrival, Leaving, Body, Updated) VALUES (?, ?, ?, ?, 1, ?, ?, ?, ?)"),
                  {gate, date, serial, QLatin1String(state), time, body.value(QStringLiteral("leaving")).toString(),
                   QString::fromUtf8(QJsonDocument(body).toJson(QJsonDocument::Compact)), utcText(QDateTime::currentDateTimeUtc())});
    }
    void event(const QString &gate, int seq, const char *kind, const QString &received, const QJsonObject &extra)
    {
        // Default body: id "ev-<seq>" and "at" minute seq % 60 padded to two digits, e.g. seq 5
        // gives "2026-03-01T08:05:00" and seq 61 gives "…T08:01:00".
        QJsonObject body{{"id", QStringLiteral("ev-%1").arg(seq)}, {"seq", seq}, {"kind", kind}, {"at", QStringLiteral("2026-03-01T08:%1:00").arg(seq % 60, 2, 10, QLatin1Char('0'))}, {"guard", "王刚"}};
        // QJsonObject::insert replaces an existing key, so extra can override any default,
        // including id or kind.
        for (auto it = extra.begin(); it != extra.end(); ++it)
            body.insert(it.key(), it.value());
        db_->exec(QStringLiteral("INSERT INTO gate_events (Gate, EventId, Seq, Kind, At, Received, Body) VALUES (?, ?, ?, ?, ?, ?, ?)"),
                  {gate, body.value(QStringLiteral("id")).toString(), QString::number(seq), QLatin1String(kind), body.value(QStringLiteral("at")).toString(), received,
                   QString::fromUtf8(QJsonDocument(body).toJson(QJsonDocument::Compact))});
    }

    // Built from the test parameter before SetUp, so ready() and why() reflect the store named by
    // "sqlite" or "postgres".
    ServerStore store_{GetParam()};
    std::unique_ptr<sql::Db> db_;
    std::unique_ptr<console::Console> console_;
};

// The name generator appends the store name to each test, so a failure shows which store it came
// from.
INSTANTIATE_TEST_SUITE_P(Stores, OnSitePageTest, ::testing::Values("sqlite", "postgres"), [](const auto &info) { return std::string(info.param); });

// Each row's value goes through QVariant to text, so booleans read "true"/"false", numbers their
// digits, and a missing key an empty string.
QStringList field(const QJsonArray &rows, const char *key)
{
    QStringList out;
    for (const auto &r : rows)
        out << r.toObject().value(QLatin1String(key)).toVariant().toString();
    return out;
}

// Returns the first gate object with that name, or an empty object whose lookups then read as 0,
// false and null.
QJsonObject gateNamed(const QJsonObject &onsite, const QString &gate)
{
    for (const auto &g : onsite.value(QStringLiteral("gates")).toArray())
        if (g.toObject().value(QStringLiteral("gate")).toString() == gate)
            return g.toObject();
    return {};
}

// The page section of one gate: from its heading to the next card.
QString sectionOf(const QString &page, const QString &gate)
{
    // The heading is matched with a trailing space so one gate's name does not match a longer
    // heading that begins with it.
    const int at = page.indexOf(QStringLiteral("<h2>%1 ").arg(gate));
    // When no card follows, indexOf gives -1, the length turns negative and mid returns everything
    // from the heading to the end of the page.
    return at < 0 ? QString() : page.mid(at, page.indexOf(QStringLiteral("<div class=\"card"), at) - at);
}

TEST_P(OnSitePageTest, WhoIsInsidePerGateNewestFirstWithOverdueAndStaleGates)
{
    // Visits are written from local time and contacts via utcText, so one "now" serves both the
    // overdue and the stale checks.
    const QDateTime now = QDateTime::currentDateTime();
    for (const char *gate : {"东门", "北门", "西门"})
        account(QString::fromUtf8(gate));
    // Heard from 2 seconds ago with a 10-second interval: far inside three intervals (30 s), so
    // not stale.
    contact(QStringLiteral("东门"), now.addSecs(-2), 10);
    contact(QStringLiteral("北门"), now.addSecs(-100), 10);  // silent past three intervals
    contact(QStringLiteral("南门"), now.addSecs(-100), 60);  // revoked, but someone is still inside; within its intervals
    contact(QStringLiteral("旧门"), now.addSecs(-100), 10);  // revoked, nobody inside: not listed
    // With overdue hours 2, e1 (one hour ago) is the only inside visit not overdue; e2 (three
    // hours) and the 2020 and 2019 visits all are.
    visit(QStringLiteral("东门"), QStringLiteral("e1"), now.addSecs(-3600));
    visit(QStringLiteral("东门"), QStringLiteral("e2"), now.addSecs(-3 * 3600));
    visit(QStringLiteral("东门"), QStringLiteral("e3"), QDateTime(QDate(2020, 5, 1), QTime(23, 59, 59)));
    // e4 and e5 are not in state "inside", so they are left out of every count and list below.
    visit(QStringLiteral("东门"), QStringLiteral("e4"), now.addSecs(-60), "gone");
    visit(QStringLiteral("东门"), QStringLiteral("e5"), now.addSecs(-60), "saved");
    visit(QStringLiteral("北门"), QStringLiteral("n1"), QDateTime(QDate(2020, 5, 2), QTime(0, 0, 1)));
    visit(QStringLiteral("南门"), QStringLiteral("s1"), QDateTime(QDate(2019, 1, 1), QTime(9, 0, 0)));
    startConsole();
    Client officer(port());
    ASSERT_TRUE(officer.signIn("boss", "officer-pw"));

    const QJsonObject all = officer.get(QStringLiteral("/api/onsite")).json();
    // Five inside: e1, e2, e3 at 东门, n1 at 北门 and s1 at the revoked 南门.
    EXPECT_EQ(all.value(QStringLiteral("total")).toInt(), 5);
    const QJsonArray visitors = all.value(QStringLiteral("visitors")).toArray();
    // n1 (2020-05-02 00:00:01) comes before e3 (2020-05-01 23:59:59) although its time of day is
    // smaller, which shows the date is compared first.
    EXPECT_EQ(field(visitors, "serial"), (QStringList{"e1", "e2", "n1", "e3", "s1"})) << "newest arrival first: by date, then time";
    EXPECT_EQ(field(visitors, "overdue"), (QStringList{"false", "true", "true", "true", "true"}));
    EXPECT_EQ(field(visitors, "gate"), (QStringList{"东门", "东门", "北门", "东门", "南门"}));
    const QJsonObject first = visitors[0].toObject();
    const std::pair<const char *, const char *> shown[] = {{"name", "访客e1"}, {"docNumber", "11010519491231002X"}, {"plate", "京A·12345"},
                                                           {"companions", "2"}, {"visitedPerson", "刘洋"}, {"department", "保卫处"}};
    for (const auto &[key, value] : shown)
        EXPECT_EQ(first.value(QLatin1String(key)).toString(), QString::fromUtf8(value)) << key;
    // Date and arrival joined by a space reproduce the local time the row was written from, to the
    // second.
    EXPECT_EQ(first.value(QStringLiteral("date")).toString() + QLatin1Char(' ') + first.value(QStringLiteral("arrival")).toString(),
              now.addSecs(-3600).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));

    // Each gate: its count, its last contact, and whether its list may be incomplete.
    EXPECT_EQ(field(all.value(QStringLiteral("gates")).toArray(), "gate"), (QStringList{"东门", "北门", "南门", "西门"})) << "by name";
    // Expected state per gate: 西门 has an account but no contact row, so it is never contacted and
    // stale; 南门 has no account but is listed because s1 is inside; 旧门 has neither account nor
    // visitor and is absent.
    struct GateCase {
        const char *gate;
        int inside;
        bool account, contacted, stale;
    } gates[] = {
        {"东门", 3, true, true, false},
        {"北门", 1, true, true, true},
        {"南门", 1, false, true, false},
        {"西门", 0, true, false, true},
    };
    for (const GateCase &c : gates) {
        const QJsonObject g = gateNamed(all, QString::fromUtf8(c.gate));
        EXPECT_EQ(g.value(QStringLiteral("inside")).toInt(), c.inside) << c.gate;
        EXPECT_EQ(g.value(QStringLiteral("account")).toBool(), c.account) << c.gate;
        EXPECT_EQ(g.value(QStringLiteral("contacted")).toBool(), c.contacted) << c.gate;
        EXPECT_EQ(g.value(QStringLiteral("stale")).toBool(), c.stale) << c.gate;
        // lastContact is JSON null exactly when the gate never made contact.
        EXPECT_EQ(g.value(QStringLiteral("lastContact")).isNull(), !c.contacted) << c.gate;
    }
    // Only the end of the text is checked, since the number of seconds in front depends on how
    // long setup took.
    EXPECT_TRUE(gateNamed(all, QStringLiteral("北门")).value(QStringLiteral("staleText")).toString().endsWith(QStringLiteral("秒未联系，名单可能不全")));

    // One gate only.
    const QJsonObject north = officer.get(QStringLiteral("/api/onsite?gate=") + encoded(QStringLiteral("北门"))).json();
    // The gate filter narrows both the visitor list and the gates list to the one gate.
    EXPECT_EQ(field(north.value(QStringLiteral("visitors")).toArray(), "serial"), QStringList{"n1"});
    EXPECT_EQ(field(north.value(QStringLiteral("gates")).toArray(), "gate"), QStringList{"北门"});

    // The page: overdue rows in red, the stale and the silent gates marked, each in its section.
    const QString page = officer.get(QStringLiteral("/onsite")).text();
    // The summary's hour figure is the overdueHours passed to startConsole.
    EXPECT_TRUE(page.contains(QStringLiteral("在场共 <b>5</b> 人，其中 <b class=\"overdue\">4</b> 人超过 2 小时")));
    const QString east = sectionOf(page, QStringLiteral("东门"));
    // Overdue rows carry the class on their tr; here e2 and e3.
    EXPECT_EQ(east.count(QStringLiteral("<tr class=\"overdue\">")), 2) << east.toStdString();
    // Plain "<tr>" appears for the heading row and for e1, the one visitor within two hours.
    EXPECT_EQ(east.count(QStringLiteral("<tr>")), 2) << "the heading and the one not overdue";
    // Within a section rows keep the newest-first order.
    EXPECT_TRUE(east.indexOf(QStringLiteral("访客e1")) < east.indexOf(QStringLiteral("访客e2")));
    EXPECT_FALSE(east.contains(QStringLiteral("名单可能不全")));
    EXPECT_TRUE(sectionOf(page, QStringLiteral("北门")).contains(QStringLiteral("秒未联系，名单可能不全")));
    EXPECT_TRUE(page.contains(QStringLiteral("从未联系，名单可能不全"))) << "西门 in the gates' table";
    EXPECT_FALSE(page.contains(QStringLiteral("旧门")));
    EXPECT_FALSE(page.contains(QStringLiteral("访客e4")) || page.contains(QStringLiteral("访客e5")));
    // The navigation marks the current page's link with class "on".
    EXPECT_TRUE(page.contains(QStringLiteral("<a href=\"/onsite\" class=\"on\">在场</a>")));

    // A visitor who leaves is off at the next look.
    db_->exec(QStringLiteral("UPDATE gate_visits SET State = 'gone', Seq = 2 WHERE Vid = 'e1'"));
    // The console sees the changed row at the next request without restarting, so the list is read
    // fresh on each look.
    EXPECT_EQ(field(officer.get(QStringLiteral("/api/onsite")).json().value(QStringLiteral("visitors")).toArray(), "serial"),
              (QStringList{"e2", "n1", "e3", "s1"}));
}

TEST_P(OnSitePageTest, ViewersSeeNumbersMaskedEverywhereAndEveryLookIsAudited)
{
    account(QStringLiteral("东门"));
    contact(QStringLiteral("东门"), QDateTime::currentDateTime(), 10);
    // The name carries a spreadsheet formula and markup, used below to check HTML escaping on the
    // pages and the apostrophe prefix in the CSV.
    visit(QStringLiteral("东门"), QStringLiteral("v1"), QDateTime::currentDateTime().addSecs(-60), "inside", QStringLiteral("=HYPERLINK(\"x\")<b>"));
    // A blocklist event with its own visitor number, to show that masking covers the blocklist
    // part as well as the visit lists.
    event(QStringLiteral("东门"), 1, "blocklist", QStringLiteral("2026-03-01T00:00:01.000Z"),
          {{"outcome", "stopped"}, {"by", "number"}, {"entryReason", "闹事"}, {"site", true},
           {"visitor", QJsonObject{{"name", "赵六"}, {"docNumber", "440524188001010014"}, {"plate", ""}}}, {"reason", ""}});
    startConsole();
    Client officer(port()), viewer(port()), anonymous(port());
    ASSERT_TRUE(officer.signIn("boss", "officer-pw"));
    ASSERT_TRUE(viewer.signIn("eve", "viewer-pw"));

    // The JSON and CSV API paths answer 401 to a request without a session, while the HTML pages
    // redirect to the login page.
    for (const char *path : {"/api/onsite", "/api/onsite.csv"})
        EXPECT_EQ(anonymous.get(QLatin1String(path)).status, 401) << path;
    for (const char *path : {"/onsite", "/onsite/print", "/onsite.csv"}) {
        const Reply r = anonymous.get(QLatin1String(path));
        EXPECT_EQ(r.status, 303) << path;
        EXPECT_EQ(r.header("Location"), "/login") << path;
    }

    // Masking keeps the first six and last four characters and puts eight stars between: 6 + 8 + 4
    // = 18, the length of the number.
    const QString whole = QStringLiteral("11010519491231002X"), masked = QStringLiteral("110105********002X");
    const QString blockWhole = QStringLiteral("440524188001010014"), blockMasked = QStringLiteral("440524********0014");
    for (const char *path : {"/onsite", "/api/onsite", "/onsite/print", "/onsite.csv"}) {
        // Each path is fetched once as viewer and once as officer; these fetches are among the
        // looks counted in the audit lines at the end.
        const QString asViewer = viewer.get(QLatin1String(path)).text(), asOfficer = officer.get(QLatin1String(path)).text();
        EXPECT_TRUE(asViewer.contains(masked)) << path;
        EXPECT_FALSE(asViewer.contains(whole)) << path;
        EXPECT_TRUE(asOfficer.contains(whole)) << path;
        EXPECT_FALSE(asViewer.contains(blockWhole)) << path;
        // Stored values are text on the pages.
        if (QLatin1String(path) == QLatin1String("/onsite") || QLatin1String(path) == QLatin1String("/onsite/print")) {
            // Seeing ")<b>" raw would mean the stored name reached the page as markup; the
            // expected form has quotes and angle brackets as HTML entities.
            EXPECT_FALSE(asOfficer.contains(QStringLiteral(")<b>"))) << path;
            EXPECT_TRUE(asOfficer.contains(QStringLiteral("=HYPERLINK(&quot;x&quot;)&lt;b&gt;"))) << path;
        }
    }
    // The blocklist events: the visitor masked as the lists are.
    const QJsonObject ev = viewer.get(QStringLiteral("/api/onsite")).json().value(QStringLiteral("blocklist")).toArray()[0].toObject();
    EXPECT_EQ(ev.value(QStringLiteral("visitor")).toObject().value(QStringLiteral("docNumber")).toString(), blockMasked);
    EXPECT_TRUE(viewer.get(QStringLiteral("/onsite")).text().contains(blockMasked));
    EXPECT_TRUE(officer.get(QStringLiteral("/onsite")).text().contains(blockWhole));

    // The CSV: UTF-8 with a byte-order mark, a heading and one line a visitor, formulas inert.
    const Reply csv = viewer.get(QStringLiteral("/onsite.csv"));
    // The CSV is served as an attachment whose file name starts with "onsite-".
    EXPECT_EQ(csv.header("Content-Type"), "text/csv; charset=utf-8");
    EXPECT_NE(csv.header("Content-Disposition").find("attachment; filename=\"onsite-"), std::string::npos);
    // The first three bytes are the UTF-8 byte-order mark; the rest is decoded on its own.
    ASSERT_EQ(csv.body.substr(0, 3), "\xEF\xBB\xBF");
    // Lines end in CRLF; empty parts are dropped so a final CRLF does not count as a third line.
    const QStringList lines = QString::fromUtf8(csv.body.substr(3)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("\"门岗\",\"访客姓名\",\"访客单位\",\"证件号码\",\"车牌号\",\"随访人员\",\"被访人姓名\",\"被访部门\",\"日期\",\"来访时间\"")))
        << lines[0].toStdString();
    // Fields are quoted with inner quotes doubled, the value that begins with "=" gets a leading
    // apostrophe, and the viewer's CSV has the masked number.
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("\"东门\",\"'=HYPERLINK(\"\"x\"\")<b>\",\"顺达物流\",\"%1\"").arg(masked))) << lines[1].toStdString();

    // The open page's own refreshes: recorded once a few minutes, not every few seconds; a
    // refresh with no recent look recorded is recorded.
    Client wall(port());
    // A fresh session for the same viewer, used only for the page's automatic refreshes.
    ASSERT_TRUE(wall.signIn("eve", "viewer-pw"));
    // Three refreshes in a row each answer 200, but the checks below expect a single refresh line
    // in the trail.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(wall.get(QStringLiteral("/onsite?refresh=1")).status, 200);
    // audit() stops the console; no request may follow.
    const QStringList trail = audit();
    const QString all = trail.join(QLatin1Char('\n'));
    // Each expected line must match a whole audit line, so every kind of look by both users
    // appears at least once.
    for (const char *line : {"eve onsite page → 1", "eve onsite json → 1", "eve onsite print → 1", "eve onsite-export csv → 1", "boss onsite page → 1",
                             "boss onsite json → 1", "boss onsite print → 1", "boss onsite-export csv → 1", "eve onsite page refresh → 1"})
        EXPECT_TRUE(trail.contains(QString::fromUtf8(line))) << line << "\n" << all.toStdString();
    EXPECT_EQ(trail.filter(QStringLiteral("refresh")).size(), 1) << all.toStdString();
    // "page refresh" lines do not contain "page →", so this counts only ordinary page views: the
    // viewer's two at the loop and after the JSON check.
    EXPECT_EQ(trail.filter(QStringLiteral("eve onsite page →")).size(), 2) << "each view of the page";
}

TEST_P(OnSitePageTest, BlocklistEventsNewestFirstTheLatestFifty)
{
    const char *outcomes[] = {"stopped", "warned", "overridden"};
    // Events 0 to 54: odd ones at 东门 matched by plate from the gate's own list, even ones at 北门 by
    // number from the site list; outcomes cycle stopped, warned, overridden, and only overridden
    // ones (i % 3 == 2) carry a reason.
    for (int i = 0; i < 55; ++i)
        event(i % 2 ? QStringLiteral("东门") : QStringLiteral("北门"), i, "blocklist", QStringLiteral("2026-03-01T08:%1:00.000Z").arg(i, 2, 10, QLatin1Char('0')),
              {{"outcome", outcomes[i % 3]}, {"by", i % 2 ? "plate" : "number"}, {"entryReason", QStringLiteral("原因%1").arg(i)}, {"site", i % 2 == 0},
               {"visitor", QJsonObject{{"name", QStringLiteral("访客%1").arg(i)}, {"docNumber", ""}, {"plate", "京A·12345"}}},
               {"reason", i % 3 == 2 ? QStringLiteral("主管同意") : QString()}});
    // A later event of another kind, which must not appear among the blocklist entries.
    event(QStringLiteral("东门"), 99, "registered", QStringLiteral("2026-03-01T09:00:00.000Z"), {{"visit", QJsonObject{{"name", "不是黑名单"}}}});
    startConsole();
    Client officer(port());
    ASSERT_TRUE(officer.signIn("boss", "officer-pw"));
    const QJsonArray events = officer.get(QStringLiteral("/api/onsite")).json().value(QStringLiteral("blocklist")).toArray();
    // Capped at 50: events 54 down to 5 are kept, 0 to 4 dropped.
    ASSERT_EQ(events.size(), 50);
    EXPECT_EQ(events[0].toObject().value(QStringLiteral("visitor")).toObject().value(QStringLiteral("name")).toString(), QStringLiteral("访客54"));
    EXPECT_EQ(events[49].toObject().value(QStringLiteral("visitor")).toObject().value(QStringLiteral("name")).toString(), QStringLiteral("访客5"));
    // 54 % 3 = 0 is stopped, 53 % 3 = 2 is overridden, 52 % 3 = 1 is warned, which gives the three
    // labels in this order.
    EXPECT_EQ(field(events, "outcomeText").mid(0, 3), (QStringList{"拦截", "放行", "提醒"})) << "54, 53, 52";
    // events[1] is event 53, an override, so it carries the reason.
    EXPECT_EQ(events[1].toObject().value(QStringLiteral("reason")).toString(), QStringLiteral("主管同意"));
    const QString page = officer.get(QStringLiteral("/onsite")).text();
    EXPECT_FALSE(page.contains(QStringLiteral("不是黑名单")));
    // The "<" after the name tells visitor 4, which is dropped, apart from visitors 40 to 49 and
    // 54, which are shown.
    EXPECT_FALSE(page.contains(QStringLiteral("访客4<")));
    // The two match labels come from even events (by number, site list) and odd ones (by plate,
    // gate's list).
    for (const char *text : {"访客54", "拦截", "提醒", "放行", "主管同意", "证件号码（全场名单）", "车牌号（本门岗名单）"})
        EXPECT_TRUE(page.contains(QString::fromUtf8(text))) << text;
}

// 在场 runs its own script, under a policy that allows that script and nothing else; the other
// pages keep the console's policy without scripts.
TEST_P(OnSitePageTest, OnlyTheOnSitePagesRunTheConsolesOwnScript)
{
    startConsole();
    Client officer(port());
    ASSERT_TRUE(officer.signIn("boss", "officer-pw"));
    for (const char *path : {"/onsite", "/onsite/print"}) {
        const Reply r = officer.get(QLatin1String(path));
        // Exactly one policy header, equal to the policy the console exposes for these pages.
        EXPECT_EQ(r.headers.count("Content-Security-Policy"), 1u) << path;
        EXPECT_EQ(r.header("Content-Security-Policy"), console::onSitePolicy()) << path;
        EXPECT_TRUE(r.text().contains(QStringLiteral("<script src=\"/onsite.js\" defer></script>"))) << path;
        // The page loads its script from a file and carries no inline script block.
        EXPECT_FALSE(r.text().contains(QStringLiteral("<script>"))) << path;
    }
    for (const char *path : {"/today", "/search", "/api/onsite"}) {
        const Reply r = officer.get(QLatin1String(path));
        EXPECT_EQ(r.headers.count("Content-Security-Policy"), 1u) << path;
        // The other pages and the JSON answer keep a policy that names no script-src at all.
        EXPECT_EQ(r.header("Content-Security-Policy").find("script-src"), std::string::npos) << path;
    }
    // Fetched by a client that never signed in, so the script is served without a session.
    const Reply script = Client(port()).get(QStringLiteral("/onsite.js"));
    EXPECT_EQ(script.status, 200);
    EXPECT_EQ(script.header("Content-Type"), "text/javascript; charset=utf-8");
    EXPECT_EQ(script.header("X-Content-Type-Options"), "nosniff");
    const std::string policy = console::onSitePolicy();
    for (const char *kept : {"default-src 'none'", "frame-ancestors 'none'", "base-uri 'none'", "form-action 'self'"})
        EXPECT_NE(policy.find(kept), std::string::npos) << kept;
    EXPECT_EQ(policy.find("unsafe-eval"), std::string::npos);
    EXPECT_EQ(policy.find("script-src 'unsafe-inline'"), std::string::npos);
}

TEST(OnSiteRules, OverdueAndStaleAtTheirBounds)
{
    // A fixed local noon, so each case's arrival is a set distance before it.
    const QDateTime now(QDate(2026, 3, 1), QTime(12, 0, 0));
    auto arrivedAt = [](const char *date, const char *time) {
        InsideVisit v;
        v.date = QLatin1String(date);
        v.arrival = QLatin1String(time);
        return v;
    };
    struct OverdueCase {
        const char *what;
        InsideVisit visit;
        int hours;
        // Overdue means strictly more than the hours: exactly two hours is not, one second more
        // is; 0 hours turns it off; an arrival or date that does not parse counts as not overdue.
        bool overdue;
    } overdue[] = {
        {"exactly the hours", arrivedAt("2026-03-01", "10:00:00"), 2, false},
        {"a second past", arrivedAt("2026-03-01", "09:59:59"), 2, true},
        {"the day before", arrivedAt("2026-02-28", "13:00:00"), 2, true},
        {"0 hours: never", arrivedAt("2020-01-01", "00:00:00"), 0, false},
        {"unreadable arrival", arrivedAt("2026-03-01", "9:00"), 2, false},
        {"unreadable date", arrivedAt("01.03.2026", "09:00:00"), 2, false},
    };
    for (const OverdueCase &c : overdue)
        EXPECT_EQ(console::isOverdue(c.visit, now, c.hours), c.overdue) << c.what;

    // Staleness is judged against UTC, since contacts are stored as UTC text.
    const QDateTime nowUtc = now.toUTC();
    // Builds a gate that made contact secondsAgo before now with the given interval.
    auto lastSeen = [&](qint64 secondsAgo, int interval) {
        GateContact g;
        g.contacted = true;
        g.lastContact = utcText(nowUtc.addSecs(-secondsAgo));
        g.intervalSeconds = interval;
        return g;
    };
    struct StaleCase {
        const char *what;
        GateContact gate;
        bool stale;
        // Stale means silence longer than three intervals: 30 s at interval 10 is not, 31 s is,
        // and 100 s at interval 60 is under 180. The text names the largest whole unit: 600 s
        // gives 10 minutes, 5 × 3600 s five hours, 3 × 86400 s three days; a default GateContact
        // never made contact.
        const char *text;
    } stale[] = {
        {"three intervals exactly", lastSeen(30, 10), false, ""},
        {"a second more", lastSeen(31, 10), true, "超过 31 秒未联系，名单可能不全"},
        {"a longer interval", lastSeen(100, 60), false, ""},
        {"minutes", lastSeen(600, 10), true, "超过 10 分钟未联系，名单可能不全"},
        {"hours", lastSeen(5 * 3600, 10), true, "超过 5 小时未联系，名单可能不全"},
        {"days", lastSeen(3 * 86400, 10), true, "超过 3 天未联系，名单可能不全"},
        {"never", GateContact{}, true, "从未联系，名单可能不全"},
    };
    for (const StaleCase &c : stale) {
        EXPECT_EQ(console::isStale(c.gate, nowUtc), c.stale) << c.what;
        // staleText is compared only for stale cases; for a gate that is not stale its text is not
        // checked.
        if (c.stale) {
            EXPECT_EQ(console::staleText(c.gate, nowUtc), QString::fromUtf8(c.text)) << c.what;
        }
    }
    // Each gate outcome maps to its label, as used by the outcomeText field of the blocklist
    // events.
    EXPECT_EQ(console::outcomeText(QStringLiteral("stopped")), QStringLiteral("拦截"));
    EXPECT_EQ(console::outcomeText(QStringLiteral("warned")), QStringLiteral("提醒"));
    EXPECT_EQ(console::outcomeText(QStringLiteral("overridden")), QStringLiteral("放行"));
}

} // namespace
