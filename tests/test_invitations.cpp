// Expected visitors at the desk: the feed's pages kept in gdata/invitations.db for this gate and
// today, a code checking its party in once a day, the 今日预约 window and a code filling the
// registration form, and a party registered as one entry per person with a checkin event.
#include "Desk.h"

#include "data/AuditLog.h"
#include "data/Invitations.h"
#include "data/OwnTables.h"
#include "data/Outbox.h"
#include "desk/InvitationList.h"
#include "desk/Main.h"
#include "desk/Toast.h"
#include "session/Audit.h"
#include "settings/IniFile.h"

#include <QComboBox>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSet>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>
#include <httplib.h>
#include <mutex>
#include <thread>

namespace {

const QDate kToday(2026, 12, 12); // the scripted clock's day
const QString kGate = QStringLiteral("东门");
// A 16-digit code used for the party of three in InvitationDesk.
const QString kCode = QStringLiteral("4829103746519283");

// Builds one feed invitation whose version equals its id; the tests expect an empty gates list to
// be valid at every gate, and the plate to be stored upper-cased with its separator removed.
QJsonObject invitation(qint64 id, const QString &code, const QString &name, const QString &from, const QString &to,
                       const QStringList &gates = {}, bool cancelled = false, int party = 1, const QStringList &members = {})
{
    return {{"id", id},
            {"code", code},
            {"name", name},
            {"docKind", "身份证"},
            {"docNumber", "110101199003074514"},
            {"unit", "华东物流"},
            {"phone", "13812345678"},
            {"plate", "沪a·12345"},
            {"party", party},
            {"members", QJsonArray::fromStringList(members)},
            {"host", "王五"},
            {"department", "采购部"},
            {"purpose", "送货"},
            {"from", from},
            {"to", to},
            {"gates", QJsonArray::fromStringList(gates)},
            {"cancelled", cancelled},
            {"version", id}};
}

// Wraps invitations and arrivals into one page of the gate feed; "number" is the gate number the
// store records, and "more" tells the link to ask for the next page.
QJsonObject feed(qint64 version, const QJsonArray &invitations, const QJsonArray &arrivals = {}, bool more = false)
{
    return {{"gate", kGate},          {"number", 3},         {"today", kToday.toString(Qt::ISODate)}, {"version", version},
            {"more", more},           {"invitations", invitations}, {"arrivals", arrivals}};
}

// Pads n to five digits after 11 fixed digits, giving 16 digits; code(7) is "4829103746500007".
QString code(int n) { return QStringLiteral("48291037465%1").arg(n, 5, 10, QLatin1Char('0')); }

// Lists the visitors expected on a day, in the order the store returns them, marking those who
// have already arrived.
QStringList namesExpected(const QDate &day, const QString &filter = {})
{
    QStringList names;
    for (const ExpectedVisitor &v : InvitationStore().expected(day, filter))
        names << v.invitation.name + (v.arrival ? QStringLiteral("(已到)") : QString());
    return names;
}

// Members are built in declaration order, so installation is in place before store opens the
// cache.
class InvitationCache : public ::testing::Test {
protected:
    Installation installation;
    InvitationStore store;
};

TEST_F(InvitationCache, PagesKeepWhatIsValidAtThisGateAndDropTheRest)
{
    // An installation made before the file existed gains it at start-up.
    ASSERT_TRUE(QFile::remove(owntables::invitations().path(kDataDir)));
    // Recreates the invitations file that was just removed, as start-up does for an older
    // installation; the fresh store then has version 0.
    owntables::createMissing(kDataDir);
    EXPECT_EQ(store.version(), 0);
    EXPECT_EQ(store.gateNumber(), 0) << "no number before the server tells it";

    // First page: 1 (today, no gates), 2 (dates span today, lists this gate) and 4 (tomorrow) are
    // stored; 3 (another gate only), 5 (ended yesterday) and 6 (cancelled) are dropped, which
    // gives 3 stored and 3 dropped.
    const InvitationPage first = store.apply(
        feed(20,
             {invitation(1, code(1), QStringLiteral("今日甲"), "2026-12-12", "2026-12-12"),
              invitation(2, code(2), QStringLiteral("本门乙"), "2026-12-10", "2026-12-14", {kGate, QStringLiteral("西门")}),
              invitation(3, code(3), QStringLiteral("他门丙"), "2026-12-12", "2026-12-12", {QStringLiteral("西门")}),
              invitation(4, code(4), QStringLiteral("明日丁"), "2026-12-13", "2026-12-13"),
              invitation(5, code(5), QStringLiteral("过期戊"), "2026-12-10", "2026-12-11"),
              invitation(6, code(6), QStringLiteral("取消己"), "2026-12-12", "2026-12-12", {}, true)},
             {}, true),
        kToday);
    EXPECT_EQ(first.stored, 3);
    EXPECT_EQ(first.dropped, 3);
    EXPECT_TRUE(first.more);
    EXPECT_EQ(store.version(), 20);
    EXPECT_EQ(store.gateName(), kGate);
    EXPECT_EQ(store.gateNumber(), 3);
    EXPECT_EQ(namesExpected(kToday), (QStringList{QStringLiteral("今日甲"), QStringLiteral("本门乙")}));
    EXPECT_EQ(namesExpected(kToday.addDays(1)), (QStringList{QStringLiteral("明日丁"), QStringLiteral("本门乙")}))
        << "one made ahead is kept for its day";
    // Only 1 and 2 are waiting today; 4 belongs to tomorrow.
    EXPECT_EQ(store.waiting(kToday), 2);

    // The next page: a change that moves one to another gate, a cancellation, an arrival elsewhere.
    const InvitationPage second = store.apply(
        feed(25,
             {invitation(2, code(2), QStringLiteral("本门乙"), "2026-12-10", "2026-12-14", {QStringLiteral("西门")}),
              invitation(4, code(4), QStringLiteral("明日丁"), "2026-12-13", "2026-12-13", {}, true),
              invitation(7, code(7), QStringLiteral("新增庚"), "2026-12-12", "2026-12-20")},
             {QJsonObject{{"invitation", 1}, {"day", "2026-12-12"}, {"gate", "西门"}, {"at", "2026-12-12T09:12:00"}}}),
        kToday);
    EXPECT_EQ(second.stored, 1);
    EXPECT_EQ(second.dropped, 2);
    EXPECT_EQ(second.arrivals, 1);
    EXPECT_EQ(namesExpected(kToday), (QStringList{QStringLiteral("今日甲(已到)"), QStringLiteral("新增庚")}));
    EXPECT_EQ(store.waiting(kToday), 1);
    // A dropped invitation is removed from the cache, not merely hidden, so its code no longer
    // resolves.
    EXPECT_FALSE(store.find(code(2))) << "moved to another gate";

    // Search by name (as typed in other ways), plate, unit, host.
    EXPECT_EQ(namesExpected(kToday, QStringLiteral("新增 庚")), QStringList{QStringLiteral("新增庚")});
    // Case and separators fold away, so this plate search matches both remaining visitors, 1 and
    // 7, whose plate is the same.
    EXPECT_EQ(namesExpected(kToday, QStringLiteral("沪A-123")).size(), 2);
    EXPECT_EQ(namesExpected(kToday, QStringLiteral("王五")).size(), 2);
    EXPECT_TRUE(namesExpected(kToday, QStringLiteral("无此人")).isEmpty());
    EXPECT_TRUE(namesExpected(kToday, QStringLiteral("·")).isEmpty()) << "a search that folds to nothing finds nothing";

    // find returns invitations stored for other days too; here it checks the fields kept from the
    // feed.
    const std::optional<Invitation> found = store.find(code(7));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->plate, QStringLiteral("沪A12345"));
    EXPECT_EQ(found->department, QStringLiteral("采购部"));
    EXPECT_EQ(found->to, QDate(2026, 12, 20));
}

// A page is applied whole or not at all: each bad reply below throws and leaves the version and
// the list as they were.
TEST_F(InvitationCache, AReplyThatIsNoneChangesNothing)
{
    // The starting state, version 5 with one invitation, that every rejected reply is compared
    // against.
    store.apply(feed(5, {invitation(1, code(1), QStringLiteral("甲"), "2026-12-12", "2026-12-12")}), kToday);
    const QJsonObject good = invitation(2, code(2), QStringLiteral("乙"), "2026-12-12", "2026-12-12");
    // Each variant breaks one field of an otherwise good invitation, placed after a good one, so a
    // partial write would show.
    QJsonObject shortCode = good, noDay = good, noId = good;
    shortCode["code"] = "12345";
    noDay["to"] = "明天";
    noId.remove("id");
    const struct {
        const char *why;
        QJsonObject reply;
    } replies[] = {
        {"no version", QJsonObject{{"invitations", QJsonArray{good}}}},
        {"no list", QJsonObject{{"version", 6}}},
        {"a code that is not 16 digits", feed(6, {good, shortCode})},
        {"a last day that is no date", feed(6, {good, noDay})},
        {"no id", feed(6, {good, noId})},
    };
    for (const auto &r : replies) {
        EXPECT_THROW(store.apply(r.reply, kToday), std::runtime_error) << r.why;
        EXPECT_EQ(store.version(), 5) << r.why;
        EXPECT_EQ(namesExpected(kToday), QStringList{QStringLiteral("甲")}) << r.why;
    }
    // An arrival the desk cannot read is left out; the page, and the feed after it, go on.
    store.apply(feed(6, {good}, {QJsonObject{{"invitation", 2}, {"day", "今天"}}}), kToday);
    EXPECT_EQ(store.version(), 6);
}

TEST_F(InvitationCache, ACodeChecksItsPartyInOnceADay)
{
    // 1 is valid for two days, 2 has already arrived at another gate, and 3 is valid only
    // tomorrow.
    store.apply(feed(9,
                     {invitation(1, code(1), QStringLiteral("甲"), "2026-12-12", "2026-12-13"),
                      invitation(2, code(2), QStringLiteral("乙"), "2026-12-12", "2026-12-12"),
                      invitation(3, code(3), QStringLiteral("丙"), "2026-12-13", "2026-12-13")},
                     {QJsonObject{{"invitation", 2}, {"day", "2026-12-12"}, {"gate", "西门"}, {"at", "2026-12-12T09:12:00"}}}),
                kToday);
    const QDateTime morning(kToday, QTime(10, 5, 0));
    EXPECT_FALSE(store.refusal(code(1), kToday));
    // Checks in 1 at 10:05 with a single serial; the refusal text below repeats this gate and
    // time.
    store.checkIn(code(1), morning, {QStringLiteral("2026-12-12-10-05-00")});

    const struct {
        QString code;
        QDate day;
        std::optional<CheckinRefusal::Why> why;
        QString text;
    } cases[] = {
        {code(1), kToday, CheckinRefusal::Why::Arrived, QStringLiteral("该预约今日已于 东门 10:05 登记")},
        {code(1), kToday.addDays(1), std::nullopt, {}},
        {code(2), kToday, CheckinRefusal::Why::Arrived, QStringLiteral("该预约今日已于 西门 09:12 登记")},
        {code(3), kToday, CheckinRefusal::Why::NotToday, QStringLiteral("该预约码今日不可用")},
        {code(9), kToday, CheckinRefusal::Why::Unknown, QStringLiteral("未找到该预约码")},
    };
    for (const auto &c : cases) {
        const std::optional<CheckinRefusal> refused = store.refusal(c.code, c.day);
        ASSERT_EQ(refused.has_value(), c.why.has_value()) << c.code.toStdString() << ' ' << c.day.toString().toStdString();
        if (refused) {
            EXPECT_EQ(refused->why, *c.why);
            EXPECT_EQ(refused->text, c.text);
        }
    }
    // checkIn enforces the once-a-day rule itself and throws, not only refusal.
    EXPECT_THROW(store.checkIn(code(1), morning.addSecs(60), {QStringLiteral("x")}), std::runtime_error);
    // None is waiting: 1 is checked in, 2 has arrived elsewhere, and 3 is not due today.
    EXPECT_EQ(store.waiting(kToday), 0);
}

TEST_F(InvitationCache, ReportsWaitUntilAppliedAndAreKeptOnce)
{
    const auto report = [](qint64 id, const char *from) {
        return QJsonObject{{"id", id}, {"pass", "20261212093000000312345678"}, {"fromGate", from}, {"at", "2026-12-12T10:00:00"}};
    };
    // applyReports returns how many reports were newly kept; a report fetched again is not counted
    // twice.
    EXPECT_EQ(store.applyReports({{"last", 2}, {"more", false}, {"reports", QJsonArray{report(1, "西门"), report(2, "北门")}}}), 2);
    EXPECT_EQ(store.applyReports({{"last", 2}, {"more", false}, {"reports", QJsonArray{report(2, "北门")}}}), 0) << "fetched again";
    // lastReport follows the reply's "last" field and is what the next fetch asks from.
    EXPECT_EQ(store.lastReport(), 2);
    std::vector<PassReport> waiting = store.waitingReports();
    ASSERT_EQ(waiting.size(), 2u);
    EXPECT_EQ(waiting[1].fromGate, QStringLiteral("北门"));
    EXPECT_EQ(waiting[1].at, QDateTime(kToday, QTime(10, 0)));
    // Marking report 1 as applied removes it from the waiting list, while 2 stays until it is
    // applied too.
    store.reportApplied(1);
    waiting = store.waitingReports();
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(waiting[0].id, 2);
    // A reply without "last" or "more" throws and leaves lastReport unchanged.
    EXPECT_THROW(store.applyReports({{"reports", QJsonArray{}}}), std::runtime_error);
    EXPECT_EQ(store.lastReport(), 2);
}

// ---- at the registration window ----

std::vector<QJsonObject> outboxEvents(const QString &kind)
{
    // Reads up to 1000 queued events and keeps those of the given kind, in queue order.
    std::vector<QJsonObject> out;
    for (const Outbox::Pending &p : Outbox().pending(1000))
        if (const QJsonObject e = QJsonDocument::fromJson(p.body).object(); e.value(QStringLiteral("kind")).toString() == kind)
            out.push_back(e);
    return out;
}

class InvitationDesk : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A server nobody answers at: the events stay in the outbox to be read.
        IniFile(QStringLiteral("sysst.ini")).writeString(QStringLiteral("SYNC"), QStringLiteral("Server"), QStringLiteral("http://127.0.0.1:9"));
        // The feed is applied before signIn, so the button shows the count when the window first
        // opens; invitation 1 is a party of three with one named member.
        InvitationStore().apply(
            feed(9, {invitation(1, kCode, QStringLiteral("张三"), "2026-12-12", "2026-12-12", {}, false, 3, {QStringLiteral("李四")}),
                     invitation(2, code(2), QStringLiteral("赵六"), "2026-12-12", "2026-12-12"),
                     invitation(3, code(3), QStringLiteral("明天来"), "2026-12-13", "2026-12-13")}),
            kToday);
        d.signIn();
    }

    template <class T = QWidget>
    T *w(const char *name) { return child<T>(d.mainform.get(), name); }

    Desk d;
};

TEST_F(InvitationDesk, ACodeFillsTheFormAndAPartyOfThreeBecomesThreeEntries)
{
    EXPECT_TRUE(w<QToolButton>("ExpectedButton")->isVisible());
    // Two are due today, since invitation 3 is tomorrow's.
    EXPECT_EQ(w<QToolButton>("ExpectedButton")->text(), QStringLiteral("今日预约(2)"));
    d.registerVisitor({{"Edit2", QStringLiteral("先到者")}}); // takes a serial a member might have wanted
    // The party's serials are taken at this later clock time, so the first one is 09-30-02.
    d.platform.clock = d.platform.clock.addSecs(2);

    // A scanned code fills the form from the cache; the invitation's department is added to the
    // combo because the combo lacked it.
    d.mainform->codeEntered(kCode);
    EXPECT_EQ(w<QLineEdit>("Edit2")->text(), QStringLiteral("张三"));
    EXPECT_EQ(w<QComboBox>("ComboBox1")->currentText(), QStringLiteral("身份证"));
    EXPECT_EQ(w<QLineEdit>("Edit6")->text(), QStringLiteral("110101199003074514"));
    EXPECT_EQ(w<QLineEdit>("Edit3")->text(), QStringLiteral("华东物流"));
    EXPECT_EQ(w<QLineEdit>("Ebus")->text(), QStringLiteral("沪A12345"));
    EXPECT_EQ(w<QLineEdit>("Edit7")->text(), QStringLiteral("王五"));
    EXPECT_EQ(w<QComboBox>("ComboBox3")->currentText(), QStringLiteral("采购部")) << "added for this visitor";
    EXPECT_EQ(w<QLineEdit>("Edit4")->text(), QStringLiteral("送货"));
    EXPECT_TRUE(w<QLabel>("InvitationLabel")->isVisible());
    EXPECT_EQ(w<QLabel>("InvitationLabel")->text(), QStringLiteral("预约：3人 电话 13812345678"));

    const int before = d.tree()->topLevelItemCount();
    click(w<QToolButton>("SpeedButton2"));
    // The holder, the named member and a generated name for the unnamed third, built from the
    // holder's name and the position 3.
    ASSERT_EQ(d.tree()->topLevelItemCount(), before + 3);
    QStringList names, serials;
    for (int i = before; i < before + 3; ++i) {
        const VisitEntry &e = d.mainform->visitList().at(i);
        names << e[visitfields::Name];
        serials << e[visitfields::Serial];
        EXPECT_EQ(e[visitfields::Organisation], QStringLiteral("华东物流"));
        EXPECT_EQ(e[visitfields::VisitedPerson], QStringLiteral("王五"));
        EXPECT_EQ(e[visitfields::Department], QStringLiteral("采购部"));
        EXPECT_EQ(e[visitfields::Reason], QStringLiteral("送货"));
        EXPECT_EQ(e[visitfields::Leaving], entry::kNotLeft);
        // Each member entry has as many texts as the earlier visitor's entry.
        EXPECT_EQ(d.entryTexts(i).size(), d.entryTexts(0).size()) << "every line an entry has";
        if (i > before) {
            // Only the holder's entry keeps the document, plate and picture.
            EXPECT_TRUE(e[visitfields::DocNumber].isEmpty()) << "members carry no document";
            EXPECT_TRUE(e[visitfields::Plate].isEmpty());
            EXPECT_TRUE(e[visitfields::Picture].isEmpty());
        }
    }
    EXPECT_EQ(names, (QStringList{QStringLiteral("张三"), QStringLiteral("李四"), QStringLiteral("张三随行3")}));
    QSet<QString> all;
    for (const VisitEntry &e : d.mainform->visitList().entries())
        all.insert(e[visitfields::Serial]);
    // Every serial in the list, the earlier visitor's included, is distinct.
    EXPECT_EQ(all.size(), d.tree()->topLevelItemCount()) << serials.join(' ').toStdString();
    EXPECT_EQ(serials[0], QStringLiteral("2026-12-12-09-30-02"));

    // One check-in event for the whole party, carrying the code, the day, the party size and the
    // serials in entry order.
    const std::vector<QJsonObject> checkins = outboxEvents(QStringLiteral("checkin"));
    ASSERT_EQ(checkins.size(), 1u);
    EXPECT_EQ(checkins[0].value("code").toString(), kCode);
    EXPECT_EQ(checkins[0].value("date").toString(), QStringLiteral("2026-12-12"));
    EXPECT_EQ(checkins[0].value("party").toInt(), 3);
    EXPECT_EQ(checkins[0].value("serials").toVariant().toStringList(), serials);
    // Four registered events: the earlier visitor plus the three party entries.
    EXPECT_EQ(outboxEvents(QStringLiteral("registered")).size(), 4u) << "one per entry, as always";

    // The form is new again, the department it lacked gone, and the count down.
    EXPECT_TRUE(w<QLineEdit>("Edit2")->text().isEmpty());
    EXPECT_FALSE(w<QLabel>("InvitationLabel")->isVisible());
    EXPECT_EQ(w<QComboBox>("ComboBox3")->findText(QStringLiteral("采购部")), -1);
    EXPECT_FALSE(d.mainform->pendingInvitation());
    EXPECT_EQ(w<QToolButton>("ExpectedButton")->text(), QStringLiteral("今日预约(1)"));

    // The same code again is refused before anything is written.
    d.mainform->codeEntered(kCode);
    EXPECT_EQ(d.platform.lastText(), QStringLiteral("该预约今日已于 东门 09:30 登记"));
    EXPECT_TRUE(w<QLineEdit>("Edit2")->text().isEmpty());
}

TEST_F(InvitationDesk, CodesThatCannotBeUsedAreRefusedAndLeaveTheFormAlone)
{
    // Codes the cache knows but cannot use are reported in a message; input that is not 16 digits
    // only shows a toast.
    const struct {
        QString digits;
        QString told;
        bool fades; // no code at all: a message the guard need not answer
    } cases[] = {
        {code(9), QStringLiteral("未找到该预约码"), false},
        {code(3), QStringLiteral("该预约码今日不可用"), false},
        {QStringLiteral("12345"), QStringLiteral("无法识别的条码"), true},
        {QStringLiteral("4829103746519x83"), QStringLiteral("无法识别的条码"), true},
    };
    for (const auto &c : cases) {
        // A name typed beforehand must survive every refused code untouched.
        retype(w<QLineEdit>("Edit2"), QStringLiteral("手填的"));
        d.mainform->codeEntered(c.digits);
        EXPECT_EQ(c.fades ? toast::shown(*d.mainform) : d.platform.lastText(), c.told) << c.digits.toStdString();
        EXPECT_EQ(w<QLineEdit>("Edit2")->text(), QStringLiteral("手填的")) << c.digits.toStdString();
        EXPECT_FALSE(d.mainform->pendingInvitation());
    }
}

TEST_F(InvitationDesk, AnArrivalElsewhereAfterTheFormWasFilledStopsTheRegistration)
{
    ASSERT_TRUE(d.mainform->openInvitation(code(2)));
    // The arrival reaches the cache after the form was filled, so the refusal check has to run
    // again when the guard clicks register.
    InvitationStore().apply(
        feed(10, {}, {QJsonObject{{"invitation", 2}, {"day", "2026-12-12"}, {"gate", "西门"}, {"at", "2026-12-12T09:29:00"}}}), kToday);
    click(w<QToolButton>("SpeedButton2"));
    EXPECT_EQ(d.platform.lastText(), QStringLiteral("该预约今日已于 西门 09:29 登记"));
    // Nothing is registered and no check-in is queued.
    EXPECT_EQ(d.tree()->topLevelItemCount(), 0);
    EXPECT_TRUE(outboxEvents(QStringLiteral("checkin")).empty());
    // 新访客 forgets it: the guard registers whoever stands there by hand.
    click(w<QToolButton>("SpeedButton1"));
    EXPECT_FALSE(d.mainform->pendingInvitation());
    EXPECT_TRUE(w<QLineEdit>("Edit2")->text().isEmpty());
}

TEST_F(InvitationDesk, TheListFindsAVisitorAndTheGuardsMemberNamesAreRegistered)
{
    std::vector<QStringList> seen;
    // Runs while the list window is open modally: two rows (both invitations due today) are
    // captured before the search narrows them to one, then the guard's edited member names are
    // passed on by ChooseButton.
    d.platform.onModal = [&](QWidget *window) {
        auto *list = dynamic_cast<InvitationList *>(window);
        ASSERT_TRUE(list);
        auto *table = child<QTableWidget>(window, "InvitationTable");
        for (int row = 0; row < table->rowCount(); ++row) {
            QStringList cells;
            for (int column = 0; column < table->columnCount(); ++column)
                cells << table->item(row, column)->text();
            seen.push_back(cells);
        }
        typeInto(child<QLineEdit>(window, "SearchEdit"), QStringLiteral("张三"));
        ASSERT_EQ(table->rowCount(), 1);
        auto *members = child<QPlainTextEdit>(window, "MembersEdit");
        EXPECT_EQ(members->toPlainText(), QStringLiteral("李四\n张三随行3"));
        members->setPlainText(QStringLiteral("李四\n钱七"));
        click(child<QPushButton>(window, "ChooseButton"));
        EXPECT_FALSE(window->isVisible()) << "closed once the form is filled";
    };
    click(w<QToolButton>("ExpectedButton"));
    ASSERT_EQ(seen.size(), 2u);
    // Columns: name, unit, party size, host, department, plate, phone, status.
    EXPECT_EQ(seen[0], (QStringList{QStringLiteral("张三"), QStringLiteral("华东物流"), QStringLiteral("3"), QStringLiteral("王五"),
                                    QStringLiteral("采购部"), QStringLiteral("沪A12345"), QStringLiteral("13812345678"), QStringLiteral("待到")}));
    ASSERT_TRUE(d.mainform->pendingInvitation());
    // The guard's edits replace the invitation's members, so the third entry is the name typed in.
    EXPECT_EQ(d.mainform->pendingInvitation()->members, (QStringList{QStringLiteral("李四"), QStringLiteral("钱七")}));
    click(w<QToolButton>("SpeedButton2"));
    ASSERT_EQ(d.tree()->topLevelItemCount(), 3);
    EXPECT_EQ(d.mainform->visitList().at(2)[visitfields::Name], QStringLiteral("钱七"));

    // The code typed by hand in the window: one already used is refused and the window stays open.
    bool stayed = false;
    // The second opening types the already-used code into the window; the refusal keeps the window
    // open, and the status column now shows the visitor as arrived.
    d.platform.onModal = [&](QWidget *window) {
        typeInto(child<QLineEdit>(window, "CodeEdit"), kCode);
        click(child<QPushButton>(window, "CodeButton"));
        stayed = window->isVisible();
        EXPECT_EQ(child<QTableWidget>(window, "InvitationTable")->item(0, 7)->text(), QStringLiteral("已到"));
    };
    click(w<QToolButton>("ExpectedButton"));
    EXPECT_TRUE(stayed);
    EXPECT_EQ(d.platform.lastText(), QStringLiteral("该预约今日已于 东门 09:30 登记"));
    EXPECT_FALSE(d.mainform->pendingInvitation());
}

TEST_F(InvitationDesk, AFailedPrintStopsTheWholeParty)
{
    ASSERT_TRUE(d.mainform->openInvitation(kCode));
    // Printing is switched on with no usable printer, so registering fails.
    w<QComboBox>("ComboBox2")->setCurrentText(QStringLiteral("是")); // no usable printer in the tests
    click(w<QToolButton>("SpeedButton2"));
    // The failure stops the whole party: no entries, no local check-in and no queued check-in
    // event.
    EXPECT_EQ(d.tree()->topLevelItemCount(), 0);
    EXPECT_FALSE(InvitationStore().refusal(kCode, kToday)) << "not checked in";
    EXPECT_TRUE(outboxEvents(QStringLiteral("checkin")).empty());
}

// A server end in this process answering the gate's calls: events taken, invitations in pages of
// one following "more", reports of this desk's passes once.
class FeedServer {
public:
    FeedServer()
    {
        // Acknowledges every posted event and reports the last event's seq as stored.
        http_.Post("/api/gate/events", [](const httplib::Request &req, httplib::Response &res) {
            const QJsonArray events = QJsonDocument::fromJson(QByteArray::fromStdString(req.body)).object().value("events").toArray();
            const qint64 last = events.isEmpty() ? 0 : events.last().toObject().value("seq").toInteger();
            res.set_content(QJsonDocument(QJsonObject{{"stored", events.size()}, {"lastSeq", last}}).toJson().toStdString(), "application/json");
        });
        // An empty blocklist, so the link's blocklist fetch succeeds and adds nothing.
        http_.Get("/api/gate/blocklist", [](const httplib::Request &, httplib::Response &res) {
            res.set_content(R"({"version":0,"more":false,"entries":[]})", "application/json");
        });
        // since 0 gives invitation 1 at version 1 with more; since 1 gives 2 at version 2 with
        // more; since 2 gives 3 at version 3 without more; any later since gives an empty page at
        // version 3.
        http_.Get("/api/gate/invitations", [this](const httplib::Request &req, httplib::Response &res) {
            const qint64 since = std::stoll(req.get_param_value("since"));
            // The handler runs on the server thread, so the recorded since values are guarded for
            // seenSinces.
            std::lock_guard lock(mutex_);
            sinces.push_back(since);
            // Versions 1..3, one a page.
            QJsonArray page;
            if (since < 3)
                page.append(invitation(since + 1, code(int(since + 1)), QStringLiteral("来客%1").arg(since + 1), "2026-12-12", "2999-12-31"));
            QJsonObject reply = feed(std::min<qint64>(since + 1, 3), page, {}, since + 1 < 3);
            res.set_content(QJsonDocument(reply).toJson().toStdString(), "application/json");
        });
        http_.Get("/api/gate/reports", [this](const httplib::Request &req, httplib::Response &res) {
            const qint64 since = std::stoll(req.get_param_value("since"));
            QJsonArray reports;
            // Only a fetch from before report 1 receives it, while "last" stays 1, so a refetch
            // adds nothing.
            if (since < 1)
                reports.append(QJsonObject{{"id", 1}, {"pass", "20261212093000000312345678"}, {"fromGate", "西门"}, {"at", "2026-12-12T10:00:00"}});
            res.set_content(QJsonDocument(QJsonObject{{"last", 1}, {"more", false}, {"reports", reports}}).toJson().toStdString(),
                            "application/json");
        });
        // Binding happens before the thread starts, so url() is valid as soon as the constructor
        // returns.
        port_ = http_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { http_.listen_after_bind(); });
    }
    ~FeedServer()
    {
        // stop ends listen_after_bind, so the join below returns.
        http_.stop();
        thread_.join();
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }
    std::vector<qint64> seenSinces()
    {
        std::lock_guard lock(mutex_);
        return sinces;
    }

private:
    httplib::Server http_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<qint64> sinces;
};

TEST(InvitationLink, FeedsFetchedThroughTheLinkReachTheButtonAndReportsReachThePassScans)
{
    FeedServer server;
    Desk d;
    IniFile ini(QStringLiteral("sysst.ini"));
    ini.writeString(QStringLiteral("SYNC"), QStringLiteral("Server"), server.url());
    ini.writeString(QStringLiteral("SYNC"), QStringLiteral("Token"), QStringLiteral("t0ken"));
    // The long interval keeps the link to its first round within the wait, so the recorded since
    // values come from one pass.
    ini.writeString(QStringLiteral("SYNC"), QStringLiteral("Interval"), QStringLiteral("3600"));
    // Today of the link's thread is the real one; the invitations reach to 2999.
    d.platform.clock = QDateTime::currentDateTime();
    d.signIn();
    ASSERT_TRUE(d.windows.link);
    auto *button = child<QToolButton>(d.mainform.get(), "ExpectedButton");
    // The report's pass is not one of this desk's: the pass scans log it and drop it.
    auto reportDropped = [] {
        for (const AuditEntry &e : AuditLog().between(QDate(2000, 1, 1), QDate(2100, 1, 1)))
            if (e.Action == audit::kPassReportDropped)
                return e.Detail;
        return QString();
    };
    // Waits for both effects: all three pages stored, and the report handled.
    ASSERT_TRUE(QTest::qWaitFor([&] { return button->text() == QStringLiteral("今日预约(3)") && !reportDropped().isEmpty(); }, 20000))
        << button->text().toStdString();
    EXPECT_EQ(server.seenSinces(), (std::vector<qint64>{0, 1, 2})) << "each page stored before the next is asked for";
    EXPECT_EQ(InvitationStore().gateNumber(), 3);
    EXPECT_TRUE(reportDropped().contains(QStringLiteral("西门"))) << reportDropped().toStdString();
    // The dropped report is also marked as applied, so none waits, and the next fetch starts after
    // report 1.
    EXPECT_TRUE(InvitationStore().waitingReports().empty());
    EXPECT_EQ(InvitationStore().lastReport(), 1);
}

TEST(InvitationDeskWithoutSync, ShowsNoButton)
{
    // With no SYNC settings written, the desk has no link and hides the button.
    Desk d;
    d.signIn();
    EXPECT_FALSE(child<QToolButton>(d.mainform.get(), "ExpectedButton")->isVisible());
}

} // namespace
