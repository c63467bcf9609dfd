// The invitations in the server's store on both engines: the rules an invitation is kept by, its
// code, the versions the gates fetch by, check-ins applied in a gate's batch (one arrival a day,
// the rest conflicts), the states the console shows, the list's filters and the gates' numbers.
#include "ServerStore.h"
#include "server/store/GateStore.h"
#include "server/store/Invitations.h"
#include "server/store/Schema.h"
#include "server/store/SqlDb.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUuid>
#include <functional>
#include <set>

namespace {

using server::Arrival;
using server::BadInvitation;
using server::Invitation;
using server::InvitationState;
using server::InvitationStore;
using server::InvitationView;

// Each test runs on both engines against a freshly prepared schema. Two gate accounts are saved
// before the InvitationStore is made, because the gates an invitation names are checked against
// existing accounts. Invitations start from typed() and are exercised through create, change,
// cancel, find, list, import and changesSince. Check-ins and other gate events go in through
// GateStore::store as a gate's batch would, and their effect is read back through the
// InvitationStore, so both stores work on one database. rows() and count() check raw tables, and
// version() reads the invitations counter in site_meta.
const QString kEast = QStringLiteral("东门"), kWest = QStringLiteral("西门");
const QDate kToday = QDate::currentDate();

// Fills in only a name, the first and last days (by default a one-day visit today) and host1 as
// creator. Every other field keeps the Invitation defaults.
Invitation typed(const QString &name, const QDate &from = kToday, const QDate &to = kToday)
{
    Invitation i;
    i.name = name;
    i.from = from;
    i.to = to;
    i.createdBy = QStringLiteral("host1");
    return i;
}

// Keeps the store's order, so the list tests check order as well as content.
QStringList namesOf(const std::vector<InvitationView> &views)
{
    QStringList out;
    for (const auto &v : views)
        out << v.invitation.name;
    return out;
}

class InvitationStoreTest : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override
    {
        if (!engine_.ready())
            GTEST_SKIP() << engine_.why();
        // The schema is prepared on a connection of its own before either store opens the
        // database.
        server::schema::prepare(*server::sql::open(engine_.where()));
        gates_ = std::make_unique<server::gate::GateStore>(engine_.where(), std::map<QString, QString>{});
        // 东门 and 西门 are the only gates with accounts, so an invitation naming any other gate is
        // refused.
        gates_->saveAccount(kEast, server::gate::tokenHash(QStringLiteral("east")));
        gates_->saveAccount(kWest, server::gate::tokenHash(QStringLiteral("west")));
        store_ = std::make_unique<InvitationStore>(engine_.where());
    }

    // Each call opens its own connection to the same store that both stores use.
    std::vector<QStringList> rows(const QString &sql, const QStringList &params = {}) { return server::sql::open(engine_.where())->query(sql, params); }
    long long count(const QString &table) { return rows(QStringLiteral("SELECT count(*) FROM ") + table).at(0).value(0).toLongLong(); }
    // This reads as 0 before any invitation is made, so schema::prepare must have written the row.
    long long version() { return rows(QStringLiteral("SELECT Value FROM site_meta WHERE Name = 'invitations'")).at(0).value(0).toLongLong(); }

    // One event of a gate, in a batch of its own.
    void send(const QString &gate, const QString &kind, const QJsonObject &fields)
    {
        // Every event gets a fresh id and the next seq, and happens today at 09:00:00. The test's
        // fields are inserted afterwards, so they override any of these keys.
        QJsonObject e{{"id", QUuid::createUuid().toString(QUuid::WithoutBraces)}, {"seq", ++seq_}, {"kind", kind}, {"at", kToday.toString(Qt::ISODate) + "T09:00:00"}};
        for (auto it = fields.begin(); it != fields.end(); ++it)
            e.insert(it.key(), it.value());
        gates_->store(gate, QJsonArray{e}, 10);
    }
    void checkIn(const QString &gate, const QString &code, const QDate &day, const QString &serial)
    {
        send(gate, QStringLiteral("checkin"), {{"code", code}, {"date", day.toString(Qt::ISODate)}, {"party", 1}, {"serials", QJsonArray{serial}}});
    }
    // For n = 3 this gives the ISO day followed by -09-00-03; n is padded to two digits.
    static QString serialOn(const QDate &day, int n) { return day.toString(Qt::ISODate) + QStringLiteral("-09-00-%1").arg(n, 2, 10, QLatin1Char('0')); }

    ServerStore engine_{GetParam()};
    std::unique_ptr<server::gate::GateStore> gates_;
    std::unique_ptr<InvitationStore> store_;
    // Rises across every send() call of a test, so no two events share a sequence number.
    long long seq_ = 0;
};

INSTANTIATE_TEST_SUITE_P(Stores, InvitationStoreTest, ::testing::Values("sqlite", "postgres"), [](const auto &info) { return std::string(info.param); });

TEST_P(InvitationStoreTest, OnlyAnInvitationByTheRulesIsKeptAndEachHasACodeOfItsOwn)
{
    const struct {
        const char *what;
        std::function<void(Invitation &)> spoil;
        const char *why;
    } bad[] = {
        {"no name", [](Invitation &i) { i.name = QStringLiteral("  "); }, "请填写访客姓名"},
        {"nobody comes", [](Invitation &i) { i.party = 0; }, "人数应为1到99"},
        {"a hundred", [](Invitation &i) { i.party = 100; }, "人数应为1到99"},
        {"more members than the party holds", [](Invitation &i) { i.party = 2, i.members = QStringList{QStringLiteral("甲"), QStringLiteral("乙")}; },
         "随行人员有2人"},
        {"no first day", [](Invitation &i) { i.from = QDate(); }, "开始日期无效"},
        {"no last day", [](Invitation &i) { i.to = QDate(); }, "结束日期无效"},
        {"ends before it starts", [](Invitation &i) { i.from = kToday.addDays(2); }, "结束日期早于开始日期"},
        {"a gate there is none of", [](Invitation &i) { i.gates = QStringList{kEast, QStringLiteral("北门")}; }, "没有名为“北门”的门岗"},
        {"a field too long", [](Invitation &i) { i.purpose = QString(101, QLatin1Char('x')); }, "事由过长"},
        {"a control character", [](Invitation &i) { i.unit = QStringLiteral("a\x01z"); }, "单位中有控制字符"},
    };
    // Each spoiled copy must throw BadInvitation with a message containing the reason. A create
    // that returns counts as a failure.
    for (const auto &c : bad) {
        Invitation i = typed(QStringLiteral("张三"));
        c.spoil(i);
        try {
            store_->create(i);
            ADD_FAILURE() << c.what << ": kept";
        } catch (const BadInvitation &e) {
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QString::fromUtf8(c.why))) << c.what << ": " << e.what();
        }
    }
    // None of the ten spoiled invitations left a row.
    EXPECT_EQ(count(QStringLiteral("invitations")), 0);
    EXPECT_EQ(version(), 0) << "a refused invitation spends no version";

    // Valid but untidy. The store trims the name and members, drops empty members, upper-cases the
    // plate, and drops duplicate and blank gates. The three members, one of them empty, count as
    // two, which fits a party of three; the bad case above refuses two members in a party of two.
    Invitation i = typed(QStringLiteral(" 张三 "));
    i.party = 3;
    i.members = QStringList{QStringLiteral(" 李四"), QString(), QStringLiteral("王五 ")};
    i.plate = QStringLiteral("沪a12345");
    i.gates = QStringList{kEast, kEast, QStringLiteral(" ")};
    const Invitation a = store_->create(i);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[1-9][0-9]{15}$")).match(a.code).hasMatch()) << a.code.toStdString();
    EXPECT_EQ(a.name, QStringLiteral("张三"));
    EXPECT_EQ(a.members, (QStringList{QStringLiteral("李四"), QStringLiteral("王五")}));
    EXPECT_EQ(a.plate, QStringLiteral("沪A12345"));
    EXPECT_EQ(a.gates, QStringList{kEast});
    // The first invitation in an empty store takes the counter's first value.
    EXPECT_EQ(a.version, 1);
    // find takes the day by which it judges state, as well as the id.
    const auto found = store_->find(a.id, kToday);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->invitation.code, a.code);
    EXPECT_EQ(found->invitation.members, a.members);
    EXPECT_EQ(found->invitation.createdBy, QStringLiteral("host1"));
    EXPECT_EQ(found->invitation.from, kToday);
    // A second invitation draws another code.
    EXPECT_NE(store_->create(typed(QStringLiteral("李四"))).code, a.code);
}

TEST_P(InvitationStoreTest, ACodeAlreadyGivenIsDrawnAgain)
{
    QStringList codes{QStringLiteral("1000000000000001"), QStringLiteral("1000000000000001"), QStringLiteral("9999999999999999")};
    // The source yields the same code twice. The second create finds that code taken and draws
    // again, getting the third.
    store_->setCodeSource([&] { return codes.takeFirst(); });
    EXPECT_EQ(store_->create(typed(QStringLiteral("甲"))).code, QStringLiteral("1000000000000001"));
    const Invitation b = store_->create(typed(QStringLiteral("乙")));
    EXPECT_EQ(b.code, QStringLiteral("9999999999999999"));
    // Version 2, not 3: a redrawn code spends no version.
    EXPECT_EQ(b.version, 2);
    EXPECT_EQ(count(QStringLiteral("invitations")), 2);
    // All three codes were drawn, so the duplicate was drawn and discarded rather than skipped.
    EXPECT_TRUE(codes.isEmpty());
}

TEST(InvitationCode, SixteenDigitsOverTheWholeRange)
{
    std::set<QChar> leading;
    std::set<QString> seen;
    // Drawing 3000 codes from 9×10^15 possible values gives a repeat chance of roughly 5×10^-10,
    // so any repeat points at the generator.
    for (int n = 0; n < 3000; ++n) {
        const QString code = server::newInvitationCode();
        ASSERT_TRUE(QRegularExpression(QStringLiteral("^[1-9][0-9]{15}$")).match(code).hasMatch()) << code.toStdString();
        leading.insert(code.front());
        seen.insert(code);
    }
    EXPECT_EQ(leading.size(), 9u) << "every first digit from 1 to 9 comes up";
    EXPECT_EQ(seen.size(), 3000u);
}

TEST_P(InvitationStoreTest, TheGatesFetchWhatChangedInVersionOrderCancelledOnesToo)
{
    const Invitation a = store_->create(typed(QStringLiteral("甲")));
    const Invitation b = store_->create(typed(QStringLiteral("乙"), kToday, kToday.addDays(3)));
    const Invitation c = store_->create(typed(QStringLiteral("丙")));
    store_->create(typed(QStringLiteral("前天的"), kToday.addDays(-3), kToday.addDays(-2)));
    const Invitation y = store_->create(typed(QStringLiteral("昨天的"), kToday.addDays(-1), kToday.addDays(-1)));
    // The five creates took versions 1 to 5. Changing 甲 takes 6 and cancelling 乙 takes 7.
    Invitation changed = a;
    changed.purpose = QStringLiteral("送货");
    ASSERT_TRUE(store_->change(changed));
    ASSERT_TRUE(store_->cancel(b.id));
    EXPECT_FALSE(store_->cancel(b.id)) << "cancelled once";
    changed = b;
    changed.purpose = QStringLiteral("改");
    EXPECT_FALSE(store_->change(changed)) << "a cancelled invitation is not changed";
    EXPECT_FALSE(store_->change(typed(QStringLiteral("无")))) << "nor one there is none of";
    EXPECT_EQ(version(), 7) << "the refused changes spent no version";

    // By version: 丙 3, 昨天的 5, 甲 6, 乙 7; the one that ended the day before yesterday is not sent.
    auto page = store_->changesSince(0, kToday, 2);
    // With a limit of 2 the first page stops at 昨天的, version 5, and says more remain. The next
    // call starts from that version.
    ASSERT_EQ(page.invitations.size(), 2u);
    EXPECT_EQ(page.invitations[0].id, c.id);
    EXPECT_EQ(page.invitations[1].id, y.id);
    EXPECT_TRUE(page.more);
    EXPECT_EQ(page.version, 5);
    page = store_->changesSince(page.version, kToday, 2);
    ASSERT_EQ(page.invitations.size(), 2u);
    EXPECT_EQ(page.invitations[0].id, a.id);
    EXPECT_EQ(page.invitations[0].purpose, QStringLiteral("送货"));
    EXPECT_EQ(page.invitations[1].id, b.id);
    EXPECT_TRUE(page.invitations[1].cancelled);
    EXPECT_EQ(page.version, 7);
    EXPECT_FALSE(page.more);
    // Asking from the latest version returns nothing and the same version, with no more to come.
    page = store_->changesSince(7, kToday, 2);
    EXPECT_TRUE(page.invitations.empty());
    EXPECT_EQ(page.version, 7);
    EXPECT_FALSE(page.more);

    // A gate ahead of the store (restored from a backup) is sent everything again.
    page = store_->changesSince(99, kToday, 100);
    // Four rather than five, because the invitation that ended the day before yesterday is still
    // left out. The version returned is the store's own 7, not 99.
    EXPECT_EQ(page.invitations.size(), 4u);
    EXPECT_EQ(page.version, 7);
    // Once a gate holds the list, a change that ends an invitation in the past reaches it too.
    changed = a;
    changed.from = kToday.addDays(-5);
    changed.to = kToday.addDays(-4);
    ASSERT_TRUE(store_->change(changed));
    page = store_->changesSince(7, kToday, 100);
    ASSERT_EQ(page.invitations.size(), 1u);
    EXPECT_EQ(page.invitations[0].to, kToday.addDays(-4));
}

TEST_P(InvitationStoreTest, TheFirstCheckInOfADayIsItsArrivalAndAnyOtherAConflict)
{
    // Valid from yesterday to today, so check-ins for both days fall within its span.
    const Invitation a = store_->create(typed(QStringLiteral("甲"), kToday.addDays(-1), kToday));
    const long long before = version();
    checkIn(kEast, a.code, kToday, serialOn(kToday, 1));
    // The arrival raised the version, so a fetch from before it returns the invitation together
    // with the arrival.
    auto changes = store_->changesSince(before, kToday, 100);
    ASSERT_EQ(changes.invitations.size(), 1u) << "an arrival is a change the other desks fetch";
    EXPECT_EQ(changes.invitations[0].id, a.id);
    ASSERT_EQ(changes.arrivals.size(), 1u);
    EXPECT_EQ(changes.arrivals[0].gate, kEast);
    EXPECT_EQ(changes.arrivals[0].day, kToday);
    EXPECT_EQ(changes.arrivals[0].at, kToday.toString(Qt::ISODate) + "T09:00:00");

    const long long afterArrival = version();
    // Two more check-ins for today, from either gate, are conflicts. Yesterday's, though received
    // later, is the first of its day and so an arrival. The last two carry a code of no invitation
    // and one that is not a code at all.
    checkIn(kWest, a.code, kToday, serialOn(kToday, 2));
    checkIn(kEast, a.code, kToday, serialOn(kToday, 3));
    checkIn(kWest, a.code, kToday.addDays(-1), serialOn(kToday.addDays(-1), 4)); // late news of yesterday: an arrival of its own
    checkIn(kEast, QStringLiteral("1234567890123456"), kToday, serialOn(kToday, 5));
    checkIn(kEast, QStringLiteral("not a code"), kToday, serialOn(kToday, 6));

    const std::vector<Arrival> all = store_->arrivals(a.id);
    // Kept in the order received, four for this invitation. The two codes matching no invitation
    // have no arrivals.
    ASSERT_EQ(all.size(), 4u);
    const struct {
        QString gate;
        QDate day;
        QString serial;
        bool conflict;
    } expected[] = {{kEast, kToday, serialOn(kToday, 1), false},
                    {kWest, kToday, serialOn(kToday, 2), true},
                    {kEast, kToday, serialOn(kToday, 3), true},
                    {kWest, kToday.addDays(-1), serialOn(kToday.addDays(-1), 4), false}};
    for (std::size_t n = 0; n < all.size(); ++n) {
        EXPECT_EQ(all[n].gate, expected[n].gate) << n;
        EXPECT_EQ(all[n].day, expected[n].day) << n;
        EXPECT_EQ(all[n].serials, QStringList{expected[n].serial}) << n;
        EXPECT_EQ(all[n].conflict, expected[n].conflict) << n;
    }
    // Only yesterday's late arrival moved the counter, so the version is one more than after
    // today's arrival.
    EXPECT_EQ(version(), afterArrival + 1) << "conflicts change nothing the desks keep";
    EXPECT_EQ(count(QStringLiteral("invitation_arrivals")), 4) << "unknown codes are kept as events only";
    // All six check-ins are kept as gate events, including the two with unknown codes.
    EXPECT_EQ(rows(QStringLiteral("SELECT count(*) FROM gate_events WHERE Kind = 'checkin'")).at(0).value(0).toInt(), 6);

    const auto view = store_->find(a.id, kToday);
    EXPECT_EQ(view->state, InvitationState::Arrived);
    EXPECT_EQ(view->arrival->day, kToday) << "today's arrival, not the latest received";
    EXPECT_EQ(view->conflicts, 2);
    // Fetching from afterArrival returns the invitation again, since yesterday's arrival changed
    // it. It comes with both days' first arrivals and neither conflict.
    changes = store_->changesSince(afterArrival, kToday, 100);
    EXPECT_EQ(changes.arrivals.size(), 2u) << "the first arrival of each day";
}

TEST_P(InvitationStoreTest, TheConsoleShowsEachInvitationsState)
{
    const QDate yesterday = kToday.addDays(-1);
    // One invitation per state. booked runs today to tomorrow; three span yesterday and today; one
    // is cancelled; one ended yesterday with no visit; one is for today only with no visit.
    const Invitation booked = store_->create(typed(QStringLiteral("已预约"), kToday, kToday.addDays(1)));
    const Invitation inside = store_->create(typed(QStringLiteral("在场"), yesterday, kToday));
    const Invitation gone = store_->create(typed(QStringLiteral("已走"), yesterday, kToday));
    const Invitation saved = store_->create(typed(QStringLiteral("已保存"), yesterday, kToday));
    const Invitation cancelled = store_->create(typed(QStringLiteral("取消")));
    const Invitation noShow = store_->create(typed(QStringLiteral("未到"), yesterday.addDays(-1), yesterday));
    const Invitation missedToday = store_->create(typed(QStringLiteral("今天未到"), kToday, kToday));
    store_->cancel(cancelled.id);

    // inside and gone arrive today at 东门, and saved arrived yesterday at 西门. Serials 1 to 3 tie
    // each arrival to the visit events below.
    checkIn(kEast, inside.code, kToday, serialOn(kToday, 1));
    checkIn(kEast, gone.code, kToday, serialOn(kToday, 2));
    checkIn(kWest, saved.code, yesterday, serialOn(yesterday, 3));
    // A visit as a gate reports it, keyed by date and serial. Registered visits are sent with an
    // empty leaving time.
    auto visit = [](const QDate &day, int n, const char *leaving) {
        return QJsonObject{{"visit", QJsonObject{{"date", day.toString(Qt::ISODate)}, {"serial", serialOn(day, n)}, {"arrival", "09:00:00"}, {"leaving", leaving}}}};
    };
    // Serials 1 and 2 are registered at 东门, and only serial 2 leaves there.
    send(kEast, QStringLiteral("registered"), visit(kToday, 1, ""));
    send(kEast, QStringLiteral("registered"), visit(kToday, 2, ""));
    send(kEast, QStringLiteral("gone"), visit(kToday, 2, "10:00:00"));
    // The same serial gone at another gate is not this arrival's visitor.
    send(kWest, QStringLiteral("gone"), visit(kToday, 1, "10:00:00"));
    // saved counts as left: its visit was saved, with a leaving time, at the gate where it
    // arrived.
    send(kWest, QStringLiteral("saved"), visit(yesterday, 3, "17:00:00"));

    const struct {
        const Invitation &invitation;
        InvitationState state;
    } cases[] = {{booked, InvitationState::Booked},       {inside, InvitationState::Arrived}, {gone, InvitationState::Left},
                 {saved, InvitationState::Left},          {cancelled, InvitationState::Cancelled},
                 {noShow, InvitationState::NoShow},       {missedToday, InvitationState::Booked}};
    // missedToday is still Booked while today is its last day. noShow, whose last day was
    // yesterday, is NoShow.
    for (const auto &c : cases) {
        const auto view = store_->find(c.invitation.id, kToday);
        ASSERT_TRUE(view);
        // Compared through stateText, so a mismatch prints the states' text.
        EXPECT_EQ(server::stateText(view->state), server::stateText(c.state)) << c.invitation.name.toStdString();
    }
    EXPECT_EQ(store_->find(missedToday.id, kToday.addDays(1))->state, InvitationState::NoShow) << "once its last day has passed";
    // An id with no invitation gives an empty result.
    EXPECT_FALSE(store_->find(987654, kToday));
}

TEST_P(InvitationStoreTest, TheListFindsByTextCreatorAndDay)
{
    // 张三 runs from today to two days on. 李四 is for tomorrow only, made by host2 for host 王五. 赵六
    // ended four days ago. The units 100%供应 and 1000供应 test that % in a search is taken literally.
    Invitation a = typed(QStringLiteral("张三"), kToday, kToday.addDays(2));
    a.plate = QStringLiteral("沪A12345");
    a.unit = QStringLiteral("100%供应");
    Invitation b = typed(QStringLiteral("李四"), kToday.addDays(1), kToday.addDays(1));
    b.createdBy = QStringLiteral("host2");
    b.host = QStringLiteral("王五");
    Invitation c = typed(QStringLiteral("赵六"), kToday.addDays(-5), kToday.addDays(-4));
    c.unit = QStringLiteral("1000供应");
    const Invitation sa = store_->create(a);
    store_->create(b);
    store_->create(c);

    const struct {
        const char *what;
        server::InvitationFilter filter;
        QStringList names;
    } cases[] = {
        {"all, latest first day first", {}, {QStringLiteral("李四"), QStringLiteral("张三"), QStringLiteral("赵六")}},
        {"by plate, as typed in lower case", {QStringLiteral("a123"), {}, {}}, {QStringLiteral("张三")}},
        {"by host", {QStringLiteral("王五"), {}, {}}, {QStringLiteral("李四")}},
        {"by code", {sa.code.mid(3, 9), {}, {}}, {QStringLiteral("张三")}},
        {"not by code where codes are masked", {sa.code.mid(3, 9), {}, {}, false}, {}},
        {"a % is a percent sign", {QStringLiteral("0%"), {}, {}}, {QStringLiteral("张三")}},
        {"a host's own", {{}, QStringLiteral("host2"), {}}, {QStringLiteral("李四")}},
        {"valid on a day", {{}, {}, kToday.addDays(1)}, {QStringLiteral("李四"), QStringLiteral("张三")}},
        {"a host's own on a day", {{}, QStringLiteral("host1"), kToday.addDays(1)}, {QStringLiteral("张三")}},
        {"nothing", {QStringLiteral("无此人"), {}, {}}, {}},
    };
    // Each filter is text, creator and day, with an optional fourth flag; false there keeps codes
    // out of the text search. With no filter the order is latest first day first: 李四 tomorrow, 张三
    // today, 赵六 five days ago. If % were a wildcard, 0% would also match 1000供应.
    for (const auto &c : cases)
        EXPECT_EQ(namesOf(store_->list(c.filter, kToday)), c.names) << c.what;
    // The third argument caps the number of invitations returned.
    EXPECT_EQ(store_->list({}, kToday, 1).size(), 1u);
}

TEST_P(InvitationStoreTest, AnImportIsAllOrNone)
{
    // The third invitation has no name, so the whole import fails. The message gives its position
    // counting from 1.
    std::vector<Invitation> list{typed(QStringLiteral("甲")), typed(QStringLiteral("乙")), typed(QString()), typed(QStringLiteral("丁"))};
    try {
        store_->import(list);
        ADD_FAILURE() << "imported a list with a nameless invitation";
    } catch (const BadInvitation &e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(QStringLiteral("第3条："))) << e.what();
    }
    // Not even 甲 and 乙, which come before the bad one, were kept.
    EXPECT_EQ(count(QStringLiteral("invitations")), 0);
    list[2].name = QStringLiteral("丙");
    const auto stored = store_->import(list);
    ASSERT_EQ(stored.size(), 4u);
    std::set<QString> codes;
    for (std::size_t n = 0; n < stored.size(); ++n) {
        // Each invitation of the import takes a version of its own, 1 to 4 in list order.
        EXPECT_EQ(stored[n].version, long(n) + 1) << "a version each";
        codes.insert(stored[n].code);
    }
    EXPECT_EQ(codes.size(), 4u);
    // With a limit of 3 the page stops at version 3, so a gate asks again from there to get the
    // fourth.
    EXPECT_EQ(store_->changesSince(0, kToday, 3).version, 3) << "a page ends between two of one import";
}

TEST_P(InvitationStoreTest, GatesAreNumberedOnFirstNeedAndKeepTheirNumbers)
{
    // Numbers follow the order of first request, not of account creation. 西门, asked first, gets 1
    // although 东门 was saved first.
    EXPECT_EQ(gates_->numberOf(kWest), 1);
    EXPECT_EQ(gates_->numberOf(kEast), 2);
    EXPECT_EQ(gates_->numberOf(kWest), 1);
    gates_->removeAccount(kWest);
    // 北门 has no account yet still gets a number. After 西门 is removed, the next number is 3, not 1.
    EXPECT_EQ(gates_->numberOf(QStringLiteral("北门")), 3) << "a removed gate's number is not given again";
    // A new GateStore on the same database finds 东门's number already kept.
    server::gate::GateStore again(engine_.where(), {});
    EXPECT_EQ(again.numberOf(kEast), 2);
}

} // namespace
