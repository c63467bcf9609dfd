// What a guard meets every day, through the real widgets: Tab out of the multi-line boxes, typing
// in the drop-downs, clicks on the visit list and the query tree, and a journal that cannot be
// written.
#include "Desk.h"

#include "data/CipherDb.h"
#include "data/Visits.h"
#include "model/VisitEntry.h"
#include "model/VisitJournal.h"

#include <QComboBox>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTest>
#include <QTreeView>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace {

class EverydayTest : public ::testing::Test {
protected:
    // Signs in and makes the main window active, because QTest key clicks only move focus inside
    // an active window.
    void SetUp() override
    {
        d.signIn();
        QApplication::setActiveWindow(d.mainform.get());
    }
    template <class T>
    T *control(const char *name) { return child<T>(d.mainform.get(), name); }

    Desk d;
};

TEST_F(EverydayTest, TabLeavesTheMultiLineBoxesAlongTheTabOrder)
{
    const struct {
        const char *memo, *next;
    } cases[] = {{"Memo1", "Esex"}, {"Memo2", "ComboBox3"}};
    for (const auto &c : cases) {
        auto *memo = control<QPlainTextEdit>(c.memo);
        memo->clear();
        typeInto(memo, QStringLiteral("带入:电脑"));
        // Tab must move focus to the next control instead of inserting a tab character. Backtab
        // must return to the box, and the text must still contain no tab.
        QTest::keyClick(memo, Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), control<QWidget>(c.next)) << c.memo;
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        EXPECT_EQ(QApplication::focusWidget(), memo) << c.memo << " from " << c.next;
        EXPECT_FALSE(memo->toPlainText().contains(QLatin1Char('\t'))) << c.memo;
    }
    d.registerVisitor({{"Edit2", QStringLiteral("张三")}, {"Memo1", QStringLiteral("带入:电脑")}});
    // Tab is pressed in Memo2 as well. The duty log is then saved through SpeedButton3Click and
    // the visit through SaveVisitLocal, and neither the Vmemo nor the As column may contain a tab.
    QTest::keyClick(control<QPlainTextEdit>("Memo2"), Qt::Key_Tab);
    d.selectEntry(0);
    d.mainform->SaveVisitLocal();
    d.mainform->SpeedButton3Click();
    EXPECT_FALSE(Desk::rows(layouts::visits()).at(0).at(QStringLiteral("Vmemo")).contains(QLatin1Char('\t')));
    EXPECT_FALSE(Desk::rows(layouts::dutyLog()).at(0).at(QStringLiteral("As")).contains(QLatin1Char('\t')));
}

TEST_F(EverydayTest, EnterInAnEditableDropDownKeepsItsItemsAndTheTypedValueIsUsed)
{
    for (const char *name : {"ComboBox1", "ComboBox3"}) {
        auto *combo = control<QComboBox>(name);
        QStringList before;
        for (int i = 0; i < combo->count(); ++i)
            before << combo->itemText(i);
        // A value is typed into the editable line and Return is pressed. The item list must stay
        // the same while currentText holds the typed value.
        combo->lineEdit()->clear();
        typeInto(combo->lineEdit(), QStringLiteral("临时通行证"));
        QTest::keyClick(combo->lineEdit(), Qt::Key_Return);
        QStringList after;
        for (int i = 0; i < combo->count(); ++i)
            after << combo->itemText(i);
        EXPECT_EQ(after, before) << name;
        EXPECT_EQ(combo->currentText(), QStringLiteral("临时通行证")) << name;
    }
    click(control<QAbstractButton>("SpeedButton2"));
    const QStringList entry = d.entryTexts(0);
    // entryTexts starts with the entry's own text, so a field's line sits at index 1 plus its
    // field number.
    EXPECT_EQ(entry[1 + entry::DocKind], entry::lineText(entry::DocKind, QStringLiteral("临时通行证")));
    EXPECT_EQ(entry[1 + entry::Department], entry::lineText(entry::Department, QStringLiteral("临时通行证")));
    // After registering, the typed value has still not become an item in either drop-down.
    for (const char *name : {"ComboBox1", "ComboBox3"})
        for (int i = 0; i < control<QComboBox>(name)->count(); ++i)
            EXPECT_NE(control<QComboBox>(name)->itemText(i), QStringLiteral("临时通行证")) << name;
}

TEST_F(EverydayTest, TheVisitListKeepsItsSelectionOnEmptySpace)
{
    d.registerVisitor({{"Edit2", QStringLiteral("张三")}});
    d.registerVisitor({{"Edit2", QStringLiteral("李四")}});
    QTreeWidget *tree = d.tree();
    QWidget *viewport = tree->viewport();
    // A point 5 pixels above the bottom of the viewport. The ASSERT confirms that no item is there
    // while the two entries are collapsed.
    const QPoint empty(viewport->width() / 2, viewport->height() - 5);
    ASSERT_EQ(tree->itemAt(empty), nullptr);

    // A left click on empty space keeps the selection, and the menu then acts on it.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, tree->visualItemRect(d.entryAt(1)).center());
    ASSERT_EQ(d.mainform->selectedEntry(), d.entryAt(1));
    QTest::mouseClick(viewport, Qt::LeftButton, {}, empty);
    EXPECT_EQ(d.mainform->selectedEntry(), d.entryAt(1));
    // The leave action acts on the kept selection. Only the second entry gets a departure time,
    // and the first still shows the not-left marker.
    d.mainform->entryMenu().findChild<QAction *>(QStringLiteral("N2"))->trigger();
    EXPECT_NE(d.entryTexts(1)[1 + entry::Leaving], entry::lineText(entry::Leaving, entry::kNotLeft));
    EXPECT_EQ(d.entryTexts(0)[1 + entry::Leaving], entry::lineText(entry::Leaving, entry::kNotLeft));

    // A double-click on empty space amends the selected line.
    d.entryAt(0)->setExpanded(true);
    // The entry is expanded only so that its Organisation child line can be clicked and selected.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, tree->visualItemRect(d.entryAt(0)->child(entry::Organisation)).center());
    ASSERT_EQ(d.mainform->selectedNode(), d.entryAt(0)->child(entry::Organisation));
    // Collapsed again so the empty point stays below the list.
    d.entryAt(0)->setExpanded(false); // the list is short again, with room below it
    // Queues the answer for the amend prompt that the double-click opens.
    d.platform.promptAnswers.push_back(QStringLiteral("华北电力公司"));
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, empty);
    ASSERT_EQ(d.platform.shown.size(), 1u);
    EXPECT_EQ(d.platform.shown[0].caption, QStringLiteral("登记修改"));
    EXPECT_EQ(d.entryTexts(0)[1 + entry::Organisation], entry::lineText(entry::Organisation, QStringLiteral("华北电力公司")));

    // The right button opens the menu without moving the selection.
    QTest::mousePress(viewport, Qt::RightButton, {}, tree->visualItemRect(d.entryAt(1)).center());
    EXPECT_EQ(d.mainform->selectedNode(), d.entryAt(0)->child(entry::Organisation));
    d.mainform->entryMenu().close();
}

TEST_F(EverydayTest, ARightClickInTheQueryTreeChangesNothingShown)
{
    for (const char *name : {"甲", "乙"}) {
        VisitRow row;
        // The two rows differ only in the last digit of their serial and arrival time, 1 or 2.
        row.Vid = QStringLiteral("2026-12-12-09-00-0") + (name == QStringLiteral("甲") ? u'1' : u'2');
        row.Vdate = QStringLiteral("2026-12-12");
        row.Cometime = QStringLiteral("09:00:0") + (name == QStringLiteral("甲") ? u'1' : u'2');
        row.Guestname = QString::fromUtf8(name);
        VisitStore().append(row);
    }
    d.form7->show();
    // SpeedButton1 on the query form fills its tree from the visits table.
    click(child<QAbstractButton>(d.form7.get(), "SpeedButton1"));
    auto *tree = child<QTreeView>(d.form7.get(), "TreeView1");
    tree->expandAll();
    const QModelIndex first = tree->model()->index(0, 0);
    const QModelIndex second = tree->model()->index(1, 0);
    // A left click makes the first row current and shows its details. The name shown in Edit2 is
    // kept for comparison.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(first).center());
    const QString shownName = child<QLineEdit>(d.form7.get(), "Edit2")->text();
    ASSERT_EQ(tree->currentIndex(), first);
    ASSERT_FALSE(shownName.isEmpty());

    // A right press on the second row must leave the current index, the selection and the shown
    // details unchanged.
    QTest::mousePress(tree->viewport(), Qt::RightButton, {}, tree->visualRect(second).center());
    EXPECT_EQ(tree->currentIndex(), first);
    EXPECT_EQ(tree->selectionModel()->selectedIndexes(), QModelIndexList{first});
    EXPECT_EQ(child<QLineEdit>(d.form7.get(), "Edit2")->text(), shownName);
    d.form7->PopupMenu1().close();
    d.form7->close();
}

TEST_F(EverydayTest, AJournalThatCannotBeWrittenNeverStopsTheList)
{
    // A second connection holds an exclusive transaction, so the desk cannot write to the database
    // while the two visitors are registered.
    sqlite3 *locker = cipher::openExisting(QStringLiteral("gdata/guestmg.db"), kTablePassword);
    cipher::exec(locker, QStringLiteral("BEGIN EXCLUSIVE"), QStringLiteral("locker"));
    d.registerVisitor({{"Edit2", QStringLiteral("张三")}});
    EXPECT_TRUE(child<QLineEdit>(d.mainform.get(), "Edit2")->text().isEmpty()) << "the form is reset";
    d.registerVisitor({{"Edit2", QStringLiteral("李四")}});
    EXPECT_TRUE(child<QLineEdit>(d.mainform.get(), "Edit2")->text().isEmpty());
    ASSERT_EQ(d.tree()->topLevelItemCount(), 2);
    EXPECT_EQ(d.entryTexts(0)[0], entry::kNameLabel + QStringLiteral("张三"));
    EXPECT_EQ(d.entryTexts(1)[0], entry::kNameLabel + QStringLiteral("李四"));
    // Two failed writes produce only one message. The joined texts appear in the failure output if
    // more are shown.
    ASSERT_EQ(d.platform.shown.size(), 1u) << d.platform.texts().join(u'|').toStdString();
    EXPECT_TRUE(d.platform.shown[0].text.startsWith(QStringLiteral("访问列表备份失败："))) << d.platform.shown[0].text.toStdString();
    // The message carries the database error text, which contains "locked".
    EXPECT_TRUE(d.platform.shown[0].text.contains(QStringLiteral("locked")));

    // Rolling back and closing the second connection releases the lock before the next write.
    cipher::exec(locker, QStringLiteral("ROLLBACK"), QStringLiteral("locker"));
    cipher::close(locker);
    d.selectEntry(1);
    d.mainform->N2Click();
    EXPECT_EQ(d.platform.shown.size(), 1u) << "a write that succeeds says nothing";
    // After the lock is released, one successful write leaves the journal with both entries, and
    // the second matches the list as it is now.
    const std::vector<VisitJournal::Entry> journal = VisitJournal().read();
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_EQ(journal[1], d.entryTexts(1));
}

} // namespace
