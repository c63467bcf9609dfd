// The system settings dialog: its layout, the upload-link settings it shows and writes, the
// printer choice and the emptying of the duty log and visits tables.
#include "Desk.h"

#include "data/AuditLog.h"
#include "data/Visits.h"
#include "data/Table.h"
#include "session/Audit.h"
#include "settings/IniFile.h"
#include "settings/SettingsInForce.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QRadioButton>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace {

// No print server is reachable from this program: "no printer installed".
const bool kNoPrintServer = qputenv("CUPS_SERVER", QByteArray("/nonexistent/gate-settings-cups.sock"));

// The ini section that uploadKeys and writeUploadKeys read and write. The tests show it is also
// the section where the dialog's network box saves its five values.
const QString kSection = QStringLiteral("UPLOADPRTLGROUP");
// The texts the platform records are compared whole against these message texts, so one changed
// character or space in the dialog's wording fails every case that expects them.
const QString kNoRight = QStringLiteral("没有此种操作权限 请用系统管理员用户登录");
const QString kClearWarning = QStringLiteral("全部记录数据将被清除！确定要执行？\n    Yes确定 Cancle取消");
const QString kLogCleared = QStringLiteral("全部日志记录已被清除");
const QString kVisitsCleared = QStringLiteral("全部访客记录已被清除");

// These helpers look controls up by object name in the settings dialog only. Controls on the main
// window are fetched with child on d.mainform instead.
QLineEdit *edit(Desk &d, const char *name) { return child<QLineEdit>(d.form2.get(), name); }
QRadioButton *radio(Desk &d, const char *name) { return child<QRadioButton>(d.form2.get(), name); }
QAbstractButton *button(Desk &d, const char *name) { return child<QAbstractButton>(d.form2.get(), name); }

// The UPLOADPRTLGROUP keys present in sysst.ini, as raw text; missing keys are absent.
std::map<QString, QString> uploadKeys()
{
    // The sentinel default separates a key that is absent from a key that holds an empty string. A
    // key whose stored text is exactly "<missing>" would be reported as absent.
    IniFile file(QStringLiteral("sysst.ini"));
    std::map<QString, QString> out;
    // Only these five keys are collected. Any other key in the section is ignored, so the map
    // comparisons in the tests below say nothing about such keys.
    for (const char *key : {"UploadProtocol", "UploadServerIp", "UploadServerPort", "UploadLocalPort", "UploadTimeOut"}) {
        const QString v = file.readString(kSection, QLatin1String(key), QStringLiteral("<missing>"));
        if (v != QLatin1String("<missing>"))
            out[QLatin1String(key)] = v;
    }
    return out;
}

void writeUploadKeys(const std::map<QString, QString> &keys)
{
    // Each pair is written in the map's key order. Keys not in the map keep whatever the file
    // already holds, so a partial map only overlays the file.
    IniFile file(QStringLiteral("sysst.ini"));
    for (const auto &[k, v] : keys)
        file.writeString(kSection, k, v);
}

// Adds a second user with the guard role. The users table then holds two rows, the starting user
// and this one, and ClearingTheTables expects exactly that count afterwards.
void addGuard(Desk &d) { d.addUser(QStringLiteral("guard"), QStringLiteral("g1"), QStringLiteral("门警值班员")); }

// The dialog is checked against fixed pixel geometry, fixed window flags, the background colour
// and the font size, without signing in.
TEST(SettingsDialog, Layout)
{
    Desk d;
    QWidget *f = d.form2.get();
    EXPECT_EQ(f->objectName(), QStringLiteral("Form2"));
    EXPECT_EQ(f->windowTitle(), QStringLiteral("系统设置"));
    EXPECT_EQ(f->size(), QSize(539, 391));
    // Equal minimum and maximum sizes are how a fixed size shows up in Qt. The user cannot resize
    // the dialog.
    EXPECT_EQ(f->minimumSize(), f->maximumSize()) << "fixed size";
    EXPECT_TRUE(f->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(f->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(f->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(f->palette().color(QPalette::Window), QColor(232, 232, 232));
    EXPECT_EQ(f->font().pixelSize(), 15);

    // The parent is compared by object name. The geometry field chooses how much of the position
    // is checked, as the loop below works out.
    struct Control {
        const char *name, *parent;
        QRect geometry; // empty: a label that sizes itself, only its place is fixed
        QString text;
    } controls[] = {
        {"GroupBox1", "Form2", {16, 16, 241, 241}, QStringLiteral("用户管理")},
        {"GroupBox3", "Form2", {264, 16, 241, 241}, QStringLiteral("网络管理")},
        {"Label1", "GroupBox3", {16, 64, 0, 0}, QStringLiteral("协议选择")},
        {"RadioButton1", "GroupBox3", {88, 64, 73, 17}, QStringLiteral("TCP/IP")},
        {"RadioButton2", "GroupBox3", {176, 64, 57, 17}, QStringLiteral("UDP")},
        {"Label3", "GroupBox3", {16, 112, 0, 0}, QStringLiteral("服务器IP")},
        {"Edit1", "GroupBox3", {88, 104, 105, 21}, {}},
        {"Label4", "GroupBox3", {8, 144, 0, 0}, QStringLiteral("服务器端口")},
        {"Edit2", "GroupBox3", {88, 136, 41, 21}, {}},
        {"Label5", "GroupBox3", {24, 184, 0, 0}, QStringLiteral("本地端口")},
        {"Edit3", "GroupBox3", {88, 176, 41, 21}, {}},
        {"Label2", "GroupBox3", {56, 216, 125, 15}, QStringLiteral("超时          秒")},
        {"Edit4", "GroupBox3", {88, 208, 41, 21}, {}},
        {"GroupBox2", "Form2", {16, 264, 241, 89}, QStringLiteral("数据库管理")},
        {"CheckBox1", "GroupBox2", {8, 24, 113, 17}, QStringLiteral("清除全部日志")},
        {"CheckBox2", "GroupBox2", {8, 56, 145, 17}, QStringLiteral("清除全部来访记录")},
        {"SpeedButton4", "GroupBox2", {168, 48, 49, 22}, QStringLiteral("确定")},
        {"SpeedButton3", "Form2", {288, 320, 105, 24}, QStringLiteral("打印机设置")},
        {"SpeedButton1", "Form2", {400, 320, 49, 24}, QStringLiteral("确定")},
        {"SpeedButton2", "Form2", {456, 320, 49, 24}, QStringLiteral("取消")},
        {"Label9", "GroupBox1", {}, QStringLiteral("用户列表")},
        {"SpeedButton5", "GroupBox1", {}, QStringLiteral("新用户")},
        {"SpeedButton6", "GroupBox1", {}, QStringLiteral("删除")},
        {"SpeedButton7", "GroupBox1", {}, QStringLiteral("修改密码")},
        {"ListBox1", "GroupBox1", {}, {}},
    };
    // SCOPED_TRACE names the control in every failure message from this iteration, so a wrong
    // value can be traced to its row.
    for (const Control &c : controls) {
        QWidget *w = child<QWidget>(f, c.name);
        SCOPED_TRACE(c.name);
        EXPECT_EQ(w->parentWidget()->objectName(), QLatin1String(c.parent));
        // A full rectangle checks position and size together. {16, 64, 0, 0} is not valid, because
        // its right edge lies left of its left edge, but its top-left (16,64) is not null, so only
        // the position is checked. {} has a null top-left, so the place of the GroupBox1 controls
        // goes unchecked.
        if (c.geometry.isValid()) {
            EXPECT_EQ(w->geometry(), c.geometry);
        } else if (!c.geometry.topLeft().isNull()) {
            EXPECT_EQ(w->pos(), c.geometry.topLeft());
        }
        // Line edits and the list box fall through all three casts. They leave the text empty,
        // which must match their empty expected text.
        QString text;
        if (auto *b = qobject_cast<QAbstractButton *>(w))
            text = b->text();
        else if (auto *l = qobject_cast<QLabel *>(w))
            text = l->text();
        else if (auto *g = qobject_cast<QGroupBox *>(w))
            text = g->title();
        // The caption must fit the control's width in pixels. Group box titles are left out of
        // this check.
        EXPECT_EQ(text, c.text);
        // Every caption fits its control in the window's font.
        if (!text.isEmpty() && !qobject_cast<QGroupBox *>(w)) {
            EXPECT_LE(w->fontMetrics().horizontalAdvance(text), w->width()) << "caption cut off";
        }
    }
    // The time-out box lies over the gap of its caption, "超时" left of it, "秒" right of it.
    auto *label2 = child<QLabel>(f, "Label2");
    // Label2 at x 56 carries spaces, and Edit4 spans 88 to 128, its right edge being 88+41-1. The
    // check passes only if the caption's first word is at most 32 pixels wide and the caption with
    // its spaces is at least 72 pixels wide.
    const QRect box = edit(d, "Edit4")->geometry();
    const int before = label2->x() + label2->fontMetrics().horizontalAdvance(QStringLiteral("超时"));
    const int after = label2->x() + label2->fontMetrics().horizontalAdvance(QStringLiteral("超时          "));
    EXPECT_LE(before, box.left());
    EXPECT_GE(after, box.right());

    // Before any sign-in, neither protocol button and neither clearing box is ticked.
    EXPECT_FALSE(radio(d, "RadioButton1")->isChecked());
    EXPECT_FALSE(radio(d, "RadioButton2")->isChecked());
    EXPECT_FALSE(child<QCheckBox>(f, "CheckBox1")->isChecked());
    EXPECT_FALSE(child<QCheckBox>(f, "CheckBox2")->isChecked());
    // The 19-character limit is the one that ServerAddressTakesAtMostNineteenCharacters exercises
    // by typing.
    EXPECT_EQ(edit(d, "Edit1")->maxLength(), 19);
}

// The first write is read at sign-in, while the second lands after it. The dialog must show the
// first set, so it fills itself from the session's settings and not from the file.
TEST(SettingsDialog, ShowsTheValuesInForceNotTheFile)
{
    Desk d;
    writeUploadKeys({{"UploadProtocol", "2"}, {"UploadServerIp", "10.1.2.3"}, {"UploadServerPort", "7001"},
                     {"UploadLocalPort", "7002"}, {"UploadTimeOut", "9"}});
    d.signIn();
    writeUploadKeys({{"UploadProtocol", "1"}, {"UploadServerIp", "10.9.9.9"}, {"UploadServerPort", "1"}});
    d.form2->show();
    // Protocol 2 maps to RadioButton2. The file's later value of 1 must not tick RadioButton1.
    EXPECT_TRUE(radio(d, "RadioButton2")->isChecked());
    EXPECT_FALSE(radio(d, "RadioButton1")->isChecked());
    EXPECT_EQ(edit(d, "Edit1")->text(), QStringLiteral("10.1.2.3"));
    EXPECT_EQ(edit(d, "Edit2")->text(), QStringLiteral("7001"));
    EXPECT_EQ(edit(d, "Edit3")->text(), QStringLiteral("7002"));
    EXPECT_EQ(edit(d, "Edit4")->text(), QStringLiteral("9"));
    // Only one user exists here, so the list shows one entry.
    EXPECT_EQ(child<QListWidget>(d.form2.get(), "ListBox1")->count(), 1);
}

// A guard may change the network settings. The file takes them at once, but the session keeps the
// old values until the next sign-in.
TEST(SettingsDialog, GuardsNetworkChangeTakesEffectAtTheNextSignIn)
{
    Desk d;
    addGuard(d);
    d.signIn(QStringLiteral("guard"), QStringLiteral("g1"));
    // The hook runs when the main window opens the dialog modally. The ASSERT inside the lambda
    // only returns from the lambda, while the test body goes on to check the file.
    d.platform.onModal = [&](QWidget *w) {
        ASSERT_EQ(w, d.form2.get());
        click(radio(d, "RadioButton2"));
        retype(edit(d, "Edit1"), QStringLiteral("192.168.10.20"));
        retype(edit(d, "Edit2"), QStringLiteral("6000"));
        // A local port of -1 is accepted and written back as text. Only conversion to an integer
        // is checked, not a port range.
        retype(edit(d, "Edit3"), QStringLiteral("-1"));
        retype(edit(d, "Edit4"), QStringLiteral("5"));
        click(button(d, "SpeedButton1"));
        EXPECT_FALSE(w->isVisible()) << "OK saves and closes";
    };
    click(child<QAbstractButton>(d.mainform.get(), "SpeedButton5")); // "设置"
    // A guard's save shows no message at all, unlike the administrator's sync save further down.
    EXPECT_TRUE(d.platform.texts().isEmpty());
    EXPECT_EQ(uploadKeys(), (std::map<QString, QString>{{"UploadProtocol", "2"},
                                                         {"UploadServerIp", "192.168.10.20"},
                                                         {"UploadServerPort", "6000"},
                                                         {"UploadLocalPort", "-1"},
                                                         {"UploadTimeOut", "5"}}));
    // The IP in force is still the one loaded at sign-in. The same value is written back unchanged
    // in ProtocolOutsideOneAndTwoIsLeftAsItIs.
    EXPECT_EQ(d.session.settings().UploadServerIp, QStringLiteral("0.0.0.0")) << "not yet in force";

    // Opened again before signing in anew: the values in force, not what was saved.
    d.platform.onModal = nullptr;
    d.form2->show();
    EXPECT_EQ(edit(d, "Edit1")->text(), QStringLiteral("0.0.0.0"));
    // RadioButton1 ticked means protocol 1 is in force, the mirror of the mapping checked in
    // ShowsTheValuesInForceNotTheFile.
    EXPECT_TRUE(radio(d, "RadioButton1")->isChecked());
    d.form2->close();

    // The shift-change button ends the session. Signing in again reloads every value from the
    // file.
    click(child<QAbstractButton>(d.mainform.get(), "SpeedButton3")); // "换班"
    d.signIn(QStringLiteral("guard"), QStringLiteral("g1"));
    EXPECT_EQ(d.session.settings().UploadServerIp, QStringLiteral("192.168.10.20"));
    EXPECT_EQ(d.session.settings().UploadProtocol, 2);
    EXPECT_EQ(d.session.settings().UploadServerPort, 6000);
    EXPECT_EQ(d.session.settings().UploadTimeOut, 5);
}

// The save writes keys in this order: protocol, IP, server port, local port, time-out. A box that
// does not convert stops the save at that box, and the keys before it stay written.
TEST(SettingsDialog, ABadNumberStopsTheSaveWithTheKeysBeforeItWritten)
{
    // The file starts with values of its own; what the dialog saves before the failure replaces them.
    const std::map<QString, QString> initial{{"UploadProtocol", "2"},
                                             {"UploadServerIp", "9.9.9.9"},
                                             {"UploadServerPort", "11"},
                                             {"UploadLocalPort", "12"},
                                             {"UploadTimeOut", "13"}};
    // Take Edit3 as "": protocol "1", IP and port "80" are written before the failure, so the
    // local port keeps 12 and the time-out keeps 13. For Edit4 "2 ", the local port is rewritten
    // as "12", the value the box showed.
    struct Case {
        const char *box, *text;
        std::map<QString, QString> written; // over the initial values
    } cases[] = {
        {"Edit2", "abc", {{"UploadProtocol", "1"}, {"UploadServerIp", "10.0.0.1"}}},
        {"Edit3", "", {{"UploadProtocol", "1"}, {"UploadServerIp", "10.0.0.1"}, {"UploadServerPort", "80"}}},
        {"Edit4", "2 ",
         {{"UploadProtocol", "1"}, {"UploadServerIp", "10.0.0.1"}, {"UploadServerPort", "80"}, {"UploadLocalPort", "12"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.box);
        Desk d;
        writeUploadKeys(initial);
        d.signIn();
        d.form2->show();
        click(radio(d, "RadioButton1"));
        retype(edit(d, "Edit1"), QStringLiteral("10.0.0.1"));
        retype(edit(d, "Edit2"), QStringLiteral("80"));
        // The box under test gets the bad text last. For Edit2 this replaces the "80" typed just
        // before.
        retype(edit(d, c.box), QString::fromLatin1(c.text));
        click(button(d, "SpeedButton1"));
        // The message text is the same one integerFromText throws. It is shown in the error box,
        // and the save goes no further.
        EXPECT_EQ(d.platform.texts(), QStringList{QStringLiteral("'%1' is not a valid integer value").arg(QLatin1String(c.text))});
        EXPECT_EQ(d.platform.shown.back().kind, ShownMessage::Error) << "the standard error box";
        // The expected file is the initial map with the case's written keys laid over it.
        std::map<QString, QString> expected = initial;
        for (const auto &[k, v] : c.written)
            expected[k] = v;
        EXPECT_EQ(uploadKeys(), expected);
        EXPECT_TRUE(d.form2->isVisible()) << "the dialog stays open";
    }
}

// The cases show what integerFromText accepts: leading spaces, a sign, "$" or "0x" hexadecimal,
// and the full int range. It rejects trailing spaces, fractions, values past the range, a bare
// prefix or sign, full-width digits and blank text.
TEST(SettingsDialog, IntegerConversion)
{
    struct Case {
        QString text;
        std::optional<int> value;
    } cases[] = {
        {"0", 0},         {"65535", 65535},   {"  42", 42},   {"-7", -7},       {"+7", 7},
        {"$1F", 31},      {"0x10", 16},       {"2147483647", 2147483647},       {"-2147483648", -2147483647 - 1},
        {"2147483648", {}}, {"", {}},         {" ", {}},      {"12 ", {}},      {"1.5", {}},
        {"abc", {}},      {"0x", {}},         {"-", {}},      {QStringLiteral("１２"), {}},
    };
    for (const Case &c : cases) {
        if (c.value) {
            EXPECT_EQ(integerFromText(c.text), *c.value) << c.text.toStdString();
        } else {
            // A rejected text must throw std::runtime_error with exactly the standard message.
            // Returning normally is reported as a failure.
            try {
                integerFromText(c.text);
                ADD_FAILURE() << "accepted: " << c.text.toStdString();
            } catch (const std::runtime_error &e) {
                EXPECT_EQ(QString::fromUtf8(e.what()), QStringLiteral("'%1' is not a valid integer value").arg(c.text));
            }
        }
    }
}

// With a stored protocol of 3, neither button is ticked. Saving writes 3 back as it stands instead
// of forcing 1 or 2.
TEST(SettingsDialog, ProtocolOutsideOneAndTwoIsLeftAsItIs)
{
    Desk d;
    writeUploadKeys({{"UploadProtocol", "3"}});
    d.signIn();
    d.form2->show();
    EXPECT_FALSE(radio(d, "RadioButton1")->isChecked());
    EXPECT_FALSE(radio(d, "RadioButton2")->isChecked());
    click(button(d, "SpeedButton1"));
    EXPECT_TRUE(d.platform.texts().isEmpty());
    EXPECT_EQ(uploadKeys().at("UploadProtocol"), QStringLiteral("3"));
    EXPECT_EQ(uploadKeys().at("UploadServerIp"), QStringLiteral("0.0.0.0"));
}

TEST(SettingsDialog, CancelAndTheCloseBoxWriteNothing)
{
    // The same edits are thrown away twice, once through Cancel and once through the window's
    // close box.
    for (bool closeBox : {false, true}) {
        Desk d;
        QFile file(QStringLiteral("sysst.ini"));
        // The file must already exist once a Desk is built. Otherwise the ASSERT stops the test
        // here.
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray before = file.readAll();
        file.close();
        d.signIn();
        d.form2->show();
        click(radio(d, "RadioButton2"));
        retype(edit(d, "Edit1"), QStringLiteral("1.2.3.4"));
        if (closeBox)
            d.form2->close();
        else
            click(button(d, "SpeedButton2"));
        EXPECT_FALSE(d.form2->isVisible());
        // The file is reopened after its earlier close, so readAll reads again from the start and
        // compares every byte.
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), before) << closeBox;
        EXPECT_TRUE(d.platform.texts().isEmpty());
    }
}

TEST(SettingsDialog, ServerAddressTakesAtMostNineteenCharacters)
{
    Desk d;
    d.signIn();
    d.form2->show();
    // Twenty characters are typed, and the box's 19-character limit drops the last one.
    retype(edit(d, "Edit1"), QStringLiteral("123.123.123.123:8080")); // 20
    EXPECT_EQ(edit(d, "Edit1")->text(), QStringLiteral("123.123.123.123:808"));
}

TEST(SettingsDialog, PrinterSetupWithoutAnInstalledPrinter)
{
    // Referencing the flag makes sure the print server variable was set. Pointed at a socket that
    // does not exist, the print server reports no installed printer.
    ASSERT_TRUE(kNoPrintServer);
    Desk d;
    addGuard(d);
    d.signIn(QStringLiteral("guard"), QStringLiteral("g1"));
    d.form2->show();
    bool dialogShown = false;
    // The hook records whether the printer setup dialog was opened. With no printer it must not be
    // reached.
    d.platform.onPrinterSetup = [&](QPrinter &) { return dialogShown = true; };
    click(button(d, "SpeedButton3"));
    EXPECT_FALSE(dialogShown);
    EXPECT_EQ(d.platform.texts(), QStringList{QStringLiteral("打印机未安装 请在WINDOWS中安装打印机")});
    EXPECT_TRUE(d.form2->isVisible());
}

// ---- clearing ----

void appendDutyLog(const QString &note)
{
    // Each call adds one duty log row with fixed fields, and only the note varies.
    DutyLogStore().append(QDate(2026, 12, 12), QStringLiteral("09:00:00"), QStringLiteral("qocmswgp"), note);
}

void appendVisit(const QString &vid)
{
    // Only three visit fields are set, and the others keep their default values.
    VisitRow row;
    row.Vid = vid;
    row.Vdate = QStringLiteral("2026-12-12");
    row.Guestname = QStringLiteral("李四");
    VisitStore().append(row);
}

TEST(SettingsDialog, ClearingTheTables)
{
    // The role is checked before the confirmation question. After a Yes, the duty log is cleared
    // before the visits, and each table reports its own message. With no box ticked, a Yes shows
    // only the warning.
    struct Case {
        const char *why;
        bool administrator, logBox, visitsBox, yes;
        QStringList texts;
        bool logEmptied, visitsEmptied;
    } cases[] = {
        {"a guard is refused before any question", false, true, true, true, {kNoRight}, false, false},
        {"no box ticked", true, false, false, true, {kClearWarning}, false, false},
        {"only the visits", true, false, true, true, {kClearWarning, kVisitsCleared}, false, true},
        {"only the duty log", true, true, false, true, {kClearWarning, kLogCleared}, true, false},
        {"both, duty log first", true, true, true, true, {kClearWarning, kLogCleared, kVisitsCleared}, true, true},
        {"Cancel", true, true, true, false, {kClearWarning}, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        Desk d;
        addGuard(d);
        appendDutyLog(QStringLiteral("交班"));
        appendDutyLog(QStringLiteral("接班"));
        appendVisit(QStringLiteral("2026-12-12-09-00-00"));
        // An empty picture file is created to show that clearing the visits leaves the picture
        // folder alone. The syspic folder must exist for the open to succeed.
        QFile picture(QStringLiteral("syspic/P1234.jpg"));
        ASSERT_TRUE(picture.open(QIODevice::WriteOnly));
        picture.close();
        if (c.administrator)
            d.signIn();
        else
            d.signIn(QStringLiteral("guard"), QStringLiteral("g1"));
        d.form2->show();
        child<QCheckBox>(d.form2.get(), "CheckBox1")->setChecked(c.logBox);
        child<QCheckBox>(d.form2.get(), "CheckBox2")->setChecked(c.visitsBox);
        // One queued answer serves the single confirmation. A guard is refused before the
        // question, so the answer goes unused.
        d.platform.confirmAnswers = {c.yes};
        click(button(d, "SpeedButton4"));
        EXPECT_EQ(d.platform.texts(), c.texts);
        if (c.administrator) {
            EXPECT_EQ(d.platform.shown.front().kind, ShownMessage::Confirm);
        }
        // The duty log holds the two rows added above, and the visits table holds one.
        EXPECT_EQ(Desk::rows(layouts::dutyLog()).size(), c.logEmptied ? 0u : 2u);
        EXPECT_EQ(Desk::rows(layouts::visits()).size(), c.visitsEmptied ? 0u : 1u);
        EXPECT_EQ(Desk::rows(layouts::users()).size(), 2u) << "users stay";
        EXPECT_TRUE(QFile::exists(QStringLiteral("syspic/P1234.jpg"))) << "pictures stay";
        // The ticks survive the clearing, and the dialog stays open for another round.
        EXPECT_EQ(child<QCheckBox>(d.form2.get(), "CheckBox1")->isChecked(), c.logBox) << "ticks stay";
        EXPECT_TRUE(d.form2->isVisible());
    }
}

TEST(SettingsDialog, ClearingAMissingTableShowsTheEngineErrorAndStops)
{
    Desk d;
    appendVisit(QStringLiteral("2026-12-12-09-00-00"));
    d.signIn();
    d.form2->show();
    // The file is removed after sign-in, so the duty log clearing, the first one made, fails.
    ASSERT_TRUE(QFile::remove(QStringLiteral("gdata/logs.db")));
    child<QCheckBox>(d.form2.get(), "CheckBox1")->setChecked(true);
    child<QCheckBox>(d.form2.get(), "CheckBox2")->setChecked(true);
    d.platform.confirmAnswers = {true};
    click(button(d, "SpeedButton4"));
    // Two messages appear: the warning and then the engine's error. Neither clearing message
    // follows, and the visits table is not touched after the failure.
    ASSERT_EQ(d.platform.shown.size(), 2u);
    EXPECT_EQ(d.platform.shown.back().kind, ShownMessage::Error);
    EXPECT_FALSE(d.platform.texts().contains(kLogCleared));
    EXPECT_FALSE(d.platform.texts().contains(kVisitsCleared));
    EXPECT_EQ(Desk::rows(layouts::visits()).size(), 1u) << "the rest of the clearing is abandoned";
}

// ---- the visit server ([SYNC]) ----

const QString kSyncAtSignIn = QStringLiteral("同步设置已保存 下次登录后生效");
// The sync warnings are compared whole. ABadSyncBoxIsRefusedAndNothingWritten also checks that
// they come with the warning icon.
const QString kBadSyncServer = QStringLiteral("同步服务器地址无效 应为 http://主机[:端口] 或 https://主机[:端口]");
const QString kBadSyncInterval = QStringLiteral("同步间隔应为 1 至 3600 秒");

QByteArray iniBytes()
{
    QFile file(QStringLiteral("sysst.ini"));
    // A file that cannot be opened gives an empty array, so it compares equal to an empty file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The file's lines without those of the named keys.
QList<QByteArray> linesWithout(const QByteArray &bytes, const QList<QByteArray> &keys)
{
    // A line is dropped only when it starts with "key=", with no space before the '='. Sections
    // are not tracked, so a same-named key in any section is dropped too.
    QList<QByteArray> out;
    for (const QByteArray &line : bytes.split('\n')) {
        if (std::none_of(keys.begin(), keys.end(), [&line](const QByteArray &k) { return line.startsWith(k + '='); }))
            out << line;
    }
    return out;
}

QString syncKey(const char *key)
{
    // The sentinel separates an absent key from an empty one. This matters in
    // AnEmptyAddressTurnsTheLinkOff, where the saved Server must be an empty string.
    return IniFile(QStringLiteral("sysst.ini")).readString(QStringLiteral("SYNC"), QLatin1String(key), QStringLiteral("<missing>"));
}

std::vector<AuditEntry> syncAudit()
{
    std::vector<AuditEntry> out;
    // The date range only needs to cover every entry. Only the sync-saved action is kept.
    for (const AuditEntry &e : AuditLog().between(QDate(2000, 1, 1), QDate(2100, 1, 1)))
        if (e.Action == audit::kSyncSaved)
            out.push_back(e);
    return out;
}

QWidget *syncGroup(Desk &d) { return child<QWidget>(d.form2.get(), "SyncGroup"); }

TEST(SettingsDialog, SyncAddressCheck)
{
    struct Case {
        const char *text;
        bool good;
    } cases[] = {
        {"http://127.0.0.1:8080", true}, {"https://gate.example.org", true}, {"http://server/", true},
        {"http://[::1]:8080", true},     {"https://h:443", true},
        {"127.0.0.1:8080", false},       {"ftp://host", false},          {"http://", false},
        {"http://host/api", false},      {"http://host:99999", false},   {"http://host:0", false},
        {"http://user:pw@host", false},  {"http://host?x=1", false},     {"http://host#a", false},
        {"http://ho st", false},         {"HTTP//host", false},          {"", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(isSyncServerAddress(QString::fromLatin1(c.text)), c.good) << c.text;
}

TEST(SettingsDialog, SyncGroupLiesInFreeSpace)
{
    Desk d;
    d.signIn();
    d.form2->show();
    QWidget *group = syncGroup(d);
    // contains with a rectangle needs the whole group inside the dialog, not just an overlap.
    EXPECT_TRUE(d.form2->rect().contains(group->geometry()));
    // Only visible direct children are compared, so a hidden control may share the group's space.
    for (QWidget *w : d.form2->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        if (w != group && w->isVisible()) {
            EXPECT_FALSE(w->geometry().intersects(group->geometry())) << w->objectName().toStdString();
        }
    }
    for (QLabel *l : group->findChildren<QLabel *>()) {
        EXPECT_TRUE(group->rect().contains(l->geometry())) << l->objectName().toStdString();
        EXPECT_LE(l->fontMetrics().horizontalAdvance(l->text()), l->width()) << "caption cut off";
    }
}

TEST(SettingsDialog, AdministratorSavesTheVisitServer)
{
    Desk d;
    {
        IniFile file(QStringLiteral("sysst.ini"));
        // These two keys are not shown in the dialog. They are set beforehand to prove the save
        // leaves them in place.
        file.writeString(QStringLiteral("SYNC"), QStringLiteral("CaFile"), QStringLiteral("ca.pem"));
        file.writeString(QStringLiteral("SYNC"), QStringLiteral("Fingerprint"), QStringLiteral("AB:CD"));
    }
    const QByteArray before = iniBytes();
    d.signIn();
    d.form2->show();
    EXPECT_TRUE(syncGroup(d)->isVisible());
    auto *server = child<QLineEdit>(d.form2.get(), "SyncServerEdit");
    auto *token = child<QLineEdit>(d.form2.get(), "SyncTokenEdit");
    auto *interval = child<QLineEdit>(d.form2.get(), "SyncIntervalEdit");
    // With no value in the file, the server box is empty and the interval box shows 10.
    EXPECT_EQ(server->text(), QString());
    EXPECT_EQ(interval->text(), QStringLiteral("10"));
    EXPECT_EQ(token->echoMode(), QLineEdit::Password);
    const QString secret = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
    // The spaces around the address are trimmed before checking and saving, as the stored value
    // below shows.
    retype(server, QStringLiteral(" http://10.0.0.5:8080 "));
    retype(token, secret);
    retype(interval, QStringLiteral("20"));
    click(button(d, "SpeedButton1"));

    EXPECT_FALSE(d.form2->isVisible());
    EXPECT_EQ(d.platform.texts(), QStringList{kSyncAtSignIn});
    EXPECT_EQ(syncKey("Server"), QStringLiteral("http://10.0.0.5:8080"));
    EXPECT_EQ(syncKey("Token"), secret);
    EXPECT_EQ(syncKey("Interval"), QStringLiteral("20"));
    const QList<QByteArray> written{"Server", "Token", "Interval"};
    // Removing only the three written keys from both snapshots shows that every other line, and
    // the order of the lines, is unchanged.
    EXPECT_TRUE(linesWithout(iniBytes(), written) == linesWithout(before, written)) << "every other line of the file as it was";
    EXPECT_EQ(syncKey("CaFile"), QStringLiteral("ca.pem"));

    const std::vector<AuditEntry> entries = syncAudit();
    ASSERT_EQ(entries.size(), 1u);
    // The entry is made under the default user's name, and its detail says only that the token
    // changed.
    EXPECT_EQ(entries[0].User, QStringLiteral("qocmswgp"));
    EXPECT_EQ(entries[0].Detail, QStringLiteral("服务器 http://10.0.0.5:8080, 令牌已更改, 间隔 20 秒"));
    // The first eight characters of the token must not appear in any entry's action or detail.
    for (const AuditEntry &e : AuditLog().between(QDate(2000, 1, 1), QDate(2100, 1, 1)))
        EXPECT_FALSE((e.Action + e.Detail).contains(secret.left(8))) << "the token never in the log";

    // Opened again: what the file holds; saved unchanged, nothing is written or logged.
    d.platform.shown.clear();
    // On reopening, the boxes show the file's values, not the values in force. Saving them
    // unchanged writes no bytes, shows no message and adds no audit entry.
    d.form2->show();
    EXPECT_EQ(server->text(), QStringLiteral("http://10.0.0.5:8080"));
    EXPECT_EQ(token->text(), secret);
    const QByteArray saved = iniBytes();
    click(button(d, "SpeedButton1"));
    EXPECT_EQ(iniBytes(), saved);
    EXPECT_TRUE(d.platform.texts().isEmpty());
    EXPECT_EQ(syncAudit().size(), 1u);

    // The saved sync values come into force only at the next sign-in.
    click(child<QAbstractButton>(d.mainform.get(), "SpeedButton3")); // "换班"
    d.signIn();
    EXPECT_EQ(d.session.settings().Sync.Server, QStringLiteral("http://10.0.0.5:8080"));
    EXPECT_EQ(d.session.settings().Sync.Token, secret);
    EXPECT_EQ(d.session.settings().Sync.Interval, 20);
}

TEST(SettingsDialog, AnEmptyAddressTurnsTheLinkOff)
{
    Desk d;
    {
        IniFile file(QStringLiteral("sysst.ini"));
        // These values are in force from the sign-in below, so emptying the address calls for a
        // restart instead of the next sign-in.
        file.writeString(QStringLiteral("SYNC"), QStringLiteral("Server"), QStringLiteral("http://10.0.0.5:8080"));
        file.writeString(QStringLiteral("SYNC"), QStringLiteral("Token"), QStringLiteral("t0k"));
    }
    // A second user with the administrator role sees the sync group, so rights here follow the
    // role, not the user name.
    d.addUser(QStringLiteral("admin2"), QStringLiteral("a2"), QStringLiteral("系统管理员"));
    d.signIn(QStringLiteral("admin2"), QStringLiteral("a2"));
    d.form2->show();
    // The link is not started by this test's desk; the settings in force already sync.
    retype(child<QLineEdit>(d.form2.get(), "SyncServerEdit"), QString());
    click(button(d, "SpeedButton1"));
    EXPECT_EQ(d.platform.texts(), QStringList{QStringLiteral("同步设置已保存 重新启动程序后生效")});
    EXPECT_EQ(syncKey("Server"), QString());
    // Emptying the address leaves the stored token as it was.
    EXPECT_EQ(syncKey("Token"), QStringLiteral("t0k"));
    EXPECT_FALSE(loadSyncSettings(IniFile(QStringLiteral("sysst.ini"))).enabled());
    ASSERT_EQ(syncAudit().size(), 1u);
    EXPECT_EQ(syncAudit()[0].Detail, QStringLiteral("服务器 空(不同步)"));
}

TEST(SettingsDialog, AGuardNeitherSeesNorChangesTheVisitServer)
{
    Desk d;
    IniFile(QStringLiteral("sysst.ini")).writeString(QStringLiteral("SYNC"), QStringLiteral("Token"), QStringLiteral("t0k"));
    addGuard(d);
    d.signIn(QStringLiteral("guard"), QStringLiteral("g1"));
    d.form2->show();
    // For a guard, the group is both hidden and disabled, and the token is never loaded into its
    // box.
    EXPECT_FALSE(syncGroup(d)->isVisible());
    EXPECT_FALSE(syncGroup(d)->isEnabled());
    EXPECT_EQ(child<QLineEdit>(d.form2.get(), "SyncTokenEdit")->text(), QString()) << "the token never reaches a guard's dialog";
    // Even boxes filled behind the dialog's back are not saved for a guard.
    const QString server = syncKey("Server"), interval = syncKey("Interval");
    // setText fills the boxes without typing. Even so, the guard's save must not write them,
    // though the network settings still save and close the dialog.
    child<QLineEdit>(d.form2.get(), "SyncServerEdit")->setText(QStringLiteral("http://10.9.9.9:1"));
    child<QLineEdit>(d.form2.get(), "SyncIntervalEdit")->setText(QStringLiteral("0"));
    click(button(d, "SpeedButton1"));
    EXPECT_TRUE(d.platform.texts().isEmpty());
    EXPECT_FALSE(d.form2->isVisible()) << "the network settings save as before";
    EXPECT_EQ(syncKey("Server"), server);
    EXPECT_EQ(syncKey("Interval"), interval);
    EXPECT_EQ(syncKey("Token"), QStringLiteral("t0k"));
    EXPECT_TRUE(syncAudit().empty());

    // An administrator signing in after the guard sees the group.
    click(child<QAbstractButton>(d.mainform.get(), "SpeedButton3")); // "换班"
    d.signIn();
    d.form2->show();
    EXPECT_TRUE(syncGroup(d)->isVisible());
    // The administrator who signs in next sees the stored token again.
    EXPECT_EQ(child<QLineEdit>(d.form2.get(), "SyncTokenEdit")->text(), QStringLiteral("t0k"));
}

TEST(SettingsDialog, ABadSyncBoxIsRefusedAndNothingWritten)
{
    struct Case {
        const char *server, *interval;
        QString message;
    } cases[] = {
        {"10.0.0.5:8080", "10", kBadSyncServer},
        {"ftp://10.0.0.5", "10", kBadSyncServer},
        {"http://10.0.0.5:8080/api", "10", kBadSyncServer},
        {"http://10.0.0.5:8080", "0", kBadSyncInterval},
        {"", "3601", kBadSyncInterval},
        {"http://10.0.0.5:8080", "abc", kBadSyncInterval},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.server + std::string(" / ") + c.interval);
        Desk d;
        d.signIn();
        const QByteArray before = iniBytes();
        d.form2->show();
        retype(edit(d, "Edit1"), QStringLiteral("10.1.1.1")); // the network settings wait too
        retype(child<QLineEdit>(d.form2.get(), "SyncServerEdit"), QString::fromLatin1(c.server));
        retype(child<QLineEdit>(d.form2.get(), "SyncTokenEdit"), QStringLiteral("t0k"));
        retype(child<QLineEdit>(d.form2.get(), "SyncIntervalEdit"), QString::fromLatin1(c.interval));
        click(button(d, "SpeedButton1"));
        EXPECT_EQ(d.platform.texts(), QStringList{c.message});
        EXPECT_EQ(d.platform.shown.back().icon, Platform::Icon::Warning);
        // The byte-for-byte comparison covers the network section as well as the sync keys.
        EXPECT_EQ(iniBytes(), before);
        EXPECT_TRUE(d.form2->isVisible()) << "the dialog stays open";
        EXPECT_TRUE(syncAudit().empty());
    }
}

// ---- pictures of the three dialogs, for a look by eye ----

TEST(SettingsDialog, Screenshots)
{
    Desk d;
    // A guard is added with an empty password so the user list has more than one entry in the
    // picture.
    d.addUser(QStringLiteral("张三"), QString(), QStringLiteral("门警值班员"));
    d.signIn();
    d.form2->show();
    d.form5->show();
    d.form6->show();
    // GATE_BINARY_DIR must be a string literal macro, so it joins the suffix at compile time.
    const QString dir = QStringLiteral(GATE_BINARY_DIR "/screenshots");
    QDir().mkpath(dir);
    for (QWidget *w : {static_cast<QWidget *>(d.form2.get()), static_cast<QWidget *>(d.form5.get()),
                       static_cast<QWidget *>(d.form6.get())}) {
        // grab renders each dialog, and the picture must match the widget's size. Each file is
        // named after the dialog's object name.
        const QImage shot = w->grab().toImage();
        EXPECT_EQ(shot.size(), w->size());
        EXPECT_TRUE(shot.save(dir + QLatin1Char('/') + w->objectName() + QStringLiteral(".png")));
    }
}

} // namespace
