// The site's blocklist at the desk: pages of the server's reply kept in gdata/siteblack.db, checked
// at "登记" beside the desk's own list with the same rules, shown read-only in "黑名单管理", and each
// stop, warning and override handed on as an event for the visit server.
#include "Desk.h"

#include "admin/BlocklistWindow.h"
#include "data/AuditLog.h"
#include "data/CipherDb.h"
#include "data/OwnTables.h"
#include "data/SiteBlocklist.h"
#include "model/VisitEntry.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QTableView>
#include <gtest/gtest.h>

namespace {

// Screenshots of the blocklist window go under the build directory, and the window test creates
// the folder before it saves one there.
const QString kShots = QStringLiteral(GATE_BINARY_DIR "/screenshots");
// The site's entries in these tests are keyed by this 18-digit number. The 15-digit
// "310104850615123" typed at the desk below is expected to match it as well.
const QString kSiteNumber = QStringLiteral("310104198506151237");
// The plate in the stored, normalised form. The loosely typed "沪c·666 66" and "沪c-666 66" used
// below are expected to fold to exactly this text.
const QString kSitePlate = QStringLiteral("沪C66666");
// This is the closing part of every confirmation box the desk shows for a name warning. The
// expected box text is built as the warning followed by this tail.
const QString kRegisterAnyway = QStringLiteral("仍要登记吗？\n    Yes确定 Cancle取消");

// Builds one entry as the server would send it. With an empty validUntil the entry is kept with an
// empty last day, and removed=true makes it a tombstone for its id.
QJsonObject entry(qint64 id, const QString &number, const QString &name, const QString &plate, const QString &reason,
                  const QString &validUntil = QString(), bool removed = false)
{
    return {{"id", id},         {"number", number},         {"name", name},          {"plate", plate},
            {"reason", reason}, {"addedBy", "保卫处"}, {"addedOn", "2026-12-01"}, {"validUntil", validUntil},
            {"removed", removed}};
}

// Builds one reply page. The store takes its version from the page's version field, and more tells
// the caller whether another page should be fetched.
QJsonObject page(qint64 version, const QJsonArray &entries, bool more = false)
{
    return {{"version", version}, {"more", more}, {"entries", entries}};
}

// The site's entries as "id:number|name|plate|reason|validUntil", by id.
QStringList siteRows()
{
    QStringList rows;
    for (const BlockEntry &e : SiteBlocklistStore().list())
        rows << QStringLiteral("%1:%2|%3|%4|%5|%6").arg(e.id).arg(e.Number, e.Name, e.Plate, e.Reason, e.ValidUntil);
    return rows;
}

// Each test gets its own Installation, built before the test and destroyed after it, so the stores
// opened below start from what that object sets up.
class SiteBlocklist : public ::testing::Test {
protected:
    Installation installation;
};

TEST_F(SiteBlocklist, PagesAddChangeAndRemoveByTheServersIdAndKeepTheVersion)
{
    // An installation made before the site's list existed gets its file at start-up.
    ASSERT_TRUE(QFile::remove(owntables::siteBlocklist().path(kDataDir)));
    // After the site's file is deleted, createMissing makes it again. The store opened on the new
    // file starts at version 0 with no entries.
    owntables::createMissing(kDataDir);
    SiteBlocklistStore store;
    EXPECT_EQ(store.version(), 0);
    EXPECT_TRUE(store.list().empty());

    // Each row gives the reply and the counts apply must report for it. The rows expectation is
    // the whole list after that page, so every page builds on the state the earlier pages left.
    const struct {
        const char *why;
        QJsonObject reply;
        int stored, removed, skipped;
        bool more;
        QStringList rows; // afterwards
    } pages[] = {
        {"a first page with more to come: texts in the desk's normal form",
         page(3,
              {entry(7, QStringLiteral(" 310104 198506151237 "), QStringLiteral(" 李明 "), QString(), QStringLiteral("多次强行闯入")),
               entry(9, QString(), QString(), QStringLiteral("沪c·666 66"), QStringLiteral("撞坏道闸"), QStringLiteral("2027/1/5"))},
              true),
         2, 0, 0, true,
         {QStringLiteral("7:310104198506151237|李明||多次强行闯入|"), QStringLiteral("9:||沪C66666|撞坏道闸|2027-01-05")}},
        {"the rest: a change, a tombstone, an entry the gate cannot check by, a tombstone of one never seen",
         page(6, {entry(7, kSiteNumber, QStringLiteral("李明"), QStringLiteral("京B54321"), QStringLiteral("冒用证件")),
                  entry(9, QString(), QString(), kSitePlate, QString(), QString(), true),
                  entry(11, QString(), QStringLiteral(" "), QString(), QStringLiteral("没有可查的项")),
                  entry(12, QString(), QString(), QString(), QString(), QString(), true),
                  entry(13, QString(), QStringLiteral("王强"), QString(), QStringLiteral("滋事"), QStringLiteral("明年"))}),
         1, 2, 2, false, {QStringLiteral("7:310104198506151237|李明|京B54321|冒用证件|")}},
        {"an entry changed so that it can no longer be checked by goes too", page(7, {entry(7, QString(), QString(), QString(), QStringLiteral("x"))}),
         0, 0, 1, false, {}},
        {"nothing changed: the version still moves to the server's", page(9, {}), 0, 0, 0, false, {}},
    };
    // The pages are applied in order to one store. Page 1 stores 7 and 9 in normal form: spaces
    // are dropped from the number, the name is trimmed, the plate is upper-cased with its
    // separators removed, and "2027/1/5" becomes "2027-01-05".
    for (const auto &p : pages) {
        // Page 2 gives stored 1 (7 changed) and removed 2, which are 9 and also 12, a tombstone
        // for an id never stored. It skips 2: entry 11, with only a blank name, and entry 13,
        // whose last day "明年" is no date.
        const SitePage applied = store.apply(p.reply);
        EXPECT_EQ(applied.stored, p.stored) << p.why;
        EXPECT_EQ(applied.removed, p.removed) << p.why;
        EXPECT_EQ(applied.skipped, p.skipped) << p.why;
        EXPECT_EQ(applied.more, p.more) << p.why;
        // Even an empty page, such as version 9 in the last row, moves the stored version to the
        // server's.
        EXPECT_EQ(applied.version, p.reply["version"].toInteger()) << p.why;
        EXPECT_EQ(store.version(), p.reply["version"].toInteger()) << p.why;
        EXPECT_EQ(siteRows(), p.rows) << p.why;
    }
    // Applying site pages must leave the desk's own BlocklistStore empty, because the two lists
    // are kept apart.
    EXPECT_TRUE(BlocklistStore().list().empty()) << "the desk's own list is another";
}

TEST_F(SiteBlocklist, AReplyThatIsNoneChangesNothing)
{
    SiteBlocklistStore store;
    // The baseline is version 4 with entry 1. Every bad reply below must leave exactly this state.
    store.apply(page(4, {entry(1, kSiteNumber, QString(), QString(), QStringLiteral("在册"))}));
    // The malformed replies put this valid entry ahead of the broken one. Because it must not be
    // stored either, apply has to reject the whole reply rather than keep the entries before the
    // fault.
    const QJsonObject good = entry(2, QString(), QString(), kSitePlate, QStringLiteral("新"));
    const struct {
        const char *why;
        QJsonObject reply;
    } replies[] = {
        {"no version", QJsonObject{{"entries", QJsonArray{good}}}},
        {"a version that is no number", QJsonObject{{"version", "5"}, {"entries", QJsonArray{good}}}},
        {"a negative version", page(-1, {good})},
        {"no entries", QJsonObject{{"version", 5}}},
        {"entries that are no list", QJsonObject{{"version", 5}, {"entries", good}}},
        {"an entry without an id, after a good one", page(5, {good, QJsonObject{{"number", kSiteNumber}}})},
        {"an entry that is no object", page(5, {good, 3})},
        {"a fractional id", page(5, {good, QJsonObject{{"id", 2.5}, {"plate", kSitePlate}}})},
    };
    for (const auto &r : replies) {
        try {
            // If apply accepts a reply, ADD_FAILURE records it but does not stop the loop, so
            // every other reply is still tried.
            store.apply(r.reply);
            ADD_FAILURE() << "accepted: " << r.why;
        } catch (const std::runtime_error &e) {
            // Only std::runtime_error is caught here. An exception of another type escapes and
            // fails the test, and the message must begin with the fixed prefix.
            EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(QStringLiteral("站点黑名单的应答有误："))) << e.what();
        }
        // The version check covers the string "5", the negative version and the fractional id
        // alike: none of them may move the version off 4.
        EXPECT_EQ(store.version(), 4) << r.why;
        EXPECT_EQ(siteRows(), QStringList{QStringLiteral("1:%1|||在册|").arg(kSiteNumber)}) << r.why;
    }
}

TEST_F(SiteBlocklist, BothListsAreCheckedWithOneRule)
{
    BlocklistStore own;
    // add returns the id the own list assigns. That id is reused below for a site entry, so the
    // two lists share an id without the entries colliding.
    const qint64 ownName = own.add({.Name = QStringLiteral("李明"), .Reason = QStringLiteral("本机：姓名")});
    const qint64 ownPlate = own.add({.Plate = QStringLiteral("京A12345"), .Reason = QStringLiteral("本机：车辆")});
    const qint64 ownNumber = own.add({.Number = QStringLiteral("110101199003070038"), .Reason = QStringLiteral("本机：人员")});
    // The site's page is applied in a separate store object, and GateBlocklists built after it
    // reads both lists.
    SiteBlocklistStore().apply(page(
        5, {entry(ownNumber, kSiteNumber, QString(), QString(), QStringLiteral("站点：人员")), // the same id as an own entry
            entry(40, QString(), QString(), kSitePlate, QStringLiteral("站点：车辆")),
            entry(41, QString(), QStringLiteral("王强"), QString(), QStringLiteral("站点：姓名"), QStringLiteral("2026-12-11")),
            entry(42, QStringLiteral("110101199003070038"), QString(), QString(), QStringLiteral("站点：同一人员")),
            entry(43, QString(), QStringLiteral("赵六"), QString(), QStringLiteral("站点：姓名"))}));
    // Entry 41's last day, 2026-12-11, falls before this date, so the case for 王强 expects no match
    // at all.
    const QDate today(2026, 12, 12);
    const struct {
        const char *why;
        GateVisitor visitor;
        std::optional<BlockMatch::By> by;
        bool site;
        qint64 id;
    } cases[] = {
        {"a site number, as 15 digits, beats an own name", {QStringLiteral("310104850615123"), {}, QStringLiteral("李明")},
         BlockMatch::By::Number, true, ownNumber},
        {"a site plate typed loosely", {{}, QStringLiteral("沪c-666 66"), {}}, BlockMatch::By::Plate, true, 40},
        {"a site number beats an own plate", {kSiteNumber, QStringLiteral("京A12345"), {}}, BlockMatch::By::Number, true, ownNumber},
        {"an own number beats a site plate", {QStringLiteral("110101199003070038"), kSitePlate, {}}, BlockMatch::By::Number, false, ownNumber},
        {"the same number on both: the desk's own is shown", {QStringLiteral("110101199003070038"), {}, {}}, BlockMatch::By::Number, false,
         ownNumber},
        {"an own plate beats a site name", {{}, QStringLiteral("京A12345"), QStringLiteral("赵六")}, BlockMatch::By::Plate, false, ownPlate},
        {"a site name, folded", {{}, {}, QStringLiteral("赵 六")}, BlockMatch::By::Name, true, 43},
        {"an own name", {{}, {}, QStringLiteral("李明")}, BlockMatch::By::Name, false, ownName},
        {"a site entry past its last day holds no more", {{}, {}, QStringLiteral("王强")}, std::nullopt, false, 0},
        {"nothing listed", {QStringLiteral("110101199003070011"), QStringLiteral("京A00000"), QStringLiteral("张三")}, std::nullopt, false, 0},
    };
    GateBlocklists lists;
    for (const auto &c : cases) {
        const std::optional<BlockMatch> m = lists.check(c.visitor, today);
        // ASSERT ends the test on the first case that disagrees about whether there is a match, so
        // the fields below are only read when m holds a value.
        ASSERT_EQ(m.has_value(), c.by.has_value()) << c.why;
        if (!m)
            continue;
        EXPECT_EQ(m->by, *c.by) << c.why;
        EXPECT_EQ(m->site, c.site) << c.why;
        EXPECT_EQ(m->entry.id, c.id) << c.why;
    }
}

TEST_F(SiteBlocklist, AnUnreadableListStillLetsAStopStand)
{
    // The own entries are added first, and only then is the site's file deleted, so the own list
    // is readable and the site's is not.
    BlocklistStore().add({.Plate = QStringLiteral("京A12345"), .Reason = QStringLiteral("本机：车辆")});
    BlocklistStore().add({.Name = QStringLiteral("李明"), .Reason = QStringLiteral("本机：姓名")});
    ASSERT_TRUE(QFile::remove(owntables::siteBlocklist().path(kDataDir)));
    GateBlocklists lists;
    const QDate today(2026, 12, 12);
    // Even with the site's list unreadable, a plate on the desk's own list still gives a stop with
    // a result.
    const std::optional<BlockMatch> stop = lists.check({{}, QStringLiteral("京A12345"), {}}, today);
    ASSERT_TRUE(stop);
    EXPECT_EQ(stop->by, BlockMatch::By::Plate);
    // A name alone, or nothing, may hide a stop on the list that could not be read.
    EXPECT_THROW(lists.check({{}, {}, QStringLiteral("李明")}, today), TableError);
    EXPECT_THROW(lists.check({kSiteNumber, {}, {}}, today), TableError);
}

// ---- at the desk ----

class SiteBlocklistDesk : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The guard account is added before each test, so the tests that sign in as "guard" can
        // use it.
        d.addUser(QStringLiteral("guard"), QStringLiteral("g1"), QStringLiteral("门警值班员"));
        // The desk's own entry for plate 京A12345. Its id, kept in ownCar, is then used again as
        // the id of the site's number entry.
        ownCar = BlocklistStore().add({0, {}, {}, QStringLiteral("京A12345"), QStringLiteral("无证运输"), QStringLiteral("qocmswgp"),
                                       QStringLiteral("2026-12-01"), QString()});
        // The site's page holds three entries at version 8: a number with a name under the shared
        // id, plate 31 with a last day, and name-only entry 32.
        SiteBlocklistStore().apply(
            page(8, {entry(ownCar, kSiteNumber, QStringLiteral("李明"), QString(), QStringLiteral("多次强行闯入")),
                     entry(31, QString(), QString(), kSitePlate, QStringLiteral("撞坏道闸"), QStringLiteral("2027-01-05")),
                     entry(32, QString(), QStringLiteral("王强"), QString(), QStringLiteral("曾在厂区滋事"))}));
        // Every blocklist event the desk hands on is collected in events, so each test can check
        // how many went out and what they held.
        d.mainform->blocklistGate().setEventSink([this](const QJsonObject &e) { events.push_back(e); });
    }
    QString text(const char *edit) { return child<QLineEdit>(d.mainform.get(), edit)->text(); }
    // Returns the audit entries for the platform clock's current day, which is the day the desk
    // stamps its own entries with.
    std::vector<AuditEntry> audit() { return AuditLog().between(d.platform.clock.date(), d.platform.clock.date()); }
    // Builds the event the desk is expected to send. at is the platform clock in second precision,
    // and reason defaults to empty for stops and warnings.
    QJsonObject event(const char *outcome, const char *by, const QString &entryReason, bool site, const QString &guard,
                      const QJsonObject &visitor, const QString &reason = QString()) const
    {
        return {{"kind", "blocklist"}, {"at", d.platform.clock.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"))},
                {"guard", guard},      {"outcome", outcome},
                {"by", by},            {"entryReason", entryReason},
                {"site", site},        {"visitor", visitor},
                {"reason", reason}};
    }
    // QJsonObject keeps its keys sorted, so the compact text of two objects with the same contents
    // is the same. Comparing it also prints readable JSON when a check fails.
    static QString json(const QJsonObject &o) { return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)); }

    Desk d;
    qint64 ownCar = 0;
    std::vector<QJsonObject> events;
};

TEST_F(SiteBlocklistDesk, ASiteEntryStopsOrWarnsAsTheDesksOwnAndSaysItIsTheSites)
{
    d.signIn(QStringLiteral("guard"), QStringLiteral("g1"));
    const struct {
        const char *why;
        QString name, number, plate;
        ShownMessage::Kind kind;
        QString box;
        QString action, detail; // the audit's, after the serial number
        QJsonObject visitor;
        const char *by;
        QString entryReason;
        bool site;
    } cases[] = {
        {"a site number, as 15 digits in groups", QStringLiteral("李 明"), QStringLiteral("310104 850615123"), QString(),
         ShownMessage::Message, QStringLiteral("黑名单人员：李明(站点黑名单)\n原因：多次强行闯入"), QStringLiteral("黑名单拦截"),
         QStringLiteral("站点黑名单#%1，证件号码相符，未登记").arg(ownCar),
         {{"name", "李 明"}, {"docNumber", "310104850615123"}, {"plate", ""}}, "number", QStringLiteral("多次强行闯入"), true},
        {"a site plate typed loosely", QStringLiteral("访客"), QString(), QStringLiteral("沪c·666 66"), ShownMessage::Message,
         QStringLiteral("黑名单车辆：沪C66666(站点黑名单)\n原因：撞坏道闸\n有效期至：2027-01-05"), QStringLiteral("黑名单拦截"),
         QStringLiteral("站点黑名单#31，车牌号相符，未登记"), {{"name", "访客"}, {"docNumber", ""}, {"plate", "沪C66666"}}, "plate",
         QStringLiteral("撞坏道闸"), true},
        {"a site name warns; Cancel", QStringLiteral("王强"), QStringLiteral("110101199003070011"), QString(), ShownMessage::Confirm,
         QStringLiteral("访客姓名与黑名单相同：王强(站点黑名单)\n请核对证件，确认是否同一人。\n原因：曾在厂区滋事\n") + kRegisterAnyway,
         QStringLiteral("黑名单姓名提示"), QStringLiteral("站点黑名单#32，姓名相符，未登记"),
         {{"name", "王强"}, {"docNumber", "110101199003070011"}, {"plate", ""}}, "name", QStringLiteral("曾在厂区滋事"), true},
        {"the desk's own entry reads as it always has, its event not the site's", QStringLiteral("访客"), QString(),
         QStringLiteral("京A12345"), ShownMessage::Message, QStringLiteral("黑名单车辆：京A12345\n原因：无证运输"),
         QStringLiteral("黑名单拦截"), QStringLiteral("黑名单#%1，车牌号相符，未登记").arg(ownCar),
         {{"name", "访客"}, {"docNumber", ""}, {"plate", "京A12345"}}, "plate", QStringLiteral("无证运输"), false},
    };
    for (const auto &c : cases) {
        d.platform.clearShown();
        events.clear();
        // The serial number is read before registering, since the audit detail quotes the serial
        // of the attempt itself.
        const QString serial = text("Edit8");
        d.registerVisitor({{"Edit2", c.name}, {"Edit6", c.number}, {"Ebus", c.plate}});
        ASSERT_EQ(d.platform.shown.size(), 1u) << c.why;
        EXPECT_EQ(d.platform.shown[0].kind, c.kind) << c.why;
        // A site entry's box adds "(站点黑名单)" after the name or plate, and a line with the last day
        // when the entry has one. The own entry's box has neither.
        EXPECT_EQ(d.platform.shown[0].text, c.box) << c.why;
        EXPECT_EQ(d.tree()->topLevelItemCount(), 0) << c.why;
        // When a stop or a cancelled warning happens, the form keeps what was typed, so the row
        // count stays 0 and Edit6 is unchanged.
        EXPECT_EQ(text("Edit6"), c.number) << "the form keeps its values: " << c.why;
        EXPECT_EQ(audit().back().Action, c.action) << c.why;
        EXPECT_EQ(audit().back().Detail, QStringLiteral("流水号 %1，").arg(serial) + c.detail) << c.why;
        ASSERT_EQ(events.size(), 1u) << c.why;
        // In the first case the event's docNumber is the typed number with its spaces dropped but
        // still 15 digits. The name stays "李 明" as typed, while the plate carries the normalised
        // form.
        EXPECT_EQ(json(events[0]),
                  json(event(c.kind == ShownMessage::Confirm ? "warned" : "stopped", c.by, c.entryReason, c.site, QStringLiteral("guard"),
                             c.visitor)))
            << c.why;
        d.mainform->SpeedButton3Click();
    }
    // Yes to the site name's warning registers the visitor; that warning is reported too.
    d.platform.clearShown();
    events.clear();
    // A Yes answer to the name warning lets 王强 in. The event is still "warned", and the audit
    // detail ends in "已登记" instead of "未登记".
    d.platform.confirmAnswers = {true};
    d.registerVisitor({{"Edit2", QStringLiteral("王强")}, {"Edit6", QString()}, {"Ebus", QString()}});
    EXPECT_EQ(d.tree()->topLevelItemCount(), 1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["outcome"].toString(), QStringLiteral("warned"));
    EXPECT_TRUE(audit().back().Detail.endsWith(QStringLiteral("姓名相符，已登记")));
}

TEST_F(SiteBlocklistDesk, AnOverrideAndAStopWithoutReasonAreReported)
{
    d.signIn();
    const struct {
        const char *why;
        std::optional<QString> reason;
        const char *outcome;
        QString sentReason;
        int registered;
    } answers[] = {
        {"no reason given: stopped", QStringLiteral("  "), "stopped", QString(), 0},
        {"a reason: overridden, the visitor goes in", QStringLiteral(" 公安机关书面同意 "), "overridden", QStringLiteral("公安机关书面同意"), 1},
    };
    for (const auto &a : answers) {
        events.clear();
        d.platform.confirmAnswers = {true};
        d.platform.promptAnswers = {a.reason};
        // The visitor matches both the site's number and the own plate 京A12345. The number ranks
        // higher, so the event is the site's entry by number.
        d.registerVisitor({{"Edit2", QStringLiteral("李明")}, {"Edit6", kSiteNumber}, {"Ebus", QStringLiteral("京A12345")}});
        EXPECT_EQ(d.tree()->topLevelItemCount(), a.registered) << a.why;
        ASSERT_EQ(events.size(), 1u) << a.why;
        EXPECT_EQ(json(events[0]), json(event(a.outcome, "number", QStringLiteral("多次强行闯入"), true, QStringLiteral("qocmswgp"),
                                              {{"name", "李明"}, {"docNumber", kSiteNumber}, {"plate", "京A12345"}}, a.sentReason)))
            << a.why;
    }
    // The last audit entry is the override, recorded with the site's entry id and the trimmed
    // reason.
    EXPECT_EQ(audit().back().Action, QStringLiteral("黑名单放行"));
    EXPECT_TRUE(audit().back().Detail.contains(QStringLiteral("站点黑名单#%1，证件号码相符，理由：公安机关书面同意").arg(ownCar)));
}

TEST_F(SiteBlocklistDesk, AnEventThatCannotBeQueuedLeavesTheDecisionAndSaysSo)
{
    // Replacing the sink with one that throws stands in for a failing outbox. The decision at the
    // gate must not depend on whether queuing works.
    d.mainform->blocklistGate().setEventSink([](const QJsonObject &) { throw TableError("outbox: disk I/O error"); });
    d.signIn();
    d.platform.confirmAnswers = {true};
    d.platform.promptAnswers = {QStringLiteral("公安机关书面同意")};
    d.registerVisitor({{"Edit2", QStringLiteral("访客")}, {"Ebus", kSitePlate}});
    // The override still registers the visitor and is audited, and only afterwards does a warning
    // box report the error text.
    EXPECT_EQ(d.tree()->topLevelItemCount(), 1) << "the override stands";
    EXPECT_EQ(audit().back().Action, QStringLiteral("黑名单放行"));
    EXPECT_EQ(d.platform.shown.back().icon, Platform::Icon::Warning);
    EXPECT_EQ(d.platform.lastText(), QStringLiteral("黑名单事件未能记入待发送队列：outbox: disk I/O error"));
}

TEST_F(SiteBlocklistDesk, WithTheSitesListUnreadableTheDesksOwnStillStops)
{
    d.signIn(QStringLiteral("guard"), QStringLiteral("g1"));
    // The site's file is deleted after SetUp, while the desk is running. This checks that the desk
    // copes when the list becomes unreadable at check time.
    ASSERT_TRUE(QFile::remove(owntables::siteBlocklist().path(kDataDir)));
    d.registerVisitor({{"Edit2", QStringLiteral("访客")}, {"Ebus", QStringLiteral("京A12345")}});
    // The own plate's stop is shown exactly as usual, and its event carries site=false.
    EXPECT_EQ(d.platform.lastText(), QStringLiteral("黑名单车辆：京A12345\n原因：无证运输"));
    EXPECT_EQ(d.tree()->topLevelItemCount(), 0);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["site"], false);

    // A name alone may hide a stop on the unread list: the guard is asked, and no event goes out.
    events.clear();
    d.platform.confirmAnswers = {true};
    // For a name-only visitor the desk cannot rule out a site stop. It names siteblack.db in a
    // confirmation, registers the visitor after Yes, audits the failed check and sends no event.
    d.registerVisitor({{"Edit2", QStringLiteral("王强")}, {"Ebus", QString()}});
    EXPECT_TRUE(d.platform.lastText().startsWith(QStringLiteral("黑名单无法检查："))) << d.platform.lastText().toStdString();
    EXPECT_TRUE(d.platform.lastText().contains(QStringLiteral("siteblack.db"))) << d.platform.lastText().toStdString();
    EXPECT_EQ(d.tree()->topLevelItemCount(), 1);
    EXPECT_EQ(audit().back().Action, QStringLiteral("黑名单无法检查"));
    EXPECT_TRUE(events.empty());
}

TEST_F(SiteBlocklistDesk, AnAmendedNumberMeetsTheSitesEntriesToo)
{
    d.signIn(QStringLiteral("guard"), QStringLiteral("g1"));
    d.registerVisitor({{"Edit2", QStringLiteral("访客")}, {"Edit6", QStringLiteral("110101199003070011")}});
    // The registered entry's document number cell is selected, so the double-click below amends
    // that field.
    d.selectEntry(0, entry::DocNumber);
    d.platform.clearShown();
    // The prompt answers with the site's number. The amended value is checked against the site's
    // list, just as at registration.
    d.platform.promptAnswers = {kSiteNumber};
    d.mainform->TreeView1DblClick();
    ASSERT_EQ(d.platform.texts().size(), 1u);
    EXPECT_TRUE(d.platform.lastText().startsWith(QStringLiteral("黑名单人员：李明(站点黑名单)\n")));
    EXPECT_EQ(audit().back().Action, QStringLiteral("登记修改命中黑名单"));
    EXPECT_TRUE(audit().back().Detail.contains(QStringLiteral("站点黑名单#%1").arg(ownCar)));
}

// ---- the administration window ----

class SiteBlocklistWindow : public SiteBlocklistDesk {
protected:
    // Runs inside while the blocklist window is modal. Any other modal window, such as an entry
    // editor, only sets editorOpened.
    void openWindow(const std::function<void(BlocklistWindow &)> &inside)
    {
        // The hook captures inside by reference. It is cleared again at the end so that no later
        // modal call reaches a reference that has gone out of scope.
        d.platform.onModal = [&](QWidget *w) {
            if (w == d.windows.blocklist.get())
                inside(*d.windows.blocklist);
            else
                editorOpened = true;
        };
        d.form2->show();
        click(child<QAbstractButton>(d.form2.get(), "BlocklistButton"));
        d.platform.onModal = nullptr;
    }
    static void selectRow(BlocklistWindow &w, int row) { child<QTableView>(&w, "EntryTable")->selectRow(row); }

    bool editorOpened = false;
};

TEST_F(SiteBlocklistWindow, SiteEntriesAreListedMarkedAndReadOnly)
{
    d.signIn();
    QDir().mkpath(kShots);
    openWindow([&](BlocklistWindow &w) {
        auto *table = child<QTableView>(&w, "EntryTable");
        // Four rows are expected: the desk's own entry first, then the site's three. Column 7 is
        // the source, and columns 2 and 5 carry the plate and who added the entry.
        const std::vector<QStringList> rows = w.shownRows();
        ASSERT_EQ(rows.size(), 4u);
        EXPECT_EQ(table->model()->headerData(7, Qt::Horizontal).toString(), QStringLiteral("来源"));
        EXPECT_FALSE(table->isColumnHidden(7));
        const QStringList sources{rows[0].at(7), rows[1].at(7), rows[2].at(7), rows[3].at(7)};
        EXPECT_EQ(sources, (QStringList{QStringLiteral("本机"), QStringLiteral("站点"), QStringLiteral("站点"), QStringLiteral("站点")}));
        EXPECT_EQ(rows[2].at(2), kSitePlate);
        EXPECT_EQ(rows[2].at(5), QStringLiteral("保卫处"));
        // The count label gives the total and, in brackets, how many of those entries are the
        // site's.
        EXPECT_EQ(child<QLabel>(&w, "CountLabel")->text(), QStringLiteral("共4条(其中站点黑名单3条)"));
        selectRow(w, 2);
        EXPECT_TRUE(w.grab().save(kShots + QStringLiteral("/blocklist-window-site.png")));

        // Change (button or double-click) and remove refuse a site entry, and change nothing.
        const std::size_t logged = audit().size();
        // A Yes answer is queued so that a confirmation, if the window asks one, would not be what
        // stops the change. The refusal message must be the only text shown.
        for (const char *button : {"ChangeButton", "RemoveButton"}) {
            d.platform.clearShown();
            selectRow(w, 2);
            d.platform.confirmAnswers = {true};
            click(child<QAbstractButton>(&w, button));
            ASSERT_EQ(d.platform.texts().size(), 1u) << button;
            EXPECT_EQ(d.platform.lastText(), QStringLiteral("这是站点黑名单的记录，由保卫处在服务器上维护，本机不能修改或删除")) << button;
            EXPECT_EQ(w.shownRows().size(), 4u) << button;
        }
        // No editor opened, no audit line was written and the site store still holds 3 entries.
        // Refusing touched nothing.
        EXPECT_FALSE(editorOpened);
        EXPECT_EQ(audit().size(), logged);
        EXPECT_EQ(SiteBlocklistStore().list().size(), 3u);

        // The filter finds site entries as it finds the desk's own; an own entry is still changed and removed.
        retype(child<QLineEdit>(&w, "FilterEdit"), QStringLiteral("沪c 666"));
        ASSERT_EQ(w.shownRows().size(), 1u);
        EXPECT_EQ(child<QLabel>(&w, "CountLabel")->text(), QStringLiteral("找到1条(其中站点黑名单1条)"));
        retype(child<QLineEdit>(&w, "FilterEdit"), QString());
        selectRow(w, 0);
        d.platform.confirmAnswers = {true};
        // Removing the desk's own row 0 audits "黑名单#id". The site's entry that shares this id
        // stays in its own store.
        click(child<QAbstractButton>(&w, "RemoveButton"));
        EXPECT_EQ(w.shownRows().size(), 3u);
        EXPECT_EQ(audit().back().Detail, QStringLiteral("黑名单#%1").arg(ownCar));
        EXPECT_EQ(SiteBlocklistStore().list().size(), 3u) << "the site's entry of the same id stays";
    });
}

TEST_F(SiteBlocklistWindow, ADeskWithoutTheSitesListShowsNoSourceColumn)
{
    QFile::remove(owntables::siteBlocklist().path(kDataDir));
    // createMissing makes an empty site file, so the desk has the site's list but no entries in
    // it.
    owntables::createMissing(kDataDir);
    d.signIn();
    bool shown = false;
    openWindow([&](BlocklistWindow &w) {
        shown = true;
        // With no site entries, the source column is hidden and the count label drops its
        // bracketed part.
        EXPECT_TRUE(child<QTableView>(&w, "EntryTable")->isColumnHidden(7));
        EXPECT_EQ(w.shownRows().size(), 1u);
        EXPECT_EQ(child<QLabel>(&w, "CountLabel")->text(), QStringLiteral("共1条"));
    });
    // shown proves the window was actually opened, so the checks inside the callback really ran.
    EXPECT_TRUE(shown);
}

} // namespace
