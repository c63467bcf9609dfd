/*
 * Answers pass codes read at this desk and other gates' reports of this desk's passes. Both paths
 * parse the code, check it against the stored key, and find the visitor on the shared visit list
 * by serial. They mark the entry gone through the list and write an audit record for each outcome.
 * scanned also tells the guard by toast, while reported only logs. A pass of another gate is not
 * checked here but sent on as an event.
 */
#include "desk/PassScans.h"

#include "data/Visits.h"
#include "desk/Toast.h"
#include "model/OnSite.h"
#include "model/PassCode.h"
#include "model/VisitList.h"
#include "platform/Platform.h"
#include "session/Audit.h"
#include "session/DeskSession.h"

#include <QJsonObject>

namespace {

using F = visitfields::Field;

const QString kRefused = QStringLiteral("通行证校验失败");

// Two registrations within one second share a serial: the one still inside is the one leaving.
int indexOf(const VisitList &list, const QString &serial)
{
    // Returns the on-site match at once; otherwise it returns the first match, or -1 when no entry
    // carries the serial.
    int found = -1;
    for (int i = 0; i < list.size(); ++i)
        if (list.at(i)[F::Serial] == serial) {
            if (onsite::isOnSite(list.at(i)))
                return i;
            if (found < 0)
                found = i;
        }
    return found;
}

QString clock(const QString &time) { return time.left(5); } // "HH:mm" of "HH:mm:ss"

QString serialDetail(const QString &serial, int gate)
{
    return QStringLiteral("流水号 %1，门岗号 %2").arg(serial).arg(gate);
}

} // namespace

PassScans::PassScans(Platform &platform, DeskSession &session, VisitList &list, QWidget &owner, std::function<int()> gateNumber)
    : platform_(platform), session_(session), list_(list), owner_(owner), gateNumber_(std::move(gateNumber))
{
}

void PassScans::scanned(const QString &digits)
{
    const std::optional<passcode::Pass> pass = passcode::parse(digits);
    const int own = gateNumber_ ? gateNumber_() : 0;
    // A pass is handed on only when both gate numbers are known and differ. A pass with gate 0, or
    // any pass read at a desk without a number, goes on to the local check. Such a pass from
    // another gate is then refused unless this desk's key verifies it.
    if (pass && own != 0 && pass->gate != 0 && pass->gate != own) {
        // Only that gate's key can check it: the server hands it on and that desk judges it.
        session_.events().send({{QStringLiteral("kind"), QStringLiteral("passout")},
                                {QStringLiteral("at"), platform_.now().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"))},
                                {QStringLiteral("guard"), session_.user().Username},
                                {QStringLiteral("pass"), digits},
                                {QStringLiteral("toGate"), pass->gate}});
        session_.audit(audit::kPassHandedOn, serialDetail(pass->serial, pass->gate));
        toast::show(owner_, QStringLiteral("已转交 %1 号门岗").arg(pass->gate));
        return;
    }
    // A missing key refuses every scan the same way a code that fails verification is refused,
    // since nothing can be verified without it.
    const std::optional<QByteArray> key = passcode::readKey();
    if (!pass || !key || !passcode::verify(digits, *key)) {
        session_.audit(audit::kPassScanRefused, pass ? serialDetail(pass->serial, pass->gate) : QStringLiteral("不是访客单的号码"));
        toast::show(owner_, kRefused);
        return;
    }
    const QString detail = serialDetail(pass->serial, pass->gate);
    const int index = indexOf(list_, pass->serial);
    if (index < 0) {
        // Saved (or submitted) since: the stored visit says who it was.
        QString name;
        // The store is asked by serial, and the first stored row's name is used. If reading fails,
        // the name stays empty and the toast falls back to the serial.
        try {
            VisitStore store;
            if (const std::vector<qint64> ids = store.rowIds(VisitStore::serial(pass->serial)); !ids.empty())
                if (const std::optional<VisitRow> row = store.byRowId(ids.front()))
                    name = (*row)[F::Name];
        } catch (const std::exception &) {
            // Unreadable now: the scan is still answered, without the name.
        }
        session_.audit(audit::kPassScannedNotListed, detail);
        toast::show(owner_, name.isEmpty() ? QStringLiteral("访问列表中没有流水号 %1 的访客").arg(pass->serial)
                                           : QStringLiteral("%1 已保存，不在访问列表中").arg(name));
        return;
    }
    const VisitEntry &entry = list_.at(index);
    // Scanning an entry already gone changes nothing; the toast repeats its recorded leaving time.
    if (!onsite::isOnSite(entry)) {
        session_.audit(audit::kPassScannedAlreadyGone, detail);
        toast::show(owner_, QStringLiteral("%1 已于 %2 离开").arg(entry[F::Name], clock(entry[F::Leaving])));
        return;
    }
    const QString time = platform_.now().toString(QStringLiteral("HH:mm:ss"));
    list_.markGone(index, time);
    session_.audit(audit::kPassScannedGone, detail);
    toast::show(owner_, QStringLiteral("已登记离开：%1 %2").arg(list_.at(index)[F::Name], clock(time)));
}

bool PassScans::reported(const QString &pass, const QString &fromGate, const QDateTime &at)
{
    const std::optional<passcode::Pass> read = passcode::parse(pass);
    const std::optional<QByteArray> key = passcode::readKey();
    const QString where = QStringLiteral("，扫描门岗 %1").arg(fromGate);
    if (!read || !key || !passcode::verify(pass, *key)) {
        session_.audit(audit::kPassReportDropped, QStringLiteral("校验失败") + where);
        return false;
    }
    const QString detail = serialDetail(read->serial, read->gate) + where;
    const int index = indexOf(list_, read->serial);
    if (index < 0) {
        session_.audit(audit::kPassReportDropped, QStringLiteral("不在访问列表，") + detail);
        return false;
    }
    // A report for an entry already gone keeps the first leaving time, yet it still returns true
    // and is audited as reported gone.
    if (onsite::isOnSite(list_.at(index)))
        // The time the visitor passed the other gate, by that desk's clock.
        list_.markGone(index, (at.isValid() ? at : platform_.now()).toString(QStringLiteral("HH:mm:ss")));
    session_.audit(audit::kPassReportedGone, detail);
    return true;
}
