#include "query/Unit9.h"

#include "data/Layouts.h"
#include "desktop/Printer.h"
#include "data/Table.h"
#include "data/Visits.h"
#include "platform/Handler.h"
#include "platform/Platform.h"

#include "query/ReportPreview.h"

#include <QPrinter>
#include <QPrinterInfo>
#include <stdexcept>

const QString kReportPrinterFault = QStringLiteral("打印机异常!\n系统可能设置了网络打印机\n该打印机没有正常连接");

namespace {

// The filtered visits, walked in table order, as report rows.
class VisitRows : public report::Rows {
public:
    explicit VisitRows(Table &table) : t_(table)
    {
        static const QStringList names{QStringLiteral("Guestname"), QStringLiteral("Guestsex"), QStringLiteral("Guestaddr"),
                                       QStringLiteral("Vistaddr"),  QStringLiteral("Vistname"), QStringLiteral("Vdate"),
                                       QStringLiteral("Cometime"),  QStringLiteral("Leavetime")};
        for (const QString &n : names)
            fields_.push_back(t_.FieldByName(n)); // resolved once, not on every row
    }
    int count() override { return t_.RecordCount(); }
    void first() override
    {
        t_.First();
        started_ = false;
    }
    bool next(report::Cells &row) override
    {
        if (started_)
            t_.Next();
        started_ = true;
        if (t_.Eof())
            return false;
        row.resize(fields_.size());
        for (std::size_t i = 0; i < row.size(); ++i)
            row[i] = i == 5 ? fields_[i].AsDateTime().toString(QStringLiteral("yyyy-MM-dd")) : fields_[i].AsString();
        return true;
    }

private:
    Table &t_;
    std::vector<Field> fields_;
    bool started_ = false;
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
    reportTable_ = std::make_unique<Table>(layouts::visits());
    reportTable_->SetFilter(VisitStore::periodFilter(PeriodStart, PeriodEnd));
    reportTable_->SetFiltered(true);
    layout_.periodStart = PeriodStart;
    layout_.periodEnd = PeriodEnd;
    layout_.reportDate = platform_.now().date().toString(QStringLiteral("yyyy-MM-dd"));
    layout_.reporterName = ReporterName;
    layout_.unitName = UnitName;
    reportTable_->Open();
}

int TForm9::Print(QPagedPaintDevice &device)
{
    if (!reportTable_)
        throw std::runtime_error("the report was not prepared");
    report::VisitReportLayout::setUpPage(device);
    VisitRows rows(*reportTable_);
    return layout_.render(device, rows);
}

void TForm9::Preview(QWidget *over)
{
    if (!reportTable_)
        throw std::runtime_error("the report was not prepared");
    {
        // The preview paints the pages it shows, reading rows only as far as they need; printing
        // from it reads on through the same rows.
        VisitRows visits(*reportTable_);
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
    if (reportTable_)
        reportTable_->Close();
    reportTable_.reset();
    // The form itself is released by whoever created it, once this handler has returned.
}
