#pragma once
// One small interface over the two stores' SQL engines, so that the schema, the console's
// searches and the accounts are written once. Statements use `?` placeholders, bound as text
// (a null QString binds SQL NULL); they are never spliced. Identifiers are unquoted, so the
// mixed-case column names fold to PostgreSQL's lower case and SQLite ignores case.
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

struct sqlite3;
struct pg_conn;

namespace server::sql {

using Row = QStringList;

class Db {
public:
    virtual ~Db() = default;
    virtual bool postgres() const = 0;
    // One statement; several separated by ';' when there are no parameters.
    virtual void exec(const QString &sql, const QStringList &params = {}) = 0;
    virtual std::vector<Row> query(const QString &sql, const QStringList &params = {}) = 0;
    // Rows the last exec() changed.
    virtual long long changes() = 0;
    QString scalar(const QString &sql, const QStringList &params = {});
};

// Where a store lives: an SQLite file, or PostgreSQL when `conninfo` is set.
struct Location {
    QString sqlitePath;
    QString conninfo;
};

std::unique_ptr<Db> open(const Location &where);
// Views over a connection someone else owns.
std::unique_ptr<Db> borrow(sqlite3 *db);
std::unique_ptr<Db> borrow(pg_conn *conn);

// Rolls back unless committed.
class Transaction {
public:
    explicit Transaction(Db &db);
    ~Transaction();
    void commit();

private:
    Db &db_;
    bool done_ = false;
};

} // namespace server::sql
