#pragma once
// The 在场 page, its printable evacuation list, its CSV and JSON, made from plain values: who is
// inside at each gate, each gate's last contact, and the latest blocklist events from the gates.
#include "server/console/ConsolePages.h"
#include "server/store/OnSiteStore.h"

#include <QByteArray>
#include <QDateTime>
#include <optional>

namespace server::console {

// How often the open page fetches itself again.
inline constexpr int kOnSiteRefreshSeconds = 3;
// Blocklist events shown: the latest this many.
inline constexpr int kBlocklistEventsShown = 50;

// What one look at 在场 shows, taken at one moment.
struct OnSiteView {
    QDateTime now;     // local, as the desks write arrival times
    QDateTime nowUtc;  // as gates' contacts are stored
    int overdueHours = 0;
    QString gate;      // one gate only; empty: every gate
    std::vector<InsideVisit> inside;
    std::vector<GateContact> gates;
    std::vector<BlocklistEvent> events;
};

// Inside longer than `hours` hours at `now`; never when `hours` is 0 or less or the arrival
// cannot be read. The desk's own rule for its visit list.
bool isOverdue(const InsideVisit &visit, const QDateTime &now, int hours);
// Seconds since the gate last called; nothing when it never has.
std::optional<qint64> silentSeconds(const GateContact &gate, const QDateTime &nowUtc);
// Its list may be incomplete: silent for more than three of its intervals, or never heard from.
bool isStale(const GateContact &gate, const QDateTime &nowUtc);
// What the page says of a stale gate: "超过 95 秒未联系，名单可能不全" or "从未联系，…".
QString staleText(const GateContact &gate, const QDateTime &nowUtc);
// 拦截, 提醒 or 放行 for a gate's outcome (stopped, warned, overridden); others as sent.
QString outcomeText(const QString &outcome);

QByteArray onSitePage(const Viewer &who, const OnSiteView &view);
QByteArray onSitePrintPage(const Viewer &who, const OnSiteView &view);
QByteArray onSiteJson(const Viewer &who, const OnSiteView &view);
QByteArray onSiteCsv(const Viewer &who, const OnSiteView &view);
// The page's own script: fetches the list again every few seconds, keeps the last one with a
// notice while the server cannot be reached, and prints the evacuation list.
QByteArray onSiteScript();
// The page's security policy: the console's, with the console's own scripts and fetches allowed.
const char *onSitePolicy();

} // namespace server::console
