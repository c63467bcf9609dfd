#pragma once
// The office's figures as the console serves them for download and for scripts: JSON and CSV.
// Only counts and the names of gates, departments and visitor units: no visitor's own data, so a
// viewer gets the same figures as an officer and nothing here is masked.
#include "server/console/ConsolePages.h"
#include "server/store/Stats.h"

#include <QByteArray>

namespace server::console {

// The gates tallied under the names the console shows them by; the values that are one gate
// (its name and the addresses named so) become one entry, most visits first again.
void nameGates(stats::Figures &figures, const Viewer &who);

QByteArray statsJson(const stats::Figures &figures);
// UTF-8 with a byte-order mark, a section per chart: a header line naming the chart and its
// columns, then one line per entry, four columns throughout (chart, entry, visits, previous).
QByteArray statsCsv(const stats::Figures &figures);

} // namespace server::console
