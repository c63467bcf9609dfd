#include "query/ResultExport.h"

#include "data/PersonalData.h"
#include "data/Table.h"
#include "platform/Platform.h"
#include "model/Export.h"

#include <QFileInfo>
#include <QHash>
#include <QStandardPaths>
#include <algorithm>
#include <memory>
#include <optional>

namespace {

struct Column {
    const char *header;
    const char *field;
};

// What one kind of result exports: its columns, and the fields a tree row is known by.
struct Contents {
    QString name; // as the kind selector says it; the start of the proposed file name
    std::vector<Column> columns;
    const char *date, *time, *guard;
};

const Contents &contentsOf(ResultContents kind)
{
    static const Contents visits{QStringLiteral("来访登记"),
                                 {{"流水号", "Vid"},
                                  {"日期", "Vdate"},
                                  {"来访时间", "Cometime"},
                                  {"离开时间", "Leavetime"},
                                  {"访客姓名", "Guestname"},
                                  {"性别", "Guestsex"},
                                  {"访客单位", "Guestaddr"},
                                  {"证件类型", "Guestcertkind"},
                                  {"证件号码", "Guestcertcode"},
                                  {"车牌号", "Guestcarn"},
                                  {"随访人员", "Guestflowing"},
                                  {"被访人", "Vistname"},
                                  {"被访部门", "Vistaddr"},
                                  {"访问事由", "Vres"},
                                  {"备注", "Vmemo"},
                                  {"证件图片", "Picfname"},
                                  {"值班员", "Guardname"}},
                                 "Vdate",
                                 "Cometime",
                                 "Guardname"};
    static const Contents dutyLog{QStringLiteral("值班日志"),
                                  {{"日期", "Ad"}, {"时间", "At"}, {"值班员", "An"}, {"日志", "As"}},
                                  "Ad",
                                  "At",
                                  "An"};
    return kind == ResultContents::Visits ? visits : dutyLog;
}

const char *const kCertCodeField = "Guestcertcode";
constexpr int kProgressFromRows = 3000;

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

// A tree row is known by its date, time and guard.
struct Key {
    QDate date;
    QString time, guard;
    bool operator==(const Key &) const = default;
};
size_t qHash(const Key &key, size_t seed = 0) { return qHashMulti(seed, key.date, key.time, key.guard); }
Key keyOf(const ResultTree::Row &row) { return {row.date, row.time, row.guard}; }

// The rows of the tree, read in one walk of the query's handle: a table row is taken when the tree
// holds a row with its key that no earlier table row has taken. The tree lists the table's rows in
// table order, so this gives the tree's rows in the tree's order; a node removed from the tree is
// not exported.
class TreeRows : public exporting::RowSource {
public:
    TreeRows(Table &table, const Contents &contents, const std::vector<ResultTree::Row> &rows, bool maskCertCode)
        : table_(table), date_(field(contents.date)), rows_(rows), wanted_(rows.size())
    {
        for (const Column &c : contents.columns) {
            const int at = int(fields_.size());
            if (maskCertCode && qstrcmp(c.field, kCertCodeField) == 0)
                masked_ = at;
            if (qstrcmp(c.field, contents.time) == 0)
                timeAt_ = at;
            if (qstrcmp(c.field, contents.guard) == 0)
                guardAt_ = at;
            fields_.push_back(field(c.field));
        }
        table_.First();
    }

    bool next(QStringList &row) override
    {
        row.resize(qsizetype(fields_.size()));
        for (; wanted_ > 0 && !table_.Eof(); table_.Next()) {
            for (std::size_t i = 0; i < fields_.size(); ++i)
                row[qsizetype(i)] = fields_[i].AsString();
            if (!take(Key{date_.AsDateTime(), row[timeAt_], row[guardAt_]}))
                continue;
            --wanted_;
            if (masked_ >= 0)
                row[masked_] = personal::shownCertCode(row[masked_], true);
            table_.Next();
            return true;
        }
        return false;
    }

private:
    Field field(const char *name) { return table_.FieldByName(QString::fromLatin1(name)); }

    // Whether the tree holds a row with this key not yet taken. While the table's rows are the tree's
    // in order, that is the next tree row; from the first row that is not (its node was removed),
    // the keys still to come are counted.
    bool take(const Key &key)
    {
        if (!held_) {
            if (keyOf(rows_[next_]) == key) {
                ++next_;
                return true;
            }
            held_.emplace();
            for (std::size_t i = next_; i < rows_.size(); ++i)
                ++(*held_)[keyOf(rows_[i])];
        }
        const auto count = held_->find(key);
        if (count == held_->end() || *count == 0)
            return false;
        --*count;
        return true;
    }

    Table &table_;
    Field date_;
    std::vector<Field> fields_;
    int timeAt_ = -1, guardAt_ = -1, masked_ = -1;
    const std::vector<ResultTree::Row> &rows_;
    std::size_t next_ = 0;                 // the next tree row, while the rows agree
    std::optional<QHash<Key, int>> held_;  // then: key -> tree rows with it still to come
    std::size_t wanted_;
};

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

} // namespace

std::optional<QString> exportQueryResult(Platform &platform, QWidget *parent, ResultContents kind,
                                         const std::vector<ResultTree::Row> &rows, Table &table, QDate periodStart,
                                         QDate periodEnd, bool maskCertCode)
{
    if (rows.empty()) {
        platform.message(parent, QStringLiteral("没有可导出的记录"), Platform::Icon::None);
        return std::nullopt;
    }
    const Contents &contents = contentsOf(kind);
    const std::pair<QDate, QDate> period = periodOf(rows, periodStart, periodEnd);
    const std::optional<SaveChoice> choice =
        platform.chooseSaveFile(parent, QStringLiteral("导出查询结果"),
                                QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation), fileFilters(),
                                proposedName(contents, period));
    if (!choice)
        return std::nullopt;

    exporting::Sheet sheet{contents.name, {}};
    for (const Column &c : contents.columns)
        sheet.header << QString::fromUtf8(c.header);
    TreeRows source(table, contents, rows, maskCertCode);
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
