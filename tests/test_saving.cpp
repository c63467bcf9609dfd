// Saving visits: entry to row, the picture filed from pictmp to syspic, the guard at saving time.
#include "Desk.h"

#include "data/PictureStore.h"
#include "model/VisitEntry.h"

#include <QDir>
#include <QFile>
#include <QMenu>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

// ASSERT_TRUE in a helper returns only from this helper, so a test whose file cannot be opened
// keeps running and fails later on the missing picture. The QFile closes when it leaves scope, so
// the bytes are on disk before the test goes on.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Each test gets a fresh Desk. The clock is set before signIn, so a visit registered at once
// carries 2004-06-08 13:45:07, which is the Vid and Cometime the first test expects.
class SavingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        d.platform.clock = QDateTime(QDate(2004, 6, 8), QTime(13, 45, 7));
        d.signIn();
    }
    // Saving goes through the entry menu's N3 action, as the user would. The action works on the
    // current selection, so selectEntry must come first.
    void save(int index)
    {
        d.selectEntry(index);
        d.mainform->entryMenu().findChild<QAction *>(QStringLiteral("N3"))->trigger();
    }
    // Amending the visit list directly puts a picture name on the entry without any scan.
    void setPictureLine(int index, const QString &name)
    {
        d.mainform->visitList().amend(index, visitfields::Picture, name);
    }
    Desk d;
};

TEST_F(SavingTest, EveryFieldIsStoredAsTheEntryShowsIt)
{
    d.registerVisitor({{"Edit2", QStringLiteral("张三")},
                       {"Edit3", QStringLiteral("华北电力公司")},
                       {"Esex", QStringLiteral("女")},
                       {"ComboBox1", QStringLiteral("介绍信")},
                       {"Edit6", QStringLiteral("A-1")},
                       {"Ebus", QStringLiteral("京A12345")},
                       {"Edit1", QStringLiteral("李四")},
                       {"Edit7", QStringLiteral("王五")},
                       {"ComboBox3", QStringLiteral("保卫处")},
                       {"Edit4", QStringLiteral("送货")},
                       {"Memo1", QStringLiteral("带入:电脑\n带出:无")}});
    d.selectEntry(0);
    // The clock moves to 15:00:01 before N2Click, so the expected Leavetime differs from the
    // Cometime, which keeps the registration moment.
    d.platform.clock = QDateTime(QDate(2004, 6, 8), QTime(15, 0, 1));
    d.mainform->N2Click();
    save(0);
    EXPECT_EQ(d.tree()->topLevelItemCount(), 0);
    EXPECT_TRUE(d.platform.shown.empty()) << "no message on success";
    const auto rows = Desk::rows(layouts::visits());
    ASSERT_EQ(rows.size(), 1u);
    // The memo was entered with "\n" and is expected back with "\r\n" line breaks; every other
    // field is expected exactly as entered.
    const std::map<QString, QString> expected{
        {"Vid", "2004-06-08-13-45-07"}, {"Vdate", "2004-06-08"},   {"Guestname", "张三"},      {"Guestsex", "女"},
        {"Guestaddr", "华北电力公司"},  {"Guestcertkind", "介绍信"}, {"Guestcertcode", "A-1"},   {"Guestcarn", "京A12345"},
        {"Guestflowing", "李四"},       {"Vistname", "王五"},       {"Vistaddr", "保卫处"},     {"Vres", "送货"},
        {"Vmemo", "带入:电脑\r\n带出:无"}, {"Cometime", "13:45:07"}, {"Leavetime", "15:00:01"}, {"Guardname", "qocmswgp"}};
    for (const auto &[field, value] : expected)
        EXPECT_EQ(rows[0].at(field), value) << field.toStdString();
    // With no picture on the entry, Picfname is still filled: a P and two numbers, with no
    // extension. The syspic check on the next line shows that nothing was filed.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^P\\d{1,5}\\d{1,5}$")).match(rows[0].at(QStringLiteral("Picfname"))).hasMatch())
        << "no picture: P and two numbers, no extension";
    EXPECT_TRUE(QDir(QStringLiteral("syspic")).isEmpty());
}

TEST_F(SavingTest, PictureIsFiledFromPictmpUnderANewNameThatNeverReplacesOne)
{
    writeFile(QStringLiteral("pictmp/card.jpg"), "jpeg bytes 1");
    writeFile(QStringLiteral("pictmp/card2.jpg"), "jpeg bytes 2");
    d.registerVisitor();
    d.registerVisitor();
    setPictureLine(0, QStringLiteral("card.jpg"));
    setPictureLine(1, QStringLiteral("card2.jpg"));
    save(0);
    save(0); // the same second: the same generator seed, so the same first draw
    const auto rows = Desk::rows(layouts::visits());
    ASSERT_EQ(rows.size(), 2u);
    const QString first = rows[0].at(QStringLiteral("Picfname")), second = rows[1].at(QStringLiteral("Picfname"));
    EXPECT_TRUE(first.endsWith(QStringLiteral(".jpg")));
    // Both saves draw from the same seed, so they get the same first name. The second name differs
    // only because a taken name is drawn again.
    EXPECT_NE(first, second);
    QFile a(QStringLiteral("syspic/") + first), b(QStringLiteral("syspic/") + second);
    ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    EXPECT_EQ(a.readAll(), QByteArray("jpeg bytes 1"));
    EXPECT_EQ(b.readAll(), QByteArray("jpeg bytes 2"));
    // An empty pictmp shows the pictures were moved, not copied. The file count in syspic shows
    // each move left exactly one file.
    EXPECT_TRUE(QDir(QStringLiteral("pictmp")).isEmpty());
    EXPECT_EQ(QDir(QStringLiteral("syspic")).entryList(QDir::Files).size(), 2) << "no partial copies left";
}

TEST(StoredPictureNames, ShapeRangeAndExtension)
{
    struct Case {
        const char *name, *extension;
    } cases[] = {{"a.jpg", ".jpg"}, {"scan.2004.bmp", ".bmp"}, {"noext", ""}, {"", ""}};
    for (const Case &c : cases)
        EXPECT_EQ(pictures::extensionOf(QString::fromUtf8(c.name)), QString::fromUtf8(c.extension)) << c.name;
    // The shape is P, then two numbers from 0 to 99999 without leading zeros, then the extension,
    // for example P4217305.jpg.
    const QRegularExpression shape(QStringLiteral("^P(0|[1-9]\\d{0,4})(0|[1-9]\\d{0,4})\\.jpg$"));
    QStringList taken;
    for (int i = 0; i < 50; ++i) {
        // The seed grows by one each draw, and `taken` collects every name so far, so the
        // predicate reports any collision back to the drawer.
        const QString name = pictures::drawStoredName(1086700000 + i, QStringLiteral(".jpg"), [&](const QString &n) { return taken.contains(n); });
        EXPECT_TRUE(shape.match(name).hasMatch()) << name.toStdString();
        taken << name;
    }
    // The same seed draws the same name; a taken one is drawn again.
    const QString once = pictures::drawStoredName(42, QString(), [](const QString &) { return false; });
    EXPECT_EQ(pictures::drawStoredName(42, QString(), [](const QString &) { return false; }), once);
    EXPECT_NE(pictures::drawStoredName(42, QString(), [&](const QString &n) { return n == once; }), once);
}

TEST_F(SavingTest, PictureOutsidePictmpIsRecordedButNothingIsMoved)
{
    d.registerVisitor();
    setPictureLine(0, QStringLiteral("elsewhere.jpg"));
    save(0);
    const auto rows = Desk::rows(layouts::visits());
    ASSERT_EQ(rows.size(), 1u);
    // A name outside pictmp still gets a stored name with its extension in the row, but no file
    // moves into syspic.
    EXPECT_TRUE(rows[0].at(QStringLiteral("Picfname")).endsWith(QStringLiteral(".jpg")));
    EXPECT_TRUE(QDir(QStringLiteral("syspic")).isEmpty());
}

TEST_F(SavingTest, GuardSignedInAtSavingTimeIsStored)
{
    d.addUser(QStringLiteral("李卫"), QStringLiteral("1"), QStringLiteral("门警值班员"));
    d.registerVisitor({{"Edit2", QStringLiteral("甲")}});
    click(child<QAbstractButton>(d.mainform.get(), "SpeedButton3")); // 换班
    d.signIn(QStringLiteral("李卫"), QStringLiteral("1"));
    ASSERT_EQ(d.tree()->topLevelItemCount(), 1) << "the list survives the shift change";
    // The entry registered under the first guard is saved after the shift change. The row takes
    // the guard signed in at saving time, not the one at registration.
    save(0);
    EXPECT_EQ(Desk::rows(layouts::visits()).at(0).at(QStringLiteral("Guardname")), QStringLiteral("李卫"));
}

TEST_F(SavingTest, TableErrorKeepsTheEntry)
{
    d.registerVisitor({{"Edit2", QStringLiteral("甲")}});
    // Moving the table's file away makes the save fail with an error naming guestmg.db, and the
    // entry stays in the list. After the rename back, the same entry saves, and the single row
    // shows the failed attempt stored nothing.
    QFile::rename(QStringLiteral("gdata/guestmg.db"), QStringLiteral("gdata/moved.db"));
    save(0);
    ASSERT_EQ(d.platform.shown.size(), 1u);
    EXPECT_EQ(d.platform.shown[0].kind, ShownMessage::Error);
    EXPECT_TRUE(d.platform.shown[0].text.contains(QStringLiteral("guestmg.db")));
    EXPECT_EQ(d.tree()->topLevelItemCount(), 1);
    QFile::rename(QStringLiteral("gdata/moved.db"), QStringLiteral("gdata/guestmg.db"));
    save(0);
    EXPECT_EQ(d.tree()->topLevelItemCount(), 0);
    EXPECT_EQ(Desk::rows(layouts::visits()).size(), 1u);
}

} // namespace
