/*
 * Shows a banded report page by page in a modal dialog, and prints it or writes it as a PDF from
 * the same rows. The constructor fixes the page count from the row count alone. Pages are painted
 * into screen images on demand, one at a time, and kept until the page or the zoom changes; they
 * draw their rows from the shared RowCache, so only rows up to the shown page are read. Printing
 * and saving as PDF both go through printTo, which sets up A4 and renders every row. Toolbar
 * buttons, the page box and keys all lead into showPage, setZoom and updateControls.
 */
#include "report/ReportPreview.h"

#include "desktop/Printer.h"
#include "platform/Handler.h"
#include "platform/Platform.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPrinter>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace report {

namespace {

// Zoom bounds and factor: from 100%, one step in gives 125% and two give 156%; clamping stops at
// 25% and 400%.
constexpr double kMinZoom = 0.25, kMaxZoom = 4.0, kZoomStep = 1.25;
constexpr int kPageGap = 12; // grey border around the sheet, in screen pixels
const QColor kDeskGrey(128, 128, 128);

// A fresh printer on the current printer of the printer layer: its queue, or its file when
// printing goes to a file. The report's own page set-up (one copy, no duplex) is applied on it.
void aimAtCurrentPrinter(QPrinter &printer)
{
    // The report follows whatever the printer layer holds now: a file target becomes PDF output to
    // the same file, and otherwise the same queue is used by name.
    QPrinter &current = Printer::current().device();
    if (!current.outputFileName().isEmpty()) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(current.outputFileName());
    } else {
        printer.setPrinterName(current.printerName());
    }
}

} // namespace

// The sheet on screen: paints the preview's current page, which is drawn only when needed.
class PageView : public QWidget {
public:
    explicit PageView(ReportPreview &preview) : preview_(preview)
    {
        setObjectName(QStringLiteral("PageView"));
        setAutoFillBackground(true);
        QPalette p = palette();
        p.setColor(QPalette::Window, kDeskGrey);
        setPalette(p);
    }
    // Size of the sheet at a zoom, in screen pixels.
    QSize sheet(double zoom) const
    {
        // At 96 dpi and zoom 1, an A4 sheet is 794 by 1123 pixels.
        return QSize(int(std::lround(Page::kWidth / 25.4 * logicalDpiX() * zoom)),
                     int(std::lround(Page::kHeight / 25.4 * logicalDpiY() * zoom)));
    }
    void fit()
    {
        const QSize s = preview_.pageCount() > 0 ? sheet(preview_.zoom()) : QSize(0, 0);
        // The gap is added on both sides; with no pages the view shrinks to just the 24 by 24
        // pixel grey border.
        setFixedSize(s + QSize(2 * kPageGap, 2 * kPageGap));
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (preview_.pageCount() == 0)
            return;
        // Fetched through the preview, which repaints only when the page or the zoom changed since
        // the last image.
        const QImage page = preview_.currentPageImage();
        QPainter p(this);
        // The shadow is drawn first, 3 pixels down and to the right, so the page image covers all
        // of it except the offset edges.
        p.fillRect(QRect(QPoint(kPageGap + 3, kPageGap + 3), page.size()), QColor(80, 80, 80)); // shadow
        p.drawImage(QPoint(kPageGap, kPageGap), page);
    }

private:
    ReportPreview &preview_;
};

ReportPreview::ReportPreview(Platform &platform, const BandedLayout &layout, RowCache &rows, QWidget *parent)
    : QDialog(parent), platform_(platform), layout_(layout), rows_(rows)
{
    setObjectName(QStringLiteral("QuickRep1Preview"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMaximizeButtonHint);
    // The row count alone fixes the pages (every page but the last is full); reading the rows
    // waits until a page needs them.
    total_ = rows_.count();
    pages_ = layout_.pagesFor(total_);
    // Page 0 stands for no pages; showPage and currentPageImage treat it as nothing to show.
    page_ = pages_ > 0 ? 1 : 0;

    const auto button = [this](const char *name, const QString &text, QStyle::StandardPixmap icon, auto handler) {
        auto *b = new QToolButton(this);
        b->setObjectName(QString::fromLatin1(name));
        b->setText(text);
        b->setToolTip(text);
        // SP_CustomBase marks a button without an icon.
        if (icon != QStyle::SP_CustomBase)
            b->setIcon(style()->standardIcon(icon));
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        connect(b, &QToolButton::clicked, this, guarded(platform_, this, handler));
        return b;
    };
    auto *bar = new QHBoxLayout;
    bar->addWidget(button("PrintButton", QStringLiteral("打印"), QStyle::SP_CustomBase, [this] { PrintButtonClick(); }));
    bar->addWidget(button("SaveButton", QStringLiteral("存为PDF"), QStyle::SP_DialogSaveButton, [this] { SaveButtonClick(); }));
    bar->addSpacing(16);
    first_ = button("FirstPageButton", QStringLiteral("首页"), QStyle::SP_MediaSkipBackward, [this] { showPage(1); });
    previous_ = button("PreviousPageButton", QStringLiteral("上页"), QStyle::SP_MediaSeekBackward, [this] { showPage(page_ - 1); });
    next_ = button("NextPageButton", QStringLiteral("下页"), QStyle::SP_MediaSeekForward, [this] { showPage(page_ + 1); });
    last_ = button("LastPageButton", QStringLiteral("末页"), QStyle::SP_MediaSkipForward, [this] { showPage(pages_); });
    pageBox_ = new QSpinBox(this);
    pageBox_->setObjectName(QStringLiteral("PageBox"));
    // With no pages the box can hold only 0.
    pageBox_->setRange(pages_ > 0 ? 1 : 0, std::max(pages_, 0));
    pageBox_->setValue(page_);
    // Without keyboard tracking, valueChanged fires when a typed number is committed, not on each
    // digit.
    pageBox_->setKeyboardTracking(false);
    connect(pageBox_, &QSpinBox::valueChanged, this, guarded(platform_, this, [this] { showPage(pageBox_->value()); }));
    pageCountLabel_ = new QLabel(QStringLiteral("/ %1").arg(pages_), this);
    for (QWidget *w : std::initializer_list<QWidget *>{first_, previous_, pageBox_, pageCountLabel_, next_, last_})
        bar->addWidget(w);
    bar->addSpacing(16);
    bar->addWidget(button("ZoomOutButton", QStringLiteral("缩小"), QStyle::SP_CustomBase, [this] { zoomOut(); }));
    zoomLabel_ = new QLabel(this);
    zoomLabel_->setObjectName(QStringLiteral("ZoomLabel"));
    zoomLabel_->setMinimumWidth(48);
    zoomLabel_->setAlignment(Qt::AlignCenter);
    bar->addWidget(zoomLabel_);
    bar->addWidget(button("ZoomInButton", QStringLiteral("放大"), QStyle::SP_CustomBase, [this] { zoomIn(); }));
    bar->addWidget(button("FitWidthButton", QStringLiteral("适合宽度"), QStyle::SP_CustomBase, [this] { fitToWidth(); }));
    bar->addStretch(1);
    bar->addWidget(button("CloseButton", QStringLiteral("关闭"), QStyle::SP_DialogCloseButton, [this] { reject(); }));

    view_ = new PageView(*this);
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("PageArea"));
    scroll_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    scroll_->setBackgroundRole(QPalette::Dark);
    QPalette p = scroll_->palette();
    p.setColor(QPalette::Dark, kDeskGrey);
    scroll_->setPalette(p);
    scroll_->setWidget(view_);

    auto *main = new QVBoxLayout(this);
    main->setContentsMargins(4, 4, 4, 4);
    main->addLayout(bar);
    main->addWidget(scroll_, 1);
    resize(900, 1000);
    // fit needs the page count and zoom set above; updateControls then disables the buttons that
    // would leave the page range.
    view_->fit();
    updateControls();
}

ReportPreview::~ReportPreview() = default;

void ReportPreview::updateControls()
{
    // Blocked so that setting the box here does not fire valueChanged and call showPage again.
    const QSignalBlocker block(pageBox_);
    pageBox_->setValue(page_);
    first_->setEnabled(page_ > 1);
    previous_->setEnabled(page_ > 1);
    next_->setEnabled(page_ < pages_);
    last_->setEnabled(page_ < pages_);
    zoomLabel_->setText(QStringLiteral("%1%").arg(std::lround(zoom_ * 100)));
}

void ReportPreview::showPage(int page)
{
    if (pages_ == 0)
        return;
    // Out-of-range requests from buttons and keys land on the first or last page: PageDown on the
    // last page stays there.
    page = std::clamp(page, 1, pages_);
    if (page != page_) {
        page_ = page;
        // Dropping the cached image makes the new page get painted, and scrolling to the top shows
        // it from its head.
        shown_ = QImage();
        scroll_->verticalScrollBar()->setValue(0);
        view_->update();
    }
    updateControls();
}

void ReportPreview::setZoom(double zoom)
{
    zoom = std::clamp(zoom, kMinZoom, kMaxZoom);
    // An unchanged zoom, for example one already at a bound, keeps the cached image.
    if (zoom == zoom_)
        return;
    zoom_ = zoom;
    shown_ = QImage();
    view_->fit();
    updateControls();
}

void ReportPreview::zoomIn() { setZoom(zoom_ * kZoomStep); }

void ReportPreview::zoomOut() { setZoom(zoom_ / kZoomStep); }

void ReportPreview::fitToWidth()
{
    // Room inside the viewport less the grey border. An 880-pixel viewport leaves 856, and 856 /
    // 794 gives a zoom of about 1.08, shown as 108%.
    const int room = scroll_->viewport()->width() - 2 * kPageGap;
    const int atOne = view_->sheet(1.0).width();
    if (room > 0 && atOne > 0)
        setZoom(double(room) / atOne);
}

QImage ReportPreview::currentPageImage()
{
    if (page_ == 0)
        return {};
    // Repainted only when the cached image is missing or was made for another page or zoom.
    if (shown_.isNull() || shownPage_ != page_ || shownZoom_ != zoom_) {
        shown_ = paintPage(page_, zoom_);
        shownPage_ = page_;
        shownZoom_ = zoom_;
    }
    return shown_;
}

QImage ReportPreview::paintPage(int page, double zoom) const
{
    // An image with the screen's resolution times the zoom: the layout's millimetres and points
    // then come out at the paper's size on screen, scaled.
    const QSize size = view_->sheet(zoom);
    QImage image(size, QImage::Format_RGB32);
    // Dots per metre are dpi over 0.0254: 96 dpi at zoom 1.5 is 144 dpi, about 5669 per metre. The
    // layout's Scale reads this back as the image's logical dpi.
    image.setDotsPerMeterX(int(std::lround(view_->logicalDpiX() * zoom / 0.0254)));
    image.setDotsPerMeterY(int(std::lround(view_->logicalDpiY() * zoom / 0.0254)));
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    layout_.paintPage(painter, image, page, total_,
                      rows_.slice(layout_.firstRowOf(page), layout_.rowsOn(page)));
    painter.end();
    // Counts the images painted; the cast lets this const method keep the tally.
    const_cast<ReportPreview *>(this)->painted_++;
    return image;
}

int ReportPreview::printTo(QPagedPaintDevice &device)
{
    BandedLayout::setUpPage(device);
    // render rewinds the cache, so rows already read for the preview are reused and only the rest
    // come from the source.
    return layout_.render(device, rows_);
}

int ReportPreview::print()
{
    QPrinter printer(QPrinter::HighResolution);
    aimAtCurrentPrinter(printer);
    const int pages = printTo(printer);
    // The signal carries the number of pages render produced, which is 0 when there were no rows
    // and no empty band.
    emit printed(pages);
    return pages;
}

int ReportPreview::saveAsPdf(const QString &path)
{
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(path);
    const int pages = printTo(printer);
    emit savedAsPdf(pages);
    return pages;
}

void ReportPreview::PrintButtonClick()
{
    QPrinter printer(QPrinter::HighResolution);
    aimAtCurrentPrinter(printer);
    // Set up before the printer dialog so that it opens on A4 portrait; printTo applies the same
    // set-up again after the dialog.
    BandedLayout::setUpPage(printer);
    // Nothing is printed or signalled when the set-up dialog is not accepted.
    if (platform_.printerSetup(this, printer))
        emit printed(printTo(printer));
}

void ReportPreview::SaveButtonClick()
{
    // The file name offered is the window title plus .pdf; cancelling the chooser writes nothing.
    const std::optional<SaveChoice> choice = platform_.chooseSaveFile(
        this, QStringLiteral("存为PDF文件"), QString(), {QStringLiteral("PDF 文件 (*.pdf)")}, windowTitle() + QStringLiteral(".pdf"));
    if (choice)
        saveAsPdf(choice->path);
}

void ReportPreview::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_PageDown:
        showPage(page_ + 1);
        return;
    case Qt::Key_PageUp:
        showPage(page_ - 1);
        return;
    case Qt::Key_Home:
        showPage(1);
        return;
    case Qt::Key_End:
        showPage(pages_);
        return;
    default:
        // Other keys go to QDialog, so Escape still closes the preview.
        QDialog::keyPressEvent(event);
    }
}

} // namespace report
