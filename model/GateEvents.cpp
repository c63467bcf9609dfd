/*
 * Builds the JSON events sent to the visit server and puts them in the outbox. Every event starts
 * from common(), which holds the kind's name, the stamp's time and the guard; each builder then
 * adds its own fields. GateEvents makes the stamp from its injected clock and guard callbacks.
 * write() adds events inside a transaction the caller already holds, and committed() must be
 * called only after that transaction commits, so eventsAdded() never wakes the sender before the
 * rows are stored. send() runs that whole sequence itself for a single event.
 */
#include "model/GateEvents.h"

#include "data/Connection.h"

#include "data/Outbox.h"

#include <QJsonArray>

namespace gateevents {

namespace {

QJsonObject common(Kind kind, const Stamp &stamp)
{
    // The time is written without a zone offset or milliseconds, as the desk's local wall-clock
    // time to the second.
    return {{QStringLiteral("kind"), kindName(kind)},
            {QStringLiteral("at"), stamp.at.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"))},
            {QStringLiteral("guard"), stamp.guard}};
}

QJsonObject ofVisit(Kind kind, const QString &date, const QString &serial, const Stamp &stamp)
{
    QJsonObject e = common(kind, stamp);
    e.insert(QStringLiteral("date"), date);
    e.insert(QStringLiteral("serial"), serial);
    return e;
}

} // namespace

QString kindName(Kind kind)
{
    switch (kind) {
    case Kind::Registered:
        return QStringLiteral("registered");
    case Kind::Amended:
        return QStringLiteral("amended");
    case Kind::Gone:
        return QStringLiteral("gone");
    case Kind::Saved:
        return QStringLiteral("saved");
    case Kind::Submitted:
        return QStringLiteral("submitted");
    case Kind::Removed:
        return QStringLiteral("removed");
    case Kind::Deleted:
        return QStringLiteral("deleted");
    case Kind::Cleared:
        return QStringLiteral("cleared");
    case Kind::Purged:
        return QStringLiteral("purged");
    case Kind::Checkin:
        return QStringLiteral("checkin");
    }
    // Reached only for a value outside the listed kinds, which gives an empty name.
    return {};
}

QJsonObject visitObject(const VisitEntry &visit)
{
    QJsonObject o;
    // Only fields that have a JSON key are served; a field whose jsonKey is null is left out of
    // the object.
    for (const visitfields::FieldInfo &f : visitfields::kFields)
        if (f.jsonKey)
            o.insert(QLatin1String(f.jsonKey), visit[f.field]);
    return o;
}

QJsonObject visit(Kind kind, const VisitEntry &visit, const Stamp &stamp)
{
    QJsonObject e = common(kind, stamp);
    e.insert(QStringLiteral("visit"), visitObject(visit));
    return e;
}

QJsonObject removed(const QString &date, const QString &serial, const Stamp &stamp)
{
    return ofVisit(Kind::Removed, date, serial, stamp);
}

QJsonObject deleted(const QString &date, const QString &serial, const Stamp &stamp)
{
    return ofVisit(Kind::Deleted, date, serial, stamp);
}

QJsonObject cleared(const Stamp &stamp) { return common(Kind::Cleared, stamp); }

QJsonObject purged(const QString &before, const Stamp &stamp)
{
    QJsonObject e = common(Kind::Purged, stamp);
    e.insert(QStringLiteral("before"), before);
    return e;
}

QJsonObject checkin(const QString &code, const QString &date, int party, const QStringList &serials, const Stamp &stamp)
{
    QJsonObject e = common(Kind::Checkin, stamp);
    e.insert(QStringLiteral("code"), code);
    e.insert(QStringLiteral("date"), date);
    e.insert(QStringLiteral("party"), party);
    e.insert(QStringLiteral("serials"), QJsonArray::fromStringList(serials));
    return e;
}

} // namespace gateevents

GateEvents::GateEvents(Source source, QObject *parent) : QObject(parent), source_(std::move(source)) {}

gateevents::Stamp GateEvents::stamp() const
{
    // Without a clock callback the system clock is used, and without a guard callback the guard is
    // empty, so a stamp can always be made.
    return {source_.now ? source_.now() : QDateTime::currentDateTime(), source_.guard ? source_.guard() : QString()};
}

void GateEvents::write(Transaction &t, const std::vector<QJsonObject> &events)
{
    for (const QJsonObject &e : events)
        Outbox::add(t, e);
}

void GateEvents::send(const QJsonObject &event)
{
    // Opens its own transaction on the visits table, commits it, and only then signals; emitting
    // before commit() would wake the sender before the event can be read.
    const Connection visits = Connection::toTable(layouts::visits(), kDataDir);
    Transaction t = visits.transaction();
    write(t, {event});
    t.commit();
    committed();
}
