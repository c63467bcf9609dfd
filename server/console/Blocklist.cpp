/*
 * Serves the site-wide blocklist in the console, both as HTML pages and as JSON under /api/ paths
 * that share the same handlers, with call.api choosing the output. Every request reads from or
 * writes through store_, which returns entries with a list version. Only officers may add, change,
 * remove or import. Viewers see identity numbers through certShown, and their text filter leaves
 * numbers out. Each change is written to the audit trail via c_ with numbers masked. A successful
 * HTML post ends in a 303 redirect back to the list, whose query parameters pick the notice shown.
 */
#include "server/console/Blocklist.h"

#include "data/BlocklistCsv.h"

#include <QDate>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

namespace server::console {

namespace {

// This caps only the rendered table; the JSON list returns every matching entry.
constexpr int kShownAtMost = 1000;   // rows on the page; the filter finds the rest
constexpr int kBadLinesShown = 50;   // of a refused file, on the page and in the answer
const QString kTitle = QStringLiteral("黑名单");

// What this area adds to the console's style.
const char *const kStyle = R"css(<style>
form.entry{display:grid;grid-template-columns:repeat(auto-fill,minmax(190px,1fr));gap:10px 16px;align-items:end}
form.entry label.wide{grid-column:span 2}
form.import{display:flex;flex-wrap:wrap;gap:10px 16px;align-items:center}
form.filter{display:flex;flex-wrap:wrap;gap:10px;align-items:center;margin:0}
form.filter input{width:18em}
h2{font-size:16px;margin:0 0 10px}
.done{color:#1e5b2e;background:#e7f5ea;border:1px solid #b7dfc0;border-radius:4px;padding:8px 12px;margin-bottom:12px}
.error ul{margin:6px 0 0;padding-left:1.4em}
.hint{font-size:13px;color:#6b7785;margin:8px 0 0}
tr.expired td{color:#8a94a0}
td.reason{white-space:normal;min-width:12em}
button.danger{background:#b3261e}
.twocol{display:grid;grid-template-columns:3fr 2fr;gap:0 16px}
@media (max-width:900px){.twocol{grid-template-columns:1fr}}
@media (max-width:700px){table.results td:empty{display:none}}
</style>)css";

QString today() { return QDate::currentDate().toString(Qt::ISODate); }

// The values are positional, so their order must match BlockEntry's members: id 0, then the typed
// fields, with AddedBy and AddedOn left empty for callers to fill.
BlockEntry typedEntry(const Call &call)
{
    return {0, call.param("number"), call.param("name"), call.param("plate"), call.param("reason"), QString(), QString(),
            call.param("validUntil")};
}

QString lastDayShown(const BlockEntry &e)
{
    // An empty last day means the entry has no end date; a date on which holdsOn is false gets the
    // expired label appended.
    if (e.ValidUntil.isEmpty())
        return QStringLiteral("长期");
    return blocklist::holdsOn(e, QDate::currentDate()) ? e.ValidUntil : e.ValidUntil + QStringLiteral("（已过期）");
}

QJsonObject entryJson(const Viewer &who, const SiteEntry &s)
{
    const BlockEntry &e = s.entry;
    // The number passes through certShown, so a viewer's JSON is masked just as the page is.
    return {{"id", e.id},           {"number", who.certShown(e.Number)}, {"name", e.Name},       {"plate", e.Plate},
            {"reason", e.Reason},   {"addedBy", e.AddedBy},              {"addedOn", e.AddedOn}, {"validUntil", e.ValidUntil},
            {"version", s.version}};
}

QByteArray json(const QJsonObject &o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

// A number as the audit trail keeps it: masked as a viewer sees it, whoever made the change.
QString masked(const QString &number)
{
    // The fixed viewer-role Viewer masks the number even when an officer makes the change.
    static const Viewer kMasking{QString(), Role::Viewer, nullptr};
    return kMasking.certShown(number);
}

// The entry's texts for the audit trail, the number masked; only the non-empty ones.
QString described(const BlockEntry &e)
{
    // Only non-empty fields are listed, so the number appears only if the entry has one.
    QStringList parts;
    auto add = [&](const char *label, const QString &value) {
        if (!value.isEmpty())
            parts << QString::fromUtf8(label) + QLatin1Char(' ') + value;
    };
    add("证件号码", masked(e.Number));
    add("姓名", e.Name);
    add("车牌号", e.Plate);
    add("原因", e.Reason);
    add("有效期至", e.ValidUntil);
    return parts.join(QStringLiteral("，"));
}

// What a change altered, field by field, numbers masked.
QString changes(const BlockEntry &before, const BlockEntry &after)
{
    QStringList parts;
    auto add = [&](const char *label, const QString &was, const QString &now) {
        if (was != now)
            parts << QStringLiteral("%1 “%2”→“%3”").arg(QString::fromUtf8(label), was, now);
    };
    add("证件号码", masked(before.Number), masked(after.Number));
    // If two numbers differ only in digits the mask hides, the masked forms are equal and add()
    // prints nothing, so this line records that the number changed without showing how.
    if (before.Number != after.Number && masked(before.Number) == masked(after.Number))
        parts << QStringLiteral("证件号码（遮盖部分）有改动");
    add("姓名", before.Name, after.Name);
    add("车牌号", before.Plate, after.Plate);
    add("原因", before.Reason, after.Reason);
    add("有效期至", before.ValidUntil, after.ValidUntil);
    // A change that alters no field is still audited, with the no-change text.
    return parts.isEmpty() ? QStringLiteral("无改动") : parts.join(QStringLiteral("，"));
}

// Identifies an entry by id in notices and in the audit trail.
QString key(qint64 id) { return QStringLiteral("黑名单#%1").arg(id); }

QString input(const char *label, const char *name, const QString &value, const char *extra = "")
{
    // The value is HTML-escaped; label and name come from this file, and extra is inserted as raw
    // attribute text.
    return QStringLiteral("<label>%1<input type=\"text\" name=\"%2\" value=\"%3\"%4></label>")
        .arg(QString::fromUtf8(label), QLatin1String(name), html(value), QString::fromUtf8(extra));
}

// The entry's fields as a form's inputs, as typed or stored.
QString entryInputs(const BlockEntry &e)
{
    return input("证件号码", "number", e.Number, " autocomplete=\"off\"") + input("姓名", "name", e.Name, " autocomplete=\"off\"")
        + input("车牌号", "plate", e.Plate, " autocomplete=\"off\"")
        + input("有效期至", "validUntil", e.ValidUntil, " placeholder=\"yyyy-mm-dd，留空为长期有效\" autocomplete=\"off\"")
        + QStringLiteral("<label class=\"wide\">原因<input type=\"text\" name=\"reason\" value=\"%1\" autocomplete=\"off\"></label>").arg(html(e.Reason));
}

QString errorBox(const QString &error, const QStringList &lines)
{
    // With no error message nothing is shown, even if lines are given.
    if (error.isEmpty())
        return {};
    QString items;
    for (const QString &l : lines)
        items += QStringLiteral("<li>%1</li>").arg(html(l));
    return QStringLiteral("<div class=\"error\">%1%2</div>").arg(html(error), items.isEmpty() ? QString() : QStringLiteral("<ul>%1</ul>").arg(items));
}

// The bad rows of a refused file as the page and the answer list them.
QStringList badLines(const std::vector<blocklistcsv::BadRow> &bad)
{
    // At most 50 rows are listed, then a count of the rest; 73 bad rows give 50 lines and one line
    // saying 23 more.
    QStringList lines;
    for (std::size_t i = 0; i < bad.size() && i < std::size_t(kBadLinesShown); ++i)
        lines << QStringLiteral("第%1行：%2").arg(bad[i].line).arg(bad[i].why);
    if (bad.size() > std::size_t(kBadLinesShown))
        lines << QStringLiteral("……另有%1行有误").arg(bad.size() - std::size_t(kBadLinesShown));
    return lines;
}

} // namespace

std::vector<Action> BlocklistController::actions()
{
    // Each action answers both a page path and its /api/ twin. Ids match 1 to 18 digits, so the
    // std::stoll calls below cannot overflow: 18 nines is below 9.22e18.
    return {
        {Method::Get, {"/blocklist", "/api/blocklist"}, Access::SignedIn, [this](const Call &call) { list(call); }},
        {Method::Get, {R"(/blocklist/(\d{1,18}))", R"(/api/blocklist/(\d{1,18}))"}, Access::SignedIn, [this](const Call &call) { show(call); }},
        {Method::Post, {"/blocklist", "/api/blocklist"}, Access::SignedInForm, [this](const Call &call) { add(call); }},
        {Method::Post, {R"(/blocklist/(\d{1,18}))", R"(/api/blocklist/(\d{1,18}))"}, Access::SignedInForm,
         [this](const Call &call) { change(call); }},
        {Method::Post, {R"(/blocklist/(\d{1,18})/remove)", R"(/api/blocklist/(\d{1,18})/remove)"}, Access::SignedInForm,
         [this](const Call &call) { remove(call); }},
        {Method::Post, {"/blocklist/import", "/api/blocklist/import"}, Access::SignedInForm, [this](const Call &call) { import(call); }},
    };
}

bool BlocklistController::mayChange(const Call &call)
{
    if (call.who->role == Role::Officer)
        return true;
    // A refusal sets 403 and sends its own answer, so callers only need to return when this gives
    // false.
    call.res.status = 403;
    const QString why = QStringLiteral("查看员（viewer）不能修改黑名单，请由 officer 用户修改");
    if (call.api)
        call.error(why);
    else
        call.page(messagePage(*call.who, kTitle, why));
    return false;
}

void BlocklistController::list(const Call &call)
{
    if (call.api) {
        const Viewer &who = *call.who;
        const QString filter = call.param("filter");
        // A viewer's filter leaves numbers out: what it finds would tell the digits the mask hides.
        const auto entries = store_.list(filter, who.searchesByNumber());
        QJsonArray rows;
        for (const SiteEntry &e : entries)
            rows.append(entryJson(who, e));
        return call.json(json({{"version", store_.version()}, {"total", qint64(entries.size())}, {"entries", rows}}));
    }
    QString notice;
    // Only the first non-empty parameter in the order added, changed, removed, imported chooses
    // the notice; these parameters come from the redirects below.
    if (const QString added = call.param("added"); !added.isEmpty())
        notice = QStringLiteral("已添加%1").arg(key(added.toLongLong()));
    else if (const QString changed = call.param("changed"); !changed.isEmpty())
        notice = QStringLiteral("已修改%1").arg(key(changed.toLongLong()));
    else if (const QString removed = call.param("removed"); !removed.isEmpty())
        notice = QStringLiteral("已删除%1").arg(key(removed.toLongLong()));
    else if (const QString imported = call.param("imported"); !imported.isEmpty()) {
        notice = QStringLiteral("已导入%1条黑名单记录").arg(imported.toInt());
        // listed counts imported rows already on the list, and it is mentioned only when above
        // zero.
        if (const int listed = call.param("listed").toInt(); listed > 0)
            notice += QStringLiteral("，%1条与名单中已有的相同，未重复导入").arg(listed);
    }
    listPage(call, 200, notice, QString());
}

void BlocklistController::listPage(const Call &call, int status, const QString &notice, const QString &error, const QStringList &lines,
                                   const BlockEntry &typed)
{
    const Viewer &who = *call.who;
    const bool officer = who.role == Role::Officer;
    // The filter is read only on GET, so a page redrawn after a failed post lists every entry.
    const QString filter = call.req.method == "GET" ? call.param("filter") : QString();
    // The store receives the same number-search rule the placeholder text shows below.
    const auto entries = store_.list(filter, who.searchesByNumber());
    QString body = QStringLiteral("%1<h1>黑名单 <span class=\"muted\">全站共用，各门岗登记时检查</span></h1>").arg(QString::fromUtf8(kStyle));
    if (!notice.isEmpty())
        body += QStringLiteral("<div class=\"done\">%1</div>").arg(html(notice));
    body += errorBox(error, lines);
    // Only officers get the add and import forms; typed fills the add form again after a refused
    // add.
    if (officer)
        body += QStringLiteral("<div class=\"twocol\"><div class=\"card\"><h2>新增</h2><form class=\"entry\" method=\"post\" action=\"/blocklist\">%1"
                               "<div class=\"actions\"><button class=\"go\" type=\"submit\">添加</button></div></form>"
                               "<p class=\"hint\">证件号码、姓名、车牌号至少填写一项；按证件号码或车牌号拦截，只有姓名的条目提示门卫核对。</p></div>"
                               "<div class=\"card\"><h2>导入 CSV</h2><form class=\"import\" method=\"post\" action=\"/blocklist/import\" "
                               "enctype=\"multipart/form-data\"><input type=\"file\" name=\"file\" accept=\".csv,.txt,text/csv\" required>"
                               "<button class=\"go\" type=\"submit\">导入</button></form>"
                               "<p class=\"hint\">列依次为证件号码、姓名、车牌号、原因、有效期至（或由标题行指明）；UTF-8 或 GBK 编码。"
                               "有一行有误则整个文件都不导入，并列出有误的行。文件不超过 30 KB，较大的名单请分成几个文件导入。</p></div></div>")
                    .arg(entryInputs(typed));
    body += QStringLiteral("<div class=\"card\"><div class=\"summary\"><form class=\"filter\" method=\"get\" action=\"/blocklist\">"
                           "<input type=\"search\" name=\"filter\" value=\"%1\" placeholder=\"%2\" aria-label=\"查找\">"
                           "<button class=\"go\" type=\"submit\">查找</button>%3</form><span>%4</span></div>")
                .arg(html(filter),
                     who.searchesByNumber() ? QStringLiteral("证件号码、姓名、车牌号或原因") : QStringLiteral("姓名、车牌号或原因"),
                     filter.isEmpty() ? QString() : QStringLiteral("<a class=\"button light\" href=\"/blocklist\">全部</a>"),
                     (filter.isEmpty() ? QStringLiteral("共%1条") : QStringLiteral("找到%1条")).arg(entries.size())
                         + (entries.size() > std::size_t(kShownAtMost) ? QStringLiteral("，显示前%1条，请用查找缩小范围").arg(kShownAtMost) : QString()));
    if (entries.empty()) {
        body += QStringLiteral("<p class=\"muted\">%1</p></div>").arg(filter.isEmpty() ? QStringLiteral("名单中还没有条目。") : QStringLiteral("没有符合条件的条目。"));
    } else {
        static const char *const headings[] = {"证件号码", "姓名", "车牌号", "原因", "有效期至", "添加人", "添加日期"};
        QString table = QStringLiteral("<div class=\"scroll\"><table class=\"results\"><thead><tr>");
        for (const char *h : headings)
            table += QStringLiteral("<th>%1</th>").arg(QString::fromUtf8(h));
        table += QStringLiteral("<th></th></tr></thead><tbody>");
        const QDate day = QDate::currentDate();
        for (std::size_t i = 0; i < entries.size() && i < std::size_t(kShownAtMost); ++i) {
            const BlockEntry &e = entries[i].entry;
            const QString cells[] = {who.certShown(e.Number), e.Name, e.Plate, e.Reason, lastDayShown(e), e.AddedBy, e.AddedOn};
            // Entries that no longer hold today are still listed, in the greyed expired style.
            table += blocklist::holdsOn(e, day) ? QStringLiteral("<tr>") : QStringLiteral("<tr class=\"expired\">");
            for (int c = 0; c < 7; ++c)
                table += QStringLiteral("<td data-label=\"%1\"%2>%3</td>")
                             .arg(QString::fromUtf8(headings[c]), c == 3 ? QStringLiteral(" class=\"reason\"") : QString(), html(cells[c]));
            // Both roles get a link to the entry page; only its label differs by role.
            table += QStringLiteral("<td><a href=\"/blocklist/%1\">%2</a></td></tr>").arg(e.id).arg(officer ? QStringLiteral("修改") : QStringLiteral("查看"));
        }
        body += table + QStringLiteral("</tbody></table></div></div>");
    }
    call.res.status = status;
    call.page(framedPage(who, kTitle, QStringLiteral("/blocklist"), body));
}

void BlocklistController::show(const Call &call)
{
    const Viewer &who = *call.who;
    // Removed entries answer 404 just as missing ones do, so neither page nor API shows them.
    const auto found = store_.find(std::stoll(call.req.matches[1].str()));
    if (!found || found->removed) {
        call.res.status = 404;
        if (call.api)
            return call.error(QStringLiteral("没有这条黑名单记录"));
        return call.page(messagePage(who, kTitle, QStringLiteral("没有这条黑名单记录，或已被删除。")));
    }
    if (call.api)
        return call.json(json(entryJson(who, *found)));
    const BlockEntry &e = found->entry;
    const QString added = QStringLiteral("<p class=\"hint\">%1 于 %2 添加，版本 %3</p>").arg(html(e.AddedBy), html(e.AddedOn)).arg(found->version);
    QString body = QStringLiteral("%1<h1>黑名单 <span class=\"muted\">#%2</span></h1>").arg(QString::fromUtf8(kStyle)).arg(e.id);
    // Officers get the edit form filled from the stored entry, plus a separate remove form;
    // viewers get a read-only list with the number masked.
    if (who.role == Role::Officer) {
        body += QStringLiteral("<div class=\"card\"><h2>修改</h2><form class=\"entry\" method=\"post\" action=\"/blocklist/%1\">%2"
                               "<div class=\"actions\"><button class=\"go\" type=\"submit\">保存</button>"
                               "<a class=\"button light\" href=\"/blocklist\">返回</a></div></form>%3</div>"
                               "<div class=\"card\"><h2>删除</h2><form method=\"post\" action=\"/blocklist/%1/remove\">"
                               "<p>删除后，各门岗下次取名单时不再按这条记录拦截。</p>"
                               "<button class=\"go danger\" type=\"submit\">删除这条记录</button></form></div>")
                    .arg(e.id)
                    .arg(entryInputs(e), added);
    } else {
        const QString rows[][2] = {{QStringLiteral("证件号码"), who.certShown(e.Number)}, {QStringLiteral("姓名"), e.Name},
                                   {QStringLiteral("车牌号"), e.Plate},                     {QStringLiteral("原因"), e.Reason},
                                   {QStringLiteral("有效期至"), lastDayShown(e)}};
        QString dl;
        for (const auto &r : rows)
            dl += QStringLiteral("<dt>%1</dt><dd>%2</dd>").arg(r[0], html(r[1]));
        body += QStringLiteral("<div class=\"card\"><dl class=\"visit\">%1</dl>%2</div><a class=\"button light\" href=\"/blocklist\">返回</a>")
                    .arg(dl, added);
    }
    call.page(framedPage(who, kTitle, QStringLiteral("/blocklist"), body));
}

void BlocklistController::add(const Call &call)
{
    if (!mayChange(call))
        return;
    // The adder and the date are set on the server, whatever the form carries.
    BlockEntry typed = typedEntry(call);
    typed.AddedBy = call.who->name;
    typed.AddedOn = today();
    SiteEntry stored;
    try {
        stored = store_.add(typed);
    } catch (const BadEntry &e) {
        if (call.api) {
            call.res.status = 400;
            return call.error(QString::fromStdString(e.what()));
        }
        return listPage(call, 400, QString(), QString::fromStdString(e.what()), {}, typed);
    }
    // The audit line records the stored entry, with its id and version, rather than the form as
    // typed.
    c_.audit(*call.who, call.req, "blocklist add",
             QStringLiteral("%1，%2，版本 %3").arg(key(stored.entry.id), described(stored.entry)).arg(stored.version));
    if (call.api)
        return call.json(json({{"entry", entryJson(*call.who, stored)}, {"version", stored.version}}));
    // The 303 makes the browser load the list with GET, so reloading the page does not post again.
    call.res.set_redirect(QStringLiteral("/blocklist?added=%1").arg(stored.entry.id).toStdString(), 303);
}

void BlocklistController::change(const Call &call)
{
    if (!mayChange(call))
        return;
    const qint64 id = std::stoll(call.req.matches[1].str());
    // The entry is read before the change, so the audit can list what differed.
    const auto before = store_.find(id);
    BlockEntry typed = typedEntry(call);
    typed.id = id;
    std::optional<SiteEntry> stored;
    // A 404 gets a plain message page; any other refusal redraws the edit form with the typed
    // values and the reason.
    auto refuse = [&](int status, const QString &why) {
        call.res.status = status;
        if (call.api)
            return call.error(why);
        if (status == 404)
            return call.page(messagePage(*call.who, kTitle, why));
        // The form again, as typed, with why it was not kept.
        const QString body = QStringLiteral("%1<h1>黑名单 <span class=\"muted\">#%2</span></h1>%3<div class=\"card\"><h2>修改</h2>"
                                            "<form class=\"entry\" method=\"post\" action=\"/blocklist/%2\">%4<div class=\"actions\">"
                                            "<button class=\"go\" type=\"submit\">保存</button><a class=\"button light\" href=\"/blocklist\">返回</a>"
                                            "</div></form></div>")
                                 .arg(QString::fromUtf8(kStyle))
                                 .arg(id)
                                 .arg(errorBox(why, {}), entryInputs(typed));
        call.page(framedPage(*call.who, kTitle, QStringLiteral("/blocklist"), body));
    };
    try {
        // A missing or removed entry is never passed to the store and leaves stored empty, which
        // leads to the 404 below.
        if (before && !before->removed)
            stored = store_.change(typed);
    } catch (const BadEntry &e) {
        return refuse(400, QString::fromStdString(e.what()));
    }
    if (!stored)
        return refuse(404, QStringLiteral("没有这条黑名单记录，或已被删除。"));
    c_.audit(*call.who, call.req, "blocklist change",
             QStringLiteral("%1，%2，版本 %3").arg(key(id), changes(before->entry, stored->entry)).arg(stored->version));
    if (call.api)
        return call.json(json({{"entry", entryJson(*call.who, *stored)}, {"version", stored->version}}));
    call.res.set_redirect(QStringLiteral("/blocklist?changed=%1").arg(id).toStdString(), 303);
}

void BlocklistController::remove(const Call &call)
{
    if (!mayChange(call))
        return;
    const qint64 id = std::stoll(call.req.matches[1].str());
    // The store hands back the removed entry, so the audit can describe what was deleted.
    const auto removed = store_.remove(id);
    if (!removed) {
        call.res.status = 404;
        const QString why = QStringLiteral("没有这条黑名单记录，或已被删除。");
        return call.api ? call.error(why) : call.page(messagePage(*call.who, kTitle, why));
    }
    c_.audit(*call.who, call.req, "blocklist remove",
             QStringLiteral("%1，%2，版本 %3").arg(key(id), described(removed->entry)).arg(removed->version));
    if (call.api)
        return call.json(json({{"id", id}, {"version", removed->version}}));
    call.res.set_redirect(QStringLiteral("/blocklist?removed=%1").arg(id).toStdString(), 303);
}

void BlocklistController::import(const Call &call)
{
    if (!mayChange(call))
        return;
    // On a page the list is redrawn with the error and the listed bad lines; through the API every
    // bad row goes out as a JSON array.
    auto refuse = [&](const QString &why, const QStringList &lines = {}, const QJsonArray &bad = {}) {
        if (!call.api)
            return listPage(call, 400, QString(), why, lines);
        call.res.status = 400;
        QJsonObject o{{"error", why}};
        if (!bad.isEmpty())
            o.insert("lines", bad);
        call.json(json(o));
    };
    if (!call.req.has_file("file"))
        return refuse(QStringLiteral("请选择要导入的 CSV 文件"));
    const httplib::MultipartFormData file = call.req.get_file_value("file");
    const QString fileName = QString::fromStdString(file.filename);
    blocklistcsv::Parsed parsed;
    try {
        // Parse errors that throw, such as for the file itself rather than single rows, are
        // refused with the exception's message.
        parsed = blocklistcsv::parse(QByteArray::fromStdString(file.content));
    } catch (const std::exception &e) {
        return refuse(QString::fromStdString(e.what()));
    }
    // One bad row refuses the whole file, and nothing is imported.
    if (!parsed.bad.empty()) {
        QJsonArray bad;
        for (const auto &b : parsed.bad)
            bad.append(QJsonObject{{"line", b.line}, {"why", b.why}});
        return refuse(QStringLiteral("文件中有%1行有误，没有导入任何记录：").arg(parsed.bad.size()), badLines(parsed.bad), bad);
    }
    if (parsed.good.empty())
        return refuse(QStringLiteral("文件中没有黑名单记录"));
    const QString day = today();
    // Every imported entry gets the importing user and one shared date.
    for (BlockEntry &e : parsed.good) {
        e.AddedBy = call.who->name;
        e.AddedOn = day;
    }
    // added counts new entries and listed counts rows already on the list, which are not added
    // twice.
    const Imported done = store_.import(parsed.good);
    c_.audit(*call.who, call.req, "blocklist import",
             QStringLiteral("文件 %1，导入%2条，%3条已在名单中，版本 %4").arg(fileName).arg(done.added).arg(done.listed).arg(done.version));
    if (call.api)
        return call.json(json({{"added", done.added}, {"listed", done.listed}, {"version", done.version}}));
    // Both counts travel in the redirect so that list() can build its notice.
    call.res.set_redirect(QStringLiteral("/blocklist?imported=%1&listed=%2").arg(done.added).arg(done.listed).toStdString(), 303);
}

} // namespace server::console
