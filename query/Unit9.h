#pragma once
// The report form of the visit report "来访统计报表": never shown itself, it carries the report's
// layout, the query of its period on the visits store and the texts it fills in. Built fresh for
// each run and released after the preview closes.
#include "data/Visits.h"
#include "report/ReportLayout.h"

#include <QString>
#include <QWidget>
#include <memory>
#include <optional>

class Platform;
class QPagedPaintDevice;

// "打印机异常!" and its two lines: shown when the report cannot be prepared for lack of a printer.
extern const QString kReportPrinterFault;

class TForm9 : public QWidget {
    Q_OBJECT
public:
    // Throws std::runtime_error when no printer can be reached: the report cannot be made then.
    explicit TForm9(Platform &platform, QWidget *parent = nullptr);
    ~TForm9() override;

    void SetReportInfo(const QString &periodStart, const QString &periodEnd, const QString &reporterName,
                       const QString &unitName);
    void PrepareReport();
    // The preview, shown modally; QuickRep1AfterPreview runs once it has closed.
    void Preview(QWidget *over);
    void QuickRep1AfterPreview();

    // Lays the report out on any paged device; the number of pages printed.
    int Print(QPagedPaintDevice &device);

    QString PeriodStart, PeriodEnd, ReporterName, UnitName;

signals:
    // From the preview: the report printed, or saved as a PDF file.
    void printed(int pages);
    void savedAsPdf(int pages);

public:
    // The visits of the period, from PrepareReport until the preview has closed.
    const std::optional<RowQuery> &ReportQuery() const { return reportQuery_; }
    const report::VisitReportLayout &QuickRep1() const { return layout_; }

private:
    Platform &platform_;
    std::optional<VisitStore> visits_; // open from PrepareReport until the preview has closed
    std::optional<RowQuery> reportQuery_;
    report::VisitReportLayout layout_;
};

// Whether the report has a printer to prepare its pages for: the current printer of the printer
// layer (a chosen printer that still exists, the system default, or a print-to-file target).
bool reportPrinterUsable();
