/*
 * Serves the on-site list at four routes: the live page with its JSON, a print sheet, a CSV
 * download, and the page's script. Each data route builds one OnSiteView from the store, records
 * the look in the audit trail, and hands the view to a renderer. Only the live page and its JSON
 * read the blocklist events. The script's refreshes carry refresh=1, which lets audit skip most of
 * them for a session, using lastAudited_ guarded by mutex_.
 */
#include "server/console/OnSite.h"

#include "server/console/OnSitePages.h"

namespace server::console {

namespace {

// A page left open records that it still shows the list this often.
constexpr std::chrono::minutes kRefreshAudited{5};

// The console's policy allows no scripts; these pages run the console's own, and only those.
void allowOwnScripts(httplib::Response &res)
{
    // httplib keeps headers in a multimap. Setting the header alone would add a second policy
    // beside the console's, and a browser enforces both.
    res.headers.erase("Content-Security-Policy");
    res.set_header("Content-Security-Policy", onSitePolicy());
}

} // namespace

std::vector<Action> OnSiteController::actions()
{
    return {
        {Method::Get, {"/onsite", "/api/onsite"}, Access::SignedIn, [this](const Call &call) { show(call); }},
        {Method::Get, {"/onsite/print"}, Access::SignedIn, [this](const Call &call) { print(call); }},
        {Method::Get, {"/onsite.csv", "/api/onsite.csv"}, Access::SignedIn, [this](const Call &call) { csv(call); }},
        {Method::Get, {"/onsite.js"}, Access::Anyone, [this](const Call &call) { script(call); }},
    };
}

OnSiteView OnSiteController::view(const Call &call, bool withEvents)
{
    OnSiteView v;
    v.gate = call.param("gate");
    v.overdueHours = c_.options.overdueHours;
    v.inside = store_.inside(v.gate);
    v.gates = store_.gates();
    if (withEvents)
        v.events = store_.blocklistEvents(kBlocklistEventsShown);
    // Taken after the reads: a contact stored while they ran is not in the future.
    v.nowUtc = QDateTime::currentDateTimeUtc();
    v.now = v.nowUtc.toLocalTime();
    return v;
}

void OnSiteController::audit(const Call &call, const char *action, const QString &what, std::size_t shown)
{
    const Viewer &who = *call.who;
    const QString key = tokenOf(call.req); // one session, one open page
    const auto now = std::chrono::steady_clock::now();
    const bool refresh = call.param("refresh") == QLatin1String("1");
    {
        std::lock_guard lock(mutex_);
        // A refresh within five minutes of the session's last recorded look is skipped. A plain
        // load is always recorded and restarts the window. Example: a page opened at 0:00 that
        // refreshes every few seconds is next recorded at its first refresh from 5:00 on.
        if (refresh) {
            const auto last = lastAudited_.find(key);
            if (last != lastAudited_.end() && now - last->second < kRefreshAudited)
                return;
        }
        lastAudited_[key] = now;
        // Past 1000 sessions, entries whose window has passed are dropped. Such a session's next
        // refresh would be recorded either way.
        if (lastAudited_.size() > 1000)
            std::erase_if(lastAudited_, [&](const auto &e) { return now - e.second >= kRefreshAudited; });
    }
    const QString gate = call.param("gate");
    // The detail reads like "page gate=A refresh → 12": what was asked, any gate filter, the
    // refresh mark, and how many visitors were shown.
    c_.audit(who, call.req, action,
             QStringLiteral("%1%2%3 → %4")
                 .arg(what, gate.isEmpty() ? QString() : QStringLiteral(" gate=") + gate, refresh ? QStringLiteral(" refresh") : QString())
                 .arg(shown));
}

void OnSiteController::show(const Call &call)
{
    const OnSiteView v = view(call, true);
    audit(call, "onsite", call.api ? QStringLiteral("json") : QStringLiteral("page"), v.inside.size());
    if (call.api)
        return call.json(onSiteJson(*call.who, v));
    allowOwnScripts(call.res);
    call.page(onSitePage(*call.who, v));
}

void OnSiteController::print(const Call &call)
{
    const OnSiteView v = view(call, false);
    audit(call, "onsite", QStringLiteral("print"), v.inside.size());
    allowOwnScripts(call.res);
    call.page(onSitePrintPage(*call.who, v));
}

void OnSiteController::csv(const Call &call)
{
    const OnSiteView v = view(call, false);
    audit(call, "onsite-export", QStringLiteral("csv"), v.inside.size());
    call.res.set_header("Content-Disposition", QStringLiteral("attachment; filename=\"onsite-%1.csv\"").arg(v.now.toString(QStringLiteral("yyyyMMdd-HHmmss"))).toStdString());
    const QByteArray body = onSiteCsv(*call.who, v);
    call.res.set_content(body.toStdString(), "text/csv; charset=utf-8");
}

void OnSiteController::script(const Call &call) { call.res.set_content(onSiteScript().toStdString(), "text/javascript; charset=utf-8"); }

} // namespace server::console
