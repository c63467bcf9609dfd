#include "server/store/Store.h"

#include "server/store/Schema.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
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

// A record already stored (same hash) is left as it is.
QString insertStatement(bool postgres)
{
    const QStringList cols = insertedColumns();
    QString marks;
    for (int i = 0; i < cols.size(); ++i)
        marks += i ? QStringLiteral(",?") : QStringLiteral("?");
    const QString into = QStringLiteral("INTO visits (%1) VALUES (%2)").arg(cols.join(QLatin1Char(',')), marks);
    return postgres ? QStringLiteral("INSERT ") + into + QStringLiteral(" ON CONFLICT (RecordHash) DO NOTHING")
                    : QStringLiteral("INSERT OR IGNORE ") + into;
}

} // namespace

// Copies committed pages from the WAL into the database file on a connection of its own,
// without ever waiting for the writer or a reader; the writer starts the WAL afresh once a
// checkpoint has copied all of it. The commits that the waiting records' answers depend on so
// never take a checkpoint themselves.
class Store::Checkpoints {
public:
    explicit Checkpoints(const QString &path) : path_(path), thread_([this] { everySecond(); }) {}
    ~Checkpoints()
    {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }

private:
    void everySecond()
    {
        std::unique_ptr<sql::Db> db;
        try {
            db = sql::open({path_, {}});
            // A connection checkpoints only once it has read the database and so opened its WAL:
            // on a fresh one a checkpoint does nothing and says it went well.
            db->exec(QStringLiteral("PRAGMA busy_timeout=100; PRAGMA journal_mode"));
        } catch (const std::exception &e) {
            std::fprintf(stderr, "visit-server: checkpoints: %s\n", e.what());
            return; // the database then grows its WAL until the server stops and closes it
        }
        std::unique_lock lock(mutex_);
        std::string lastFailure;
        while (!wake_.wait_for(lock, std::chrono::seconds(1), [this] { return stopping_; })) {
            std::string failure;
            try {
                // Passive: while another checkpoint runs, this one reports busy and the next second tries again.
                db->query(QStringLiteral("PRAGMA wal_checkpoint(PASSIVE)"));
            } catch (const std::exception &e) {
                failure = e.what();
            }
            if (!failure.empty() && failure != lastFailure) // told once until it changes
                std::fprintf(stderr, "visit-server: checkpoint failed: %s\n", failure.c_str());
            lastFailure = failure;
        }
    }
    QString path_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

Store::Store(const sql::Location &where) : db_(sql::open(where))
{
    if (!db_->postgres()) {
        // WAL with a full sync at every commit: an answered "ok" survives a crash or power loss.
        // Checkpoints are taken by a thread of their own (below), not by the commits.
        db_->exec(QStringLiteral("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA busy_timeout=5000; PRAGMA wal_autocheckpoint=0;"));
    }
    schema::prepare(*db_);
    insert_ = db_->prepare(insertStatement(db_->postgres()));
    if (!db_->postgres())
        checkpoints_ = std::make_unique<Checkpoints>(where.sqlitePath);
}

Store::~Store() = default;

void Store::commit(const std::vector<Visit> &batch)
{
    sql::Transaction transaction(*db_);
    const QString empty = QStringLiteral("");
    for (const Visit &v : batch) {
        int k = 1;
        // An empty value is stored as empty text, as it always was, never as NULL.
        auto text = [&](const QString &s) { insert_->bind(k++, s.isNull() ? empty : s); };
        for (int i = 0; i < visit::SlotCount; ++i)
            text(v.values[i]);
        text(v.received);
        text(v.sender);
        insert_->bindBlob(k++, v.recordHash);
        const schema::Keys keys = schema::keysOf(v.sender, v.values.docNumber, v.values.plate);
        text(keys.gate);
        text(keys.cert);
        text(keys.plate);
        insert_->run();
    }
    transaction.commit();
}

std::unique_ptr<Store> openSqliteStore(const QString &path) { return std::make_unique<Store>(sql::Location{path, {}}); }
std::unique_ptr<Store> openPostgresStore(const QString &conninfo) { return std::make_unique<Store>(sql::Location{{}, conninfo}); }

} // namespace server
