// The gates' channel over loopback: the real visit-server with --http on both stores, gate
// accounts made by its own command, events posted and the site blocklist fetched with an HTTP
// client, the tables read straight from the store.
#include "Postgres.h"
#include "SampleVisit.h"
#include "ServerStore.h"
#include "data/VisitFields.h"
#include "data/VisitRecord.h"
#include "model/UploadLink.h"
#include "server/store/SqlDb.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QUrl>
#include <QUuid>
#include <atomic>
#include <functional>
#include <thread>

namespace {

const QString kDay = QStringLiteral("2026-03-05");
const QString kEast = QStringLiteral("东门"), kWest = QStringLiteral("西门");

// A status of 0 with an empty object stands for a request that got no response at all.
struct Reply {
    int status = 0;
    QJsonObject json;
};

Reply replyOf(const httplib::Result &r)
{
    if (!r)
        return {};
    // A body that is not a JSON object yields an empty object next to the real status.
    return {r->status, QJsonDocument::fromJson(QByteArray::fromStdString(r->body)).object()};
}

// A desk's side of the channel: its token, its outbox sequence.
class Gate {
public:
    Gate(int port, QString token) : http_("127.0.0.1", port), token_(std::move(token))
    {
        // Generous timeouts, since the server may be slow on a loaded machine.
        http_.set_read_timeout(60);
        http_.set_connection_timeout(30);
    }

    // Wraps the array as {"events": [...]} in compact JSON.
    Reply send(const QJsonArray &events)
    {
        return post(QJsonDocument(QJsonObject{{"events", events}}).toJson(QJsonDocument::Compact));
    }
    // Sends a raw body as is, which lets a test post bodies that are not valid batches.
    Reply post(const QByteArray &body, const char *type = "application/json")
    {
        return replyOf(http_.Post("/api/gate/events", headers(), body.toStdString(), type));
    }
    Reply blocklist(const QString &query)
    {
        return replyOf(http_.Get(("/api/gate/blocklist?" + query).toStdString(), headers()));
    }
    // An event of the next sequence number.
    QJsonObject event(const QString &kind, const QJsonObject &fields = {})
    {
        // Each call increments seq_, so a Gate's first event has seq 1. Entries in fields replace
        // defaults with the same key, because insert overwrites.
        QJsonObject e{{"id", QUuid::createUuid().toString(QUuid::WithoutBraces)},
                      {"seq", ++seq_},
                      {"kind", kind},
                      {"at", kDay + QStringLiteral("T09:00:00")},
                      {"guard", QStringLiteral("值班员")}};
        for (auto it = fields.begin(); it != fields.end(); ++it)
            e.insert(it.key(), it.value());
        return e;
    }
    QJsonObject visitEvent(const QString &kind, const visit::VisitRecord &r) { return event(kind, {{"visit", visitJson(r)}}); }

    // Maps each upload slot of the record to that slot's JSON key.
    static QJsonObject visitJson(const visit::VisitRecord &r)
    {
        QJsonObject v;
        for (int slot = 0; slot < visit::SlotCount; ++slot)
            v.insert(QLatin1String(visitfields::infoOf(visitfields::atUploadSlot(slot)).jsonKey), r[slot]);
        return v;
    }

private:
    httplib::Headers headers() const
    {
        // X-Gate-Interval 7 goes with every request. Authorization is added only for a non-empty
        // token, so the "no token" case sends no such header at all.
        httplib::Headers h{{"X-Gate-Interval", "7"}};
        if (!token_.isEmpty())
            h.emplace("Authorization", "Bearer " + token_.toStdString());
        return h;
    }
    httplib::Client http_;
    QString token_;
    long long seq_ = 0;
};

// For example, n = 3 gives serial 2026-03-05-09-00-03, arrival 09:00:03 and name 访客3. The tests
// read a visit's number back from the last two characters of Vid.
visit::VisitRecord visitNo(int n)
{
    visit::VisitRecord r = samples::record();
    r.date = kDay;
    r.serial = QStringLiteral("%1-09-00-%2").arg(kDay).arg(n, 2, 10, QLatin1Char('0'));
    r.arrival = QStringLiteral("09:00:%1").arg(n, 2, 10, QLatin1Char('0'));
    r.name = QStringLiteral("访客%1").arg(n);
    return r;
}

class GateApiTest : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override
    {
        // A store that could not be prepared, for instance PostgreSQL not being available, skips
        // the test rather than failing it.
        if (!store_.ready())
            GTEST_SKIP() << store_.why();
    }

    std::unique_ptr<ServerProcess> start(const QStringList &extra = {})
    {
        // EXPECT rather than ASSERT, because a fatal assertion cannot return from a function that
        // returns a value.
        auto s = store_.serve(QStringList{QStringLiteral("--gate"), QStringLiteral("127.0.0.1=") + kEast} + extra);
        EXPECT_NE(s->consolePort(), 0) << s->log().toStdString();
        return s;
    }
    // Runs the server's own command; its exit status, standard output and error.
    std::tuple<int, QString, QString> command(const QStringList &args, const QByteArray &input = {})
    {
        const ServerRun r = store_.run(args, input);
        return {r.status, r.out, r.err};
    }
    std::vector<QStringList> rows(const QString &sql, const QStringList &params = {})
    {
        // Opens a new connection for each call; the tests also use this for DELETE and UPDATE
        // statements and ignore the result.
        auto db = server::sql::open(store_.where());
        return db->query(sql, params);
    }
    // Reads the first column of the first row; at(0) throws if the query returns no rows.
    long long count(const QString &sql, const QStringList &params = {}) { return rows(sql, params).at(0).value(0).toLongLong(); }
    QString state(const QString &gate, const visit::VisitRecord &r)
    {
        const auto found = rows(QStringLiteral("SELECT State FROM gate_visits WHERE Gate = ? AND Vdate = ? AND Vid = ?"), {gate, r.date, r.serial});
        // Returns "(none)" when the gate has no state for that visit.
        return found.empty() ? QStringLiteral("(none)") : found[0].value(0);
    }
    // The console's JSON search by gate, as a signed-in officer.
    QJsonObject search(int consolePort, const QString &gate)
    {
        // The officer account is created once per test object, on the first search.
        if (!signedIn_) {
            EXPECT_EQ(store_.addUser(QStringLiteral("boss"), "officer-pw", QStringLiteral("officer")).status, 0);
            signedIn_ = true;
        }
        httplib::Client c("127.0.0.1", consolePort);
        c.set_read_timeout(60); // a sign-in hashes the password: slow on a loaded machine
        c.set_connection_timeout(30);
        const std::optional<std::string> cookie = consoleSession(c, "boss", "officer-pw");
        EXPECT_TRUE(cookie.has_value());
        // from and to are both kDay. The gate name is percent-encoded because it is not ASCII.
        const QString path = QStringLiteral("/api/visits?from=%1&to=%1&gate=%2").arg(kDay, QString::fromLatin1(QUrl::toPercentEncoding(gate)));
        auto r = c.Get(path.toStdString(), httplib::Headers{{"Cookie", cookie.value_or(std::string())}});
        EXPECT_TRUE(r && r->status == 200);
        return r ? QJsonDocument::fromJson(QByteArray::fromStdString(r->body)).object() : QJsonObject();
    }

    ServerStore store_{GetParam()};
    bool signedIn_ = false;
};

// Each test runs once on SQLite and once on PostgreSQL, with the suffix /sqlite or /postgres.
INSTANTIATE_TEST_SUITE_P(Stores, GateApiTest, ::testing::Values("sqlite", "postgres"), [](const auto &info) { return std::string(info.param); });

TEST_P(GateApiTest, EventsMoveAVisitThroughItsStatesAndEachIsStoredOnce)
{
    const QString token = store_.addGate(kWest);
    ASSERT_EQ(token.size(), 64);
    // Hex-decoding and re-encoding gives back the same text only if every character is a lowercase
    // hex digit, because toHex writes lowercase.
    EXPECT_TRUE(QByteArray::fromHex(token.toLatin1()).toHex() == token.toLatin1()) << "64 lowercase hex digits";
    // No row holds the token itself as its hash.
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM gate_accounts WHERE TokenHash = ?"), {token}), 0) << "only its hash is kept";
    auto server = start();
    Gate gate(server->consolePort(), token);

    visit::VisitRecord r = visitNo(1);
    const QJsonObject registered = gate.visitEvent(QStringLiteral("registered"), r);
    Reply reply = gate.send({registered});
    ASSERT_EQ(reply.status, 200);
    // The first event stored: lastSeq is the highest sequence number the gate has sent, here 1.
    EXPECT_EQ(reply.json, (QJsonObject{{"stored", 1}, {"duplicates", 0}, {"lastSeq", 1}}));
    EXPECT_EQ(state(kWest, r), QStringLiteral("inside"));

    r.leaving = QStringLiteral("10:15:00");
    const QJsonObject gone = gate.visitEvent(QStringLiteral("gone"), r);
    // The gone event with the registration again, as a desk resends what it has no answer for.
    reply = gate.send({registered, gone});
    // The resent registration counts as a duplicate because its id repeats, while gone is stored
    // and raises lastSeq to 2.
    EXPECT_EQ(reply.json, (QJsonObject{{"stored", 1}, {"duplicates", 1}, {"lastSeq", 2}}));
    EXPECT_EQ(state(kWest, r), QStringLiteral("gone"));
    EXPECT_EQ(rows(QStringLiteral("SELECT Leaving FROM gate_visits WHERE Gate = ?"), {kWest}).at(0).value(0), r.leaving);
    // A late event (a lower sequence number) never rolls a state back.
    QJsonObject late = registered;
    // A fresh id makes it a new event, stored even though its seq is still 1.
    late.insert("id", QUuid::createUuid().toString(QUuid::WithoutBraces));
    EXPECT_EQ(gate.send({late}).json.value("stored").toInt(), 1);
    EXPECT_EQ(state(kWest, r), QStringLiteral("gone"));

    const QJsonObject saved = gate.visitEvent(QStringLiteral("saved"), r);
    ASSERT_EQ(gate.send({saved}).status, 200);
    // Sending the same saved event again is recognised by its id.
    ASSERT_EQ(gate.send({saved}).json.value("duplicates").toInt(), 1);
    EXPECT_EQ(state(kWest, r), QStringLiteral("saved"));
    // Four events are kept: registered, gone, the late copy and saved.
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM gate_events WHERE Gate = ?"), {kWest}), 4);
    const auto stored = rows(QStringLiteral("SELECT Guestname, Leavetime, Sender, Gate, Guestcertcode FROM visits"));
    ASSERT_EQ(stored.size(), 1u);
    // Sender records the gate as "gate:" followed by its name, and the visitor's document number
    // is stored with the visit.
    EXPECT_EQ(stored[0], (QStringList{r.name, r.leaving, QStringLiteral("gate:") + kWest, kWest, r.docNumber}));

    // Found by the gate's name in the console's search, with its name shown.
    const QJsonObject found = search(server->consolePort(), kWest);
    ASSERT_EQ(found.value("total").toInt(), 1);
    EXPECT_EQ(found.value("visits").toArray().at(0).toObject().value("gateName").toString(), kWest);

    // IntervalSeconds comes from the X-Gate-Interval header; LastSeq 3 is the saved event's
    // number, because the late copy reused 1.
    const auto contact = rows(QStringLiteral("SELECT IntervalSeconds, LastSeq FROM gate_contacts WHERE Gate = ?"), {kWest});
    ASSERT_EQ(contact.size(), 1u);
    EXPECT_EQ(contact[0], (QStringList{QStringLiteral("7"), QStringLiteral("3")})) << "the late event took no number of its own";
}

TEST_P(GateApiTest, OnlyAGatesOwnTokenOpensItsOwnVisits)
{
    // Both accounts exist before the server starts.
    const QString east = store_.addGate(kEast), west = store_.addGate(kWest);
    auto server = start();
    Gate eastDesk(server->consolePort(), east);
    const visit::VisitRecord r = visitNo(2);
    ASSERT_EQ(eastDesk.send({eastDesk.visitEvent(QStringLiteral("saved"), r)}).status, 200);

    // The west gate's events name the east gate's visit, and even the east gate in the body: they
    // act on the west gate's own visits only.
    Gate westDesk(server->consolePort(), west);
    QJsonObject deleted = westDesk.event(QStringLiteral("deleted"), {{"date", r.date}, {"serial", r.serial}, {"gate", kEast}});
    ASSERT_EQ(westDesk.send({deleted, westDesk.event(QStringLiteral("cleared"), {{"gate", kEast}})}).status, 200);
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM visits")), 1);
    EXPECT_EQ(state(kEast, r), QStringLiteral("saved"));
    // Both of the west gate's events are still stored as events, although they changed nothing at
    // the east gate.
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM gate_events WHERE Gate = ?"), {kWest}), 2);

    const struct {
        const char *what;
        QString token;
    } refused[] = {
        {"no token", QString()},
        {"a wrong token", QString(64, QLatin1Char('0'))},
        {"a token one digit off", east.left(63) + (east.endsWith(QLatin1Char('0')) ? QLatin1Char('1') : QLatin1Char('0'))},
    };
    for (const auto &c : refused) {
        Gate stranger(server->consolePort(), c.token);
        EXPECT_EQ(stranger.send({stranger.event(QStringLiteral("cleared"))}).status, 401) << c.what;
        EXPECT_EQ(stranger.blocklist(QStringLiteral("since=0")).status, 401) << c.what;
    }
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM visits")), 1);

    // A new token for the east gate: the old one is refused from then on; removing the account
    // refuses the new one, and its stored visits stay.
    const QString renewed = store_.addGate(kEast);
    // An empty batch serves as a probe of the token alone: the old token now gets 401, the new one
    // 200.
    EXPECT_EQ(eastDesk.send({}).status, 401);
    Gate renewedDesk(server->consolePort(), renewed);
    EXPECT_EQ(renewedDesk.send({}).status, 200);
    const auto [status, out, err] = command({QStringLiteral("--remove-gate"), kEast});
    EXPECT_EQ(status, 0) << err.toStdString();
    EXPECT_EQ(renewedDesk.send({renewedDesk.event(QStringLiteral("cleared"))}).status, 401);
    // Removing the same gate twice exits with status 1 the second time.
    EXPECT_EQ(std::get<0>(command({QStringLiteral("--remove-gate"), kEast})), 1) << "no such gate any more";
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM visits")), 1);

    // What is not a batch is refused; an event the server cannot apply is still kept once.
    Gate westAgain(server->consolePort(), west);
    // A body that is not JSON, a bare array, and events that are not an array are each refused
    // with 400.
    for (const QByteArray &body : {QByteArray("not json"), QByteArray("[]"), QByteArray(R"({"events":{}})")})
        EXPECT_EQ(westAgain.post(body).status, 400) << body.constData();
    // An unknown kind, a saved event without a visit and a plain number are all kept: 3 stored,
    // and 3 duplicates when sent again.
    const QJsonArray odd{westAgain.event(QStringLiteral("teleported")), westAgain.event(QStringLiteral("saved")), QJsonValue(42)};
    EXPECT_EQ(westAgain.send(odd).json.value("stored").toInt(), 3);
    EXPECT_EQ(westAgain.send(odd).json.value("duplicates").toInt(), 3);
    QJsonArray tooMany;
    for (int i = 0; i < 501; ++i)
        tooMany.append(westAgain.event(QStringLiteral("blocklist")));
    // 501 events give 413, and dropping one to 500 is accepted.
    EXPECT_EQ(westAgain.send(tooMany).status, 413);
    tooMany.removeLast();
    EXPECT_EQ(westAgain.send(tooMany).json.value("stored").toInt(), 500) << "a full batch fits the request budget";
}

TEST_P(GateApiTest, RemovedDeletedClearedAndPurgedTakeTheirRowsOnly)
{
    const QString east = store_.addGate(kEast), west = store_.addGate(kWest);
    auto server = start();
    Gate eastDesk(server->consolePort(), east), westDesk(server->consolePort(), west);
    // Visits 1-4 saved on kDay, 5 saved the day before, 6 inside (not saved); the west gate saves one too.
    auto setUp = [&] {
        QJsonArray batch;
        for (int n = 1; n <= 5; ++n) {
            visit::VisitRecord r = visitNo(n);
            if (n == 5) {
                r.date = QStringLiteral("2026-03-04");
                r.serial = QStringLiteral("2026-03-04-09-00-05");
            }
            batch.append(eastDesk.visitEvent(QStringLiteral("saved"), r));
        }
        batch.append(eastDesk.visitEvent(QStringLiteral("registered"), visitNo(6)));
        ASSERT_EQ(eastDesk.send(batch).json.value("stored").toInt(), 6);
        // The same date and serial at another gate, another visitor.
        visit::VisitRecord other = visitNo(1);
        other.name = QStringLiteral("西门访客");
        ASSERT_EQ(westDesk.send({westDesk.visitEvent(QStringLiteral("saved"), other)}).status, 200);
    };
    auto visitsOf = [&](const QString &gate) {
        // Returns the sorted last two digits of each Vid, such as "01 02 03 04 05".
        QStringList serials;
        for (const auto &r : rows(QStringLiteral("SELECT Vid FROM visits WHERE Gate = ? ORDER BY Vid"), {gate}))
            serials << r.value(0).right(2);
        serials.sort();
        return serials.join(QLatin1Char(' '));
    };
    auto statesOf = [&](const QString &gate) {
        QStringList serials;
        for (const auto &r : rows(QStringLiteral("SELECT Vid FROM gate_visits WHERE Gate = ? ORDER BY Vid"), {gate}))
            serials << r.value(0).right(2);
        serials.sort();
        return serials.join(QLatin1Char(' '));
    };
    const struct {
        const char *kind;
        QJsonObject fields;
        const char *visits, *states; // the east gate's, afterwards
    } cases[] = {
        {"removed", {{"date", kDay}, {"serial", visitNo(6).serial}}, "01 02 03 04 05", "01 02 03 04 05"},
        {"deleted", {{"date", kDay}, {"serial", visitNo(2).serial}}, "01 03 04 05", "01 03 04 05 06"},
        {"purged", {{"before", kDay}}, "01 02 03 04", "01 02 03 04 06"},
        {"cleared", {}, "", "06"}, // the visitor still on the desk's list stays inside
    };
    for (const auto &c : cases) {
        // Both tables are emptied before each case, but gate_events is not; the new events get
        // fresh ids, so they are not duplicates.
        rows(QStringLiteral("DELETE FROM visits"));
        rows(QStringLiteral("DELETE FROM gate_visits"));
        setUp();
        ASSERT_EQ(visitsOf(kEast), QStringLiteral("01 02 03 04 05"));
        ASSERT_EQ(eastDesk.send({eastDesk.event(QLatin1String(c.kind), c.fields)}).status, 200) << c.kind;
        EXPECT_EQ(visitsOf(kEast), QLatin1String(c.visits)) << c.kind;
        EXPECT_EQ(statesOf(kEast), QLatin1String(c.states)) << c.kind;
        EXPECT_EQ(visitsOf(kWest), QStringLiteral("01")) << c.kind << ": the other gate's visit stays";
        EXPECT_EQ(statesOf(kWest), QStringLiteral("01")) << c.kind;
    }
}

// A batch does what its events do sent one at a time, in the order of their numbers: a removal
// after a registration in the same batch, two saves of one visit, an event twice.
TEST_P(GateApiTest, ABatchActsAsItsEventsOneByOne)
{
    const QString east = store_.addGate(kEast), west = store_.addGate(kWest);
    auto server = start();
    Gate batchDesk(server->consolePort(), east), singleDesk(server->consolePort(), west);
    // Builds visit n with the given leaving time and, if one is passed, a replacement name.
    auto at = [](int n, const char *leaving, const char *name = nullptr) {
        visit::VisitRecord r = visitNo(n);
        r.leaving = QLatin1String(leaving);
        if (name)
            r.name = QString::fromUtf8(name);
        return r;
    };
    auto named = [](Gate &d, const char *kind, int n) {
        // An event that names a visit only by its date and serial.
        return d.event(QLatin1String(kind), {{"date", kDay}, {"serial", visitNo(n).serial}});
    };
    using Events = std::function<QJsonArray(Gate &)>;
    const struct {
        const char *what;
        Events events;
        // An empty leaving time leaves a trailing space, as in "02 inside ".
        const char *states; // the gate's visit states afterwards: serial's last digits, state, leaving
        int visits;         // its rows in `visits`
    } cases[] = {
        {"registered, then removed",
         [&](Gate &d) {
             return QJsonArray{d.visitEvent(QStringLiteral("registered"), at(1, "")), named(d, "removed", 1),
                               d.visitEvent(QStringLiteral("registered"), at(2, ""))};
         },
         "02 inside ", 0},
        {"saved twice, amended between",
         [&](Gate &d) {
             return QJsonArray{d.visitEvent(QStringLiteral("saved"), at(1, "10:00:00")), d.visitEvent(QStringLiteral("amended"), at(1, "")),
                               d.visitEvent(QStringLiteral("saved"), at(1, "11:00:00", "改名访客"))};
         },
         "01 saved 11:00:00", 1},
        {"saved, deleted, saved again",
         [&](Gate &d) {
             return QJsonArray{d.visitEvent(QStringLiteral("saved"), at(1, "10:00:00")),
                               d.visitEvent(QStringLiteral("saved"), at(2, "10:00:00")), named(d, "deleted", 1),
                               d.visitEvent(QStringLiteral("saved"), at(3, "10:00:00"))};
         },
         "02 saved 10:00:00|03 saved 10:00:00", 2},
        {"saved, cleared, registered",
         [&](Gate &d) {
             return QJsonArray{d.visitEvent(QStringLiteral("saved"), at(1, "10:00:00")), d.event(QStringLiteral("cleared")),
                               d.visitEvent(QStringLiteral("registered"), at(2, "12:00:00"))};
         },
         "02 gone 12:00:00", 0},
        {"sent out of order, and one event twice",
         [&](Gate &d) {
             const QJsonObject registered = d.visitEvent(QStringLiteral("registered"), at(1, "")),
                               gone = d.visitEvent(QStringLiteral("gone"), at(1, "10:30:00"));
             return QJsonArray{gone, registered, gone, d.visitEvent(QStringLiteral("saved"), at(2, "10:00:00"))};
         },
         "01 gone 10:30:00|02 saved 10:00:00", 1},
    };
    auto statesOf = [&](const QString &gate) {
        QStringList out;
        for (const auto &r : rows(QStringLiteral("SELECT Vid, State, Leaving FROM gate_visits WHERE Gate = ? ORDER BY Vid"), {gate}))
            out << r.value(0).right(2) + QLatin1Char(' ') + r.value(1) + QLatin1Char(' ') + r.value(2);
        return out.join(QLatin1Char('|'));
    };
    auto visitsOf = [&](const QString &gate) {
        return rows(QStringLiteral("SELECT Vid, Guestname, Leavetime FROM visits WHERE Gate = ? ORDER BY Vid"), {gate});
    };
    for (const auto &c : cases) {
        for (const char *table : {"visits", "gate_visits"})
            rows(QStringLiteral("DELETE FROM ") + QLatin1String(table));
        // The whole batch goes from the east gate. The identical event objects, with the same ids
        // and sequence numbers, are then sent one at a time under the west token, and the two
        // outcomes must agree.
        const QJsonArray events = c.events(batchDesk);
        const Reply all = batchDesk.send(events);
        ASSERT_EQ(all.status, 200) << c.what;
        const QString batchStates = statesOf(kEast);
        const auto batchVisits = visitsOf(kEast);
        // The same records from the other gate would be taken for the ones stored already.
        rows(QStringLiteral("DELETE FROM visits"));
        int stored = 0, duplicates = 0;
        for (const QJsonValue &e : events) {
            const Reply one = singleDesk.send({e});
            ASSERT_EQ(one.status, 200) << c.what;
            stored += one.json.value("stored").toInt();
            duplicates += one.json.value("duplicates").toInt();
        }
        // The batch's stored and duplicate totals must equal the sums of the single sends.
        EXPECT_EQ(all.json.value("stored").toInt(), stored) << c.what;
        EXPECT_EQ(all.json.value("duplicates").toInt(), duplicates) << c.what;
        EXPECT_EQ(batchStates, QString::fromUtf8(c.states)) << c.what;
        EXPECT_EQ(statesOf(kWest), QString::fromUtf8(c.states)) << c.what;
        const auto singleVisits = visitsOf(kWest);
        EXPECT_EQ(int(batchVisits.size()), c.visits) << c.what;
        ASSERT_EQ(batchVisits.size(), singleVisits.size()) << c.what;
        for (std::size_t i = 0; i < batchVisits.size(); ++i)
            EXPECT_EQ(batchVisits[i], singleVisits[i]) << c.what;
    }
}

// The desk sends a saved visit both ways: the 332-byte record from an address named as the gate,
// and the event. Whichever comes first, the other lands on the same row.
TEST_P(GateApiTest, TheLinksRecordAndTheSavedEventAreOneVisit)
{
    const QString token = store_.addGate(kEast);
    auto server = start();
    Gate desk(server->consolePort(), token);
    UploadSettings link;
    // The 332-byte record goes over TCP to server->port(), the server's visit port rather than its
    // console port; the --gate option maps that address to kEast.
    link.UploadProtocol = 1;
    link.UploadServerIp = QStringLiteral("127.0.0.1");
    link.UploadServerPort = server->port();
    link.UploadTimeOut = 10;

    visit::VisitRecord first = visitNo(1), second = visitNo(2);
    // Visit 1 arrives as a record first and then as an event, visit 2 the other way round; either
    // order must end with two rows.
    ASSERT_TRUE(SubmitTcp(visit::encode(first), link).ok);
    ASSERT_EQ(desk.send({desk.visitEvent(QStringLiteral("saved"), first)}).status, 200);
    ASSERT_EQ(desk.send({desk.visitEvent(QStringLiteral("saved"), second)}).status, 200);
    ASSERT_TRUE(SubmitTcp(visit::encode(second), link).ok);
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM visits")), 2);

    // An amendment after the link had sent it updates the link's row.
    first.remark = QStringLiteral("补登车牌");
    ASSERT_EQ(desk.send({desk.visitEvent(QStringLiteral("submitted"), first)}).status, 200);
    EXPECT_EQ(rows(QStringLiteral("SELECT Vmemo, Gate FROM visits WHERE Vid = ?"), {first.serial}),
              (std::vector<QStringList>{{first.remark, QStringLiteral("127.0.0.1")}}));

    // The console finds both by the gate's name and by its address, the same gate.
    for (const QString &gate : {kEast, QStringLiteral("127.0.0.1")}) {
        const QJsonObject found = search(server->consolePort(), gate);
        EXPECT_EQ(found.value("total").toInt(), 2) << gate.toStdString();
        for (const QJsonValue &v : found.value("visits").toArray())
            EXPECT_EQ(v.toObject().value("gateName").toString(), kEast);
    }
    // A deleted event takes the link's row too: it is this gate's visit.
    ASSERT_EQ(desk.send({desk.event(QStringLiteral("deleted"), {{"date", kDay}, {"serial", first.serial}})}).status, 200);
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM visits")), 1);
}

TEST_P(GateApiTest, TheSiteBlocklistIsFetchedInPagesOfItsChanges)
{
    const QString token = store_.addGate(kEast);
    {
        auto db = server::sql::open(store_.where());
        // Five changes: entry 2 removed at version 5 (a tombstone), entries 3 and 4 in one version.
        const QStringList versions{QStringLiteral("1"), QStringLiteral("5"), QStringLiteral("3"), QStringLiteral("3")};
        for (int i = 0; i < versions.size(); ++i)
            db->exec(QStringLiteral("INSERT INTO site_blocklist (id, Number, Name, Plate, Reason, AddedBy, AddedOn, ValidUntil, Version, Removed) "
                                    "VALUES (?, ?, ?, '', '闹事', 'admin', '2026-03-01', '', ?, ?)"),
                     {QString::number(i + 1), QStringLiteral("11010119900101%1").arg(1230 + i), QStringLiteral("拉黑%1").arg(i + 1), versions[i],
                      i == 1 ? QStringLiteral("1") : QStringLiteral("0")});
        db->exec(QStringLiteral("UPDATE site_meta SET Value = 5 WHERE Name = 'blocklist_version'"));
    }
    auto server = start();
    Gate desk(server->consolePort(), token);

    Reply r = desk.blocklist(QStringLiteral("since=0"));
    ASSERT_EQ(r.status, 200);
    // since=0 returns all four, ordered by version: ids 1, 3, 4 and then 2, so the last entry is
    // the tombstone.
    EXPECT_EQ(r.json.value("version").toInt(), 5);
    EXPECT_FALSE(r.json.value("more").toBool());
    const QJsonArray all = r.json.value("entries").toArray();
    ASSERT_EQ(all.size(), 4);
    EXPECT_EQ(all.at(0).toObject(), (QJsonObject{{"id", 1},
                                                 {"number", "110101199001011230"},
                                                 {"name", QStringLiteral("拉黑1")},
                                                 {"plate", ""},
                                                 {"reason", QStringLiteral("闹事")},
                                                 {"addedBy", "admin"},
                                                 {"addedOn", "2026-03-01"},
                                                 {"validUntil", ""},
                                                 {"removed", false}}));
    EXPECT_EQ(all.at(3).toObject().value("id").toInt(), 2);
    EXPECT_TRUE(all.at(3).toObject().value("removed").toBool());

    // Pages of two: the desk asks again from the version it was given until nothing more.
    const struct {
        int since, limit;
        int version;
        bool more;
        QList<int> ids;
    } pages[] = {
        {0, 2, 1, true, {1}},       // a page never splits the two entries of version 3
        {1, 2, 3, true, {3, 4}},
        {3, 2, 5, false, {2}},
        {5, 2, 5, false, {}},       // nothing new: the current version
        {0, 1, 1, true, {1}},
        {1, 1, 3, true, {3, 4}},    // one version larger than a page is sent whole
    };
    for (const auto &p : pages) {
        // Each page returns the highest version it contains, and the next request starts from that
        // version, so no entry is missed or sent twice.
        r = desk.blocklist(QStringLiteral("since=%1&limit=%2").arg(p.since).arg(p.limit));
        ASSERT_EQ(r.status, 200);
        QList<int> ids;
        for (const QJsonValue &e : r.json.value("entries").toArray())
            ids << e.toObject().value("id").toInt();
        EXPECT_EQ(ids, p.ids) << p.since << "/" << p.limit;
        EXPECT_EQ(r.json.value("version").toInt(), p.version) << p.since << "/" << p.limit;
        EXPECT_EQ(r.json.value("more").toBool(), p.more) << p.since << "/" << p.limit;
    }
    // A non-numeric or negative since, a zero limit and a non-numeric limit are each refused with
    // 400.
    for (const char *bad : {"since=x", "since=-1", "limit=0", "since=1&limit=abc"})
        EXPECT_EQ(desk.blocklist(QLatin1String(bad)).status, 400) << bad;
    // The fetch alone recorded the interval sent in X-Gate-Interval.
    EXPECT_EQ(count(QStringLiteral("SELECT IntervalSeconds FROM gate_contacts WHERE Gate = ?"), {kEast}), 7) << "a fetch is a contact";
}

TEST_P(GateApiTest, OldEventsAndStatesGoAfterTheDaysKept)
{
    const QString token = store_.addGate(kEast);
    {
        // The first server lives only inside this block and is destroyed before its rows are aged.
        auto server = start();
        Gate desk(server->consolePort(), token);
        ASSERT_EQ(desk.send({desk.visitEvent(QStringLiteral("registered"), visitNo(1)), desk.visitEvent(QStringLiteral("registered"), visitNo(2))}).status,
                  200);
    }
    // One event and one state made 40 days old.
    const QString old = QDateTime::currentDateTimeUtc().addDays(-40).toString(Qt::ISODateWithMs);
    rows(QStringLiteral("UPDATE gate_events SET Received = ? WHERE Seq = 1"), {old});
    rows(QStringLiteral("UPDATE gate_visits SET Updated = ? WHERE Seq = 1"), {old});
    auto server = start({QStringLiteral("--keep-gate-days"), QStringLiteral("30")});
    // Clean-up happens in the server's own time, so the test polls for up to 600 × 100 ms, that is
    // 60 s.
    for (int i = 0; i < 600 && count(QStringLiteral("SELECT count(*) FROM gate_visits")) != 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM gate_visits")), 1);
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM gate_events")), 1);
    // The event that remains is the one numbered 2.
    EXPECT_EQ(count(QStringLiteral("SELECT Seq FROM gate_events")), 2);
}

// Two servers over one PostgreSQL database keep nothing of the gates in memory: each event is
// stored once whichever server a desk reaches, also when both store the same batch at once.
TEST(GateApiTwoServers, StoreEachEventOnceWhicheverServerADeskReaches)
{
    Postgres &cluster = Postgres::shared();
    if (!cluster.started())
        GTEST_SKIP() << "PostgreSQL store not tested: " << cluster.why();
    const QStringList store{QStringLiteral("--pg"), cluster.freshDatabase()};
    QProcess add;
    // The token is read from --add-gate's standard output.
    add.start(kVisitServer, store + QStringList{QStringLiteral("--add-gate"), kEast});
    add.waitForFinished(60000);
    const QString token = QString::fromLatin1(add.readAllStandardOutput()).trimmed();
    ASSERT_EQ(token.size(), 64);
    const QStringList http{QStringLiteral("--http"), QStringLiteral("0")};
    ServerProcess one(store, http), two(store, http);
    ASSERT_NE(one.consolePort(), 0);
    ASSERT_NE(two.consolePort(), 0);

    Gate maker(one.consolePort(), token);
    std::vector<QJsonObject> events;
    // Sixty events from one Gate object, numbered 1 to 60. Odd n are saved and even n only
    // registered, which later gives 30 visits and 60 states.
    for (int n = 1; n <= 60; ++n)
        events.push_back(maker.visitEvent(n % 2 ? QStringLiteral("saved") : QStringLiteral("registered"), visitNo(n)));
    auto slice = [&](int from, int to) {
        QJsonArray a;
        for (int i = from; i < to; ++i)
            a.append(events[std::size_t(i)]);
        return a;
    };
    // The same batch to both at once, several rounds; then overlapping batches interleaved.
    std::atomic<int> stored{0}, failed{0};
    auto sendTo = [&](int port, const QJsonArray &batch) {
        Gate desk(port, token);
        const Reply r = desk.send(batch);
        if (r.status != 200)
            ++failed;
        stored += r.json.value("stored").toInt();
    };
    // Each round sends events 0–9, 10–19 and then 20–29 to both servers at once. A total of 30
    // stored means each event was stored by one server only.
    for (int round = 0; round < 3; ++round) {
        const QJsonArray batch = slice(round * 10, round * 10 + 10);
        std::thread a(sendTo, one.consolePort(), batch), b(sendTo, two.consolePort(), batch);
        a.join();
        b.join();
    }
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(stored.load(), 30);
    std::vector<std::thread> desks;
    // Batches 25–44, 33–52, 41–59 and 49–59 overlap. Events 25–29 were stored already, so only
    // 30–59, thirty new events, raise the total to 60.
    for (int i = 0; i < 4; ++i)
        desks.emplace_back(sendTo, i % 2 ? two.consolePort() : one.consolePort(), slice(25 + i * 8, std::min(60, 25 + i * 8 + 20)));
    for (auto &t : desks)
        t.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(stored.load(), 60) << "every event stored once in all";

    // store[1] is the fresh database's name passed after --pg.
    auto db = server::sql::open({{}, store[1]});
    EXPECT_EQ(db->scalar(QStringLiteral("SELECT count(*) FROM gate_events")).toInt(), 60);
    EXPECT_EQ(db->scalar(QStringLiteral("SELECT count(*) FROM visits")).toInt(), 30);
    EXPECT_EQ(db->scalar(QStringLiteral("SELECT count(*) FROM gate_visits")).toInt(), 60);
    // LastSeq 60 is the highest number maker handed out.
    EXPECT_EQ(db->scalar(QStringLiteral("SELECT LastSeq FROM gate_contacts")).toInt(), 60);
}

} // namespace
