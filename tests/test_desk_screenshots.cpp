// Pictures of the registration window with entries in the visit list (one expanded) and an ID
// picture shown, and of the pass preview, saved into the build directory's screenshots/.
#include "Desk.h"

#include "data/Invitations.h"
#include "desk/Main.h"
#include "desk/Toast.h"
#include "model/PassCode.h"
#include "report/ReportPreview.h"
#include "settings/IniFile.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QPainter>
#include <QPlainTextEdit>
#include <gtest/gtest.h>

namespace {

// Output folder under the build directory named by the GATE_BINARY_DIR macro.
const QString kShots = QStringLiteral(GATE_BINARY_DIR "/screenshots");

QImage card()
{
    // Draws a 480×300 picture used as the ID image: a blue-grey block on the left and six dark
    // bars at y = 60, 94, 128, 162, 196 and 230. The loop stops before 260.
    QImage img(480, 300, QImage::Format_RGB32);
    img.fill(QColor(236, 226, 200));
    QPainter p(&img);
    p.fillRect(QRect(24, 40, 120, 150), QColor(150, 170, 190));
    p.setPen(QColor(60, 60, 60));
    for (int y = 60; y < 260; y += 34)
        p.fillRect(QRect(170, y, 260, 12), QColor(120, 110, 90));
    return img;
}

// Two departments and the unit name, as a configured desk has them.
IniFile demoSettings()
{
    // Writes two department names and the unit name into sysst.ini.
    IniFile ini(QStringLiteral("sysst.ini"));
    ini.writeString(QStringLiteral("DEPARTMENT"), QStringLiteral("Dp0"), QStringLiteral("办公室"));
    ini.writeString(QStringLiteral("DEPARTMENT"), QStringLiteral("Dp1"), QStringLiteral("保卫处"));
    ini.writeString(QStringLiteral("LOG"), QStringLiteral("Unit"), QStringLiteral("第一分厂"));
    return ini;
}

TEST(DeskScreenshots, RegistrationWindowWithEntriesAndAPicture)
{
    Desk d;
    demoSettings();
    d.signIn();
    d.registerVisitor({{"Edit2", QStringLiteral("张三")}, {"Edit3", QStringLiteral("华北电力公司")}, {"Edit7", QStringLiteral("王五")},
                       {"Ebus", QStringLiteral("京A12345")}, {"Memo1", QStringLiteral("带入:电脑一台")}});
    d.registerVisitor({{"Edit2", QStringLiteral("李四")}, {"ComboBox3", QStringLiteral("保卫处")}});
    d.registerVisitor({{"Edit2", QStringLiteral("赵六")}});
    // Expanding the first entry and selecting one of its lines makes the picture show an open
    // entry with a highlighted line.
    d.entryAt(0)->setExpanded(true);
    d.selectEntry(0, 3);
    // The drawn card is saved into pictmp, and its absolute path is queued as the answer to the
    // file choice. SpeedButton12 then loads it without a real dialog.
    ASSERT_TRUE(card().save(QStringLiteral("pictmp/card.jpg"), "JPG"));
    d.platform.pictureAnswers.push_back(QDir::current().absoluteFilePath(QStringLiteral("pictmp/card.jpg")));
    click(child<QAbstractButton>(d.mainform.get(), "SpeedButton12"));
    // Replaces the name after registering, so the picture also shows a form being filled in.
    retype(child<QLineEdit>(d.mainform.get(), "Edit2"), QStringLiteral("孙七"));
    typeInto(child<QPlainTextEdit>(d.mainform.get(), "Memo2"), QStringLiteral("08:00 接班, 一号门正常"));
    // Refreshes the date label from the clock just before the grab.
    d.mainform->Timer1Timer();
    QDir().mkpath(kShots);
    EXPECT_TRUE(d.mainform->grab().save(kShots + QStringLiteral("/desk-entries.png")));
    // A mistyped identity-card number: the marker beside it, the longest reason wrapped.
    typeInto(child<QLineEdit>(d.mainform.get(), "Edit6"), QStringLiteral("110105194912310021"));
    EXPECT_TRUE(d.mainform->grab().save(kShots + QStringLiteral("/desk-cert-marker.png")));
    retype(child<QLineEdit>(d.mainform.get(), "Edit6"), QStringLiteral("11010519491231002X"));
    EXPECT_TRUE(d.mainform->grab().save(kShots + QStringLiteral("/desk-cert-marker-long.png")));

    // onModal receives each modal window as it opens. It is set before each click, so the grabs
    // capture the window that SpeedButton7 opens and then the one SpeedButton8 opens.
    d.platform.onModal = [](QWidget *w) { EXPECT_TRUE(w->grab().save(kShots + QStringLiteral("/pass-preview.png"))); };
    click(child<QAbstractButton>(d.mainform.get(), "SpeedButton7"));
    d.platform.onModal = [](QWidget *w) { EXPECT_TRUE(w->grab().save(kShots + QStringLiteral("/viewer.png"))); };
    click(child<QAbstractButton>(d.mainform.get(), "SpeedButton8"));
    // The sign-in window still exists after signIn and can be grabbed on its own.
    EXPECT_TRUE(d.form4->grab().save(kShots + QStringLiteral("/signin.png")));
}

// A desk linked to a visit server with today's invitations: the 今日预约 button, a party's form
// filled from its code, and the window listing them.
TEST(DeskScreenshots, ExpectedVisitors)
{
    Desk d;
    IniFile ini = demoSettings();
    // The SYNC server setting is added to the same settings. The invitations themselves are put
    // into the store directly below.
    ini.writeString(QStringLiteral("SYNC"), QStringLiteral("Server"), QStringLiteral("http://127.0.0.1:9"));
    const struct {
        const char *code, *name, *unit, *plate, *host, *department;
        int party;
        QStringList members;
    } rows[] = {
        {"4829103746519283", "张三", "华东物流有限公司", "沪A12345", "王五", "采购部", 3, {QStringLiteral("李四")}},
        {"5310284756102938", "赵敏", "市质量监督局", "", "刘主任", "办公室", 2, {QStringLiteral("钱七"), QStringLiteral("孙八")}},
        {"6019283746501928", "周杰", "宏达机电", "京B88K21", "陈工", "设备科", 1, {}},
        {"7102938475610293", "吴芳", "", "", "王五", "采购部", 1, {}},
    };
    QJsonArray invitations;
    qint64 id = 0;
    // Each row gets an id from 1 to 4 and a version equal to that id. After the loop id is 4,
    // which becomes the batch version passed to apply.
    for (const auto &r : rows)
        invitations.append(QJsonObject{{"id", ++id},
                                       {"code", r.code},
                                       {"name", r.name},
                                       {"docKind", "身份证"},
                                       {"docNumber", "110101199003074514"},
                                       {"unit", r.unit},
                                       {"phone", "13812345678"},
                                       {"plate", r.plate},
                                       {"party", r.party},
                                       {"members", QJsonArray::fromStringList(r.members)},
                                       {"host", r.host},
                                       {"department", r.department},
                                       {"purpose", "送货"},
                                       {"from", "2026-12-12"},
                                       {"to", "2026-12-12"},
                                       {"gates", QJsonArray()},
                                       {"cancelled", false},
                                       {"version", id}});
    // The batch is for 2026-12-12. It carries the gate, all four invitations, no further pages,
    // and one arrival for invitation 3 at a different gate at 08:41.
    InvitationStore().apply({{"gate", "东门"},
                             {"number", 3},
                             {"version", id},
                             {"more", false},
                             {"invitations", invitations},
                             {"arrivals", QJsonArray{QJsonObject{{"invitation", 3}, {"day", "2026-12-12"}, {"gate", "西门"}, {"at", "2026-12-12T08:41:00"}}}}},
                            QDate(2026, 12, 12));
    d.signIn();
    d.registerVisitor({{"Edit2", QStringLiteral("李雷")}, {"Edit3", QStringLiteral("华北电力公司")}});
    // Fills the form from the first invitation's code. The ASSERT stops the test if the code is
    // not found, so no picture of an unfilled form is saved.
    ASSERT_TRUE(d.mainform->openInvitation(QStringLiteral("4829103746519283")));
    d.mainform->Timer1Timer();
    QDir().mkpath(kShots);
    EXPECT_TRUE(d.mainform->grab().save(kShots + QStringLiteral("/desk-invitation.png")));
    d.platform.onModal = [](QWidget *w) { EXPECT_TRUE(w->grab().save(kShots + QStringLiteral("/invitations.png"))); };
    // ExpectedButton opens the invitation list as a modal window, and the handler set just before
    // grabs it.
    click(child<QAbstractButton>(d.mainform.get(), "ExpectedButton"));
}

// A pass scanned as its visitor leaves: the message over the window that fades by itself.
TEST(DeskScreenshots, APassScannedAtTheWindow)
{
    Desk d;
    demoSettings();
    d.signIn();
    // The clock moves a minute past sign-in before the two visitors are registered.
    d.platform.clock = d.platform.clock.addSecs(60);
    d.registerVisitor({{"Edit2", QStringLiteral("张三")}, {"Edit3", QStringLiteral("华北电力公司")}});
    d.registerVisitor({{"Edit2", QStringLiteral("李四")}});
    d.platform.clock = QDateTime(QDate(2026, 12, 12), QTime(15, 2, 0));
    const VisitEntry &first = d.mainform->visitList().at(0);
    // Builds a pass code from the first entry's serial with the key from readKey and feeds it in
    // as if scanned. The desk then marks that visitor as left at the current clock, 15:02, and
    // shows the toast.
    d.mainform->codeEntered(passcode::make(first[visitfields::Serial], 0, passcode::readKey().value()));
    // Stops before the grab if no toast with that text was shown.
    ASSERT_EQ(toast::shown(*d.mainform), QStringLiteral("已登记离开：张三 15:02"));
    QDir().mkpath(kShots);
    EXPECT_TRUE(d.mainform->grab().save(kShots + QStringLiteral("/desk-pass-scanned.png")));
}

TEST(DeskScreenshots, OverdueVisitorAndTheOnSiteList)
{
    Desk d;
    IniFile ini = demoSettings();
    // Sets the overdue limit to two hours and turns on the MaskCertCode setting before sign-in.
    ini.writeInteger(QStringLiteral("ONSITE"), QStringLiteral("OverdueHours"), 2);
    ini.writeInteger(QStringLiteral("PRIVACY"), QStringLiteral("MaskCertCode"), 1);
    d.platform.clock = QDateTime(QDate(2026, 12, 12), QTime(7, 40));
    d.signIn();
    QDir().mkpath(kShots);
    // Returns an onModal handler that expects a ReportPreview and saves its current page. A failed
    // ASSERT_NE only leaves the lambda, so a different window fails the test without saving an
    // image.
    const auto firstPage = [](const QString &file) {
        return [file](QWidget *w) {
            auto *preview = qobject_cast<report::ReportPreview *>(w);
            ASSERT_NE(preview, nullptr);
            EXPECT_TRUE(preview->currentPageImage().save(kShots + file));
        };
    };
    // The list is printed once before anyone is registered, to picture the empty report.
    d.platform.onModal = firstPage(QStringLiteral("/onsite-list-empty.png"));
    click(child<QAbstractButton>(d.mainform.get(), "OnSiteButton"));

    // Registered at 07:40, the clock set before sign-in.
    d.registerVisitor({{"Edit2", QStringLiteral("张三")}, {"Edit3", QStringLiteral("华北电力公司")}, {"Edit1", QStringLiteral("李四")},
                       {"Edit7", QStringLiteral("王五")}, {"Ebus", QStringLiteral("京A12345")},
                       {"Edit6", QStringLiteral("110101199001011234")}});
    // The remaining three visitors arrive at 09:05.
    d.platform.clock = QDateTime(QDate(2026, 12, 12), QTime(9, 5));
    d.registerVisitor({{"Edit2", QStringLiteral("赵六")}, {"ComboBox3", QStringLiteral("保卫处")}, {"Edit7", QStringLiteral("钱七")},
                       {"Edit6", QStringLiteral("110101198001010011")}});
    d.registerVisitor({{"Edit2", QStringLiteral("孙八")}, {"Edit3", QStringLiteral("市供水公司")}, {"Edit6", QStringLiteral("A1234567")}});
    d.registerVisitor({{"Edit2", QStringLiteral("周九")}});
    // Selecting the fourth entry and marking it left leaves three visitors on site.
    d.selectEntry(3);
    d.mainform->N2Click(); // left
    d.platform.clock = QDateTime(QDate(2026, 12, 12), QTime(9, 45));
    // The visitors who arrived at 09:05 have been inside only 40 minutes, under the two-hour
    // limit.
    d.mainform->Timer1Timer(); // 张三 inside for 2 h 5 min
    EXPECT_TRUE(d.mainform->grab().save(kShots + QStringLiteral("/desk-onsite.png")));
    d.platform.onModal = firstPage(QStringLiteral("/onsite-list-page1.png"));
    click(child<QAbstractButton>(d.mainform.get(), "OnSiteButton"));
}

} // namespace
