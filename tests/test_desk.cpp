// The registration window: the entry form, the visit entry, the list and its actions.
#include "Desk.h"

#include "model/VisitEntry.h"

#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Builds a local date-time from six parts. The tests use it to set the fake clock that the desk
// reads.
QDateTime at(int y, int mo, int d, int h, int mi, int s) { return QDateTime(QDate(y, mo, d), QTime(h, mi, s)); }

// Signs in at a fixed time before each test, so the serial number taken when the form appears is
// known in advance. At 13:45:07 on 2004-06-08 the serial is "2004-06-08-13-45-07", as the
// empty-form test checks.
class DeskTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The clock is set before signIn because the first serial number is read while signing in.
        d.platform.clock = at(2004, 6, 8, 13, 45, 7);
        d.signIn();
        // Stops the test if sign-in did not show the main window, because every child-widget
        // lookup below depends on it.
        ASSERT_TRUE(d.mainform->isVisible());
    }
    QLineEdit *edit(const char *name) { return child<QLineEdit>(d.mainform.get(), name); }
    QComboBox *combo(const char *name) { return child<QComboBox>(d.mainform.get(), name); }
    // Searches only the entry context menu. The tests trigger its actions by object name: "N2"
    // marks the selected visitor as left and "N5" deletes the entry.
    QAction *action(const char *name) { return d.mainform->entryMenu().findChild<QAction *>(QLatin1String(name)); }
    Desk d;
};

TEST_F(DeskTest, WindowLayout)
{
    Tmainform &m = *d.mainform;
    EXPECT_EQ(m.size(), QSize(800, 600));
    EXPECT_TRUE(m.windowFlags() & Qt::FramelessWindowHint);
    struct Place {
        const char *name;
        QRect geometry;
    } places[] = {
        {"Label7", QRect(96, 100, 0, 0)},          {"Label9", QRect(624, 68, 0, 0)},
        {"Label11", QRect(104, 574, 0, 0)},        {"SpeedButton3", QRect(512, 96, 60, 24)},
        {"SpeedButton4", QRect(576, 96, 60, 24)},  {"SpeedButton5", QRect(640, 96, 60, 24)},
        {"SpeedButton6", QRect(704, 96, 60, 24)},  {"SpeedButton1", QRect(336, 468, 70, 24)},
        {"SpeedButton7", QRect(336, 498, 70, 24)}, {"SpeedButton2", QRect(336, 529, 70, 24)},
        {"TreeView1", QRect(448, 160, 321, 233)},  {"Memo2", QRect(448, 448, 321, 105)},
        {"Panel1", QRect(248, 175, 159, 121)},     {"Edit8", QRect(32, 176, 161, 0)},
        {"ComboBox2", QRect(200, 176, 41, 0)},     {"Edit3", QRect(32, 220, 206, 0)},
        {"Edit2", QRect(33, 263, 65, 0)},          {"Esex", QRect(105, 263, 41, 0)},
        {"ComboBox1", QRect(32, 307, 89, 0)},      {"Edit6", QRect(128, 307, 201, 0)},
        {"ComboBox3", QRect(32, 355, 105, 0)},     {"Edit7", QRect(144, 355, 185, 0)},
        {"Edit1", QRect(32, 401, 169, 0)},         {"Ebus", QRect(208, 401, 121, 0)},
        {"Edit4", QRect(32, 443, 297, 0)},         {"Memo1", QRect(32, 488, 297, 65)},
    };
    // A zero width or height in the table means only that dimension is skipped. For example,
    // "Edit8" is checked at (32,176) with width 161, but its height is not checked.
    for (const Place &p : places) {
        const QRect g = child<QWidget>(&m, p.name)->geometry();
        EXPECT_EQ(g.topLeft(), p.geometry.topLeft()) << p.name;
        if (p.geometry.width()) {
            EXPECT_EQ(g.width(), p.geometry.width()) << p.name;
        }
        if (p.geometry.height()) {
            EXPECT_EQ(g.height(), p.geometry.height()) << p.name;
        }
    }
    // Tab order 0..13 then 15: the focus chain visits the controls in that order.
    const QStringList order{"Edit8", "Edit3", "Edit2", "Edit6", "Edit7", "Edit1", "Ebus", "TreeView1",
                            "Edit4", "Memo1", "Esex", "ComboBox1", "ComboBox2", "Memo2", "ComboBox3"};
    QStringList chain;
    QWidget *w = child<QWidget>(&m, "Edit8");
    // Walks the focus chain from Edit8 and records each listed control the first time it is met.
    // The guard of 500 steps ends the walk if the chain cycles without reaching every name, so a
    // broken tab order fails the comparison instead of looping forever.
    for (int guard = 0; guard < 500 && chain.size() < order.size(); ++guard, w = w->nextInFocusChain())
        if (order.contains(w->objectName()) && !chain.contains(w->objectName()))
            chain << w->objectName();
    EXPECT_EQ(chain, order);
    QStringList items;
    // Separators are recorded as "-", so the comparison also checks where the menu is divided.
    for (QAction *a : m.entryMenu().actions())
        items << (a->isSeparator() ? QStringLiteral("-") : a->text());
    // The expected order covers eight actions, three of them separators.
    EXPECT_EQ(items, (QStringList{"访客离开", "重新打印", "-", "保存(本地)", "-", "提交(服务器)", "-", "删除登记"}));
    EXPECT_EQ(child<QWidget>(&m, "TreeView1")->toolTip(), QStringLiteral("双击选择节点 修改登记记录"));
    EXPECT_EQ(child<QLabel>(&m, "PanelCaption")->text(), QStringLiteral("证件图片(无)"));
    // Besides the item count, the defaults of the document-kind, sex and second drop-down are
    // checked, because the empty entry in the next test shows them.
    EXPECT_EQ(combo("ComboBox1")->count(), 6);
    EXPECT_EQ(combo("ComboBox1")->currentText(), QStringLiteral("身份证"));
    EXPECT_EQ(combo("Esex")->currentText(), QStringLiteral("男"));
    EXPECT_EQ(combo("ComboBox2")->currentText(), QStringLiteral("否"));
}

TEST_F(DeskTest, EmptyFormGivesAnEntryOfFifteenLabelledLines)
{
    EXPECT_EQ(edit("Edit8")->text(), QStringLiteral("2004-06-08-13-45-07"));
    // The clock moves past the sign-in time, so the arrival time and the next serial can be told
    // apart from the serial already in Edit8.
    d.platform.clock = at(2004, 6, 8, 13, 50, 0);
    d.registerVisitor();
    ASSERT_EQ(d.tree()->topLevelItemCount(), 1);
    // entryTexts yields the entry's own text followed by its child lines. Empty edits give the
    // bare label, the drop-downs give their defaults, and departure shows the not-left marker. The
    // serial is the one taken at sign-in, while the arrival time comes from the clock at
    // registration.
    EXPECT_EQ(d.entryTexts(0), (QStringList{"访客姓名:", "流水号:2004-06-08-13-45-07", "日期:2004-06-08", "访客性别:男",
                                            "访客单位:", "证件类型:身份证", "证件号码:", "车牌号:", "随访人员:",
                                            "被访人姓名:", "被访单位:", "访问事由:", "备注:", "来访时间:13:50:00",
                                            "离开时间:未离开", "证件图片:"}));
    EXPECT_FALSE(d.entryAt(0)->isExpanded());
    EXPECT_FALSE(d.entryAt(0)->isSelected());
    // Registering reads the clock again, so the form now holds a serial for 13:50:00.
    EXPECT_EQ(edit("Edit8")->text(), QStringLiteral("2004-06-08-13-50-00")) << "registering starts a new visitor";
}

TEST_F(DeskTest, EveryFieldReachesItsLineAndTheFormResetsAsWritten)
{
    // Each pair names a widget by object name and gives the value typed or chosen in it before
    // registering.
    d.registerVisitor({{"Edit2", QStringLiteral("张三")},
                       {"Edit3", QStringLiteral("华北电力公司")},
                       {"Esex", QStringLiteral("女")},
                       {"ComboBox1", QStringLiteral("驾驶证")},
                       {"Edit6", QStringLiteral("110101199001011234")},
                       {"Ebus", QStringLiteral("京A12345")},
                       {"Edit1", QStringLiteral("李四")},
                       {"Edit7", QStringLiteral("王五")},
                       {"ComboBox3", QStringLiteral("保卫处")},
                       {"Edit4", QStringLiteral("送货")},
                       {"Memo1", QStringLiteral("带入:电脑\n带出:无")}});
    const QStringList t = d.entryTexts(0);
    EXPECT_EQ(t[0], QStringLiteral("访客姓名:张三"));
    // mid(3, 10) takes the lines from sex through the memo. The memo's "\n" is stored in the entry
    // as "\r\n".
    EXPECT_EQ(t.mid(3, 10), (QStringList{"访客性别:女", "访客单位:华北电力公司", "证件类型:驾驶证", "证件号码:110101199001011234",
                                         "车牌号:京A12345", "随访人员:李四", "被访人姓名:王五", "被访单位:保卫处",
                                         "访问事由:送货", "备注:带入:电脑\r\n带出:无"}));
    // Sex and document kind carry over; everything else is emptied.
    EXPECT_EQ(combo("Esex")->currentText(), QStringLiteral("女"));
    EXPECT_EQ(combo("ComboBox1")->currentText(), QStringLiteral("驾驶证"));
    // Only the line edits and the memo must be empty. The two drop-downs were checked just above
    // to keep their choice.
    for (const char *name : {"Edit1", "Edit2", "Edit3", "Edit6", "Edit7", "Edit4", "Ebus"})
        EXPECT_TRUE(edit(name)->text().isEmpty()) << name;
    EXPECT_TRUE(child<QPlainTextEdit>(d.mainform.get(), "Memo1")->toPlainText().isEmpty());
}

TEST_F(DeskTest, SerialNumberIsTakenWhenTheFormStartsAndTimeIsReadBeforeDate)
{
    // Started before midnight, registered after it.
    d.platform.clock = at(2004, 6, 8, 23, 59, 58);
    // Clicking SpeedButton1 starts a fresh form at 23:59:58, which fixes the serial. Registering
    // at 00:00:03 on the next day keeps that serial but takes the date line from the clock at
    // registration.
    click(child<QAbstractButton>(d.mainform.get(), "SpeedButton1"));
    d.platform.clock = at(2004, 6, 9, 0, 0, 3);
    d.registerVisitor();
    EXPECT_EQ(d.entryTexts(0)[1], QStringLiteral("流水号:2004-06-08-23-59-58"));
    EXPECT_EQ(d.entryTexts(0)[2], QStringLiteral("日期:2004-06-09"));
    // The clock passing midnight between the two readings.
    d.platform.clockReads = {at(2004, 6, 9, 23, 59, 59), at(2004, 6, 10, 0, 0, 0)};
    d.mainform->NewVisitor();
    EXPECT_EQ(edit("Edit8")->text(), QStringLiteral("2004-06-10-23-59-59"));
}

TEST_F(DeskTest, DateLabelCarriesTheWeekday)
{
    struct Case {
        QDate date;
        const char *label;
    } cases[] = {{QDate(2026, 12, 13), "2026年12月13日 星期日"},
                 {QDate(2026, 12, 14), "2026年12月14日 星期一"},
                 {QDate(2004, 6, 5), "2004年06月05日 星期六"}};
    for (const Case &c : cases) {
        // Timer1Timer rebuilds the date label from the clock. The cases cover a Sunday, a Monday,
        // and a Saturday whose month and day are padded to two digits.
        d.platform.clock = QDateTime(c.date, QTime(12, 0));
        d.mainform->Timer1Timer();
        EXPECT_EQ(child<QLabel>(d.mainform.get(), "Label9")->text(), QString::fromUtf8(c.label));
    }
}

TEST_F(DeskTest, EntryActionsNeedASelectedEntry)
{
    d.registerVisitor({{"Edit2", QStringLiteral("甲")}});
    const QStringList before = d.entryTexts(0);
    // -2 means no selection at all. The other values select through selectEntry with a line
    // argument. In every case the three actions must leave the single entry as it was.
    for (int line : {-2, 0, 13}) {
        if (line == -2)
            d.tree()->clearSelection();
        else
            d.selectEntry(0, line);
        for (const char *item : {"N2", "N3", "N5"})
            action(item)->trigger();
        ASSERT_EQ(d.tree()->topLevelItemCount(), 1) << line;
        EXPECT_EQ(d.entryTexts(0), before);
    }
    // None of the actions may open a dialog or write a row to the visits table.
    EXPECT_TRUE(d.platform.shown.empty());
    EXPECT_TRUE(Desk::rows(layouts::visits()).empty());
}

TEST_F(DeskTest, VisitorLeavesAndEntryIsDeleted)
{
    d.registerVisitor({{"Edit2", QStringLiteral("甲")}});
    d.registerVisitor({{"Edit2", QStringLiteral("乙")}});
    // Selects the first entry, so the leave and delete actions act on the first visitor.
    d.selectEntry(0);
    d.platform.clock = at(2004, 6, 8, 17, 5, 9);
    action("N2")->trigger();
    EXPECT_EQ(d.entryTexts(0)[14], QStringLiteral("离开时间:17:05:09"));
    d.platform.clock = at(2004, 6, 8, 18, 0, 0);
    // Triggering the leave action a second time overwrites the departure line instead of keeping
    // the first time.
    action("N2")->trigger();
    EXPECT_EQ(d.entryTexts(0)[14], QStringLiteral("离开时间:18:00:00")) << "marking again replaces the time";
    // Delete removes the selected entry without asking. The second visitor then moves to index 0.
    action("N5")->trigger();
    ASSERT_EQ(d.tree()->topLevelItemCount(), 1);
    EXPECT_EQ(d.entryTexts(0)[0], QStringLiteral("访客姓名:乙"));
    EXPECT_TRUE(d.platform.shown.empty()) << "no confirmation";
}

TEST_F(DeskTest, ExitHotSpotAndDragging)
{
    Tmainform &m = *d.mainform;
    const QPoint start = m.pos();
    // A left press at (100,50) followed by a move to (130,70) shifts the window by the same offset
    // of (30,20).
    m.Image1MouseDown(Qt::LeftButton, 100, 50);
    m.Image1MouseMove(130, 70);
    EXPECT_EQ(m.pos(), start + QPoint(30, 20));
    // Releasing the button ends the drag, so the later move must leave the window where it is.
    m.Image1MouseUp(Qt::LeftButton, 130, 70);
    m.Image1MouseMove(200, 200);
    EXPECT_EQ(m.pos(), start + QPoint(30, 20)) << "no drag after release";

    // An entry is registered before the exit cases run.
    d.registerVisitor();
    struct Case {
        Qt::MouseButton button;
        int x, y;
        bool asks;
    } cases[] = {{Qt::LeftButton, 766, 20, false}, {Qt::LeftButton, 779, 36, false}, {Qt::RightButton, 779, 20, false},
                 {Qt::LeftButton, 767, 5, true},   {Qt::LeftButton, 791, 35, true}};
    for (const Case &c : cases) {
        // Clears the recorded dialogs, so each case is judged only on its own click.
        d.platform.clearShown();
        m.Image1MouseDown(c.button, c.x, c.y);
        m.Image1MouseUp(c.button, c.x, c.y);
        EXPECT_EQ(!d.platform.shown.empty(), c.asks) << c.x << "," << c.y;
        // In every case the window must still be open after the click.
        EXPECT_TRUE(m.isVisible());
    }
}

} // namespace
