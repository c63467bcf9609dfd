/*
 * Reads the gate tables for the console's on-site page without writing to them. Each method holds
 * a pooled connection only while it runs. It turns each row, and the JSON Body the gate sent, into
 * a plain struct. Body fields go through textOf, so a missing key or a Body that does not parse
 * reads as empty text rather than failing. gates() merges three tables into one map, so its result
 * comes out sorted by gate name.
 */
#include "server/store/OnSiteStore.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <map>

namespace server::console {

namespace {

// A value of a gate's JSON as text: a gate sends strings, but a number must not read as empty.
QString textOf(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isString())
        return v.toString();
    if (v.isDouble())
        return QString::number(v.toDouble(), 'g', 17);
    if (v.isBool())
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return {};
}

// Text that is not a JSON object gives an empty object, so every field read from it is empty.
QJsonObject objectOf(const QString &json) { return QJsonDocument::fromJson(json.toUtf8()).object(); }

} // namespace

OnSiteStore::OnSiteStore(sql::Location where) : pool_(std::move(where)) {}

OnSiteStore::~OnSiteStore() = default;

std::vector<InsideVisit> OnSiteStore::inside(const QString &gate)
{
    Lease db(pool_);
    QString sql = QStringLiteral("SELECT Gate, Vdate, Vid, Arrival, Body FROM gate_visits WHERE State = 'inside'");
    QStringList params;
    if (!gate.isEmpty()) {
        sql += QStringLiteral(" AND Gate = ?");
        params << gate;
    }
    // Gate, then serial, break ties between equal dates and times, so rows keep one order from
    // call to call.
    sql += QStringLiteral(" ORDER BY Vdate DESC, Arrival DESC, Gate, Vid DESC");
    std::vector<InsideVisit> out;
    for (const auto &r : db->query(sql, params)) {
        const QJsonObject v = objectOf(r.value(4));
        out.push_back({r.value(0), r.value(1), r.value(2), r.value(3), textOf(v, "name"), textOf(v, "docNumber"), textOf(v, "plate"),
                       textOf(v, "companions"), textOf(v, "visitedPerson"), textOf(v, "department"), textOf(v, "organisation")});
    }
    return out;
}

std::vector<GateContact> OnSiteStore::gates()
{
    Lease db(pool_);
    // operator[] adds a default entry (no account, interval 10) the first time a name is seen.
    std::map<QString, GateContact> byName;
    for (const auto &r : db->query(QStringLiteral("SELECT Name FROM gate_accounts")))
        byName[r.value(0)].account = true;
    for (const auto &r : db->query(QStringLiteral("SELECT DISTINCT Gate FROM gate_visits WHERE State = 'inside'")))
        byName[r.value(0)];
    for (const auto &r : db->query(QStringLiteral("SELECT Gate, LastContact, IntervalSeconds FROM gate_contacts"))) {
        const auto it = byName.find(r.value(0));
        if (it == byName.end())
            continue; // a revoked gate with nobody inside
        it->second.contacted = !r.value(1).isEmpty();
        it->second.lastContact = r.value(1);
        bool ok = false;
        const int interval = r.value(2).toInt(&ok);
        // An interval that is missing, not a number, or 0 or below keeps the default of 10
        // seconds.
        if (ok && interval > 0)
            it->second.intervalSeconds = interval;
    }
    std::vector<GateContact> out;
    for (auto &[name, g] : byName) {
        g.gate = name;
        out.push_back(g);
    }
    return out;
}

std::vector<BlocklistEvent> OnSiteStore::blocklistEvents(int limit)
{
    Lease db(pool_);
    std::vector<BlocklistEvent> out;
    const auto rows = db->query(QStringLiteral("SELECT Gate, At, Received, Body FROM gate_events WHERE Kind = 'blocklist' "
                                               "ORDER BY Received DESC, At DESC, Seq DESC LIMIT %1")
                                    .arg(limit));
    for (const auto &r : rows) {
        const QJsonObject e = objectOf(r.value(3));
        // The visitor's fields sit in a nested object; when it is absent they all read empty.
        const QJsonObject visitor = e.value(QLatin1String("visitor")).toObject();
        out.push_back({r.value(0), r.value(1), r.value(2), textOf(e, "outcome"), textOf(e, "by"), textOf(e, "entryReason"), textOf(e, "reason"),
                       textOf(e, "guard"), e.value(QLatin1String("site")).toBool(), textOf(visitor, "name"), textOf(visitor, "docNumber"),
                       textOf(visitor, "plate")});
    }
    return out;
}

} // namespace server::console
