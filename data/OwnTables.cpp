#include "data/OwnTables.h"

#include "data/CipherDb.h"
#include "data/Layouts.h"

#include <QDir>
#include <QFileInfo>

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

const std::vector<const OwnTable *> &all()
{
    static const std::vector<const OwnTable *> tables{&audit()};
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
        sqlite3 *db = cipher::createNew(path, kTablePassword);
        try {
            cipher::exec(db, QStringLiteral("PRAGMA cipher_page_size = %1; BEGIN; %2 COMMIT;").arg(kCipherPageSize).arg(table->schema),
                         path);
        } catch (...) {
            cipher::close(db);
            QFile::remove(path); // a half-made file would hide the table from the next start
            throw;
        }
        cipher::close(db);
    }
}

} // namespace owntables
