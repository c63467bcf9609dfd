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

const OwnTable &invitations()
{
    // The server's ids; Members and Gates are JSON lists. One row of meta: the feed's version, the
    // gate's name and number as the server told them, the last report fetched.
    static const OwnTable t{
        QStringLiteral("invitations.db"),
        QStringLiteral("CREATE TABLE invitations (id INTEGER PRIMARY KEY, Code TEXT NOT NULL UNIQUE, Name TEXT NOT NULL,"
                       " DocKind TEXT NOT NULL, DocNumber TEXT NOT NULL, Unit TEXT NOT NULL, Phone TEXT NOT NULL, Plate TEXT NOT NULL,"
                       " Party INTEGER NOT NULL, Members TEXT NOT NULL, Host TEXT NOT NULL, Department TEXT NOT NULL,"
                       " Purpose TEXT NOT NULL, FromDay TEXT NOT NULL, ToDay TEXT NOT NULL, Gates TEXT NOT NULL,"
                       " Version INTEGER NOT NULL, NameKey TEXT NOT NULL);"
                       "CREATE INDEX invitations_Days ON invitations (FromDay, ToDay);"
                       "CREATE TABLE arrivals (Invitation INTEGER NOT NULL, Day TEXT NOT NULL, Gate TEXT NOT NULL, At TEXT NOT NULL,"
                       " PRIMARY KEY (Invitation, Day));"
                       "CREATE TABLE checkins (Code TEXT NOT NULL, Day TEXT NOT NULL, At TEXT NOT NULL, Serials TEXT NOT NULL,"
                       " PRIMARY KEY (Code, Day));"
                       "CREATE TABLE reports (id INTEGER PRIMARY KEY, Pass TEXT NOT NULL, FromGate TEXT NOT NULL, At TEXT NOT NULL,"
                       " Applied INTEGER NOT NULL);"
                       "CREATE INDEX reports_Waiting ON reports (Applied, id);"
                       "CREATE TABLE meta (id INTEGER PRIMARY KEY CHECK (id = 1), Version INTEGER NOT NULL, Gate TEXT NOT NULL,"
                       " Number INTEGER NOT NULL, LastReport INTEGER NOT NULL);"
                       "INSERT INTO meta VALUES (1, 0, '', 0, 0);")};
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
    static const std::vector<const OwnTable *> tables{&audit(), &blocklist(), &signIn(), &siteBlocklist(), &invitations()};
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
