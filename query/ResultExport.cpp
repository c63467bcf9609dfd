#include "query/ResultExport.h"

#include "data/PersonalData.h"
#include "data/VisitFields.h"
#include "data/Visits.h"
#include "platform/Platform.h"
#include "model/Export.h"

#include <QFileInfo>
#include <QHash>
#include <QStandardPaths>
#include <algorithm>
#include <memory>
#include <optional>

namespace {

// What one kind of result exports: its column headings and a row's values under them.
struct Contents {
    QString name; // as the kind selector says it; the start of the proposed file name
    QStringList header;
};

const Contents &contentsOf(const VisitStore &)
{
    static const Contents visits = [] {
        Contents c{QStringLiteral("来访登记"), {}};
        for (visitfields::Field f : visitfields::inRecordOrder())
            c.header << visitfields::exportHeading(f);
        return c;
    }();
    return visits;
}

const Contents &contentsOf(const DutyLogStore &)
{
    static const Contents dutyLog{QStringLiteral("值班日志"),
                                  {QStringLiteral("日期"), QStringLiteral("时间"), QStringLiteral("值班员"), QStringLiteral("日志")}};
    return dutyLog;
}

constexpr int kProgressFromRows = 3000;
// Ids handed to the store per call: the rows of that many are held at a time.
constexpr std::size_t kIdsPerRead = 2048;

// The tree's rows read from their store a block of row ids at a time, in table order: the tree
// lists them so, and a record whose node took over another's row (a single deletion of rows of
// the same moment) still exports that row where the table has it.
template <class Store>
class StoredRows : public exporting::RowSource {
public:
    StoredRows(const Store &store, const std::vector<ResultTree::Row> &rows, bool maskCertCode)
        : store_(store), mask_(maskCertCode)
    {
        ids_.reserve(rows.size());
        for (const ResultTree::Row &r : rows)
            ids_.push_back(r.rowId);
        std::sort(ids_.begin(), ids_.end());
    }

    bool next(QStringList &row) override
    {
        while (at_ == block_.size()) {
            if (read_ >= ids_.size())
                return false;
            const std::size_t n = std::min(kIdsPerRead, ids_.size() - read_);
            block_ = store_.byRowIds({ids_.begin() + std::ptrdiff_t(read_), ids_.begin() + std::ptrdiff_t(read_ + n)});
            read_ += n;
            at_ = 0;
        }
        fill(row, block_[at_++].row);
        return true;
    }

private:
    void fill(QStringList &out, const VisitRow &visit) const
    {
        out.resize(visitfields::FieldCount);
        qsizetype i = 0;
        for (visitfields::Field f : visitfields::inRecordOrder())
            out[i++] = visitfields::infoOf(f).masked && mask_ ? personal::shownCertCode(visit[f], true) : visit[f];
    }
    void fill(QStringList &out, const DutyLogRow &entry) const { out = QStringList{entry.Ad, entry.At, entry.An, entry.As}; }

    const Store &store_;
    bool mask_;
    std::vector<qint64> ids_;
    std::size_t read_ = 0; // ids read so far
    decltype(std::declval<Store>().byRowIds({})) block_;
    std::size_t at_ = 0;
};

const QStringList &fileFilters()
{
    static const QStringList filters{QStringLiteral("Excel 工作簿 (*.xlsx)"), QStringLiteral("CSV UTF-8 (*.csv)"),
                                     QStringLiteral("CSV GBK 供旧软件 (*.csv)")};
    return filters;
}

// The file type chosen in the chooser, unless the name typed says another of ours: "x.csv" typed
// while the workbook type is selected is meant as a CSV file.
exporting::Format formatOf(const SaveChoice &choice)
{
    const exporting::Format selected = choice.filter == 1   ? exporting::Format::CsvUtf8
                                       : choice.filter == 2 ? exporting::Format::CsvGbk
                                                            : exporting::Format::Xlsx;
    const QString extension = QFileInfo(choice.path).suffix().toLower();
    if (extension == QLatin1String("xlsx"))
        return exporting::Format::Xlsx;
    if (extension == QLatin1String("csv") && selected == exporting::Format::Xlsx)
        return exporting::Format::CsvUtf8;
    return selected;
}

// The period the rows stand for: the one asked for, when it holds every row; otherwise (the dates
// changed since, a serial-number query) the span of the rows' own dates.
std::pair<QDate, QDate> periodOf(const std::vector<ResultTree::Row> &rows, QDate start, QDate end)
{
    const auto [first, last] =
        std::minmax_element(rows.begin(), rows.end(), [](const auto &a, const auto &b) { return a.date < b.date; });
    if (first->date < start || last->date > end)
        return {first->date, last->date};
    return {start, end};
}

const QString kDateFormat = QStringLiteral("yyyy-MM-dd");

// "来访登记_2004-06-01_2004-06-30.xlsx"
QString proposedName(const Contents &contents, std::pair<QDate, QDate> period)
{
    return contents.name + QLatin1Char('_') + period.first.toString(kDateFormat) + QLatin1Char('_') +
           period.second.toString(kDateFormat) + QStringLiteral(".xlsx");
}

QString formatName(exporting::Format format)
{
    switch (format) {
    case exporting::Format::Xlsx: return QStringLiteral("xlsx");
    case exporting::Format::CsvUtf8: return QStringLiteral("CSV UTF-8");
    case exporting::Format::CsvGbk: return QStringLiteral("CSV GBK");
    }
    return {};
}

template <class Store>
std::optional<QString> exportRows(Platform &platform, QWidget *parent, const Store &store,
                                  const std::vector<ResultTree::Row> &rows, QDate periodStart, QDate periodEnd, bool maskCertCode)
{
    if (rows.empty()) {
        platform.message(parent, QStringLiteral("没有可导出的记录"), Platform::Icon::None);
        return std::nullopt;
    }
    const Contents &contents = contentsOf(store);
    const std::pair<QDate, QDate> period = periodOf(rows, periodStart, periodEnd);
    const std::optional<SaveChoice> choice =
        platform.chooseSaveFile(parent, QStringLiteral("导出查询结果"),
                                QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation), fileFilters(),
                                proposedName(contents, period));
    if (!choice)
        return std::nullopt;

    exporting::Sheet sheet{contents.name, contents.header};
    StoredRows<Store> source(store, rows, maskCertCode);
    const int total = int(rows.size());
    std::unique_ptr<ProgressWindow> progress;
    if (total > kProgressFromRows)
        progress = platform.showProgress(parent, QStringLiteral("正在导出%1条记录…").arg(total), total);
    const exporting::Format format = formatOf(*choice);
    const exporting::Outcome outcome = exporting::write(format, choice->path, sheet, source,
                                                        [&](int done) { return !progress || progress->advance(done); });
    progress.reset();
    if (!outcome.complete)
        return std::nullopt; // cancelled: the user knows, and nothing was written

    QString text = QStringLiteral("已导出%1条记录到\n%2").arg(outcome.rows).arg(QFileInfo(choice->path).fileName());
    if (outcome.lossyValues > 0)
        text += QStringLiteral("\n其中%1项含有GBK无法表示的字符, 已写为“?”").arg(outcome.lossyValues);
    platform.message(parent, text, outcome.lossyValues > 0 ? Platform::Icon::Warning : Platform::Icon::Information);
    return QStringLiteral("%1 %2至%3, %4 条, %5")
        .arg(contents.name, period.first.toString(kDateFormat), period.second.toString(kDateFormat))
        .arg(outcome.rows)
        .arg(formatName(format));
}

} // namespace

std::optional<QString> exportQueryResult(Platform &platform, QWidget *parent, const VisitStore &visits,
                                         const std::vector<ResultTree::Row> &rows, QDate periodStart, QDate periodEnd,
                                         bool maskCertCode)
{
    return exportRows(platform, parent, visits, rows, periodStart, periodEnd, maskCertCode);
}

std::optional<QString> exportQueryResult(Platform &platform, QWidget *parent, const DutyLogStore &log,
                                         const std::vector<ResultTree::Row> &rows, QDate periodStart, QDate periodEnd,
                                         bool maskCertCode)
{
    return exportRows(platform, parent, log, rows, periodStart, periodEnd, maskCertCode);
}
