#pragma once
// The retention period: visits and duty-log entries older than it are deleted, and the pictures
// of visits older than the picture period. Runs at most once a day; the day of the last run is
// kept in the visits file and committed with the deletion, so a purge is never lost or doubled.
#include "data/Layouts.h"
#include "data/PictureStore.h"

#include <QDate>
#include <QString>
#include <functional>

class Transaction;

namespace retention {

struct Periods {
    int keepVisitDays = 0;   // 0 keeps visits and duty-log entries for ever
    int keepPictureDays = 0; // 0: pictures go with their visits
    bool any() const { return keepVisitDays > 0 || keepPictureDays > 0; }
};

struct Purged {
    qint64 visits = 0, dutyLogEntries = 0, pictures = 0;
    qint64 picturesLeft = 0; // could not be deleted after the commit
};

// The day of the last purge, or an invalid date when none has run.
QDate lastPurgeDay(const QString &dataDir = kDataDir);

// Deletes what is older than the periods on `today`: visits and duty-log entries in one
// transaction, their pictures after it has committed. Throws TableError (or std::runtime_error for
// a picture directory that cannot be written) with nothing changed.
// `visitsGone` is more work on the visits file committed with the deletion, handed the first day
// kept; it runs only when the visits period is set.
Purged purge(const QDate &today, const Periods &periods, const QString &dataDir = kDataDir,
             const QString &pictureDir = pictures::kStoredDir,
             const std::function<void(Transaction &, const QString &firstDayKept)> &visitsGone = {});

} // namespace retention
