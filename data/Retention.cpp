#include "data/Retention.h"

#include "data/Connection.h"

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

LastRun readLastRun(const Connection &c)
{
    if (!c.hasTable(QStringLiteral("retention")))
        return {};
    Statement q = c.prepare(QStringLiteral("SELECT day, pictureBound FROM retention LIMIT 1"));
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
qint64 deleteBefore(const Connection &c, const QString &table, const QString &dateField, const QString &bound)
{
    Statement drop = c.prepare(QStringLiteral("DELETE FROM %1 WHERE \"%2\" < ?").arg(table, dateField));
    drop.bind(1, bound);
    drop.step();
    return c.changes();
}

} // namespace

QDate lastPurgeDay(const QString &dataDir)
{
    const QString path = QDir(dataDir).filePath(layouts::visits().fileName);
    return QDate::fromString(readLastRun(Connection(path)).day, kDateFormat);
}

Purged purge(const QDate &today, const Periods &periods, const QString &dataDir, const QString &pictureDir,
             const std::function<void(Transaction &, const QString &)> &visitsGone)
{
    const QString visitsPath = QDir(dataDir).filePath(layouts::visits().fileName);
    Connection c(visitsPath);
    c.attach(QDir(dataDir).filePath(layouts::dutyLog().fileName), QStringLiteral("dutylog"));

    Purged purged;
    QStringList doomed; // picture names, removed once the rows are committed
    Transaction t = c.transaction();
    const LastRun last = readLastRun(c);
    QString pictureBound = last.pictureBound; // every picture of a visit before it is gone
    if (periods.keepVisitDays > 0) {
        const QString bound = boundFor(today, periods.keepVisitDays);
        // Not the names whose pictures an earlier purge took: such a name is free again, and a
        // newer visit's picture may carry it now.
        Statement named = c.prepare(QStringLiteral("SELECT Picfname FROM guestmg WHERE Vdate < ? AND Vdate >= ? AND Picfname <> ''"));
        named.bind(1, bound).bind(2, last.pictureBound);
        while (named.step())
            doomed << named.text(0);
        purged.visits = deleteBefore(c, QStringLiteral("guestmg"), QStringLiteral("Vdate"), bound);
        purged.dutyLogEntries = deleteBefore(c, QStringLiteral("dutylog.logs"), QStringLiteral("Ad"), bound);
        if (visitsGone)
            visitsGone(t, bound);
    }
    if (periods.keepPictureDays > 0) {
        // Visits kept whose pictures are older than the picture period; those before the last
        // purge's bound lost theirs then.
        const QString bound = boundFor(today, periods.keepPictureDays);
        Statement kept = c.prepare(QStringLiteral("SELECT Picfname FROM guestmg WHERE Vdate >= ? AND Vdate < ? AND Picfname <> ''"));
        kept.bind(1, last.pictureBound).bind(2, bound);
        while (kept.step())
            doomed << kept.text(0);
        pictureBound = std::max(pictureBound, bound); // a lengthened period brings no picture back
    }
    c.exec(kSchema + QStringLiteral("DELETE FROM retention;"));
    Statement mark = c.prepare(QStringLiteral("INSERT INTO retention (day, pictureBound) VALUES (?, ?)"));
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
