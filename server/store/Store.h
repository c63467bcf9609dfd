#pragma once
// Where accepted visits go: an embedded SQLite file or a PostgreSQL database, both through
// sql::Db. A batch is one sql::Transaction; commit() returns only once it is durable and throws
// StoreError when it is not.
#include "data/VisitRecord.h"
#include "server/store/SqlDb.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

namespace server {

struct Visit {
    visit::VisitRecord values;
    QByteArray recordHash; // SHA-256 of the 332 bytes: the same record is stored once
    QString received;      // ISO 8601, UTC
    QString sender;        // a.b.c.d:port
};

class Store {
public:
    // Opens the store `where` says, creating or upgrading its tables.
    explicit Store(const sql::Location &where);
    ~Store();
    Store(const Store &) = delete;
    Store &operator=(const Store &) = delete;

    void commit(const std::vector<Visit> &batch);

private:
    class Checkpoints;
    // Closed last, after the checkpoints have stopped: SQLite's last connection to close
    // checkpoints what is left in the WAL.
    std::unique_ptr<sql::Db> db_;
    std::unique_ptr<sql::Statement> insert_;
    std::unique_ptr<Checkpoints> checkpoints_; // SQLite only
};

std::unique_ptr<Store> openSqliteStore(const QString &path);
std::unique_ptr<Store> openPostgresStore(const QString &conninfo);

// The columns of the visits table, in slot order, then the server's own.
QStringList visitColumns();

} // namespace server
