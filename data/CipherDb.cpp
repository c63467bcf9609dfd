#include "data/CipherDb.h"
#include "data/Layouts.h"
#include "platform/PrivateFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QPasswordDigestor>
#include <mutex>
#include <sqlite3.h>

namespace cipher {

namespace {

constexpr int kKdfRounds = 64000; // the engine's default for the passphrase form
constexpr int kSaltBytes = 16;

QByteArray rawKeyFor(const QString &passphrase, const QByteArray &salt)
{
    static std::mutex mutex;
    static QHash<QByteArray, QByteArray> cache;
    const QByteArray pass = passphrase.toUtf8();
    const QByteArray cacheKey = salt + '\0' + pass;
    std::lock_guard lock(mutex);
    auto it = cache.find(cacheKey);
    if (it == cache.end())
        it = cache.insert(cacheKey, QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha1, pass, salt,
                                                                       kKdfRounds, 32));
    return *it;
}

// For a connection being opened: it is closed before the error leaves.
[[noreturn]] void failOpening(sqlite3 *db, const QString &path)
{
    const QString msg = errorMessage(db, path);
    close(db);
    throw TableError(msg.toStdString());
}

QString sqlQuoted(const QString &text)
{
    QString t = text;
    return QLatin1Char('\'') + t.replace(QLatin1Char('\''), QLatin1String("''")) + QLatin1Char('\'');
}

// Reading the schema is the first read, and the one that reveals a wrong key.
void checkReadable(sqlite3 *db, const QString &path)
{
    // The first read waits out another connection's commit too: the link to the visit server
    // writes the visits file from a thread of its own while the desk opens it.
    sqlite3_busy_timeout(db, kBusyWaitMs);
    exec(db, QStringLiteral("PRAGMA cipher_page_size = %1; SELECT count(*) FROM sqlite_master;").arg(kCipherPageSize), path);
    setUpConnection(db, path);
}

} // namespace

void setUpConnection(sqlite3 *db, const QString &path)
{
    // Deleted rows are overwritten with zeros, so a removed visit leaves nothing in free pages.
    exec(db, QStringLiteral("PRAGMA secure_delete = ON;"), path);
    // Other tools of the site read the tables with the same password; a write waits out such a
    // reader for a moment instead of failing at once with "database is locked".
    sqlite3_busy_timeout(db, kBusyWaitMs);
}

QString errorMessage(sqlite3 *db, const QString &path)
{
    const QString why = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("out of memory");
    return QStringLiteral("数据表 %1 错误: %2").arg(path, why);
}

void raise(sqlite3 *db, const QString &path) { throw TableError(errorMessage(db, path).toStdString()); }

void close(sqlite3 *db) noexcept
{
    if (db)
        sqlite3_close_v2(db);
}

void exec(sqlite3 *db, const QString &sql, const QString &path)
{
    char *err = nullptr;
    if (sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &err) != SQLITE_OK) {
        const QString why = err ? QString::fromUtf8(err) : QString::fromUtf8(sqlite3_errmsg(db));
        sqlite3_free(err);
        throw TableError(QStringLiteral("数据表 %1 错误: %2").arg(path, why).toStdString());
    }
}

// The raw key of an existing file in the form the engine takes it: "x'…'".
static QString rawKeyLiteral(const QString &path, const QString &passphrase)
{
    QFile file(path);
    QByteArray salt;
    if (file.open(QIODevice::ReadOnly))
        salt = file.read(kSaltBytes);
    if (salt.size() != kSaltBytes)
        throw TableError(QStringLiteral("数据表 %1 错误: file is encrypted or is not a database").arg(path).toStdString());
    return QStringLiteral("\"x'%1'\"").arg(QString::fromLatin1(rawKeyFor(passphrase, salt).toHex()));
}

sqlite3 *openExisting(const QString &path, const QString &passphrase)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        failOpening(db, path);
    try {
        exec(db, QStringLiteral("PRAGMA key = %1;").arg(rawKeyLiteral(path, passphrase)), path);
        checkReadable(db, path);
    } catch (...) {
        close(db);
        throw;
    }
    return db;
}

void attachExisting(sqlite3 *db, const QString &path, const QString &schema, const QString &passphrase)
{
    if (!QFileInfo(path).isFile())
        throw TableError(QStringLiteral("数据表 %1 错误: unable to open database file").arg(path).toStdString());
    // An attached file is read with the default page size, which is the process's: ours is the
    // same for every file.
    exec(db, QStringLiteral("PRAGMA cipher_default_page_size = %4; ATTACH DATABASE %1 AS %2 KEY %3; SELECT count(*) FROM %2.sqlite_master;")
                 .arg(sqlQuoted(path), schema, rawKeyLiteral(path, passphrase))
                 .arg(kCipherPageSize),
         path);
}

sqlite3 *createNew(const QString &path, const QString &passphrase)
{
    if (QFile::exists(path))
        throw TableError(QStringLiteral("数据表 %1 已存在").arg(path).toStdString());
    // Made owner-only first: the engine keeps the mode of the file it finds and gives its journal the same.
    if (!privatefiles::ensureFile(path))
        throw TableError(QStringLiteral("数据表 %1 错误: 无法创建文件").arg(path).toStdString());
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
        failOpening(db, path);
    try {
        exec(db, QStringLiteral("PRAGMA key = %1;").arg(sqlQuoted(passphrase)), path);
        checkReadable(db, path);
    } catch (...) {
        close(db);
        throw;
    }
    return db;
}

} // namespace cipher

Transaction::Transaction(sqlite3 *db, const QString &path) : db_(db), path_(path)
{
    cipher::exec(db_, QStringLiteral("BEGIN IMMEDIATE"), path_);
}

Transaction::~Transaction()
{
    if (open_)
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::commit()
{
    cipher::exec(db_, QStringLiteral("COMMIT"), path_);
    open_ = false;
}

Statement::Statement(sqlite3 *db, const QString &sql, const QString &path) : db_(db), path_(path)
{
    if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &stmt_, nullptr) != SQLITE_OK)
        cipher::raise(db, path);
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement &Statement::bind(int index, const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    sqlite3_bind_text(stmt_, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
    return *this;
}

Statement &Statement::bind(int index, qint64 value)
{
    sqlite3_bind_int64(stmt_, index, value);
    return *this;
}

bool Statement::step()
{
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    const QString msg = cipher::errorMessage(db_, path_);
    sqlite3_reset(stmt_);
    throw TableError(msg.toStdString());
}

void Statement::reset()
{
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

QString Statement::text(int column) const
{
    const QByteArrayView bytes = utf8(column);
    return bytes.isNull() ? QString() : QString::fromUtf8(bytes);
}

QByteArrayView Statement::utf8(int column) const
{
    const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(stmt_, column));
    return p ? QByteArrayView(p, sqlite3_column_bytes(stmt_, column)) : QByteArrayView();
}

qint64 Statement::int64(int column) const { return sqlite3_column_int64(stmt_, column); }
