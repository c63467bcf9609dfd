/*
 * Answers the calls that gate desks open with their account's token. events parses a JSON batch
 * and hands it to the gate store. blocklist, invitations and reports read since and limit through
 * paging and answer JSON for the calling gate. Every path first records the desk as seen, through
 * touch or store, with the interval the desk reports. This holds for refused batches and refused
 * paging too, because touch comes before paging.
 */
#include "server/console/GateApi.h"

#include <QDate>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace server::console {

namespace {

// X-Gate-Interval: how often the desk says it calls, in seconds; its default otherwise.
int intervalOf(const httplib::Request &req)
{
    // A missing or non-numeric header leaves ok false, so the gate store's default is used.
    bool ok = false;
    const int n = QString::fromStdString(req.get_header_value("X-Gate-Interval")).trimmed().toInt(&ok);
    // Only 1 to 86400 seconds (one day) is taken from the header. For example, 0, -5 or 90000 all
    // fall back to the default.
    return ok && n > 0 && n <= 86400 ? n : gate::GateStore::kDefaultInterval;
}

} // namespace

std::vector<Action> GateApiController::actions()
{
    return {
        {Method::Post, {"/api/gate/events"}, Access::GateToken, [this](const Call &call) { events(call); }},
        {Method::Get, {"/api/gate/blocklist"}, Access::GateToken, [this](const Call &call) { blocklist(call); }},
        {Method::Get, {"/api/gate/invitations"}, Access::GateToken, [this](const Call &call) { invitations(call); }},
        {Method::Get, {"/api/gate/reports"}, Access::GateToken, [this](const Call &call) { reports(call); }},
    };
}

void GateApiController::events(const Call &call)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(call.req.body), &error);
    const QJsonValue list = doc.object().value(QLatin1String("events"));
    // For a body that is not an object, doc.object() is empty and list is undefined. Such a body
    // fails here along with a parse error or a missing array.
    if (error.error != QJsonParseError::NoError || !doc.isObject() || !list.isArray()) {
        // The desk is marked as seen even though its batch is refused.
        c_.gates->touch(call.gate, intervalOf(call.req));
        call.res.status = 400;
        return call.error(QStringLiteral("expected {\"events\":[...]}"));
    }
    const QJsonArray events = list.toArray();
    // A batch over kMaxEvents (500) is refused with 413 before any event in it is stored.
    if (events.size() > kMaxEvents) {
        c_.gates->touch(call.gate, intervalOf(call.req));
        call.res.status = 413;
        return call.error(QStringLiteral("at most %1 events in one batch").arg(kMaxEvents));
    }
    // store marks the desk as seen itself and stores the batch. It reports how many were new, how
    // many were duplicates and the last sequence, and the desk gets these counts back.
    const gate::BatchResult r = c_.gates->store(call.gate, events, intervalOf(call.req));
    call.json(QJsonDocument(QJsonObject{{"stored", r.stored}, {"duplicates", r.duplicates}, {"lastSeq", r.lastSeq}}).toJson(QJsonDocument::Compact));
}

bool GateApiController::paging(const Call &call, int most, long long &since, int &limit)
{
    const QString sinceText = call.param("since"), limitText = call.param("limit");
    bool sinceOk = true, limitOk = true;
    // An empty since means from the start (0), and an empty limit asks for `most`.
    since = sinceText.isEmpty() ? 0 : sinceText.toLongLong(&sinceOk);
    const long long asked = limitText.isEmpty() ? most : limitText.toLongLong(&limitOk);
    // A negative since, a limit below 1, or text that is not a number gets 400. For example,
    // limit=0 or since=-1 is refused.
    if (!sinceOk || since < 0 || !limitOk || asked < 1) {
        call.res.status = 400;
        call.error(QStringLiteral("since and limit are whole numbers (limit at least 1)"));
        return false;
    }
    // A larger limit is clamped rather than refused. For example, limit=5000 with most 1000 gives
    // 1000.
    limit = int(std::min<long long>(asked, most));
    return true;
}

void GateApiController::blocklist(const Call &call)
{
    // Marks the desk as seen before paging, so a desk whose query is refused still counts as
    // having called.
    c_.gates->touch(call.gate, intervalOf(call.req));
    long long since = 0;
    int limit = 0;
    if (paging(call, kDefaultLimit, since, limit))
        call.json(gate::changesJson(c_.gates->changesSince(since, limit)));
}

namespace {

QJsonArray strings(const QStringList &list) { return QJsonArray::fromStringList(list); }

QJsonObject invitationJson(const Invitation &i)
{
    return {{"id", i.id},
            {"code", i.code},
            {"name", i.name},
            {"docKind", i.docKind},
            {"docNumber", i.docNumber},
            {"unit", i.unit},
            {"phone", i.phone},
            {"plate", i.plate},
            {"party", i.party},
            {"members", strings(i.members)},
            {"host", i.host},
            {"department", i.department},
            {"purpose", i.purpose},
            {"from", i.from.toString(Qt::ISODate)},
            {"to", i.to.toString(Qt::ISODate)},
            {"gates", strings(i.gates)},
            {"cancelled", i.cancelled},
            {"version", i.version}};
}

} // namespace

void GateApiController::invitations(const Call &call)
{
    c_.gates->touch(call.gate, intervalOf(call.req));
    long long since = 0;
    int limit = 0;
    if (!paging(call, kPageLimit, since, limit))
        return;
    // Dates are the server's: a desk whose clock is wrong still keeps the right day's list.
    const QDate today = QDate::currentDate();
    // The gate's number is sent with the list so the desk learns it from this answer.
    const int number = c_.gates->numberOf(call.gate);
    // Up to `limit` invitation changes after version `since`, together with arrivals, for the
    // server's today. `more` and `version` are passed through for the desk's next call.
    const InvitationChanges changes = invitations_.changesSince(since, today, limit);
    QJsonArray list, arrivals;
    for (const Invitation &i : changes.invitations)
        list.append(invitationJson(i));
    for (const Arrival &a : changes.arrivals)
        arrivals.append(QJsonObject{{"invitation", a.invitation}, {"day", a.day.toString(Qt::ISODate)}, {"gate", a.gate}, {"at", a.at}});
    call.json(QJsonDocument(QJsonObject{{"gate", call.gate},
                                        {"number", number},
                                        {"today", today.toString(Qt::ISODate)},
                                        {"version", changes.version},
                                        {"more", changes.more},
                                        {"invitations", list},
                                        {"arrivals", arrivals}})
                  .toJson(QJsonDocument::Compact));
}

void GateApiController::reports(const Call &call)
{
    c_.gates->touch(call.gate, intervalOf(call.req));
    long long since = 0;
    int limit = 0;
    // Only reports for this gate's own number are read. The number comes from the token's account,
    // not from the query.
    if (paging(call, kPageLimit, since, limit))
        call.json(gate::reportsJson(c_.gates->reportsSince(c_.gates->numberOf(call.gate), since, limit)));
}

} // namespace server::console
