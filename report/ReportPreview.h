#pragma once
// The preview window of a banded report: one page at a time, painted when it comes on screen from
// rows read only as far as the pages shown so far need, with page navigation, zoom, printing of
// the whole report on the current printer and saving it as a PDF file. A report of tens of
// thousands of visits opens at once instead of after every page has been drawn.
#include "report/ReportLayout.h"

#include <QDialog>
#include <QImage>

class Platform;
class QPagedPaintDevice;
class QLabel;
class QScrollArea;
class QSpinBox;
class QToolButton;

namespace report {

class PageView;

class ReportPreview : public QDialog {
    Q_OBJECT
public:
    ReportPreview(Platform &platform, const BandedLayout &layout, RowCache &rows, QWidget *parent = nullptr);
    ~ReportPreview() override;

    int pageCount() const { return pages_; }
    int currentPage() const { return page_; } // 1-based; 0 when there are no pages
    void showPage(int page);                  // clamped to the pages there are
    double zoom() const { return zoom_; }     // 1.0: the paper's own size on the screen
    void setZoom(double zoom);
    void zoomIn();
    void zoomOut();
    void fitToWidth();

    // The shown page as painted on screen (painted now if not yet).
    QImage currentPageImage();
    // Pages painted for the screen so far: a page is painted when shown, not before.
    int pagesPainted() const { return painted_; }

    // The whole report on the current printer of the printer layer (or its file); no dialog.
    // The number of pages printed.
    int print();
    // The whole report into a PDF file. The number of pages written.
    int saveAsPdf(const QString &path);

    // Buttons: the print dialog, then print(); the save chooser, then saveAsPdf().
    void PrintButtonClick();
    void SaveButtonClick();

signals:
    // The whole report went to the printer, or into a PDF file.
    void printed(int pages);
    void savedAsPdf(int pages);

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    friend class PageView;
    void updateControls();
    QImage paintPage(int page, double zoom) const;
    int printTo(QPagedPaintDevice &device);

    Platform &platform_;
    const BandedLayout &layout_;
    RowCache &rows_;
    int total_ = 0, pages_ = 0, page_ = 0;
    double zoom_ = 1.0;
    int painted_ = 0;
    QImage shown_; // the current page at the current zoom; null when it must be painted again
    int shownPage_ = 0;
    double shownZoom_ = 0;

    PageView *view_ = nullptr;
    QScrollArea *scroll_ = nullptr;
    QSpinBox *pageBox_ = nullptr;
    QLabel *pageCountLabel_ = nullptr, *zoomLabel_ = nullptr;
    QToolButton *first_ = nullptr, *previous_ = nullptr, *next_ = nullptr, *last_ = nullptr;
};

} // namespace report
