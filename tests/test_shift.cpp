// Shift change, the duty log and closing the desk.
#include "Desk.h"

#include <QFile>
#include <QPlainTextEdit>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Drives the desk's windows as a guard would, with a set clock and scripted answers to the confirm
// question, and checks what a shift change, the exit symbol and the sign-in window's 取消 write to
// the duty log and leave on screen. Each test starts at 08:00 signed in on the prefilled boxes,
// with 李卫 added as a second account.
const QString kWarning = QStringLiteral("访问列表中有未提交人员!关闭系统记录被清除\n    Yes确定 Cancle取消");

class ShiftTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        d.addUser(QStringLiteral("李卫"), QStringLiteral("1"), QStringLiteral("门警值班员"));
        d.platform.clock = QDateTime(QDate(2004, 6, 8), QTime(8, 0, 0));
        // With no arguments this presses 确定 on the prefilled boxes; the first test's log row names
        // that account as the guard whose shift ended.
        d.signIn();
    }
    QPlainTextEdit *memo() { return child<QPlainTextEdit>(d.mainform.get(), "Memo2"); }
    void exitSymbol()
    {
        // Through the background picture, as the guard's mouse does.
        QTest::mouseClick(child<QWidget>(d.mainform.get(), "Image1"), Qt::LeftButton, {}, QPoint(779, 20));
    }
    Desk d;
};

TEST_F(ShiftTest, ShiftChangeWritesTheEndingGuardsRowAndKeepsListAndMemo)
{
    d.registerVisitor({{"Edit2", QStringLiteral("甲")}});
    typeInto(memo(), QStringLiteral("一号门锁坏\n已报修"));
    // The row takes the clock at the moment of the change, 16:00:05 here, not the sign-in time.
    d.platform.clock = QDateTime(QDate(2004, 6, 8), QTime(16, 0, 5));
    click(child<QAbstractButton>(d.mainform.get(), "SpeedButton3"));
    EXPECT_FALSE(d.mainform->isVisible());
    EXPECT_TRUE(d.form4->isVisible());
    EXPECT_EQ(child<QLineEdit>(d.form4.get(), "Edit1")->text(), QStringLiteral("qocmswgp"));
    EXPECT_EQ(memo()->toPlainText(), QStringLiteral("一号门锁坏\n已报修")) << "kept until the next 确定";
    EXPECT_TRUE(d.platform.shown.empty());

    // Signing in as another guard empties the memo but keeps the visitor registered before the
    // change.
    d.signIn(QStringLiteral("李卫"), QStringLiteral("1"));
    EXPECT_TRUE(memo()->toPlainText().isEmpty());
    EXPECT_EQ(d.tree()->topLevelItemCount(), 1);
    // This second change gives the row for 李卫, with nothing typed in the memo.
    click(child<QAbstractButton>(d.mainform.get(), "SpeedButton3")); // right after signing in

    const auto rows = Desk::rows(layouts::dutyLog());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].at(QStringLiteral("Ad")), QStringLiteral("2004-06-08"));
    EXPECT_EQ(rows[0].at(QStringLiteral("At")), QStringLiteral("16:00:05"));
    EXPECT_EQ(rows[0].at(QStringLiteral("An")), QStringLiteral("qocmswgp"));
    // The memo's \n is stored as \r\n.
    EXPECT_EQ(rows[0].at(QStringLiteral("As")), QStringLiteral("一号门锁坏\r\n已报修"));
    EXPECT_EQ(rows[1].at(QStringLiteral("An")), QStringLiteral("李卫"));
    EXPECT_TRUE(rows[1].at(QStringLiteral("As")).isEmpty());
}

TEST_F(ShiftTest, ClosingWithEntriesAsksAndCancelChangesNothing)
{
    d.registerVisitor({{"Edit2", QStringLiteral("甲")}});
    typeInto(memo(), QStringLiteral("记录"));
    // Cancel leaves the list, the memo and the log as they were; nothing is written before the
    // question.
    d.platform.confirmAnswers = {false};
    exitSymbol();
    EXPECT_EQ(d.platform.texts(), QStringList{kWarning});
    EXPECT_TRUE(d.mainform->isVisible());
    EXPECT_EQ(d.tree()->topLevelItemCount(), 1);
    EXPECT_EQ(memo()->toPlainText(), QStringLiteral("记录"));
    EXPECT_TRUE(Desk::rows(layouts::dutyLog()).empty());

    d.platform.confirmAnswers = {true};
    exitSymbol();
    EXPECT_FALSE(d.mainform->isVisible());
    EXPECT_FALSE(d.form4->isVisible());
    ASSERT_EQ(Desk::rows(layouts::dutyLog()).size(), 1u);
}

TEST_F(ShiftTest, ClosingWithAnEmptyListEndsAtOnce)
{
    exitSymbol();
    // With no visitor listed there is no question, yet the row is still written.
    EXPECT_TRUE(d.platform.shown.empty());
    EXPECT_FALSE(d.mainform->isVisible());
    EXPECT_EQ(Desk::rows(layouts::dutyLog()).size(), 1u);
}

TEST_F(ShiftTest, DutyLogErrorStopsShiftChangeAndClosing)
{
    // Without the log file no row can be written; each attempt shows one error naming the file and
    // keeps the main window up.
    QFile::rename(QStringLiteral("gdata/logs.db"), QStringLiteral("gdata/moved.db"));
    click(child<QAbstractButton>(d.mainform.get(), "SpeedButton3"));
    EXPECT_TRUE(d.mainform->isVisible());
    EXPECT_FALSE(d.form4->isVisible());
    exitSymbol();
    EXPECT_TRUE(d.mainform->isVisible());
    ASSERT_EQ(d.platform.shown.size(), 2u);
    for (const ShownMessage &m : d.platform.shown) {
        EXPECT_EQ(m.kind, ShownMessage::Error);
        EXPECT_TRUE(m.text.contains(QStringLiteral("logs.db")));
    }
}

TEST_F(ShiftTest, CancelAfterShiftChangeEndsWithoutAQuestion)
{
    d.registerVisitor();
    click(child<QAbstractButton>(d.mainform.get(), "SpeedButton3"));
    // 取消 after a shift change closes without asking, even with a visitor still listed.
    click(child<QAbstractButton>(d.form4.get(), "SpeedButton2"));
    EXPECT_TRUE(d.platform.shown.empty());
    EXPECT_FALSE(d.form4->isVisible());
    EXPECT_EQ(Desk::rows(layouts::dutyLog()).size(), 1u) << "only the shift change wrote a row";
}

} // namespace
