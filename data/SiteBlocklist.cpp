#include "data/SiteBlocklist.h"

#include <optional>

#include "data/Connection.h"
#include "data/Normalise.h"
#include "data/OwnTables.h"

#include <QJsonArray>
#include <QJsonValue>
#include <exception>
#include <stdexcept>

namespace {

const QString kBadReply = QStringLiteral("站点黑名单的应答有误：");

[[noreturn]] void badReply(const QString &why) { throw std::runtime_error((kBadReply + why).toStdString()); }

// A whole number of the reply, or -1 when the value is none.
qint64 whole(const QJsonValue &v) { return v.isDouble() ? v.toInteger(-1) : -1; }

struct Change {
    qint64 id;
    bool removed;
    BlockEntry entry;
};

Change changeOf(const QJsonValue &value)
{
    if (!value.isObject())
        badReply(QStringLiteral("条目不是对象"));
    const QJsonObject o = value.toObject();
    const qint64 id = whole(o.value(QLatin1String("id")));
    if (id <= 0)
        badReply(QStringLiteral("条目没有编号"));
    const auto text = [&o](const char *key) { return o.value(QLatin1String(key)).toString(); };
    return {id, o.value(QLatin1String("removed")).toBool(),
            BlockEntry{id, text("number"), text("name"), text("plate"), text("reason"), text("addedBy"), text("addedOn"),
                       text("validUntil")}};
}

} // namespace

SiteBlocklistStore::SiteBlocklistStore(const QString &directory)
    : path_(owntables::siteBlocklist().path(directory)), entries_(owntables::siteBlocklist(), directory)
{
}

SitePage SiteBlocklistStore::apply(const QJsonObject &reply)
{
    SitePage page;
    page.version = whole(reply.value(QLatin1String("version")));
    if (page.version < 0)
        badReply(QStringLiteral("没有版本号"));
    if (!reply.value(QLatin1String("entries")).isArray())
        badReply(QStringLiteral("没有条目列表"));
    page.more = reply.value(QLatin1String("more")).toBool();
    std::vector<Change> changes;
    for (const QJsonValue &v : reply.value(QLatin1String("entries")).toArray())
        changes.push_back(changeOf(v)); // a bad entry stops the page before anything is written

    const Connection c(path_);
    // A thousand rows to a transaction, the version with the last: a first fetch's long page never
    // holds the file from the check at "登记" for long, and a page cut short by a crash is applied
    // again whole at the next fetch (by id, so nothing twice).
    constexpr std::size_t kRowsPerTransaction = 1000;
    std::optional<Transaction> transaction;
    transaction.emplace(c.handle(), c.path());
    std::size_t inTransaction = 0;
    Statement upsert = c.prepare(QStringLiteral("INSERT OR REPLACE INTO black (id, Number, Name, Plate, Reason, AddedBy, AddedOn,"
                                                " ValidUntil, NumberKey, NameKey) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)"));
    Statement remove = c.prepare(QStringLiteral("DELETE FROM black WHERE id = ?1"));
    for (const Change &change : changes) {
        if (++inTransaction > kRowsPerTransaction) {
            transaction->commit();
            transaction.emplace(c.handle(), c.path());
            inTransaction = 1;
        }
        BlockEntry e = blocklist::normalised(change.entry);
        const bool checkable = !blocklist::problem(e);
        if (change.removed || !checkable) {
            // An entry the gate cannot check by must not stay as it was either.
            remove.bind(1, change.id);
            remove.step();
            remove.reset();
            ++(change.removed ? page.removed : page.skipped);
            continue;
        }
        e.ValidUntil = *blocklist::parseValidUntil(e.ValidUntil);
        upsert.bind(1, change.id).bind(2, e.Number).bind(3, e.Name).bind(4, e.Plate).bind(5, e.Reason).bind(6, e.AddedBy);
        upsert.bind(7, e.AddedOn).bind(8, e.ValidUntil).bind(9, blocklist::numberKey(e.Number)).bind(10, names::key(e.Name));
        upsert.step();
        upsert.reset();
        ++page.stored;
    }
    Statement version = c.prepare(QStringLiteral("UPDATE version SET Version = ?1"));
    version.bind(1, page.version);
    version.step();
    transaction->commit();
    return page;
}

qint64 SiteBlocklistStore::version()
{
    const Connection c(path_);
    Statement q = c.prepare(QStringLiteral("SELECT Version FROM version"));
    return q.step() ? q.int64(0) : 0;
}

std::optional<BlockMatch> SiteBlocklistStore::check(const GateVisitor &visitor, const QDate &today)
{
    std::optional<BlockMatch> match = entries_.check(visitor, today);
    if (match)
        match->site = true;
    return match;
}

std::vector<BlockEntry> SiteBlocklistStore::list(const QString &filter) { return entries_.list(filter); }

std::optional<BlockMatch> GateBlocklists::check(const GateVisitor &visitor, const QDate &today)
{
    std::optional<BlockMatch> own, site;
    std::exception_ptr failed;
    try {
        own = own_.check(visitor, today);
    } catch (const std::exception &) {
        failed = std::current_exception();
    }
    try {
        site = site_.check(visitor, today);
    } catch (const std::exception &) {
        if (!failed)
            failed = std::current_exception();
    }
    std::optional<BlockMatch> &best = site && (!own || site->by < own->by) ? site : own;
    // A stop stands whatever the other list holds; a warning or nothing cannot be trusted while a
    // list is unread.
    if (failed && !(best && best->by != BlockMatch::By::Name))
        std::rethrow_exception(failed);
    return std::move(best);
}
