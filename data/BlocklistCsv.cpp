/*
 * Turns the bytes of an imported blocklist CSV into entries: decodedText picks UTF-8 or GBK,
 * records splits the text into records of cells with their starting line, and parse takes an
 * optional header as the column order and sorts each remaining row into good entries or bad lines
 * with a reason. The row checks are blocklist::normalised and blocklist::problem, the same ones
 * the store applies.
 */
#include "data/BlocklistCsv.h"

#include "platform/Gbk.h"

#include <QStringDecoder>
#include <algorithm>
#include <array>
#include <optional>
#include <stdexcept>

namespace blocklistcsv {

namespace {

enum Column { Number, Name, Plate, Reason, ValidUntil, kColumns };

} // namespace

QString decodedText(const QByteArray &bytes, QString &encoding)
{
    static const QByteArray kBom("\xEF\xBB\xBF");
    // A leading byte-order mark is stripped before decoding.
    if (bytes.startsWith(kBom)) {
        encoding = QStringLiteral("UTF-8");
        return QString::fromUtf8(bytes.mid(kBom.size()));
    }
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8(bytes);
    // Strict UTF-8 is tried first, so plain ASCII is reported as UTF-8.
    if (!utf8.hasError()) {
        encoding = QStringLiteral("UTF-8");
        return text;
    }
    if (gbk::isValid(bytes)) {
        encoding = QStringLiteral("GBK");
        return gbk::decode(bytes);
    }
    // Neither decoding holds; the caller gets the exception, not a Parsed.
    throw std::runtime_error("文件既不是UTF-8也不是GBK编码的文本");
}

std::vector<Record> records(const QString &text)
{
    std::vector<Record> out;
    // line counts physical lines; a record keeps the line it starts on, even when a quoted cell
    // runs over several.
    Record current{1, {}, false};
    QString cell;
    bool quoted = false;
    int line = 1;
    const auto endRecord = [&] {
        current.cells << cell;
        out.push_back(current);
        // Callers advance line before ending a record, so the next record starts on the following
        // line.
        current = Record{line, {}, false};
        cell.clear();
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            // A doubled quote inside quotes stands for one quote character.
            if (c == u'"' && i + 1 < text.size() && text[i + 1] == u'"') {
                cell += c;
                ++i;
            } else if (c == u'"') {
                // Text after the closing quote up to the next comma joins the same cell.
                quoted = false;
            } else {
                if (c == u'\n')
                    ++line;
                cell += c;
            }
        } else if (c == u'"' && cell.trimmed().isEmpty()) {
            quoted = true;
            cell.clear();
        } else if (c == u',') {
            current.cells << cell;
            cell.clear();
        } else if (c == u'\r' || c == u'\n') {
            // CR LF is one line break; a lone CR also ends a record.
            if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
                ++i;
            ++line;
            endRecord();
        } else {
            cell += c;
        }
    }
    if (quoted)
        current.unclosedQuote = true;
    // The last record is kept without a final line break, but text ending in one adds no empty
    // record: "a,b\n" gives one record.
    if (quoted || !cell.isEmpty() || !current.cells.isEmpty())
        endRecord();
    return out;
}

bool blank(const Record &r)
{
    // A record with no cells counts as blank too.
    return std::all_of(r.cells.begin(), r.cells.end(), [](const QString &c) { return c.trimmed().isEmpty(); });
}

namespace {

int columnNamed(const QString &heading)
{
    static const std::array<QStringList, kColumns> names{{
        {QStringLiteral("证件号码"), QStringLiteral("证件号"), QStringLiteral("身份证号"), QStringLiteral("身份证号码"),
         QStringLiteral("号码"), QStringLiteral("number")},
        {QStringLiteral("姓名"), QStringLiteral("name")},
        {QStringLiteral("车牌号"), QStringLiteral("车牌"), QStringLiteral("车牌号码"), QStringLiteral("plate")},
        {QStringLiteral("原因"), QStringLiteral("事由"), QStringLiteral("reason")},
        {QStringLiteral("有效期至"), QStringLiteral("有效期"), QStringLiteral("截止日期"), QStringLiteral("valid until")},
    }};
    // Trimmed and lower-cased, so "Name" and " name " both match.
    const QString h = heading.trimmed().toLower();
    for (int column = 0; column < kColumns; ++column)
        if (names[std::size_t(column)].contains(h))
            return column;
    return -1;
}

// The columns a header row names, in its order; -1 for a column it does not know (a running
// number, say), whose cells are left out. A header names at least one of the columns an entry is
// found by: a row that names none of them is taken as data.
std::optional<std::vector<int>> headerColumns(QStringList cells)
{
    // Trailing empty headings are dropped.
    while (!cells.isEmpty() && cells.back().trimmed().isEmpty())
        cells.removeLast();
    std::vector<int> columns;
    bool namesAKey = false;
    for (const QString &cell : cells) {
        const int column = columnNamed(cell);
        // A known heading named twice makes the row data, not a header; unknown headings may
        // repeat.
        if (column >= 0 && std::find(columns.begin(), columns.end(), column) != columns.end())
            return std::nullopt;
        // A row naming only the reason or the last day is not taken as a header.
        namesAKey = namesAKey || column == Number || column == Name || column == Plate;
        columns.push_back(column);
    }
    if (!namesAKey)
        return std::nullopt;
    return columns;
}

} // namespace

Parsed parse(const QByteArray &bytes)
{
    Parsed parsed;
    const std::vector<Record> rows = records(decodedText(bytes, parsed.encoding));
    // Without a header the columns are taken in this order.
    std::vector<int> order{Number, Name, Plate, Reason, ValidUntil};
    auto row = rows.begin();
    // Leading blank rows are skipped before looking for a header.
    while (row != rows.end() && blank(*row))
        ++row;
    if (row != rows.end())
        if (const auto header = headerColumns(row->cells)) {
            order = *header;
            parsed.header = true;
            ++row;
        }
    for (; row != rows.end(); ++row) {
        if (blank(*row))
            continue;
        if (row->unclosedQuote) {
            parsed.bad.push_back({row->line, QStringLiteral("引号没有闭合")});
            continue;
        }
        QStringList cells = row->cells;
        while (cells.size() > qsizetype(order.size()) && cells.back().trimmed().isEmpty())
            cells.removeLast(); // a spreadsheet pads rows with empty cells
        // Fewer cells than columns is allowed: the missing columns stay empty.
        if (cells.size() > qsizetype(order.size())) {
            parsed.bad.push_back({row->line, QStringLiteral("多于%1列").arg(order.size())});
            continue;
        }
        std::array<QString, kColumns> values;
        for (qsizetype i = 0; i < cells.size(); ++i)
            if (const int column = order[std::size_t(i)]; column >= 0)
                values[std::size_t(column)] = cells[i];
        const BlockEntry entry = blocklist::normalised(
            {0, values[Number], values[Name], values[Plate], values[Reason], QString(), QString(), values[ValidUntil]});
        if (const auto why = blocklist::problem(entry)) {
            parsed.bad.push_back({row->line, *why});
            continue;
        }
        parsed.good.push_back(entry);
    }
    return parsed;
}

} // namespace blocklistcsv
