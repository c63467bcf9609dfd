#pragma once
// One encrypted table file with the few operations the desk uses: open/close, a current row
// walked in table (insertion) order, locate, field access as text or date, append/edit/post,
// delete and a filter that hides rows from every operation.
#include "data/CipherDb.h"
#include "data/Connection.h"
#include "data/Filter.h"
#include "data/Layouts.h"

#include <QDate>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

class Table;

// A field of the current row, by name.
class Field {
public:
    QString AsString() const;
    QDate AsDateTime() const; // date fields hold a date without time of day
    void setAsString(const QString &value);
    void setAsDateTime(const QDate &value);

private:
    friend class Table;
    Field(Table &table, int column) : table_(table), column_(column) {}
    Table &table_;
    int column_;
};

class Table {
public:
    explicit Table(const TableLayout &layout, const QString &directory = kDataDir);
    ~Table();
    Table(const Table &) = delete;
    Table &operator=(const Table &) = delete;

    // The password handed to the engine before opening; shared by all tables of the process.
    static void AddPassword(const QString &password);

    void Open();
    void Close() noexcept;
    bool Active() const { return db_ != nullptr; }

    void First();
    void Next();
    bool Eof();
    int RecordCount();
    // Makes current the first visible row whose fields ("A" or "A;B") equal the values exactly.
    bool Locate(const QString &fields, const QStringList &values);

    Field FieldByName(const QString &name);

    void Append();
    void Edit();
    void Post();
    // Post, with more work on the same file committed in the same transaction: both happen, or
    // on an error neither.
    void Post(const std::function<void(Transaction &)> &sameTransaction);
    void Cancel();
    // Removes the current row; the next visible row becomes current.
    void Delete();
    // Removes every visible row in one transaction: all go, or on an error none.
    int DeleteAllVisible();

    void SetFilter(const QString &expression);
    void SetFiltered(bool on);
    QString Filter() const { return filterText_; }
    bool Filtered() const { return filtered_; }

    const TableLayout &layout() const { return layout_; }
    QString path() const;

private:
    friend class Field;
    enum class State { Browse, Insert, Edit };

    sqlite3 *db() const;
    [[noreturn]] void fail() const;
    ParsedFilter activeFilter() const;
    void ensurePositioned();
    void ensureRows();
    void moveTo(std::size_t index);
    void load(qint64 rowid);
    // Reads the rows rows_[index..] a block at a time: walking a month of visits costs a few
    // statements, not one per row. Only the fields this handle has read from a block before are
    // fetched; reading another one fetches the block again with it.
    void fetchBlock(std::size_t index);
    QStringList readRow(qint64 rowid) const;
    int columnIndex(const QString &name) const;
    QString value(int column);
    bool hasCurrentValues() const;
    void setValue(int column, const QString &value);

    // Rows of one block kept as the engine's UTF-8 bytes end to end: a field becomes text only
    // when it is read.
    class RowBlock {
    public:
        // columns: which of the layout's columns the block holds, by number.
        void reset(std::size_t start = 0, std::size_t rows = 0, const std::vector<int> &columns = {}, int layoutColumns = 0);
        void store(std::size_t index, const Statement &q, int firstColumn);
        void erase(std::size_t index);
        std::size_t start() const { return start_; }
        bool contains(std::size_t index) const { return index >= start_ && index < start_ + rowBegin_.size(); }
        bool present(std::size_t index) const { return contains(index) && rowBegin_[index - start_] >= 0; }
        bool holds(int column) const { return column >= 0 && column < int(slots_.size()) && slots_[std::size_t(column)] >= 0; }
        QString value(std::size_t index, int column) const;

    private:
        std::size_t start_ = 0;  // index in rows_ of the first row
        std::vector<int> slots_; // by layout column: its place within a row, or -1
        int width_ = 0;          // columns held per row
        QByteArray bytes_;
        std::vector<qsizetype> rowBegin_; // -1: the row went away since the walk began
        std::vector<qsizetype> ends_;     // where each held column's bytes end, width_ per row
    };

    const TableLayout &layout_;
    QString directory_;
    std::optional<Connection> connection_;
    sqlite3 *db_ = nullptr; // connection_'s, while open
    QString filterText_;
    bool filtered_ = false;

    std::optional<std::vector<qint64>> rows_; // visible rowids in table order, once walked
    RowBlock block_;
    std::vector<int> blockColumns_; // the fields read from blocks on this handle so far
    bool positioned_ = false;
    qint64 current_ = -1;
    bool eof_ = true;
    // The current row's values: those of rows_[*blockIndex_] in the block, or else values_.
    std::optional<std::size_t> blockIndex_;
    QStringList values_;
    State state_ = State::Browse;
    QStringList buffer_;
};
