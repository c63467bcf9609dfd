// 统计 in the console: the real visit-server with --http on both stores over a small store whose
// figures are known, read by each role through the page, the JSON and the CSV; and the page's
// charts made from hand-made figures (escaping, long periods, scales).
#include "SampleVisit.h"
#include "ServerStore.h"
#include "Today.h"
#include "server/console/StatsPages.h"
#include "server/store/SqlDb.h"
#include "server/store/Store.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <QCryptographicHash>
#include <QDate>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrl>
#include <QXmlStreamReader>
#include <array>
#include <map>
#include <optional>

namespace {

using server::console::Role;
using server::console::Viewer;
using server::stats::Figures;

// A department name made of markup, an ampersand and both kinds of quote, stored in one 西门 visit
// of the small store; kHostileShown is what the page must print instead: & as &amp;, < and > as
// &lt; and &gt;, " as &quot; and ' as &#39;.
const QString kHostile = QStringLiteral("<b>研发&部\"'</b>");
const QString kHostileShown = QStringLiteral("&lt;b&gt;研发&amp;部&quot;&#39;&lt;/b&gt;");

// What one GET got back; when no response arrived at all, status stays 0 and body and headers stay
// empty.
struct Reply {
    int status = 0;
    std::string body;
    httplib::Headers headers;
    QString text() const { return QString::fromStdString(body); }
    QJsonObject json() const { return QJsonDocument::fromJson(QByteArray::fromStdString(body)).object(); }
    // Gives the value of a header named so, or an empty string when the reply has none, so a check
    // against an expected value fails instead of throwing.
    std::string header(const char *name) const
    {
        const auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

// One browser-like session of the console: signIn keeps the session cookie, and every later get
// sends it. A Client that never signs in, or fails to, makes anonymous requests.
class Client {
public:
    // Thirty seconds, so that a slow engine's first reading of the figures does not end the
    // request early.
    explicit Client(int port) : http_("127.0.0.1", port) { http_.set_read_timeout(30); }
    bool signIn(const std::string &name)
    {
        // Every test user's password is its name with "-pw", as SetUp creates them.
        const auto session = consoleSession(http_, name, name + "-pw");
        // A failed sign-in leaves the cookie empty, so this client's requests are made without a
        // session.
        cookie_ = session.value_or(std::string());
        return session.has_value();
    }
    Reply get(const QString &path)
    {
        httplib::Headers h;
        if (!cookie_.empty())
            h.emplace("Cookie", cookie_);
        // The path already carries its query string, built by query().
        const auto r = http_.Get(path.toStdString(), h);
        // A null result means the request got no response, which shows as status 0 in the Reply.
        return r ? Reply{r->status, r->body, r->headers} : Reply{};
    }

private:
    httplib::Client http_;
    std::string cookie_;
};

// Builds "path?k=v&k=v" with each value percent-encoded from UTF-8 and each key used as given;
// with no parameters the path is returned unchanged. For example {{"gate", "东门"}} on /stats gives
// /stats?gate=%E4%B8%9C%E9%97%A8.
QString query(const QString &path, const std::vector<std::pair<const char *, QString>> &params)
{
    QStringList parts;
    for (const auto &[k, v] : params)
        parts << QLatin1String(k) + QLatin1Char('=') + QString::fromLatin1(QUrl::toPercentEncoding(v));
    return parts.isEmpty() ? path : path + QLatin1Char('?') + parts.join(QLatin1Char('&'));
}

// One stored visit of the small store, `daysAgo` days before today.
struct Stored {
    // Days before the test's today, 0 being today; 29 is the default period's first day and 30 the
    // previous period's last.
    int daysAgo;
    const char *gate; // the sender's address
    // "HH:MM:SS" times; a leaving of "未离开" marks a visitor still inside, and it is read as UTF-8
    // for that reason.
    const char *arrival, *leaving;
    QString name, number, unit, department;
};

// The small store. With today T the default period is T-29..T and the previous one T-59..T-30.
// In the period: six visits, five visitors (the same number twice; one without a number, counted
// by name and unit), three still inside, stays of 90, 30 and 120 minutes; 东门 three, 西门 three.
// In the previous period two visits of two visitors; one visit before both.
const std::vector<Stored> &smallStore()
{
    static const std::vector<Stored> visits{
        {1, "10.0.0.1", "09:10:00", "10:40:00", QStringLiteral("张伟"), QStringLiteral("110101199001011234"), QStringLiteral("顺达物流"), QStringLiteral("保卫处")},
        {1, "10.0.0.1", "09:20:00", "未离开", QStringLiteral("张伟"), QStringLiteral("110101199001011234"), QStringLiteral("顺达物流"), QStringLiteral("保卫处")},
        {2, "10.0.0.2", "14:05:00", "14:35:00", QStringLiteral("李娜"), QStringLiteral("440524188001010014"), QStringLiteral("华北电力"), kHostile},
        {2, "10.0.0.2", "14:15:00", "未离开", QStringLiteral("王五"), QString(), QStringLiteral("华北电力"), QStringLiteral("保卫处")},
        {9, "10.0.0.1", "09:40:00", "11:40:00", QStringLiteral("赵敏"), QStringLiteral("320102198512120023"), QStringLiteral("顺达物流"), QStringLiteral("办公室")},
        {29, "10.0.0.2", "16:00:00", "未离开", QStringLiteral("钱多"), QStringLiteral("310101197001010011"), QStringLiteral("个人"), QStringLiteral("办公室")},
        {30, "10.0.0.1", "09:00:00", "09:30:00", QStringLiteral("张伟"), QStringLiteral("110101199001011234"), QStringLiteral("顺达物流"), QStringLiteral("保卫处")},
        {45, "10.0.0.2", "10:00:00", "10:20:00", QStringLiteral("孙丽"), QStringLiteral("510104198807070037"), QStringLiteral("市供水公司"), QStringLiteral("办公室")},
        {60, "10.0.0.1", "10:00:00", "10:20:00", QStringLiteral("周杰"), QStringLiteral("420106199509090026"), QStringLiteral("市供水公司"), QStringLiteral("办公室")},
    };
    return visits;
}

// Writes the small store through the server's own store in one commit, dated relative to `today`.
// Each visit starts from the sample record and gets its date, its times, its person and its
// serial, which is the date followed by the arrival with dashes, such as 2025-03-01-09-10-00. No
// two stored visits share a date and an arrival, so the serials differ.
void fill(const server::sql::Location &where, const QDate &today)
{
    std::vector<server::Visit> batch;
    int n = 0;
    for (const Stored &s : smallStore()) {
        visit::VisitRecord r = samples::record();
        r.date = today.addDays(-s.daysAgo).toString(Qt::ISODate);
        r.serial = r.date + QLatin1Char('-') + QString::fromLatin1(s.arrival).replace(QLatin1Char(':'), QLatin1Char('-'));
        r.arrival = QString::fromLatin1(s.arrival);
        r.leaving = QString::fromUtf8(s.leaving);
        r.name = s.name;
        r.docNumber = s.number;
        r.organisation = s.unit;
        r.department = s.department;
        const QByteArray bytes = visit::encode(r);
        // The counter is hashed in with the encoded record, so every visit's hash differs even if
        // two records encoded alike; the sender is the gate address with port 4000.
        batch.push_back({r, QCryptographicHash::hash(bytes + QByteArray::number(++n), QCryptographicHash::Sha256),
                         QStringLiteral("%1T08:00:00.000Z").arg(r.date), QStringLiteral("%1:4000").arg(QLatin1String(s.gate))});
    }
    server::Store(where).commit(batch);
}

// Run once per engine name, which ServerStore turns into a store of that kind.
class StatsConsoleTest : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override
    {
        // Every expected date and period below is counted from today_, and the server computes its
        // default period from its own today, so the two have to fall on the same day.
        today_ = QDate::fromString(todayWithTimeLeft(std::chrono::minutes(4)), Qt::ISODate);
        // An engine that cannot be reached here skips the test rather than failing it.
        if (!store_.ready())
            GTEST_SKIP() << store_.why();
        // One user per role, each named as its Client will be.
        for (const auto &[name, role] : {std::pair{"boss", "officer"}, {"eve", "viewer"}, {"hana", "host"}})
            ASSERT_EQ(store_.addUser(QString::fromLatin1(name), QByteArray(name) + "-pw", QString::fromLatin1(role)).status, 0) << name;
        fill(store_.where(), today_);
        // The two gate options name the addresses, so the pages show 东门 and 西门, and a gate may be
        // chosen by either its name or its address.
        server_ = store_.serve({QStringLiteral("--gate"), QStringLiteral("10.0.0.1=东门"), QStringLiteral("--gate"), QStringLiteral("10.0.0.2=西门")});
        // A port of 0 means the console never came up; the server's log goes into the failure
        // message.
        ASSERT_NE(server_->consolePort(), 0) << server_->log().toStdString();
        for (const char *name : {"boss", "eve", "hana"}) {
            // Each user has its own client, so each keeps its own cookie.
            auto &c = clients_[name] = std::make_unique<Client>(server_->consolePort());
            ASSERT_TRUE(c->signIn(name)) << name;
        }
    }
    // An unknown name throws from at() instead of creating a client.
    Client &as(const char *name) { return *clients_.at(name); }
    // Today minus daysAgo in ISO form, as the server writes periods; day(0) is today.
    QString day(int daysAgo) const { return today_.addDays(-daysAgo).toString(Qt::ISODate); }
    // The console's audit lines of the figures as "name|action|detail", once the server has ended.
    QStringList audit()
    {
        // Ends the server before its audit rows are read, so audit() has to be the last thing a
        // test does with the server.
        EXPECT_TRUE(server_->terminate()) << server_->log().toStdString();
        QStringList out;
        // Only actions that begin with "stats", in the order they were written.
        for (const auto &r : server::sql::open(store_.where())
                                 ->query(QStringLiteral("SELECT Name, Action, Detail FROM console_audit WHERE Action LIKE 'stats%' ORDER BY id")))
            out << r.join(QLatin1Char('|'));
        return out;
    }

    QDate today_;
    ServerStore store_{GetParam()};
    std::unique_ptr<ServerProcess> server_;
    std::map<std::string, std::unique_ptr<Client>> clients_;
};

// The engine name becomes the test name's suffix, such as .../sqlite.
INSTANTIATE_TEST_SUITE_P(Stores, StatsConsoleTest, ::testing::Values("sqlite", "postgres"), [](const auto &info) { return std::string(info.param); });

TEST_P(StatsConsoleTest, EverySignedInRoleReadsTheFiguresAndNobodyElse)
{
    Client anonymous(server_->consolePort());
    for (const char *path : {"/api/stats", "/api/stats.csv"})
        EXPECT_EQ(anonymous.get(QLatin1String(path)).status, 401) << path;
    for (const char *path : {"/stats", "/stats.csv"}) {
        const Reply r = anonymous.get(QLatin1String(path));
        EXPECT_EQ(r.status, 303) << path;
        EXPECT_EQ(r.header("Location"), "/login") << path;
    }

    // The CSV's file name covers the default period, from day(29) to today.
    const QString period = QStringLiteral("stats-%1-%2.csv").arg(day(29), day(0));
    for (const char *who : {"boss", "eve", "hana"}) {
        const Reply page = as(who).get(QStringLiteral("/stats"));
        EXPECT_EQ(page.status, 200) << who;
        EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8") << who;
        EXPECT_TRUE(page.text().contains(QStringLiteral("<a href=\"/stats\" class=\"on\">统计</a>"))) << who;
        // The page's policy must not allow scripts, and the page must contain none.
        EXPECT_EQ(page.header("Content-Security-Policy").find("script-src"), std::string::npos) << "no scripts on this page";
        EXPECT_FALSE(page.text().contains(QStringLiteral("<script"))) << who;

        const Reply json = as(who).get(QStringLiteral("/api/stats"));
        EXPECT_EQ(json.status, 200) << who;
        EXPECT_EQ(json.header("Content-Type"), "application/json; charset=utf-8") << who;
        EXPECT_EQ(json.json().value(QStringLiteral("total")).toInt(-1), 6) << who << json.body;

        for (const char *path : {"/api/stats.csv", "/stats.csv"}) {
            const Reply csv = as(who).get(QLatin1String(path));
            EXPECT_EQ(csv.status, 200) << who << path;
            EXPECT_EQ(csv.header("Content-Type"), "text/csv; charset=utf-8") << who << path;
            EXPECT_EQ(csv.header("Content-Disposition"), "attachment; filename=\"" + period.toStdString() + "\"") << who << path;
            // The CSV body begins with the UTF-8 byte order mark.
            EXPECT_EQ(csv.body.substr(0, 3), "\xEF\xBB\xBF") << who << path;
        }
    }
    // Another page's navigation leads here too.
    EXPECT_TRUE(as("eve").get(QStringLiteral("/today")).text().contains(QStringLiteral("<a href=\"/stats\">统计</a>")));

    // Reading the figures is in the trail, as a search is.
    const QStringList trail = audit();
    // The audit detail is the period read and the total it gave: 6 for the default period.
    const QString line = QStringLiteral("boss|stats|from=%1&to=%2 → 6").arg(day(29), day(0));
    EXPECT_TRUE(trail.contains(line)) << trail.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(trail.contains(QStringLiteral("hana|stats export|from=%1&to=%2 → 6").arg(day(29), day(0)))) << trail.join(QLatin1Char('\n')).toStdString();
}

TEST_P(StatsConsoleTest, PeriodsAreReadAsTheSearchReadsThem)
{
    const QString badDate = QStringLiteral("日期应写作 yyyy-mm-dd，例如 %1").arg(day(0));
    const QString reversed = QStringLiteral("起始日期晚于截止日期");
    const struct {
        const char *what;
        std::vector<std::pair<const char *, QString>> params;
        // A negative total marks a refused period, and error is the message both the JSON and the
        // page must show.
        int total;       // -1: refused
        QString error;
    } cases[] = {
        {"the last 30 days by default", {}, 6, {}},
        {"a first day alone runs to today", {{"from", day(9)}}, 5, {}},
        {"a last day alone: the 30 days up to it", {{"to", day(30)}}, 2, {}},
        {"both days included", {{"from", day(29)}, {"to", day(29)}}, 1, {}},
        {"one gate by its name takes its address's visits", {{"gate", QStringLiteral("东门")}}, 3, {}},
        {"one gate by its address", {{"gate", QStringLiteral("10.0.0.2")}}, 3, {}},
        {"a gate without visits", {{"gate", QStringLiteral("南门")}}, 0, {}},
        {"not a date", {{"from", QStringLiteral("2020-13-01")}}, -1, badDate},
        {"a date without its zeros", {{"to", QStringLiteral("2020-1-1")}}, -1, badDate},
        {"first day after the last", {{"from", day(0)}, {"to", day(1)}}, -1, reversed},
        {"ten years at most", {{"from", day(3660)}}, -1, QStringLiteral("统计的时间段最长 3660 天（约十年）")},
        {"ten years", {{"from", day(3659)}}, 9, {}},
    };
    for (const auto &c : cases) {
        const Reply api = as("eve").get(query(QStringLiteral("/api/stats"), c.params));
        const Reply page = as("eve").get(query(QStringLiteral("/stats"), c.params));
        const Reply csv = as("eve").get(query(QStringLiteral("/api/stats.csv"), c.params));
        // A refused period is a 400 for the JSON and the CSV, but the page comes back as 200 with
        // the form, the message and no chart.
        if (c.total < 0) {
            EXPECT_EQ(api.status, 400) << c.what;
            EXPECT_EQ(api.json().value(QStringLiteral("error")).toString(), c.error) << c.what;
            EXPECT_EQ(page.status, 200) << c.what << ": the form comes back with the error, as the search's";
            EXPECT_TRUE(page.text().contains(QStringLiteral("<div class=\"error\">%1</div>").arg(c.error))) << c.what;
            EXPECT_FALSE(page.text().contains(QStringLiteral("<svg"))) << c.what;
            EXPECT_EQ(csv.status, 400) << c.what;
            continue;
        }
        EXPECT_EQ(api.status, 200) << c.what;
        EXPECT_EQ(api.json().value(QStringLiteral("total")).toInt(-1), c.total) << c.what << api.body;
        // The figure is checked in the page's 来访人次 tile.
        EXPECT_TRUE(page.text().contains(QStringLiteral("<div class=\"k\">来访人次</div><div class=\"v\">%1</div>").arg(c.total))) << c.what;
        EXPECT_EQ(csv.status, 200) << c.what;
    }
    // The gate chosen stays chosen, and the CSV link keeps the period and the gate.
    const QString page = as("boss").get(query(QStringLiteral("/stats"), {{"from", day(9)}, {"gate", QStringLiteral("10.0.0.1")}})).text();
    // The chosen gate, given by its address, is the selected option and is shown by its name; the
    // other gate stays unselected.
    EXPECT_TRUE(page.contains(QStringLiteral("<option value=\"10.0.0.1\" selected>东门</option>"))) << page.toStdString();
    EXPECT_TRUE(page.contains(QStringLiteral("<option value=\"10.0.0.2\">西门</option>")));
    // The link carries the period as read, with today filled in as the last day, and the gate; its
    // & is escaped as &amp; inside the attribute.
    EXPECT_TRUE(page.contains(QStringLiteral("href=\"/stats.csv?from=%1&amp;to=%2&amp;gate=10.0.0.1\"").arg(day(9), day(0))));
}

TEST_P(StatsConsoleTest, ThePageShowsEachChartWithItsNumbers)
{
    const QString page = as("eve").get(QStringLiteral("/stats")).text();
    // Every chart is a picture with a name, and its numbers are in a table with a caption.
    const QStringList charts = {QStringLiteral("每日来访人次图"), QStringLiteral("每小时来访人次图"), QStringLiteral("星期来访人次图"),
                                QStringLiteral("各门岗来访人次图"), QStringLiteral("来访最多的十个被访部门图"), QStringLiteral("来访最多的十个访客单位图")};
    for (const QString &chart : charts)
        EXPECT_TRUE(page.contains(QRegularExpression(QStringLiteral("<svg class=\"chart[^\"]*\"[^>]* role=\"img\" aria-label=\"%1").arg(chart)))) << chart.toStdString();
    // Exactly one drawing, one figures table and one caption for each of the six charts.
    EXPECT_EQ(page.count(QStringLiteral("<svg")), charts.size());
    EXPECT_EQ(page.count(QStringLiteral("<table class=\"figures")), charts.size());
    EXPECT_EQ(page.count(QStringLiteral("<caption>")), charts.size());

    // Worked from the small store. Visits: 6 now against 2 before, so +4 / +200.0%. Visitors: 5
    // (张伟's two visits share one number; 王五 has none), against 2 before, so +3 / +150.0%. Stays:
    // (90 + 30 + 120) / 3 = 80 minutes. Yesterday has 2 visits and T-31 has none; today has none
    // and T-30 has 1. At 9 o'clock there are three visits over 30 days, 3 / 30 = 0.1. 东门 has 3 of
    // 6 visits, 50.0%.
    const struct {
        const char *what;
        QString shown;
    } numbers[] = {
        {"visits against the previous period", QStringLiteral("<div class=\"v\">6</div><div class=\"d\">较上一周期 <span class=\"up\">+4 / +200.0%</span>")},
        {"visitors: a number once, no number by name and unit", QStringLiteral("<div class=\"v\">5</div><div class=\"d\">较上一周期 <span class=\"up\">+3 / +150.0%</span>")},
        {"still inside", QStringLiteral("<div class=\"k\">仍在场</div><div class=\"v\">3</div>")},
        {"average stay of 90, 30 and 120 minutes", QStringLiteral("<div class=\"k\">平均停留</div><div class=\"v\">1 小时 20 分钟</div><div class=\"d\">按 3 次已登记离开的来访")},
        {"longest stay", QStringLiteral("<div class=\"k\">最长停留</div><div class=\"v\">2 小时</div>")},
        {"yesterday in the calendar", QStringLiteral("<span class=\"day\">%1</span>2 <span class=\"prev\">(0)</span>").arg(today_.addDays(-1).toString(QStringLiteral("MM-dd")))},
        {"today against the previous period's last day", QStringLiteral("<span class=\"day\">%1</span>0 <span class=\"prev\">(1)</span>").arg(today_.toString(QStringLiteral("MM-dd")))},
        {"9 o'clock: three visits over 30 days", QStringLiteral("<td class=\"num\">0.1</td>")},
        {"a gate by its name", QStringLiteral("<td class=\"name\">东门</td><td class=\"num\">3</td><td class=\"num\">50.0%</td>")},
        {"the department most visited", QStringLiteral("<td class=\"name\">保卫处</td><td class=\"num\">3</td>")},
        {"the unit most visiting", QStringLiteral("<td class=\"name\">顺达物流</td><td class=\"num\">3</td>")},
        {"a unit once", QStringLiteral("<td class=\"name\">个人</td><td class=\"num\">1</td>")},
        {"the previous period", QStringLiteral("上一周期：%1 至 %2，来访 2 人次，访客 2 人").arg(day(59), day(30))},
    };
    // Each expected fragment must appear somewhere in the page as written.
    for (const auto &n : numbers)
        EXPECT_TRUE(page.contains(n.shown)) << n.what << "\n" << n.shown.toStdString();

    // The weekdays' table: each visit on its day of the week.
    std::array<int, 7> weekdays{};
    // Counts the period's visits by weekday, Monday in slot 0, so the expected row follows today's
    // weekday.
    for (const Stored &s : smallStore())
        if (s.daysAgo <= 29)
            ++weekdays[std::size_t(today_.addDays(-s.daysAgo).dayOfWeek() - 1)];
    QString row;
    for (int n : weekdays)
        row += QStringLiteral("<td class=\"num\">%1</td>").arg(n);
    // The row of the weekday chart's table is checked whole, all seven cells in order.
    EXPECT_TRUE(page.contains(QStringLiteral("<tbody><tr>%1</tr></tbody>").arg(row))) << row.toStdString();

    // A department's name is the user's text, in the table and in the drawing alike.
    EXPECT_FALSE(page.contains(QStringLiteral("<b>研发")));
    // At least three places hold the escaped name: its table row, its bar's title and its label.
    EXPECT_GE(page.count(kHostileShown), 3) << "its table row, its bar's title and its label";

    // One gate: only its visits, and the other gate is not among its figures.
    const QString east = as("eve").get(QStringLiteral("/stats?gate=%E4%B8%9C%E9%97%A8")).text();
    // 东门 alone has 3 visits in the period, against 1 before (day 30; day 45 was at 西门), so +2 /
    // +200.0%.
    EXPECT_TRUE(east.contains(QStringLiteral("<div class=\"v\">3</div><div class=\"d\">较上一周期 <span class=\"up\">+2 / +200.0%</span>")));
    // The one gate holds all of its own visits, 100.0%.
    EXPECT_TRUE(east.contains(QStringLiteral("<td class=\"name\">东门</td><td class=\"num\">3</td><td class=\"num\">100.0%</td>")));
    EXPECT_FALSE(east.contains(QStringLiteral("<td class=\"name\">西门</td>")));
    // The marked-up department belongs to a 西门 visit, so it must not show under 东门.
    EXPECT_FALSE(east.contains(kHostileShown)) << "西门's department";
}

// Figures made by hand, for what a small store would not show.
Figures figuresOf(const QDate &from, const QDate &to)
{
    // Only the period and the days are filled in: day i has 10 + i % 7 visits and 8 + i % 5 in the
    // period before, so the first three days read 10/8, 11/9 and 12/10, and the totals are the
    // sums of these. Every list of names stays empty unless a test adds to it.
    Figures f;
    f.from = from;
    f.to = to;
    int i = 0;
    for (QDate d = from; d <= to; d = d.addDays(1), ++i) {
        f.days.push_back({d, 10 + i % 7, 8 + i % 5});
        f.total += 10 + i % 7;
        f.previousTotal += 8 + i % 5;
    }
    return f;
}

// Each drawing of the page is well-formed XML, whatever the names in it.
QStringList svgErrors(const QString &page)
{
    QStringList errors;
    // Matches each drawing up to its nearest closing tag, across lines.
    const QRegularExpression svg(QStringLiteral("<svg[^>]*>.*?</svg>"), QRegularExpression::DotMatchesEverythingOption);
    for (auto it = svg.globalMatch(page); it.hasNext();) {
        const QString drawing = it.next().captured(0);
        // The page is HTML: its named references other than XML's own come in as characters.
        QXmlStreamReader xml(QString(drawing).replace(QStringLiteral("&#39;"), QStringLiteral("&apos;")));
        // Reads every token; the reader stops and records an error at the first one that is not
        // well-formed.
        while (!xml.atEnd())
            xml.readNext();
        if (xml.hasError())
            errors << xml.errorString() + QStringLiteral(": ") + drawing.left(200);
    }
    return errors;
}

// Each name goes into the departments, the units and the gates, so it is drawn in three charts and
// written in three tables. The chosen gate is marked up too and is the only gate offered.
TEST(StatsPage, NamesAreTextInTheDrawingsAndTheTables)
{
    const Viewer who{QStringLiteral("eve"), Role::Viewer, nullptr};
    Figures f = figuresOf(QDate(2025, 3, 1), QDate(2025, 3, 30));
    const QString names[] = {kHostile, QStringLiteral("A&B <script>alert(1)</script>"), QStringLiteral("\"quoted\" 'single'"),
                             QStringLiteral("一个非常非常非常非常非常长的访客单位名称有限公司"), QString()};
    for (const QString &name : names) {
        f.departments.push_back({name, 3});
        f.units.push_back({name, 2});
        f.gates.push_back({name, 1});
    }
    server::console::StatsForm form;
    form.from = QStringLiteral("2025-03-01");
    form.to = QStringLiteral("2025-03-30");
    form.gate = QStringLiteral("<i>门</i>");
    const QString page = QString::fromUtf8(server::console::statsPage(who, form, f, {form.gate}));
    EXPECT_EQ(svgErrors(page), QStringList());
    EXPECT_FALSE(page.contains(QStringLiteral("<script>")));
    EXPECT_FALSE(page.contains(QStringLiteral("<b>研发")));
    EXPECT_FALSE(page.contains(QStringLiteral("<i>门")));
    // The gate option's value and text are both escaped, and it is still the selected one.
    EXPECT_TRUE(page.contains(QStringLiteral("<option value=\"&lt;i&gt;门&lt;/i&gt;\" selected>&lt;i&gt;门&lt;/i&gt;</option>")));
    EXPECT_TRUE(page.contains(QStringLiteral("&quot;quoted&quot; &#39;single&#39;")));
    // A long name is cut beside its bar and whole in its title and table.
    EXPECT_TRUE(page.contains(QStringLiteral(">一个非常非常非常非…</text>"))) << "cut to fit";
    EXPECT_TRUE(page.contains(QStringLiteral("<td class=\"name\">一个非常非常非常非常非常长的访客单位名称有限公司</td>")));
    // An empty name is shown as （未填写）.
    EXPECT_TRUE(page.contains(QStringLiteral("<td class=\"name\">（未填写）</td>")));
}

TEST(StatsPage, PeriodsOfEveryLengthStayReadable)
{
    const Viewer who{QStringLiteral("boss"), Role::Officer, nullptr};
    const struct {
        const char *what;
        QDate from, to;
        // Zero here means the days are drawn as one area, a path, with no bars.
        int columns;          // the day chart's bars; 0: drawn as an area
        QStringList labels;   // some of the labels under it
        QString table;        // how its table is laid out
        QStringList unlabelled = {};
    } cases[] = {
        {"a week: every day named", QDate(2025, 3, 3), QDate(2025, 3, 9), 7, {QStringLiteral(">03-03<"), QStringLiteral(">03-09<")}, QStringLiteral("calendar")},
        {"twelve days: every other day named", QDate(2025, 1, 25), QDate(2025, 2, 5), 12, {QStringLiteral(">01-25<"), QStringLiteral(">02-04<")},
         QStringLiteral("calendar"), {QStringLiteral(">01-26<"), QStringLiteral(">2月<")}},
        {"a month: Mondays named", QDate(2025, 3, 1), QDate(2025, 3, 30), 30, {QStringLiteral(">03-03<"), QStringLiteral(">03-24<")}, QStringLiteral("calendar")},
        {"a year: an area, the months named", QDate(2024, 1, 1), QDate(2024, 12, 31), 0,
         {QStringLiteral(">1月<"), QStringLiteral(">12月<"), QStringLiteral(">2024<")}, QStringLiteral("<td>2024-12</td>")},
        {"five years: the years named", QDate(2020, 1, 1), QDate(2024, 12, 31), 0, {QStringLiteral(">2021年<"), QStringLiteral(">2024年<")},
         QStringLiteral("<td>2024年</td>")},
    };
    // For each length, the day chart's bars, its labels and its dashed line of the previous period
    // are checked, and labels and table rows are kept to counts that stay legible.
    for (const auto &c : cases) {
        const Figures f = figuresOf(c.from, c.to);
        server::console::StatsForm form;
        const QString page = QString::fromUtf8(server::console::statsPage(who, form, f, {}));
        const QRegularExpression daySvg(QStringLiteral("<svg[^>]*aria-label=\"每日来访人次图.*?</svg>"), QRegularExpression::DotMatchesEverythingOption);
        const QString drawing = daySvg.match(page).captured(0);
        ASSERT_FALSE(drawing.isEmpty()) << c.what;
        // One rect is the legend's, so it is taken off before the bars are counted.
        EXPECT_EQ(drawing.count(QStringLiteral("<rect")) - 1 /* the legend */, c.columns) << c.what;
        EXPECT_EQ(drawing.contains(QStringLiteral("<path")), c.columns == 0) << c.what;
        EXPECT_TRUE(drawing.contains(QStringLiteral("stroke-dasharray"))) << c.what << ": the previous period";
        for (const QString &label : c.labels)
            EXPECT_TRUE(drawing.contains(label)) << c.what << ": " << label.toStdString();
        for (const QString &label : c.unlabelled)
            EXPECT_FALSE(drawing.contains(label)) << c.what << ": " << label.toStdString();
        // At most 40 text elements, whatever the length of the period.
        EXPECT_LE(drawing.count(QStringLiteral("<text")), 40) << c.what << ": labels that would run into each other";
        EXPECT_TRUE(page.contains(c.table)) << c.what;
        // At most 80 table rows on the whole page, which long periods only keep by grouping days
        // into months or years.
        EXPECT_LE(page.count(QStringLiteral("<tr>")), 80) << c.what << ": tables that would not print on one sheet";
        EXPECT_EQ(svgErrors(page), QStringList()) << c.what;
    }
}

TEST(StatsPage, ScalesChangesAndStays)
{
    using server::console::niceScale;
    const struct {
        double largest;
        bool whole;
        double top, step;
    } scales[] = {
        {0, true, 1, 1},   {1, true, 1, 1},     {7, true, 8, 2},      {10, true, 10, 5},     {100, true, 100, 50},
        {123, true, 150, 50}, {3650, true, 4000, 1000}, {0.1, false, 0.1, 0.05}, {0.37, false, 0.4, 0.1}, {2.5, false, 3, 1},
    };
    for (const auto &s : scales) {
        // The expected tops and steps: 7 gives 8 in steps of 2, 123 gives 150 in steps of 50, and
        // 0 still gives a scale of 1 in steps of 1.
        const auto got = niceScale(s.largest, 4, s.whole);
        EXPECT_DOUBLE_EQ(got.top, s.top) << s.largest;
        EXPECT_DOUBLE_EQ(got.step, s.step) << s.largest;
    }

    // The change is shown as a difference with a sign, then a percentage to one decimal: 130
    // against 120 is +10 and 10 / 120 = 8.3%. With nothing before only the difference is shown,
    // and no change is written as ±0.
    const struct {
        long long now, previous;
        const char *text;
    } changes[] = {{112, 100, "+12 / +12.0%"}, {130, 120, "+10 / +8.3%"}, {5, 0, "+5"}, {0, 0, "±0"}, {90, 100, "-10 / -10.0%"}, {7, 7, "±0 / ±0.0%"}};
    for (const auto &c : changes)
        EXPECT_EQ(server::console::changeText(c.now, c.previous), QString::fromUtf8(c.text)) << c.now << " " << c.previous;

    // A stay counts in minutes under an hour, then in hours and minutes, then in days and hours:
    // 1440 * 3 + 125 minutes reads 3 天 2 小时, its 5 minutes dropped. No known stay reads 无.
    const struct {
        std::optional<long long> minutes;
        const char *text;
    } stays[] = {{std::nullopt, "无"}, {0, "0 分钟"}, {59, "59 分钟"}, {60, "1 小时"}, {125, "2 小时 5 分钟"}, {1440, "1 天"}, {1440 * 3 + 125, "3 天 2 小时"}};
    for (const auto &s : stays)
        EXPECT_EQ(server::console::stayText(s.minutes), QString::fromUtf8(s.text)) << s.text;
}

} // namespace
