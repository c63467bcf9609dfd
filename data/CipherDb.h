#pragma once
// Encrypted database files. Key derivation (PBKDF2, 64000 rounds) is paid once per file and
// passphrase in a process: the raw key derived from the passphrase and the file's salt is kept
// and used for every later opening.
#include <QByteArrayView>
#include <QString>
#include <stdexcept>

struct sqlite3;

struct TableError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

namespace cipher {
// Opens an existing encrypted file for reading and writing; never creates anything.
// Throws TableError for a missing file or directory and for a wrong password.
sqlite3 *openExisting(const QString &path, const QString &passphrase);
// Attaches another existing encrypted file to db under `schema`, so that one transaction spans
// both files. Throws TableError as openExisting does.
void attachExisting(sqlite3 *db, const QString &path, const QString &schema, const QString &passphrase);
// Creates a new encrypted file; throws TableError when it exists already or cannot be made.
sqlite3 *createNew(const QString &path, const QString &passphrase);
// How long a statement waits for a file another connection holds before "database is locked".
inline constexpr int kBusyWaitMs = 1000;
// What every connection the engine opens is set to after keying: secure deletion, and a short
// wait for a file another connection holds.
void setUpConnection(sqlite3 *db, const QString &path);
// Runs one or more statements; throws TableError naming the path.
void exec(sqlite3 *db, const QString &sql, const QString &path);
// The error text for the last failure on db, prefixed with the file's path.
QString errorMessage(sqlite3 *db, const QString &path);
// Throws that error as a TableError.
[[noreturn]] void raise(sqlite3 *db, const QString &path);
void close(sqlite3 *db) noexcept;
} // namespace cipher

// A write transaction (BEGIN IMMEDIATE) on one file: committed by commit(), rolled back when it
// goes out of scope uncommitted, so an error anywhere inside leaves the file as it was.
class Transaction {
public:
    Transaction(sqlite3 *db, const QString &path);
    ~Transaction();
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;

    void commit();
    sqlite3 *db() const { return db_; }
    const QString &path() const { return path_; }

private:
    sqlite3 *db_;
    QString path_;
    bool open_ = true;
};

struct sqlite3_stmt;

// A prepared statement that finalises itself; errors are TableErrors naming the file.
class Statement {
public:
    Statement(sqlite3 *db, const QString &sql, const QString &path);
    ~Statement();
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    Statement &bind(int index, const QString &text); // 1-based
    Statement &bind(int index, qint64 value);
    bool step(); // true while a row is ready
    void reset();
    QString text(int column) const;
    QByteArrayView utf8(int column) const; // valid until the next step
    qint64 int64(int column) const;

private:
    sqlite3 *db_;
    sqlite3_stmt *stmt_ = nullptr;
    QString path_;
};
