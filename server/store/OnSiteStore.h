#pragma once
// What the console's 在场 page reads of the gates' tables: the visitors inside now, each gate's
// account and last contact, and the latest blocklist stops, warnings and overrides. Read only;
// the gate channel writes these tables. Each call takes a pooled connection of its own.
#include "server/store/SqlDb.h"

#include <QString>
#include <memory>
#include <mutex>
#include <vector>

namespace server::console {

// One visitor inside: the gate's row and the fields of the visit the gate sent.
struct InsideVisit {
    QString gate, date, serial, arrival;
    QString name, docNumber, plate, companions, visitedPerson, department, organisation;
};

// A gate the page lists: one with an account, or one that still has visitors inside.
struct GateContact {
    QString gate;
    bool account = false;
    bool contacted = false;   // it has called at least once
    QString lastContact;      // UTC ISO 8601 as stored; empty when never
    int intervalSeconds = 10;
};

struct BlocklistEvent {
    QString gate, at, received;
    QString outcome, by, entryReason, reason, guard; // as the gate sent them
    bool site = false;
    QString name, docNumber, plate; // the visitor
};

class OnSiteStore {
public:
    explicit OnSiteStore(sql::Location where);
    ~OnSiteStore();
    OnSiteStore(const OnSiteStore &) = delete;
    OnSiteStore &operator=(const OnSiteStore &) = delete;

    // Newest arrival first (date, then time); of one gate when `gate` is given.
    std::vector<InsideVisit> inside(const QString &gate = {});
    // Every gate with an account or with a visitor inside, by name (a revoked gate's visitors
    // are still inside until its last events say otherwise).
    std::vector<GateContact> gates();
    // The latest `limit` blocklist events, newest first.
    std::vector<BlocklistEvent> blocklistEvents(int limit);

private:
    using Lease = sql::Pool::Lease;
    sql::Pool pool_;
};

} // namespace server::console
