#include "model/OnSite.h"

#include "data/PersonalData.h"
#include "model/VisitEntry.h"

namespace onsite {
namespace {

// The value of line `line`, empty when the entry lacks it.
QString lineOf(const QStringList &entry, int line)
{
    const qsizetype at = qsizetype(line) + 1; // the top-level text comes first
    return at < entry.size() ? entry::lineValue(entry[at], line) : QString();
}

} // namespace

bool isOnSite(const QStringList &entry) { return lineOf(entry, entry::Leaving) == entry::kNotLeft; }

QDateTime arrivalOf(const QStringList &entry)
{
    const QDate date = QDate::fromString(lineOf(entry, entry::Date), QStringLiteral("yyyy-MM-dd"));
    const QTime time = QTime::fromString(lineOf(entry, entry::Arrival), QStringLiteral("HH:mm:ss"));
    return date.isValid() && time.isValid() ? QDateTime(date, time) : QDateTime();
}

bool isOverdue(const QStringList &entry, const QDateTime &now, int hours)
{
    if (hours <= 0 || !isOnSite(entry))
        return false;
    const QDateTime arrival = arrivalOf(entry);
    return arrival.isValid() && arrival.secsTo(now) > qint64(hours) * 3600;
}

int countOnSite(const std::vector<QStringList> &visitList)
{
    int n = 0;
    for (const QStringList &entry : visitList)
        n += isOnSite(entry);
    return n;
}

int countOverdue(const std::vector<QStringList> &visitList, const QDateTime &now, int hours)
{
    int n = 0;
    for (const QStringList &entry : visitList)
        n += isOverdue(entry, now, hours);
    return n;
}

std::vector<report::Cells> listRows(const std::vector<QStringList> &visitList, bool maskCertCode, const QDateTime &now,
                                    int overdueHours)
{
    std::vector<report::Cells> rows;
    for (const QStringList &entry : visitList) {
        if (!isOnSite(entry))
            continue;
        rows.push_back({QString::number(rows.size() + 1), entry::nameValue(entry.value(0)), lineOf(entry, entry::Organisation),
                        lineOf(entry, entry::Companions), lineOf(entry, entry::Department),
                        lineOf(entry, entry::VisitedPerson),
                        lineOf(entry, entry::Date) + QLatin1Char(' ') + lineOf(entry, entry::Arrival),
                        lineOf(entry, entry::Plate), personal::shownCertCode(lineOf(entry, entry::DocNumber), maskCertCode),
                        isOverdue(entry, now, overdueHours) ? kOverdueMark : QString()});
    }
    return rows;
}

QString buttonCaption(int onSite)
{
    const QString caption = QStringLiteral("在场人员");
    return onSite > 0 ? caption + QStringLiteral("(%1)").arg(onSite) : caption;
}

} // namespace onsite
