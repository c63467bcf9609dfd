/*
 * Builds a new installation in a folder. It first refuses when any of its four top-level parts
 * already exists. It then makes the owner-only folders, the encrypted tables with their indexes,
 * the extra and outbox tables, the first administrator, the signing key of the passes and
 * sysst.ini, in that order. Each failing step throws InstallError.
 */
#include "setup/Installer.h"

#include "data/CipherDb.h"
#include "data/Layouts.h"
#include "data/OwnTables.h"
#include "data/Outbox.h"
#include "data/Table.h"
#include "data/Users.h"
#include "model/PassCode.h"
#include "platform/Gbk.h"
#include "platform/PrivateFiles.h"
#include "settings/SettingsTable.h"
#include "session/SignedInUser.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace installer {

namespace {

void createTable(const QString &dir, const TableLayout &layout)
{
    const QString path = QDir(dir).filePath(layout.fileName);
    sqlite3 *db = cipher::createNew(path, kTablePassword);
    try {
        QStringList cols;
        for (const QString &c : layout.columns)
            cols << QStringLiteral("\"%1\" TEXT NOT NULL DEFAULT ''").arg(c);
        // Every column is TEXT NOT NULL DEFAULT '', so a value never given reads as empty text.
        // The page size is set before the transaction begins.
        QString sql = QStringLiteral("PRAGMA cipher_page_size = %1; BEGIN; CREATE TABLE \"%2\" (%3);")
                          .arg(kCipherPageSize)
                          .arg(layout.sqlName(), cols.join(QStringLiteral(", ")));
        // An index on columns a and b of table T is named "T_a_b" and built ON "T" ("a","b"), so
        // each column set gets its own name.
        for (const QStringList &index : layout.indexes)
            sql += QStringLiteral("CREATE INDEX \"%1_%2\" ON \"%1\" (\"%3\");")
                       .arg(layout.sqlName(), index.join(QLatin1Char('_')), index.join(QStringLiteral("\",\"")));
        sql += QStringLiteral("COMMIT;");
        cipher::exec(db, sql, path);
    } catch (...) {
        cipher::close(db);
        throw;
    }
    cipher::close(db);
}

} // namespace

void install(const QString &dir)
{
    QDir root(dir);
    const QStringList parts{kDataDir, QStringLiteral("pictmp"), QStringLiteral("syspic"), QStringLiteral("sysst.ini")};
    // All four parts are checked before anything is created, so an existing installation is never
    // partly overwritten.
    for (const QString &part : parts)
        if (QFileInfo::exists(root.filePath(part)))
            throw InstallError(QStringLiteral("%1 已存在, 不覆盖已有的安装").arg(root.filePath(part)).toStdString());

    // Everything below holds personal data: owner-only whatever the umask. The installation's
    // own folder too, when made here; one that exists keeps its mode.
    const QString absolute = QDir(dir).absolutePath();
    // Missing parent folders come from mkpath with the usual mode. Only the installation folder
    // itself is made through privatefiles.
    if (!QFileInfo(absolute).isDir()
        && (!QDir().mkpath(QFileInfo(absolute).absolutePath()) || !privatefiles::makeFolder(absolute)))
        throw InstallError(QStringLiteral("无法创建目录 %1").arg(absolute).toStdString());
    for (const QString &d : {kDataDir, QStringLiteral("pictmp"), QStringLiteral("syspic")})
        if (!privatefiles::makeFolder(root.filePath(d)))
            throw InstallError(QStringLiteral("无法创建目录 %1").arg(root.filePath(d)).toStdString());

    const QString dataDir = root.filePath(kDataDir);
    for (const TableLayout *layout : layouts::all())
        createTable(dataDir, *layout);
    owntables::createMissing(dataDir);
    Outbox::ensureTable(dataDir); // ready for the day the site sets [SYNC]

    // Runs after every table file exists and before UserStore opens the users table to add the
    // first account.
    Table::AddPassword(kTablePassword);
    UserStore(dataDir).add(kFirstUser, kAdministratorKind, kFirstPassword); // the first account may manage users

    // The key that signs the passes' codes: this installation's alone, written once.
    QFile key(root.filePath(passcode::kKeyFile));
    // A short write counts as failure: exactly kKeyBytes must be written, and the flush must
    // succeed.
    if (!privatefiles::openNew(key) || key.write(passcode::newKey()) != passcode::kKeyBytes || !key.flush())
        throw InstallError(QStringLiteral("无法写入 %1").arg(key.fileName()).toStdString());
    key.close();

    QSaveFile ini(root.filePath(QStringLiteral("sysst.ini")));
    // The template's '\n' become "\r\n" and the text is GBK-encoded. QSaveFile writes to a
    // temporary file, and only commit puts sysst.ini in place.
    if (!privatefiles::ensureFile(ini.fileName()) || !ini.open(QIODevice::WriteOnly) || ini.write(gbk::encode(settingstable::iniTemplate().replace(QLatin1Char('\n'), QStringLiteral("\r\n")))) < 0
        || !ini.commit())
        throw InstallError(QStringLiteral("无法写入 %1").arg(ini.fileName()).toStdString());
}

} // namespace installer
