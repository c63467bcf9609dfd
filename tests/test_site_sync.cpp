// The desk and a real visit server on loopback, on both stores: what the guard does at the gate
// reaches the console (在场, the search) through the desk's outbox and link, once each, in order,
// also when the server was away while the guard kept registering.
#include "Desk.h"
#include "ServerStore.h"

#include "app/DeskWindows.h"
#include "data/Outbox.h"
#include "data/SiteBlocklist.h"
#include "desk/Main.h"
#include "settings/IniFile.h"

#include <QAction>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>
#include <httplib.h>

namespace {

const QString kGate = QStringLiteral("东门");
constexpr int kWaitMs = 30000;

class SiteSync : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override
    {
        if (!store_.ready())
            GTEST_SKIP() << store_.why();
        token_ = store_.addGate(kGate);
        ASSERT_EQ(token_.size(), 64);
        EXPECT_EQ(store_.addUser(QStringLiteral("boss"), "officer-pw", QStringLiteral("officer")).status, 0);
    }

    void startServer(int port = 0)
    {
        server_ = store_.serve({}, port);
        ASSERT_NE(server_->consolePort(), 0) << server_->log().toStdString();
        cookie_.clear();
    }

    // The desk set to sync with the server, signed in (which starts its link).
    void connectDesk(Desk &d, int port)
    {
        IniFile ini(QStringLiteral("sysst.ini"));
        ini.writeString(QStringLiteral("SYNC"), QStringLiteral("Server"), QStringLiteral("http://127.0.0.1:%1").arg(port));
        ini.writeString(QStringLiteral("SYNC"), QStringLiteral("Token"), token_);
        ini.writeString(QStringLiteral("SYNC"), QStringLiteral("Interval"), QStringLiteral("1"));
        d.signIn();
        ASSERT_TRUE(d.windows.link) << "the link did not start";
    }

    QJsonObject console(const QString &path)
    {
        httplib::Client c("127.0.0.1", server_->consolePort());
        if (cookie_.empty()) {
            const std::optional<std::string> session = consoleSession(c, "boss", "officer-pw");
            if (!session)
                return {};
            cookie_ = *session;
        }
        auto r = c.Get(path.toStdString(), httplib::Headers{{"Cookie", cookie_}});
        return r && r->status == 200 ? QJsonDocument::fromJson(QByteArray::fromStdString(r->body)).object() : QJsonObject();
    }

    QStringList insideNames()
    {
        QStringList names;
        for (const QJsonValue v : console(QStringLiteral("/api/onsite")).value(QStringLiteral("visitors")).toArray())
            names << v.toObject().value(QStringLiteral("name")).toString();
        return names;
    }

    QStringList foundNames(const QString &day)
    {
        QStringList names;
        const QString path = QStringLiteral("/api/visits?from=%1&to=%1&gate=%2").arg(day, QString::fromLatin1(QUrl::toPercentEncoding(kGate)));
        for (const QJsonValue v : console(path).value(QStringLiteral("visits")).toArray())
            names << v.toObject().value(QStringLiteral("name")).toString();
        return names;
    }

    // An officer's form post to the console's JSON API; its status.
    int post(const char *path, const httplib::Params &form)
    {
        console(QStringLiteral("/api/onsite")); // signs in
        httplib::Client c("127.0.0.1", server_->consolePort());
        auto r = c.Post(path, httplib::Headers{{"Cookie", cookie_}}, form);
        return r ? r->status : 0;
    }

    std::vector<server::sql::Row> rows(const QString &sql)
    {
        auto db = server::sql::open(store_.where());
        return db->query(sql);
    }

    ServerStore store_{GetParam()};
    QString token_;
    std::unique_ptr<ServerProcess> server_;
    std::string cookie_;
};

INSTANTIATE_TEST_SUITE_P(Stores, SiteSync, ::testing::Values("sqlite", "postgres"), [](const auto &info) { return std::string(info.param); });

QAction *entryAction(Desk &d, const char *name)
{
    for (QAction *a : d.mainform->findChildren<QAction *>())
        if (a->objectName() == QLatin1String(name))
            return a;
    throw std::runtime_error(std::string("no action ") + name);
}

TEST_P(SiteSync, AVisitorIsInsideOnTheConsoleUntilGoneAndSearchableOnceSaved)
{
    startServer();
    Desk d;
    connectDesk(d, server_->consolePort());

    d.registerVisitor({{"Edit2", QStringLiteral("张三")}, {"Edit3", QStringLiteral("某公司")}});
    EXPECT_TRUE(QTest::qWaitFor([&] { return insideNames() == QStringList{QStringLiteral("张三")}; }, kWaitMs)) << insideNames().join(',').toStdString();

    d.selectEntry(0);
    d.mainform->N2Click(); // 访客离开
    EXPECT_TRUE(QTest::qWaitFor([&] { return insideNames().isEmpty(); }, kWaitMs)) << insideNames().join(',').toStdString();

    const QString day = d.mainform->visitList().at(0)[visitfields::Date];
    d.selectEntry(0);
    entryAction(d, "N3")->trigger(); // 保存(本地)
    EXPECT_TRUE(QTest::qWaitFor([&] { return foundNames(day) == QStringList{QStringLiteral("张三")}; }, kWaitMs))
        << foundNames(day).join(',').toStdString();
    EXPECT_TRUE(QTest::qWaitFor([] { return Outbox().count() == 0; }, kWaitMs));
    // Registered, gone, saved: three events, each stored once.
    EXPECT_EQ(rows(QStringLiteral("SELECT count(*) FROM gate_events")).at(0).value(0), QStringLiteral("3"));
}

// The server is away while the guard registers fifty visitors; when it is back at its address,
// every event arrives once, in the order the desk made them, and the guard never waited.
TEST_P(SiteSync, EventsMadeWhileTheServerIsAwayArriveOnceInOrder)
{
    const int port = freePort();
    Desk d;
    connectDesk(d, port);
    constexpr int kVisitors = 50;
    for (int i = 0; i < kVisitors; ++i) {
        d.platform.clock = QDateTime(QDate(2026, 12, 12), QTime(9, 0, 0)).addSecs(i);
        d.registerVisitor({{"Edit2", QStringLiteral("访客%1").arg(i)}});
    }
    ASSERT_EQ(d.mainform->visitList().size(), kVisitors);
    EXPECT_EQ(Outbox().count(), kVisitors);

    startServer(port);
    EXPECT_TRUE(QTest::qWaitFor([&] { return insideNames().size() == kVisitors; }, kWaitMs)) << insideNames().size();
    EXPECT_TRUE(QTest::qWaitFor([] { return Outbox().count() == 0; }, kWaitMs));
    const auto events = rows(QStringLiteral("SELECT Seq FROM gate_events ORDER BY Seq"));
    ASSERT_EQ(int(events.size()), kVisitors);
    for (int i = 1; i < kVisitors; ++i)
        EXPECT_GT(events[std::size_t(i)].value(0).toLongLong(), events[std::size_t(i - 1)].value(0).toLongLong());
    // In order: the visitors' names follow the order of their events.
    const auto named = rows(QStringLiteral("SELECT Body FROM gate_events ORDER BY Seq"));
    for (int i = 0; i < kVisitors; ++i) {
        const QJsonObject e = QJsonDocument::fromJson(named[std::size_t(i)].value(0).toUtf8()).object();
        EXPECT_EQ(e.value(QStringLiteral("visit")).toObject().value(QStringLiteral("name")).toString(), QStringLiteral("访客%1").arg(i));
    }
}

// The office adds a number to the site blocklist on the console; after the desk's next fetch,
// "登记" with that number stops the visitor, and the console hears of the stop.
TEST_P(SiteSync, ASiteEntryMadeOnTheConsoleStopsTheNextRegistrationAtTheDesk)
{
    startServer();
    Desk d;
    connectDesk(d, server_->consolePort());
    const QString number = QStringLiteral("310104198506151237");
    ASSERT_EQ(post("/api/blocklist", {{"number", number.toStdString()}, {"reason", "多次强行闯入"}}), 200);
    ASSERT_TRUE(QTest::qWaitFor([] { return SiteBlocklistStore().version() > 0; }, kWaitMs)) << "the desk never fetched the change";

    d.platform.confirmAnswers = {true};
    d.platform.promptAnswers = {QStringLiteral("  ")}; // no reason to let them in: stopped
    d.registerVisitor({{"Edit2", QStringLiteral("李明")}, {"Edit6", number}});
    EXPECT_EQ(d.mainform->visitList().size(), 0);
    const auto stopped = [&] {
        const QJsonArray events = console(QStringLiteral("/api/onsite")).value(QStringLiteral("blocklist")).toArray();
        return events.size() == 1 && events[0].toObject().value(QStringLiteral("outcome")).toString() == QStringLiteral("stopped") &&
               events[0].toObject().value(QStringLiteral("gate")).toString() == kGate;
    };
    EXPECT_TRUE(QTest::qWaitFor(stopped, kWaitMs));
}

} // namespace
