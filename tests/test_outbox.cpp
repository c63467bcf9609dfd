// The outbox: every change of a visit at the desk becomes an event in the transaction of the
// change, only while [SYNC] names a server; events keep their order and outlive the program.
#include "Desk.h"

#include "data/Connection.h"
#include "data/Outbox.h"
#include "data/Retention.h"
#include "data/Visits.h"
#include "desk/Main.h"
#include "model/GateEvents.h"
#include "model/VisitJournal.h"
#include "query/Unit7.h"
#include "settings/IniFile.h"

#include <QComboBox>
#include <QDateEdit>
#include <QJsonDocument>
#include <QMenu>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTreeView>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <gtest/gtest.h>

namespace {

// The desk's visits database, relative to the working directory; the outbox table lives in this
// same file.
const QString kVisits = QStringLiteral("gdata/guestmg.db");

void writeSync(const QString &server)
{
    // A non-blank Server in [SYNC] is what turns syncing on; WithoutAServerNothingIsWritten shows
    // empty and blank values leave it off.
    IniFile(QStringLiteral("sysst.ini")).writeString(QStringLiteral("SYNC"), QStringLiteral("Server"), server);
}

struct Event {
    qint64 seq;
    QString id;
    QJsonObject body;
};

std::vector<Event> events()
{
    // Reads through a new Outbox each time, oldest first, and parses each body; up to 1000 events,
    // far more than any test writes.
    std::vector<Event> out;
    for (const Outbox::Pending &p : Outbox().pending(1000))
        out.push_back({p.seq, p.eventId, QJsonDocument::fromJson(p.body).object()});
    return out;
}

QStringList kinds()
{
    QStringList out;
    for (const Event &e : events())
        out << e.body.value(QStringLiteral("kind")).toString();
    return out;
}

QString visitValue(const Event &e, const char *key)
{
    // A missing "visit" object or key reads as an empty string.
    return e.body.value(QStringLiteral("visit")).toObject().value(QLatin1String(key)).toString();
}

// Whether an event was ever inserted: AUTOINCREMENT notes the highest sequence given out.
bool outboxEverWritten()
{
    Connection c(kVisits);
    // Without sqlite_sequence no AUTOINCREMENT table has had an insert yet, so nothing was ever
    // written.
    if (!c.hasTable(QStringLiteral("sqlite_sequence")))
        return false;
    // SQLite keeps a row here once the outbox has given out a sequence number, and deleting the
    // outbox's rows does not remove it, so this sees events that were written and then removed.
    Statement q = c.prepare(QStringLiteral("SELECT count(*) FROM sqlite_sequence WHERE name = 'outbox'"));
    q.step();
    return q.int64(0) > 0;
}

// Opens a new connection for each statement, separate from any the desk holds.
void execOnVisits(const QString &sql) { Connection(kVisits).exec(sql); }

// A one-shot TCP server on 127.0.0.1 that answers one upload record with "ok".
class AcceptingServer {
public:
    AcceptingServer()
    {
        // Binding to port 0 lets the kernel pick a free loopback port; getsockname reads the
        // chosen port back into port_.
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a);
        ::listen(fd_, 1);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len);
        port_ = ntohs(a.sin_port);
        // The thread serves a single connection: it reads until it has 332 bytes or the peer stops
        // sending, then answers "ok" followed by a zero byte, three bytes in all, and closes.
        thread_ = std::thread([this] {
            const int c = ::accept(fd_, nullptr, nullptr);
            // accept fails when the destructor shuts the listening socket down before any client
            // came, and the thread just ends.
            if (c < 0)
                return;
            char buf[332];
            int got = 0;
            while (got < 332) {
                const ssize_t n = ::recv(c, buf + got, std::size_t(332 - got), 0);
                if (n <= 0)
                    break;
                got += int(n);
            }
            ::send(c, "ok\0", 3, 0);
            ::close(c);
        });
    }
    ~AcceptingServer()
    {
        ::shutdown(fd_, SHUT_RDWR);
        // The listening socket is shut down before the join so a thread still waiting in accept
        // returns, and it is closed only after the join so the thread never uses a closed
        // descriptor.
        thread_.join();
        ::close(fd_);
    }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// Finds a menu action by object name; a name that is not there gives null, and triggering it would
// crash.
QAction *entryAction(Desk &d, const char *name) { return d.mainform->entryMenu().findChild<QAction *>(QLatin1String(name)); }

// A desk that syncs (the server's address leads nowhere: the outbox never needs it), signed in,
// one visitor registered. `uploadPort`: the written upload link's server, when one is wanted.
void startSyncing(Desk &d, int uploadPort = 0)
{
    // Port 9 on loopback: the outbox is written whether or not anything answers there.
    writeSync(QStringLiteral("http://127.0.0.1:9"));
    // The upload server is written only when a port is given; the default 0 leaves the upload
    // settings untouched.
    if (uploadPort) {
        IniFile ini(QStringLiteral("sysst.ini"));
        ini.writeString(QStringLiteral("UPLOADPRTLGROUP"), QStringLiteral("UploadServerIp"), QStringLiteral("127.0.0.1"));
        ini.writeInteger(QStringLiteral("UPLOADPRTLGROUP"), QStringLiteral("UploadServerPort"), uploadPort);
    }
    d.signIn();
    d.registerVisitor({{"Edit2", QStringLiteral("张三")}, {"Edit3", QStringLiteral("某公司")}, {"Ebus", QStringLiteral("京A1")}});
    // ASSERT in a void helper returns only from the helper, so the calling test carries on after a
    // failure here.
    ASSERT_EQ(d.tree()->topLevelItemCount(), 1);
}

TEST(Outbox, RegisteringWritesTheWholeVisitWithTimeAndGuard)
{
    Desk d;
    startSyncing(d);
    const std::vector<Event> e = events();
    ASSERT_EQ(e.size(), 1u);
    const QJsonObject &b = e[0].body;
    EXPECT_EQ(b.value(QStringLiteral("kind")).toString(), QStringLiteral("registered"));
    EXPECT_EQ(b.value(QStringLiteral("guard")).toString(), QStringLiteral("qocmswgp"));
    EXPECT_EQ(b.value(QStringLiteral("at")).toString(), QStringLiteral("2026-12-12T09:30:00"));
    // The body carries no "seq" of its own; the order is the outbox row's sequence number.
    EXPECT_FALSE(b.contains(QStringLiteral("seq"))) << "the outbox's order is the sequence";
    EXPECT_EQ(b.value(QStringLiteral("id")).toString(), e[0].id);
    // 36 characters: 32 hex digits and 4 hyphens.
    EXPECT_EQ(e[0].id.size(), 36) << "a UUID without braces";

    // Every served field under its JSON key, as the list holds it; nothing else.
    const VisitEntry &entry = d.mainform->visitList().at(0);
    // The visit object must hold exactly the fields that have a JSON key, each equal to the list's
    // value; a field without one, such as the picture, is skipped.
    const QJsonObject visit = b.value(QStringLiteral("visit")).toObject();
    QStringList keys;
    for (const visitfields::FieldInfo &f : visitfields::kFields) {
        if (!f.jsonKey)
            continue;
        keys << QLatin1String(f.jsonKey);
        EXPECT_EQ(visit.value(QLatin1String(f.jsonKey)).toString(), entry[f.field]) << f.jsonKey;
    }
    // QJsonObject::keys returns its keys sorted, so the expected list is sorted before comparing.
    keys.sort();
    EXPECT_EQ(visit.keys(), keys);
    EXPECT_EQ(visitValue(e[0], "name"), QStringLiteral("张三"));
    EXPECT_EQ(visitValue(e[0], "plate"), QStringLiteral("京A1"));
    EXPECT_EQ(visitValue(e[0], "date"), QStringLiteral("2026-12-12"));
}

// Each change of the list after the registration puts exactly its event in the outbox, and the
// sender hears of it once per commit.
TEST(Outbox, EachChangeOfTheListIsItsOwnEvent)
{
    // One change per case: act makes it, kind is the single event it must add, and check looks at
    // that event; cases with no kind, the same-value amendment and the picture, must add nothing.
    struct Case {
        const char *what;
        std::function<void(Desk &)> act;
        QString kind; // after "registered"; empty: none
        std::function<void(Desk &, const Event &)> check;
    };
    const std::vector<Case> cases{
        {"gone",
         [](Desk &d) {
             // The clock moves to 17:05:09 so the leaving time and the event's "at" can be told
             // apart from the registration time.
             d.platform.clock = QDateTime(QDate(2026, 12, 12), QTime(17, 5, 9));
             d.selectEntry(0);
             d.mainform->N2Click();
         },
         QStringLiteral("gone"),
         [](Desk &, const Event &e) {
             EXPECT_EQ(visitValue(e, "leaving"), QStringLiteral("17:05:09"));
             EXPECT_EQ(e.body.value(QStringLiteral("at")).toString(), QStringLiteral("2026-12-12T17:05:09"));
         }},
        {"amended",
         [](Desk &d) {
             d.platform.promptAnswers = {QStringLiteral("另一公司")};
             d.selectEntry(0, entry::Organisation);
             d.mainform->TreeView1DblClick();
         },
         QStringLiteral("amended"),
         [](Desk &, const Event &e) {
             EXPECT_EQ(visitValue(e, "organisation"), QStringLiteral("另一公司"));
             EXPECT_EQ(visitValue(e, "name"), QStringLiteral("张三"));
         }},
        {"amended to the same value", // nothing changed, nothing to tell
         [](Desk &d) {
             d.platform.promptAnswers = {QStringLiteral("某公司")};
             d.selectEntry(0, entry::Organisation);
             d.mainform->TreeView1DblClick();
         },
         QString(), nullptr},
        {"picture chosen", // the picture's name is not served
         [](Desk &d) { d.mainform->visitList().amend(0, visitfields::Picture, QStringLiteral("card.jpg")); }, QString(), nullptr},
        {"removed",
         [](Desk &d) {
             d.selectEntry(0);
             d.mainform->N5Click();
         },
         QStringLiteral("removed"),
         [](Desk &d, const Event &e) {
             // A removal carries only the date and serial at top level, without the visit, and the
             // list is empty afterwards.
             EXPECT_EQ(e.body.value(QStringLiteral("date")).toString(), QStringLiteral("2026-12-12"));
             EXPECT_FALSE(e.body.value(QStringLiteral("serial")).toString().isEmpty());
             EXPECT_FALSE(e.body.contains(QStringLiteral("visit")));
             EXPECT_TRUE(d.mainform->visitList().isEmpty());
         }},
        {"saved",
         [](Desk &d) {
             d.selectEntry(0);
             entryAction(d, "N3")->trigger();
         },
         QStringLiteral("saved"),
         [](Desk &d, const Event &e) {
             // Saving moves the visit to the stored visits table and clears both the list and the
             // journal; the event's values must match that stored row.
             const auto rows = Desk::rows(layouts::visits());
             ASSERT_EQ(rows.size(), 1u);
             EXPECT_EQ(visitValue(e, "serial"), rows[0].at(QStringLiteral("Vid")));
             EXPECT_EQ(visitValue(e, "organisation"), rows[0].at(QStringLiteral("Guestaddr")));
             EXPECT_EQ(e.body.value(QStringLiteral("guard")).toString(), rows[0].at(QStringLiteral("Guardname")));
             EXPECT_TRUE(d.mainform->visitList().isEmpty());
             EXPECT_TRUE(VisitJournal(kVisits).read().empty());
         }},
    };
    for (const Case &c : cases) {
        Desk d;
        startSyncing(d);
        // Taken before act, since removing and saving empty the list.
        const QString serial = d.mainform->visitList().at(0)[visitfields::Serial];
        // The spy starts after the registration, so it counts only the commit made by act.
        QSignalSpy told(&d.session.events(), &GateEvents::eventsAdded);
        c.act(d);
        const std::vector<Event> e = events();
        const QStringList expected = c.kind.isEmpty() ? QStringList{"registered"} : QStringList{"registered", c.kind};
        EXPECT_EQ(kinds(), expected) << c.what;
        EXPECT_EQ(told.count(), c.kind.isEmpty() ? 0 : 1) << c.what;
        // The check runs only when exactly two events exist; otherwise the kinds comparison above
        // has already failed.
        if (c.check && e.size() == 2) {
            c.check(d, e[1]);
            EXPECT_GT(e[1].seq, e[0].seq);
            EXPECT_NE(e[1].id, e[0].id);
            // Events with a visit carry the serial inside it; a removal carries it at top level.
            const QString eventSerial = e[1].body.contains(QStringLiteral("visit")) ? visitValue(e[1], "serial")
                                                                                     : e[1].body.value(QStringLiteral("serial")).toString();
            EXPECT_EQ(eventSerial, serial) << c.what;
        }
    }
}

TEST(Outbox, ASubmissionTheServerTookIsSubmittedNotRemoved)
{
    AcceptingServer server;
    Desk d;
    startSyncing(d, server.port());
    d.selectEntry(0);
    // N4 sends the selected visit to the upload server set up by startSyncing, which answers "ok".
    entryAction(d, "N4")->trigger();
    ASSERT_EQ(d.platform.texts(), QStringList{QStringLiteral("数据提交成功")});
    EXPECT_EQ(kinds(), (QStringList{"registered", "submitted"}));
    // The submitted event carries the whole visit, so its name is the one registered.
    EXPECT_EQ(visitValue(events()[1], "name"), QStringLiteral("张三"));
}

// A change whose transaction fails keeps neither its journal write nor its event, and the sender
// is not woken.
TEST(Outbox, AFailedTransactionKeepsNeitherJournalNorEvent)
{
    // Each case makes one table's insert fail during one change; the outbox fails for register,
    // gone and save, the journal table for register.
    struct Case {
        const char *what;
        const char *failing; // the table whose insert fails
        std::function<void(Desk &)> act;
    };
    const std::vector<Case> cases{
        {"register, outbox fails", "outbox", [](Desk &d) { d.registerVisitor({{"Edit2", QStringLiteral("李四")}}); }},
        {"register, journal fails", "visitlist", [](Desk &d) { d.registerVisitor({{"Edit2", QStringLiteral("李四")}}); }},
        {"gone, outbox fails", "outbox",
         [](Desk &d) {
             d.selectEntry(0);
             d.mainform->N2Click();
         }},
        {"save, outbox fails", "outbox",
         [](Desk &d) {
             d.selectEntry(0);
             entryAction(d, "N3")->trigger();
         }},
    };
    for (const Case &c : cases) {
        Desk d;
        startSyncing(d);
        const auto journalBefore = VisitJournal(kVisits).read();
        // The trigger is made after the registration, so only act's transaction meets the error
        // and is rolled back as a whole.
        execOnVisits(QStringLiteral("CREATE TRIGGER failing BEFORE INSERT ON %1 BEGIN SELECT RAISE(ABORT, 'disk full'); END;")
                         .arg(QLatin1String(c.failing)));
        QSignalSpy told(&d.session.events(), &GateEvents::eventsAdded);
        c.act(d);
        // The failure must show a message to the user.
        EXPECT_FALSE(d.platform.texts().isEmpty()) << c.what << ": the failure is told";
        EXPECT_EQ(VisitJournal(kVisits).read(), journalBefore) << c.what;
        EXPECT_EQ(kinds(), QStringList{"registered"}) << c.what;
        // The stored visits table stays empty, so a failed save kept nothing there either.
        EXPECT_TRUE(Desk::rows(layouts::visits()).empty()) << c.what;
        EXPECT_EQ(told.count(), 0) << c.what;
    }
}

// Without a server in [SYNC] the desk is as it always was: not one event is ever inserted.
TEST(Outbox, WithoutAServerNothingIsWritten)
{
    // nullptr writes no [SYNC] section at all; "" and "   " write a blank server, which still
    // leaves syncing off.
    const char *sections[] = {nullptr, "", "   "};
    for (const char *server : sections) {
        Desk d;
        if (server)
            writeSync(QString::fromLatin1(server));
        d.signIn();
        ASSERT_FALSE(d.session.settings().Sync.enabled());
        QSignalSpy told(&d.session.events(), &GateEvents::eventsAdded);
        // Every kind of change runs: three registrations, gone, an amendment, save, remove and
        // clearing the stored visits.
        for (const char *name : {"甲", "乙", "丙"})
            d.registerVisitor({{"Edit2", QString::fromUtf8(name)}});
        d.selectEntry(0);
        d.mainform->N2Click();
        d.platform.promptAnswers = {QStringLiteral("某公司")};
        d.selectEntry(0, entry::Organisation);
        d.mainform->TreeView1DblClick();
        d.selectEntry(0);
        entryAction(d, "N3")->trigger();
        d.selectEntry(0);
        d.mainform->N5Click();
        VisitStore().clear();
        ASSERT_EQ(Desk::rows(layouts::visits()).size(), 0u);
        // Of three registered visitors one was saved and one removed, so one is left on the list.
        ASSERT_EQ(d.mainform->visitList().size(), 1);
        // Checks that no outbox row ever existed, stronger than the count being zero now.
        EXPECT_FALSE(outboxEverWritten()) << (server ? server : "no [SYNC]");
        EXPECT_EQ(Outbox().count(), 0);
        EXPECT_EQ(told.count(), 0);
    }
}

TEST(Outbox, EventsKeepTheirOrderAndOutliveTheProgram)
{
    Installation installation;
    for (int i = 0; i < 5; ++i) {
        Connection c(kVisits);
        Transaction t = c.transaction();
        // Five events, each committed in its own transaction, with n from 0 to 4.
        Outbox::add(t, {{QStringLiteral("kind"), QStringLiteral("registered")}, {QStringLiteral("n"), i}});
        t.commit();
    }
    {
        // Given an id, an event keeps it; a "seq" of its own is dropped.
        Connection c(kVisits);
        Transaction t = c.transaction();
        // The given id is kept as the event's id; the body's own seq is dropped before storing.
        Outbox::add(t, {{QStringLiteral("id"), QStringLiteral("given")}, {QStringLiteral("seq"), 99}, {QStringLiteral("n"), 5}});
        t.commit();
        // Rolled back: never there.
        Transaction dropped = c.transaction();
        // This transaction is never committed; it ends with the block, and its event is not there
        // afterwards.
        Outbox::add(dropped, {{QStringLiteral("n"), 6}});
    }
    const Outbox outbox; // each call opens the file anew, as after a restart
    ASSERT_EQ(outbox.count(), 6);
    const std::vector<Outbox::Pending> all = outbox.pending(100);
    QSet<QString> ids;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const QJsonObject body = QJsonDocument::fromJson(all[i].body).object();
        // Events come back in insertion order, n 0 to 5; the body's id always equals the stored
        // event id.
        EXPECT_EQ(body.value(QStringLiteral("n")).toInt(), int(i));
        EXPECT_EQ(body.value(QStringLiteral("id")).toString(), all[i].eventId);
        EXPECT_FALSE(body.contains(QStringLiteral("seq")));
        if (i > 0) {
            EXPECT_GT(all[i].seq, all[i - 1].seq);
        }
        ids << all[i].eventId;
    }
    EXPECT_EQ(ids.size(), 6);
    EXPECT_EQ(all.back().eventId, QStringLiteral("given"));

    // pending(n) returns the n oldest; removeUpTo deletes through the given sequence inclusive, so
    // 6 becomes 4 and the oldest left is all[2].
    const std::vector<Outbox::Pending> first = outbox.pending(2);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[1].seq, all[1].seq) << "oldest first";
    outbox.removeUpTo(first[1].seq);
    EXPECT_EQ(outbox.count(), 4);
    EXPECT_EQ(outbox.pending(1)[0].seq, all[2].seq);

    // An event added after the rest were sent still comes later than any sent: sequences are never reused.
    outbox.removeUpTo(all.back().seq);
    {
        // With every event removed, a new one still gets a higher sequence than the last one sent.
        Connection c(kVisits);
        Transaction t = c.transaction();
        Outbox::add(t, {{QStringLiteral("n"), 7}});
        t.commit();
    }
    EXPECT_GT(outbox.pending(1)[0].seq, all.back().seq);
}

// The query window's deletions, and the retention purge, tell the server what went.
class StoredVisits : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Syncing is on before the rows are added; VisitStore().append adds no event, so told()
        // starts empty and lists only what the tests delete.
        writeSync(QStringLiteral("http://127.0.0.1:9"));
        // Four stored visits from January to March 2004; a February query finds B1 and B2 in that
        // order.
        for (const auto &[date, serial] : std::vector<std::pair<const char *, const char *>>{
                 {"2004-01-31", "A1"}, {"2004-02-01", "B1"}, {"2004-02-15", "B2"}, {"2004-03-01", "C1"}}) {
            VisitRow row;
            row.Vdate = QLatin1String(date);
            row.Vid = QLatin1String(serial);
            row.Guestname = QStringLiteral("访客");
            VisitStore().append(row);
        }
        // Signs in first, then opens the query window the tests drive.
        d.signIn();
        d.form7->show();
    }
    void TearDown() override
    {
        // Closes the query window if the test left it open.
        if (d.form7->isVisible())
            d.form7->close();
    }
    template <class T>
    T *c(const char *name)
    {
        return child<T>(d.form7.get(), name);
    }
    void queryVisits(QDate start, QDate end)
    {
        // Sets the query's kind, option and date range, then runs it with the search button; the
        // result fills TreeView1.
        c<QComboBox>("Ekind")->setCurrentIndex(0);
        click(c<QRadioButton>("RadioButton1"));
        c<QDateEdit>("DateTimePicker1")->setDate(start);
        c<QDateEdit>("DateTimePicker2")->setDate(end);
        click(c<QAbstractButton>("SpeedButton1"));
    }
    void selectRecord(int index)
    {
        QTreeView *tree = c<QTreeView>("TreeView1");
        tree->setCurrentIndex(tree->model()->index(index, 0));
    }
    QAction *menuItem(const char *name) { return child<QMenu>(d.form7.get(), "PopupMenu1")->findChild<QAction *>(name); }
    // Each event as kind, date and serial.
    static QStringList told()
    {
        // Joins kind, date and serial with spaces and trims, so a "cleared" event with no date or
        // serial reads as "cleared" alone.
        QStringList out;
        for (const Event &e : events())
            out << QStringList{e.body.value(QStringLiteral("kind")).toString(), e.body.value(QStringLiteral("date")).toString(),
                               e.body.value(QStringLiteral("serial")).toString()}
                       .join(QLatin1Char(' '))
                       .trimmed();
        return out;
    }

    Desk d;
};

TEST_F(StoredVisits, DeletingOneVisitTellsWhichWent)
{
    QSignalSpy woken(&d.session.events(), &GateEvents::eventsAdded);
    queryVisits(QDate(2004, 2, 1), QDate(2004, 2, 29));
    // Row 1 of the February result is B2, dated 2004-02-15.
    selectRecord(1);
    menuItem("N1")->trigger();
    EXPECT_EQ(told(), QStringList{"deleted 2004-02-15 B2"});
    EXPECT_EQ(events()[0].body.value(QStringLiteral("guard")).toString(), QStringLiteral("qocmswgp"));
    // One stored row of four is gone and the sender is woken exactly once.
    EXPECT_EQ(Desk::rows(layouts::visits()).size(), 3u);
    EXPECT_EQ(woken.count(), 1);
}

TEST_F(StoredVisits, DeletingAllQueriedTellsEachOrThatTheTableWasEmptied)
{
    queryVisits(QDate(2004, 2, 1), QDate(2004, 2, 29));
    selectRecord(0);
    // N2 asks for confirmation first; the prepared answer accepts it.
    d.platform.confirmAnswers = {true};
    menuItem("N2")->trigger();
    EXPECT_EQ(told(), (QStringList{"deleted 2004-02-01 B1", "deleted 2004-02-15 B2"}));

    // A query over the whole year finds A1 and C1, the rows left; deleting them empties the table,
    // which gives one "cleared" event instead of one per row.
    queryVisits(QDate(2004, 1, 1), QDate(2004, 12, 31));
    selectRecord(0);
    d.platform.confirmAnswers = {true};
    menuItem("N2")->trigger();
    EXPECT_TRUE(Desk::rows(layouts::visits()).empty());
    EXPECT_EQ(told(), (QStringList{"deleted 2004-02-01 B1", "deleted 2004-02-15 B2", "cleared"}));
}

TEST_F(StoredVisits, AFailedDeletionTellsNothing)
{
    // Inserting into the outbox fails, so the deletion's transaction fails with it.
    execOnVisits(QStringLiteral("CREATE TRIGGER failing BEFORE INSERT ON outbox BEGIN SELECT RAISE(ABORT, 'disk full'); END;"));
    queryVisits(QDate(2004, 2, 1), QDate(2004, 2, 29));
    selectRecord(0);
    d.platform.confirmAnswers = {true};
    menuItem("N2")->trigger();
    // All four rows stay, so rows and events are rolled back together.
    EXPECT_EQ(Desk::rows(layouts::visits()).size(), 4u) << "the deletion went back with its events";
    EXPECT_TRUE(events().empty());
}

// The daily purge at sign-in, as the desk runs it.
TEST(Outbox, ThePurgeTellsTheFirstDayKept)
{
    // The purge runs at sign-in, so the settings, rows and spy are all set up before signIn.
    Desk d;
    writeSync(QStringLiteral("http://127.0.0.1:9"));
    // Keeping 30 days from 2026-12-12 makes 2026-11-12 the first day kept: the 2026-11-01 row
    // goes, the 2026-11-12 row stays.
    IniFile(QStringLiteral("sysst.ini")).writeInteger(QStringLiteral("PRIVACY"), QStringLiteral("KeepVisitDays"), 30);
    for (const char *date : {"2026-11-01", "2026-11-12"}) {
        VisitRow row;
        row.Vdate = QLatin1String(date);
        row.Vid = QLatin1String(date);
        VisitStore().append(row);
    }
    QSignalSpy woken(&d.session.events(), &GateEvents::eventsAdded);
    d.signIn(); // today is 2026-12-12
    ASSERT_EQ(Desk::rows(layouts::visits()).size(), 1u);
    ASSERT_EQ(kinds(), QStringList{"purged"});
    // The event names the first day kept, not the days removed.
    EXPECT_EQ(events()[0].body.value(QStringLiteral("before")).toString(), QStringLiteral("2026-11-12"));
    EXPECT_EQ(woken.count(), 1);
}

TEST(SyncSettings, KeysDefaultsAndBounds)
{
    Installation installation;
    // A fresh installation has no server, so syncing is off and the interval is 10 seconds.
    const SyncSettings fresh = loadSyncSettings(IniFile(QStringLiteral("sysst.ini")));
    EXPECT_FALSE(fresh.enabled()) << "a new installation does not sync";
    EXPECT_EQ(fresh.Interval, 10);

    struct Case {
        const char *ini;
        bool enabled;
        int interval;
    } cases[] = {
        {"[SYNC]\r\nServer=https://gate.example:8443 \r\nToken=abc\r\nInterval=60\r\n", true, 60},
        {"[SYNC]\r\nServer=http://127.0.0.1:8080\r\nInterval=0\r\n", true, 10},
        {"[SYNC]\r\nServer=http://127.0.0.1:8080\r\nInterval=1\r\n", true, 1},
        {"[SYNC]\r\nServer=http://127.0.0.1:8080\r\nInterval=3600\r\n", true, 3600},
        {"[SYNC]\r\nServer=http://127.0.0.1:8080\r\nInterval=3601\r\n", true, 10},
        {"[SYNC]\r\nServer=http://127.0.0.1:8080\r\nInterval=soon\r\n", true, 10},
        {"[SYNC]\r\nServer=\r\nToken=abc\r\n", false, 10},
        {"[UPLOADPRTLGROUP]\r\nUploadProtocol=1\r\n", false, 10},
    };
    for (const Case &c : cases) {
        QFile f(QStringLiteral("sysst.ini"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.ini);
        f.close();
        // Both loaders are used: loadSettings here, loadSyncSettings for a fresh installation and
        // below, with the same [SYNC] rules.
        const SyncSettings s = loadSettings(IniFile(QStringLiteral("sysst.ini"))).Sync;
        EXPECT_EQ(s.enabled(), c.enabled) << c.ini;
        EXPECT_EQ(s.Interval, c.interval) << c.ini;
    }
    QFile f(QStringLiteral("sysst.ini"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Spaces around the values are trimmed when they are read.
    f.write("[SYNC]\r\nServer= https://gate.example:8443 \r\nToken= abc \r\nCaFile=/etc/ca.pem\r\nFingerprint=AB:CD\r\n");
    f.close();
    const SyncSettings s = loadSyncSettings(IniFile(QStringLiteral("sysst.ini")));
    EXPECT_EQ(s.Server, QStringLiteral("https://gate.example:8443"));
    EXPECT_EQ(s.Token, QStringLiteral("abc"));
    EXPECT_EQ(s.CaFile, QStringLiteral("/etc/ca.pem"));
    EXPECT_EQ(s.Fingerprint, QStringLiteral("AB:CD"));
}

// The desk makes the outbox at start-up when it syncs and the visits file is there; never the file.
TEST(Outbox, TheTableIsMadeWhereTheVisitsFileIs)
{
    Installation installation;
    EXPECT_TRUE(Connection(kVisits).hasTable(QStringLiteral("outbox"))) << "the installer makes it";
    Connection(kVisits).exec(QStringLiteral("DROP TABLE outbox"));
    // ensureTable takes the data directory, makes the outbox table again when the visits file is
    // there, and the new table starts empty.
    Outbox::ensureTable(kDataDir);
    EXPECT_TRUE(Connection(kVisits).hasTable(QStringLiteral("outbox")));
    EXPECT_EQ(Outbox().count(), 0);

    QTemporaryDir empty;
    // In a directory without the visits file ensureTable makes no file, and opening an outbox
    // there throws TableError when it is used.
    Outbox::ensureTable(empty.path());
    EXPECT_FALSE(QFileInfo::exists(QDir(empty.path()).filePath(QStringLiteral("guestmg.db"))));
    EXPECT_THROW(Outbox(empty.path()).count(), TableError) << "the engine's error for a missing file";

    // At start-up: only a desk that syncs adds it.
    Desk d;
    // After the drop, building the desk's windows again without [SYNC] leaves the table missing;
    // after writeSync the same construction makes it.
    Connection(kVisits).exec(QStringLiteral("DROP TABLE outbox"));
    { DeskWindows again(d.platform, d.session); }
    EXPECT_FALSE(Connection(kVisits).hasTable(QStringLiteral("outbox")));
    writeSync(QStringLiteral("http://127.0.0.1:9"));
    { DeskWindows again(d.platform, d.session); }
    EXPECT_TRUE(Connection(kVisits).hasTable(QStringLiteral("outbox")));
}

} // namespace
