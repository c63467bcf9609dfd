#pragma once
// The visit list lives only in memory; the journal keeps a durable copy of it so that a crash or
// a power cut does not lose the visitors still on the premises. It is written as each change
// happens, read only at start-up after an abnormal end, and emptied at a deliberate end.
//
// It is kept in the visits file (gdata/guestmg.db, table "visitlist"), so it is encrypted like
// the tables and, above all, saving a visit stores the row and drops the entry from the journal
// in one transaction: a crash can neither lose the visit nor leave it to be saved twice.
#include "model/VisitEntry.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

class Connection;
class Transaction;

class VisitJournal {
public:
    // One entry as stored: the top-level text followed by its line texts.
    using Entry = QStringList;

    explicit VisitJournal(const QString &visitsPath = QStringLiteral("gdata/guestmg.db"));
    ~VisitJournal();
    VisitJournal(const VisitJournal &) = delete;
    VisitJournal &operator=(const VisitJournal &) = delete;

    // Replaces the journal's copy of the list in one transaction.
    void write(const std::vector<Entry> &entries);
    // The same inside a transaction the caller holds on the visits file.
    static void writeWithin(Transaction &transaction, const std::vector<Entry> &entries);
    void write(const std::vector<VisitEntry> &entries);
    // The same with more work on the visits file (the change's events) committed with it.
    void write(const std::vector<VisitEntry> &entries, const std::function<void(Transaction &)> &sameTransaction);
    static void writeWithin(Transaction &transaction, const std::vector<VisitEntry> &entries);
    // The list as last written; empty when there is none.
    std::vector<Entry> read();
    std::vector<VisitEntry> readEntries();
    // A deliberate end: the list is given up. Best effort: a broken visits file is reported by
    // the next table operation, not at the end of the run.
    void discard() noexcept;
    bool holdsEntries();

private:
    void open();
    void close() noexcept;

    QString path_;
    std::unique_ptr<Connection> connection_;
};
