/*
 * Answers the invitation routes, both HTML pages and their /api twins, with handlers that check
 * the caller's role, read or write the store, write an audit entry and reply with a page, JSON or
 * a 303 redirect. Write handlers run their checks in a fixed order: mayInvite (403 for a viewer),
 * then visible (404, also for a host's foreign invitation), then mayChange. A BadInvitation thrown
 * by the store becomes a 400 that shows the typed form again with the reason. After a page write,
 * the browser is sent to a URL carrying a flag (created, changed, cancelled, imported), which show
 * and list turn into a notice. Audit texts pass every number through a viewer-role Viewer's
 * masking.
 */
#include "server/console/Invitations.h"

#include "server/console/InvitationPages.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace server::console {

namespace {

// Heading of the message page that refuse shows to non-API callers.
const QString kTitle = QStringLiteral("预约访客");

// What `who` may find by `text`: a host only their own invitations; a viewer not by code, since a
// search that finds a masked code would tell its digits one guess at a time.
InvitationFilter filterFor(const Viewer &who, const QString &text)
{
    InvitationFilter filter;
    filter.text = text;
    filter.byCode = who.role != Role::Viewer;
    if (who.role == Role::Host)
        filter.createdBy = who.name;
    return filter;
}

// Compact form, so API bodies carry no indentation or newlines.
QByteArray json(const QJsonObject &o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

// A number as the audit trail keeps it: masked as a viewer sees it, whoever made the change.
QString masked(const QString &number)
{
    // Built once and reused, so the masking of an audit text depends only on this fixed
    // viewer-role Viewer and never on the caller.
    static const Viewer kMasking{QString(), Role::Viewer, nullptr};
    return kMasking.certShown(number);
}

// For example, id 42 gives "预约#42"; used in notices and in audit texts.
QString key(long long id) { return QStringLiteral("预约#%1").arg(id); }

QString daysOf(const Invitation &i)
{
    // A one-day invitation shows a single ISO date; a longer one shows both ends joined by 至.
    return i.from == i.to ? i.from.toString(Qt::ISODate) : i.from.toString(Qt::ISODate) + QStringLiteral("至") + i.to.toString(Qt::ISODate);
}

// The invitation's texts for the audit trail, the numbers (its code too) masked; only the non-empty ones.
QStringList fieldsOf(const Invitation &i)
{
    QStringList parts;
    auto add = [&](const char *label, const QString &value) {
        // Empty values are dropped, but 人数 is always a number string and 门岗 falls back to 全部, so
        // these two entries always appear.
        if (!value.isEmpty())
            parts << QString::fromUtf8(label) + QLatin1Char(' ') + value;
    };
    add("邀请码", masked(i.code));
    add("姓名", i.name);
    add("证件类型", i.docKind);
    add("证件号码", masked(i.docNumber));
    add("单位", i.unit);
    add("电话", masked(i.phone));
    add("车牌号", i.plate);
    add("人数", QString::number(i.party));
    add("随行人员", i.members.join(QStringLiteral("、")));
    add("被访人", i.host);
    add("被访部门", i.department);
    add("事由", i.purpose);
    add("日期", daysOf(i));
    add("门岗", i.gates.isEmpty() ? QStringLiteral("全部") : i.gates.join(QStringLiteral("、")));
    return parts;
}

// What a change altered, field by field, numbers masked.
QString changes(const Invitation &before, const Invitation &after)
{
    QStringList parts;
    auto add = [&](const char *label, const QString &was, const QString &now) {
        // Only fields that differ are recorded, each as label “was”→“now”.
        if (was != now)
            parts << QStringLiteral("%1 “%2”→“%3”").arg(QString::fromUtf8(label), was, now);
    };
    auto addNumber = [&](const char *label, const QString &was, const QString &now) {
        // Numbers are compared in masked form, so the trail never holds the full digits. If only
        // hidden digits changed, the masked forms match and add writes nothing; the next line then
        // records that the masked part changed, without showing it.
        add(label, masked(was), masked(now));
        if (was != now && masked(was) == masked(now))
            parts << QStringLiteral("%1（遮盖部分）有改动").arg(QString::fromUtf8(label));
    };
    add("姓名", before.name, after.name);
    add("证件类型", before.docKind, after.docKind);
    addNumber("证件号码", before.docNumber, after.docNumber);
    add("单位", before.unit, after.unit);
    addNumber("电话", before.phone, after.phone);
    add("车牌号", before.plate, after.plate);
    add("人数", QString::number(before.party), QString::number(after.party));
    add("随行人员", before.members.join(QStringLiteral("、")), after.members.join(QStringLiteral("、")));
    add("被访人", before.host, after.host);
    add("被访部门", before.department, after.department);
    add("事由", before.purpose, after.purpose);
    add("日期", daysOf(before), daysOf(after));
    // Gates are joined as stored here, so an empty list shows as an empty string rather than 全部 as
    // in fieldsOf.
    add("门岗", before.gates.join(QStringLiteral("、")), after.gates.join(QStringLiteral("、")));
    return parts.isEmpty() ? QStringLiteral("无改动") : parts.join(QStringLiteral("，"));
}

// Passed to the store's find and list, which take the current date as an argument.
QDate today() { return QDate::currentDate(); }

// The JSON body's value as a form would carry it: lists as names separated by commas.
QString fieldOf(const QJsonValue &v)
{
    // Each JSON type is turned into the string a form would send, so invitationFromFields reads
    // both kinds of request the same way.
    if (v.isString())
        return v.toString();
    if (v.isDouble())
        return QString::number(v.toDouble(), 'g', 17);
    if (v.isArray()) {
        QStringList parts;
        for (const QJsonValue &item : v.toArray())
            parts << item.toString();
        // Comma-joined, matching how invitationFromFields splits members and gates; non-string
        // items become empty names.
        return parts.join(QLatin1Char(','));
    }
    // Booleans, null and objects read as an empty field.
    return QString();
}

} // namespace

std::vector<Action> InvitationsController::actions()
{
    // Ids are capped at 18 digits, and the largest, 999999999999999999, is below the long long
    // maximum of about 9.22e18, so std::stoll in visible cannot go out of range.
    return {
        {Method::Get, {"/invitations", "/api/invitations"}, Access::SignedIn, [this](const Call &call) { list(call); }},
        {Method::Get, {"/invitations/new"}, Access::SignedIn, [this](const Call &call) { fresh(call); }},
        {Method::Get, {R"(/invitations/(\d{1,18}))", R"(/api/invitations/(\d{1,18}))"}, Access::SignedIn, [this](const Call &call) { show(call); }},
        {Method::Get, {R"(/invitations/(\d{1,18})/pass)"}, Access::SignedIn, [this](const Call &call) { pass(call); }},
        {Method::Post, {"/invitations", "/api/invitations"}, Access::SignedInForm, [this](const Call &call) { create(call); }},
        {Method::Post, {R"(/invitations/(\d{1,18}))", R"(/api/invitations/(\d{1,18}))"}, Access::SignedInForm,
         [this](const Call &call) { change(call); }},
        {Method::Post, {R"(/invitations/(\d{1,18})/cancel)", R"(/api/invitations/(\d{1,18})/cancel)"}, Access::SignedInForm,
         [this](const Call &call) { cancel(call); }},
        {Method::Post, {"/invitations/import", "/api/invitations/import"}, Access::SignedInForm, [this](const Call &call) { import(call); }},
    };
}

void InvitationsController::refuse(const Call &call, int status, const QString &why)
{
    // The status is set before the branch, so it applies to both the API error and the message
    // page.
    call.res.status = status;
    if (call.api)
        return call.error(why);
    call.page(messagePage(*call.who, kTitle, why));
}

bool InvitationsController::mayInvite(const Call &call)
{
    if (console::mayInvite(*call.who))
        return true;
    refuse(call, 403, QStringLiteral("查看员（viewer）不能邀请访客或修改预约，请由 host 或 officer 用户办理"));
    return false;
}

std::optional<InvitationView> InvitationsController::visible(const Call &call)
{
    // matches[1] is the id captured by the route. A host asking for someone else's invitation gets
    // the same 404 as for a missing one, so the answer does not reveal that it exists.
    auto found = store_.find(std::stoll(call.req.matches[1].str()), today());
    if (found && (call.who->role != Role::Host || found->invitation.createdBy == call.who->name))
        return found;
    refuse(call, 404, QStringLiteral("没有这条预约"));
    return std::nullopt;
}

Invitation InvitationsController::typed(const Call &call, const InvitationView *before)
{
    // Only an API change uses the stored invitation's JSON as defaults. Keys that the body or
    // query leave out keep their stored values, so a partial request changes only what it names.
    const QJsonObject stored = call.api && before ? invitationJson(*call.who, *before) : QJsonObject();
    Invitation i;
    // A JSON body is read only for API calls whose Content-Type contains application/json;
    // anything else is read as form or query parameters.
    if (call.api && call.req.get_header_value("Content-Type").find("application/json") != std::string::npos) {
        const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(call.req.body)).object();
        i = invitationFromFields([&](const char *key) {
            // A key that is present in the body replaces the stored value even when it is empty,
            // so "" clears a field.
            return fieldOf(body.contains(QLatin1String(key)) ? body.value(QLatin1String(key)) : stored.value(QLatin1String(key)));
        });
    } else {
        i = invitationFromFields([&](const char *key) {
            // With no stored defaults (a create, or any page request), every field comes from the
            // parameters, so a page change has to send the whole form.
            return call.req.has_param(key) || stored.isEmpty() ? call.param(key) : fieldOf(stored.value(QLatin1String(key)));
        });
    }
    // A host's visitors come to see the host, unless the form says whom.
    if (call.who->role == Role::Host && i.host.isEmpty())
        i.host = call.who->name;
    return i;
}

void InvitationsController::listPage(const Call &call, int status, const QString &notice, const InvitationForm &form)
{
    const Viewer &who = *call.who;
    // Search is read only on GET. When a failed POST shows the list again, its parameters are the
    // invitation form, not a search.
    InvitationSearch search{call.req.method == "GET" ? call.param("q") : QString(), call.req.method == "GET" ? call.param("day") : QString()};
    InvitationFilter filter = filterFor(who, search.text);
    InvitationForm shown = form;
    if (!search.day.isEmpty()) {
        const QDate day = QDate::fromString(search.day, Qt::ISODate);
        // A bad day sets the error only if the form has none, so a create error is not
        // overwritten; the status still becomes 400.
        if (!day.isValid() && shown.error.isEmpty()) {
            status = 400;
            shown.error = QStringLiteral("日期无效，请按 yyyy-mm-dd 填写");
        }
        if (day.isValid())
            filter.on = day;
    }
    // With an unreadable day the list stays empty rather than falling back to every day.
    const bool badDay = !search.day.isEmpty() && !filter.on;
    const auto rows = badDay ? std::vector<InvitationView>{} : store_.list(filter, today(), kListed);
    call.res.status = status;
    call.page(invitationListPage(who, search, rows, notice, shown, store_.gates()));
}

void InvitationsController::list(const Call &call)
{
    if (call.api) {
        InvitationFilter filter = filterFor(*call.who, call.param("q"));
        if (const QString day = call.param("day"); !day.isEmpty()) {
            filter.on = QDate::fromString(day, Qt::ISODate);
            // Unlike the page, the API refuses the whole request with a 400 instead of showing an
            // empty list.
            if (!filter.on->isValid()) {
                call.res.status = 400;
                return call.error(QStringLiteral("日期无效，请按 yyyy-mm-dd 填写"));
            }
        }
        return call.json(invitationListJson(*call.who, store_.list(filter, today(), kListed)));
    }
    QString notice;
    if (const QString imported = call.param("imported"); !imported.isEmpty())
        notice = QStringLiteral("已导入%1条预约").arg(imported.toInt());
    listPage(call, 200, notice, {});
}

void InvitationsController::fresh(const Call &call)
{
    if (mayInvite(call))
        listPage(call, 200, QString(), {});
}

void InvitationsController::onePage(const Call &call, int status, const InvitationView &view, const QString &notice, const InvitationForm &form)
{
    call.res.status = status;
    call.page(invitationPage(*call.who, view, store_.arrivals(view.invitation.id), notice, form, store_.gates()));
}

void InvitationsController::show(const Call &call)
{
    const auto view = visible(call);
    if (!view)
        return;
    if (call.api) {
        QJsonObject o = invitationJson(*call.who, *view);
        QJsonArray arrivals;
        for (const Arrival &a : store_.arrivals(view->invitation.id))
            arrivals.append(QJsonObject{{"day", a.day.toString(Qt::ISODate)},
                                        {"gate", a.gate},
                                        {"at", a.at},
                                        {"serials", QJsonArray::fromStringList(a.serials)},
                                        {"conflict", a.conflict}});
        o.insert(QStringLiteral("checkins"), arrivals);
        return call.json(json(o));
    }
    QString notice;
    // Only one notice is shown, checked in this order: created, then changed, then cancelled.
    if (!call.param("created").isEmpty())
        notice = QStringLiteral("已邀请，可打印邀请函交给访客");
    else if (!call.param("changed").isEmpty())
        notice = QStringLiteral("已修改%1").arg(key(view->invitation.id));
    else if (!call.param("cancelled").isEmpty())
        notice = QStringLiteral("已取消%1").arg(key(view->invitation.id));
    onePage(call, 200, *view, notice, {});
}

void InvitationsController::pass(const Call &call)
{
    const auto view = visible(call);
    if (!view)
        return;
    // The printed code lets its bearer in: only those who may invite print it.
    if (!console::mayInvite(*call.who))
        return refuse(call, 403, QStringLiteral("查看员不能打印邀请函。"));
    call.page(invitationPassPage(*call.who, view->invitation));
}

void InvitationsController::create(const Call &call)
{
    if (!mayInvite(call))
        return;
    Invitation i = typed(call);
    // Set after typed, so the caller's name always overrides any value the request sent.
    i.createdBy = call.who->name;
    Invitation stored;
    try {
        stored = store_.create(i);
    } catch (const BadInvitation &e) {
        if (call.api) {
            call.res.status = 400;
            return call.error(QString::fromUtf8(e.what()));
        }
        // The list is shown again with the typed values and the store's reason, so nothing typed
        // is lost.
        return listPage(call, 400, QString(), {i, QString::fromUtf8(e.what()), {}});
    }
    c_.audit(*call.who, call.req, "invitation create",
             QStringLiteral("%1，%2，版本 %3").arg(key(stored.id), fieldsOf(stored).join(QStringLiteral("，"))).arg(stored.version));
    if (call.api) {
        // The invitation is read again to get its view with state. The code is also returned in
        // full on its own key.
        const auto view = store_.find(stored.id, today());
        return call.json(json({{"invitation", invitationJson(*call.who, *view)}, {"code", stored.code}}));
    }
    call.res.set_redirect(QStringLiteral("/invitations/%1?created=1").arg(stored.id).toStdString(), 303);
}

void InvitationsController::change(const Call &call)
{
    if (!mayInvite(call))
        return;
    const auto before = visible(call);
    if (!before)
        return;
    // visible has already limited a host to their own invitations, so the checks left in mayChange
    // fail only for a cancelled invitation, which this message names.
    if (!console::mayChange(*call.who, before->invitation))
        return refuse(call, 409, QStringLiteral("此预约已取消，不能再修改"));
    Invitation i = typed(call, &*before);
    // The id comes from the URL, never from the body or form.
    i.id = before->invitation.id;
    std::optional<Invitation> stored;
    try {
        stored = store_.change(i);
    } catch (const BadInvitation &e) {
        if (call.api) {
            call.res.status = 400;
            return call.error(QString::fromUtf8(e.what()));
        }
        return onePage(call, 400, *before, QString(), {i, QString::fromUtf8(e.what()), {}});
    }
    // An empty result from the store gets the same 409 as a cancelled invitation.
    if (!stored)
        return refuse(call, 409, QStringLiteral("此预约已取消，不能再修改"));
    c_.audit(*call.who, call.req, "invitation change",
             QStringLiteral("%1，%2，版本 %3").arg(key(i.id), changes(before->invitation, *stored)).arg(stored->version));
    if (call.api)
        return call.json(json({{"invitation", invitationJson(*call.who, *store_.find(i.id, today()))}}));
    call.res.set_redirect(QStringLiteral("/invitations/%1?changed=1").arg(i.id).toStdString(), 303);
}

void InvitationsController::cancel(const Call &call)
{
    if (!mayInvite(call))
        return;
    const auto before = visible(call);
    if (!before)
        return;
    // Both a refusal by mayChange and an empty result from the store answer 409 as already
    // cancelled.
    const auto stored = console::mayChange(*call.who, before->invitation) ? store_.cancel(before->invitation.id) : std::nullopt;
    if (!stored)
        return refuse(call, 409, QStringLiteral("此预约已经取消"));
    c_.audit(*call.who, call.req, "invitation cancel",
             QStringLiteral("%1，%2，版本 %3").arg(key(stored->id), fieldsOf(*stored).join(QStringLiteral("，"))).arg(stored->version));
    if (call.api)
        return call.json(json({{"invitation", invitationJson(*call.who, *store_.find(stored->id, today()))}}));
    call.res.set_redirect(QStringLiteral("/invitations/%1?cancelled=1").arg(stored->id).toStdString(), 303);
}

void InvitationsController::import(const Call &call)
{
    if (!mayInvite(call))
        return;
    // A page caller sees the list again with the reason and the bad lines. An API caller gets a
    // 400 JSON body with "error", plus "lines" when there are any.
    auto refuseFile = [&](const QString &why, const QStringList &lines = {}) {
        if (!call.api)
            return listPage(call, 400, QString(), {{}, why, lines});
        call.res.status = 400;
        QJsonObject o{{"error", why}};
        if (!lines.isEmpty())
            o.insert("lines", QJsonArray::fromStringList(lines));
        call.json(json(o));
    };
    if (!call.req.has_file("file"))
        return refuseFile(QStringLiteral("请选择要导入的 CSV 文件"));
    const httplib::MultipartFormData file = call.req.get_file_value("file");
    InvitationCsv csv;
    try {
        csv = readInvitationCsv(QByteArray::fromStdString(file.content));
    } catch (const std::exception &e) {
        return refuseFile(QString::fromUtf8(e.what()));
    }
    // A single bad line refuses the whole file, so nothing from it is stored.
    if (!csv.badLines.isEmpty())
        return refuseFile(QStringLiteral("文件中有%1行有误，没有导入任何预约：").arg(csv.badLines.size()), csv.badLines);
    if (csv.invitations.empty())
        return refuseFile(QStringLiteral("文件中没有预约"));
    for (Invitation &i : csv.invitations) {
        i.createdBy = call.who->name;
        // As in typed, a host's visitors default to visiting that host.
        if (call.who->role == Role::Host && i.host.isEmpty())
            i.host = call.who->name;
    }
    std::vector<Invitation> stored;
    try {
        stored = store_.import(csv.invitations);
    } catch (const BadInvitation &e) {
        return refuseFile(QStringLiteral("没有导入任何预约：") + QString::fromUtf8(e.what()));
    }
    c_.audit(*call.who, call.req, "invitation import",
             QStringLiteral("文件 %1，导入%2条，%3至%4，版本 %5至%6")
                 .arg(QString::fromStdString(file.filename))
                 .arg(stored.size())
                 .arg(key(stored.front().id), key(stored.back().id))
                 .arg(stored.front().version)
                 .arg(stored.back().version));
    if (call.api) {
        QJsonArray list;
        for (const Invitation &i : stored)
            list.append(QJsonObject{{"id", i.id}, {"code", i.code}, {"name", i.name}});
        return call.json(json({{"added", qint64(stored.size())}, {"invitations", list}}));
    }
    // The count travels in the URL so that list can show it as the notice.
    call.res.set_redirect(QStringLiteral("/invitations?imported=%1").arg(stored.size()).toStdString(), 303);
}

} // namespace server::console
