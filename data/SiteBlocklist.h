#pragma once
// The site's blocklist at the desk (gdata/siteblack.db): the entries the security office keeps on
// the visit server, fetched as pages of changes since the version the desk last reached. The desk
// checks them at the gate beside its own and never changes them itself.
#include "data/Blocklist.h"

#include <QJsonObject>

// What one page of the server's reply did.
struct SitePage {
    int stored = 0;  // entries added or changed
    int removed = 0; // tombstones
    int skipped = 0; // entries the gate could not check by (no number, name or plate; a last day that is no date): not kept
    qint64 version = 0; // the version now reached
    bool more = false;  // the server has more: ask again from `version`
};

class SiteBlocklistStore {
public:
    explicit SiteBlocklistStore(const QString &directory = kDataDir);

    // Applies one reply of the server's blocklist fetch in one transaction: entries stored by the
    // server's id (in the desk's normal form), removed ones deleted, the reply's version kept.
    // A reply that is not one throws std::runtime_error and changes nothing.
    SitePage apply(const QJsonObject &reply);
    // The version to fetch changes since (0 before the first fetch).
    qint64 version();

    // As BlocklistStore's; the matches it finds are marked as the site's.
    std::optional<BlockMatch> check(const GateVisitor &visitor, const QDate &today);
    std::vector<BlockEntry> list(const QString &filter = QString());

private:
    QString path_;
    BlocklistStore entries_;
};

// The gate's check: the desk's own list and the site's, with one rule. The strongest match of
// either wins (number, then plate, then name); on a tie the desk's own entry is shown. A list that
// cannot be read throws, unless the other has stopped the visitor already.
class GateBlocklists {
public:
    explicit GateBlocklists(const QString &directory = kDataDir) : own_(directory), site_(directory) {}
    std::optional<BlockMatch> check(const GateVisitor &visitor, const QDate &today);

private:
    BlocklistStore own_;
    SiteBlocklistStore site_;
};
