#pragma once
// One open connection to an encrypted table file, closed when it goes: every store opens its file
// through here, prepares its statements on it and wraps its multi-statement writes in its
// transaction. The raw key of a file is derived once per process (see CipherDb.h), so an opening
// costs a fraction of a millisecond and a store may open per call.
#include "data/CipherDb.h"
#include "data/Layouts.h"

#include <QString>

struct sqlite3;

class Connection {
public:
    // Opens an existing file with the tables' password; throws TableError as cipher::openExisting.
    explicit Connection(const QString &path);
    Connection(const QString &path, const QString &passphrase);
    // Creates a new file with the tables' password; throws TableError when it exists already.
    static Connection createNew(const QString &path);
    // Opens one of the written tables in `directory` and checks that its SQL table is there.
    static Connection toTable(const TableLayout &layout, const QString &directory = kDataDir);
    ~Connection();
    Connection(Connection &&other) noexcept;
    Connection &operator=(Connection &&other) noexcept;
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    // Attaches another existing file of ours under `schema`, so one transaction spans both.
    void attach(const QString &path, const QString &schema);
    Statement prepare(const QString &sql) const { return Statement(db_, sql, path_); }
    // BEGIN IMMEDIATE; rolled back unless committed.
    Transaction transaction() const { return Transaction(db_, path_); }
    void exec(const QString &sql) const;
    bool hasTable(const QString &name) const;
    qint64 changes() const;
    qint64 lastInsertId() const;

    sqlite3 *handle() const { return db_; }
    const QString &path() const { return path_; }

    // The password the written tables are opened with; set once at start-up.
    static void setTablePassword(const QString &password);
    static const QString &tablePassword();

private:
    Connection(const QString &path, sqlite3 *db) : path_(path), db_(db) {}

    QString path_;
    sqlite3 *db_ = nullptr;
};
