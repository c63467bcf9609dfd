#pragma once
// The blocklist (gdata/black.db): people and cars the gate must stop. An entry names a document
// number, a name or a plate (at least one), why, who added it and when, and the last day it holds
// (empty: no end). A check at the gate costs one indexed lookup per key and reads the file each
// time, so an administrator's change counts from the next visitor on.
#include "data/Layouts.h"

#include <QDate>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

class Connection;
class Statement;
struct OwnTable;

struct BlockEntry {
    qint64 id = 0;
    // Each field may be left out where an entry is written in place: empty.
    QString Number{};     // as registered (certcode::normalise)
    QString Name{};       // as typed, trimmed
    QString Plate{};      // plates::normalise
    QString Reason{};
    QString AddedBy{};
    QString AddedOn{};    // "yyyy-MM-dd"
    QString ValidUntil{}; // "yyyy-MM-dd", or empty for no end
};

namespace blocklist {

// The key a document number is matched by: its registered form, with an old 15-digit identity
// number given as its 18-digit form, and letters in upper case.
QString numberKey(const QString &number);
// The entry with its number and plate in normal form and its texts trimmed.
BlockEntry normalised(BlockEntry entry);
// "yyyy-MM-dd" for a last day typed as 2027-1-5, 2027/01/05, 2027.1.5 or 20270105; an empty
// text for none; nothing when the text is not a date.
std::optional<QString> parseValidUntil(const QString &text);
// What is wrong with an entry, or nothing: no number, name or plate; a last day that is not a date.
std::optional<QString> problem(const BlockEntry &entry);
// Whether the entry still holds on `day` (its last day included).
bool holdsOn(const BlockEntry &entry, const QDate &day);

} // namespace blocklist

// A visitor as the gate sees one: the texts of the form or of a visit entry.
struct GateVisitor {
    QString number{}, plate{}, name{};
};

struct BlockMatch {
    enum class By { Number, Plate, Name }; // as the lookup numbers them
    By by;
    BlockEntry entry;
    bool site = false; // the entry is the site's, as fetched from the visit server
};

class BlocklistStore {
public:
    explicit BlocklistStore(const QString &directory = kDataDir);
    // The entries of another file of the same table (the site's list).
    BlocklistStore(const OwnTable &table, const QString &directory);
    ~BlocklistStore();
    BlocklistStore(const BlocklistStore &) = delete;
    BlocklistStore &operator=(const BlocklistStore &) = delete;

    // The strongest match of a visitor among the entries holding on `today`: the number first,
    // then the plate, then the name of an entry that has no number or of a visitor who gave none.
    std::optional<BlockMatch> check(const GateVisitor &visitor, const QDate &today);

    // The entries whose number, name, plate or reason contains `filter` (all for an empty one), by id.
    std::vector<BlockEntry> list(const QString &filter = QString());
    std::optional<BlockEntry> find(qint64 id);
    // Stores a normalised entry and returns its id; throws TableError for an entry with a problem.
    qint64 add(const BlockEntry &entry);
    // Rewrites the entry of entry.id (its adder and date stay); false when there is none.
    bool change(const BlockEntry &entry);
    bool remove(qint64 id);
    // Adds all in one transaction, leaving out those equal to an entry already listed; the number added.
    int addAll(const std::vector<BlockEntry> &entries);

private:
    // The open connection, opened on first use and kept while the store lives.
    Connection &db();
    void close() noexcept;
    // The entry as stored; throws TableError naming its problem.
    static BlockEntry storable(const BlockEntry &entry);

    QString path_;
    std::unique_ptr<Connection> connection_;
    // The gate's lookup, prepared once per connection.
    std::unique_ptr<Statement> lookup_;
    QDate day_; // and its text, as the lookup compares last days with it
    QString dayText_;
};
