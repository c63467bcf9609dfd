#pragma once
// The desk's link to the visit server. A thread of its own (QThread with its QNetworkAccessManager)
// sends the outbox in Seq order, at most 200 events a call, and removes them only once a 200 reply
// covers them; a failed call is tried again after 1 s, 2 s, 4 s … at most the interval. After the
// outbox's first call it fetches its feeds at start and every interval, one after the other,
// following "more": the site blocklist's changes, the invitations for this gate, and the reports of
// this desk's passes scanned at other gates. Nothing here ever waits on the guard's thread: the
// desk calls wake() after writing events and listens to stateChanged().
#include "data/Layouts.h"
#include "sync/LinkState.h"

#include <QJsonObject>
#include <QObject>
#include <QThread>
#include <functional>

namespace gatelink {
class Worker;
}

class GateLink : public QObject {
    Q_OBJECT
public:
    // Called on the link's thread: the version of the site blocklist the desk holds, and each
    // reply of the blocklist fetch (to be stored before it returns; an exception is reported as
    // the link's failure and the page is asked for again next interval).
    using BlocklistVersion = std::function<qint64()>;
    using BlocklistPage = std::function<void(const QJsonObject &reply)>;

    explicit GateLink(const gatelink::Settings &settings, const QString &dataDirectory = kDataDir, QObject *parent = nullptr);
    ~GateLink() override; // stops the thread; events not yet accepted stay in the outbox

    // Called on the link's thread like the blocklist's: the position the desk has reached (the
    // version, the last report's id), and the store of one reply, returning how many rows the desk
    // should hear of (above 0: invitationsChanged() or reportsArrived()).
    using FeedPosition = std::function<qint64()>;
    using FeedPage = std::function<int(const QJsonObject &reply)>;

    // Before start(), in the order they are to be fetched; a feed not set is not fetched.
    void setBlocklist(BlocklistVersion version, BlocklistPage page);
    void setInvitations(FeedPosition version, FeedPage page);
    void setReports(FeedPosition last, FeedPage page);
    // Starts the thread once; returns at once (the first calls are made from the thread).
    void start();
    // Events were written to the outbox: send them now. Safe from any thread.
    void wake();

    // The state last told by the thread (on the thread that made the link).
    const gatelink::State &state() const { return state_; }

    static constexpr int kBatch = 200;

signals:
    void stateChanged(const gatelink::State &state);
    // Once each time the server begins to refuse the link (401, or a certificate not trusted):
    // for the audit log. `condition` is TokenRefused or TlsRefused.
    void refused(gatelink::Condition condition, const QString &detail);
    // A page of invitations changed the desk's copy; a page of reports left some waiting to be
    // applied (both on the thread that made the link).
    void invitationsChanged();
    void reportsArrived();

private:
    QThread thread_;
    gatelink::Worker *worker_;
    gatelink::State state_;
    bool started_ = false;
};
