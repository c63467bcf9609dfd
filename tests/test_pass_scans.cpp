// Passes scanned at the registration window: a pass of this desk marks its visitor gone with a
// message that fades by itself; one of another gate goes to the visit server for that gate; one
// that fails its check, or names nobody on the list, is refused. Every outcome is audited.
#include "Desk.h"

#include "data/AuditLog.h"
#include "data/Outbox.h"
#include "desk/Main.h"
#include "desk/PassScans.h"
#include "desk/Toast.h"
#include "model/PassCode.h"
#include "session/Audit.h"

#include <QJsonDocument>
#include <QTest>
#include <gtest/gtest.h>

namespace {

using F = visitfields::Field;

class PassScansTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        d.platform.clock = QDateTime(QDate(2026, 12, 13), QTime(9, 12, 0));
        d.signIn(); // the form's serial is taken now, the next one after "登记"
        d.platform.clock = QDateTime(QDate(2026, 12, 13), QTime(9, 40, 0));
        d.registerVisitor({{"Edit2", QStringLiteral("张三")}});
        d.registerVisitor({{"Edit2", QStringLiteral("李四")}});
        d.platform.clock = QDateTime(QDate(2026, 12, 13), QTime(15, 2, 31));
    }
    VisitList &list() { return d.mainform->visitList(); }
    QString serial(int index) { return list().at(index)[F::Serial]; }
    QString passOf(int index, int gate = 0) { return passcode::make(serial(index), gate, passcode::readKey().value()); }
    QString leaving(int index) { return list().at(index)[F::Leaving]; }
    QString shown() { return toast::shown(*d.mainform); }
    // The audit log's actions after sign-in, and the detail of the last.
    QStringList actions()
    {
        QStringList out;
        for (const AuditEntry &e : AuditLog().between(QDate(2000, 1, 1), QDate(2100, 1, 1)))
            if (e.Action != audit::kSignInAccepted)
                out << e.Action;
        return out;
    }
    QString lastDetail() { return AuditLog().between(QDate(2000, 1, 1), QDate(2100, 1, 1)).back().Detail; }
    std::vector<QJsonObject> outbox()
    {
        std::vector<QJsonObject> events;
        for (const Outbox::Pending &p : Outbox().pending(1000))
            events.push_back(QJsonDocument::fromJson(p.body).object());
        return events;
    }

    Desk d;
};

TEST_F(PassScansTest, APassOfThisDeskMarksItsVisitorGoneAndScannedAgainSaysWhen)
{
    ASSERT_EQ(list().size(), 2);
    ASSERT_EQ(serial(0), QStringLiteral("2026-12-13-09-12-00"));
    ASSERT_EQ(serial(1), QStringLiteral("2026-12-13-09-40-00"));
    const QString pass = passOf(0);
    d.mainform->codeEntered(pass);
    EXPECT_EQ(leaving(0), QStringLiteral("15:02:31"));
    EXPECT_EQ(leaving(1), entry::kNotLeft) << "only the visitor of the pass";
    EXPECT_EQ(shown(), QStringLiteral("已登记离开：张三 15:02"));
    EXPECT_EQ(d.entryTexts(0)[1 + entry::Leaving], entry::lineText(entry::Leaving, QStringLiteral("15:02:31"))) << "the tree shows it";
    EXPECT_TRUE(d.platform.shown.empty()) << "no box to click away";

    d.platform.clock = d.platform.clock.addSecs(600);
    d.mainform->codeEntered(pass);
    EXPECT_EQ(leaving(0), QStringLiteral("15:02:31"));
    EXPECT_EQ(shown(), QStringLiteral("张三 已于 15:02 离开"));

    // A pass made with the gate number this desk has now (0) or any other when it has none.
    d.mainform->codeEntered(passOf(1, 7));
    EXPECT_EQ(leaving(1), QStringLiteral("15:12:31"));
    EXPECT_EQ(actions(), (QStringList{audit::kPassScannedGone, audit::kPassScannedAlreadyGone, audit::kPassScannedGone}));
    EXPECT_EQ(lastDetail(), QStringLiteral("流水号 %1，门岗号 7").arg(serial(1)));
    EXPECT_TRUE(d.platform.shown.empty()) << d.platform.lastText().toStdString();
}

// Two visitors registered within one second share a serial, so both passes carry one code: each
// scan lets out one who is still inside.
TEST_F(PassScansTest, VisitorsSharingASerialLeaveOneAScan)
{
    d.registerVisitor({{"Edit2", QStringLiteral("王五")}}); // the serial taken after 李四's, at the same second
    ASSERT_EQ(serial(2), serial(1));
    const QString pass = passOf(1);
    d.mainform->codeEntered(pass);
    d.mainform->codeEntered(pass);
    EXPECT_EQ(leaving(1), QStringLiteral("15:02:31"));
    EXPECT_EQ(leaving(2), QStringLiteral("15:02:31"));
    d.mainform->codeEntered(pass);
    EXPECT_EQ(shown(), QStringLiteral("李四 已于 15:02 离开"));
    EXPECT_EQ(leaving(0), entry::kNotLeft);
}

TEST_F(PassScansTest, RefusedPassesChangeNothing)
{
    const QString pass = passOf(0);
    QString edited = pass;
    edited[25] = QLatin1Char(pass[25] == QLatin1Char('9') ? '0' : pass[25].toLatin1() + 1);
    QString otherSerial = passcode::make(QStringLiteral("2026-12-13-09-12-01"), 0, passcode::readKey().value());
    const struct {
        const char *what;
        QString code;
        QString message;
        QString action;
    } cases[] = {
        {"a changed digit", edited, QStringLiteral("通行证校验失败"), audit::kPassScanRefused},
        {"another installation's key", passcode::make(serial(0), 0, QByteArray(32, 'k')), QStringLiteral("通行证校验失败"), audit::kPassScanRefused},
        {"26 digits naming no moment", QStringLiteral("20261399999999000012345678"), QStringLiteral("通行证校验失败"), audit::kPassScanRefused},
        {"a visitor never on the list", otherSerial, QStringLiteral("访问列表中没有流水号 2026-12-13-09-12-01 的访客"),
         audit::kPassScannedNotListed},
        {"too short for a pass", pass.left(20), QStringLiteral("无法识别的条码"), QString()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QStringList before = actions();
        d.mainform->codeEntered(c.code);
        EXPECT_EQ(shown(), c.message);
        EXPECT_EQ(actions().mid(before.size()), c.action.isEmpty() ? QStringList() : QStringList{c.action});
        EXPECT_EQ(leaving(0), entry::kNotLeft);
        EXPECT_EQ(leaving(1), entry::kNotLeft);
    }
    // Without the installation's key no pass can be checked.
    ASSERT_TRUE(QFile::remove(passcode::kKeyFile));
    d.mainform->codeEntered(pass);
    EXPECT_EQ(shown(), QStringLiteral("通行证校验失败"));
    EXPECT_EQ(leaving(0), entry::kNotLeft);
    EXPECT_TRUE(d.platform.shown.empty()) << d.platform.lastText().toStdString();
}

TEST_F(PassScansTest, ASavedVisitorIsNamedAsNoLongerOnTheList)
{
    const QString pass = passOf(0);
    d.selectEntry(0);
    d.mainform->N3Click(); // 保存(本地)
    ASSERT_EQ(list().size(), 1);
    d.mainform->codeEntered(pass);
    EXPECT_EQ(shown(), QStringLiteral("张三 已保存，不在访问列表中"));
    EXPECT_EQ(leaving(0), entry::kNotLeft) << "nobody else is marked";
    EXPECT_EQ(actions().back(), audit::kPassScannedNotListed);
}

// With a number of its own, the desk hands another gate's pass to the visit server and keeps
// passes of its own number and of number 0.
TEST_F(PassScansTest, AnotherGatesPassIsHandedOnThroughTheOutbox)
{
    PassScans scans(d.platform, d.session, list(), *d.mainform, [] { return 3; });
    const QString foreign = QStringLiteral("20261213091200000512345678"); // gate 5's; only its key can check it
    scans.scanned(foreign);
    EXPECT_EQ(shown(), QStringLiteral("已转交 5 号门岗"));
    const std::vector<QJsonObject> events = outbox();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].value(QStringLiteral("kind")).toString(), QStringLiteral("passout"));
    EXPECT_EQ(events[0].value(QStringLiteral("pass")).toString(), foreign);
    EXPECT_EQ(events[0].value(QStringLiteral("toGate")).toInt(), 5);
    EXPECT_EQ(events[0].value(QStringLiteral("at")).toString(), QStringLiteral("2026-12-13T15:02:31"));
    EXPECT_EQ(events[0].value(QStringLiteral("guard")).toString(), QStringLiteral("qocmswgp"));
    EXPECT_FALSE(events[0].value(QStringLiteral("id")).toString().isEmpty());
    EXPECT_EQ(actions(), QStringList{audit::kPassHandedOn});
    EXPECT_EQ(leaving(0), entry::kNotLeft);

    scans.scanned(passOf(0, 3));
    scans.scanned(passOf(1, 0));
    EXPECT_EQ(leaving(0), QStringLiteral("15:02:31"));
    EXPECT_EQ(leaving(1), QStringLiteral("15:02:31"));
    EXPECT_EQ(outbox().size(), 1u) << "passes of this desk are never sent";
}

TEST_F(PassScansTest, AReportFromAnotherGateMarksTheVisitorGoneQuietly)
{
    PassScans scans(d.platform, d.session, list(), *d.mainform, [] { return 3; });
    const QDateTime at(QDate(2026, 12, 13), QTime(14, 55, 9));
    EXPECT_TRUE(scans.reported(passOf(0, 3), QStringLiteral("西门"), at));
    EXPECT_EQ(leaving(0), QStringLiteral("14:55:09")) << "when the visitor passed the other gate";
    EXPECT_EQ(shown(), QString()) << "quietly";
    EXPECT_EQ(lastDetail(), QStringLiteral("流水号 %1，门岗号 3，扫描门岗 西门").arg(serial(0)));
    EXPECT_TRUE(scans.reported(passOf(0, 3), QStringLiteral("北门"), at.addSecs(60))) << "already gone: nothing to do";
    EXPECT_EQ(leaving(0), QStringLiteral("14:55:09"));

    QString edited = passOf(1, 3);
    edited[0] = QLatin1Char('1');
    EXPECT_FALSE(scans.reported(edited, QStringLiteral("西门"), at));
    EXPECT_FALSE(scans.reported(passcode::make(QStringLiteral("2026-12-13-08-00-00"), 3, passcode::readKey().value()), QStringLiteral("西门"), at));
    EXPECT_EQ(leaving(1), entry::kNotLeft);
    EXPECT_EQ(actions(), (QStringList{audit::kPassReportedGone, audit::kPassReportedGone, audit::kPassReportDropped, audit::kPassReportDropped}));
    EXPECT_TRUE(d.platform.shown.empty()) << d.platform.lastText().toStdString();
}

TEST_F(PassScansTest, TheMessageFadesByItself)
{
    d.mainform->show();
    d.mainform->codeEntered(QStringLiteral("12345"));
    EXPECT_EQ(shown(), QStringLiteral("无法识别的条码"));
    QTRY_COMPARE_WITH_TIMEOUT(shown(), QString(), toast::kShownMs + toast::kFadeMs + 2000);
    d.mainform->codeEntered(passOf(0));
    EXPECT_EQ(shown(), QStringLiteral("已登记离开：张三 15:02")) << "shown again for the next scan";
}

} // namespace
