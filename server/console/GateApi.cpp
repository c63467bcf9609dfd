#include "server/console/GateApi.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace server::console {

namespace {

// X-Gate-Interval: how often the desk says it calls, in seconds; its default otherwise.
int intervalOf(const httplib::Request &req)
{
    bool ok = false;
    const int n = QString::fromStdString(req.get_header_value("X-Gate-Interval")).trimmed().toInt(&ok);
    return ok && n > 0 && n <= 86400 ? n : gate::GateStore::kDefaultInterval;
}

} // namespace

std::vector<Action> GateApiController::actions()
{
    return {
        {Method::Post, {"/api/gate/events"}, Access::GateToken, [this](const Call &call) { events(call); }},
        {Method::Get, {"/api/gate/blocklist"}, Access::GateToken, [this](const Call &call) { blocklist(call); }},
    };
}

void GateApiController::events(const Call &call)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(call.req.body), &error);
    const QJsonValue list = doc.object().value(QLatin1String("events"));
    if (error.error != QJsonParseError::NoError || !doc.isObject() || !list.isArray()) {
        c_.gates->touch(call.gate, intervalOf(call.req));
        call.res.status = 400;
        return call.error(QStringLiteral("expected {\"events\":[...]}"));
    }
    const QJsonArray events = list.toArray();
    if (events.size() > kMaxEvents) {
        c_.gates->touch(call.gate, intervalOf(call.req));
        call.res.status = 413;
        return call.error(QStringLiteral("at most %1 events in one batch").arg(kMaxEvents));
    }
    const gate::BatchResult r = c_.gates->store(call.gate, events, intervalOf(call.req));
    call.json(QJsonDocument(QJsonObject{{"stored", r.stored}, {"duplicates", r.duplicates}, {"lastSeq", r.lastSeq}}).toJson(QJsonDocument::Compact));
}

void GateApiController::blocklist(const Call &call)
{
    c_.gates->touch(call.gate, intervalOf(call.req));
    const QString sinceText = call.param("since"), limitText = call.param("limit");
    bool sinceOk = true, limitOk = true;
    const long long since = sinceText.isEmpty() ? 0 : sinceText.toLongLong(&sinceOk);
    const long long limit = limitText.isEmpty() ? kDefaultLimit : limitText.toLongLong(&limitOk);
    if (!sinceOk || since < 0 || !limitOk || limit < 1) {
        call.res.status = 400;
        return call.error(QStringLiteral("since and limit are whole numbers (limit at least 1)"));
    }
    call.json(gate::changesJson(c_.gates->changesSince(since, int(std::min<long long>(limit, kDefaultLimit)))));
}

} // namespace server::console
