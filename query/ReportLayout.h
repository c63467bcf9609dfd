#pragma once
// The visit report's banded layout, drawn with QPainter on any paged device (the preview's
// printer, a real printer, a PDF writer): A4 portrait with the page furniture in the margins, a
// title band on the first page, the column header band on every page and one detail band per
// visit. All places are millimetres from the page's (furniture) or the band's (band items)
// top-left corner.
#include <QColor>
#include <QString>
#include <array>
#include <vector>

class QPagedPaintDevice;
class QPaintDevice;
class QPainter;

namespace report {

inline constexpr int kColumns = 8;
using Cells = std::array<QString, kColumns>;

// The report's data: rows in the order they are to be printed.
class Rows {
public:
    virtual ~Rows() = default;
    virtual int count() = 0;           // the total printed beside "数目:"
    virtual void first() = 0;          // back to the first row
    virtual bool next(Cells &row) = 0; // the next row's cells, false past the last row
};

// Rows read once from a source, in order, and kept: pages can then be painted in any order and
// again, while the source is read only as far as the pages asked for so far need.
class RowCache : public Rows {
public:
    explicit RowCache(Rows &source) : source_(source) {}
    int count() override;
    void first() override { cursor_ = 0; }
    bool next(Cells &row) override;
    // Rows [from, from + n), fewer at the end; reads the source up to them.
    std::vector<Cells> slice(int from, int n);
    // How many rows were read from the source so far.
    int read() const { return int(rows_.size()); }

private:
    bool fillTo(int rows); // true when at least `rows` rows are held
    void start();

    Rows &source_;
    std::vector<Cells> rows_;
    bool started_ = false, ended_ = false;
    int total_ = 0;
    int cursor_ = 0;
};

struct Item {
    const char *name;
    QString text; // empty for a detail cell, which prints its field
    double left, top;
};

struct Band {
    const char *name;
    double height;
    double width;
    QColor background;
    std::vector<Item> items;
};

struct Page {
    static constexpr double kWidth = 210, kHeight = 297;
    static constexpr double kTop = 14, kBottom = 10, kLeft = 10, kRight = 10;
    static constexpr double bodyTop() { return kTop; }
    static constexpr double bodyBottom() { return kHeight - kBottom; }
};

class VisitReportLayout {
public:
    // The texts filled in before the report runs.
    QString periodStart, periodEnd, reportDate, reporterName, unitName;

    Band titleBand() const;         // TitleBand1: first page only
    static Band headerBand();       // QRBand2: every page
    static Band detailBand();       // QRBand4: item texts empty; cells come from the rows
    std::vector<Item> furniture(int total, int page) const; // page items, with the count and page number

    // How many detail bands fit on the first page and on every later page.
    static int rowsOnFirstPage();
    static int rowsOnLaterPages();
    // Pages needed for `rows` visits; none for none.
    static int pagesFor(int rows);
    // Index of the first row printed on a page (1-based), and how many rows that page holds at most.
    static int firstRowOf(int page);
    static int rowsOn(int page);

    // A4 portrait with the whole sheet addressable, so that millimetres count from the paper's edge.
    static void setUpPage(QPagedPaintDevice &device);
    // Prints every row onto the device, starting new pages as the bands fill them. Without rows
    // nothing is drawn and no page is begun. Returns the number of pages printed.
    int render(QPagedPaintDevice &device, Rows &rows) const;
    // Paints one page (1-based) of a report of `total` rows, holding `cells` (its rows), with an
    // active painter on `device`; the page's top-left corner at the painter's origin.
    void paintPage(QPainter &painter, const QPaintDevice &device, int page, int total, const std::vector<Cells> &cells) const;
};

} // namespace report
