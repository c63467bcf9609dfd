#pragma once
// Passes scanned at the registration window. A pass of this desk marks its visitor gone as "离开"
// does, with a short confirmation; scanned again it says when the visitor left. A pass of another
// gate is handed to the visit server for that gate (a "passout" event); one that fails its check
// is refused. The other gates' scans of this desk's passes come back through the server.
#include <QDateTime>
#include <QString>
#include <functional>

class DeskSession;
class Platform;
class QWidget;
class VisitList;

class PassScans {
public:
    // `gateNumber`: this desk's number at the visit server, 0 while it has none.
    PassScans(Platform &platform, DeskSession &session, VisitList &list, QWidget &owner, std::function<int()> gateNumber);

    // A 26-digit pass code scanned or typed here.
    void scanned(const QString &digits);
    // A pass of this desk scanned at `fromGate` at `at`, as the server reports it: the visitor is
    // marked gone (quietly, in the audit log). False when the pass fails its check or names no
    // visitor on the list; such a report is logged and dropped.
    bool reported(const QString &pass, const QString &fromGate, const QDateTime &at);

private:
    Platform &platform_;
    DeskSession &session_;
    VisitList &list_;
    QWidget &owner_;
    std::function<int()> gateNumber_;
};
