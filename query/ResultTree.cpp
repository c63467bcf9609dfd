/*
 * Keeps the query's rows in one vector and builds the two-level tree from it on demand: record
 * nodes at the top, each with a date child and a guard child. A record index carries internal id
 * 0, and a child carries its record's number plus 1. parent() and data() find a child's row again
 * by binary search on number, which needs rows_ sorted by ascending number. reset() and
 * removeRecord() are the only changes, and each is wrapped in the model's reset or remove
 * notifications so attached views stay in step.
 */
#include "query/ResultTree.h"

#include "query/NodeImages.h"

#include <algorithm>

void ResultTree::reset(const QString &recordPrefix, std::vector<Row> rows)
{
    beginResetModel();
    recordPrefix_ = recordPrefix;
    rows_ = std::move(rows);
    endResetModel();
}

void ResultTree::clear() { reset(QString(), {}); }

// Picks the lowest row id among rows sharing this record's date and time, e.g. rows 10, 11 and 12
// at one moment all give 10.
qint64 ResultTree::rowShownBy(int position) const
{
    const Row &row = rows_.at(std::size_t(position));
    qint64 first = row.rowId;
    for (const Row &r : rows_)
        if (r.rowId < first && r.date == row.date && r.time == row.time)
            first = r.rowId;
    return first;
}

void ResultTree::removeRecord(int position, qint64 deletedRowId)
{
    if (position < 0 || position >= recordCount())
        return;
    // Rows that pointed at the deleted id take over this record's own id. E.g. records A (row 10)
    // and B (row 11) at one moment: deleting through B removes row 10, A is set to 11, so A still
    // names a stored row.
    const qint64 own = rows_[std::size_t(position)].rowId;
    if (deletedRowId != own)
        for (Row &r : rows_)
            if (r.rowId == deletedRowId)
                r.rowId = own;
    beginRemoveRows(QModelIndex(), position, position);
    rows_.erase(rows_.begin() + position);
    endRemoveRows();
}

QString ResultTree::dateNodeText(const QDate &date, const QString &time)
{
    return QStringLiteral("日期:") + date.toString(QStringLiteral("yyyy-MM-dd")) + QLatin1Char('/') + time;
}

int ResultTree::positionOfNumber(int number) const
{
    // Binary search on number; gives -1 when no row keeps that number any more, as after a
    // removal.
    const auto it = std::lower_bound(rows_.begin(), rows_.end(), number, [](const Row &r, int n) { return r.number < n; });
    return it != rows_.end() && it->number == number ? int(it - rows_.begin()) : -1;
}

QModelIndex ResultTree::index(int row, int column, const QModelIndex &parent) const
{
    if (column != 0 || row < 0)
        return {};
    if (!parent.isValid())
        return row < recordCount() ? createIndex(row, 0, quintptr(0)) : QModelIndex();
    if (parent.internalId() != 0 || row >= 2 || parent.row() >= recordCount())
        return {};
    // The +1 keeps child ids off 0, which marks record nodes; number 0 gives id 1.
    return createIndex(row, 0, quintptr(rows_[std::size_t(parent.row())].number) + 1);
}

QModelIndex ResultTree::parent(const QModelIndex &child) const
{
    if (!child.isValid() || child.internalId() == 0)
        return {};
    const int position = positionOfNumber(int(child.internalId() - 1));
    return position < 0 ? QModelIndex() : createIndex(position, 0, quintptr(0));
}

int ResultTree::rowCount(const QModelIndex &parent) const
{
    if (!parent.isValid())
        return recordCount();
    // Records always have exactly two children, and children have none.
    return parent.internalId() == 0 ? 2 : 0;
}

int ResultTree::columnCount(const QModelIndex &) const { return 1; }

QVariant ResultTree::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return {};
    const bool record = index.internalId() == 0;
    const int position = record ? index.row() : positionOfNumber(int(index.internalId() - 1));
    if (position < 0 || position >= recordCount())
        return {};
    const Row &row = rows_[std::size_t(position)];
    // Child row 0 is the date node, and row 1 is the guard node.
    const nodeimages::Kind kind = record ? nodeimages::Record : index.row() == 0 ? nodeimages::Date : nodeimages::Guard;
    switch (role) {
    case Qt::DisplayRole:
        switch (kind) {
        case nodeimages::Record:
            return recordPrefix_ + QString::number(row.number);
        case nodeimages::Date:
            return dateNodeText(row.date, row.time);
        case nodeimages::Guard:
            return QStringLiteral("门警值班:") + row.guard;
        }
        break;
    case Qt::DecorationRole:
        return nodeimages::icon(kind); // the same image whether selected or not
    default:
        break;
    }
    return {};
}

Qt::ItemFlags ResultTree::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.internalId() != 0)
        f |= Qt::ItemNeverHasChildren;
    return f;
}
