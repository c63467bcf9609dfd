#pragma once
// The visits table (gdata/guestmg.db) and the duty log (gdata/logs.db) by their rows, and the
// filters the query window and the report use on them.
#include "data/Layouts.h"

#include <QDate>
#include <QString>
#include <array>
#include <functional>

class Table;
class Transaction;

// One stored visit: the seventeen fields, named as the table's columns.
struct VisitRow {
    QString Vid, Vdate, Guestname, Guestsex, Guestaddr, Guestcertkind, Guestcertcode, Guestcarn, Guestflowing, Vistname,
        Vistaddr, Vres, Vmemo, Cometime, Leavetime, Picfname, Guardname;

    // The members in the table's column order.
    static const std::array<QString VisitRow::*, 17> &fields();
    // The current row of an open visits table.
    static VisitRow fromCurrent(Table &visits);
};

class VisitStore {
public:
    explicit VisitStore(const QString &directory = kDataDir) : directory_(directory) {}

    // Appends one visit; `sameTransaction` is more work on the visits file committed with it.
    void append(const VisitRow &row, const std::function<void(Transaction &)> &sameTransaction = {}) const;

    // Visits of the days start..end, both included ("yyyy-mm-dd").
    static QString periodFilter(const QString &start, const QString &end);
    // Visits with this serial number, the text taken as typed.
    static QString serialFilter(const QString &serial);

private:
    QString directory_;
};

class DutyLogStore {
public:
    explicit DutyLogStore(const QString &directory = kDataDir) : directory_(directory) {}

    void append(const QDate &date, const QString &time, const QString &guard, const QString &memo) const;

    // Entries of the days start..end, both included.
    static QString periodFilter(const QString &start, const QString &end);

private:
    QString directory_;
};
