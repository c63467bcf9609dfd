/*
 * Owns one sqlite3 handle opened through the cipher functions and moves it between objects without
 * copying; the destructor and move assignment close what is held, and a moved-from object holds
 * null. A process-wide table password, set once, is what toTable() opens with.
 */
#include "data/Connection.h"

#include <QDir>
#include <sqlite3.h>
#include <utility>

namespace {
QString &sessionPassword()
{
    // Empty until setTablePassword is called, so toTable() opens with an empty passphrase before
    // then.
    static QString password;
    return password;
}
} // namespace

void Connection::setTablePassword(const QString &password) { sessionPassword() = password; }

const QString &Connection::tablePassword() { return sessionPassword(); }

Connection::Connection(const QString &path) : Connection(path, kTablePassword) {}

Connection::Connection(const QString &path, const QString &passphrase)
    : path_(path), db_(cipher::openExisting(path, passphrase))
{
}

Connection Connection::createNew(const QString &path) { return Connection(path, cipher::createNew(path, kTablePassword)); }

Connection Connection::toTable(const TableLayout &layout, const QString &directory)
{
    Connection c(QDir(directory).filePath(layout.fileName), tablePassword());
    // Opening proves only the password; the table is checked separately so that the error names
    // both the path and the table.
    if (!c.hasTable(layout.sqlName()))
        throw TableError(QStringLiteral("数据表 %1 错误: 表 %2 不存在").arg(c.path(), layout.sqlName()).toStdString());
    return c;
}

Connection::~Connection() { cipher::close(db_); }

Connection::Connection(Connection &&other) noexcept
    : path_(std::move(other.path_)), db_(std::exchange(other.db_, nullptr))
{
}

Connection &Connection::operator=(Connection &&other) noexcept
{
    // Without this check, self-assignment would close the handle it then goes on to keep.
    if (this != &other) {
        cipher::close(db_);
        path_ = std::move(other.path_);
        db_ = std::exchange(other.db_, nullptr);
    }
    return *this;
}

void Connection::attach(const QString &path, const QString &schema)
{
    cipher::attachExisting(db_, path, schema, kTablePassword);
}

void Connection::exec(const QString &sql) const { cipher::exec(db_, sql, path_); }

bool Connection::hasTable(const QString &name) const
{
    Statement q = prepare(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type='table' AND name=?"));
    q.bind(1, name);
    return q.step() && q.int64(0) > 0;
}

qint64 Connection::changes() const { return sqlite3_changes(db_); }

qint64 Connection::lastInsertId() const { return sqlite3_last_insert_rowid(db_); }
