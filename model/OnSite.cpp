/*
 * Works out who is inside from the visit list. An entry is on site while its leaving field equals
 * entry::kNotLeft. Being overdue adds an arrival time built from the entry's date and arrival
 * strings, compared against `now`. The counts and the evacuation rows are built on these two
 * tests.
 */
#include "model/OnSite.h"

#include "data/PersonalData.h"

namespace onsite {

using F = visitfields::Field;

bool isOnSite(const VisitEntry &entry) { return entry[F::Leaving] == entry::kNotLeft; }

QDateTime arrivalOf(const VisitEntry &entry)
{
    const QDate date = QDate::fromString(entry[F::Date], QStringLiteral("yyyy-MM-dd"));
    const QTime time = QTime::fromString(entry[F::Arrival], QStringLiteral("HH:mm:ss"));
    // The result is a local date-time; if either string fails to parse, it is invalid, and such an
    // entry is never counted as overdue.
    return date.isValid() && time.isValid() ? QDateTime(date, time) : QDateTime();
}

bool isOverdue(const VisitEntry &entry, const QDateTime &now, int hours)
{
    if (hours <= 0 || !isOnSite(entry))
        return false;
    const QDateTime arrival = arrivalOf(entry);
    // The test is strictly greater than: with hours = 2, an arrival 7200 s ago is not overdue, but
    // 7201 s ago is.
    return arrival.isValid() && arrival.secsTo(now) > qint64(hours) * 3600;
}

int countOnSite(const std::vector<VisitEntry> &visitList)
{
    int n = 0;
    for (const VisitEntry &entry : visitList)
        n += isOnSite(entry);
    return n;
}

int countOverdue(const std::vector<VisitEntry> &visitList, const QDateTime &now, int hours)
{
    int n = 0;
    for (const VisitEntry &entry : visitList)
        n += isOverdue(entry, now, hours);
    return n;
}

std::vector<report::Cells> listRows(const std::vector<VisitEntry> &visitList, bool maskCertCode, const QDateTime &now,
                                    int overdueHours)
{
    std::vector<report::Cells> rows;
    for (const VisitEntry &entry : visitList) {
        if (!isOnSite(entry))
            continue;
        // The number is taken before the push, so only on-site entries are counted. If the first
        // entry has left and the second is inside, the second gets "1". With the defaults (an
        // invalid now and hours 0), no row is marked.
        rows.push_back({QString::number(rows.size() + 1), entry[F::Name], entry[F::Organisation], entry[F::Companions],
                        entry[F::Department], entry[F::VisitedPerson], entry[F::Date] + QLatin1Char(' ') + entry[F::Arrival],
                        entry[F::Plate], personal::shownCertCode(entry[F::DocNumber], maskCertCode),
                        isOverdue(entry, now, overdueHours) ? kOverdueMark : QString()});
    }
    return rows;
}

QString buttonCaption(int onSite)
{
    const QString caption = QStringLiteral("在场人员");
    // The count appears only when it is positive, for example 3 gives "在场人员(3)".
    return onSite > 0 ? caption + QStringLiteral("(%1)").arg(onSite) : caption;
}

} // namespace onsite
