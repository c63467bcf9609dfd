#pragma once
// The events that tell the visit server of each change at this desk, composed in one place: a
// visit as an object keyed by the visit field table's JSON keys, with the desk's time and the
// guard signed in. They go to the outbox (data/Outbox.h) in the transaction of their change, and
// only while [SYNC] names a server; after each commit that added some, eventsAdded() wakes the
// sender.
#include "model/VisitEntry.h"

#include <QDateTime>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

class Transaction;

namespace gateevents {

enum class Kind { Registered, Amended, Gone, Saved, Submitted, Removed, Deleted, Cleared, Purged, Checkin };
QString kindName(Kind kind);

// Who made a change, and when by the desk's clock.
struct Stamp {
    QDateTime at;
    QString guard;
};

// The served fields of a visit under their JSON keys, values as the visit list holds them.
QJsonObject visitObject(const VisitEntry &visit);
// registered, amended, gone, saved, submitted: the whole visit.
QJsonObject visit(Kind kind, const VisitEntry &visit, const Stamp &stamp);
// removed (taken off the list unsaved) and deleted (a stored visit deleted in the query window).
QJsonObject removed(const QString &date, const QString &serial, const Stamp &stamp);
QJsonObject deleted(const QString &date, const QString &serial, const Stamp &stamp);
// The query window emptied the visits table.
QJsonObject cleared(const Stamp &stamp);
// The retention purge took the visits dated before `before` ("yyyy-MM-dd").
QJsonObject purged(const QString &before, const Stamp &stamp);
// An invited party checked in here on `date` ("yyyy-MM-dd"): the serials of its entries, the
// invited visitor's first.
QJsonObject checkin(const QString &code, const QString &date, int party, const QStringList &serials, const Stamp &stamp);

} // namespace gateevents

class GateEvents : public QObject {
    Q_OBJECT
public:
    struct Source {
        std::function<bool()> enabled; // [SYNC] names a server
        std::function<QString()> guard;
        std::function<QDateTime()> now;
    };

    explicit GateEvents(Source source, QObject *parent = nullptr);

    bool enabled() const { return source_.enabled && source_.enabled(); }
    gateevents::Stamp stamp() const;

    // Puts the events in the outbox inside a transaction on the visits file.
    static void write(Transaction &t, const std::vector<QJsonObject> &events);
    // Called after the commit that held them.
    void committed() { emit eventsAdded(); }
    // An event that goes with no change of the visits file (a blocklist stop at the gate): in a
    // transaction of its own, then the sender is woken.
    void send(const QJsonObject &event);

signals:
    // Events are waiting in the outbox that were not there before.
    void eventsAdded();

private:
    Source source_;
};
