// The visit report: the checks before it runs, and its pages printed from the preview into a PDF
// and read back word by word with their places.
#include "Desk.h"
#include "PdfText.h"

#include "data/Visits.h"
#include "desktop/Printer.h"
#include "data/Table.h"
#include "report/ReportLayout.h"
#include "report/ReportPreview.h"
#include "query/Unit9.h"
#include "settings/IniFile.h"

#include <QComboBox>
#include <QDateEdit>
#include <QPdfWriter>
#include <QPrinterInfo>
#include <QPrinter>
#include <QRadioButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// The system's printers are those of a print server that is not there, set before anything asks
// for them: the machine's own printers, a default one among them, play no part. The report goes
// to a PDF file wherever a printer is needed.
const bool kNoPrintServer = [] {
    // PRINTER and LPDEST can name a default destination, and CUPS_SERVER points at a socket path
    // that does not exist. This runs during static initialisation, before any test body or printer
    // query. Its result is asserted in WithoutAPrinterTheReportIsNotMade.
    qunsetenv("PRINTER");
    qunsetenv("LPDEST");
    return qputenv("CUPS_SERVER", QByteArrayLiteral("/nonexistent/gate-report-no-cups.sock"));
}();

constexpr double kPointsPerMm = 72.0 / 25.4;
// Message expected when there is no visit query to report on.
const QString kNoVisitQuery = QStringLiteral("没有查询访客登记记录");
// Message expected when the period is longer than the report allows.
const QString kTooLong = QStringLiteral("访客记录时间段超过了6个月\n 请缩小时间范围打印");

// Appends count visits on one date, arriving a minute apart from 08:00:00, all leaving at
// 10:00:00. A count of 0 appends nothing. For example date 2004-02-01 with i = 5 gives time
// 08:05:00 and id "2004-02-01-08-05-00". Names are the prefix plus the index, so "访客" with 70 rows
// runs from 访客0 to 访客69.
void addVisits(const QDate &date, int count, const QString &namePrefix)
{
    const VisitStore visits;
    for (int i = 0; i < count; ++i) {
        const QString time = QTime(8, 0).addSecs(i * 60).toString(QStringLiteral("hh:mm:ss"));
        VisitRow row;
        row.Vid = date.toString(QStringLiteral("yyyy-MM-dd-")) + QString(time).replace(QLatin1Char(':'), QLatin1Char('-'));
        row.Vdate = date.toString(QStringLiteral("yyyy-MM-dd"));
        row.Guestname = namePrefix + QString::number(i);
        row.Guestsex = QStringLiteral("女");
        row.Guestaddr = QStringLiteral("电力公司");
        row.Vistname = QStringLiteral("王五");
        row.Vistaddr = QStringLiteral("保卫处");
        row.Cometime = time;
        row.Leavetime = QStringLiteral("10:00:00");
        row.Guardname = QStringLiteral("qocmswgp");
        visits.append(row);
    }
}

// Every test gets a fresh Desk, signed in with the query form open, and a temporary directory
// whose report.pdf is the printer's output file.
class ReportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Printer::current().reset();
        // A failed ASSERT in SetUp skips the test body.
        ASSERT_TRUE(out.isValid());
        pdf = out.filePath(QStringLiteral("report.pdf"));
        Printer::current().setOutputFileName(pdf); // printing goes to a file
        // The unit name appears in each page's footer as "[第一分厂]".
        IniFile(QStringLiteral("sysst.ini")).writeString(QStringLiteral("LOG"), QStringLiteral("Unit"), QStringLiteral("第一分厂"));
        d.signIn();
        d.form7->show();
    }
    void TearDown() override
    {
        d.form7->close();
        Printer::current().reset();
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
    // Sets the kind and the period, then runs the query with SpeedButton1 so the tree is filled.
    void query(int kind, QDate start, QDate end)
    {
        c<QComboBox>("Ekind")->setCurrentIndex(kind);
        setPeriod(start, end);
        click(c<QAbstractButton>("SpeedButton1"));
    }
    // Presses "查询报表打印"; inside the preview, prints once from it. The pages the preview showed,
    // or -1 when no preview was shown.
    int printReport()
    {
        // The value stays -1 unless the modal hook runs, which only happens when the preview is
        // opened.
        int pages = -1;
        d.platform.onModal = [&](QWidget *window) {
            auto *preview = qobject_cast<report::ReportPreview *>(window);
            ASSERT_NE(preview, nullptr);
            EXPECT_EQ(window->windowTitle(), QStringLiteral("来访统计报表"));
            pages = preview->pageCount();
            preview->print();
        };
        click(c<QAbstractButton>("SpeedButton2"));
        // The hook is cleared so that later modal windows in the test are not taken for the report
        // preview.
        d.platform.onModal = nullptr;
        return pages;
    }

    Desk d;
    QTemporaryDir out;
    QString pdf;
};

TEST_F(ReportTest, ChecksBeforeTheReportRuns)
{
    addVisits(QDate(2004, 1, 1), 1, QStringLiteral("甲"));
    struct Case {
        const char *what;
        int queryKind;          // 0 visits, 1 duty log, -1 no query
        int kindAtPress;        // what Ekind shows at the press
        QDate start, end;       // pickers at the press
        QString message;        // empty: the preview opens
    };
    const QDate jan1(2004, 1, 1);
    // In the leap year 2004, Jan 1 to Jul 5 is 31+29+31+30+31+30+4 = 186 days, the most that is
    // accepted; one day more is refused. A start after the end passes the checks. The last two
    // cases show that the check follows what Ekind shows at the press, not the kind the tree was
    // filled with.
    const Case cases[] = {
        {"empty tree", -1, 0, jan1, jan1, kNoVisitQuery},
        {"186 days", 0, 0, jan1, QDate(2004, 7, 5), {}},
        {"187 days", 0, 0, jan1, QDate(2004, 7, 6), kTooLong},
        {"start after end", 0, 0, QDate(2004, 7, 6), jan1, {}},
        {"duty-log tree, kind set back to visits", 1, 0, jan1, jan1, {}},
        {"visit tree, kind on the duty log", 0, 1, jan1, jan1, kNoVisitQuery},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        d.form7->close();
        d.form7->show(); // an empty tree
        if (k.queryKind >= 0) {
            addVisits(jan1, 0, {});
            // If the duty-log query finds nothing, one log entry for 2004-01-01 08:00:00 is added
            // and the query rerun, so the tree is never empty before the press.
            Table log(layouts::dutyLog());
            query(k.queryKind, jan1, jan1);
            if (k.queryKind == 1 && c<QTreeView>("TreeView1")->model()->rowCount() == 0) {
                log.Open();
                log.Append();
                log.FieldByName(QStringLiteral("Ad")).setAsString(QStringLiteral("2004-01-01"));
                log.FieldByName(QStringLiteral("At")).setAsString(QStringLiteral("08:00:00"));
                log.Post();
                log.Close();
                query(k.queryKind, jan1, jan1);
            }
            ASSERT_GT(c<QTreeView>("TreeView1")->model()->rowCount(), 0);
        }
        c<QComboBox>("Ekind")->setCurrentIndex(k.kindAtPress);
        setPeriod(k.start, k.end);
        // Earlier messages and modal windows are cleared, so only this press's results are
        // compared.
        d.platform.clearShown();
        d.platform.modalShown.clear();
        const int pages = printReport();
        if (k.message.isEmpty()) {
            EXPECT_TRUE(d.platform.shown.empty()) << d.platform.texts().join(QLatin1Char('|')).toStdString();
            // The preview is opened as a modal window exactly once.
            EXPECT_EQ(d.platform.modalShown, std::vector<QString>{"QuickRep1Preview"});
            EXPECT_GE(pages, 0);
        } else {
            // Exactly one message with the expected text, shown as a plain message box.
            EXPECT_EQ(d.platform.texts(), QStringList{k.message});
            EXPECT_EQ(d.platform.shown[0].kind, ShownMessage::Message);
            EXPECT_TRUE(d.platform.modalShown.empty());
        }
    }
}

TEST_F(ReportTest, WithoutAPrinterTheReportIsNotMade)
{
    // Confirms the environment change took effect and that no default printer is found through it.
    ASSERT_TRUE(kNoPrintServer);
    ASSERT_TRUE(QPrinterInfo::defaultPrinterName().isEmpty());
    // With no output file, the report would need a system printer.
    Printer::current().reset(); // no file: the system's printers only, and there are none
    addVisits(QDate(2004, 1, 1), 1, QStringLiteral("甲"));
    query(0, QDate(2004, 1, 1), QDate(2004, 1, 1));
    // -1: the preview never opened.
    EXPECT_EQ(printReport(), -1);
    EXPECT_EQ(d.platform.texts(), QStringList{QStringLiteral("打印机异常!\n系统可能设置了网络打印机\n该打印机没有正常连接")});
    ASSERT_EQ(d.platform.shown.size(), 1u);
    EXPECT_EQ(d.platform.shown[0].icon, Platform::Icon::Error);
    EXPECT_EQ(d.platform.shown[0].button, Platform::Button::Yes) << "an error box with a single Yes button";
    EXPECT_EQ(d.platform.shown[0].kind, ShownMessage::Message);
    EXPECT_TRUE(d.platform.modalShown.empty());
}

TEST_F(ReportTest, PagesCarryTitleOnceHeadersCountAndPageNumbers)
{
    // 70 visits of the period: 33 on the first page, 34 on the second, 3 on the third; the days
    // around it stay out.
    addVisits(QDate(2004, 1, 31), 2, QStringLiteral("前"));
    addVisits(QDate(2004, 2, 1), 40, QStringLiteral("访客"));
    addVisits(QDate(2004, 2, 29), 30, QStringLiteral("客人"));
    addVisits(QDate(2004, 3, 1), 2, QStringLiteral("后"));
    // A fixed clock makes the date printed on the first page predictable; it is checked below.
    d.platform.clock = QDateTime(QDate(2026, 12, 12), QTime(9, 30));
    // The period holds the 40 + 30 visits of Feb 1 and Feb 29; those of Jan 31 and Mar 1 lie
    // outside it.
    query(0, QDate(2004, 2, 1), QDate(2004, 2, 29));
    // 70 rows: 33 on page 1, 34 on page 2, and the remaining 3 on page 3.
    ASSERT_EQ(printReport(), 3);
    ASSERT_TRUE(d.platform.shown.empty()) << d.platform.texts().join(QLatin1Char('|')).toStdString();

    // Kept beside the screenshots for a look.
    QDir().mkpath(QStringLiteral(GATE_BINARY_DIR "/screenshots"));
    // QFile::copy does not overwrite an existing file, so the old copy is removed first.
    QFile::remove(QStringLiteral(GATE_BINARY_DIR "/screenshots/report.pdf"));
    QFile::copy(pdf, QStringLiteral(GATE_BINARY_DIR "/screenshots/report.pdf"));
    const PdfText text = readPdfText(pdf);
    ASSERT_EQ(text.pages, 3);
    // A4 in points, within 1 point.
    EXPECT_NEAR(text.pageWidth, 210 * kPointsPerMm, 1);
    EXPECT_NEAR(text.pageHeight, 297 * kPointsPerMm, 1);
    // Returns pointers into text.words; they stay valid while text lives.
    const auto onPage = [&](int page, const QString &word) {
        std::vector<const PdfWord *> out;
        for (const PdfWord &w : text.words)
            if (w.page == page && w.text == word)
                out.push_back(&w);
        return out;
    };
    // Left edge of a word at a place in millimetres from the page's left edge.
    const auto expectLeftAt = [](const PdfWord *w, double mm) { EXPECT_NEAR(w->xMin / kPointsPerMm, mm, 0.6) << w->text.toStdString(); };
    const auto expectTopNear = [](const PdfWord *w, double mm) { EXPECT_NEAR(w->yMin / kPointsPerMm, mm, 1.2) << w->text.toStdString(); };

    for (int page = 1; page <= 3; ++page) {
        SCOPED_TRACE(page);
        ASSERT_EQ(onPage(page, QStringLiteral("来访统计报表")).size(), 1u);
        expectLeftAt(onPage(page, QStringLiteral("来访统计报表"))[0], 82.55);
        ASSERT_EQ(onPage(page, QStringLiteral("数目:")).size(), 1u);
        expectLeftAt(onPage(page, QStringLiteral("数目:"))[0], 183.62);
        ASSERT_EQ(onPage(page, QStringLiteral("70")).size(), 1u) << "the same total on every page";
        expectLeftAt(onPage(page, QStringLiteral("70"))[0], 194.20);
        ASSERT_EQ(onPage(page, QStringLiteral("页号:")).size(), 1u);
        // Other words on the page may equal the page number, so the last match is taken; its
        // position then shows it is the footer's number.
        const auto number = onPage(page, QString::number(page));
        ASSERT_FALSE(number.empty());
        expectLeftAt(number.back(), 194.73);
        expectTopNear(number.back(), 287.87);
        ASSERT_EQ(onPage(page, QStringLiteral("[第一分厂]")).size(), 1u);
        expectLeftAt(onPage(page, QStringLiteral("[第一分厂]"))[0], 10.05);
        expectTopNear(onPage(page, QStringLiteral("[第一分厂]"))[0], 287.87);
        // The column headers head every page, below the title band on the first.
        const double headerTop = page == 1 ? 14 + 9.26 + 2.12 : 14 + 2.12;
        for (const auto &[caption, left] : std::vector<std::pair<QString, double>>{
                 {"访客姓名", 11.32}, {"性别", 30.11}, {"单位", 48.10}, {"被访部门", 75.62}, {"被访人", 105.25},
                 {"来访日期", 124.30}, {"来访时间", 147.58}, {"离开时间", 170.87}}) {
            const auto found = onPage(page, caption);
            ASSERT_EQ(found.size(), 1u) << caption.toStdString();
            expectLeftAt(found[0], left);
            expectTopNear(found[0], headerTop);
        }
        // The title band only on the first page.
        EXPECT_EQ(onPage(page, QStringLiteral("时间段:")).size(), page == 1 ? 1u : 0u);
        EXPECT_EQ(onPage(page, QStringLiteral("报表人:")).size(), page == 1 ? 1u : 0u);
    }
    expectLeftAt(onPage(1, QStringLiteral("时间段:"))[0], 12.12);
    expectTopNear(onPage(1, QStringLiteral("时间段:"))[0], 14 + 4.23);
    expectLeftAt(onPage(1, QStringLiteral("2004-02-01/2004-02-29"))[0], 25.35);
    expectLeftAt(onPage(1, QStringLiteral("2026-12-12"))[0], 140.44);
    expectLeftAt(onPage(1, QStringLiteral("qocmswgp"))[0], 183.04);

    // One detail line per visit in table order, the visitor's name in the first column.
    QStringList names;
    // The digit test at index 2 skips the caption "访客姓名", which also begins with "访客".
    for (const PdfWord &w : text.words)
        if (w.text.startsWith(QStringLiteral("访客")) && w.text.size() > 2 && w.text[2].isDigit())
            names << w.text;
        else if (w.text.startsWith(QStringLiteral("客人")))
            names << w.text;
    ASSERT_EQ(names.size(), 70);
    EXPECT_EQ(names.first(), QStringLiteral("访客0"));
    // Table order puts all 40 visits of Feb 1 before the 30 of Feb 29, so index 39 is the last of
    // the first day.
    EXPECT_EQ(names[39], QStringLiteral("访客39"));
    EXPECT_EQ(names.last(), QStringLiteral("客人29"));
    const PdfWord *first = text.find(QStringLiteral("访客0"));
    expectLeftAt(first, 11.32);
    // The first detail line sits below the 7.67 mm header band: 14 + 9.26 + 7.67 + 2.12 = 33.05
    // mm.
    expectTopNear(first, 14 + 9.26 + 7.67 + 2.12);
    EXPECT_EQ(first->page, 1);
    // 访客32 is row 33, the last on page 1. Page 2 holds 访客33 to 访客39 (7 rows) and 客人0 to 客人26 (27
    // rows), 34 in all.
    EXPECT_EQ(text.find(QStringLiteral("访客32"))->page, 1);
    EXPECT_EQ(text.find(QStringLiteral("访客33"))->page, 2);
    EXPECT_EQ(text.find(QStringLiteral("客人26"))->page, 2);
    EXPECT_EQ(text.find(QStringLiteral("客人27"))->page, 3);
    // find gives nullptr for a word that is absent: the days outside the period are not printed.
    EXPECT_EQ(text.find(QStringLiteral("前0")), nullptr);
    EXPECT_EQ(text.find(QStringLiteral("后0")), nullptr);
    // The other cells of a line, at their columns.
    for (const auto &[word, left] : std::vector<std::pair<QString, double>>{
             {"女", 30.37}, {"电力公司", 48.10}, {"保卫处", 75.62}, {"王五", 104.99}, {"2004-02-01", 124.83}, {"08:00:00", 147.58},
             {"10:00:00", 170.07}}) {
        // find gives the first match, which here is a cell of the first detail line.
        const PdfWord *w = text.find(word);
        ASSERT_NE(w, nullptr) << word.toStdString();
        expectLeftAt(w, left);
    }
}

TEST_F(ReportTest, APeriodWithoutVisitsHasNoPages)
{
    addVisits(QDate(2004, 1, 1), 3, QStringLiteral("甲"));
    // The tree is filled from 2004-01-01, then the pickers move to January 2005, which has no
    // visits.
    query(0, QDate(2004, 1, 1), QDate(2004, 1, 1)); // fills the tree
    setPeriod(QDate(2005, 1, 1), QDate(2005, 1, 31));
    EXPECT_EQ(printReport(), 0);
    EXPECT_TRUE(d.platform.shown.empty());
    // Either no file was written or it is empty.
    EXPECT_FALSE(QFileInfo(pdf).exists() && QFileInfo(pdf).size() > 0);
}

TEST_F(ReportTest, PreviewPaintsPagesOnDemandAndPrintsOrSavesTheWholeReport)
{
    // All 70 visits on one day: 33 + 34 + 3 rows make 3 pages.
    addVisits(QDate(2004, 2, 1), 70, QStringLiteral("访客")); // 3 pages
    query(0, QDate(2004, 2, 1), QDate(2004, 2, 1));
    const QString saved = out.filePath(QStringLiteral("saved.pdf"));
    // Only one answer is queued: the first save request gets this path and the second gets none,
    // which counts as cancelled.
    d.platform.saveAnswers = {saved};
    bool ran = false;
    d.platform.onModal = [&](QWidget *window) {
        auto *preview = qobject_cast<report::ReportPreview *>(window);
        ASSERT_NE(preview, nullptr);
        ran = true;
        EXPECT_EQ(preview->pageCount(), 3);
        EXPECT_EQ(preview->currentPage(), 1);
        EXPECT_EQ(preview->pagesPainted(), 0) << "nothing is painted before it is shown";
        const QImage first = preview->currentPageImage();
        ASSERT_FALSE(first.isNull());
        EXPECT_EQ(preview->pagesPainted(), 1);
        preview->currentPageImage();
        // The current page's image is kept after it is painted, so asking again does not raise the
        // count.
        EXPECT_EQ(preview->pagesPainted(), 1) << "the shown page is kept, not painted again";
        // A4 proportions, with ink on it.
        EXPECT_NEAR(double(first.height()) / first.width(), 297.0 / 210.0, 0.01);
        // Every second pixel in both directions is sampled, and pixels with gray below 100 are
        // counted, to show that text and lines were drawn.
        int dark = 0;
        for (int y = 0; y < first.height(); y += 2)
            for (int x = 0; x < first.width(); x += 2)
                dark += qGray(first.pixel(x, y)) < 100;
        EXPECT_GT(dark, 100);

        // Navigation, clamped to the pages there are; buttons and keys.
        click(child<QAbstractButton>(preview, "NextPageButton"));
        EXPECT_EQ(preview->currentPage(), 2);
        click(child<QAbstractButton>(preview, "LastPageButton"));
        EXPECT_EQ(preview->currentPage(), 3);
        EXPECT_FALSE(child<QAbstractButton>(preview, "NextPageButton")->isEnabled());
        // Page numbers beyond the range are clamped: 9 goes to the last page and 0 to the first.
        preview->showPage(9);
        EXPECT_EQ(preview->currentPage(), 3);
        preview->showPage(0);
        EXPECT_EQ(preview->currentPage(), 1);
        EXPECT_FALSE(child<QAbstractButton>(preview, "PreviousPageButton")->isEnabled());
        child<QSpinBox>(preview, "PageBox")->setValue(2);
        EXPECT_EQ(preview->currentPage(), 2);
        EXPECT_NE(preview->currentPageImage(), first);

        // Zoom repaints the page at the new size.
        preview->showPage(1);
        // Doubling the zoom doubles the painted width, within 2 pixels.
        preview->setZoom(2.0);
        EXPECT_NEAR(preview->currentPageImage().width(), 2 * first.width(), 2);
        // A zoom of 100 is held at the maximum of 4.0.
        preview->setZoom(100);
        EXPECT_DOUBLE_EQ(preview->zoom(), 4.0);

        // Printing: the print dialog cancelled prints nothing; confirmed, every page goes to
        // the current printer (a file here).
        d.platform.onPrinterSetup = [](QPrinter &) { return false; };
        click(child<QAbstractButton>(preview, "PrintButton"));
        // With the print dialog cancelled the output file is never created.
        EXPECT_FALSE(QFileInfo::exists(pdf));
        d.platform.onPrinterSetup = [](QPrinter &) { return true; };
        click(child<QAbstractButton>(preview, "PrintButton"));
        // Saving as PDF asks for the file.
        click(child<QAbstractButton>(preview, "SaveButton"));
        // The save request suggests the report title as the file name.
        ASSERT_EQ(d.platform.saveCalls.size(), 1u);
        EXPECT_EQ(d.platform.saveCalls[0].fileName, QStringLiteral("来访统计报表.pdf"));
        click(child<QAbstractButton>(preview, "SaveButton")); // cancelled: nothing more
    };
    click(c<QAbstractButton>("SpeedButton2"));
    // Hooks are cleared so they do not affect TearDown.
    d.platform.onModal = nullptr;
    d.platform.onPrinterSetup = nullptr;
    ASSERT_TRUE(ran);
    EXPECT_TRUE(d.platform.shown.empty()) << d.platform.texts().join(QLatin1Char('|')).toStdString();
    // The printed file and the saved file must both hold the whole report, from the first visit on
    // page 1 to the last on page 3.
    for (const QString &file : {pdf, saved}) {
        SCOPED_TRACE(file.toStdString());
        const PdfText text = readPdfText(file);
        EXPECT_EQ(text.pages, 3);
        ASSERT_NE(text.find(QStringLiteral("访客0")), nullptr);
        EXPECT_EQ(text.find(QStringLiteral("访客0"))->page, 1);
        ASSERT_NE(text.find(QStringLiteral("访客69")), nullptr);
        EXPECT_EQ(text.find(QStringLiteral("访客69"))->page, 3);
    }
}

TEST(ReportLayout, RowCacheReadsItsSourceOnlyAsFarAsAsked)
{
    // A source of 100 one-cell rows that counts how often it is rewound and how many rows it hands
    // out.
    class Counting : public report::Rows {
    public:
        int count() override { return 100; }
        void first() override
        {
            ++firsts;
            at = 0;
        }
        bool next(report::Cells &row) override
        {
            if (at == 100)
                return false;
            row = {QString::number(at++)};
            ++reads;
            return true;
        }
        int at = 0, reads = 0, firsts = 0;
    } source;
    report::RowCache rows(source);
    EXPECT_EQ(rows.count(), 100);
    // Taking the count and building the cache leaves one row read from the source.
    EXPECT_EQ(rows.read(), 1);
    // Rows 33 to 66; reaching row 66 takes 67 reads in all.
    const auto page = rows.slice(33, 34);
    ASSERT_EQ(page.size(), 34u);
    EXPECT_EQ(page.front()[0], QStringLiteral("33"));
    EXPECT_EQ(page.back()[0], QStringLiteral("66"));
    EXPECT_EQ(rows.read(), 67);
    // Rows 0 and 1 come from the cache, so the source is not read again.
    EXPECT_EQ(rows.slice(0, 2)[1][0], QStringLiteral("1"));
    EXPECT_EQ(rows.read(), 67) << "rows already read are not read again";
    // A slice running past the end is cut short: rows 90 to 99 make 10.
    EXPECT_EQ(rows.slice(90, 34).size(), 10u);
    // A walk from the start, as printing does, goes through all rows once.
    rows.first();
    report::Cells cell;
    int n = 0;
    while (rows.next(cell))
        EXPECT_EQ(cell[0], QString::number(n++));
    EXPECT_EQ(n, 100);
    EXPECT_EQ(source.reads, 100);
    EXPECT_EQ(source.firsts, 1);
}

TEST(ReportLayout, PaginationFitsBandsAboveTheBottomMargin)
{
    const report::VisitReportLayout layout;
    // 273 mm between the margins; first page: title 9.26 + header 7.67, later pages the header only.
    EXPECT_EQ(layout.rowsOnFirstPage(), 33);
    EXPECT_EQ(layout.rowsOnLaterPages(), 34);
    // Beyond the first page each further 34 rows add a page: 56000 rows minus 33 leave 55967,
    // which need 1647 later pages, 1648 in all. Zero rows give zero pages.
    const std::pair<int, int> cases[] = {{0, 0}, {1, 1}, {33, 1}, {34, 2}, {67, 2}, {68, 3}, {56000, 1648}};
    for (const auto &[rows, pages] : cases)
        EXPECT_EQ(layout.pagesFor(rows), pages) << rows;
}

} // namespace
