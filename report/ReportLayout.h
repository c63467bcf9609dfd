#pragma once
// Banded report layouts drawn with QPainter on any paged device (the preview's page, a real
// printer, a PDF writer): A4 portrait with the page furniture in the margins, a title band on the
// first page, the column header band on every page with rows and one detail band per row. All
// places are millimetres from the page's (furniture) or the band's (band items) top-left corner.
// The visit report is one such layout.
#include "model/ReportCells.h"

#include <QColor>
#include <QString>
#include <optional>
#include <vector>

class QPagedPaintDevice;
class QPaintDevice;
class QPainter;

namespace report {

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

// Rows held in memory.
class RowList : public Rows {
public:
    explicit RowList(std::vector<Cells> rows) : rows_(std::move(rows)) {}
    int count() override { return int(rows_.size()); }
    void first() override { cursor_ = 0; }
    bool next(Cells &row) override;

private:
    std::vector<Cells> rows_;
    std::size_t cursor_ = 0;
};

enum class Face { Plain, Underlined, Title }; // 10 points, 10 points underlined, 12 points bold

struct Item {
    const char *name;
    QString text; // empty for a detail cell, which prints its field
    double left, top;
    Face face = Face::Plain;
    double width = 0; // when set, a longer text is narrowed to it rather than run into the next column
    // With a width: lines a longer text is wrapped to, one below the other. Text that does not fit
    // them is narrowed, but never below a readable 3/4 of its width; the rest is cut with "…".
    int lines = 1;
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

// What a banded report prints where; pagination and painting follow from its bands. Every page
// but the last is full, so the pages follow from the row count alone.
class BandedLayout {
public:
    virtual ~BandedLayout() = default;
    virtual Band titleBand() const = 0;  // first page only
    virtual Band headerBand() const = 0; // every page with rows
    virtual Band detailBand() const = 0; // item texts empty; cells come from the rows
    virtual std::vector<Item> furniture(int total, int page) const = 0; // page items, with the count and page number
    // Printed once after the last row; none by default.
    virtual std::optional<Band> summaryBand(int total) const;
    // Printed on a page of its own when there are no rows; without it there are no pages then.
    virtual std::optional<Band> emptyBand() const;

    // How many detail bands fit on the first page and on every later page.
    int rowsOnFirstPage() const;
    int rowsOnLaterPages() const;
    // Pages needed for `rows` rows.
    int pagesFor(int rows) const;
    // Index of the first row printed on a page (1-based), and how many rows that page holds at most.
    int firstRowOf(int page) const;
    int rowsOn(int page) const;

    // A4 portrait with the whole sheet addressable, so that millimetres count from the paper's edge.
    static void setUpPage(QPagedPaintDevice &device);
    // Prints every row onto the device, starting new pages as the bands fill them. Returns the
    // number of pages printed; without rows and without an empty band no page is begun.
    int render(QPagedPaintDevice &device, Rows &rows) const;
    // Paints one page (1-based) of a report of `total` rows, holding `cells` (its rows), with an
    // active painter on `device`; the page's top-left corner at the painter's origin.
    void paintPage(QPainter &painter, const QPaintDevice &device, int page, int total, const std::vector<Cells> &cells) const;

private:
    double rowsTop(int page) const; // where the first detail band of a page starts
};

// The visit report "来访统计报表".
class VisitReportLayout : public BandedLayout {
public:
    // The texts filled in before the report runs.
    QString periodStart, periodEnd, reportDate, reporterName, unitName;

    Band titleBand() const override;  // TitleBand1
    Band headerBand() const override; // QRBand2
    Band detailBand() const override; // QRBand4
    std::vector<Item> furniture(int total, int page) const override;
};

} // namespace report
