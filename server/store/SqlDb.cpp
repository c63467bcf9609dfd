/*
 * Implements the header's Db and Statement interfaces twice, once over SQLite and once over libpq,
 * and builds the rest on that interface alone: open() picks the engine from the Location, borrow()
 * wraps a connection owned elsewhere, Transaction brackets work with BEGIN/COMMIT/ROLLBACK, and
 * Pool::Lease hands out and takes back connections. Every engine failure becomes a StoreError that
 * carries the engine's message and the first 80 characters of the SQL. Each engine's prepared
 * statement reports the rows it changed through its connection, so Db::changes() covers both
 * exec() and Statement::run().
 */
#include "server/store/SqlDb.h"

#include "platform/PrivateFiles.h"

#include <libpq-fe.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>

namespace server::sql {

QString Db::scalar(const QString &sql, const QStringList &params)
{
    const auto rows = query(sql, params);
    // A query with no rows, or a first row with no columns, gives a null QString, which callers
    // such as SiteBlocklist read as 0 through toLongLong().
    return rows.empty() || rows.front().isEmpty() ? QString() : rows.front().front();
}

namespace {

// Bound text is copied into keep_ and handed to SQLite as SQLITE_STATIC, so the bytes must live
// until run() clears the bindings.
class SqliteStatement final : public Statement {
public:
    SqliteStatement(sqlite3 *db, const QString &sql) : db_(db), sql_(sql)
    {
        // On failure st_ may be null; finalizing a null statement does nothing, and fail() then
        // throws with the connection's message.
        if (sqlite3_prepare_v2(db_, sql.toUtf8().constData(), -1, &st_, nullptr) != SQLITE_OK) {
            sqlite3_finalize(st_);
            fail();
        }
        // One slot per placeholder, so a usual set of binds does not regrow the vector.
        keep_.reserve(std::size_t(sqlite3_bind_parameter_count(st_)));
    }
    ~SqliteStatement() override { sqlite3_finalize(st_); }

    Statement &bind(int index, const QString &text) override
    {
        // A null QString becomes SQL NULL and nothing is kept; an empty but non-null one binds
        // empty text.
        if (text.isNull())
            return check(sqlite3_bind_null(st_, index));
        keep_.push_back(text.toUtf8()); // kept until run(), so SQLite need not copy it
        return check(sqlite3_bind_text(st_, index, keep_.back().constData(), int(keep_.back().size()), SQLITE_STATIC));
    }
    Statement &bindBlob(int index, const QByteArray &bytes) override
    {
        keep_.push_back(bytes);
        return check(sqlite3_bind_blob(st_, index, keep_.back().constData(), int(keep_.back().size()), SQLITE_STATIC));
    }
    long long run() override
    {
        int rc;
        // Any rows are stepped past and discarded: run() reports changes, not results.
        while ((rc = sqlite3_step(st_)) == SQLITE_ROW) {
        }
        // The message is read before reset, which is itself an API call that can replace the
        // connection's last error.
        const std::string why = rc == SQLITE_DONE ? std::string() : sqlite3_errmsg(db_);
        // Reset and cleared even on failure, so the statement can run again with fresh values.
        sqlite3_reset(st_);
        sqlite3_clear_bindings(st_); // nothing is left pointing into the values dropped here
        keep_.clear();
        if (rc != SQLITE_DONE)
            fail(why);
        // SQLite's count of rows changed by the latest INSERT, UPDATE or DELETE on this
        // connection.
        return sqlite3_changes(db_);
    }

private:
    Statement &check(int rc)
    {
        if (rc != SQLITE_OK)
            fail();
        return *this;
    }
    [[noreturn]] void fail(std::string why = {})
    {
        throw StoreError("SQLite: " + (why.empty() ? std::string(sqlite3_errmsg(db_)) : why) + " in " + sql_.left(80).toStdString());
    }
    sqlite3 *db_;
    QString sql_;
    sqlite3_stmt *st_ = nullptr;
    std::vector<QByteArray> keep_; // the bytes SQLite was given; a QByteArray's data stays put when it moves
};

class SqliteDb final : public Db {
public:
    // A borrowed view has owned false, and its destructor leaves the connection open.
    SqliteDb(sqlite3 *db, bool owned) : db_(db), owned_(owned) {}
    ~SqliteDb() override
    {
        if (owned_)
            sqlite3_close(db_);
    }
    bool postgres() const override { return false; }

    void exec(const QString &sql, const QStringList &params) override
    {
        // Without parameters sqlite3_exec runs every ';'-separated statement, as the header
        // promises; with parameters only the first statement is prepared.
        if (params.isEmpty()) {
            if (sqlite3_exec(db_, sql.toUtf8().constData(), nullptr, nullptr, nullptr) != SQLITE_OK)
                fail(sql);
            return;
        }
        run(sql, params, nullptr);
    }

    std::vector<Row> query(const QString &sql, const QStringList &params) override
    {
        std::vector<Row> rows;
        run(sql, params, &rows);
        return rows;
    }

    long long changes() override { return sqlite3_changes(db_); }

    std::unique_ptr<Statement> prepare(const QString &sql) override { return std::make_unique<SqliteStatement>(db_, sql); }

private:
    void run(const QString &sql, const QStringList &params, std::vector<Row> *rows)
    {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db_, sql.toUtf8().constData(), -1, &st, nullptr) != SQLITE_OK)
            fail(sql);
        // As in SqliteStatement, the UTF-8 bytes must outlive the steps because they are bound
        // SQLITE_STATIC; keep lives until the function returns, after finalize.
        std::vector<QByteArray> keep;
        keep.reserve(std::size_t(params.size()));
        for (int i = 0; i < params.size(); ++i) {
            if (params[i].isNull()) {
                sqlite3_bind_null(st, i + 1);
                continue;
            }
            keep.push_back(params[i].toUtf8());
            sqlite3_bind_text(st, i + 1, keep.back().constData(), int(keep.back().size()), SQLITE_STATIC);
        }
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            if (!rows)
                continue;
            Row row;
            for (int c = 0; c < sqlite3_column_count(st); ++c) {
                // A NULL column gives a null pointer and so a null QString, which keeps it apart
                // from empty text.
                const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(st, c));
                row << (text ? QString::fromUtf8(text, sqlite3_column_bytes(st, c)) : QString());
            }
            rows->push_back(std::move(row));
        }
        sqlite3_finalize(st);
        if (rc != SQLITE_DONE)
            fail(sql);
    }
    [[noreturn]] void fail(const QString &sql)
    {
        throw StoreError("SQLite: " + std::string(sqlite3_errmsg(db_)) + " in " + sql.left(80).toStdString());
    }
    sqlite3 *db_;
    bool owned_;
};

// `?` placeholders become PostgreSQL's numbered `$1`, `$2`… (no statement here has a `?` in a literal).
QByteArray numbered(const QString &sql)
{
    QString out;
    int n = 0;
    for (QChar c : sql)
        out += c == QLatin1Char('?') ? QStringLiteral("$%1").arg(++n) : QString(c);
    return out.toUtf8();
}

[[noreturn]] void refuseNul()
{
    throw StoreError("PostgreSQL: a value holds a NUL character, which PostgreSQL text cannot hold");
}

// Names prepared statements apart, also on a connection that several borrowed views share.
std::atomic<unsigned long long> statementsMade{0};

class PostgresStatement final : public Statement {
public:
    // The server infers every parameter type. One slot is made per '?', and each slot stays empty
    // (NULL) and in text format until it is bound.
    PostgresStatement(PGconn *conn, const QString &sql, long long &changes)
        : conn_(conn), sql_(sql), changes_(changes), name_("gate_" + QByteArray::number(++statementsMade))
    {
        PGresult *r = PQprepare(conn_, name_.constData(), numbered(sql).constData(), 0, nullptr);
        check(r);
        PQclear(r);
        const auto n = std::size_t(sql.count(QLatin1Char('?')));
        values_.resize(n);
        formats_.assign(n, 0);
    }
    // Drops the server-side statement by its name. The result is cleared and any error is ignored.
    ~PostgresStatement() override { PQclear(PQexec(conn_, ("DEALLOCATE " + name_).constData())); }

    Statement &bind(int index, const QString &text) override
    {
        // As in Db::exec: a NUL would end the value early, so it is refused rather than cut.
        if (text.contains(QChar(0)))
            refuseNul();
        // An empty optional is passed as a null pointer, which libpq sends as SQL NULL.
        return set(index, text.isNull() ? std::optional<QByteArray>() : text.toUtf8(), 0);
    }
    Statement &bindBlob(int index, const QByteArray &bytes) override { return set(index, bytes, 1); }

    long long run() override
    {
        std::vector<const char *> p(values_.size());
        std::vector<int> lengths(values_.size());
        for (std::size_t i = 0; i < values_.size(); ++i) {
            // A slot never bound since the last run is sent as NULL with length 0.
            p[i] = values_[i] ? values_[i]->constData() : nullptr;
            lengths[i] = values_[i] ? int(values_[i]->size()) : 0;
        }
        PGresult *r = PQexecPrepared(conn_, name_.constData(), int(p.size()), p.data(), lengths.data(), formats_.data(), 0);
        // Values and formats are forgotten before check() can throw, so a failed run leaves
        // nothing behind for the next one.
        for (auto &v : values_)
            v.reset();
        std::fill(formats_.begin(), formats_.end(), 0);
        check(r);
        // This writes through the reference into the owning PostgresDb's count. PQcmdTuples gives
        // an empty text for commands without a count, which atoll reads as 0.
        changes_ = std::atoll(PQcmdTuples(r));
        PQclear(r);
        return changes_;
    }

private:
    Statement &set(int index, std::optional<QByteArray> value, int format)
    {
        // Indexes run from 1 to the number of '?' in the SQL. For example, "VALUES (?, ?)" accepts
        // 1 and 2 only.
        if (index < 1 || std::size_t(index) > values_.size())
            throw StoreError("PostgreSQL: no parameter " + std::to_string(index) + " in " + sql_.left(80).toStdString());
        values_[std::size_t(index - 1)] = std::move(value);
        formats_[std::size_t(index - 1)] = format; // binary for bytes, so that any byte goes through
        return *this;
    }
    void check(PGresult *r)
    {
        const auto status = PQresultStatus(r);
        if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)
            return;
        PQclear(r);
        throw StoreError("PostgreSQL: " + std::string(PQerrorMessage(conn_)) + " in " + sql_.left(80).toStdString());
    }
    PGconn *conn_;
    QString sql_;
    long long &changes_;
    QByteArray name_;
    std::vector<std::optional<QByteArray>> values_;
    std::vector<int> formats_;
};

class PostgresDb final : public Db {
public:
    PostgresDb(PGconn *conn, bool owned) : conn_(conn), owned_(owned) {}
    ~PostgresDb() override
    {
        if (owned_)
            PQfinish(conn_);
    }
    bool postgres() const override { return true; }

    // PQexec lets several ';'-separated statements run in one call, but only when there are no
    // parameters; with parameters PQexecParams takes exactly one.
    void exec(const QString &sql, const QStringList &params) override
    {
        PGresult *r = params.isEmpty() ? PQexec(conn_, sql.toUtf8().constData()) : run(sql, params);
        check(r, sql);
        changes_ = std::atoll(PQcmdTuples(r));
        PQclear(r);
    }

    std::vector<Row> query(const QString &sql, const QStringList &params) override
    {
        PGresult *r = run(sql, params);
        check(r, sql);
        std::vector<Row> rows;
        rows.reserve(std::size_t(PQntuples(r)));
        for (int i = 0; i < PQntuples(r); ++i) {
            Row row;
            for (int c = 0; c < PQnfields(r); ++c)
                row << (PQgetisnull(r, i, c) ? QString() : QString::fromUtf8(PQgetvalue(r, i, c), PQgetlength(r, i, c)));
            rows.push_back(std::move(row));
        }
        PQclear(r);
        return rows;
    }

    long long changes() override { return changes_; }

    std::unique_ptr<Statement> prepare(const QString &sql) override
    {
        return std::make_unique<PostgresStatement>(conn_, sql, changes_);
    }

private:
    PGresult *run(const QString &sql, const QStringList &params)
    {
        std::vector<QByteArray> keep;
        std::vector<const char *> values;
        keep.reserve(std::size_t(params.size()));
        for (const QString &p : params) {
            // Text goes to PostgreSQL as C strings, which a NUL would cut short: "lk2\0x" would
            // look up lk2. PostgreSQL text cannot hold a NUL anyway, so such a value is refused.
            if (p.contains(QChar(0)))
                refuseNul();
            keep.push_back(p.toUtf8());
            // A null QString becomes a null pointer, which is SQL NULL; its empty bytes are still
            // kept, which costs nothing.
            values.push_back(p.isNull() ? nullptr : keep.back().constData());
        }
        // Null types let the server infer them; null lengths and formats mean every value is
        // NUL-terminated text; the final 0 asks for text results, which fromUtf8 reads.
        return PQexecParams(conn_, numbered(sql).constData(), int(values.size()), nullptr, values.data(), nullptr, nullptr, 0);
    }
    void check(PGresult *r, const QString &sql)
    {
        const auto status = PQresultStatus(r);
        if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)
            return;
        PQclear(r);
        throw StoreError("PostgreSQL: " + std::string(PQerrorMessage(conn_)) + " in " + sql.left(80).toStdString());
    }
    PGconn *conn_;
    bool owned_;
    long long changes_ = 0;
};

} // namespace

std::unique_ptr<Db> open(const Location &where)
{
    // A non-empty conninfo always wins, and sqlitePath is then ignored.
    if (!where.conninfo.isEmpty()) {
        PGconn *c = PQconnectdb(where.conninfo.toUtf8().constData());
        if (PQstatus(c) != CONNECTION_OK) {
            const std::string why = PQerrorMessage(c);
            PQfinish(c);
            throw StoreError("PostgreSQL connect: " + why);
        }
        // Every value sent is made by toUtf8() and every value read goes through fromUtf8(), so
        // the session must speak UTF-8 whatever the server's default.
        PQsetClientEncoding(c, "UTF8");
        return std::make_unique<PostgresDb>(c, true);
    }
    // A store made here (by --add-user on a fresh path) is owner-only, as the server makes its
    // own: SQLite keeps the mode of the file it finds.
    if (!privatefiles::ensureFile(where.sqlitePath))
        throw StoreError("cannot create " + where.sqlitePath.toStdString());
    sqlite3 *db = nullptr;
    // FULLMUTEX serialises each call on the connection inside SQLite, so the connection can be
    // used from more than one thread.
    if (sqlite3_open_v2(where.sqlitePath.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
        // A failed open can still hand back a handle that must be closed; a null handle means
        // SQLite could not allocate one.
        const std::string why = db ? sqlite3_errmsg(db) : "no memory";
        sqlite3_close(db);
        throw StoreError("SQLite open: " + why);
    }
    // Waits up to 5000 ms for another connection's lock before a statement fails as busy.
    sqlite3_busy_timeout(db, 5000);
    // A commit is durable when it returns (the gates delete what a reply covers): in WAL mode only
    // FULL syncs each commit.
    sqlite3_exec(db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
    return std::make_unique<SqliteDb>(db, true);
}

// Both views have owned false: dropping them never closes the caller's connection.
std::unique_ptr<Db> borrow(sqlite3 *db) { return std::make_unique<SqliteDb>(db, false); }
std::unique_ptr<Db> borrow(pg_conn *conn) { return std::make_unique<PostgresDb>(conn, false); }

// If BEGIN throws, the constructor has not finished, so no destructor runs and no ROLLBACK is
// sent.
Transaction::Transaction(Db &db) : db_(db) { db_.exec(db_.postgres() ? QStringLiteral("BEGIN") : QStringLiteral("BEGIN IMMEDIATE")); }

Transaction::~Transaction()
{
    if (!done_) {
        // Errors are swallowed because this may run while another exception unwinds, and a second
        // throw would terminate the program.
        try {
            db_.exec(QStringLiteral("ROLLBACK"));
        } catch (...) {
        }
    }
}

void Transaction::commit()
{
    db_.exec(QStringLiteral("COMMIT"));
    // Set only once COMMIT has returned: a COMMIT that throws leaves done_ false, and the
    // destructor still sends ROLLBACK.
    done_ = true;
}

Pool::Lease::Lease(Pool &pool) : pool_(pool)
{
    {
        std::lock_guard lock(pool_.mutex_);
        // Takes the connection returned last. A new one is opened after the lock is released, so a
        // slow connect does not hold up other leases.
        if (!pool_.idle_.empty()) {
            db_ = std::move(pool_.idle_.back());
            pool_.idle_.pop_back();
        }
    }
    if (!db_)
        db_ = open(pool_.where_);
}

Pool::Lease::~Lease()
{
    // A lease destroyed while an exception unwinds drops its connection with db_ instead of
    // returning it.
    if (std::uncaught_exceptions())
        return; // a connection that just failed is not reused
    std::lock_guard lock(pool_.mutex_);
    pool_.idle_.push_back(std::move(db_));
}

} // namespace server::sql
