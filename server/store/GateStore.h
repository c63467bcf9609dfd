#pragma once
// What the gates send and fetch, kept in the server's store and nowhere else, so that several
// servers over one PostgreSQL database answer any gate alike: the gates' accounts (a token's
// SHA-256, never the token), each event once, the state of each visit a gate told of, the
// visits a gate saved (in `visits`, beside the 332-byte link's), when each gate was last heard
// from, the changes to the site's blocklist, the gates' numbers and the passes one gate reports
// for another. Check-ins of invitations are applied in the batch (server/store/Invitations.h).
#include "server/store/SqlDb.h"

#include <QByteArray>
#include <QJsonArray>
#include <QString>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace server::gate {

// A fresh token: 32 random bytes as 64 lowercase hex digits.
QString newToken();
// What the store keeps of a token: the lowercase hex SHA-256 of its text.
QString tokenHash(const QString &token);

struct BatchResult {
    int stored = 0;
    int duplicates = 0;
    long long lastSeq = 0; // the highest Seq stored for the gate
};

struct SiteEntry {
    long long id = 0;
    QString number, name, plate, reason, addedBy, addedOn, validUntil;
    long long version = 0;
    bool removed = false;
};

struct Changes {
    long long version = 0; // where the next fetch goes on from
    bool more = false;
    std::vector<SiteEntry> entries;
};
QByteArray changesJson(const Changes &changes);

// A pass of a gate scanned at another gate, for the pass's gate to mark its visitor gone.
struct Report {
    long long id = 0;
    QString pass, fromGate, at;
};

struct Reports {
    long long last = 0; // the id the next fetch goes on from
    bool more = false;
    std::vector<Report> reports;
};
QByteArray reportsJson(const Reports &reports);

class GateStore {
public:
    static constexpr int kDefaultInterval = 10;

    // `gateNames` (address → name) tells which of the link's senders are which gate. Events and
    // states older than `keepDays` days are deleted at once and then daily, by a thread of the
    // store's own; 0 keeps them all.
    GateStore(sql::Location where, std::map<QString, QString> gateNames, int keepDays = 0);
    ~GateStore();
    GateStore(const GateStore &) = delete;
    GateStore &operator=(const GateStore &) = delete;

    // The gate whose token this is; nothing for an unknown or revoked one.
    std::optional<QString> gateOf(const QString &token);
    // Adds the account or gives it the new token's hash; whether it existed.
    bool saveAccount(const QString &name, const QString &hash);
    bool removeAccount(const QString &name);

    // One batch of a gate's events in one transaction, returned once durable.
    BatchResult store(const QString &gate, const QJsonArray &events, int intervalSeconds);
    // An authenticated call that sent no events.
    void touch(const QString &gate, int intervalSeconds);
    // The site blocklist's entries changed after version `since`, at most `limit` of them.
    Changes changesSince(long long since, int limit);
    // The gate's number (1..9999), given on first need and never changed or given again.
    int numberOf(const QString &gate);
    // The passes of gate number `number` that other gates scanned, after id `since`, at most `limit`.
    Reports reportsSince(int number, long long since, int limit);
    // Deletes events received, and states last changed, more than `days` days ago; the number of rows.
    long long purge(int days);

private:
    using Lease = sql::Pool::Lease;
    struct Batch;
    void purgeDaily();
    sql::Pool pool_;
    std::map<QString, QString> gateNames_;
    int keepDays_;
    // SQLite takes one writer at a time: the gates' batches queue here rather than in its busy handler.
    std::mutex writeMutex_;
    std::mutex purgeMutex_;
    std::condition_variable purgeWake_;
    bool stopping_ = false;
    std::thread purgeThread_;
};

} // namespace server::gate
