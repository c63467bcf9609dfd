// The journal of the visit list: after an abnormal end the list comes back exactly; a deliberate
// end gives it up.
#include "Desk.h"

#include "model/VisitEntry.h"
#include "data/CipherDb.h"
#include "model/VisitJournal.h"

#include <QFile>
#include <QMenu>
#include <gtest/gtest.h>

namespace {

// Windows built again on the same installation, as a new start of the program would.
std::unique_ptr<Tmainform> restart(Desk &d)
{
    auto fresh = std::make_unique<Tmainform>(d.platform, d.session);
    fresh->RestoreVisitList();
    return fresh;
}

class JournalTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        d.signIn();
        d.registerVisitor({{"Edit2", QStringLiteral("张三")}, {"Memo1", QStringLiteral("带入:电脑\n带出:无")}});
        d.registerVisitor({{"Edit2", QStringLiteral("李四")}, {"Ebus", QStringLiteral("京A1")}});
        d.registerVisitor({{"Edit2", QStringLiteral("王五")}});
        d.selectEntry(0);
        d.platform.clock = QDateTime(QDate(2026, 12, 12), QTime(17, 5, 9));
        d.mainform->N2Click();
        d.platform.promptAnswers = {QStringLiteral("某公司")};
        d.selectEntry(1, entry::Organisation);
        d.mainform->TreeView1DblClick();
        d.selectEntry(2);
        d.mainform->N5Click();
    }
    Desk d;
};

TEST_F(JournalTest, AnAbnormalEndRestoresTheListExactly)
{
    const auto before = d.mainform->visitListTexts();
    ASSERT_EQ(before.size(), 2u);
    EXPECT_EQ(before[0][14], QStringLiteral("离开时间:17:05:09"));
    EXPECT_EQ(before[1][4], QStringLiteral("访客单位:某公司"));
    // No closing handler runs: the process simply ended.
    auto after = restart(d);
    EXPECT_EQ(after->visitListTexts(), before);
    EXPECT_TRUE(d.platform.texts().isEmpty());

    QFile raw(QStringLiteral("gdata/guestmg.db"));
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
    const QByteArray bytes = raw.readAll();
    EXPECT_FALSE(bytes.contains("17:05:09")) << "encrypted like the tables";
}

TEST_F(JournalTest, ADeliberateEndGivesTheListUp)
{
    d.platform.confirmAnswers = {true};
    d.mainform->CloseDesk(); // the exit symbol, answered Yes
    EXPECT_TRUE(restart(d)->visitListTexts().empty());
}

TEST_F(JournalTest, CancelInTheSignInWindowGivesTheListUpToo)
{
    click(child<QAbstractButton>(d.mainform.get(), "SpeedButton3"));
    click(child<QAbstractButton>(d.form4.get(), "SpeedButton2"));
    EXPECT_TRUE(restart(d)->visitListTexts().empty());
}

TEST_F(JournalTest, SavingStoresTheRowAndDropsTheEntryTogether)
{
    d.selectEntry(0);
    d.mainform->entryMenu().findChild<QAction *>(QStringLiteral("N3"))->trigger();
    ASSERT_EQ(Desk::rows(layouts::visits()).size(), 1u);
    const auto remaining = d.mainform->visitListTexts();
    ASSERT_EQ(remaining.size(), 1u);
    EXPECT_EQ(restart(d)->visitListTexts(), remaining);

    // A row that cannot be stored leaves the journal as it was: the entry comes back.
    {
        sqlite3 *db = cipher::openExisting(QStringLiteral("gdata/guestmg.db"), kTablePassword);
        cipher::exec(db, QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON guestmg BEGIN SELECT RAISE(ABORT, 'disk says no'); END;"),
                     QStringLiteral("guestmg.db"));
        cipher::close(db);
    }
    d.selectEntry(0);
    d.mainform->entryMenu().findChild<QAction *>(QStringLiteral("N3"))->trigger();
    EXPECT_TRUE(d.platform.lastText().contains(QStringLiteral("disk says no")));
    EXPECT_EQ(d.mainform->visitListTexts(), remaining) << "the entry stays in the list";
    EXPECT_EQ(restart(d)->visitListTexts(), remaining) << "and in the journal";
    EXPECT_EQ(Desk::rows(layouts::visits()).size(), 1u);
}

} // namespace
