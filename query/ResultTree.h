#pragma once
// The query window's result tree: one record node per row found ("来访记录" or "日志记录" and a
// running number), each with a date node "日期:yyyy-mm-dd/time" and a guard node "门警值班:name"
// beneath it. Node texts are made when the view asks for them, so a month of visits costs one
// small entry per row instead of three widget items.
#include <QAbstractItemModel>
#include <QDate>
#include <QString>
#include <vector>

class ResultTree : public QAbstractItemModel {
    Q_OBJECT
public:
    struct Row {
        int number;   // running number within its query, kept when other rows go
        qint64 rowId; // the stored row it was listed from
        QDate date;
        QString time;
        QString guard;
    };

    using QAbstractItemModel::QAbstractItemModel;

    // Replaces the whole tree by the rows of one query under the record text prefix.
    void reset(const QString &recordPrefix, std::vector<Row> rows);
    void clear();
    // The row a record stands for: the first row listed with its date and time. Rows of the same
    // moment are told apart by nothing the guard sees, so they all show the first.
    qint64 rowShownBy(int position) const;
    // Removes a record once `deletedRowId` (the row it stood for) is deleted. When that row was
    // another record's, that record stands for this one's row from now on, so the records of a
    // moment keep naming the rows of that moment still stored.
    void removeRecord(int position, qint64 deletedRowId);
    int recordCount() const { return int(rows_.size()); }
    const std::vector<Row> &rows() const { return rows_; }

    static QString dateNodeText(const QDate &date, const QString &time);

    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    // A record node's index carries id 0; a child's carries its record's number + 1, which stays
    // true while rows before it are removed.
    int positionOfNumber(int number) const;

    QString recordPrefix_;
    std::vector<Row> rows_; // in query order, so numbers ascend
};
