#include "server/store/Store.h"

#include "data/CipherDb.h"
#include "platform/PrivateFiles.h"
#include "server/store/Schema.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <libpq-fe.h>
#include <mutex>
#include <sqlite3.h>
#include <thread>

namespace server {

QStringList visitColumns()
{
    QStringList c;
    for (const auto &s : visit::slotTable())
        c << QString::fromLatin1(s.column);
    c << QStringLiteral("Received") << QStringLiteral("Sender") << QStringLiteral("RecordHash");
    return c;
}

namespace {

// What an insert writes: the visit's columns, then the search keys kept beside it.
QStringList insertedColumns()
{
    return visitColumns() << QStringLiteral("Gate") << QStringLiteral("CertKey") << QStringLiteral("PlateKey");
}

QStringList keyValues(const Visit &v)
{
    const schema::Keys k = schema::keysOf(v.sender, v.values.docNumber, v.values.plate);
    return {k.gate, k.cert, k.plate};
}

class SqliteStore final : public Store {
public:
    explicit SqliteStore(const QString &path) : path_(path)
    {
        // Made owner-only before SQLite opens it: SQLite keeps the mode of the file it finds and
        // gives the -wal and -shm files the same.
        if (!privatefiles::ensureFile(path))
            throw StoreError("cannot create " + path.toStdString());
        if (sqlite3_open_v2(path.toUtf8().constData(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                            nullptr) != SQLITE_OK)
            fail("open");
        // WAL with a full sync at every commit: an answered "ok" survives a crash or power loss.
        // Checkpoints are taken by a thread of their own (below), not in the commits that the
        // waiting records' answers depend on.
        exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA busy_timeout=5000; PRAGMA wal_autocheckpoint=0;");
        schema::prepare(*sql::borrow(db_));
        const QStringList cols = insertedColumns();
        QString ins = QStringLiteral("INSERT OR IGNORE INTO visits (%1) VALUES (").arg(cols.join(QLatin1Char(',')));
        for (int i = 0; i < cols.size(); ++i)
            ins += i ? QStringLiteral(",?") : QStringLiteral("?");
        ins += QStringLiteral(")"); // a record already stored (same hash) is left as it is
        if (sqlite3_prepare_v2(db_, ins.toUtf8().constData(), -1, &insert_, nullptr) != SQLITE_OK)
            fail("prepare");
        checkpointer_ = std::thread([this] { checkpointEverySecond(); });
    }
    ~SqliteStore() override
    {
        {
            std::lock_guard lock(checkpointMutex_);
            stopping_ = true;
        }
        checkpointWake_.notify_one();
        checkpointer_.join();
        sqlite3_finalize(insert_);
        sqlite3_close(db_); // the last connection to close checkpoints what is left
    }

    void commit(const std::vector<Visit> &batch) override
    {
        Transaction transaction(db_, path_);
        for (const Visit &v : batch) {
            int k = 1;
            std::vector<QByteArray> keep;
            keep.reserve(visit::SlotCount + 5);
            auto text = [&](const QString &s) {
                keep.push_back(s.toUtf8());
                sqlite3_bind_text(insert_, k++, keep.back().constData(), int(keep.back().size()), SQLITE_TRANSIENT);
            };
            for (int i = 0; i < visit::SlotCount; ++i)
                text(v.values[i]);
            text(v.received);
            text(v.sender);
            sqlite3_bind_blob(insert_, k++, v.recordHash.constData(), int(v.recordHash.size()), SQLITE_TRANSIENT);
            for (const QString &key : keyValues(v))
                text(key);
            const int rc = sqlite3_step(insert_);
            sqlite3_reset(insert_);
            if (rc != SQLITE_DONE)
                fail("insert");
        }
        transaction.commit();
    }

private:
    // Copies committed pages from the WAL into the database file on a connection of its own,
    // without ever waiting for the writer or a reader; the writer starts the WAL afresh once a
    // checkpoint has copied all of it.
    void checkpointEverySecond()
    {
        sqlite3 *db = nullptr;
        // A connection checkpoints only once it has read the database and so opened its WAL:
        // on a fresh one the call does nothing and says SQLITE_OK.
        if (sqlite3_open_v2(path_.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
            sqlite3_exec(db, "PRAGMA busy_timeout=100; PRAGMA journal_mode", nullptr, nullptr, nullptr) != SQLITE_OK) {
            std::fprintf(stderr, "visit-server: checkpoints: %s\n", db ? sqlite3_errmsg(db) : "no memory");
            sqlite3_close(db);
            return; // the database then grows its WAL until the server stops and closes it
        }
        std::unique_lock lock(checkpointMutex_);
        int lastFailure = SQLITE_OK;
        while (!checkpointWake_.wait_for(lock, std::chrono::seconds(1), [this] { return stopping_; })) {
            int rc = sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
            if (rc == SQLITE_BUSY)
                rc = SQLITE_OK; // another checkpoint is running: the next second tries again
            if (rc != SQLITE_OK && rc != lastFailure) // told once until it changes
                std::fprintf(stderr, "visit-server: checkpoint failed: %s\n", sqlite3_errmsg(db));
            lastFailure = rc;
        }
        sqlite3_close(db);
    }
    void exec(const char *sql)
    {
        if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            fail(sql);
    }
    [[noreturn]] void fail(const char *what)
    {
        throw StoreError(std::string("SQLite ") + what + ": " + (db_ ? sqlite3_errmsg(db_) : "no memory"));
    }
    QString path_;
    sqlite3 *db_ = nullptr;
    sqlite3_stmt *insert_ = nullptr;
    std::mutex checkpointMutex_;
    std::condition_variable checkpointWake_;
    bool stopping_ = false;
    std::thread checkpointer_;
};

class PostgresStore final : public Store {
public:
    explicit PostgresStore(const QString &conninfo)
    {
        conn_ = PQconnectdb(conninfo.toUtf8().constData());
        if (PQstatus(conn_) != CONNECTION_OK)
            fail("connect");
        // Strings go over as UTF-8 whatever the database's default is.
        PQsetClientEncoding(conn_, "UTF8");
        schema::prepare(*sql::borrow(conn_));
        const QStringList cols = insertedColumns();
        QString ins = QStringLiteral("INSERT INTO visits (%1) VALUES (").arg(cols.join(QLatin1Char(',')).toLower());
        for (int i = 0; i < cols.size(); ++i)
            ins += (i ? QStringLiteral(",$") : QStringLiteral("$")) + QString::number(i + 1);
        ins += QStringLiteral(") ON CONFLICT (recordhash) DO NOTHING");
        PGresult *r = PQprepare(conn_, "ins", ins.toUtf8().constData(), int(cols.size()), nullptr);
        const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
        PQclear(r);
        if (!ok)
            fail("prepare");
    }
    ~PostgresStore() override { PQfinish(conn_); }

    void commit(const std::vector<Visit> &batch) override
    {
        command("BEGIN");
        try {
            for (const Visit &v : batch) {
                std::vector<QByteArray> vals;
                for (int i = 0; i < visit::SlotCount; ++i)
                    vals.push_back(v.values[i].toUtf8());
                vals.push_back(v.received.toUtf8());
                vals.push_back(v.sender.toUtf8());
                vals.push_back(v.recordHash);
                for (const QString &key : keyValues(v))
                    vals.push_back(key.toUtf8());
                std::vector<const char *> p;
                std::vector<int> len, fmt;
                for (std::size_t i = 0; i < vals.size(); ++i) {
                    p.push_back(vals[i].constData());
                    len.push_back(int(vals[i].size()));
                    fmt.push_back(i == visit::SlotCount + 2 ? 1 : 0); // the hash goes as binary
                }
                PGresult *r = PQexecPrepared(conn_, "ins", int(p.size()), p.data(), len.data(), fmt.data(), 0);
                const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
                PQclear(r);
                if (!ok)
                    fail("insert");
            }
            command("COMMIT");
        } catch (...) {
            PQclear(PQexec(conn_, "ROLLBACK"));
            throw;
        }
    }

private:
    void command(const char *sql)
    {
        PGresult *r = PQexec(conn_, sql);
        const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
        PQclear(r);
        if (!ok)
            fail(sql);
    }
    [[noreturn]] void fail(const char *what) { throw StoreError(std::string("PostgreSQL ") + what + ": " + PQerrorMessage(conn_)); }
    PGconn *conn_ = nullptr;
};

} // namespace

std::unique_ptr<Store> openSqliteStore(const QString &path) { return std::make_unique<SqliteStore>(path); }
std::unique_ptr<Store> openPostgresStore(const QString &conninfo) { return std::make_unique<PostgresStore>(conninfo); }

} // namespace server
