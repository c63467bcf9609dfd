#pragma once
// The security office's figures over a period: visits by day, hour, weekday, gate, department and
// visitor unit, distinct visitors, who is still inside, how long visits last, and the same totals
// for the period of the same length just before it.
#include "server/store/ConsoleStore.h"

#include <QDate>
#include <QString>
#include <array>
#include <optional>
#include <vector>

namespace server::stats {

using console::ConsoleStore;
using console::Search;

struct Tally {
    QString name;
    long long visits = 0;
};

struct Day {
    QDate date;
    long long visits = 0;
    long long previous = 0; // the same day of the previous period: date minus the period's length
};

struct Figures {
    QDate from, to; // both included
    QString gate;   // empty: every gate
    long long total = 0, previousTotal = 0;
    // A distinct visitor is a distinct document number, or name and unit where the number is empty.
    long long visitors = 0, previousVisitors = 0;
    long long inside = 0;           // visits of the period with no leaving time
    std::vector<Day> days;          // every day from..to, days without visits included
    std::array<double, 24> hours{}; // visits by hour of arrival, averaged over the period's days
    std::array<long long, 7> weekdays{}; // visits by weekday, Monday first
    std::vector<Tally> gates;       // every gate with visits, most first, then by name
    std::vector<Tally> departments; // the ten with most visits, most first, then by name
    std::vector<Tally> units;       // the ten visitor units with most visits, most first, then by name
    long long staysKnown = 0;       // visits whose leaving time is known
    std::optional<long long> averageStayMinutes, longestStayMinutes; // empty when no stay is known
};

// The figures of `period` (its from, to, gate and sameGate; the other fields are not used), read
// on a connection of the store's pool.
Figures compute(ConsoleStore &store, const Search &period);

} // namespace server::stats
