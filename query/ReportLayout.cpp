/*
 * Lays out the visit report in millimetres and paints it with QPainter. VisitReportLayout
 * describes the title, column header and detail bands and the page furniture, and PagePainter
 * scales millimetres to device pixels to draw them. render reads the rows once and starts a page
 * whenever the next detail band would pass the body's bottom. Each page gets its furniture, the
 * title band on the first page only, the header band, its detail bands and, last of all, its
 * frame. rowsOnFirstPage, rowsOnLaterPages and pagesFor use the same fit rule as render, so their
 * counts match what render prints.
 */
#include "query/ReportLayout.h"

#include "platform/Fonts.h"

#include <QFontMetricsF>
#include <QPageLayout>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPrinter>
#include <cmath>
#include <stdexcept>
#include <string_view>

namespace report {
namespace {

constexpr double kTitleHeight = 9.26;
constexpr double kRowHeight = 7.67; // column header and detail bands alike
constexpr double kBandWidth = 189.97;
constexpr double kBandTextTop = 2.12;

// Bands are filled while they fit above the bottom margin; a little slack absorbs the rounding
// of the written heights.
constexpr double kFitSlack = 1e-6;

int fitting(double from)
{
    // Detail bands are kRowHeight high, so this counts whole rows between `from` and the body
    // bottom of 287 mm. On the first page, from = 14 + 9.26 + 7.67 = 30.93, and 256.07 / 7.67 =
    // 33.4 gives 33 rows. On later pages, from = 21.67, and 265.33 / 7.67 = 34.6 gives 34 rows.
    return int(std::floor((Page::bodyBottom() - from + kFitSlack) / kRowHeight));
}

// Millimetres to device pixels.
class Scale {
public:
    // The logical dpi is divided by 25.4 mm per inch: at 600 dpi, 1 mm is about 23.6 pixels.
    explicit Scale(const QPaintDevice &device) : x_(device.logicalDpiX() / 25.4), y_(device.logicalDpiY() / 25.4) {}
    double x(double mm) const { return mm * x_; }
    double y(double mm) const { return mm * y_; }
    QRectF rect(double left, double top, double width, double height) const
    {
        return QRectF(x(left), y(top), x(width), y(height));
    }

private:
    double x_, y_;
};

// A font with its ascent on the device, so that a text's top lands at the written place.
struct Face {
    QFont font;
    double ascent;
    // drawText places the baseline, so text() adds this ascent to put a text's top at its written
    // position. The ascent is measured on the target device because the resolution changes it.
    Face(QFont f, const QPaintDevice &device) : font(std::move(f)), ascent(QFontMetricsF(font, &device).ascent()) {}
};

class PagePainter {
public:
    PagePainter(QPainter &painter, const QPaintDevice &device)
        : p_(painter), s_(device), plain_(fonts::songPoints(10), device), underlined_(underline(fonts::songPoints(10)), device),
          title_(bold(fonts::songPoints(12)), device)
    {
    }

    void frame()
    {
        const QPen pen = p_.pen();
        // The frame line is 0.2 mm wide at the device's scale. The previous pen is put back
        // afterwards, so text()'s cached face still matches the painter.
        p_.setPen(QPen(Qt::black, s_.x(0.2)));
        p_.setBrush(Qt::NoBrush);
        p_.drawRect(s_.rect(Page::kLeft, Page::kTop, Page::kWidth - Page::kLeft - Page::kRight,
                            Page::bodyBottom() - Page::kTop));
        p_.setPen(pen);
    }

    void furniture(const std::vector<Item> &items)
    {
        for (const Item &item : items)
            text(std::string_view(item.name) == "QRLabel1" ? title_ : plain_, item.left, item.top, item.text);
    }

    // A band at `top` on the page; detail bands take their cells' texts from `cells`.
    void band(const Band &band, double top, const Cells *cells = nullptr)
    {
        // White bands, such as the detail band, skip the fill and leave the page as it is.
        if (band.background != Qt::white)
            p_.fillRect(s_.rect(Page::kLeft, top, band.width, band.height), band.background);
        for (std::size_t i = 0; i < band.items.size(); ++i) {
            const Item &item = band.items[i];
            // Cells pair with items by index, so cells[i] prints at the position of column i.
            // Detail cells use the underlined face; header and title texts use the plain one.
            text(cells ? underlined_ : plain_, Page::kLeft + item.left, top + item.top, cells ? (*cells)[i] : item.text);
        }
    }

private:
    static QFont underline(QFont f)
    {
        f.setUnderline(true);
        return f;
    }
    static QFont bold(QFont f)
    {
        f.setBold(true);
        return f;
    }

    void text(const Face &face, double left, double top, const QString &text)
    {
        if (text.isEmpty())
            return;
        // Font and pen change only when the face changes, which saves calls across thousands of
        // cells.
        if (current_ != &face) {
            p_.setFont(face.font);
            p_.setPen(Qt::black);
            current_ = &face;
        }
        p_.drawText(QPointF(s_.x(left), s_.y(top) + face.ascent), text);
    }

    QPainter &p_;
    Scale s_;
    Face plain_, underlined_, title_;
    const Face *current_ = nullptr;
};

} // namespace

Band VisitReportLayout::titleBand() const
{
    return {"TitleBand1", kTitleHeight, kBandWidth, QColor(192, 220, 192),
            {{"QRLabel4", QStringLiteral("时间段:"), 2.12, 4.23},
             {"QRLabel5", periodStart + QLatin1Char('/') + periodEnd, 15.35, 4.23},
             {"QRLabel6", QStringLiteral("报表日期:"), 114.04, 4.23},
             {"QRLabel7", reportDate, 130.44, 4.23},
             {"QRLabel2", QStringLiteral("报表人:"), 159.81, 4.23},
             {"QRLabel3", reporterName, 173.04, 4.23}}};
}

Band VisitReportLayout::headerBand()
{
    return {"QRBand2", kRowHeight, kBandWidth, QColor(166, 202, 240),
            {{"QRLabel17", QStringLiteral("访客姓名"), 1.32, kBandTextTop},
             {"QRLabel16", QStringLiteral("性别"), 20.11, kBandTextTop},
             {"QRLabel18", QStringLiteral("单位"), 38.10, kBandTextTop},
             {"QRLabel19", QStringLiteral("被访部门"), 65.62, kBandTextTop},
             {"QRLabel20", QStringLiteral("被访人"), 95.25, kBandTextTop},
             {"QRLabel21", QStringLiteral("来访日期"), 114.30, kBandTextTop},
             {"QRLabel22", QStringLiteral("来访时间"), 137.58, kBandTextTop},
             {"QRLabel23", QStringLiteral("离开时间"), 160.87, kBandTextTop}}};
}

Band VisitReportLayout::detailBand()
{
    // In column order: Guestname, Guestsex, Guestaddr, Vistaddr, Vistname, Vdate, Cometime, Leavetime.
    return {"QRBand4", kRowHeight, kBandWidth, Qt::white,
            {{"QRDBText1", {}, 1.32, kBandTextTop},
             {"QRDBText2", {}, 20.37, kBandTextTop},
             {"QRDBText3", {}, 38.10, kBandTextTop},
             {"QRDBText4", {}, 65.62, kBandTextTop},
             {"QRDBText5", {}, 94.99, kBandTextTop},
             {"QRDBText6", {}, 114.83, kBandTextTop},
             {"QRDBText7", {}, 137.58, kBandTextTop},
             {"QRDBText8", {}, 160.07, kBandTextTop}}};
}

std::vector<Item> VisitReportLayout::furniture(int total, int page) const
{
    return {{"QRLabel1", QStringLiteral("来访统计报表"), 82.55, 8.47},
            {"QRLabel8", QStringLiteral("数目:"), 183.62, 9.53},
            {"QRSysData1", QString::number(total), 194.20, 9.53},
            {"QRLabel11", QLatin1Char('[') + unitName + QLatin1Char(']'), 10.05, 287.87},
            {"QRLabel9", QStringLiteral("门卫来访登记系统(门岗软件组)"), 83.08, 287.87},
            {"QRLabel10", QStringLiteral("页号:"), 184.68, 287.87},
            {"QRSysData2", QString::number(page), 194.73, 287.87}};
}

// The first page also holds the title band above the header, so it fits one row fewer than later
// pages (33 against 34).
int VisitReportLayout::rowsOnFirstPage() { return fitting(Page::bodyTop() + kTitleHeight + kRowHeight); }

int VisitReportLayout::rowsOnLaterPages() { return fitting(Page::bodyTop() + kRowHeight); }

int VisitReportLayout::pagesFor(int rows)
{
    if (rows <= 0)
        return 0;
    const int rest = rows - rowsOnFirstPage();
    // The ceiling division counts the later pages: 100 rows leaves 67 after the first page, and
    // (67 + 33) / 34 = 2 gives 3 pages in all. With 33 rows or fewer, one page is enough.
    return rest <= 0 ? 1 : 1 + (rest + rowsOnLaterPages() - 1) / rowsOnLaterPages();
}

void VisitReportLayout::setUpPage(QPagedPaintDevice &device)
{
    // Zero margins and full-page mode put the origin at the paper's corner, so the millimetre
    // positions match the paper itself.
    QPageLayout layout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
    layout.setMode(QPageLayout::FullPageMode);
    device.setPageLayout(layout);
    if (auto *printer = dynamic_cast<QPrinter *>(&device))
        printer->setFullPage(true);
}

int VisitReportLayout::render(QPagedPaintDevice &device, Rows &rows) const
{
    // Rewinding first lets the same Rows be rendered again. With no rows, 0 is returned before any
    // painter or page exists.
    rows.first();
    Cells cells;
    if (!rows.next(cells))
        return 0;
    const int total = rows.count();
    const Band title = titleBand(), header = headerBand(), detail = detailBand();

    QPainter painter;
    if (!painter.begin(&device))
        throw std::runtime_error("打印作业无法开始");
    PagePainter page(painter, device);
    int pageNumber = 0;
    double y = 0;
    const auto startPage = [&] {
        if (pageNumber > 0) {
            page.frame(); // last, so that the band fills do not cover it
            // newPage is called only between pages, so no blank page follows the last one.
            device.newPage();
        }
        ++pageNumber;
        page.furniture(furniture(total, pageNumber));
        y = Page::bodyTop();
        if (pageNumber == 1) {
            page.band(title, y);
            y += title.height;
        }
        page.band(header, y);
        y += header.height;
    };
    startPage();
    do {
        // The fit is checked before each row is drawn, so a page is started only when a row is
        // waiting for it. A band that ends past the bottom by more than kFitSlack moves to the
        // next page.
        if (y + detail.height > Page::bodyBottom() + kFitSlack)
            startPage();
        page.band(detail, y, &cells);
        y += detail.height;
    } while (rows.next(cells));
    // The last page gets its frame here, because startPage draws a frame only when it leaves a
    // page.
    page.frame();
    painter.end();
    return pageNumber;
}

} // namespace report
