// The query window: queries by period and serial number, showing one entry, both deletions and
// the administrator rule, working on real table files.
#include "Desk.h"

#include "data/CertCode.h"
#include "data/Visits.h"
#include "data/Table.h"
#include "desk/Unit8.h"
#include "platform/LineBreaks.h"
#include "query/Unit7.h"

#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QFile>
#include <QMenu>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTreeView>
#include <gtest/gtest.h>

namespace {

const QString kAdmin = QStringLiteral("qocmswgp");
// The exact confirmation text of a complete deletion, compared whole against what the platform
// showed.
const QString kConfirmAll = QStringLiteral("确定要删除全部查询到的记录？\n    Yes确定 Cancle取消");

// The defaults are shared by every row of the fixture. All fixture visits therefore have the same
// document number, which makes them one visitor in the summary, and all name the picture P11.
struct Visit {
    QString vid, vdate, cometime, name;
    QString guard = QStringLiteral("qocmswgp");
    QString picfname = QStringLiteral("P11");
    QString number = QStringLiteral("110101199001011234");
    QString unit = QStringLiteral("华北电力公司");
    QString leaving = QStringLiteral("未离开");
};

void addVisit(const Visit &v)
{
    VisitRow row;
    row.Vid = v.vid;
    row.Vdate = v.vdate;
    row.Guestname = v.name;
    row.Guestsex = QStringLiteral("男");
    row.Guestaddr = v.unit;
    row.Guestcertkind = QStringLiteral("身份证");
    row.Guestcertcode = v.number;
    row.Guestcarn = QStringLiteral("京A12345");
    row.Guestflowing = QStringLiteral("李四");
    row.Vistname = QStringLiteral("王五");
    row.Vistaddr = QStringLiteral("保卫处");
    row.Vres = QStringLiteral("送货");
    // Stored with CRLF line ends. The record panel is expected to show it with plain line feeds.
    row.Vmemo = linebreaks::toCrlf(QStringLiteral("带入:电脑\n带出:无"));
    row.Cometime = v.cometime;
    row.Leavetime = v.leaving;
    row.Picfname = v.picfname;
    row.Guardname = v.guard;
    VisitStore().append(row);
}

// A visit of day `date` at `time`, serial number made from both as the desk makes it.
Visit visit(const QString &date, const QString &time, const QString &name)
{
    QString t = time;
    // time is const, and QString::replace works in place, so a copy is changed. For example, a
    // time of "12:30:00" becomes "12-30-00" after the date and a hyphen.
    return {date + QLatin1Char('-') + t.replace(QLatin1Char(':'), QLatin1Char('-')), date, time, name};
}

void addLogEntry(const QString &date, const QString &time, const QString &guard, const QString &notes)
{
    // The date text is parsed with the same yyyy-MM-dd format the desk uses.
    DutyLogStore().append(QDate::fromString(date, QStringLiteral("yyyy-MM-dd")), time, guard, notes);
}

QStringList visitNames()
{
    // Guest names in table order, used to see exactly which rows a deletion removed.
    QStringList out;
    for (const auto &row : Desk::rows(layouts::visits()))
        out << row.at(QStringLiteral("Guestname"));
    return out;
}

class QueryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // 2004 is a leap year: February ends on the 29th.
        for (const Visit &v : {visit("2004-01-31", "23:59:59", "一月末"), visit("2004-02-01", "00:00:00", "二月初"),
                               visit("2004-02-15", "12:30:00", "二月中"), visit("2004-02-29", "18:00:01", "二月末"),
                               visit("2004-03-01", "08:00:00", "三月初")})
            addVisit(v);
        // The first entry's notes use CRLF. The duty-log tests expect them shown with a plain line
        // feed.
        addLogEntry("2004-02-01", "08:00:00", "甲", "交班\r\n一切正常");
        addLogEntry("2004-02-02", "08:00:00", "乙", "夜班");
        addLogEntry("2004-02-03", "08:00:00", "丙", "白班");
        d.signIn();
        d.form7->show();
    }
    void TearDown() override
    {
        // Closing the window keeps one test's showing from carrying into the next.
        if (d.form7->isVisible())
            d.form7->close();
    }

    template <class T>
    T *c(const char *name)
    {
        return child<T>(d.form7.get(), name);
    }
    void setPeriod(QDate start, QDate end)
    {
        c<QDateEdit>("DateTimePicker1")->setDate(start);
        c<QDateEdit>("DateTimePicker2")->setDate(end);
    }
    void queryVisits(QDate start, QDate end)
    {
        c<QComboBox>("Ekind")->setCurrentIndex(0);
        click(c<QRadioButton>("RadioButton1"));
        setPeriod(start, end);
        click(c<QAbstractButton>("SpeedButton1"));
    }
    // Unlike queryVisits, this changes neither radio button. The serial-mode test relies on that
    // to query the duty log with the pickers disabled.
    void queryLog(QDate start, QDate end)
    {
        c<QComboBox>("Ekind")->setCurrentIndex(1);
        setPeriod(start, end);
        click(c<QAbstractButton>("SpeedButton1"));
    }
    void querySerial(const QString &vid)
    {
        click(c<QRadioButton>("RadioButton2"));
        retype(c<QLineEdit>("Edit12"), vid);
        click(c<QAbstractButton>("SpeedButton1"));
    }
    QTreeView *tree() { return c<QTreeView>("TreeView1"); }
    int records() { return tree()->model()->rowCount(); }
    // A record node, or with child 0 or 1 its date or guard node.
    QModelIndex node(int record, int child = -1)
    {
        // Top-level rows are records. Child 0 of a record is its date node and child 1 its guard
        // node.
        const QModelIndex r = tree()->model()->index(record, 0);
        return child < 0 ? r : tree()->model()->index(child, 0, r);
    }
    QString nodeText(int record, int child = -1) { return node(record, child).data().toString(); }
    QImage nodeImage(int record, int child = -1, QIcon::Mode mode = QIcon::Normal)
    {
        // Renders the node's icon at 20 x 20 in the given mode, so icons can be compared as
        // images.
        return node(record, child).data(Qt::DecorationRole).value<QIcon>().pixmap(QSize(20, 20), mode).toImage();
    }
    QStringList recordTexts()
    {
        QStringList out;
        for (int i = 0; i < records(); ++i)
            out << nodeText(i);
        return out;
    }
    void selectRecord(int index, int child = -1) { tree()->setCurrentIndex(node(index, child)); }
    QString summary() { return c<QLabel>("SummaryLabel")->text(); }
    QAction *menuItem(const char *name) { return child<QMenu>(d.form7.get(), "PopupMenu1")->findChild<QAction *>(name); }
    void signInAsGuard()
    {
        // Closes the window, adds a user whose role is not administrator, signs in as that user
        // and shows the window again.
        d.form7->close();
        d.addUser(QStringLiteral("guard1"), QStringLiteral("1234"), QStringLiteral("门警值班员"));
        d.signIn(QStringLiteral("guard1"), QStringLiteral("1234"));
        ASSERT_FALSE(d.session.user().isAdministrator());
        d.form7->show();
    }

    Desk d;
};

TEST_F(QueryTest, WindowAndControlsAtTheirWrittenPlaces)
{
    TForm7 &f = *d.form7;
    EXPECT_EQ(f.windowTitle(), QStringLiteral("登记查询"));
    EXPECT_EQ(f.frameGeometry(), QRect(208, 20, 768, 610)); // the written size is the outer one
    const std::vector<std::pair<const char *, QRect>> places{
        {"RadioButton1", {32, 48, 121, 17}},   {"RadioButton2", {144, 48, 129, 17}}, {"Ekind", {32, 96, 97, 23}},
        {"DateTimePicker1", {136, 96, 121, 23}}, {"DateTimePicker2", {264, 96, 121, 23}}, {"Edit12", {392, 96, 185, 21}},
        {"SpeedButton1", {584, 92, 49, 24}},   {"SpeedButton2", {640, 92, 97, 24}}, {"TreeView1", {31, 160, 274, 265}},
        {"Panel2", {32, 448, 273, 121}},       {"Memo2", {10, 24, 247, 81}},        {"Panel1", {328, 160, 409, 409}},
        {"Edit8", {16, 24, 241, 21}},          {"Edit13", {16, 63, 81, 21}},        {"Edit11", {104, 63, 81, 21}},
        {"Edit3", {16, 102, 129, 21}},         {"Edit2", {152, 102, 65, 21}},       {"Edit9", {224, 102, 33, 21}},
        {"Edit10", {16, 142, 89, 21}},         {"Edit6", {112, 142, 145, 21}},      {"Edit5", {16, 182, 161, 21}},
        {"Edit7", {184, 182, 73, 21}},         {"Edit1", {16, 222, 161, 21}},       {"Edit16", {184, 222, 129, 21}},
        {"Edit4", {16, 261, 377, 21}},         {"Memo1", {16, 312, 377, 81}},       {"Panel3", {266, 23, 134, 100}},
        {"Image2", {0, 0, 134, 100}},          {"SpeedButton8", {112, 72, 18, 18}},
    };
    // Each rectangle is relative to the widget's parent. Memo2 lies inside Panel2, and Image2 and
    // SpeedButton8 lie inside Panel3.
    for (const auto &[name, rect] : places)
        EXPECT_EQ(child<QWidget>(&f, name)->geometry(), rect) << name;

    EXPECT_TRUE(c<QRadioButton>("RadioButton1")->isChecked());
    EXPECT_EQ(c<QComboBox>("Ekind")->currentText(), QStringLiteral("来访登记"));
    EXPECT_EQ(c<QComboBox>("Ekind")->count(), 2);
    EXPECT_EQ(c<QComboBox>("Ekind")->itemText(1), QStringLiteral("值班日志"));
    EXPECT_FALSE(c<QComboBox>("Ekind")->isEditable());
    EXPECT_FALSE(c<QLineEdit>("Edit12")->isEnabled());
    for (QDateEdit *picker : {c<QDateEdit>("DateTimePicker1"), c<QDateEdit>("DateTimePicker2")}) {
        EXPECT_EQ(picker->displayFormat(), QStringLiteral("yyyy-MM-dd"));
        EXPECT_EQ(picker->minimumDate(), QDate(2003, 1, 1));
        // A date below the minimum is clamped to the minimum, not refused.
        picker->setDate(QDate(2002, 12, 31));
        EXPECT_EQ(picker->date(), QDate(2003, 1, 1)) << "no date before 2003-01-01";
        EXPECT_TRUE(picker->calendarPopup());
    }
    EXPECT_EQ(tree()->indentation(), 35);
    EXPECT_EQ(tree()->toolTip(), QStringLiteral("点击鼠标右键选择删除记录"));
    EXPECT_EQ(tree()->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_EQ(menuItem("N1")->text(), QStringLiteral("选择删除(单条记录)"));
    EXPECT_TRUE(menuItem("N4")->isSeparator());
    EXPECT_EQ(menuItem("N2")->text(), QStringLiteral("完全删除!(全部查询记录)!"));
    for (QLineEdit *box : {c<QLineEdit>("Edit8"), c<QLineEdit>("Edit13"), c<QLineEdit>("Edit2"), c<QLineEdit>("Edit4")})
        EXPECT_TRUE(box->isReadOnly());
    EXPECT_TRUE(c<QPlainTextEdit>("Memo1")->isReadOnly());
    EXPECT_TRUE(c<QPlainTextEdit>("Memo2")->isReadOnly());
    EXPECT_EQ(c<QAbstractButton>("SpeedButton8")->toolTip(), QStringLiteral("证件图片放大显示"));
}

TEST_F(QueryTest, PeriodQueryIncludesBothEndsInTableOrderWithThreeNodesPerRow)
{
    queryVisits(QDate(2004, 2, 1), QDate(2004, 2, 29));
    // Visit results set ResultKind to 1. Duty-log results set it to 0, as the serial-mode test
    // shows.
    EXPECT_EQ(d.form7->ResultKind, 1);
    EXPECT_EQ(c<QLabel>("Label1")->text(), QStringLiteral("查询结果树:来访"));
    ASSERT_EQ(recordTexts(), (QStringList{"来访记录0", "来访记录1", "来访记录2"}));
    // Each record node has exactly two children, the date and the guard. With the record itself
    // that makes three nodes per row.
    ASSERT_EQ(tree()->model()->rowCount(node(0)), 2);
    EXPECT_EQ(nodeText(0, 0), QStringLiteral("日期:2004-02-01/00:00:00"));
    EXPECT_EQ(nodeText(0, 1), QStringLiteral("门警值班:qocmswgp"));
    EXPECT_EQ(nodeText(2, 0), QStringLiteral("日期:2004-02-29/18:00:01"));
    EXPECT_FALSE(tree()->isExpanded(node(0)));
    // Three distinct 20 x 20 images: record, date, guard.
    const QImage images[] = {nodeImage(0), nodeImage(0, 0), nodeImage(0, 1)};
    for (const QImage &image : images)
        EXPECT_EQ(image.size(), QSize(20, 20));
    EXPECT_EQ(nodeImage(0, 0, QIcon::Selected), images[1]) << "a selected node keeps its image";
    EXPECT_NE(images[0], images[1]);
    EXPECT_NE(images[1], images[2]);

    // Every query starts numbering again, and the tree holds only its own rows.
    queryVisits(QDate(2004, 2, 29), QDate(2004, 3, 1));
    EXPECT_EQ(recordTexts(), (QStringList{"来访记录0", "来访记录1"}));
    queryLog(QDate(2004, 2, 2), QDate(2004, 2, 3));
    EXPECT_EQ(recordTexts(), (QStringList{"日志记录0", "日志记录1"}));
    EXPECT_EQ(nodeText(0, 0), QStringLiteral("日期:2004-02-02/08:00:00"));
    EXPECT_EQ(nodeText(0, 1), QStringLiteral("门警值班:乙"));
    EXPECT_TRUE(d.platform.shown.empty());
}

TEST_F(QueryTest, StartAfterEndFindsNothingQuietly)
{
    // A start after the end gives an empty tree for both kinds and shows no box.
    queryVisits(QDate(2004, 2, 29), QDate(2004, 2, 1));
    EXPECT_EQ(records(), 0);
    queryLog(QDate(2004, 2, 3), QDate(2004, 2, 1));
    EXPECT_EQ(records(), 0);
    EXPECT_TRUE(d.platform.shown.empty());
}

TEST_F(QueryTest, DutyLogAfterSerialNumberModeUsesTheDisabledPickers)
{
    // Serial mode disables both pickers and enables the serial box.
    click(c<QRadioButton>("RadioButton2"));
    EXPECT_FALSE(c<QDateEdit>("DateTimePicker1")->isEnabled());
    EXPECT_FALSE(c<QDateEdit>("DateTimePicker2")->isEnabled());
    EXPECT_TRUE(c<QLineEdit>("Edit12")->isEnabled());
    c<QComboBox>("Ekind")->setCurrentIndex(1);
    click(c<QRadioButton>("RadioButton2")); // choosing it again puts the kind back on visits
    EXPECT_EQ(c<QComboBox>("Ekind")->currentText(), QStringLiteral("来访登记"));

    retype(c<QLineEdit>("Edit12"), QStringLiteral("2004-02-15-12-30-00"));
    // The serial typed in Edit12 plays no part. The duty-log query uses the dates set on the
    // disabled pickers and finds the two entries of those days.
    queryLog(QDate(2004, 2, 1), QDate(2004, 2, 2));
    EXPECT_EQ(d.form7->ResultKind, 0);
    EXPECT_EQ(c<QLabel>("Label1")->text(), QStringLiteral("查询结果树:日志"));
    EXPECT_EQ(recordTexts(), (QStringList{"日志记录0", "日志记录1"}));

    click(c<QRadioButton>("RadioButton1"));
    EXPECT_TRUE(c<QDateEdit>("DateTimePicker1")->isEnabled());
    EXPECT_FALSE(c<QLineEdit>("Edit12")->isEnabled());
}

TEST_F(QueryTest, SerialNumberQueryFindsTheFirstMatchOrNothing)
{
    // The copy has the same serial number and comes after the original in table order.
    addVisit(visit("2004-02-15", "12:30:00", "同号第二")); // same serial number, later in the table
    querySerial(QStringLiteral("2004-02-15-12-30-00"));
    ASSERT_EQ(recordTexts(), QStringList{"来访记录0"});
    selectRecord(0);
    EXPECT_EQ(c<QLineEdit>("Edit2")->text(), QStringLiteral("二月中"));

    // An unknown serial and an empty one both find nothing, and each such query also clears the
    // record panel.
    for (const QString &absent : {QStringLiteral("2004-02-15-12-30-01"), QString()}) {
        querySerial(absent);
        EXPECT_EQ(records(), 0) << absent.toStdString();
        EXPECT_TRUE(c<QLineEdit>("Edit2")->text().isEmpty()) << "a visit query empties the record panel";
    }
    EXPECT_TRUE(d.platform.shown.empty());
}

TEST_F(QueryTest, ApostropheInSerialNumberShowsTheEnginesErrorAfterClearing)
{
    queryVisits(QDate(2004, 2, 1), QDate(2004, 2, 29));
    c<QComboBox>("Ekind")->setCurrentIndex(1);
    // This duty-log query sets the label and ResultKind to the log, so the checks below show that
    // the failed serial query switched them back to visits.
    click(c<QAbstractButton>("SpeedButton1")); // a duty-log query: the kind changes
    // The quote makes the engine refuse the query. One error box appears, the tree is empty and
    // the table still holds all five visits.
    querySerial(QStringLiteral("2004'"));
    ASSERT_EQ(d.platform.shown.size(), 1u);
    EXPECT_EQ(d.platform.shown[0].kind, ShownMessage::Error);
    EXPECT_FALSE(d.platform.shown[0].text.isEmpty());
    EXPECT_EQ(c<QLabel>("Label1")->text(), QStringLiteral("查询结果树:来访"));
    EXPECT_EQ(d.form7->ResultKind, 1);
    EXPECT_EQ(records(), 0);
    EXPECT_EQ(visitNames().size(), 5);
}

TEST_F(QueryTest, ChoosingARecordShowsTheVisitAndItsPicture)
{
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(qRgb(0, 128, 255));
    // Saved as PNG under the fixture's picture name P11, which has no extension.
    ASSERT_TRUE(picture.save(QStringLiteral("syspic/P11"), "PNG"));
    queryVisits(QDate(2004, 2, 1), QDate(2004, 2, 29));
    selectRecord(1);
    const std::vector<std::pair<QLineEdit *, QString>> boxes{
        {c<QLineEdit>("Edit8"), "2004-02-15-12-30-00"}, {c<QLineEdit>("Edit13"), "12:30:00"}, {c<QLineEdit>("Edit11"), "未离开"},
        {c<QLineEdit>("Edit3"), "华北电力公司"},         {c<QLineEdit>("Edit2"), "二月中"},     {c<QLineEdit>("Edit9"), "男"},
        {c<QLineEdit>("Edit10"), "身份证"},              {c<QLineEdit>("Edit6"), "110101199001011234"}, {c<QLineEdit>("Edit5"), "保卫处"},
        {c<QLineEdit>("Edit7"), "王五"},                 {c<QLineEdit>("Edit1"), "李四"},       {c<QLineEdit>("Edit16"), "京A12345"},
        {c<QLineEdit>("Edit4"), "送货"}};
    for (const auto &[box, text] : boxes)
        EXPECT_EQ(box->text(), text) << box->objectName().toStdString();
    EXPECT_EQ(c<QPlainTextEdit>("Memo1")->toPlainText(), QStringLiteral("带入:电脑\n带出:无"));
    // Converted before comparing, because the loaded picture may come back in another pixel
    // format.
    EXPECT_EQ(d.form7->shownPicture().convertToFormat(QImage::Format_RGB32), picture);
    EXPECT_FALSE(c<QLabel>("Image2")->pixmap().isNull());

    // Date and guard nodes leave the panel alone.
    selectRecord(0, 0);
    selectRecord(0, 1);
    EXPECT_EQ(c<QLineEdit>("Edit2")->text(), QStringLiteral("二月中"));

    // Enlarging hands the shown picture to a fresh viewer.
    QImage inViewer;
    // Called when the platform shows a modal window. The viewer's picture is read while that
    // window is open.
    d.platform.onModal = [&](QWidget *w) {
        if (auto *viewer = qobject_cast<TForm8 *>(w))
            inViewer = viewer->picture();
    };
    click(c<QAbstractButton>("SpeedButton8"));
    EXPECT_EQ(inViewer.convertToFormat(QImage::Format_RGB32), picture);

    // Without its file the picture area is empty, silently.
    ASSERT_TRUE(QFile::remove(QStringLiteral("syspic/P11")));
    selectRecord(2);
    EXPECT_EQ(c<QLineEdit>("Edit2")->text(), QStringLiteral("二月末"));
    EXPECT_TRUE(d.form7->shownPicture().isNull());
    EXPECT_TRUE(c<QLabel>("Image2")->pixmap().isNull());
    EXPECT_TRUE(d.platform.shown.empty());
}

TEST_F(QueryTest, ChoosingADutyLogRecordShowsItsNotes)
{
    queryLog(QDate(2004, 2, 1), QDate(2004, 2, 3));
    selectRecord(0);
    EXPECT_EQ(c<QPlainTextEdit>("Memo2")->toPlainText(), QStringLiteral("交班\n一切正常"));
    // Selecting a child of another record leaves the notes of the last selected record in place.
    // Only the record node changes them.
    selectRecord(2, 1);
    EXPECT_EQ(c<QPlainTextEdit>("Memo2")->toPlainText(), QStringLiteral("交班\n一切正常"));
    selectRecord(2);
    EXPECT_EQ(c<QPlainTextEdit>("Memo2")->toPlainText(), QStringLiteral("白班"));
}

TEST_F(QueryTest, RowsWithTheSameKeyShowAndDeleteTheFirst)
{
    addVisit(visit("2004-02-15", "12:30:00", "同刻第二"));
    queryVisits(QDate(2004, 2, 15), QDate(2004, 2, 15));
    ASSERT_EQ(records(), 2);
    // Both nodes share one key, so the second node finds and shows the first matching row.
    selectRecord(1);
    EXPECT_EQ(c<QLineEdit>("Edit2")->text(), QStringLiteral("二月中")) << "the second node shows the first row";

    click(c<QRadioButton>("RadioButton1")); // nothing typed anywhere changes what a deletion reaches
    // The deletion removes the first row with the selected node's key and drops that node. The
    // remaining node is numbered 0.
    menuItem("N1")->trigger();
    EXPECT_EQ(visitNames(), (QStringList{"一月末", "二月初", "二月末", "三月初", "同刻第二"}));
    ASSERT_EQ(recordTexts(), QStringList{"来访记录0"});

    // The remaining node's key now finds the other row.
    selectRecord(0);
    EXPECT_EQ(c<QLineEdit>("Edit2")->text(), QStringLiteral("同刻第二"));
    menuItem("N1")->trigger();
    EXPECT_EQ(visitNames(), (QStringList{"一月末", "二月初", "二月末", "三月初"}));
    EXPECT_EQ(records(), 0);

    // Deleting on a node whose row is gone removes only the node; on a date node nothing happens.
    addLogEntry("2004-02-01", "08:00:00", "甲", "重复");
    queryLog(QDate(2004, 2, 1), QDate(2004, 2, 1));
    ASSERT_EQ(records(), 2);
    selectRecord(0, 0);
    menuItem("N1")->trigger();
    EXPECT_EQ(records(), 2);
    selectRecord(0);
    menuItem("N1")->trigger();
    selectRecord(0);
    menuItem("N1")->trigger();
    EXPECT_EQ(Desk::rows(layouts::dutyLog()).size(), 2u);
    EXPECT_EQ(Desk::rows(layouts::dutyLog())[0].at("As"), QStringLiteral("夜班"));
    EXPECT_TRUE(d.platform.shown.empty());
}

TEST_F(QueryTest, CompleteDeletionAfterSerialNumberQueryRemovesOnlyThoseRowsAndNoPicture)
{
    ASSERT_TRUE(QImage(8, 8, QImage::Format_RGB32).save(QStringLiteral("syspic/P11"), "PNG"));
    addVisit(visit("2004-02-15", "12:30:00", "同号第二"));
    querySerial(QStringLiteral("2004-02-15-12-30-00"));
    selectRecord(0);

    // Each confirmation box takes the next answer from this list. false stands for cancel.
    d.platform.confirmAnswers = {false};
    menuItem("N2")->trigger();
    EXPECT_EQ(d.platform.texts(), QStringList{kConfirmAll});
    EXPECT_EQ(d.platform.shown[0].kind, ShownMessage::Confirm);
    EXPECT_EQ(visitNames().size(), 6);
    EXPECT_EQ(records(), 1);

    d.platform.confirmAnswers = {true};
    setPeriod(QDate(2003, 1, 1), QDate(2030, 1, 1)); // the pickers play no part
    // The pickers are set wide, yet only the two rows with the queried serial go, including the
    // one never listed. The picture file they both name stays.
    menuItem("N2")->trigger();
    EXPECT_EQ(visitNames(), (QStringList{"一月末", "二月初", "二月末", "三月初"}));
    EXPECT_EQ(records(), 0);
    EXPECT_TRUE(c<QLineEdit>("Edit2")->text().isEmpty());
    EXPECT_TRUE(QFile::exists(QStringLiteral("syspic/P11")));
}

TEST_F(QueryTest, CompleteDeletionUsesTheLastQueryOfThatKind)
{
    queryVisits(QDate(2004, 2, 1), QDate(2004, 2, 29));
    // This row is added after the period query. The later complete deletion of visits still
    // removes it, together with another row added after the second query, so only the two visits
    // outside the period remain.
    addVisit(visit("2004-02-20", "09:00:00", "查询之后")); // written since, inside the period
    queryLog(QDate(2004, 2, 2), QDate(2004, 2, 2));
    selectRecord(0);
    d.platform.confirmAnswers = {true};
    // After a duty-log query, a complete deletion removes only that day's one entry, from three
    // down to two, and empties the notes memo.
    menuItem("N2")->trigger();
    EXPECT_EQ(Desk::rows(layouts::dutyLog()).size(), 2u);
    EXPECT_EQ(visitNames().size(), 6) << "the duty-log deletion leaves visits alone";
    EXPECT_TRUE(c<QPlainTextEdit>("Memo2")->toPlainText().isEmpty());

    queryVisits(QDate(2004, 2, 1), QDate(2004, 2, 29));
    addVisit(visit("2004-02-21", "09:00:00", "又一个"));
    selectRecord(0);
    d.platform.confirmAnswers = {true};
    menuItem("N2")->trigger();
    EXPECT_EQ(visitNames(), (QStringList{"一月末", "三月初"}));

    // Nothing selected: neither a question nor a deletion.
    queryVisits(QDate(2004, 1, 1), QDate(2004, 12, 31));
    d.platform.clearShown();
    menuItem("N2")->trigger();
    menuItem("N1")->trigger();
    EXPECT_TRUE(d.platform.shown.empty());
    EXPECT_EQ(visitNames().size(), 2);
}

TEST_F(QueryTest, AGuardIsRefusedBothDeletions)
{
    signInAsGuard();
    queryVisits(QDate(2004, 2, 1), QDate(2004, 2, 29));
    selectRecord(0);
    d.platform.confirmAnswers = {true, true};
    menuItem("N1")->trigger();
    menuItem("N2")->trigger();
    // Both menu items show the no-right message. Neither asks for confirmation, so both prepared
    // answers are still queued.
    EXPECT_EQ(d.platform.texts(), (QStringList{kNoRightMessage, kNoRightMessage}));
    EXPECT_EQ(d.platform.shown[0].kind, ShownMessage::Message);
    EXPECT_EQ(visitNames().size(), 5);
    EXPECT_EQ(records(), 3);
    EXPECT_EQ(d.platform.confirmAnswers.size(), 2u) << "no confirmation is asked";
}

TEST_F(QueryTest, ShowingAgainOpensFreshHandlesAndKeepsTheChoices)
{
    click(c<QRadioButton>("RadioButton2"));
    retype(c<QLineEdit>("Edit12"), QStringLiteral("2004-02-15-12-30-00"));
    click(c<QAbstractButton>("SpeedButton1"));
    selectRecord(0);
    ASSERT_FALSE(c<QLineEdit>("Edit2")->text().isEmpty());
    ASSERT_TRUE(d.form7->StoresOpen());
    ASSERT_TRUE(d.form7->LastQuery(TForm7::Visits));

    // Closing releases both table handles and forgets the last visit query.
    d.form7->close();
    EXPECT_FALSE(d.form7->StoresOpen());
    EXPECT_FALSE(d.form7->LastQuery(TForm7::Visits));
    // The clock is set so that the date the pickers take on the next showing can be checked.
    d.platform.clock = QDateTime(QDate(2005, 5, 6), QTime(23, 59));
    // Runs while the window is shown modally from the registration window. The fresh showing has
    // open stores, no query, an empty tree and pickers set to the clock's date. It keeps the
    // serial mode and the typed serial, and resets the label and ResultKind to visits.
    d.platform.onModal = [&](QWidget *) {
        EXPECT_TRUE(d.form7->StoresOpen()) << "both tables opened afresh";
        EXPECT_FALSE(d.form7->LastQuery(TForm7::Visits)) << "a fresh showing carries no query";
        EXPECT_FALSE(d.form7->LastQuery(TForm7::DutyLogEntries));
        EXPECT_EQ(records(), 0);
        EXPECT_TRUE(c<QLineEdit>("Edit2")->text().isEmpty());
        EXPECT_EQ(c<QDateEdit>("DateTimePicker1")->date(), QDate(2005, 5, 6));
        EXPECT_EQ(c<QDateEdit>("DateTimePicker2")->date(), QDate(2005, 5, 6));
        EXPECT_TRUE(c<QRadioButton>("RadioButton2")->isChecked());
        EXPECT_EQ(c<QLineEdit>("Edit12")->text(), QStringLiteral("2004-02-15-12-30-00"));
        EXPECT_EQ(c<QLabel>("Label1")->text(), QStringLiteral("查询结果树:来访"));
        EXPECT_EQ(d.form7->ResultKind, 1);
    };
    click(child<QAbstractButton>(d.mainform.get(), "SpeedButton4")); // 查询 on the registration window
    EXPECT_EQ(d.platform.modalShown, std::vector<QString>{"Form7"});
    EXPECT_FALSE(d.form7->StoresOpen());
}

// ---- The summary line ----

QString summaryOf(int visits, int visitors, int inside)
{
    // The expected text: visits listed, distinct visitors and visitors still inside.
    return QStringLiteral("共 %1 次来访，%2 位访客，仍在场 %3 人").arg(visits).arg(visitors).arg(inside);
}

TEST_F(QueryTest, SummaryCountsVisitsDistinctVisitorsAndThoseStillInside)
{
    struct Visitor {
        QString number, name, unit, leaving = QStringLiteral("未离开");
    };
    // The same card in its 18-character form and its 15-character form. certcode::toEighteen must
    // map the second to the first for them to count as one visitor.
    const QString id18 = QStringLiteral("11010519491231002X");
    const QString old15 = QStringLiteral("110105491231002");
    ASSERT_EQ(certcode::toEighteen(old15), id18) << "the same card in its old form";
    struct Case {
        const char *what;
        std::vector<Visitor> visitors;
        int visits, distinct, inside;
    };
    // With a number, visitors are told apart by number alone, whatever the unit. Lowercase x,
    // spaces, full-width digits and the 15-character form all count as the same card. Without a
    // number, name and unit decide, and a space inside a name does not matter: five rows give
    // three visitors. Only the not-left text or an empty leaving time counts as still inside. Any
    // clock time, even 00:00:00, counts as gone.
    const std::vector<Case> cases{
        {"one number typed in different ways",
         {{id18, "甲", "一厂"}, {"11010519491231002x", "甲", "一厂"}, {"110105 19491231 002X", "甲", "二厂"},
          {"１１０１０５１９４９１２３１００２Ｘ", "甲", "一厂"}, {old15, "甲", "一厂"}},
         5, 1, 5},
        {"passport letters in either case", {{"e12345678", "乙", ""}, {"E12345678", "乙", ""}, {"E12345679", "乙", ""}}, 3, 2, 3},
        {"no number: name and unit tell visitors apart",
         {{"", "张三", "一厂"}, {"", "张三", "二厂"}, {"", "张 三", "一厂"}, {"", "李四", "一厂"}, {"", "张三", "一厂"}},
         5, 3, 5},
        {"a number and the same name without one are two", {{id18, "张三", "一厂"}, {"", "张三", "一厂"}}, 2, 2, 2},
        {"still inside: no leaving time",
         {{"A1", "丙", "", "未离开"}, {"A2", "丁", "", ""}, {"A3", "戊", "", "17:05:00"}, {"A4", "己", "", "00:00:00"},
          {"A5", "庚", "", "23:59:59"}},
         5, 5, 2},
        {"nothing that day", {}, 0, 0, 0},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case &k = cases[i];
        // Each case gets its own day, and its visits are one minute apart from 08:00, so the
        // serial numbers never repeat.
        const QDate day = QDate(2005, 1, 1).addDays(qint64(i));
        for (std::size_t j = 0; j < k.visitors.size(); ++j) {
            const Visitor &v = k.visitors[j];
            Visit row = visit(day.toString(QStringLiteral("yyyy-MM-dd")), QTime(8, 0).addSecs(int(j) * 60).toString(QStringLiteral("hh:mm:ss")),
                              v.name);
            row.number = v.number;
            row.unit = v.unit;
            row.leaving = v.leaving;
            addVisit(row);
        }
        queryVisits(day, day);
        EXPECT_EQ(records(), k.visits) << k.what;
        EXPECT_EQ(summary(), summaryOf(k.visits, k.distinct, k.inside)) << k.what;
    }
    // A period counts every day of it, and visits outside it not at all.
    queryVisits(QDate(2005, 1, 1), QDate(2005, 1, 3));
    // The first three days together give 5 + 3 + 5 = 13 visits, 1 + 2 + 3 = 6 visitors and 13
    // still inside. The numbers do not overlap across those days.
    EXPECT_EQ(summary(), summaryOf(13, 6, 13));
    queryVisits(QDate(2004, 2, 1), QDate(2004, 2, 29)); // the fixture's three, one card, none gone
    EXPECT_EQ(summary(), summaryOf(3, 1, 3));
    EXPECT_TRUE(d.platform.shown.empty());
}

TEST_F(QueryTest, SummaryFollowsDeletionsAndIsEmptyWithoutVisitResults)
{
    EXPECT_TRUE(summary().isEmpty()) << "nothing queried yet";
    Visit gone = visit("2004-02-20", "10:00:00", "已走");
    gone.number = QStringLiteral("A7");
    gone.leaving = QStringLiteral("10:30:00");
    addVisit(gone);
    queryVisits(QDate(2004, 2, 1), QDate(2004, 2, 29));
    // The fixture's three February visits share one number. The added visit has its own number and
    // a leaving time, giving 4 visits, 2 visitors and 3 inside.
    ASSERT_EQ(summary(), summaryOf(4, 2, 3));

    addVisit(visit("2004-02-21", "09:00:00", "查询之后")); // not listed, so not counted
    // Record 3 is the visit that has left, so removing it gives 3, 1, 3. Removing record 0 then
    // gives 2, 1, 2. The visit added after the query is never counted.
    selectRecord(3);
    menuItem("N1")->trigger();
    EXPECT_EQ(summary(), summaryOf(3, 1, 3));
    selectRecord(0);
    menuItem("N1")->trigger();
    EXPECT_EQ(summary(), summaryOf(2, 1, 2));

    queryLog(QDate(2004, 2, 1), QDate(2004, 2, 3));
    EXPECT_TRUE(summary().isEmpty()) << "duty-log results have none";
    selectRecord(0);
    menuItem("N1")->trigger();
    EXPECT_TRUE(summary().isEmpty());

    queryVisits(QDate(2004, 2, 1), QDate(2004, 2, 29));
    // A new query now lists the two remaining fixture visits and the one added after the earlier
    // query.
    EXPECT_EQ(summary(), summaryOf(3, 1, 3));
    selectRecord(0);
    d.platform.confirmAnswers = {true};
    menuItem("N2")->trigger();
    EXPECT_EQ(summary(), summaryOf(0, 0, 0));

    // A serial query counts the one row it lists; once that goes, another row of the same serial
    // number, never listed, is not counted.
    addVisit(visit("2004-03-01", "08:00:00", "同号第二"));
    querySerial(QStringLiteral("2004-03-01-08-00-00"));
    EXPECT_EQ(summary(), summaryOf(1, 1, 1));
    selectRecord(0);
    menuItem("N1")->trigger();
    EXPECT_EQ(summary(), summaryOf(0, 0, 0));

    // A query the engine refuses leaves none, and a new showing starts without one.
    querySerial(QStringLiteral("2004'"));
    EXPECT_TRUE(summary().isEmpty());
    d.platform.clearShown();
    querySerial(QStringLiteral("2004-03-01-08-00-00"));
    ASSERT_FALSE(summary().isEmpty());
    d.form7->close();
    d.form7->show();
    EXPECT_TRUE(summary().isEmpty());
    EXPECT_TRUE(d.platform.shown.empty());
}

TEST_F(QueryTest, SummaryLineFitsInFreeSpace)
{
    QLabel *line = c<QLabel>("SummaryLabel");
    // The label's rectangle in the window's coordinates, compared with every other visible widget
    // except its own ancestors and descendants.
    const QRect place(line->mapTo(d.form7.get(), QPoint(0, 0)), line->size());
    for (QWidget *w : d.form7->findChildren<QWidget *>()) {
        if (w == line || !w->isVisible() || w->isAncestorOf(line) || line->isAncestorOf(w))
            continue;
        const QRect other(w->mapTo(d.form7.get(), QPoint(0, 0)), w->size());
        EXPECT_FALSE(place.intersects(other)) << w->objectName().toStdString();
    }
    EXPECT_TRUE(d.form7->rect().contains(place));
    // Ten years of visits at a busy gate still fit on the line.
    EXPECT_LE(line->fontMetrics().horizontalAdvance(TForm7::SummaryText({9999999, 9999999, 9999999})), line->width());
}

} // namespace
