#include "query/Unit9.h"

#include "data/VisitFields.h"
#include "data/Visits.h"
#include "desktop/Printer.h"
#include "platform/Handler.h"
#include "platform/Platform.h"

#include "report/ReportPreview.h"

#include <QPrinter>
#include <QPrinterInfo>
#include <stdexcept>

const QString kReportPrinterFault = QStringLiteral("打印机异常!\n系统可能设置了网络打印机\n该打印机没有正常连接");

namespace {

// The report's columns, left to right.
constexpr visitfields::Field kColumns[] = {visitfields::Name,       visitfields::Sex,           visitfields::Organisation,
                                           visitfields::Department, visitfields::VisitedPerson, visitfields::Date,
                                           visitfields::Arrival,    visitfields::Leaving};

// The visits of the query, in table order, as report rows: their ids taken when the walk starts,
// the rows read a block at a time as far as the pages ask.
class VisitRows : public report::Rows {
public:
    VisitRows(const VisitStore &store, const RowQuery &query) : store_(store), query_(query) {}
    int count() override { return store_.count(query_); }
    void first() override
    {
        ids_ = store_.rowIds(query_);
        read_ = 0;
        block_.clear();
        at_ = 0;
    }
    bool next(report::Cells &row) override
    {
        while (at_ == block_.size()) {
            if (read_ >= ids_.size())
                return false;
            const std::size_t n = std::min<std::size_t>(512, ids_.size() - read_);
            block_ = store_.byRowIds({ids_.begin() + std::ptrdiff_t(read_), ids_.begin() + std::ptrdiff_t(read_ + n)});
            read_ += n;
            at_ = 0;
        }
        const VisitRow &visit = block_[at_++].row;
        row.resize(std::size(kColumns));
        for (std::size_t i = 0; i < row.size(); ++i)
            row[i] = kColumns[i] == visitfields::Date ? layouts::storedDate(visit[visitfields::Date]).toString(QStringLiteral("yyyy-MM-dd"))
                                                      : visit[kColumns[i]];
        return true;
    }

private:
    const VisitStore &store_;
    RowQuery query_;
    std::vector<qint64> ids_;
    std::size_t read_ = 0;
    std::vector<StoredVisit> block_;
    std::size_t at_ = 0;
};

} // namespace

bool reportPrinterUsable()
{
    Printer &current = Printer::current();
    if (!current.device().outputFileName().isEmpty())
        return true;
    if (current.chosen())
        return QPrinterInfo::availablePrinterNames().contains(current.device().printerName());
    return !QPrinterInfo::defaultPrinterName().isEmpty();
}

TForm9::TForm9(Platform &platform, QWidget *parent) : QWidget(parent), platform_(platform)
{
    setObjectName(QStringLiteral("Form9"));
    setWindowTitle(QStringLiteral("来访统计报表"));
    if (!reportPrinterUsable())
        throw std::runtime_error("no usable printer for the report");
}

TForm9::~TForm9() = default;

void TForm9::SetReportInfo(const QString &periodStart, const QString &periodEnd, const QString &reporterName,
                           const QString &unitName)
{
    PeriodStart = periodStart;
    PeriodEnd = periodEnd;
    ReporterName = reporterName;
    UnitName = unitName;
}

void TForm9::PrepareReport()
{
    visits_.reset();
    reportQuery_.reset();
    const RowQuery query = VisitStore::period(PeriodStart, PeriodEnd);
    layout_.periodStart = PeriodStart;
    layout_.periodEnd = PeriodEnd;
    layout_.reportDate = platform_.now().date().toString(QStringLiteral("yyyy-MM-dd"));
    layout_.reporterName = ReporterName;
    layout_.unitName = UnitName;
    visits_ = VisitStore::keptOpen(); // a missing or damaged table is reported before any page
    reportQuery_ = query;
}

int TForm9::Print(QPagedPaintDevice &device)
{
    if (!reportQuery_)
        throw std::runtime_error("the report was not prepared");
    report::VisitReportLayout::setUpPage(device);
    VisitRows rows(*visits_, *reportQuery_);
    return layout_.render(device, rows);
}

void TForm9::Preview(QWidget *over)
{
    if (!reportQuery_)
        throw std::runtime_error("the report was not prepared");
    {
        // The preview paints the pages it shows, reading rows only as far as they need; printing
        // from it reads on through the same rows.
        VisitRows visits(*visits_, *reportQuery_);
        report::RowCache rows(visits);
        report::ReportPreview preview(platform_, layout_, rows, over);
        preview.setWindowTitle(windowTitle());
        connect(&preview, &report::ReportPreview::printed, this, &TForm9::printed);
        connect(&preview, &report::ReportPreview::savedAsPdf, this, &TForm9::savedAsPdf);
        platform_.showModal(&preview);
    }
    QuickRep1AfterPreview();
}

void TForm9::QuickRep1AfterPreview()
{
    reportQuery_.reset();
    visits_.reset();
    // The form itself is released by whoever created it, once this handler has returned.
}
