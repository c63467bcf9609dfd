#pragma once
// Expected visitors: the invitations hosts and officers make in the console, the codes the gates
// check them in with, and what the gates report of them. Every change takes the next version from
// site_meta ("invitations") in its own transaction, so that a gate asking for what changed since
// the version it holds gets exactly that; a cancelled invitation keeps its row, so the gates learn
// of it too. An arrival is the first check-in of an invitation on a day; any later check-in of it
// on that day, from whichever gate, is kept as a conflict for the office to look at, never as a
// second arrival.
#include "server/store/SqlDb.h"

#include <QDate>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

namespace server {

// An invitation the rules refuse; what() says why, in the console's words.
struct BadInvitation : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Invitation {
    long long id = 0;
    QString code; // 16 digits, made by the store
    QString name, docKind, docNumber, unit, phone, plate;
    int party = 1;       // the invited visitor and the members who come with them
    QStringList members; // the members' names as known ahead (at most party - 1; may be fewer)
    QString host, department, purpose;
    QDate from, to;    // valid on each day from..to, both included
    QStringList gates; // the gate accounts' names it works at; empty: every gate
    QString createdBy; // the console account that made it; a host sees only their own
    QString created;   // UTC, ISO 8601
    bool cancelled = false;
    long long version = 0;
};

// One check-in a gate reported.
struct Arrival {
    long long invitation = 0;
    QDate day;
    QString gate; // the gate account's name
    QString at;   // the desk's time, "yyyy-MM-ddTHH:mm:ss"
    QStringList serials;
    bool conflict = false; // a second check-in of that day: shown to the office, not counted
};

// What the console shows for an invitation on `today`.
enum class InvitationState { Booked, Arrived, Left, Cancelled, NoShow };
QString stateText(InvitationState state); // 已预约, 已到达, 已离开, 已取消, 未到

struct InvitationView {
    Invitation invitation;
    InvitationState state = InvitationState::Booked;
    std::optional<Arrival> arrival; // of `today`, or the latest one
    int conflicts = 0;              // conflicting check-ins on any day
};

struct InvitationFilter {
    QString text;            // name, plate, unit, host or code containing it; empty: all
    QString createdBy;       // only these (a host's own); empty: anyone's
    std::optional<QDate> on; // only those valid on this day
    bool byCode = true;      // false: the code is not matched (a viewer sees it masked)
};

// The changes a gate fetches.
struct InvitationChanges {
    long long version = 0; // where the next fetch goes on from
    bool more = false;
    std::vector<Invitation> invitations;
    std::vector<Arrival> arrivals; // the first arrival of each of those invitations, per day
};

class InvitationStore {
public:
    explicit InvitationStore(sql::Location where);
    ~InvitationStore();
    InvitationStore(const InvitationStore &) = delete;
    InvitationStore &operator=(const InvitationStore &) = delete;

    // Checks the texts (name required; party 1..99; from <= to; dates valid; gates known or empty)
    // and stores it with a fresh code under a new version; throws BadInvitation.
    Invitation create(Invitation invitation);
    // Rewrites the texts of invitation.id (code, creator and created stay); nothing when there is
    // none or it is cancelled. Throws BadInvitation.
    std::optional<Invitation> change(const Invitation &invitation);
    std::optional<Invitation> cancel(long long id);
    // All or none: throws BadInvitation naming the first bad line (1-based) before anything is written.
    std::vector<Invitation> import(const std::vector<Invitation> &invitations);

    std::optional<InvitationView> find(long long id, const QDate &today);
    std::vector<InvitationView> list(const InvitationFilter &filter, const QDate &today, int limit = 500);
    // The check-ins of one invitation, first ones and conflicts, oldest first.
    std::vector<Arrival> arrivals(long long id);

    // For the gates: invitations changed after `since` whose last day is not before `today` - 1,
    // at most `limit`, oldest version first; with them, their arrivals.
    InvitationChanges changesSince(long long since, const QDate &today, int limit);

    // The gate accounts' names, which an invitation's gates are chosen from.
    QStringList gates();

    // Where fresh codes come from; QRandomGenerator::system() unless replaced (a test forcing a clash).
    void setCodeSource(std::function<QString()> codes);

private:
    sql::OneConnection<BadInvitation> db_;
    std::function<QString()> codes_;
};

// A fresh invitation code: 16 digits, uniform over 10^15 .. 10^16 - 1.
QString newInvitationCode();

// A check-in event of a gate, applied inside the gate's batch (server/store/GateStore.cpp): the
// first for the invitation and day becomes its arrival and bumps its version; any other is kept as
// a conflict. Unknown codes are kept in gate_events only.
void applyCheckIn(sql::Db &db, const QString &gate, const QJsonObject &event);

} // namespace server
