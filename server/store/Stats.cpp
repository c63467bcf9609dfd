#include "server/store/Stats.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace server::stats {

namespace {

// A time of day as the desk writes it, "hh:mm:ss". A leaving time that is anything else (the
// desk's "未离开", an empty value) is no leaving time: the visitor is still inside.
QString isTime(const char *column, bool postgres)
{
    return postgres ? QStringLiteral("%1 ~ '^[0-2][0-9]:[0-5][0-9]:[0-5][0-9]$'").arg(QLatin1String(column))
                    : QStringLiteral("%1 GLOB '[0-2][0-9]:[0-5][0-9]:[0-5][0-9]'").arg(QLatin1String(column));
}

QString secondsOf(const char *column)
{
    return QStringLiteral("(CAST(substr(%1, 1, 2) AS INTEGER) * 3600 + CAST(substr(%1, 4, 2) AS INTEGER) * 60 + CAST(substr(%1, 7, 2) AS INTEGER))")
        .arg(QLatin1String(column));
}

// A visit's stay runs from its arrival to its leaving time on the same visit. The leaving time has
// no date of its own: one earlier than the arrival was written after midnight, on the next day
// (a visitor seen out by the night shift), so the day is added. A visit stays under a day.
QString staySeconds(bool postgres)
{
    return QStringLiteral("CASE WHEN %1 AND %2 THEN (%3 - %4 + 86400) % 86400 END")
        .arg(isTime("Cometime", postgres), isTime("Leavetime", postgres), secondsOf("Leavetime"), secondsOf("Cometime"));
}

// A distinct visitor: the document number as searches compare it, or, where the visit has none,
// name and unit (a tab between them, which neither holds).
const QString kVisitorKey = QStringLiteral(
    "CASE WHEN COALESCE(CertKey, '') <> '' THEN 'n' || CertKey ELSE 'p' || COALESCE(Guestname, '') || '\t' || COALESCE(Guestaddr, '') END");

long long number(const QString &text) { return text.toLongLong(); }

// Most visits first, then by name; the first `limit` (0: all).
std::vector<Tally> ranked(const std::map<QString, long long> &counts, std::size_t limit)
{
    std::vector<Tally> out;
    for (const auto &[name, visits] : counts)
        out.push_back({name, visits});
    std::stable_sort(out.begin(), out.end(), [](const Tally &a, const Tally &b) { return a.visits > b.visits; });
    if (limit && out.size() > limit)
        out.resize(limit);
    return out;
}

constexpr std::size_t kTop = 10;

} // namespace

Figures compute(ConsoleStore &store, const Search &period)
{
    Figures f;
    f.from = period.from;
    f.to = period.to;
    f.gate = period.gate;
    if (!f.from.isValid() || !f.to.isValid() || f.from > f.to)
        return f;
    const qint64 length = f.from.daysTo(f.to) + 1;
    const QDate previousFrom = f.from.addDays(-length);

    Search both = period, previous = period;
    both.from = previous.from = previousFrom;
    previous.to = f.from.addDays(-1);
    const QString fromText = f.from.toString(Qt::ISODate);

    sql::Pool::Lease db(store.pool());
    const bool pg = db->postgres();
    const console::Condition inPeriod = console::conditionOf(period, pg);
    const console::Condition inBoth = console::conditionOf(both, pg);
    const console::Condition inPrevious = console::conditionOf(previous, pg);

    // The period's days by hour of arrival: the counts of days, hours and weekdays, who is inside
    // and the stays, in one pass. Each visit's stay is worked out once, in the inner query; SQLite
    // would copy it into each of the three aggregates but for the LIMIT, which keeps the query
    // apart.
    long long staySum = 0;
    std::map<QDate, long long> byDay;
    for (const auto &r : db->query(QStringLiteral("SELECT Vdate, h, count(*), sum(gone), count(stay), sum(stay), max(stay) FROM "
                                                  "(SELECT Vdate, substr(Cometime, 1, 2) AS h, CASE WHEN %1 THEN 1 ELSE 0 END AS gone, %2 AS stay "
                                                  "FROM visits WHERE %3%4) AS v GROUP BY 1, 2")
                                       .arg(isTime("Leavetime", pg), staySeconds(pg), inPeriod.sql, pg ? QString() : QStringLiteral(" LIMIT -1")),
                                   inPeriod.params)) {
        const QDate day = QDate::fromString(r.value(0), Qt::ISODate);
        const long long visits = number(r.value(2));
        byDay[day] += visits;
        f.total += visits;
        f.inside += visits - number(r.value(3));
        bool isHour = false;
        const int hour = r.value(1).toInt(&isHour);
        if (isHour && hour >= 0 && hour < 24)
            f.hours[std::size_t(hour)] += double(visits);
        if (day.isValid())
            f.weekdays[std::size_t(day.dayOfWeek() - 1)] += visits;
        if (const long long known = number(r.value(4)); known > 0) {
            f.staysKnown += known;
            staySum += number(r.value(5));
            f.longestStayMinutes = std::max(f.longestStayMinutes.value_or(0), number(r.value(6)));
        }
    }
    // The days before need only their counts, which the date index holds.
    for (const auto &r : db->query(QStringLiteral("SELECT Vdate, count(*) FROM visits WHERE %1 GROUP BY Vdate").arg(inPrevious.sql), inPrevious.params))
        byDay[QDate::fromString(r.value(0), Qt::ISODate)] += number(r.value(1));
    for (double &h : f.hours)
        h /= double(length);
    for (QDate day = f.from; day <= f.to; day = day.addDays(1)) {
        const auto here = byDay.find(day), before = byDay.find(day.addDays(-length));
        f.days.push_back({day, here == byDay.end() ? 0 : here->second, before == byDay.end() ? 0 : before->second});
        f.previousTotal += f.days.back().previous;
    }
    if (f.staysKnown > 0) {
        f.averageStayMinutes = std::llround(double(staySum) / double(f.staysKnown) / 60.0);
        f.longestStayMinutes = std::llround(double(*f.longestStayMinutes) / 60.0);
    }

    // Gates, departments and units together: far fewer groups than visits.
    std::map<QString, long long> gates, departments, units;
    for (const auto &r : db->query(QStringLiteral("SELECT Gate, Vistaddr, Guestaddr, count(*) FROM visits WHERE %1 GROUP BY 1, 2, 3").arg(inPeriod.sql),
                                   inPeriod.params)) {
        const long long visits = number(r.value(3));
        gates[r.value(0)] += visits;
        // A visit with no department or unit written is in no one's tally.
        if (!r.value(1).trimmed().isEmpty())
            departments[r.value(1)] += visits;
        if (!r.value(2).trimmed().isEmpty())
            units[r.value(2)] += visits;
    }
    f.gates = ranked(gates, 0);
    f.departments = ranked(departments, kTop);
    f.units = ranked(units, kTop);

    // Distinct visitors of each period.
    for (const auto &r : db->query(QStringLiteral("SELECT CASE WHEN Vdate < ? THEN 1 ELSE 0 END, count(DISTINCT %1) FROM visits WHERE %2 GROUP BY 1")
                                       .arg(kVisitorKey, inBoth.sql),
                                   QStringList{fromText} + inBoth.params))
        (r.value(0) == QLatin1String("1") ? f.previousVisitors : f.visitors) = number(r.value(1));
    return f;
}

} // namespace server::stats
