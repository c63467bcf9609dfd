#pragma once
// What the console reads and writes in the server's store: searches over the visits of every
// gate, one visit, today's counts, the console's accounts and its audit trail. Each call takes a
// connection of its own from a small pool, so pages are served while the writer commits.
#include "server/store/SqlDb.h"

#include <QDate>
#include <QString>
#include <QStringList>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace server::stats {
class Cache;
}

namespace server::console {

struct Search {
    QDate from, to;   // both included
    QString gate;     // a sender address, or a gate account's name; empty: every gate
    QStringList sameGate; // the other Gate values of the same gate: its name, the addresses named so
    QString name;     // exact, or the start of the name when namePrefix
    bool namePrefix = false;
    QString cert;     // normalised document number
    QString plate;    // normalised plate
};

// The WHERE clause of a search over `visits` and its bound values, the period first.
struct Condition {
    QString sql;
    QStringList params;
};
Condition conditionOf(const Search &s, bool postgres);

struct StoredVisit {
    QString id;
    QStringList values; // the desk's fifteen, in slot order
    QString received, sender, gate;
};

struct Results {
    long long total = 0;
    std::vector<StoredVisit> visits; // newest first
};

struct HourCount {
    QString gate;
    int hour = 0;
    long long count = 0;
};

// A viewer sees every gate's visits with numbers masked; an officer sees and changes everything; a
// host sees visits as a viewer does and invites visitors, seeing and changing only their own invitations.
enum class Role { Viewer, Officer, Host };
QString roleName(Role role);
std::optional<Role> roleFrom(const QString &name);

struct Account {
    QString name, hash;
    Role role = Role::Viewer;
};

class ConsoleStore {
public:
    // Audit entries older than `keepAuditDays` days are deleted at once and then once a day;
    // 0 keeps them all.
    explicit ConsoleStore(sql::Location where, int keepAuditDays = 0);
    // Writes the audit entries still queued.
    ~ConsoleStore();

    Results search(const Search &s, int offset, int limit);
    // Every visit the search finds, newest first, in slices.
    void forEach(const Search &s, const std::function<void(const StoredVisit &)> &visit);
    std::optional<StoredVisit> visit(long long id);
    std::vector<HourCount> hours(const QDate &day);

    std::optional<Account> account(const QString &name);
    void saveAccount(const Account &account); // adds, or replaces the hash and role
    bool removeAccount(const QString &name);
    // Queued and written by a thread of its own, many entries to a transaction, so that a search
    // never waits for a write; everything queued is written before the store goes.
    void audit(const QString &name, const QString &address, const QString &action, const QString &detail);
    // Deletes the audit entries older than `days` days, a slice at a time; the number deleted.
    long long purgeAudit(int days);

    // The connections the calls above take theirs from, for readers kept beside this class (the
    // office's figures).
    sql::Pool &pool() { return pool_; }
    // The office's figures of each day read so far, shared by every request on this store.
    stats::Cache &statsCache() { return *statsCache_; }

private:
    using Lease = sql::Pool::Lease;
    void writeAudit();
    // purgeAudit for the days kept, a failure logged rather than thrown.
    void purgeOldAudit();
    sql::Pool pool_;
    std::unique_ptr<stats::Cache> statsCache_; // after the pool: it goes first
    int keepAuditDays_ = 0;
    std::mutex auditMutex_;
    std::condition_variable auditWake_;
    std::vector<QStringList> auditQueue_;
    bool stopping_ = false;
    std::thread auditThread_;
};

} // namespace server::console
