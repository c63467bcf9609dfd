/*
 * Turns a request's query parameters into a checked search, runs it against the store, and answers
 * as a page or as JSON; it also shows one visit by its numeric id. searchFrom reads and normalises
 * the fields, periodAsked checks the dates, and searchAsked stops a document-number search by a
 * viewer who may not make one. search then asks the store for one page of results and audits each
 * run. gateChoices builds the gate list the form offers.
 */
#include "server/console/Visits.h"

#include "data/CertCode.h"
#include "data/Normalise.h"

#include <algorithm>
#include <limits>

namespace server::console {

namespace {

// A date typed into the form: empty means `empty`.
std::optional<QDate> dateFrom(const QString &text, const QDate &empty)
{
    if (text.isEmpty())
        return empty;
    const QDate d = QDate::fromString(text, Qt::ISODate);
    // The length test refuses anything other than the ten characters of yyyy-mm-dd, even when the
    // parse alone would accept it.
    if (!d.isValid() || text.size() != 10)
        return std::nullopt;
    return d;
}

SearchForm searchFrom(const Call &call)
{
    const Viewer &who = *call.who;
    const QDate today = QDate::currentDate();
    SearchForm f;
    f.from = call.param("from");
    f.to = call.param("to");
    f.gate = call.param("gate");
    f.name = call.param("name");
    f.prefix = call.param("prefix") == QLatin1String("1");
    f.cert = certcode::normalise(call.param("cert"));
    f.plate = plates::normalise(call.param("plate"));
    // The upper bound keeps (page - 1) * kPerPage within int when search computes the offset; a
    // missing or non-numeric page reads as 0 and becomes 1.
    f.page = std::clamp(call.param("page").toInt(), 1, std::numeric_limits<int>::max() / kPerPage);
    const Period period = periodAsked(f.from, f.to, today);
    // On a bad period the typed dates stay as typed, for the form to show back, and no search is
    // built.
    if (!period.error.isEmpty()) {
        f.error = period.error;
        return f;
    }
    f.from = period.from.toString(Qt::ISODate);
    f.to = period.to.toString(Qt::ISODate);
    // The prefix flag counts only with a name, so ticking it with the name empty does not change
    // the search.
    f.search = Search{period.from, period.to, f.gate, who.sameGate(f.gate), f.name, f.prefix && !f.name.isEmpty(), f.cert, f.plate};
    return f;
}

} // namespace

Period periodAsked(const QString &from, const QString &to, const QDate &today, std::optional<int> spanDays)
{
    Period p;
    const auto last = dateFrom(to, today);
    // `from` is parsed only once `to` is valid, because with spanDays its default counts back from
    // `to`: with `to` empty and spanDays 30, an empty `from` becomes today minus 29, thirty days
    // counting both ends.
    const auto first = last ? dateFrom(from, spanDays ? last->addDays(1 - *spanDays) : today) : std::nullopt;
    if (!first || !last) {
        p.error = QStringLiteral("日期应写作 yyyy-mm-dd，例如 %1").arg(today.toString(Qt::ISODate));
        return p;
    }
    if (*first > *last) {
        p.error = QStringLiteral("起始日期晚于截止日期");
        return p;
    }
    p.from = *first;
    p.to = *last;
    return p;
}

QStringList gateChoices(ConsoleContext &context, const Viewer &who, const QString &current)
{
    QStringList gates;
    for (const auto &g : context.options.gateNames)
        gates << g.first;
    // Today's hour counts add the gates that had visits today, keyed as this viewer sees them.
    for (const HourCount &h : context.store.hours(QDate::currentDate()))
        gates << who.gateKey(h.gate);
    if (!current.isEmpty())
        gates << current;
    // The three sources can overlap, so duplicates are dropped before sorting.
    gates.removeDuplicates();
    gates.sort();
    return gates;
}

SearchForm searchAsked(const Call &call, bool &forbidden)
{
    SearchForm form = searchFrom(call);
    // Only a non-empty normalised number triggers the check; clearing it keeps the number out of
    // the form shown back.
    forbidden = !form.cert.isEmpty() && !call.who->searchesByNumber();
    if (forbidden) {
        form.error = QStringLiteral("查看员（viewer）不能按证件号码查询，请由 officer 用户查询");
        form.cert.clear();
    }
    return form;
}

std::vector<Action> VisitsController::actions()
{
    return {
        {Method::Get, {"/search", "/api/visits"}, Access::SignedIn, [this](const Call &call) { search(call); }},
        {Method::Get, {R"(/visit/(\d{1,18}))", R"(/api/visits/(\d{1,18}))"}, Access::SignedIn, [this](const Call &call) { show(call); }},
    };
}

void VisitsController::search(const Call &call)
{
    const Viewer &who = *call.who;
    bool forbidden = false;
    const SearchForm form = searchAsked(call, forbidden);
    if (forbidden)
        call.res.status = 403;
    Results results;
    // The store is queried and the run audited only when the form has no error, so a refused or
    // malformed search leaves results empty and writes no audit entry.
    if (form.error.isEmpty()) {
        results = c_.store.search(form.search, (form.page - 1) * kPerPage, kPerPage);
        c_.audit(who, call.req, "search", QStringLiteral("%1 → %2").arg(form.query(form.page)).arg(results.total));
    }
    // Pages are rendered even on error, with the message and any 403 set above; only the API
    // answers the error with 400 or 403.
    if (!call.api)
        return call.page(searchPage(who, form, results, gateChoices(c_, who, form.gate)));
    if (!form.error.isEmpty()) {
        call.res.status = forbidden ? 403 : 400;
        return call.error(form.error);
    }
    call.json(resultsJson(who, form, results));
}

void VisitsController::show(const Call &call)
{
    const Viewer &who = *call.who;
    // The route allows at most 18 digits, so stoll always fits in a long long.
    const auto v = c_.store.visit(std::stoll(call.req.matches[1].str()));
    if (!v) {
        call.res.status = 404;
        if (call.api)
            return call.res.set_content(R"({"error":"no such visit"})", kJson);
        return call.page(messagePage(who, QStringLiteral("来访记录"), QStringLiteral("没有这条来访记录。")));
    }
    c_.audit(who, call.req, "visit", v->id);
    if (call.api)
        call.json(visitJson(who, *v));
    else
        call.page(visitPage(who, *v));
}

} // namespace server::console
