/*
 * Turns a banded layout's bands into painted pages and page counts, and supplies the visit
 * report's bands and the row sources. BandedLayout works out how many detail rows fit on a page
 * from the band heights and the page margins, so pagination needs only the row count. render walks
 * the rows once, gathering a page's worth and handing it to paintPage, while the preview calls
 * paintPage directly for single pages. PagePainter is made per page; it converts millimetres to
 * device units, places each text by its top edge, and narrows or wraps texts that overrun their
 * width. RowCache keeps the rows it has read from its source, so pages can be painted in any
 * order.
 */
#include "report/ReportLayout.h"

#include "desktop/Fonts.h"

#include <QFontMetricsF>
#include <QPageLayout>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPrinter>
#include <QTextLayout>
#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace report {
namespace {

// Band heights in millimetres. With Page's 14 mm top and 287 mm body bottom they give 33 detail
// rows on the first page, where rows start at 14 + 9.26 + 7.67 = 30.93, and 34 on later pages,
// where rows start at 21.67.
constexpr double kTitleHeight = 9.26;
constexpr double kRowHeight = 7.67; // column header and detail bands alike
constexpr double kBandWidth = 189.97;
constexpr double kBandTextTop = 2.12;

// A wrapped text's lines are this many times the font's size apart, and narrowed to no less than
// this share of their width.
constexpr double kLineStep = 1.15;
// Floor of the narrowing in wrapped: it steps down from 1 by 0.05, so it takes at most five steps
// to reach 0.75.
constexpr double kNarrowest = 0.75;

// Bands are filled while they fit above the bottom margin; a little slack absorbs the rounding
// of the written heights.
constexpr double kFitSlack = 1e-6;

// How many bands of a height fit between `from` and the bottom margin.
int fitting(double from, double height)
{
    // Worked: from 30.93 with 7.67 mm rows, (287 − 30.93) / 7.67 = 33.39, so 33 bands fit. A
    // quotient that is exactly whole stays whole thanks to the slack, rather than losing a band to
    // rounding just below it.
    return int(std::floor((Page::bodyBottom() - from + kFitSlack) / height));
}

// Millimetres to device pixels.
class Scale {
public:
    // Pixels per millimetre from the device's logical resolution: 96 dpi gives 3.78, so the 10 mm
    // left margin lands at about 38 pixels. The preview's images carry the screen's dpi times the
    // zoom, which is how the same millimetres come out zoomed.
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

// A font with its metrics on the device, so that a text's top lands at the written place.
struct FontOnDevice {
    QFont font;
    QFontMetricsF metrics;
    // Metrics are taken against the device, so ascent and advances are in that device's units
    // rather than the screen's.
    FontOnDevice(QFont f, const QPaintDevice &device) : font(std::move(f)), metrics(font, &device) {}
};

class PagePainter {
public:
    // The three faces are built once per painter, that is once for each page painted.
    PagePainter(QPainter &painter, const QPaintDevice &device)
        : p_(painter), device_(device), s_(device), plain_(fonts::songPoints(10), device), underlined_(underline(fonts::songPoints(10)), device),
          title_(bold(fonts::songPoints(12)), device)
    {
    }

    void frame()
    {
        const QPen pen = p_.pen();
        // A pen 0.2 mm wide in device units. The previous pen is put back afterwards, so later
        // texts keep their black pen.
        p_.setPen(QPen(Qt::black, s_.x(0.2)));
        p_.setBrush(Qt::NoBrush);
        // The frame spans the page inside the 10 mm side margins, from the 14 mm top down to 287
        // mm: 190 by 273 mm.
        p_.drawRect(s_.rect(Page::kLeft, Page::kTop, Page::kWidth - Page::kLeft - Page::kRight,
                            Page::bodyBottom() - Page::kTop));
        p_.setPen(pen);
    }

    void furniture(const std::vector<Item> &items)
    {
        // Furniture items are placed from the page's top-left corner, unlike band items, which are
        // offset by the left margin and by the band's top.
        for (const Item &item : items)
            text(item, item.left, item.top, item.text);
    }

    // A band at `top` on the page; detail bands take their cells' texts from `cells`.
    void band(const Band &band, double top, const Cells *cells = nullptr)
    {
        // White bands, such as the detail band, are not filled and leave the page's own
        // background.
        if (band.background != Qt::white)
            p_.fillRect(s_.rect(Page::kLeft, top, band.width, band.height), band.background);
        for (std::size_t i = 0; i < band.items.size(); ++i) {
            const Item &item = band.items[i];
            // Cells pair with items by position. A row with fewer cells than items leaves the
            // extra items empty, and text skips empty texts.
            const QString &shown = !cells ? item.text : i < cells->size() ? (*cells)[i] : QString();
            text(item, Page::kLeft + item.left, top + item.top, shown);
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

    const FontOnDevice &fontOf(Face face) const
    {
        switch (face) {
        case Face::Underlined:
            return underlined_;
        case Face::Title:
            return title_;
        case Face::Plain:
            break;
        }
        return plain_;
    }

    void text(const Item &item, double left, double top, const QString &text)
    {
        if (text.isEmpty())
            return;
        const FontOnDevice &font = fontOf(item.face);
        // The font and pen are set only when the face differs from the last text this painter
        // drew, which spares repeated setFont calls along a row.
        if (current_ != &font) {
            p_.setFont(font.font);
            p_.setPen(Qt::black);
            current_ = &font;
        }
        // drawText takes a baseline, so the font's ascent is added to put the text's top at the
        // written millimetre.
        const QPointF at(s_.x(left), s_.y(top) + font.metrics.ascent());
        const double room = s_.x(item.width);
        // Items without a width count as zero advance, so they always take the plain drawText
        // below, however long the text is.
        const double wide = item.width > 0 ? font.metrics.horizontalAdvance(text) : 0;
        if (wide <= room) {
            p_.drawText(at, text);
            return;
        }
        // A text that is too wide but allowed several lines is wrapped instead of narrowed.
        if (item.lines > 1) {
            wrapped(font, at, room, item.lines, text);
            return;
        }
        // Narrowed to its column: every character stays on paper.
        p_.save();
        p_.translate(at);
        // Squeezed horizontally only: a 25 mm text in a 20 mm column is drawn at 0.8 of its width
        // and at full height.
        p_.scale(room / wide, 1);
        p_.drawText(QPointF(0, 0), text);
        p_.restore();
    }

    // The text's lines when it is wrapped at `room` device units.
    std::vector<QString> lines(const FontOnDevice &font, double room, const QString &text) const
    {
        // Laid out on the target device, so the line breaks match the widths measured with the
        // same font there.
        QTextLayout layout(text, font.font, &device_);
        QTextOption option;
        // Breaks at word boundaries where it can, otherwise anywhere, which lets Chinese text
        // without spaces wrap.
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        std::vector<QString> out;
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(room);
            // Each line keeps its own characters, including trailing spaces; these are trimmed
            // only when drawn.
            out.push_back(text.mid(line.textStart(), line.textLength()));
        }
        layout.endLayout();
        return out;
    }

    // Up to `most` lines within `room`; narrowed as far as readable when they would not hold it,
    // and the end cut off when even that is not enough.
    void wrapped(const FontOnDevice &font, QPointF at, double room, int most, const QString &text)
    {
        double narrowed = 1;
        std::vector<QString> shown = lines(font, room, text);
        // Each pass lays the text out wider by 1/narrowed and later draws it scaled by narrowed,
        // so it still fills room on paper. At 0.75 the layout width is a third wider.
        while (int(shown.size()) > most && narrowed > kNarrowest) {
            narrowed = std::max(kNarrowest, narrowed - 0.05);
            shown = lines(font, room / narrowed, text);
        }
        if (int(shown.size()) > most) {
            QString rest;
            // Everything from the last allowed line onward is joined and elided into that line, at
            // the widened width used for the layout.
            for (std::size_t i = std::size_t(most) - 1; i < shown.size(); ++i)
                rest += shown[i];
            shown.resize(std::size_t(most));
            shown.back() = font.metrics.elidedText(rest, Qt::ElideRight, room / narrowed);
        }
        // Line spacing in millimetres from the point size: 10 points are 3.53 mm, and times 1.15
        // that gives about 4.06 mm between baselines.
        const double step = s_.y(font.font.pointSizeF() * 25.4 / 72 * kLineStep);
        p_.save();
        p_.translate(at);
        p_.scale(narrowed, 1);
        for (std::size_t i = 0; i < shown.size(); ++i)
            p_.drawText(QPointF(0, double(i) * step), shown[i].trimmed());
        p_.restore();
    }

    QPainter &p_;
    const QPaintDevice &device_;
    Scale s_;
    FontOnDevice plain_, underlined_, title_;
    // The face whose font the painter holds now; null until the first text is drawn.
    const FontOnDevice *current_ = nullptr;
};

} // namespace

// ---- the visit report ----

Band VisitReportLayout::titleBand() const
{
    // Light green fill, with texts 4.23 mm down the band. The period is shown as its start and end
    // joined by a slash.
    return {"TitleBand1", kTitleHeight, kBandWidth, QColor(192, 220, 192),
            {{"QRLabel4", QStringLiteral("时间段:"), 2.12, 4.23},
             {"QRLabel5", periodStart + QLatin1Char('/') + periodEnd, 15.35, 4.23},
             {"QRLabel6", QStringLiteral("报表日期:"), 114.04, 4.23},
             {"QRLabel7", reportDate, 130.44, 4.23},
             {"QRLabel2", QStringLiteral("报表人:"), 159.81, 4.23},
             {"QRLabel3", reporterName, 173.04, 4.23}}};
}

Band VisitReportLayout::headerBand() const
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

Band VisitReportLayout::detailBand() const
{
    // In column order: Guestname, Guestsex, Guestaddr, Vistaddr, Vistname, Vdate, Cometime, Leavetime.
    constexpr Face cell = Face::Underlined;
    // Item texts are left empty. paintPage hands in each row's cells, and band matches them to
    // these items by position, so the cell order must follow this list.
    return {"QRBand4", kRowHeight, kBandWidth, Qt::white,
            {{"QRDBText1", {}, 1.32, kBandTextTop, cell},
             {"QRDBText2", {}, 20.37, kBandTextTop, cell},
             {"QRDBText3", {}, 38.10, kBandTextTop, cell},
             {"QRDBText4", {}, 65.62, kBandTextTop, cell},
             {"QRDBText5", {}, 94.99, kBandTextTop, cell},
             {"QRDBText6", {}, 114.83, kBandTextTop, cell},
             {"QRDBText7", {}, 137.58, kBandTextTop, cell},
             {"QRDBText8", {}, 160.07, kBandTextTop, cell}}};
}

std::vector<Item> VisitReportLayout::furniture(int total, int page) const
{
    // Built per page with that page's number and the total. The bottom row at 287.87 mm sits just
    // below the 287 mm body bottom, in the margin.
    return {{"QRLabel1", QStringLiteral("来访统计报表"), 82.55, 8.47, Face::Title},
            {"QRLabel8", QStringLiteral("数目:"), 183.62, 9.53},
            {"QRSysData1", QString::number(total), 194.20, 9.53},
            {"QRLabel11", QLatin1Char('[') + unitName + QLatin1Char(']'), 10.05, 287.87},
            {"QRLabel9", QStringLiteral("门卫来访登记系统(门岗软件组)"), 83.08, 287.87},
            {"QRLabel10", QStringLiteral("页号:"), 184.68, 287.87},
            {"QRSysData2", QString::number(page), 194.73, 287.87}};
}

// ---- any banded layout ----

std::optional<Band> BandedLayout::summaryBand(int) const { return std::nullopt; }

std::optional<Band> BandedLayout::emptyBand() const { return std::nullopt; }

double BandedLayout::rowsTop(int page) const
{
    // Only the first page carries the title band above the header: rows start at 30.93 mm on page
    // 1 and at 21.67 mm later.
    return Page::bodyTop() + (page <= 1 ? titleBand().height : 0) + headerBand().height;
}

int BandedLayout::rowsOnFirstPage() const { return fitting(rowsTop(1), detailBand().height); }

int BandedLayout::rowsOnLaterPages() const { return fitting(rowsTop(2), detailBand().height); }

int BandedLayout::pagesFor(int rows) const
{
    // With no rows there is one page only if the layout prints an empty band.
    if (rows <= 0)
        return emptyBand() ? 1 : 0;
    const int rest = rows - rowsOnFirstPage();
    // Ceiling division of the rows left after page 1: 100 rows leave 67, and (67 + 33) / 34 = 2,
    // so 3 pages.
    int pages = rest <= 0 ? 1 : 1 + (rest + rowsOnLaterPages() - 1) / rowsOnLaterPages();
    if (const std::optional<Band> summary = summaryBand(rows)) {
        // End of the last row on the last page. For example, 33 rows on one page end at 30.93 + 33
        // × 7.67 = 284.04 mm, so a summary taller than 2.96 mm moves to a page of its own.
        const double end = rowsTop(pages) + (rows - firstRowOf(pages)) * detailBand().height;
        if (end + summary->height > Page::bodyBottom() + kFitSlack)
            ++pages; // the summary on a page of its own
    }
    return pages;
}

void BandedLayout::setUpPage(QPagedPaintDevice &device)
{
    // Zero margins and full-page mode put the device's origin at the paper's corner, which the
    // millimetre positions count from.
    QPageLayout layout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
    layout.setMode(QPageLayout::FullPageMode);
    device.setPageLayout(layout);
    // QPrinter needs setFullPage as well; other paged devices take the page layout alone.
    if (auto *printer = dynamic_cast<QPrinter *>(&device))
        printer->setFullPage(true);
}

int BandedLayout::firstRowOf(int page) const
{
    // Zero-based row index: page 1 starts at row 0, page 2 at 33 and page 3 at 67.
    return page <= 1 ? 0 : rowsOnFirstPage() + (page - 2) * rowsOnLaterPages();
}

int BandedLayout::rowsOn(int page) const { return page <= 1 ? rowsOnFirstPage() : rowsOnLaterPages(); }

void BandedLayout::paintPage(QPainter &painter, const QPaintDevice &device, int page, int total,
                             const std::vector<Cells> &cells) const
{
    PagePainter p(painter, device);
    p.furniture(furniture(total, page));
    double y = Page::bodyTop();
    // The title band is on page 1 only; later pages start the header at the body's top.
    if (page == 1) {
        const Band title = titleBand();
        p.band(title, y);
        y += title.height;
    }
    // With no rows, the empty band, if the layout has one, takes the place of the header and rows.
    if (total == 0) {
        if (const std::optional<Band> empty = emptyBand())
            p.band(*empty, y);
    } else if (!cells.empty()) {
        const Band header = headerBand(), detail = detailBand();
        p.band(header, y);
        y += header.height;
        for (const Cells &row : cells) {
            p.band(detail, y, &row);
            y += detail.height;
        }
    }
    // The summary follows the last page's rows. When pagesFor added a page for it, that page has
    // no cells, so the summary starts at the body's top.
    if (total > 0 && page == pagesFor(total))
        if (const std::optional<Band> summary = summaryBand(total))
            p.band(*summary, y);
    p.frame(); // last, so that the band fills do not cover it
}

int BandedLayout::render(QPagedPaintDevice &device, Rows &rows) const
{
    // The source is rewound so that a second render, such as printing after the preview, starts
    // again at the first row.
    rows.first();
    Cells cells;
    bool more = rows.next(cells);
    // Returning before the painter begins means no page is started on the device.
    if (!more && !emptyBand())
        return 0;
    // The total is asked for only after a row was read, so an empty source with an empty band
    // counts 0.
    const int total = more ? rows.count() : 0;

    QPainter painter;
    // A device that cannot start painting ends the job with an exception before any page is drawn.
    if (!painter.begin(&device))
        throw std::runtime_error("打印作业无法开始");
    // Every page but the last is full, so page breaks follow from the row count alone; rows
    // are gathered a page at a time and painted.
    const int pages = pagesFor(total);
    int pageNumber = 0;
    std::vector<Cells> onPage;
    // Runs for every computed page, and further while rows remain, so rows beyond the counted
    // total still get pages.
    while (more || pageNumber < pages) {
        ++pageNumber;
        onPage.clear();
        const int fits = rowsOn(pageNumber);
        while (more && int(onPage.size()) < fits) {
            // The row read ahead belongs to this page; next then reads the one after it, so more
            // always tells whether a row is waiting.
            onPage.push_back(cells);
            more = rows.next(cells);
        }
        // The device begins with a page already open, so only later pages need newPage.
        if (pageNumber > 1)
            device.newPage();
        paintPage(painter, device, pageNumber, total, onPage);
    }
    painter.end();
    // The pages actually painted; this exceeds the computed count only when there are more rows
    // than the total.
    return pageNumber;
}

// ---- rows ----

bool RowList::next(Cells &row)
{
    if (cursor_ >= rows_.size())
        return false;
    row = rows_[cursor_++];
    return true;
}


void RowCache::start()
{
    // Runs once. The source is rewound and asked for its count only on first use, and the count
    // only after a row was read.
    if (started_)
        return;
    started_ = true;
    source_.first();
    Cells row;
    if (source_.next(row)) {
        rows_.push_back(std::move(row));
        // The count is taken once a row exists, and space is reserved for it; an empty source
        // keeps a total of 0 without being asked.
        total_ = source_.count();
        rows_.reserve(std::size_t(std::max(total_, 1)));
    } else {
        ended_ = true;
    }
}

bool RowCache::fillTo(int rows)
{
    start();
    Cells row;
    // Reading stops at the first false from the source, and the source is never asked again.
    while (int(rows_.size()) < rows && !ended_) {
        if (source_.next(row))
            rows_.push_back(std::move(row));
        else
            ended_ = true;
    }
    return int(rows_.size()) >= rows;
}

int RowCache::count()
{
    start();
    return total_;
}

bool RowCache::next(Cells &row)
{
    // Reads the source only up to the row the cursor needs.
    if (!fillTo(cursor_ + 1))
        return false;
    row = rows_[std::size_t(cursor_++)];
    return true;
}

std::vector<Cells> RowCache::slice(int from, int n)
{
    // A slice past the end returns only the rows that exist: from 67 with 34 on a 90-row source
    // gives 23 rows.
    fillTo(from + n);
    std::vector<Cells> out;
    for (int i = from; i < from + n && i < int(rows_.size()); ++i)
        out.push_back(rows_[std::size_t(i)]);
    return out;
}

} // namespace report
