/*
 * Turns a request's from, to and gate parameters into a checked StatsForm, then serves the figures
 * the store computes for it: figures answers the page and its JSON twin, csv the download. Both
 * read the form through statsAsked first and compute and audit only when it has no error, so a
 * rejected period is neither counted nor logged. Errors answer 400, with a JSON error on the API
 * paths and a page or message otherwise.
 */
#include "server/console/Stats.h"

#include "server/console/StatsFormats.h"
#include "server/console/Visits.h"

namespace server::console {

StatsForm statsAsked(const Call &call)
{
    StatsForm f;
    f.from = call.param("from");
    f.to = call.param("to");
    f.gate = call.param("gate");
    const Period period = periodAsked(f.from, f.to, QDate::currentDate(), kStatsDays);
    if (!period.error.isEmpty()) {
        f.error = period.error;
        return f;
    }
    // The resolved dates replace what was typed, so the form, the CSV link and the audit show the
    // actual period even when a parameter was left empty.
    f.from = period.from.toString(Qt::ISODate);
    f.to = period.to.toString(Qt::ISODate);
    // daysTo counts one less than the days in the period (a single day gives 0), so this rejects
    // periods of more than kStatsMaxDays days.
    if (period.from.daysTo(period.to) >= kStatsMaxDays) {
        f.error = QStringLiteral("统计的时间段最长 %1 天（约十年）").arg(kStatsMaxDays);
        return f;
    }
    f.period.from = period.from;
    f.period.to = period.to;
    f.period.gate = f.gate;
    // Decided by the viewer the request came with, not by the parameter alone.
    f.period.sameGate = call.who->sameGate(f.gate);
    return f;
}

std::vector<Action> StatsController::actions()
{
    return {
        {Method::Get, {"/stats", "/api/stats"}, Access::SignedIn, [this](const Call &call) { figures(call); }},
        {Method::Get, {"/stats.csv", "/api/stats.csv"}, Access::SignedIn, [this](const Call &call) { csv(call); }},
    };
}

void StatsController::figures(const Call &call)
{
    const Viewer &who = *call.who;
    const StatsForm form = statsAsked(call);
    stats::Figures figures;
    if (form.error.isEmpty()) {
        // nameGates merges the store's gate tallies under shown names before anything is audited
        // or served.
        figures = stats::compute(c_.store, form.period);
        nameGates(figures, who);
        // Read as the search's results are: the trail says who looked at what.
        c_.audit(who, call.req, "stats", QStringLiteral("%1 → %2").arg(form.query()).arg(figures.total));
    }
    if (call.api) {
        if (!form.error.isEmpty()) {
            call.res.status = 400;
            return call.error(form.error);
        }
        return call.json(statsJson(figures));
    }
    // The gate filter offers the gates of the period's visits too, not only today's.
    QStringList gates = gateChoices(c_, who, form.gate);
    // gateKey turns each merged name back into a value the gate select can submit.
    for (const stats::Tally &g : figures.gates)
        gates << who.gateKey(g.name);
    gates.removeDuplicates();
    gates.sort();
    call.page(statsPage(who, form, figures, gates));
}

void StatsController::csv(const Call &call)
{
    const Viewer &who = *call.who;
    const StatsForm form = statsAsked(call);
    if (!form.error.isEmpty()) {
        call.res.status = 400;
        return call.api ? call.error(form.error) : call.page(messagePage(who, QStringLiteral("统计"), form.error));
    }
    stats::Figures figures = stats::compute(c_.store, form.period);
    nameGates(figures, who);
    c_.audit(who, call.req, "stats export", QStringLiteral("%1 → %2").arg(form.query()).arg(figures.total));
    // The file name carries the normalised dates, never an empty parameter.
    call.res.set_header("Content-Disposition", QStringLiteral("attachment; filename=\"stats-%1-%2.csv\"").arg(form.from, form.to).toStdString());
    call.res.set_content(statsCsv(figures).toStdString(), "text/csv; charset=utf-8");
}

} // namespace server::console
