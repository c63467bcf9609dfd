#pragma once
// The visits table (gdata/guestmg.db) and the duty log (gdata/logs.db) by their rows: appending,
// the queries the query window and the report run (a period, a serial number as typed), reading
// and removing rows by their row ids, and clearing. Every call opens its own connection, so no
// caller holds a table open.
#include "data/Layouts.h"
#include "data/VisitFields.h"

#include <QDate>
#include <QString>
#include <array>
#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

class Connection;
class Table;
class Transaction;

// One stored visit: the seventeen fields, named as the table's columns.
struct VisitRow {
    QString Vid, Vdate, Guestname, Guestsex, Guestaddr, Guestcertkind, Guestcertcode, Guestcarn, Guestflowing, Vistname,
        Vistaddr, Vres, Vmemo, Cometime, Leavetime, Picfname, Guardname;

    // The member of each visit field, by visitfields::Field (the table's column order).
    static const std::array<QString VisitRow::*, visitfields::FieldCount> &fields();
    QString &operator[](visitfields::Field f) { return this->*fields()[std::size_t(f)]; }
    const QString &operator[](visitfields::Field f) const { return this->*fields()[std::size_t(f)]; }
    // The current row of an open visits table.
    static VisitRow fromCurrent(Table &visits);
};

// One duty-log entry as stored.
struct DutyLogRow {
    QString Ad; // "yyyy-mm-dd"
    QString At, An, As;
};

// Which rows a query reaches: a filter expression in the tables' written form, judged by the
// engine's filter parser when the query runs (a serial number typed with a quote is an engine error).
struct RowQuery {
    QString expression;
};

// What a result list shows of a row: its id, date, time and guard.
struct ListedRow {
    qint64 rowId = 0;
    QDate date;
    QString time, guard;
};

template <class Row>
struct Stored {
    qint64 rowId = 0;
    Row row;
};
using StoredVisit = Stored<VisitRow>;

inline constexpr std::size_t kAllRows = std::numeric_limits<std::size_t>::max();

// What a visit query found, in numbers only: its visits, the distinct visitors among them (one a
// document number as the blocklist compares them, or a name and unit where the number is empty),
// and the visits without a leaving time (still inside).
struct VisitSummary {
    int visits = 0, visitors = 0, inside = 0;
    bool operator==(const VisitSummary &) const = default;
};

// A visit a removal took, by what names it beyond this desk.
struct RemovedVisit {
    QString date, serial;
};
// Work on the visits file committed with a removal: handed the visits it took, and whether the
// table is empty after it.
using RemovalStep = std::function<void(Transaction &, const std::vector<RemovedVisit> &removed, bool emptied)>;

class VisitStore {
public:
    explicit VisitStore(const QString &directory = kDataDir) : directory_(directory) {}
    // Opens the file now (the engine's error for a missing file or table) and keeps it open while
    // this store or a copy of it lives.
    static VisitStore keptOpen(const QString &directory = kDataDir);

    // Appends one visit; `sameTransaction` is more work on the visits file committed with it.
    void append(const VisitRow &row, const std::function<void(Transaction &)> &sameTransaction = {}) const;

    // Visits of the days start..end, both included ("yyyy-mm-dd").
    static RowQuery period(const QString &start, const QString &end);
    // Visits with this serial number, the text taken as typed.
    static RowQuery serial(const QString &serial);

    // Opens the file as every call does: the engine's error for a missing file, table or password.
    void check() const;
    // The rows a query reaches, in table order, at most `limit`, appended to `out`: what was read
    // before an engine error stays there.
    void list(const RowQuery &query, std::vector<ListedRow> &out, std::size_t limit = kAllRows) const;
    // The ids of the rows a query reaches, in table order.
    std::vector<qint64> rowIds(const RowQuery &query) const;
    int count(const RowQuery &query) const;
    // The rows a query reaches up to row `throughRowId`, counted by the database. Handed the last row
    // a listing showed, it counts that listing's rows still stored, however limited the listing was.
    VisitSummary summary(const RowQuery &query, qint64 throughRowId = std::numeric_limits<qint64>::max()) const;
    std::optional<VisitRow> byRowId(qint64 rowId) const;
    // The rows of these ids in table order; ids no longer stored are left out. Read a block of
    // rows per statement, so a month of ids costs a few statements.
    std::vector<StoredVisit> byRowIds(std::vector<qint64> rowIds) const;
    // False when the row is no longer there.
    bool remove(qint64 rowId) const;
    // Every row the query reaches, in one transaction; the number removed.
    int remove(const RowQuery &query) const;
    int clear() const;
    // The same, with `sameTransaction` committed with the removal.
    bool remove(qint64 rowId, const RemovalStep &sameTransaction) const;
    int remove(const RowQuery &query, const RemovalStep &sameTransaction) const;
    int clear(const RemovalStep &sameTransaction) const;

private:
    QString directory_;
    std::shared_ptr<const Connection> kept_;
};

class DutyLogStore {
public:
    explicit DutyLogStore(const QString &directory = kDataDir) : directory_(directory) {}
    static DutyLogStore keptOpen(const QString &directory = kDataDir);

    void append(const QDate &date, const QString &time, const QString &guard, const QString &memo) const;

    // Entries of the days start..end, both included.
    static RowQuery period(const QString &start, const QString &end);

    void check() const;
    void list(const RowQuery &query, std::vector<ListedRow> &out, std::size_t limit = kAllRows) const;
    std::optional<DutyLogRow> byRowId(qint64 rowId) const;
    std::vector<Stored<DutyLogRow>> byRowIds(std::vector<qint64> rowIds) const;
    bool remove(qint64 rowId) const;
    int remove(const RowQuery &query) const;
    int clear() const;

private:
    QString directory_;
    std::shared_ptr<const Connection> kept_;
};
