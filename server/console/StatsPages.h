#pragma once
// The 统计 page, made from plain values: the office's figures over a period as charts drawn here
// as inline SVG (no scripts, no outside files, so the console's security policy holds), each with
// its numbers in a small table under it for screen readers and for paper. The page prints on one
// A4 sheet. The controller (server/console/Stats.cpp) reads the request and the store.
#include "server/console/ConsolePages.h"
#include "server/store/Stats.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace server::console {

// The days shown when the form names no first day: the last 30, today included.
inline constexpr int kStatsDays = 30;
// The longest period read at once: ten years (a drawing of more days would be megabytes).
inline constexpr int kStatsMaxDays = 3660;

// The period and gate as typed: what the form shows back and what the CSV link carries.
struct StatsForm {
    QString from, to, gate;
    QString error; // why no figures were read
    Search period; // its from, to, gate and sameGate
    QString query() const; // the URL query of this period and gate
};

// An axis from 0 to `top` in steps of `step`, both round numbers (1, 2 or 5 times a power of ten):
// about `ticks` steps, `top` at least `largest` and never 0. `whole`: counts, so no step below 1.
struct Scale {
    double top = 1;
    double step = 1;
};
Scale niceScale(double largest, int ticks, bool whole);

// The change against the previous period, "+12 / +8.5%"; without the share when that was 0.
QString changeText(long long now, long long previous);
// A stay as the page says it: "40 分钟", "2 小时 5 分钟", "3 天 2 小时"; "无" when none is known.
QString stayText(const std::optional<long long> &minutes);

// The page: the form (with the error when there is one, and then no figures), the totals, the
// charts and their tables; the figures' gates as nameGates leaves them (server/console/StatsFormats.h).
// `gates` are the gate filter's choices.
QByteArray statsPage(const Viewer &who, const StatsForm &form, const stats::Figures &figures, const QStringList &gates);

} // namespace server::console
