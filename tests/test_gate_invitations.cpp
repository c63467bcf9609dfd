// The gates' invitation and report feeds over loopback: the real visit-server with --http on both
// stores, gate accounts made by its own command, check-ins and passes posted as events, the feeds
// fetched with an HTTP client as the desks fetch them.
#include "ServerStore.h"
#include "server/store/Invitations.h"
#include "server/store/SqlDb.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

namespace {

using server::Invitation;

// The two gate accounts that SetUp makes on every store; the tests' expected "gate" and "fromGate"
// values are these same strings.
const QString kEast = QStringLiteral("东门"), kWest = QStringLiteral("西门");
// Read once when the program starts; kDay is its ISO form and serves as event times, check-in
// dates, and the expected "today" of the feed.
const QDate kToday = QDate::currentDate();
const QString kDay = kToday.toString(Qt::ISODate);

// Status 0 with an empty object means no HTTP answer came back at all (see replyOf).
struct Reply {
    int status = 0;
    QJsonObject json;
};

// A desk's side of the channel: its token, its outbox sequence.
class Gate {
public:
    // The timeouts are in seconds; each Gate keeps its own client, so the two desks talk over
    // separate connections.
    Gate(int port, QString token) : http_("127.0.0.1", port), token_(std::move(token))
    {
        http_.set_read_timeout(60);
        http_.set_connection_timeout(30);
    }
    // Wraps the events as {"events": [...]} in compact JSON and posts them with this gate's token,
    // the way a desk flushes its outbox.
    Reply send(const QJsonArray &events)
    {
        return replyOf(http_.Post("/api/gate/events", headers(), QJsonDocument(QJsonObject{{"events", events}}).toJson(QJsonDocument::Compact).toStdString(),
                                  "application/json"));
    }
    // The feeds are read with the same bearer header, so the server can tell which gate is asking.
    Reply get(const std::string &path) { return replyOf(http_.Get(path, headers())); }
    // Every event gets a fresh UUID as its id and the next seq of this gate, so re-sending a
    // returned object repeats both. Since insert replaces existing keys, a field in `fields`
    // overrides these defaults.
    QJsonObject event(const QString &kind, const QJsonObject &fields)
    {
        QJsonObject e{{"id", QUuid::createUuid().toString(QUuid::WithoutBraces)}, {"seq", ++seq_}, {"kind", kind}, {"at", kDay + "T09:12:00"},
                      {"guard", QStringLiteral("值班员")}};
        for (auto it = fields.begin(); it != fields.end(); ++it)
            e.insert(it.key(), it.value());
        return e;
    }
    // The serial is the day plus a fixed time plus a two-digit count; for example, serial 4 gives
    // kDay + "-09-12-04". A party of 1 is always claimed.
    QJsonObject checkIn(const QString &code, int serial)
    {
        return event(QStringLiteral("checkin"), {{"code", code}, {"date", kDay}, {"party", 1},
                                                 {"serials", QJsonArray{kDay + QStringLiteral("-09-12-%1").arg(serial, 2, 10, QLatin1Char('0'))}}});
    }

private:
    // A failed request (refused or timed out) yields status 0. A body that is not a JSON object
    // yields an empty object, so value() lookups on it return undefined rather than throwing.
    static Reply replyOf(const httplib::Result &r)
    {
        if (!r)
            return {};
        return {r->status, QJsonDocument::fromJson(QByteArray::fromStdString(r->body)).object()};
    }
    // An empty token sends no Authorization header at all; the `nobody` gate relies on this.
    httplib::Headers headers() const
    {
        httplib::Headers h;
        if (!token_.isEmpty())
            h.emplace("Authorization", "Bearer " + token_.toStdString());
        return h;
    }
    httplib::Client http_;
    QString token_;
    // Starts at 0, so the first event of each Gate has seq 1; the two gates count independently.
    long long seq_ = 0;
};

// A pass of gate `number`: a serial's 14 digits, the gate's 4, and 8 the desk's key would check.
QString passOf(int number, int n)
{
    // The result is 26 characters: yyyyMMdd plus "0912" plus n in two digits (14 digits), then the
    // gate number in four digits, then the fixed eight. For example, passOf(1, 2) is the date
    // followed by "091202", "0001", "12345678". p1.left(25) drops the last digit to make a short
    // pass.
    return kToday.toString(QStringLiteral("yyyyMMdd")) + QStringLiteral("0912%1").arg(n, 2, 10, QLatin1Char('0'))
        + QStringLiteral("%1").arg(number, 4, 10, QLatin1Char('0')) + QStringLiteral("12345678");
}

// Ids are turned into decimal strings so a page can be compared in order against
// QString::number(id) lists.
QStringList idsOf(const QJsonArray &list)
{
    QStringList out;
    for (const QJsonValue &v : list)
        out << QString::number(v.toObject().value("id").toInteger());
    return out;
}

// Each test runs once per store named by the parameter, against a real server process.
class GateInvitationsTest : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override
    {
        // A store that cannot be reached skips the test instead of failing it, and reports the
        // store's reason.
        if (!store_.ready())
            GTEST_SKIP() << store_.why();
        // Both gate accounts exist before the server starts, so their tokens are valid on its
        // first request.
        const QString eastToken = store_.addGate(kEast), westToken = store_.addGate(kWest);
        server_ = store_.serve();
        // Port 0 means the server did not come up; its log is printed to show why.
        ASSERT_NE(server_->consolePort(), 0) << server_->log().toStdString();
        east_ = std::make_unique<Gate>(server_->consolePort(), eastToken);
        west_ = std::make_unique<Gate>(server_->consolePort(), westToken);
        // Invitations are written straight into the same store, bypassing HTTP, as the office
        // would create them.
        invitations_ = std::make_unique<server::InvitationStore>(store_.where());
    }

    // By default the invitation covers today only.
    Invitation invite(const QString &name, const QDate &from = kToday, const QDate &to = kToday)
    {
        Invitation i;
        i.name = name;
        i.from = from;
        i.to = to;
        i.createdBy = QStringLiteral("boss");
        return invitations_->create(i);
    }
    // Runs raw SQL on the store and gets every column back as text, so numbers compare as strings
    // like "0".
    std::vector<QStringList> rows(const QString &sql) { return server::sql::open(store_.where())->query(sql); }

    // Built from GetParam() before SetUp runs, which is why SetUp can ask whether it is ready.
    ServerStore store_{GetParam()};
    std::unique_ptr<ServerProcess> server_;
    std::unique_ptr<Gate> east_, west_;
    std::unique_ptr<server::InvitationStore> invitations_;
};

// The store name becomes the test-name suffix, for example Stores/GateInvitationsTest.….../sqlite.
INSTANTIATE_TEST_SUITE_P(Stores, GateInvitationsTest, ::testing::Values("sqlite", "postgres"), [](const auto &info) { return std::string(info.param); });

TEST_P(GateInvitationsTest, TheFeedSendsWhatChangedInPagesWithTheGatesNameAndNumber)
{
    Invitation full;
    full.name = QStringLiteral("张三");
    full.docKind = QStringLiteral("身份证");
    full.docNumber = QStringLiteral("310101199001011234");
    full.unit = QStringLiteral("供应商");
    full.phone = QStringLiteral("13800000000");
    full.plate = QStringLiteral("沪A12345");
    full.party = 3;
    full.members = QStringList{QStringLiteral("李四")};
    full.host = QStringLiteral("王五");
    full.department = QStringLiteral("采购部");
    full.purpose = QStringLiteral("送货");
    full.from = kToday;
    full.to = kToday.addDays(1);
    full.gates = QStringList{kEast};
    // `full` fills every field so the whole record sent to the desk can be compared key by key.
    const Invitation a = invitations_->create(full);
    invite(QStringLiteral("前天的"), kToday.addDays(-3), kToday.addDays(-2));
    const Invitation b = invite(QStringLiteral("乙"));
    const Invitation c = invite(QStringLiteral("丙"), kToday.addDays(1), kToday.addDays(1));
    // After the cancel, the test expects b to come after c in version order, so b falls onto the
    // second page even though it was created before c.
    invitations_->cancel(b.id);

    // West fetches first here, so it is the gate numbered 1; east's later fetch gives it 2.
    Reply r = west_->get("/api/gate/invitations?limit=2");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.json.value("gate").toString(), kWest);
    EXPECT_EQ(r.json.value("number").toInt(), 1) << "numbered on its first fetch";
    EXPECT_EQ(r.json.value("today").toString(), kDay);
    EXPECT_TRUE(r.json.value("more").toBool());
    EXPECT_EQ(idsOf(r.json.value("invitations").toArray()), (QStringList{QString::number(a.id), QString::number(c.id)}))
        << "oldest version first; the one that ended before yesterday is not sent";
    EXPECT_EQ(r.json.value("invitations").toArray().at(0).toObject(),
              (QJsonObject{{"id", a.id},         {"code", a.code},           {"name", full.name},        {"docKind", full.docKind},
                           {"docNumber", full.docNumber}, {"unit", full.unit}, {"phone", full.phone},       {"plate", full.plate},
                           {"party", 3},         {"members", QJsonArray{QStringLiteral("李四")}}, {"host", full.host},
                           {"department", full.department}, {"purpose", full.purpose}, {"from", kDay},
                           {"to", kToday.addDays(1).toString(Qt::ISODate)}, {"gates", QJsonArray{kEast}}, {"cancelled", false},
                           {"version", 1}}))
        << "the desk keeps the whole invitation, number unmasked: it checks the visitor in by it";
    // The page's version equals the last invitation sent (c), and it is the cursor for the next
    // fetch.
    const long long page = r.json.value("version").toInteger();
    EXPECT_EQ(page, c.version);

    r = west_->get("/api/gate/invitations?since=" + std::to_string(page) + "&limit=2");
    ASSERT_EQ(r.status, 200);
    EXPECT_FALSE(r.json.value("more").toBool());
    const QJsonArray rest = r.json.value("invitations").toArray();
    ASSERT_EQ(idsOf(rest), QStringList{QString::number(b.id)});
    EXPECT_TRUE(rest.at(0).toObject().value("cancelled").toBool()) << "a cancelled one is sent for the desks to drop";
    const long long last = r.json.value("version").toInteger();

    // When nothing is newer, the version stays where it was, so a desk polling in a loop never
    // moves backward.
    r = west_->get("/api/gate/invitations?since=" + std::to_string(last));
    EXPECT_TRUE(r.json.value("invitations").toArray().isEmpty());
    EXPECT_EQ(r.json.value("version").toInteger(), last);
    EXPECT_EQ(east_->get("/api/gate/invitations").json.value("number").toInt(), 2);
    EXPECT_EQ(west_->get("/api/gate/invitations").json.value("number").toInt(), 1) << "a gate keeps its number";

    // A negative or non-numeric since, and a zero or fractional limit, are each refused with 400
    // and a non-empty error text.
    for (const char *query : {"since=-1", "since=x", "limit=0", "limit=1.5"}) {
        r = west_->get(std::string("/api/gate/invitations?") + query);
        EXPECT_EQ(r.status, 400) << query;
        EXPECT_FALSE(r.json.value("error").toString().isEmpty()) << query;
    }
}

TEST_P(GateInvitationsTest, ACheckInIsOneArrivalThatTheOtherDesksLearnOfAndASecondIsAConflict)
{
    const Invitation a = invite(QStringLiteral("甲"));
    // A cursor taken before the check-in, so the next fetch shows only what the arrival changed.
    const long long before = west_->get("/api/gate/invitations").json.value("version").toInteger();

    const QJsonObject first = east_->checkIn(a.code, 1);
    ASSERT_EQ(east_->send({first}).status, 200);
    // The first arrival bumps the invitation's version, so it comes back in the feed along with an
    // arrivals entry naming the gate and time.
    Reply r = west_->get("/api/gate/invitations?since=" + std::to_string(before));
    ASSERT_EQ(idsOf(r.json.value("invitations").toArray()), QStringList{QString::number(a.id)});
    EXPECT_EQ(r.json.value("arrivals").toArray(),
              (QJsonArray{QJsonObject{{"invitation", a.id}, {"day", kDay}, {"gate", kEast}, {"at", kDay + "T09:12:00"}}}));
    const long long afterArrival = r.json.value("version").toInteger();

    // Sent again (no answer reached the desk): the same event, kept once.
    EXPECT_EQ(east_->send({first}).json.value("duplicates").toInt(), 1);
    // A second check-in of the same code from another gate, and then a third from east with a new
    // serial, are each stored but marked as conflicts.
    ASSERT_EQ(west_->send({west_->checkIn(a.code, 2)}).status, 200);
    ASSERT_EQ(east_->send({east_->checkIn(a.code, 3)}).status, 200);
    // An unknown code is still stored as an event, yet it adds no arrival row; the table below
    // holds only three rows.
    ASSERT_EQ(east_->send({east_->checkIn(QStringLiteral("1111111111111111"), 4)}).json.value("stored").toInt(), 1);

    // Rows come out in insertion order: east's first arrival is not a conflict, and the two later
    // ones are.
    EXPECT_EQ(rows(QStringLiteral("SELECT Gate, Conflict FROM invitation_arrivals ORDER BY id")),
              (std::vector<QStringList>{{kEast, QStringLiteral("0")}, {kWest, QStringLiteral("1")}, {kEast, QStringLiteral("1")}}));
    r = west_->get("/api/gate/invitations?since=" + std::to_string(afterArrival));
    EXPECT_TRUE(r.json.value("invitations").toArray().isEmpty()) << "a conflict changes nothing a desk keeps";
    // A full fetch from version 0 lists only the one non-conflict arrival.
    r = west_->get("/api/gate/invitations");
    EXPECT_EQ(r.json.value("arrivals").toArray().size(), 1) << "first arrivals only";
}

TEST_P(GateInvitationsTest, APassScannedAtAnotherGateIsReportedToItsOwnGate)
{
    // East fetches first in this test, so passes numbered 1 belong to east.
    ASSERT_EQ(east_->get("/api/gate/invitations").json.value("number").toInt(), 1);
    ASSERT_EQ(west_->get("/api/gate/invitations").json.value("number").toInt(), 2);
    const QString p1 = passOf(1, 1), p2 = passOf(1, 2);
    // toGate is the number the scanning desk read from the pass; a null QJsonValue sends the key
    // with no gate.
    auto passout = [&](const QString &pass, const QJsonValue &to) { return west_->event(QStringLiteral("passout"), {{"pass", pass}, {"toGate", to}}); };
    // The server answers that all seven were stored, though only p1 and p2 may later reach east's
    // report feed.
    ASSERT_EQ(west_->send({passout(p1, 1), passout(p2, 1),
                           // none of these is kept for a fetch: the number the pass names differs, a pass of
                           // the scanning gate's own, a short one, no gate, a gate out of range
                           passout(passOf(3, 3), 1), passout(passOf(2, 4), 2), passout(p1.left(25), 1), passout(passOf(1, 5), QJsonValue()),
                           passout(passOf(0, 6), 0)})
                  .json.value("stored")
                  .toInt(),
              7);

    // With limit=1 only p1 comes back, and "last" is that report's id, to be used as the next
    // since.
    Reply r = east_->get("/api/gate/reports?limit=1");
    ASSERT_EQ(r.status, 200);
    const QJsonArray first = r.json.value("reports").toArray();
    ASSERT_EQ(first.size(), 1);
    const QJsonObject report = first.at(0).toObject();
    EXPECT_EQ(report.value("pass").toString(), p1);
    EXPECT_EQ(report.value("fromGate").toString(), kWest);
    EXPECT_EQ(report.value("at").toString(), kDay + "T09:12:00");
    EXPECT_TRUE(r.json.value("more").toBool());
    EXPECT_EQ(r.json.value("last").toInteger(), report.value("id").toInteger());

    // Resuming from that id returns exactly p2 and reports that nothing more is waiting.
    r = east_->get("/api/gate/reports?since=" + std::to_string(r.json.value("last").toInteger()));
    ASSERT_EQ(r.json.value("reports").toArray().size(), 1);
    EXPECT_EQ(r.json.value("reports").toArray().at(0).toObject().value("pass").toString(), p2);
    EXPECT_FALSE(r.json.value("more").toBool());
    const long long last = r.json.value("last").toInteger();
    r = east_->get("/api/gate/reports?since=" + std::to_string(last));
    EXPECT_TRUE(r.json.value("reports").toArray().isEmpty());
    EXPECT_EQ(r.json.value("last").toInteger(), last) << "the desk goes on from where it was";

    // West scanned the passes but owns none of them; with nothing ever reported to it, last is 0.
    r = west_->get("/api/gate/reports");
    EXPECT_TRUE(r.json.value("reports").toArray().isEmpty()) << "a gate fetches only its own passes";
    EXPECT_EQ(r.json.value("last").toInteger(), 0);
    EXPECT_EQ(west_->get("/api/gate/reports?since=-3").status, 400);
}

// Neither an unknown token of ordinary length nor a missing header gets past authentication on
// either feed.
TEST_P(GateInvitationsTest, OnlyAGatesTokenOpensTheFeeds)
{
    Gate stranger(server_->consolePort(), QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"));
    Gate nobody(server_->consolePort(), QString());
    for (const char *path : {"/api/gate/invitations", "/api/gate/reports"}) {
        EXPECT_EQ(stranger.get(path).status, 401) << path;
        EXPECT_EQ(nobody.get(path).status, 401) << path;
    }
    // None of these requests was authenticated, so no gate was numbered, and gate_numbers stays
    // empty.
    EXPECT_EQ(rows(QStringLiteral("SELECT count(*) FROM gate_numbers")).at(0).value(0), QStringLiteral("0")) << "no number for a stranger";
}

} // namespace
