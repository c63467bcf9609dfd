/*
 * Checks a visitor against the desk's and the site's blocklists when "登记" is pressed and again
 * after a number or plate line is amended, then shows the guard a box, writes an audit entry and,
 * at "登记", hands an event to the sink. At "登记", `admits` asks `lookUp`, which turns a failed check
 * into text instead of an exception. A failed check or a name-only match asks the guard whether to
 * go on, while a number or plate match goes to `stopped`, where only an administrator with a
 * non-empty reason gets past. `amended` reports a match without undoing anything.
 */
#include "desk/BlocklistGate.h"

#include "data/CertCode.h"
#include "data/Normalise.h"
#include "data/PersonalData.h"
#include "model/VisitEntry.h"
#include "platform/Handler.h"
#include "platform/Platform.h"
#include "session/Audit.h"
#include "session/BlocklistAudit.h"
#include "session/DeskSession.h"

namespace {

const QString kRegisterAnyway = QStringLiteral("仍要登记吗？");
const QString kCannotCheck = QStringLiteral("黑名单无法检查：");
const QString kNoReasonNothingRegistered = QStringLiteral("没有填写放行理由，未登记。");

// The audit log's wording for how the entry matched, while `byKey` gives the event's fixed key for
// the same value. An unhandled value gives an empty string.
QString matchedBy(BlockMatch::By by)
{
    switch (by) {
    case BlockMatch::By::Number:
        return QStringLiteral("证件号码相符");
    case BlockMatch::By::Plate:
        return QStringLiteral("车牌号相符");
    case BlockMatch::By::Name:
        return QStringLiteral("姓名相符");
    }
    return {};
}

// The box's text: what matched first, then the entry's other details.
QString matchText(const BlockMatch &m, bool maskNumber)
{
    const BlockEntry &e = m.entry;
    // The site's entry says so on the first line; the desk's own read as they always have.
    const QString site = m.site ? QStringLiteral("(站点黑名单)") : QString();
    // An entry without a name is still named by its number, shown as `shownCertCode` renders it
    // under the masking setting.
    const QString person = e.Name.isEmpty() ? personal::shownCertCode(e.Number, maskNumber) : e.Name;
    QStringList lines;
    switch (m.by) {
    case BlockMatch::By::Number:
        lines << QStringLiteral("黑名单人员：") + person + site;
        break;
    case BlockMatch::By::Plate:
        lines << QStringLiteral("黑名单车辆：") + e.Plate + site;
        if (!person.isEmpty())
            lines << QStringLiteral("姓名：") + person;
        break;
    case BlockMatch::By::Name:
        lines << QStringLiteral("访客姓名与黑名单相同：") + e.Name + site << QStringLiteral("请核对证件，确认是否同一人。");
        break;
    }
    // The plate goes on its own line unless a plate match already put it in the first line.
    if (m.by != BlockMatch::By::Plate && !e.Plate.isEmpty())
        lines << QStringLiteral("车牌号：") + e.Plate;
    if (!e.Reason.isEmpty())
        lines << QStringLiteral("原因：") + e.Reason;
    if (!e.ValidUntil.isEmpty())
        lines << QStringLiteral("有效期至：") + e.ValidUntil;
    return lines.join(QLatin1Char('\n'));
}

// Every audit entry about a match uses this text, so `admits` builds it once and passes it to
// `stopped`. Site entries and desk entries get keys of different forms.
QString eventDetail(const QString &serial, const BlockMatch &m)
{
    const QString key = m.site ? blocklistaudit::siteEntryKey(m.entry.id) : blocklistaudit::entryKey(m.entry.id);
    return QStringLiteral("流水号 %1，%2，%3").arg(serial, key, matchedBy(m.by));
}

// Appended to the audit detail to say whether the visitor was registered.
QString outcome(bool registered) { return registered ? QStringLiteral("，已登记") : QStringLiteral("，未登记"); }

QString byKey(BlockMatch::By by)
{
    switch (by) {
    case BlockMatch::By::Number:
        return QStringLiteral("number");
    case BlockMatch::By::Plate:
        return QStringLiteral("plate");
    case BlockMatch::By::Name:
        return QStringLiteral("name");
    }
    return {};
}

} // namespace

// An empty optional also means "not listed", so callers must test `failed` before the optional.
// Any `std::exception` from the check becomes `failed` and no match. The check is judged against
// the platform's current date.
std::optional<BlockMatch> BlocklistGate::lookUp(const GateVisitor &visitor, QString &failed)
{
    try {
        return lists_.check(visitor, platform_.now().date());
    } catch (const std::exception &e) {
        failed = errorText(e);
        return std::nullopt;
    }
}

bool BlocklistGate::admits(QWidget *parent, const QString &serial, const GateVisitor &visitor)
{
    QString failed;
    const std::optional<BlockMatch> match = lookUp(visitor, failed);
    // A failed check is handled before the match because the optional is empty in that case too.
    if (!failed.isEmpty()) {
        // A damaged list must not close the gate; the guard decides and the log says so.
        const bool go = platform_.confirm(parent, kCannotCheck + failed + QLatin1Char('\n') + confirmationText(kRegisterAnyway),
                                          Platform::Icon::Warning);
        session_.audit(blocklistaudit::kCheckFailed, QStringLiteral("流水号 %1").arg(serial) + outcome(go));
        return go;
    }
    // Not listed: the visitor is admitted with no box, no audit entry and no event.
    if (!match)
        return true;
    const QString detail = eventDetail(serial, *match);
    // A name alone only warns. The guard's answer is returned as is, and a "warned" event with no
    // reason is reported whatever the answer.
    if (match->by == BlockMatch::By::Name) {
        const bool go = platform_.confirm(
            parent, matchText(*match, session_.settings().MaskCertCode) + QLatin1Char('\n') + confirmationText(kRegisterAnyway),
            Platform::Icon::Warning);
        session_.audit(blocklistaudit::kWarned, detail + outcome(go));
        report(parent, "warned", *match, visitor, QString());
        return go;
    }
    // A number or plate match: `stopped` returns true when the visitor stays out, hence the
    // negation.
    return !stopped(parent, detail, *match, visitor);
}

// The stop box; an administrator may still register with a reason. True when the visitor stays out.
bool BlocklistGate::stopped(QWidget *parent, const QString &detail, const BlockMatch &match, const GateVisitor &visitor)
{
    // The error box is always shown first; only an administrator is then offered to register
    // anyway.
    platform_.message(parent, matchText(match, session_.settings().MaskCertCode), Platform::Icon::Error);
    QString reason;
    if (session_.user().isAdministrator() && platform_.confirm(parent, confirmationText(kRegisterAnyway), Platform::Icon::Warning)) {
        reason = platform_.prompt(parent, QStringLiteral("黑名单放行"), QStringLiteral("放行理由(必填)"), QString()).trimmed();
        // The administrator asked to let the visitor in: that this did not happen must be said.
        if (reason.isEmpty())
            platform_.message(parent, kNoReasonNothingRegistered, Platform::Icon::Warning);
    }
    // The reason stays empty in three cases: a non-administrator, an administrator who declined,
    // or a reason that was blank after trimming. All three end as a stop.
    if (reason.isEmpty()) {
        session_.audit(blocklistaudit::kStopped, detail + outcome(false));
        report(parent, "stopped", match, visitor, QString());
        return true;
    }
    // An override's audit entry carries the reason in place of the outcome.
    session_.audit(blocklistaudit::kOverridden, detail + QStringLiteral("，理由：") + reason);
    report(parent, "overridden", match, visitor, reason);
    return false;
}

// The event carries the visitor's whole number: it goes to the server over the gate's own channel,
// and the console masks it for those who may not see it.
void BlocklistGate::report(QWidget *parent, const char *outcome, const BlockMatch &match, const GateVisitor &visitor,
                           const QString &reason)
{
    // With no sink set, no event is built at all.
    if (!sink_)
        return;
    // The name is trimmed, and the number and plate are normalised as the list compares them.
    // "reason" is empty except for an override.
    const QJsonObject event{
        {QStringLiteral("kind"), QStringLiteral("blocklist")},
        {QStringLiteral("at"), platform_.now().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"))},
        {QStringLiteral("guard"), session_.user().Username},
        {QStringLiteral("outcome"), QString::fromLatin1(outcome)},
        {QStringLiteral("by"), byKey(match.by)},
        {QStringLiteral("entryReason"), match.entry.Reason},
        {QStringLiteral("site"), match.site},
        {QStringLiteral("visitor"), QJsonObject{{QStringLiteral("name"), visitor.name.trimmed()},
                                                {QStringLiteral("docNumber"), certcode::normalise(visitor.number)},
                                                {QStringLiteral("plate"), plates::normalise(visitor.plate)}}},
        {QStringLiteral("reason"), reason},
    };
    // A sink that throws does not change the decision already made and logged.
    try {
        sink_(event);
    } catch (const std::exception &e) {
        // The decision stands and the audit log has it; the guard learns the server will not.
        platform_.message(parent, QStringLiteral("黑名单事件未能记入待发送队列：") + errorText(e), Platform::Icon::Warning);
    }
}

void BlocklistGate::amended(QWidget *parent, const QString &serial, int line, const QString &value)
{
    // Only the document number and plate lines are checked; any other amended line returns at
    // once.
    if (line != entry::DocNumber && line != entry::Plate)
        return;
    // Only the amended value is set and the visitor's other fields are left empty.
    const GateVisitor visitor = line == entry::DocNumber ? GateVisitor{value, {}, {}} : GateVisitor{{}, value, {}};
    QString failed;
    const std::optional<BlockMatch> match = lookUp(visitor, failed);
    // No confirmation is asked, since the amendment is already written and stays; the audit entry
    // says it was an amendment.
    if (!failed.isEmpty()) {
        platform_.message(parent, kCannotCheck + failed, Platform::Icon::Warning);
        session_.audit(blocklistaudit::kCheckFailed, QStringLiteral("流水号 %1，登记修改").arg(serial));
    } else if (match) {
        platform_.message(parent, matchText(*match, session_.settings().MaskCertCode), Platform::Icon::Error);
        session_.audit(blocklistaudit::kAmended, eventDetail(serial, *match));
    }
}
