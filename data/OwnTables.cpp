#include "data/OwnTables.h"

#include "data/Connection.h"
#include "data/Layouts.h"
#include "platform/PrivateFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <optional>

QString OwnTable::path(const QString &directory) const { return QDir(directory).filePath(fileName); }

namespace owntables {

const OwnTable &audit()
{
    static const OwnTable t{QStringLiteral("audit.db"),
                            QStringLiteral("CREATE TABLE audit (id INTEGER PRIMARY KEY, At TEXT NOT NULL, User TEXT NOT NULL,"
                                           " Action TEXT NOT NULL, Detail TEXT NOT NULL, Hash TEXT NOT NULL);"
                                           "CREATE INDEX audit_At ON audit (At);")};
    return t;
}

namespace {
// The blocklist's table and indexes, in the desk's own file and in the site's.
const QString kBlackTable = QStringLiteral(
    "CREATE TABLE black (id INTEGER PRIMARY KEY, Number TEXT NOT NULL, Name TEXT NOT NULL,"
    " Plate TEXT NOT NULL, Reason TEXT NOT NULL, AddedBy TEXT NOT NULL, AddedOn TEXT NOT NULL,"
    " ValidUntil TEXT NOT NULL, NumberKey TEXT NOT NULL, NameKey TEXT NOT NULL,"
    " CHECK (Number <> '' OR Name <> '' OR Plate <> ''));"
    "CREATE INDEX black_Number ON black (NumberKey, NameKey, Plate);"
    "CREATE INDEX black_Plate ON black (Plate);"
    "CREATE INDEX black_Name ON black (NameKey);");
} // namespace

const OwnTable &blocklist()
{
    // NumberKey is the number's match key (15 digits as 18) and NameKey the folded name; the
    // number's index also serves the import's test for an entry listed already.
    static const OwnTable t{QStringLiteral("black.db"), kBlackTable};
    return t;
}

const OwnTable &siteBlocklist()
{
    // The same table, its ids the server's; one row holds the version the desk has reached, which
    // the next fetch asks from.
    static const OwnTable t{QStringLiteral("siteblack.db"),
                            kBlackTable + QStringLiteral("CREATE TABLE version (id INTEGER PRIMARY KEY CHECK (id = 1), Version INTEGER NOT NULL);"
                                                         "INSERT INTO version VALUES (1, 0);")};
    return t;
}

const OwnTable &signIn()
{
    // One row: refused sign-ins in a row, and the lock's start and end in milliseconds since the
    // epoch (0: none).
    static const OwnTable t{QStringLiteral("signin.db"),
                            QStringLiteral("CREATE TABLE signin (id INTEGER PRIMARY KEY CHECK (id = 1), Refused INTEGER NOT NULL,"
                                           " LockedFrom INTEGER NOT NULL, LockedUntil INTEGER NOT NULL);"
                                           "INSERT INTO signin VALUES (1, 0, 0, 0);")};
    return t;
}

const std::vector<const OwnTable *> &all()
{
    static const std::vector<const OwnTable *> tables{&audit(), &blocklist(), &signIn(), &siteBlocklist()};
    return tables;
}

void createMissing(const QString &directory)
{
    if (!QFileInfo(directory).isDir())
        return;
    for (const OwnTable *table : all()) {
        const QString path = table->path(directory);
        if (QFileInfo::exists(path))
            continue;
        std::optional<Connection> c(Connection::createNew(path));
        try {
            c->exec(QStringLiteral("PRAGMA cipher_page_size = %1; BEGIN; %2 COMMIT;").arg(kCipherPageSize).arg(table->schema));
        } catch (...) {
            c.reset();
            QFile::remove(path); // a half-made file would hide the table from the next start
            throw;
        }
        c.reset();
        QFile::setPermissions(path, privatefiles::kFileMode); // they hold personal data
    }
}

} // namespace owntables
