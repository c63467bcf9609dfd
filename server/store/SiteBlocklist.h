#pragma once
// The site's blocklist, kept by the office in the console and fetched by the gates. Entries are
// normalised and checked by the desk's own rules (data/Blocklist.h). Every change takes the next
// version from site_meta in the transaction that makes it, so that a gate asking for what changed
// since the version it holds gets exactly that; a removal keeps its row as a tombstone (Removed)
// so that the gates learn of it too.
#include "data/Blocklist.h"
#include "server/store/SqlDb.h"

#include <QString>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

namespace server {

// An entry the desk's rules refuse; what() says why, in the desk's words.
struct BadEntry : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct SiteEntry {
    BlockEntry entry;
    long long version = 0;
    bool removed = false;
};

struct Imported {
    int added = 0;  // new entries, each with a version of its own
    int listed = 0; // equal to an entry already listed (or earlier in the same file): left out
    long long version = 0; // the list's version after the import
};

class SiteBlocklist {
public:
    explicit SiteBlocklist(sql::Location where);
    ~SiteBlocklist();
    SiteBlocklist(const SiteBlocklist &) = delete;
    SiteBlocklist &operator=(const SiteBlocklist &) = delete;

    // The entries not removed, by id, whose number, name, plate or reason contains `filter` as the
    // desk's blocklist window matches it; `byNumber` false leaves the number out of the match.
    std::vector<SiteEntry> list(const QString &filter = QString(), bool byNumber = true);
    // The entry of `id`, also a removed one.
    std::optional<SiteEntry> find(qint64 id);
    long long version();

    // Stores the entry (AddedBy and AddedOn as given) under a new version; throws BadEntry.
    SiteEntry add(const BlockEntry &entry);
    // Rewrites the texts of entry.id (its adder and date stay) under a new version; nothing when
    // there is no such entry or it was removed. Throws BadEntry.
    std::optional<SiteEntry> change(const BlockEntry &entry);
    // Marks the entry removed under a new version; nothing when there is none or it is gone already.
    std::optional<SiteEntry> remove(qint64 id);
    // All in one transaction or none: throws BadEntry naming the first bad one before anything is
    // written. Entries equal to one listed are left out.
    Imported import(const std::vector<BlockEntry> &entries);

private:
    sql::OneConnection<BadEntry> db_;
};

} // namespace server
