#pragma once
// The visit list lives only in memory; the journal keeps a durable copy of it in gdata so that a
// crash or a power cut does not lose the visitors still on the premises. It is written as each
// change happens, read only at start-up after an abnormal end, and discarded at a deliberate end.
// It is encrypted like the tables.
#include <QString>
#include <QStringList>
#include <vector>

struct sqlite3;

class VisitJournal {
public:
    // One entry: the top-level text followed by its line texts.
    using Entry = QStringList;

    explicit VisitJournal(const QString &path = QStringLiteral("gdata/journal.db"));
    ~VisitJournal();
    VisitJournal(const VisitJournal &) = delete;
    VisitJournal &operator=(const VisitJournal &) = delete;

    // Replaces the journal's copy of the list in one transaction.
    void write(const std::vector<Entry> &entries);
    // Notes, before an entry is stored in the visits table, that it is being saved; a restore
    // drops it again if the table then holds its row.
    void markSaving(const Entry &entry);
    // The list as last written, with entries whose saving reached the visits table left out.
    // Empty when there is no journal.
    std::vector<Entry> read();
    // A deliberate end: the list is given up, and the journal with it.
    void discard();
    bool exists() const;

private:
    void open();
    void close() noexcept;

    QString path_;
    sqlite3 *db_ = nullptr;
};
