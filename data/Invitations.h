#pragma once
// The desk's copy of the visitors the office expects (gdata/invitations.db): the visit server's
// invitations for this gate fetched as pages of changes since the version last reached, the
// arrivals the server knows of, the check-ins made at this desk, and the reports of this desk's
// passes scanned at other gates, waiting to be applied. Check-in at the gate works from here alone,
// with or without the server.
#include "data/Layouts.h"

#include <QDate>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

// An invitation's code: this many digits, all a scanner types.
inline constexpr int kInvitationCodeLength = 16;

struct Invitation {
    qint64 id = 0; // the server's
    QString code;  // kInvitationCodeLength digits
    QString name, docKind, docNumber, unit, phone, plate;
    int party = 1;       // the invited visitor and those who come with them
    QStringList members; // the names the office knows of, at most party - 1
    QString host, department, purpose;
    QDate from, to;
    QStringList gates; // empty: every gate
    qint64 version = 0;
};

// An arrival of one invitation on one day: reported by the feed, or made at this desk.
struct Arrival {
    QString gate; // "" when made here before the server told the desk its name
    QDateTime at;
    bool here = false;
};

// An invitation as the list shows it today.
struct ExpectedVisitor {
    Invitation invitation;
    std::optional<Arrival> arrival; // today's
};

// What one page of the invitation feed did.
struct InvitationPage {
    int stored = 0;  // kept: valid at this gate, today or later
    int dropped = 0; // cancelled, past, another gate's
    int arrivals = 0;
    qint64 version = 0;
    bool more = false;
};

// A pass of this desk scanned at another gate, as the server reports it.
struct PassReport {
    qint64 id = 0;
    QString pass;
    QString fromGate;
    QDateTime at;
};

// Why a code cannot check its party in today.
struct CheckinRefusal {
    enum class Why { Unknown, NotToday, Arrived } why;
    QString text; // for the guard
};

class InvitationStore {
public:
    explicit InvitationStore(const QString &directory = kDataDir);

    // Applies one reply of /api/gate/invitations: the gate's name and number, the rows valid at this
    // gate on `today` or later stored by the server's id (the others deleted), the arrivals, the
    // version. A reply that is not one throws std::runtime_error and changes nothing.
    InvitationPage apply(const QJsonObject &reply, const QDate &today);
    qint64 version();
    QString gateName();
    int gateNumber(); // 0 until the server has told it

    // The invitation of a code, valid or not (nothing when unknown).
    std::optional<Invitation> find(const QString &code);
    // Whether the code may check its party in on `day`: nothing when it may.
    std::optional<CheckinRefusal> refusal(const QString &code, const QDate &day) { return lookUp(code, day).refusal; }
    // Both in one read: the invitation, and why it may not check in on `day`.
    struct LookUp {
        std::optional<Invitation> invitation;
        std::optional<CheckinRefusal> refusal;
    };
    LookUp lookUp(const QString &code, const QDate &day);
    // Today's invitations at this gate whose name, plate, unit or host contains `filter` (all for an
    // empty one), by name.
    std::vector<ExpectedVisitor> expected(const QDate &today, const QString &filter = QString());
    // Today's invitations not yet arrived.
    int waiting(const QDate &today);

    // Records the check-in of a code on `at`'s day with the serials of its entries; throws
    // std::runtime_error with the refusal's text when it may not.
    void checkIn(const QString &code, const QDateTime &at, const QStringList &serials);

    // Applies one reply of /api/gate/reports: new reports kept to be applied, the last id. Returns
    // how many were new.
    int applyReports(const QJsonObject &reply);
    qint64 lastReport();
    std::vector<PassReport> waitingReports();
    void reportApplied(qint64 id);

private:
    QString path_;
};

namespace invitations {
// The party as the guard is shown it: "预约：3人 电话 13812345678".
QString partyText(const Invitation &invitation);
// The names of a party's members: those given (or the invitation's), the rest made from the
// visitor's name ("张三随行2").
QStringList memberNames(const Invitation &invitation, const QStringList &given = {});
} // namespace invitations
