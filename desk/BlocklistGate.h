#pragma once
// The blocklist at the gate: "登记" asks it before a pass is printed or an entry made, and an
// amended number or plate line is checked after it is written. A number or plate on the list stops
// the visitor (an administrator may let them in with a reason); a name alone warns. Every box it
// shows is in the audit log. The desk's own entries and the site's are checked alike; each stop,
// warning and override is also handed on as an event for the visit server.
#include "data/SiteBlocklist.h"

#include <QJsonObject>
#include <QString>
#include <functional>

class DeskSession;
class Platform;
class QWidget;

class BlocklistGate {
public:
    BlocklistGate(Platform &platform, DeskSession &session) : platform_(platform), session_(session) {}

    // Receives each stop, warning and override at "登记" as a "blocklist" event (without the id and
    // sequence number the outbox gives it); none is made while no sink is set.
    using EventSink = std::function<void(const QJsonObject &event)>;
    void setEventSink(EventSink sink) { sink_ = std::move(sink); }

    // True when the visitor with this serial number may be registered.
    bool admits(QWidget *parent, const QString &serial, const GateVisitor &visitor);
    // Line `line` of the entry `serial` now holds `value`: a listed number or plate is shown and
    // logged; the amendment stays, as it records what happened.
    void amended(QWidget *parent, const QString &serial, int line, const QString &value);

private:
    // The match, or nothing; a list that cannot be read is reported through `failed`.
    std::optional<BlockMatch> lookUp(const GateVisitor &visitor, QString &failed);
    bool stopped(QWidget *parent, const QString &detail, const BlockMatch &match, const GateVisitor &visitor);
    void report(QWidget *parent, const char *outcome, const BlockMatch &match, const GateVisitor &visitor, const QString &reason);

    Platform &platform_;
    DeskSession &session_;
    GateBlocklists lists_;
    EventSink sink_;
};
