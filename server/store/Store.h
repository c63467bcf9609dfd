#pragma once
// Where accepted visits go: an embedded SQLite file or a PostgreSQL database. A batch is one
// transaction; commit() returns only once it is durable and throws when it is not.
#include "data/VisitRecord.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>
#include <stdexcept>
#include <vector>

namespace server {

struct StoreError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Visit {
    visit::VisitRecord values;
    QByteArray recordHash; // SHA-256 of the 332 bytes: the same record is stored once
    QString received;      // ISO 8601, UTC
    QString sender;        // a.b.c.d:port
};

class Store {
public:
    virtual ~Store() = default;
    virtual void commit(const std::vector<Visit> &batch) = 0;
};

std::unique_ptr<Store> openSqliteStore(const QString &path);
std::unique_ptr<Store> openPostgresStore(const QString &conninfo);

// The columns of the visits table, in slot order, then the server's own.
QStringList visitColumns();

} // namespace server
