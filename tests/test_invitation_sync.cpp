// The desk and a real visit server on loopback, on both stores: invitations made on the console
// reach the desk's 今日预约 through its link, check-ins by code work with the server away, and once
// it is back every invitation has arrived once at this gate.
#include "Desk.h"
#include "ServerStore.h"

#include "data/Invitations.h"
#include "data/Outbox.h"
#include "desk/Main.h"
#include "settings/IniFile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>
#include <httplib.h>

namespace {

// The gate the server registers in SetUp; the desk learns this name from the feed, and every
// check-in it later sends must come back tagged with it.
const QString kGate = QStringLiteral("东门");
// A generous ceiling for each wait, since the link polls on its own schedule and the server may
// have just been restarted.
constexpr int kWaitMs = 30000;

// Each instance builds its ServerStore from the test parameter, so the same scenario runs against
// both database backends.
class InvitationSync : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override
    {
        // A backend that cannot be prepared skips the test rather than failing it, and why() gives
        // the reason.
        if (!store_.ready())
            GTEST_SKIP() << store_.why();
        // The gate's token becomes the desk's SYNC Token below; it is expected to be 64 characters
        // long.
        token_ = store_.addGate(kGate);
        ASSERT_EQ(token_.size(), 64);
        // The officer account that signedIn logs in with for every console call.
        EXPECT_EQ(store_.addUser(QStringLiteral("boss"), "officer-pw", QStringLiteral("officer")).status, 0);
    }

    // Taking the port as an argument lets the test start a second server on the same port, so the
    // desk's configured Server URL reaches it again; clearing the cookie makes signedIn log in
    // afresh to the new process.
    void startServer(int port)
    {
        server_ = store_.serve({}, port);
        ASSERT_NE(server_->consolePort(), 0) << server_->log().toStdString();
        cookie_.clear();
    }

    // Logs in lazily, once per server process; if consoleSession yields nothing, the cookie stays
    // empty, the request carries an empty Cookie header, and the next call tries the login again.
    httplib::Headers signedIn()
    {
        if (cookie_.empty()) {
            httplib::Client c("127.0.0.1", server_->consolePort());
            cookie_ = consoleSession(c, "boss", "officer-pw").value_or(std::string());
        }
        return {{"Cookie", cookie_}};
    }

    // An officer invites on the console: the invitation's id and code.
    std::pair<qint64, QString> invite(const QString &name, int party)
    {
        // The invitation is valid only for today's date, taken from the real clock, so the desk
        // must use the real day as well.
        httplib::Client c("127.0.0.1", server_->consolePort());
        const std::string day = QDate::currentDate().toString(Qt::ISODate).toStdString();
        auto r = c.Post("/api/invitations", signedIn(),
                        httplib::Params{{"name", name.toStdString()}, {"docKind", "身份证"}, {"party", std::to_string(party)},
                                        {"host", "王五"}, {"department", "采购部"}, {"purpose", "送货"}, {"from", day}, {"to", day}});
        EXPECT_TRUE(r && r->status == 200) << (r ? r->body : std::string("no reply"));
        // With no reply, the pair is {0, empty}, and the caller's check for a 16-character code
        // then fails.
        if (!r)
            return {};
        const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(r->body)).object();
        return {o.value("invitation").toObject().value("id").toInteger(), o.value("code").toString()};
    }

    QJsonObject invitation(qint64 id)
    {
        httplib::Client c("127.0.0.1", server_->consolePort());
        auto r = c.Get("/api/invitations/" + std::to_string(id), signedIn());
        // Any failure gives an empty object, so the polling loops keep waiting instead of
        // crashing.
        return r && r->status == 200 ? QJsonDocument::fromJson(QByteArray::fromStdString(r->body)).object() : QJsonObject();
    }

    ServerStore store_{GetParam()};
    QString token_;
    std::unique_ptr<ServerProcess> server_;
    std::string cookie_;
};

// The instances are named after the backend, so a failure shows which store it came from.
INSTANTIATE_TEST_SUITE_P(Stores, InvitationSync, ::testing::Values("sqlite", "postgres"), [](const auto &info) { return std::string(info.param); });

TEST_P(InvitationSync, CheckInsMadeWhileTheServerIsAwayArriveOnceEach)
{
    // The port is picked once and reused when the server is restarted.
    const int port = freePort();
    startServer(port);
    // Party sizes of 1, 2 and 1 make four visit entries once all three are checked in.
    const std::pair<qint64, QString> invited[] = {invite(QStringLiteral("甲客"), 1), invite(QStringLiteral("乙客"), 2),
                                                  invite(QStringLiteral("丙客"), 1)};
    for (const auto &[id, code] : invited)
        ASSERT_EQ(code.size(), 16);

    Desk d;
    // The SYNC settings are written before signIn so the link starts with them; an Interval of 1
    // makes it poll quickly.
    IniFile ini(QStringLiteral("sysst.ini"));
    ini.writeString(QStringLiteral("SYNC"), QStringLiteral("Server"), QStringLiteral("http://127.0.0.1:%1").arg(port));
    ini.writeString(QStringLiteral("SYNC"), QStringLiteral("Token"), token_);
    ini.writeString(QStringLiteral("SYNC"), QStringLiteral("Interval"), QStringLiteral("1"));
    d.platform.clock = QDateTime::currentDateTime(); // the server's today
    d.signIn();
    ASSERT_TRUE(d.windows.link);
    auto *button = child<QToolButton>(d.mainform.get(), "ExpectedButton");
    // ShowExpected is called on every poll so the button's count is refreshed from the cache the
    // link fills.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            d.mainform->ShowExpected();
            return button->text() == QStringLiteral("今日预约(3)");
        },
        kWaitMs))
        << button->text().toStdString();
    EXPECT_EQ(InvitationStore().gateName(), kGate);
    EXPECT_GE(InvitationStore().gateNumber(), 1);

    // Destroying the ServerProcess stops the server, so the check-ins below can rely only on the
    // desk's local cache.
    server_.reset(); // the office's server goes away
    for (const auto &[id, code] : invited) {
        // Each check-in happens 5 seconds after the previous one, so each party gets its own
        // registration time.
        d.platform.clock = d.platform.clock.addSecs(5);
        ASSERT_TRUE(d.mainform->openInvitation(code)) << d.platform.lastText().toStdString();
        click(child<QAbstractButton>(d.mainform.get(), "SpeedButton2"));
    }
    // The three parties of 1, 2 and 1 give 4 entries in total.
    EXPECT_EQ(d.mainform->visitList().size(), 4) << "a party of two is two entries";
    EXPECT_EQ(button->text(), QStringLiteral("今日预约(0)"));
    EXPECT_FALSE(d.mainform->openInvitation(invited[0].second)) << "once a day, without the server too";

    // The server comes back on the same port, so the queued events reach it.
    startServer(port);
    EXPECT_TRUE(QTest::qWaitFor([] { return Outbox().count() == 0; }, kWaitMs));
    for (const auto &[id, code] : invited) {
        QJsonObject o;
        // Polls the console until the server has applied the queued check-in.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                o = invitation(id);
                return o.value("state").toString() == QStringLiteral("已到达");
            },
            kWaitMs))
            << QJsonDocument(o).toJson().toStdString();
        const QJsonArray checkins = o.value("checkins").toArray();
        // Exactly one check-in per invitation shows that each event was delivered once, even
        // across the restart.
        ASSERT_EQ(checkins.size(), 1) << "arrived once, no conflict";
        EXPECT_EQ(checkins[0].toObject().value("gate").toString(), kGate);
        EXPECT_FALSE(checkins[0].toObject().value("conflict").toBool());
    }
    // The party of two carries one serial per entry in its single check-in.
    EXPECT_EQ(invitation(invited[1].first).value("checkins").toArray()[0].toObject().value("serials").toArray().size(), 2);
}

} // namespace
