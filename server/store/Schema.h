#pragma once
// The server store's tables: visits with the search keys kept beside each visit, their indexes,
// and the console's accounts and audit trail. An older store is upgraded in place at start.
#include "server/store/SqlDb.h"

#include <QString>

namespace server::schema {

// Creates what is missing, adds the search columns to an older visits table and fills them.
void prepare(sql::Db &db);

// The sender's address without its port: the gate.
QString gateOf(const QString &sender);

// The columns the server adds to each visit, in this order after the desk's fifteen.
struct Keys {
    QString gate, cert, plate;
};
Keys keysOf(const QString &sender, const QString &certCode, const QString &plate);

} // namespace server::schema
