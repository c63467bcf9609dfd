#pragma once
// One small interface over the two stores' SQL engines, so that the schema, the visit store, the
// console's searches and the accounts are written once. Statements use `?` placeholders, bound as
// text (a null QString binds SQL NULL); they are never spliced. Identifiers are unquoted, so the
// mixed-case column names fold to PostgreSQL's lower case and SQLite ignores case.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

struct sqlite3;
struct pg_conn;

namespace server {

// Whatever a store could not do; what was in the failed transaction was not kept.
struct StoreError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

namespace sql {

using Row = QStringList;

// A statement parsed once and run many times with new values, such as the insert every visit of
// a batch repeats. Values are bound by position from 1 and forgotten after each run. It belongs
// to the connection that prepared it and must not outlive it.
class Statement {
public:
    virtual ~Statement() = default;
    virtual Statement &bind(int index, const QString &text) = 0; // a null QString binds NULL
    virtual Statement &bindBlob(int index, const QByteArray &bytes) = 0;
    // Returns the rows it changed.
    virtual long long run() = 0;
};

class Db {
public:
    virtual ~Db() = default;
    virtual bool postgres() const = 0;
    // One statement; several separated by ';' when there are no parameters.
    virtual void exec(const QString &sql, const QStringList &params = {}) = 0;
    virtual std::vector<Row> query(const QString &sql, const QStringList &params = {}) = 0;
    // Rows the last exec() or Statement::run() changed.
    virtual long long changes() = 0;
    virtual std::unique_ptr<Statement> prepare(const QString &sql) = 0;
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

// Connections to one store, each lent for one call, so that calls on several threads each have
// their own and a page is served while a writer commits. A connection whose call failed is
// closed rather than lent again.
class Pool {
public:
    explicit Pool(Location where) : where_(std::move(where)) {}
    const Location &where() const { return where_; }

    class Lease {
    public:
        explicit Lease(Pool &pool);
        ~Lease();
        Lease(const Lease &) = delete;
        Lease &operator=(const Lease &) = delete;
        Db *operator->() { return db_.get(); }
        Db &operator*() { return *db_; }

    private:
        Pool &pool_;
        std::unique_ptr<Db> db_;
    };

private:
    Location where_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<Db>> idle_;
};

// One connection of a store that serves one call at a time: opened on first use, and dropped after
// a failure so that the next call opens afresh — unless what was thrown is a `Refusal`, a rule
// saying no, which says nothing of the connection.
template <typename Refusal>
class OneConnection {
public:
    explicit OneConnection(Location where) : where_(std::move(where)) {}

    template <typename F>
    auto run(F &&work) -> decltype(work(std::declval<Db &>()))
    {
        std::lock_guard lock(mutex_);
        if (!db_)
            db_ = open(where_);
        try {
            return work(*db_);
        } catch (const Refusal &) {
            throw;
        } catch (...) {
            db_.reset();
            throw;
        }
    }

private:
    Location where_;
    std::mutex mutex_;
    std::unique_ptr<Db> db_;
};

// The one transaction of both engines: begun at construction (SQLite takes the write lock at
// once, so a writer never fails half-way for another's lock), rolled back unless committed.
// commit() returns once the engine has made it durable and throws StoreError when it has not.
class Transaction {
public:
    explicit Transaction(Db &db);
    ~Transaction();
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;
    void commit();

private:
    Db &db_;
    bool done_ = false;
};

} // namespace sql
} // namespace server
