#include "server/store/Stats.h"

#include "server/store/StatsCache.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

namespace server::stats {

namespace {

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

// The same, of names interned by the cache. A year can have tens of thousands of visitor units:
// only the names that can be among the first `limit` (as many visits as the limit-th at least) are
// looked up and sorted.
std::vector<Tally> ranked(const Cache &cache, const std::vector<long long> &byId, std::size_t limit)
{
    std::vector<long long> counts;
    for (long long n : byId)
        if (n > 0)
            counts.push_back(n);
    long long least = 1;
    if (counts.size() > limit) {
        std::nth_element(counts.begin(), counts.begin() + std::ptrdiff_t(limit - 1), counts.end(), std::greater<>());
        least = counts[limit - 1];
    }
    std::vector<int> ids;
    for (std::size_t i = 0; i < byId.size(); ++i)
        if (byId[i] >= least)
            ids.push_back(int(i));
    const std::vector<QString> names = cache.names(ids);
    std::map<QString, long long> candidates;
    for (std::size_t i = 0; i < ids.size(); ++i)
        candidates[names[i]] += byId[std::size_t(ids[i])];
    return ranked(candidates, limit);
}

constexpr std::size_t kTop = 10;

// The figures of `f`'s period (from, to and gate set) merged from the days of it and of the
// period of the same length before it.
Figures merged(const Cache &cache, Figures f, const Search &period, const DayList &days)
{
    const qint64 length = f.from.daysTo(f.to) + 1;
    const QString fromText = f.from.toString(Qt::ISODate), toText = f.to.toString(Qt::ISODate);
    const int names = cache.nameCount();
    auto counted = [&](const GateDay &g) {
        if (period.gate.isEmpty())
            return true;
        if (g.noGate)
            return false;
        return g.gate == period.gate || period.sameGate.contains(g.gate);
    };
    long long staySum = 0, longestSeconds = 0;
    std::map<QDate, long long> byDay;
    std::map<QString, long long> gates;
    std::vector<long long> departments(std::size_t(names), 0), units(std::size_t(names), 0);
    std::vector<std::uint64_t> visitors, previousVisitors;
    for (const auto &day : days) {
        // The search's range: a value after the last day's date (a damaged one) is not in it.
        if (day->vdate > toText)
            continue;
        // A Vdate the period's range holds but no date (a damaged value) counts in the totals only.
        const QDate date = QDate::fromString(day->vdate, Qt::ISODate);
        const bool current = day->vdate >= fromText;
        for (const GateDay &g : day->gates) {
            if (!counted(g))
                continue;
            byDay[date] += g.visits;
            if (!current) {
                previousVisitors.insert(previousVisitors.end(), g.visitors.begin(), g.visitors.end());
                continue;
            }
            f.total += g.visits;
            f.inside += g.visits - g.gone;
            for (std::size_t h = 0; h < 24; ++h)
                f.hours[h] += double(g.hours[h]);
            if (date.isValid())
                f.weekdays[std::size_t(date.dayOfWeek() - 1)] += g.visits;
            if (g.staysKnown > 0) {
                f.staysKnown += g.staysKnown;
                staySum += g.staySeconds;
                longestSeconds = std::max(longestSeconds, g.longestStaySeconds);
            }
            gates[g.noGate ? QString() : g.gate] += g.visits;
            for (const auto &[id, visits] : g.departments)
                departments[std::size_t(id)] += visits;
            for (const auto &[id, visits] : g.units)
                units[std::size_t(id)] += visits;
            visitors.insert(visitors.end(), g.visitors.begin(), g.visitors.end());
        }
    }
    for (double &h : f.hours)
        h /= double(length);
    for (QDate day = f.from; day <= f.to; day = day.addDays(1)) {
        const auto here = byDay.find(day), before = byDay.find(day.addDays(-length));
        f.days.push_back({day, here == byDay.end() ? 0 : here->second, before == byDay.end() ? 0 : before->second});
        f.previousTotal += f.days.back().previous;
    }
    if (f.staysKnown > 0) {
        f.averageStayMinutes = std::llround(double(staySum) / double(f.staysKnown) / 60.0);
        f.longestStayMinutes = std::llround(double(longestSeconds) / 60.0);
    }
    f.gates = ranked(gates, 0);
    f.departments = ranked(cache, departments, kTop);
    f.units = ranked(cache, units, kTop);

    // A visitor of several days or gates is one.
    auto distinct = [](std::vector<std::uint64_t> &keys) {
        std::sort(keys.begin(), keys.end());
        return (long long)(std::unique(keys.begin(), keys.end()) - keys.begin());
    };
    f.visitors = distinct(visitors);
    f.previousVisitors = distinct(previousVisitors);
    return f;
}

} // namespace

Figures compute(ConsoleStore &store, const Search &period)
{
    Figures f;
    f.from = period.from;
    f.to = period.to;
    f.gate = period.gate;
    if (!f.from.isValid() || !f.to.isValid() || f.from > f.to)
        return f;
    const QDate previousFrom = f.from.addDays(-(f.from.daysTo(f.to) + 1));
    Cache &cache = store.statsCache();
    // The same gate under another of its names is other figures only in what they are called.
    const QString key = QStringList{f.from.toString(Qt::ISODate), f.to.toString(Qt::ISODate), f.gate, period.sameGate.join(QLatin1Char('\n'))}.join(QLatin1Char('\t'));
    return *cache.figures(key, previousFrom, f.to, [&](const DayList &days) { return merged(cache, f, period, days); });
}

} // namespace server::stats
