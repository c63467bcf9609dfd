// Who is inside: the on-site list made from the visit list (its rows, its pages read back from
// the PDF), the count on its button, and visitors who stay too long drawn in red.
#include "Desk.h"
#include "PdfText.h"

#include "data/CipherDb.h"
#include "model/OnSite.h"
#include "desk/OnSiteList.h"
#include "model/VisitEntry.h"
#include "desktop/Printer.h"
#include "report/ReportPreview.h"
#include "settings/IniFile.h"

#include <QDir>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

// Layout sizes are in millimetres and PDF word boxes in points (72 per inch, 25.4 mm per inch), so
// dividing a coordinate by this gives millimetres; 10 mm is about 28.35 points.
constexpr double kPointsPerMm = 72.0 / 25.4;

// Seconds default to zero, so at(2004, 6, 9, 2, 0) is 02:00:00 on 9 June.
QDateTime at(int y, int mo, int d, int h, int mi, int s = 0) { return QDateTime(QDate(y, mo, d), QTime(h, mi, s)); }

// Brace initialisation fills the fields in this order, so {"甲", "2004-06-08", "13:00:00"} sets
// name, date and arrival. Leaving defaults to entry::kNotLeft, the not-yet-gone value, so a Visit
// that sets only those three is a visitor still inside.
struct Visit {
    QString name = {}, date = {}, arrival = {}, leaving = entry::kNotLeft;
    QString organisation = {}, companions = {}, department = {}, visited = {}, plate = {}, docNumber = {};
};

// An entry of the visit list, read from its top-level text and fifteen lines.
VisitEntry entryOf(const Visit &v)
{
    // Every line starts empty; only the nine lines a visit sets are filled, and the others (such
    // as entry::Serial) stay blank.
    QStringList values(entry::kLines);
    values[entry::Date] = v.date;
    values[entry::Organisation] = v.organisation;
    values[entry::DocNumber] = v.docNumber;
    values[entry::Plate] = v.plate;
    values[entry::Companions] = v.companions;
    values[entry::VisitedPerson] = v.visited;
    values[entry::Department] = v.department;
    values[entry::Arrival] = v.arrival;
    values[entry::Leaving] = v.leaving;
    // The name is prefixed with its label. Each line is rendered by entry::lineText from its index
    // and value, so the list has 1 + kLines texts, the same shape entryTexts gives for a tree
    // entry.
    QStringList texts{entry::kNameLabel + v.name};
    for (int i = 0; i < entry::kLines; ++i)
        texts << entry::lineText(i, values[i]);
    return VisitEntry::fromTexts(texts);
}

TEST(OnSiteRows, VisitorsStillInsideInListOrderNumberedFromOne)
{
    const std::vector<VisitEntry> list{
        entryOf({"张三", "2004-06-08", "23:50:00", entry::kNotLeft, "华北电力公司", "李四", "保卫处", "王五", "京A12345",
                 "110101199001011234"}),
        entryOf({"赵六", "2004-06-08", "23:55:10", "23:58:00", "电力公司", "", "办公室", "钱七", "", "110101198001010011"}),
        // Registered after midnight.
        entryOf({"孙八", "2004-06-09", "00:10:00", entry::kNotLeft, "", "", "办公室", "钱七", "", "A1234567"}),
    };
    // Two of the three have no leaving time; 赵六 left at 23:58.
    EXPECT_EQ(onsite::countOnSite(list), 2);
    // Rows come only for visitors inside, numbered by their place among them: 孙八 is third in the
    // list but "2". The cells are number, name, organisation, companions, department, visited
    // person, date and arrival joined by a space, plate, document number, and the overdue mark
    // (empty without a time).
    const std::vector<report::Cells> plain = onsite::listRows(list, false);
    ASSERT_EQ(plain.size(), 2u);
    EXPECT_EQ(plain[0], (report::Cells{"1", "张三", "华北电力公司", "李四", "保卫处", "王五", "2004-06-08 23:50:00", "京A12345",
                                       "110101199001011234", ""}));
    EXPECT_EQ(plain[1], (report::Cells{"2", "孙八", "", "", "办公室", "钱七", "2004-06-09 00:10:00", "", "A1234567", ""}));

    // In these two cases the 18-character number keeps its first 6 and last 4 characters, and the
    // 8-character one keeps 2 and 2.
    std::vector<report::Cells> masked = onsite::listRows(list, true);
    ASSERT_EQ(masked.size(), 2u);
    EXPECT_EQ(masked[0][8], QStringLiteral("110101********1234"));
    EXPECT_EQ(masked[1][8], QStringLiteral("A1****67"));
    // The whole number is put back so the remaining nine cells can be compared in one step.
    masked[0][8] = plain[0][8];
    EXPECT_EQ(masked[0], plain[0]) << "only the document number is masked";

    // At 02:00 with two hours allowed, the visitor in since 23:50 is overdue, the one since 00:10 not.
    const QDateTime now = at(2004, 6, 9, 2, 0);
    // Passing a time and an hour limit fills cell 9. 23:50 to 02:00 next day is 2 h 10 min, more
    // than 2 h; 00:10 to 02:00 is 1 h 50 min.
    const std::vector<report::Cells> marked = onsite::listRows(list, false, now, 2);
    ASSERT_EQ(marked.size(), 2u);
    EXPECT_EQ(marked[0][9], QStringLiteral("超时"));
    EXPECT_EQ(marked[1][9], QString());
    EXPECT_EQ(onsite::countOverdue(list, now, 2), 1);
    // A limit of zero counts nobody, however long they have stayed.
    EXPECT_EQ(onsite::countOverdue(list, now, 0), 0);

    // A list holding only the visitor who left gives no rows at all.
    EXPECT_TRUE(onsite::listRows({list[1]}, false).empty());
    // The count appears in parentheses only when it is above zero.
    EXPECT_EQ(onsite::buttonCaption(2), QStringLiteral("在场人员(2)"));
    EXPECT_EQ(onsite::buttonCaption(0), QStringLiteral("在场人员"));
}

TEST(OnSiteRule, OverdueOnlyMoreThanTheHoursAfterArrivalDatesCounted)
{
    struct Case {
        const char *what;
        int hours;
        Visit visit;
        QDateTime now;
        bool overdue;
    };
    // Both visits fill name, date and arrival; leaving keeps its not-left default.
    const Visit afternoon{"甲", "2004-06-08", "13:00:00"};
    const Visit lateEvening{"乙", "2004-06-08", "23:30:00"};
    // The limit is strictly "more than": exactly 2 h is not overdue, 2 h and one second is. The
    // arrival date counts too: 13:00 on the 8th to 09:00 on the 9th is 20 h, though 09:00 is
    // earlier in the day. An empty date, a leaving time, or a limit of zero or below never marks.
    const Case cases[] = {
        {"off", 0, afternoon, at(2004, 6, 12, 13, 0), false},
        {"negative is off", -2, afternoon, at(2004, 6, 12, 13, 0), false},
        {"1 h 59 min", 2, afternoon, at(2004, 6, 8, 14, 59), false},
        {"exactly 2 h", 2, afternoon, at(2004, 6, 8, 15, 0), false},
        {"2 h and a second", 2, afternoon, at(2004, 6, 8, 15, 0, 1), true},
        {"2 h 1 min", 2, afternoon, at(2004, 6, 8, 15, 1), true},
        {"across midnight, 1 h 59 min", 2, lateEvening, at(2004, 6, 9, 1, 29), false},
        {"across midnight, 2 h 1 min", 2, lateEvening, at(2004, 6, 9, 1, 31), true},
        {"earlier time of day on a later date", 2, afternoon, at(2004, 6, 9, 9, 0), true},
        {"gone", 2, {"丙", "2004-06-08", "13:00:00", "13:30:00"}, at(2004, 6, 9, 9, 0), false},
        {"arrival unreadable", 2, {"丁", "", "13:00:00"}, at(2004, 6, 9, 9, 0), false},
    };
    // Each failing case is reported by its `what`.
    for (const Case &c : cases)
        EXPECT_EQ(onsite::isOverdue(entryOf(c.visit), c.now, c.hours), c.overdue) << c.what;
}

TEST(OnSiteListLayout, CountFollowsTheLastRowOrTakesAPageOfItsOwn)
{
    OnSiteListLayout layout;
    // 24 rows fit on the first page and 25 on later ones; the count needs 10 mm below the last.
    const std::pair<int, int> pages[] = {{0, 1}, {1, 1}, {23, 1}, {24, 2}, {25, 2}, {48, 2}, {49, 3}};
    for (const auto &[rows, expected] : pages)
        EXPECT_EQ(layout.pagesFor(rows), expected) << rows;

    // 24 rows: the count alone on page 2, without column headers.
    std::vector<report::Cells> cells;
    // Only the number and name cells are filled; the rest of each row stays absent.
    for (int i = 1; i <= 24; ++i)
        cells.push_back({QString::number(i), QStringLiteral("访客%1").arg(i)});
    report::RowList rows(cells);
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("list.pdf"));
    {
        QPdfWriter writer(pdf);
        report::BandedLayout::setUpPage(writer);
        // render returns the number of pages it drew.
        EXPECT_EQ(layout.render(writer, rows), 2);
    }
    const PdfText text = readPdfText(pdf);
    ASSERT_EQ(text.pages, 2);
    // A word that is not found gives page 0, so a missing word fails the page checks instead of
    // crashing.
    const auto pageOf = [&](const QString &word) { return text.find(word) ? text.find(word)->page : 0; };
    EXPECT_EQ(pageOf(QStringLiteral("访客24")), 1);
    EXPECT_EQ(pageOf(QStringLiteral("在场人数合计:")), 2);
    // The 序号 caption is counted on every page; one means page 2, which holds only the count, has
    // no column headers.
    int headers = 0;
    for (const PdfWord &w : text.words)
        headers += w.text == QStringLiteral("序号");
    EXPECT_EQ(headers, 1) << "headers head pages with rows only";
}

// Long values wrap within their column at the size of the rest of the list, in at most two lines;
// what even a readably narrowed pair of lines cannot hold is cut with "…", never run into the next column.
TEST(OnSiteListLayout, LongValuesWrapInTheirColumnsAtAReadableSize)
{
    // Cell is the index into a row; left and width are millimetres from the frame's left edge, to
    // which 10 mm is added further down.
    struct Column {
        int cell;
        double left, width;
    };
    // Offsets match the captions 访客姓名 at 18 mm and 访客单位 at 37 mm, checked in the desk test below.
    const Column name{1, 18, 18}, organisation{2, 37, 36};
    const QString longName = QStringLiteral("阿卜杜热合曼买买提明");               // 10 characters
    const QString company = QStringLiteral("内蒙古自治区呼和浩特市赛罕区第二建筑工程有限公司"); // 24
    const QString endless = QString(QStringLiteral("华北电力公司")).repeated(6);         // 36
    const struct {
        const char *what;
        Column column;
        QString text;
        bool whole;
    } cases[] = {
        {"a long visitor name", name, longName, true},
        {"a 24-character company", organisation, company, true},
        {"more than two narrowed lines hold", organisation, endless, false},
    };
    std::vector<report::Cells> cells;
    // Each case becomes a full ten-cell row with just its column replaced. Only the first row
    // carries the overdue mark, so that cell is drawn too.
    for (const auto &c : cases) {
        report::Cells row{QString::number(cells.size() + 1), QStringLiteral("张三"), QStringLiteral("电力公司"), QStringLiteral("李四"),
                          QStringLiteral("保卫处"),  QStringLiteral("王五"), QStringLiteral("2004-06-08 23:50:00"), QStringLiteral("京A12345"),
                          QStringLiteral("110101********1234"), cells.empty() ? QStringLiteral("超时") : QString()};
        row[std::size_t(c.column.cell)] = c.text;
        cells.push_back(row);
    }
    report::RowList rows(cells);
    // Kept beside the screenshots, to be looked at.
    QDir().mkpath(QStringLiteral(GATE_BINARY_DIR "/screenshots"));
    const QString pdf = QStringLiteral(GATE_BINARY_DIR "/screenshots/onsite-long-values.pdf");
    {
        QPdfWriter writer(pdf);
        report::BandedLayout::setUpPage(writer);
        // Three rows fit on one page; any other count stops the test before reading.
        ASSERT_EQ(OnSiteListLayout().render(writer, rows), 1);
    }
    const PdfText text = readPdfText(pdf);
    const PdfWord *caption = text.find(QStringLiteral("访客姓名"));
    ASSERT_NE(caption, nullptr);
    // The caption's height serves as the size every wrapped line must match.
    const double captionHeight = caption->yMax - caption->yMin;
    // This is the first row's band top: the same sum the desk test below uses for the first row,
    // without its 1.4 mm offset.
    const double rowsTop = 14 + 9.26 + 7.67;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto &c = cases[i];
        SCOPED_TRACE(c.what);
        // Each row band is 10.5 mm high, the same spacing as secondRow in the desk test. A case's
        // band is the i-th one below rowsTop.
        const double top = rowsTop + double(i) * 10.5, left = 10 + c.column.left, right = left + c.column.width;
        std::vector<PdfWord> lines;
        // A word is kept when its box lies wholly inside the band and it starts within the column,
        // allowing 0.6 mm to the left.
        for (const PdfWord &w : text.words)
            if (w.yMin / kPointsPerMm > top && w.yMax / kPointsPerMm < top + 10.5 && w.xMin / kPointsPerMm > left - 0.6
                && w.xMin / kPointsPerMm < right)
                lines.push_back(w);
        // Each wrapped line comes back as a single word, so exactly two words means two lines.
        ASSERT_EQ(lines.size(), 2u) << "two lines";
        EXPECT_GT(lines[1].yMin, lines[0].yMax - 0.5) << "one below the other";
        QString shown;
        for (const PdfWord &w : lines) {
            EXPECT_NEAR(w.xMin / kPointsPerMm, left, 0.6);
            EXPECT_LE(w.xMax / kPointsPerMm, right + 0.3) << "within its column";
            EXPECT_NEAR(w.yMax - w.yMin, captionHeight, 0.5) << "the size of the rest of the list";
            // No narrower than three quarters of a 10-point character.
            EXPECT_GE((w.xMax - w.xMin) / kPointsPerMm / double(w.text.size()), 0.75 * 10 * 25.4 / 72 - 0.05) << w.text.toStdString();
            shown += w.text;
        }
        // A cut value must end with "…", and what comes before it must be how the full text
        // starts.
        if (c.whole) {
            EXPECT_EQ(shown, c.text);
        } else {
            EXPECT_TRUE(shown.endsWith(QStringLiteral("…"))) << shown.toStdString();
            EXPECT_TRUE(c.text.startsWith(shown.chopped(1))) << shown.toStdString();
        }
    }
}

class OnSiteDeskTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Printer::current().reset();
        // The temporary directory must exist before it supplies the printed file's path.
        ASSERT_TRUE(out.isValid());
        printed = out.filePath(QStringLiteral("printed.pdf"));
        Printer::current().setOutputFileName(printed); // the current printer prints to a file
        // The unit name written here appears in the list's heading, checked at 10 + 18.5 mm below.
        ini().writeString(QStringLiteral("LOG"), QStringLiteral("Unit"), QStringLiteral("第一分厂"));
        // The clock is set before signing in, so the desk starts at 23:50 on the 8th.
        d.platform.clock = at(2004, 6, 8, 23, 50);
        d.signIn();
    }
    void TearDown() override { Printer::current().reset(); }
    IniFile ini() { return IniFile(QStringLiteral("sysst.ini")); }
    QToolButton *button() { return child<QToolButton>(d.mainform.get(), "OnSiteButton"); }
    // N2Click stamps the selected entry as gone at the platform clock.
    void markGone(int index)
    {
        d.selectEntry(index);
        d.mainform->N2Click();
    }
    // Three visitors around midnight; the second has left.
    void registerThree()
    {
        // Each visitor is registered at its own clock time, so each arrival differs; the third
        // falls after midnight and is dated the 9th.
        d.platform.clock = at(2004, 6, 8, 23, 50);
        d.registerVisitor({{"Edit2", QStringLiteral("张三")}, {"Edit3", QStringLiteral("华北电力公司")}, {"Edit1", QStringLiteral("李四")},
                           {"ComboBox3", QStringLiteral("保卫处")}, {"Edit7", QStringLiteral("王五")}, {"Ebus", QStringLiteral("京A12345")},
                           {"Edit6", QStringLiteral("110101199001011234")}});
        d.platform.clock = at(2004, 6, 8, 23, 55, 10);
        d.registerVisitor({{"Edit2", QStringLiteral("赵六")}, {"Edit6", QStringLiteral("110101198001010011")}});
        // 赵六 is marked gone at 23:55:10, right after registering, so two of the three stay inside.
        markGone(1);
        d.platform.clock = at(2004, 6, 9, 0, 10);
        d.registerVisitor({{"Edit2", QStringLiteral("孙八")}, {"ComboBox3", QStringLiteral("办公室")}, {"Edit7", QStringLiteral("钱七")},
                           {"Edit6", QStringLiteral("A1234567")}});
    }
    // Runs `open`; the preview it showed, handed to `inside` while shown. False when none was shown.
    bool withList(const std::function<void()> &open, const std::function<void(report::ReportPreview &)> &inside)
    {
        // onModal runs while the modal window is up. A window that is not a preview stops the
        // handler before `shown` is set, so withList returns false.
        bool shown = false;
        d.platform.onModal = [&](QWidget *window) {
            auto *preview = qobject_cast<report::ReportPreview *>(window);
            ASSERT_NE(preview, nullptr);
            EXPECT_EQ(preview->objectName(), QStringLiteral("OnSiteListPreview"));
            EXPECT_EQ(preview->windowTitle(), QStringLiteral("在场人员名单"));
            shown = true;
            inside(*preview);
        };
        open();
        // The hook is cleared so modal windows opened later in the test are not handled here.
        d.platform.onModal = nullptr;
        return shown;
    }

    Desk d;
    QTemporaryDir out;
    QString printed;
};

TEST_F(OnSiteDeskTest, ButtonBesideTheWrittenOnesCountsVisitorsInsideOnEveryChange)
{
    // The geometry is fixed, in the same row as the existing buttons.
    EXPECT_EQ(button()->geometry(), QRect(408, 96, 100, 24));
    QWidget *shift = child<QWidget>(d.mainform.get(), "SpeedButton3");
    EXPECT_LT(button()->geometry().right(), shift->geometry().left()) << "left of 换班, in the same row";
    // The same look: the frame line and the caption's colour as drawn.
    const QImage mine = button()->grab().toImage(), written = shift->grab().toImage();
    // Pixel (0, 12) is the left frame line at mid-height of a 24-pixel button; both buttons must
    // draw it in the same colour.
    EXPECT_EQ(mine.pixel(0, 12), written.pixel(0, 12));
    EXPECT_EQ(QColor(mine.pixel(0, 12)), QColor(160, 190, 230));
    EXPECT_EQ(button()->palette().color(QPalette::ButtonText), shift->palette().color(QPalette::ButtonText));
    EXPECT_EQ(button()->palette().color(QPalette::ButtonText), QColor(Qt::white));
    EXPECT_EQ(button()->text(), QStringLiteral("在场人员"));

    registerThree();
    EXPECT_EQ(button()->text(), QStringLiteral("在场人员(2)")) << "the visitor who left is not counted";
    // Registered with the desk's defaults, the fourth visitor is inside and raises the count to 3.
    d.registerVisitor();
    EXPECT_EQ(button()->text(), QStringLiteral("在场人员(3)"));
    d.selectEntry(3);
    d.mainform->N5Click(); // removed
    EXPECT_EQ(button()->text(), QStringLiteral("在场人员(2)"));
    // 张三 leaves, so only 孙八 is still inside.
    markGone(0);
    EXPECT_EQ(button()->text(), QStringLiteral("在场人员(1)"));
    // After the removal the list is 张三, 赵六, 孙八; index 2 is 孙八, and saving drops him from the list,
    // leaving two entries and nobody inside.
    d.selectEntry(2);
    d.mainform->N3Click(); // saved
    ASSERT_EQ(d.tree()->topLevelItemCount(), 2);
    EXPECT_EQ(button()->text(), QStringLiteral("在场人员"));
    // No message of any kind appeared during these changes.
    EXPECT_TRUE(d.platform.shown.empty()) << d.platform.texts().join(QLatin1Char('|')).toStdString();
}

TEST_F(OnSiteDeskTest, TheButtonAndF9AnywhereInTheWindowOpenTheList)
{
    registerThree();
    // Key clicks reach only the focused widget of the active window, so the window must be active
    // before F9 is tested.
    d.mainform->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(d.mainform.get()));
    const std::pair<const char *, std::function<void()>> ways[] = {
        {"button", [&] { click(button()); }},
        {"F9 in the name box", [&] { QTest::keyClick(child<QWidget>(d.mainform.get(), "Edit2"), Qt::Key_F9); }},
        {"F9 in the duty memo", [&] { QTest::keyClick(child<QWidget>(d.mainform.get(), "Memo2"), Qt::Key_F9); }},
        {"F9 in the visit list", [&] { QTest::keyClick(d.tree(), Qt::Key_F9); }},
    };
    for (const auto &[what, open] : ways) {
        SCOPED_TRACE(what);
        // Each way opens the preview once, with one page for the two visitors inside.
        EXPECT_TRUE(withList(open, [](report::ReportPreview &preview) { EXPECT_EQ(preview.pageCount(), 1); }));
    }
    EXPECT_TRUE(d.platform.shown.empty()) << d.platform.texts().join(QLatin1Char('|')).toStdString();
}

TEST_F(OnSiteDeskTest, ListReadBackFromItsPdfMadeWithTheVisitsTableLocked)
{
    registerThree();
    // The list reads the visit list alone: the visits file may be locked by anything.
    sqlite3 *locker = cipher::openExisting(QStringLiteral("gdata/guestmg.db"), kTablePassword);
    cipher::exec(locker, QStringLiteral("BEGIN EXCLUSIVE"), QStringLiteral("locker"));
    // This clock time becomes the time the list was made, printed after its date.
    d.platform.clock = at(2004, 6, 9, 0, 30, 5);

    struct Case {
        const char *what;
        bool mask;
        bool save; // saved as PDF through the chooser, or printed on the current printer
        QString first, third;
    } cases[] = {{"printed, numbers in full", false, false, "110101199001011234", "A1234567"},
                 {"saved, numbers masked", true, true, "110101********1234", "A1****67"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The mask setting is written and then reloaded, so each case reads its own value.
        ini().writeString(QStringLiteral("PRIVACY"), QStringLiteral("MaskCertCode"), c.mask ? QStringLiteral("1") : QStringLiteral("0"));
        d.mainform->LoadSettings();
        const QString saved = out.filePath(QStringLiteral("saved.pdf"));
        // The chooser returns this path; accepting the printer setup lets the print button write
        // to the fixture's file.
        d.platform.saveAnswers = {saved};
        d.platform.onPrinterSetup = [](QPrinter &) { return true; };
        ASSERT_TRUE(withList([&] { click(button()); }, [&](report::ReportPreview &preview) {
            click(child<QAbstractButton>(&preview, c.save ? "SaveButton" : "PrintButton"));
        }));
        d.platform.onPrinterSetup = nullptr;
        ASSERT_TRUE(d.platform.shown.empty()) << d.platform.texts().join(QLatin1Char('|')).toStdString();
        if (c.save) {
            ASSERT_EQ(d.platform.saveCalls.size(), 1u);
            // The chooser is offered the list's title as the file name.
            EXPECT_EQ(d.platform.saveCalls[0].fileName, QStringLiteral("在场人员名单.pdf"));
        }

        // The PDF is read from wherever this case sent it: the chosen file or the printer's file.
        const PdfText text = readPdfText(c.save ? saved : printed);
        ASSERT_EQ(text.pages, 1);
        const auto word = [&](const QString &w) {
            const PdfWord *found = text.find(w);
            if (!found)
                ADD_FAILURE() << "missing " << w.toStdString() << " in " << text.texts().join(QLatin1Char(' ')).toStdString();
            return found ? *found : PdfWord{};
        };
        const auto left = [](const PdfWord &w) { return w.xMin / kPointsPerMm; };
        const auto top = [](const PdfWord &w) { return w.yMin / kPointsPerMm; };

        EXPECT_NEAR(left(word(QStringLiteral("在场人员名单"))), 92.3, 0.6);
        EXPECT_LT(top(word(QStringLiteral("在场人员名单"))), 14) << "above the frame";
        EXPECT_NEAR(left(word(QStringLiteral("第一分厂"))), 10 + 18.5, 0.6);
        EXPECT_NEAR(left(word(QStringLiteral("制表时间:"))), 10 + 135, 0.6);
        // The time stands about 19.4 mm right of its date's left edge.
        EXPECT_NEAR(left(word(QStringLiteral("00:30:05"))), left(word(QStringLiteral("2004-06-09"))) + 19.4, 1)
            << "the time made, after its date";
        // Column captions sit 2.12 mm below the same sum the rows start from.
        const double headerTop = 14 + 9.26 + 2.12;
        for (const auto &[caption, at] : std::vector<std::pair<QString, double>>{
                 {"序号", 1.5}, {"状态", 9.5}, {"访客姓名", 18}, {"访客单位", 37}, {"随访人员", 74}, {"被访部门", 90},
                 {"被访人", 106}, {"来访时间", 120}, {"车牌号", 140}, {"证件号码", 157}}) {
            const PdfWord w = word(caption);
            EXPECT_NEAR(left(w), 10 + at, 0.6) << caption.toStdString();
            EXPECT_NEAR(top(w), headerTop, 1.2) << caption.toStdString();
        }
        // One row per visitor inside, in list order, each cell under its caption; the arrival's time
        // below its date.
        const double firstRow = 14 + 9.26 + 7.67 + 1.4, secondRow = firstRow + 10.5;
        for (const auto &[cell, column, row] : std::vector<std::tuple<QString, double, double>>{
                 {"1", 1.5, firstRow}, {"张三", 18, firstRow}, {"华北电力公司", 37, firstRow}, {"李四", 74, firstRow},
                 {"保卫处", 90, firstRow}, {"王五", 106, firstRow}, {"2004-06-08", 120, firstRow},
                 {"23:50:00", 120, firstRow + 4.06}, {"京A12345", 140, firstRow}, {c.first, 157, firstRow},
                 {"2", 1.5, secondRow}, {"孙八", 18, secondRow}, {"办公室", 90, secondRow}, {"钱七", 106, secondRow},
                 {c.third, 157, secondRow}}) {
            const PdfWord w = word(cell);
            EXPECT_NEAR(left(w), 10 + column, 0.6) << cell.toStdString();
            EXPECT_NEAR(top(w), row, 1.2) << cell.toStdString();
        }
        // 孙八's arrival time is only checked to be present, not placed.
        EXPECT_TRUE(text.find(QStringLiteral("00:10:00")));
        EXPECT_EQ(text.find(QStringLiteral("超时")), nullptr) << "nobody is overdue when no hours are set";
        EXPECT_EQ(text.find(QStringLiteral("其中超时")), nullptr);
        EXPECT_EQ(text.find(QStringLiteral("赵六")), nullptr) << "the visitor who left";
        EXPECT_EQ(text.find(QStringLiteral("110101198001010011")), nullptr);
        // The form of the first number that this case does not use must not appear anywhere.
        EXPECT_EQ(text.find(c.mask ? QStringLiteral("110101199001011234") : QStringLiteral("110101********1234")), nullptr);
        // The count after the last line.
        const QStringList words = text.texts();
        // The total is the word 在场人数合计: followed by "2" and "人".
        const qsizetype count = words.indexOf(QStringLiteral("在场人数合计:"));
        ASSERT_GE(count, 0);
        EXPECT_EQ(words.mid(count, 3), (QStringList{"在场人数合计:", "2", "人"}));
        EXPECT_GT(top(word(QStringLiteral("在场人数合计:"))), secondRow);
        EXPECT_EQ(word(QStringLiteral("[第一分厂]")).page, 1);
        EXPECT_EQ(words.mid(words.indexOf(QStringLiteral("页号:")), 2), (QStringList{"页号:", "1"}));
        // Both files are removed and the save calls cleared, so the next case reads fresh output
        // and again sees exactly one save.
        QFile::remove(printed);
        QFile::remove(saved);
        d.platform.saveCalls.clear();
    }
    // The lock is released only after both cases have run.
    cipher::exec(locker, QStringLiteral("ROLLBACK"), QStringLiteral("locker"));
    cipher::close(locker);
}

TEST_F(OnSiteDeskTest, NobodyInsideGivesOnePageSayingSo)
{
    // Both fillings run on the same desk in order; the first leaves the list empty, so the second
    // starts from nothing.
    const std::pair<const char *, std::function<void()>> lists[] = {
        {"empty visit list", [] {}},
        {"every visitor gone", [&] {
             d.registerVisitor({{"Edit2", QStringLiteral("张三")}});
             markGone(0);
         }},
    };
    for (const auto &[what, fill] : lists) {
        SCOPED_TRACE(what);
        fill();
        EXPECT_EQ(button()->text(), QStringLiteral("在场人员"));
        ASSERT_TRUE(withList([&] { click(button()); }, [&](report::ReportPreview &preview) {
            EXPECT_EQ(preview.pageCount(), 1);
            EXPECT_FALSE(preview.currentPageImage().isNull());
            // The preview prints its single page to the fixture's file, which is read below.
            EXPECT_EQ(preview.print(), 1);
        }));
        const PdfText text = readPdfText(printed);
        EXPECT_EQ(text.pages, 1);
        EXPECT_NE(text.find(QStringLiteral("在场人员名单")), nullptr);
        EXPECT_NE(text.find(QStringLiteral("当前没有在场人员")), nullptr);
        // Without rows, no column headers are drawn.
        EXPECT_EQ(text.find(QStringLiteral("序号")), nullptr);
        EXPECT_EQ(text.find(QStringLiteral("张三")), nullptr);
        QFile::remove(printed);
    }
}

TEST_F(OnSiteDeskTest, OverdueVisitorsAreMarkedAndCountedOnPaper)
{
    registerThree();
    // The limit lives under ONSITE/OverdueHours and takes effect only after LoadSettings.
    ini().writeInteger(QStringLiteral("ONSITE"), QStringLiteral("OverdueHours"), 2);
    d.mainform->LoadSettings();
    // 02:05: 张三 (in since 23:50) is overdue, 孙八 (since 00:10) is not.
    d.platform.clock = at(2004, 6, 9, 2, 5);
    ASSERT_TRUE(withList([&] { click(button()); }, [](report::ReportPreview &preview) { EXPECT_EQ(preview.print(), 1); }));
    const PdfText text = readPdfText(printed);
    const PdfWord *mark = text.find(QStringLiteral("超时"));
    const PdfWord *overdue = text.find(QStringLiteral("张三")), *inTime = text.find(QStringLiteral("孙八"));
    ASSERT_TRUE(mark && overdue && inTime);
    // The mark stands in the 状态 column at 9.5 mm, on 张三's row.
    EXPECT_NEAR(mark->xMin / kPointsPerMm, 10 + 9.5, 0.6) << "beside the running number";
    EXPECT_NEAR(mark->yMin, overdue->yMin, 1) << "on the overdue visitor's row";
    int marks = 0;
    for (const PdfWord &w : text.words)
        marks += w.text == QStringLiteral("超时");
    EXPECT_EQ(marks, 1);
    const QStringList words = text.texts();
    EXPECT_EQ(words.mid(words.indexOf(QStringLiteral("在场人数合计:")), 3), (QStringList{"在场人数合计:", "2", "人"}));
    // The overdue count follows the total on the same line.
    EXPECT_EQ(words.mid(words.indexOf(QStringLiteral("其中超时")), 3), (QStringList{"其中超时", "1", "人"}));
    const PdfWord *total = text.find(QStringLiteral("在场人数合计:")), *ofThem = text.find(QStringLiteral("其中超时"));
    ASSERT_TRUE(total && ofThem);
    EXPECT_NEAR(ofThem->yMin, total->yMin, 1) << "on the line of the total";
    EXPECT_GT(ofThem->xMin, total->xMax);
}

TEST_F(OnSiteDeskTest, VisitorsInsideTooLongAreRedFromTheClockTickUntilGone)
{
    const auto setHours = [&](int hours) {
        ini().writeInteger(QStringLiteral("ONSITE"), QStringLiteral("OverdueHours"), hours);
        d.mainform->LoadSettings();
    };
    // Red on the entry and each of its lines, or no colour of its own anywhere.
    const auto red = [&](int index) {
        QTreeWidgetItem *e = d.entryAt(index);
        bool all = e->foreground(0).color() == QColor(Qt::red);
        for (int i = 0; i < e->childCount(); ++i)
            all = all && e->child(i)->foreground(0).color() == QColor(Qt::red);
        return all;
    };
    // plain is stricter than "not red": no item may have a foreground set at all.
    const auto plain = [&](int index) {
        QTreeWidgetItem *e = d.entryAt(index);
        bool none = !e->data(0, Qt::ForegroundRole).isValid();
        for (int i = 0; i < e->childCount(); ++i)
            none = none && !e->child(i)->data(0, Qt::ForegroundRole).isValid();
        return none;
    };
    // Timer1Timer recolours the list from the platform clock at the moment of the tick.
    const auto tick = [&](const QDateTime &now) {
        d.platform.clock = now;
        d.mainform->Timer1Timer();
    };

    setHours(2);
    d.platform.clock = at(2004, 6, 8, 23, 30);
    d.registerVisitor({{"Edit2", QStringLiteral("张三")}});
    d.platform.clock = at(2004, 6, 9, 0, 0);
    d.registerVisitor({{"Edit2", QStringLiteral("李四")}});
    // These texts are kept to show that colouring does not change them.
    const QStringList before = d.entryTexts(0);

    // 23:30 to 01:29 next day is 1 h 59 min; 01:31 is 2 h 1 min.
    tick(at(2004, 6, 9, 1, 29));
    EXPECT_TRUE(plain(0)) << "1 h 59 min across midnight";
    tick(at(2004, 6, 9, 1, 31));
    EXPECT_TRUE(red(0)) << "2 h 1 min across midnight";
    EXPECT_TRUE(plain(1));
    EXPECT_EQ(d.entryTexts(0), before) << "the texts stay as they were";
    // 李四 arrived at 00:00, so 01:59 is 1 h 59 min and 02:01 is 2 h 1 min.
    tick(at(2004, 6, 9, 1, 59));
    EXPECT_TRUE(plain(1)) << "1 h 59 min";
    tick(at(2004, 6, 9, 2, 1));
    EXPECT_TRUE(red(1)) << "2 h 1 min";

    // Marking 张三 gone clears the colour at once, without waiting for a tick.
    d.platform.clock = at(2004, 6, 9, 2, 5);
    markGone(0);
    EXPECT_TRUE(plain(0)) << "gone: no longer red, before the next tick";
    EXPECT_TRUE(red(1));
    EXPECT_EQ(button()->text(), QStringLiteral("在场人员(1)"));

    // With the limit at zero, even eleven days later a tick marks nobody, and 李四's red is cleared.
    setHours(0);
    tick(at(2004, 6, 20, 2, 1));
    EXPECT_TRUE(plain(1)) << "0 never marks";
}

} // namespace
