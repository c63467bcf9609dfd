#include "data/Retention.h"

#include "data/CipherDb.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <unistd.h>

namespace retention {

namespace {

const QString kDateFormat = QStringLiteral("yyyy-MM-dd");
// One row: the day of the last purge and the day before which every visit's picture is gone, so
// that a purge looks only at pictures not already removed.
const QString kSchema = QStringLiteral("CREATE TABLE IF NOT EXISTS retention (day TEXT NOT NULL, pictureBound TEXT NOT NULL);");

struct LastRun {
    QString day, pictureBound;
};

LastRun readLastRun(sqlite3 *db, const QString &path)
{
    Statement has(db, QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type='table' AND name='retention'"), path);
    if (!has.step() || has.int64(0) == 0)
        return {};
    Statement q(db, QStringLiteral("SELECT day, pictureBound FROM retention LIMIT 1"), path);
    return q.step() ? LastRun{q.text(0), q.text(1)} : LastRun{};
}

// Fails before anything is committed when the picture directory does not let a file be removed.
void checkWritable(const QString &dir)
{
    QFile probe(QDir(dir).filePath(QStringLiteral(".purge-probe")));
    if (!probe.open(QIODevice::WriteOnly) || !probe.remove())
        throw std::runtime_error(QStringLiteral("图片目录 %1 不可写, 未删除任何记录").arg(dir).toStdString());
}

// The first day kept: days before it are older than the period.
QString boundFor(const QDate &today, int keepDays) { return today.addDays(-keepDays).toString(kDateFormat); }

// Rows of `table` whose date field is before `bound`; the number deleted.
qint64 deleteBefore(sqlite3 *db, const QString &path, const QString &table, const QString &dateField, const QString &bound)
{
    Statement drop(db, QStringLiteral("DELETE FROM %1 WHERE \"%2\" < ?").arg(table, dateField), path);
    drop.bind(1, bound);
    drop.step();
    Statement changes(db, QStringLiteral("SELECT changes()"), path);
    changes.step();
    return changes.int64(0);
}

struct DbHandle {
    sqlite3 *db;
    ~DbHandle() { cipher::close(db); }
};

} // namespace

QDate lastPurgeDay(const QString &dataDir)
{
    const QString path = QDir(dataDir).filePath(layouts::visits().fileName);
    DbHandle h{cipher::openExisting(path, kTablePassword)};
    return QDate::fromString(readLastRun(h.db, path).day, kDateFormat);
}

Purged purge(const QDate &today, const Periods &periods, const QString &dataDir, const QString &pictureDir)
{
    const QString visitsPath = QDir(dataDir).filePath(layouts::visits().fileName);
    DbHandle h{cipher::openExisting(visitsPath, kTablePassword)};
    cipher::attachExisting(h.db, QDir(dataDir).filePath(layouts::dutyLog().fileName), QStringLiteral("dutylog"), kTablePassword);

    Purged purged;
    QStringList doomed; // picture names, removed once the rows are committed
    Transaction t(h.db, visitsPath);
    const LastRun last = readLastRun(h.db, visitsPath);
    QString pictureBound = last.pictureBound; // every picture of a visit before it is gone
    if (periods.keepVisitDays > 0) {
        const QString bound = boundFor(today, periods.keepVisitDays);
        // Not the names whose pictures an earlier purge took: such a name is free again, and a
        // newer visit's picture may carry it now.
        Statement named(h.db, QStringLiteral("SELECT Picfname FROM guestmg WHERE Vdate < ? AND Vdate >= ? AND Picfname <> ''"),
                        visitsPath);
        named.bind(1, bound).bind(2, last.pictureBound);
        while (named.step())
            doomed << named.text(0);
        purged.visits = deleteBefore(h.db, visitsPath, QStringLiteral("guestmg"), QStringLiteral("Vdate"), bound);
        purged.dutyLogEntries = deleteBefore(h.db, visitsPath, QStringLiteral("dutylog.logs"), QStringLiteral("Ad"), bound);
    }
    if (periods.keepPictureDays > 0) {
        // Visits kept whose pictures are older than the picture period; those before the last
        // purge's bound lost theirs then.
        const QString bound = boundFor(today, periods.keepPictureDays);
        Statement kept(h.db, QStringLiteral("SELECT Picfname FROM guestmg WHERE Vdate >= ? AND Vdate < ? AND Picfname <> ''"),
                       visitsPath);
        kept.bind(1, last.pictureBound).bind(2, bound);
        while (kept.step())
            doomed << kept.text(0);
        pictureBound = std::max(pictureBound, bound); // a lengthened period brings no picture back
    }
    cipher::exec(h.db, kSchema + QStringLiteral("DELETE FROM retention;"), visitsPath);
    Statement mark(h.db, QStringLiteral("INSERT INTO retention (day, pictureBound) VALUES (?, ?)"), visitsPath);
    mark.bind(1, today.toString(kDateFormat)).bind(2, pictureBound);
    mark.step();
    if (!doomed.isEmpty())
        checkWritable(pictureDir);
    t.commit();

    const QDir pictures(pictureDir);
    for (const QString &name : std::as_const(doomed)) {
        if (::unlink(QFile::encodeName(pictures.filePath(name)).constData()) == 0)
            ++purged.pictures;
        else if (errno != ENOENT)
            ++purged.picturesLeft;
    }
    return purged;
}

} // namespace retention
