/*
 * Presents one SQLite table as a record-at-a-time cursor. The cursor holds the sorted rowids that
 * the active filter selects, a current rowid, and either a whole row or a block of up to 512 rows
 * holding only the columns read so far. First, Next and Locate move the cursor, and value() reads
 * from the block or the row. Append and Edit fill a buffer that Post writes as an INSERT or an
 * UPDATE, after which the rowid list and the block are dropped so they are read afresh. Any call
 * that reaches SQL on a closed table throws through db().
 */
#include "data/Table.h"

#include <QDir>
#include <algorithm>
#include <sqlite3.h>

namespace {
// Table and column names enter the SQL text as double-quoted identifiers.
QString quotedName(const QString &name) { return QLatin1Char('"') + name + QLatin1Char('"'); }
} // namespace

// ---- Field ----

QString Field::AsString() const { return table_.value(column_); }


QDate Field::AsDateTime() const { return layouts::storedDate(table_.value(column_)); }

void Field::setAsString(const QString &value)
{
    // Non-date columns take the text as given; only date columns must parse.
    if (!table_.layout_.isDate(table_.layout_.columns[column_])) {
        table_.setValue(column_, value);
        return;
    }
    // A date field takes a text read as year, month, day.
    const QStringList parts = value.split(QLatin1Char('-'));
    // A value must have exactly three dash-separated parts; a part such as month 13 gives an
    // invalid QDate and throws. A one-digit month is accepted and stored with two digits.
    const QDate d = parts.size() == 3 ? QDate(parts[0].toInt(), parts[1].toInt(), parts[2].toInt()) : QDate();
    if (!d.isValid())
        throw TableError(QStringLiteral("'%1' 不是有效日期").arg(value).toStdString());
    setAsDateTime(d);
}

void Field::setAsDateTime(const QDate &value)
{
    table_.setValue(column_, value.toString(QStringLiteral("yyyy-MM-dd")));
}

// ---- Table ----

Table::Table(const TableLayout &layout, const QString &directory) : layout_(layout), directory_(directory) {}

Table::~Table() { Close(); }

void Table::AddPassword(const QString &password) { Connection::setTablePassword(password); }

QString Table::path() const { return QDir(directory_).filePath(layout_.fileName); }

// Every path that reaches SQL goes through here, so a closed table throws instead of using a null
// handle.
sqlite3 *Table::db() const
{
    if (!db_)
        throw TableError(QStringLiteral("数据表 %1 未打开").arg(path()).toStdString());
    return db_;
}

void Table::fail() const { cipher::raise(db_, path()); }

void Table::Open()
{
    // Opening an open table keeps its connection and its position.
    if (db_)
        return;
    connection_.emplace(Connection::toTable(layout_, directory_));
    db_ = connection_->handle();
    rows_.reset();
    positioned_ = false;
    state_ = State::Browse;
}

void Table::Close() noexcept
{
    connection_.reset();
    db_ = nullptr;
    rows_.reset();
    positioned_ = false;
    current_ = -1;
    eof_ = true;
    block_.reset();
    blockIndex_.reset();
    values_.clear();
    state_ = State::Browse;
}

ParsedFilter Table::activeFilter() const
{
    // With no filter, or a blank one, "WHERE 1" selects every row.
    if (!filtered_ || filterText_.trimmed().isEmpty())
        return {QStringLiteral("1"), {}};
    return parseFilter(filterText_, layout_);
}

void Table::ensureRows()
{
    // The list stays cached until First, Post, SetFilter or SetFiltered drops it; Delete edits it
    // in place.
    if (rows_)
        return;
    const ParsedFilter f = activeFilter();
    Statement q(db(), QStringLiteral("SELECT rowid FROM %1 WHERE %2 ORDER BY rowid").arg(quotedName(layout_.sqlName()), f.where),
                path());
    for (int i = 0; i < f.values.size(); ++i)
        q.bind(i + 1, f.values[i]);
    std::vector<qint64> rows;
    while (q.step())
        rows.push_back(q.int64(0));
    rows_ = std::move(rows);
}

void Table::ensurePositioned()
{
    // Reads are lazy: the first access on an unpositioned table runs First.
    if (!positioned_)
        First();
}

// A row that no longer exists gives an empty list, which the callers treat as having no current
// record.
QStringList Table::readRow(qint64 rowid) const
{
    QStringList cols;
    for (const QString &c : layout_.columns)
        cols << quotedName(c);
    Statement q(db(), QStringLiteral("SELECT %1 FROM %2 WHERE rowid = ?").arg(cols.join(QLatin1Char(',')), quotedName(layout_.sqlName())),
                path());
    q.bind(1, rowid);
    QStringList values;
    if (q.step())
        for (int i = 0; i < layout_.columns.size(); ++i)
            values << q.text(i);
    return values;
}

void Table::load(qint64 rowid)
{
    // Loading a single row leaves block mode, so value() reads from values_.
    blockIndex_.reset();
    values_ = readRow(rowid);
    current_ = rowid;
}

// ---- RowBlock ----

void Table::RowBlock::reset(std::size_t start, std::size_t rows, const std::vector<int> &columns, int layoutColumns)
{
    start_ = start;
    // slots_ maps each layout column to its place within a stored row, or -1 when it is not held.
    // For example, columns {2,5} in a 7-column layout give [-1,-1,0,-1,-1,1,-1] and a width of 2.
    slots_.assign(std::size_t(layoutColumns), -1);
    for (std::size_t i = 0; i < columns.size(); ++i)
        slots_[std::size_t(columns[i])] = int(i);
    width_ = int(columns.size());
    bytes_.clear();
    rowBegin_.assign(rows, -1);
    ends_.assign(rows * std::size_t(width_), 0);
}

void Table::RowBlock::store(std::size_t index, const Statement &q, int firstColumn)
{
    const std::size_t row = index - start_;
    // Rows lie back to back in bytes_. ends_ holds the end offset of each value, so a value starts
    // where the previous one ends, or at rowBegin_ for the first slot.
    rowBegin_[row] = bytes_.size();
    for (int c = 0; c < width_; ++c) {
        bytes_.append(q.utf8(firstColumn + c));
        ends_[row * std::size_t(width_) + std::size_t(c)] = bytes_.size();
    }
}

void Table::RowBlock::erase(std::size_t index)
{
    const std::size_t row = index - start_;
    // Removing the row's entries shifts the later rows down by one, in step with the erase from
    // rows_.
    rowBegin_.erase(rowBegin_.begin() + std::ptrdiff_t(row));
    const auto first = ends_.begin() + std::ptrdiff_t(row * std::size_t(width_));
    ends_.erase(first, first + width_); // the bytes stay, no longer reached
}

QString Table::RowBlock::value(std::size_t index, int column) const
{
    if (!present(index) || !holds(column))
        return QString();
    const std::size_t row = index - start_;
    const int slot = slots_[std::size_t(column)];
    const std::size_t at = row * std::size_t(width_) + std::size_t(slot);
    const qsizetype begin = slot == 0 ? rowBegin_[row] : ends_[at - 1];
    // For example, a row beginning at 0 with values "ab" and "cde" has ends 2 and 5, so slot 1
    // reads 3 bytes from offset 2.
    return QString::fromUtf8(bytes_.constData() + begin, ends_[at] - begin);
}

void Table::fetchBlock(std::size_t index)
{
    constexpr std::size_t kBlockRows = 512;
    const std::size_t count = std::min(kBlockRows, rows_->size() - index);
    const ParsedFilter f = activeFilter();
    QStringList cols{QStringLiteral("rowid")};
    for (int c : blockColumns_)
        cols << quotedName(layout_.columns[c]);
    // The block's rows are looked up by their rowids, the filter checked again on each (a row
    // changed since the walk began no longer shows). NOT INDEXED keeps the engine from answering
    // through the filter's index instead, which would walk the whole filtered set once per block.
    // Rows appended day by day lie together, so a period's rows mostly fill their rowid range:
    // then the range is read whole; scattered rows are looked up one by one, as a range would
    // read every row between two far-apart visible ones.
    const qint64 first = (*rows_)[index], last = (*rows_)[index + count - 1];
    // For example, 512 rows with rowids 1000 to 1600 span 600, which is less than 1024, so a
    // BETWEEN is used. The same count spread over 5000 rowids gets an IN list of 512 placeholders.
    const bool together = last - first < qint64(2 * count);
    QString rows;
    if (together) {
        rows = QStringLiteral("rowid BETWEEN ? AND ?");
    } else {
        rows.reserve(qsizetype(count) * 2 + 10);
        rows += QStringLiteral("rowid IN (");
        for (std::size_t i = 0; i < count; ++i)
            rows += i ? QStringLiteral(",?") : QStringLiteral("?");
        rows += QLatin1Char(')');
    }
    Statement q(db(),
                QStringLiteral("SELECT %1 FROM %2 NOT INDEXED WHERE %3 AND (%4) ORDER BY rowid")
                    .arg(cols.join(QLatin1Char(',')), quotedName(layout_.sqlName()), rows, f.where),
                path());
    // Placeholders are numbered in text order: the row bounds come first, then the filter's
    // values.
    int bound = 0;
    if (together) {
        q.bind(++bound, first);
        q.bind(++bound, last);
    } else {
        for (std::size_t i = 0; i < count; ++i)
            q.bind(++bound, (*rows_)[index + i]);
    }
    for (const QString &value : f.values)
        q.bind(++bound, value);
    // The block is cleared before reading, so rows the query does not return stay unstored.
    block_.reset(index, count, blockColumns_, int(layout_.columns.size()));
    std::size_t at = index;
    while (q.step()) {
        const qint64 rowid = q.int64(0);
        // Both sequences ascend by rowid, so one forward scan pairs them. A rowid inside a BETWEEN
        // range but absent from rows_ is skipped.
        while (at < index + count && (*rows_)[at] < rowid)
            ++at; // a row that went away since the walk began stays empty
        if (at == index + count || (*rows_)[at] != rowid)
            continue;
        block_.store(at, q, 1);
    }
}

void Table::moveTo(std::size_t index)
{
    positioned_ = true;
    // Past the end, the current rowid and its values are kept unless the list is empty.
    if (index >= rows_->size()) {
        eof_ = true;
        if (rows_->empty()) {
            current_ = -1;
            blockIndex_.reset();
            values_.clear();
        }
        return;
    }
    eof_ = false;
    // Moving within the held block needs no query.
    if (!block_.contains(index))
        fetchBlock(index);
    blockIndex_ = index;
    values_.clear();
    current_ = (*rows_)[index];
}

void Table::First()
{
    // Called for its check, so a closed table throws before any cached state is dropped.
    db();
    rows_.reset();
    block_.reset();
    ensureRows();
    moveTo(0);
}

void Table::Next()
{
    ensurePositioned();
    ensureRows();
    // With no current row, Next goes straight to the end.
    if (current_ < 0) {
        moveTo(rows_->size());
        return;
    }
    // The successor is found by rowid, which also works after Locate or Post have left block mode.
    // For example, with rows {3,7,9}, a current rowid of 7 or 8 moves to 9.
    const auto it = std::upper_bound(rows_->begin(), rows_->end(), current_);
    moveTo(std::size_t(it - rows_->begin()));
}

bool Table::Eof()
{
    ensurePositioned();
    return eof_;
}

int Table::RecordCount()
{
    // A cached list answers at once; otherwise a count query runs without building the list.
    if (rows_)
        return int(rows_->size());
    const ParsedFilter f = activeFilter();
    Statement q(db(), QStringLiteral("SELECT count(*) FROM %1 WHERE %2").arg(quotedName(layout_.sqlName()), f.where), path());
    for (int i = 0; i < f.values.size(); ++i)
        q.bind(i + 1, f.values[i]);
    q.step();
    return int(q.int64(0));
}

bool Table::Locate(const QString &fields, const QStringList &values)
{
    // Field names are separated by ';', for example "Name;Vdate" with two values.
    const QStringList names = fields.split(QLatin1Char(';'));
    if (names.size() != values.size())
        throw TableError(QStringLiteral("Locate: 字段与值的个数不一致").toStdString());
    ParsedFilter f = activeFilter();
    for (const QString &n : names) {
        columnIndex(n); // rejects unknown names
        // The search is added to the active filter, so only visible rows match; the lowest rowid
        // wins.
        f.where += QStringLiteral(" AND %1 = ?").arg(quotedName(n));
    }
    f.values += values;
    Statement q(db(), QStringLiteral("SELECT rowid FROM %1 WHERE %2 ORDER BY rowid LIMIT 1").arg(quotedName(layout_.sqlName()), f.where),
                path());
    for (int i = 0; i < f.values.size(); ++i)
        q.bind(i + 1, f.values[i]);
    if (!q.step())
        return false;
    positioned_ = true;
    eof_ = false;
    load(q.int64(0));
    return true;
}

int Table::columnIndex(const QString &name) const
{
    const int i = int(layout_.columns.indexOf(name));
    if (i < 0)
        throw TableError(QStringLiteral("数据表 %1 中没有字段 %2").arg(path(), name).toStdString());
    return i;
}

Field Table::FieldByName(const QString &name) { return Field(*this, columnIndex(name)); }

QString Table::value(int column)
{
    if (state_ != State::Browse)
        return buffer_.value(column);
    ensurePositioned();
    if (!blockIndex_)
        return values_.value(column);
    // A column not yet in the block is added, and the whole block is read again with it. A row
    // missing from the block gives an empty value without a refetch.
    if (!block_.holds(column) && block_.present(*blockIndex_)) {
        blockColumns_.push_back(column);
        std::sort(blockColumns_.begin(), blockColumns_.end());
        fetchBlock(block_.start());
    }
    return block_.value(*blockIndex_, column);
}

bool Table::hasCurrentValues() const { return blockIndex_ ? block_.present(*blockIndex_) : !values_.isEmpty(); }

void Table::setValue(int column, const QString &value)
{
    if (state_ == State::Browse)
        throw TableError(QStringLiteral("数据表 %1 不在编辑状态").arg(path()).toStdString());
    buffer_[column] = value;
}

void Table::Append()
{
    db();
    buffer_ = QStringList();
    for (int i = 0; i < layout_.columns.size(); ++i)
        buffer_ << QString();
    state_ = State::Insert;
}

void Table::Edit()
{
    ensurePositioned();
    QStringList row;
    if (current_ >= 0 && hasCurrentValues())
        row = blockIndex_ ? readRow(current_) : values_; // a block holds only the fields read so far
    if (row.isEmpty())
        throw TableError(QStringLiteral("数据表 %1 没有当前记录").arg(path()).toStdString());
    buffer_ = std::move(row);
    state_ = State::Edit;
}

void Table::Cancel() { state_ = State::Browse; }

void Table::Post(const std::function<void(Transaction &)> &sameTransaction)
{
    // The row and the caller's work are committed in the same transaction.
    Transaction transaction(db(), path());
    Post();
    sameTransaction(transaction);
    transaction.commit();
}

void Table::Post()
{
    if (state_ == State::Browse)
        return;
    QStringList cols;
    for (const QString &c : layout_.columns)
        cols << quotedName(c);
    const QString table = quotedName(layout_.sqlName());
    QString sql;
    if (state_ == State::Insert) {
        sql = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                  .arg(table, cols.join(QLatin1Char(',')), QStringList(QList<QString>(cols.size(), QStringLiteral("?"))).join(QLatin1Char(',')));
    } else {
        // For columns A and B this builds "UPDATE t SET "A" = ?, "B" = ? WHERE rowid = ?": the
        // buffer binds to 1..n and the rowid to n+1.
        sql = QStringLiteral("UPDATE %1 SET %2 = ? WHERE rowid = ?").arg(table, cols.join(QStringLiteral(" = ?, ")));
    }
    Statement q(db(), sql, path());
    for (int i = 0; i < buffer_.size(); ++i)
        q.bind(i + 1, buffer_[i]);
    if (state_ == State::Edit)
        q.bind(int(buffer_.size()) + 1, current_);
    q.step();
    // The inserted rowid is read right after the step, on the same handle.
    const qint64 rowid = state_ == State::Insert ? sqlite3_last_insert_rowid(db_) : current_;
    state_ = State::Browse;
    blockIndex_.reset();
    // After Post the cursor sits on the posted row in whole-row mode, with the buffer as its
    // values.
    values_ = buffer_;
    current_ = rowid;
    positioned_ = true;
    eof_ = false;
    rows_.reset(); // the row may have joined or left the visible set
    block_.reset();
}

void Table::Delete()
{
    ensurePositioned();
    // A table at the end with its last row still loaded can still delete that row.
    if (eof_ && !hasCurrentValues())
        throw TableError(QStringLiteral("数据表 %1 没有可删除的记录").arg(path()).toStdString());
    ensureRows();
    Statement q(db(), QStringLiteral("DELETE FROM %1 WHERE rowid = ?").arg(quotedName(layout_.sqlName())), path());
    q.bind(1, current_);
    q.step();
    auto it = std::lower_bound(rows_->begin(), rows_->end(), current_);
    // A deleted row that was not in the visible list leaves the list as it was.
    if (it != rows_->end() && *it == current_) {
        const auto index = std::size_t(it - rows_->begin());
        if (block_.contains(index))
            block_.erase(index); // keep the block aligned
        else
            block_.reset();
        it = rows_->erase(it);
    }
    const auto next = std::size_t(it - rows_->begin());
    // Deleting the last visible row leaves the cursor at the end, with the new last row loaded
    // whole.
    if (next >= rows_->size()) {
        eof_ = true;
        current_ = rows_->empty() ? -1 : rows_->back();
        blockIndex_.reset();
        values_.clear();
        if (!rows_->empty())
            load(rows_->back());
        return;
    }
    moveTo(next);
}

int Table::DeleteAllVisible()
{
    const ParsedFilter f = activeFilter();
    Transaction transaction(db(), path());
    Statement q(db_, QStringLiteral("DELETE FROM %1 WHERE %2").arg(quotedName(layout_.sqlName()), f.where), path());
    for (int i = 0; i < f.values.size(); ++i)
        q.bind(i + 1, f.values[i]);
    q.step();
    const int removed = sqlite3_changes(db_);
    transaction.commit();
    // Everything visible is gone, so moveTo(0) on an empty list sets the end and clears the
    // current row without a query.
    rows_ = std::vector<qint64>();
    moveTo(0);
    return removed;
}

void Table::SetFilter(const QString &expression)
{
    // The expression is checked here only while filtering is on; otherwise SetFiltered(true)
    // checks it.
    if (filtered_)
        parseFilter(expression, layout_); // a bad expression is refused at once
    filterText_ = expression;
    rows_.reset();
    positioned_ = false;
}

void Table::SetFiltered(bool on)
{
    if (on && !filterText_.trimmed().isEmpty())
        parseFilter(filterText_, layout_);
    filtered_ = on;
    rows_.reset();
    positioned_ = false;
}
