/*
 * Builds the console's HTML pages, CSV export lines and JSON answers from stored visits, passing
 * masked slots through Viewer::certShown so each viewer sees only what their role allows.
 * slotFields() is computed once from the field table and supplies the labels, masking flags and
 * JSON keys for all three output forms. page() wraps every HTML body in the shared header, style
 * sheet and footer; the navigation and logout form appear only when a viewer is given. Viewer's
 * gate methods translate between gate addresses and the names in gateNames, so pages group, show
 * and link gates consistently. Search pages and search JSON share kPerPage and the same page-count
 * formula.
 */
#include "server/console/ConsolePages.h"

#include "data/CsvText.h"
#include "data/PersonalData.h"
#include "data/VisitFields.h"
#include "data/VisitRecord.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <array>

namespace server::console {

namespace {

// The fifteen uploaded values in slot order, as the field table names them on the console.
struct SlotField {
    QString label;   // on pages and as the CSV's heading
    // Key under which visitObject puts this slot's value in JSON answers.
    QString jsonKey;
    bool masked;     // a document number: shown as the viewer may see it
};

// Built on first call by a function-local static, which C++ initialises once even across threads.
// Entry i is the field that visitfields::atUploadSlot(i) maps to upload slot i, so index it by
// upload slot, not by field enum value.
const std::array<SlotField, visit::SlotCount> &slotFields()
{
    static const std::array<SlotField, visit::SlotCount> fields = [] {
        std::array<SlotField, visit::SlotCount> f;
        for (int slot = 0; slot < visit::SlotCount; ++slot) {
            const visitfields::Field field = visitfields::atUploadSlot(slot);
            const auto &row = visitfields::kFields[std::size_t(field)];
            f[std::size_t(slot)] = {visitfields::consoleLabel(field), QLatin1String(row.jsonKey), row.masked};
        }
        return f;
    }();
    return fields;
}

// The slot must lie in [0, visit::SlotCount); std::array's operator[] does no range check.
const QString &label(int slot) { return slotFields()[std::size_t(slot)].label; }

// A stored value as `who` may see it.
QString shown(const Viewer &who, const StoredVisit &v, int slot)
{
    // An officer gets a masked slot exactly as stored and other roles get a starred copy. Unmasked
    // slots pass through unchanged, and escaping is left to the caller.
    return slotFields()[std::size_t(slot)].masked ? who.certShown(v.values[slot]) : v.values[slot];
}

// Served with every page; no outside fonts, scripts or style sheets.
const char *const kStyle = R"css(
*{box-sizing:border-box}
body{margin:0;font:15px/1.5 "Noto Sans CJK SC","Source Han Sans SC","Microsoft YaHei","PingFang SC","WenQuanYi Micro Hei",sans-serif;color:#1d2733;background:#f3f5f8}
header{background:#1f3a5f;color:#fff;display:flex;flex-wrap:wrap;align-items:center;gap:4px 20px;padding:8px 20px}
header .brand{font-weight:bold;font-size:17px;margin-right:12px}
header nav a{color:#fff;text-decoration:none;padding:6px 12px;border-radius:4px}
header nav a.on,header nav a:hover{background:#35557f}
header .who{margin-left:auto;display:flex;align-items:center;gap:10px;font-size:14px}
header .who form{margin:0}
header button{background:transparent;color:#fff;border:1px solid #8ea6c6;border-radius:4px;padding:3px 10px;font:inherit;cursor:pointer}
main{max-width:1320px;margin:0 auto;padding:16px 20px}
h1{font-size:20px;margin:4px 0 14px}
.card{background:#fff;border:1px solid #d8dee6;border-radius:6px;padding:14px 16px;margin-bottom:16px}
.scroll{overflow-x:auto}
table{border-collapse:collapse;width:100%;background:#fff}
th,td{border-bottom:1px solid #e3e7ed;padding:6px 8px;text-align:left;white-space:nowrap}
th{background:#eef2f7;font-weight:600}
tbody tr:nth-child(even){background:#f9fafc}
td.num,th.num{text-align:right}
td.wrap{white-space:pre-wrap;word-break:break-all}
a{color:#1d5fa8}
form.search{display:grid;grid-template-columns:repeat(auto-fill,minmax(200px,1fr));gap:10px 16px;align-items:end}
label{display:flex;flex-direction:column;font-size:13px;color:#4a5868;gap:3px}
label.check{flex-direction:row;align-items:center;gap:6px;font-size:14px;color:#1d2733}
input,select{font:inherit;padding:5px 8px;border:1px solid #b8c3d0;border-radius:4px;background:#fff;min-width:0}
button.go,.button{background:#1f5fa8;color:#fff;border:0;border-radius:4px;padding:7px 18px;font:inherit;cursor:pointer;text-decoration:none;display:inline-block}
.button.light{background:#e6edf5;color:#1d3d63}
.actions{display:flex;gap:10px;flex-wrap:wrap}
.summary{display:flex;justify-content:space-between;flex-wrap:wrap;gap:8px;margin:4px 0 10px}
.pages{display:flex;flex-wrap:wrap;gap:4px;margin-top:12px}
.pages a,.pages span{padding:3px 10px;border:1px solid #c8d2de;border-radius:4px;text-decoration:none;background:#fff}
.pages span.on{background:#1f5fa8;color:#fff;border-color:#1f5fa8}
.error{color:#b3261e;background:#fdecea;border:1px solid #f3c2bd;border-radius:4px;padding:8px 12px;margin-bottom:12px}
.muted{color:#6b7785}
dl.visit{display:grid;grid-template-columns:max-content 1fr;gap:6px 18px;margin:0}
dl.visit dt{color:#4a5868}
dl.visit dd{margin:0;white-space:pre-wrap;word-break:break-all}
.login{max-width:360px;margin:10vh auto}
footer{max-width:1320px;margin:0 auto;padding:4px 20px 20px;font-size:13px}
@media print{footer{display:none}}
.login form{display:flex;flex-direction:column;gap:12px}
@media (max-width:700px){
 header{padding:8px 12px}
 header .who{margin-left:0}
 main{padding:12px}
 table.results thead{display:none}
 table.results tr{display:block;border-bottom:1px solid #d8dee6;padding:6px 0}
 table.results td{display:flex;gap:10px;border:0;padding:2px 4px;white-space:normal}
 table.results td::before{content:attr(data-label);color:#6b7785;min-width:5.5em}
 dl.visit{grid-template-columns:1fr}
 dl.visit dt{margin-top:6px}
}
)css";

// Only the title is escaped here; body and head are inserted as given, so callers must escape
// their own content. The three-argument arg() replaces %1 to %3 in a single pass, so a percent
// sign inside the title or style sheet is not taken as a placeholder.
QString page(const QString &title, const Viewer *who, const QString &current, const QString &body, const QString &head = QString())
{
    QString out = QStringLiteral("<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
                                 "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
                                 "<title>%1 · 安保控制台</title><style>%2</style>%3</head><body><header>"
                                 "<span class=\"brand\">门卫来访 · 安保控制台</span>")
                      .arg(html(title), QString::fromUtf8(kStyle), head);
    if (who) {
        // Marks the entry whose path equals current with class "on". An empty current, as
        // visitPage passes, highlights no tab.
        auto link = [&](const char *path, const char *text) {
            return QStringLiteral("<a href=\"%1\"%2>%3</a>")
                .arg(QLatin1String(path), current == QLatin1String(path) ? QStringLiteral(" class=\"on\"") : QString(),
                     QString::fromUtf8(text));
        };
        const QString nav = link("/today", "今日") + link("/search", "查询") + link("/onsite", "在场") + link("/blocklist", "黑名单")
            + link("/invitations", "预约") + link("/stats", "统计");
        // Officer and Host have their own titles; any other role falls through to the third one.
        out += QStringLiteral("<nav>%1</nav><div class=\"who\"><span>%2（%3）</span>"
                              "<form method=\"post\" action=\"/logout\"><button type=\"submit\">退出</button></form></div>")
                   .arg(nav, html(who->name),
                        who->role == Role::Officer ? QStringLiteral("安保主管")
                                                   : who->role == Role::Host ? QStringLiteral("接待人") : QStringLiteral("查看员"));
    }
    // The footer below is added only for a signed-in viewer, so the login page has neither
    // navigation nor guide link.
    out += QStringLiteral("</header><main>") + body + QStringLiteral("</main>");
    if (who)
        out += QStringLiteral("<footer><a href=\"/guide\">使用说明</a></footer>");
    return out + QStringLiteral("</body></html>\n");
}

// Only value is escaped, which keeps user input inside the value attribute. Label, name and type
// are inserted as given, so callers pass fixed literals for them.
QString fieldInput(const char *label, const char *name, const QString &value, const char *type = "text")
{
    return QStringLiteral("<label>%1<input type=\"%2\" name=\"%3\" value=\"%4\"></label>")
        .arg(QString::fromUtf8(label), QLatin1String(type), QLatin1String(name), html(value));
}

// A timestamp that parses as ISO with milliseconds is shown in the server's local time zone, to
// the second. A value that does not parse is shown as stored, so it still appears.
QString receivedShown(const QString &utc)
{
    const QDateTime t = QDateTime::fromString(utc, Qt::ISODateWithMs);
    return t.isValid() ? t.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : utc;
}

// For query-string values: QUrl::toPercentEncoding yields ASCII only, so reading it back as
// Latin-1 loses nothing.
QString encoded(const QString &s) { return QString::fromLatin1(QUrl::toPercentEncoding(s)); }

} // namespace

// toHtmlEscaped covers <, >, & and the double quote; adding the single quote lets values sit in
// attributes quoted with either mark.
QString html(const QString &text) { return text.toHtmlEscaped().replace(QLatin1Char('\''), QStringLiteral("&#39;")); }

// After csvtext::inert, every cell is quoted and inner quotes are doubled, so a"b becomes "a""b".
// Commas and line breaks therefore stay inside one cell.
QString csvCell(const QString &text)
{
    QString v = csvtext::inert(text);
    return QLatin1Char('"') + v.replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
}

// Falls back to the address itself when there is no map or no entry for it, so callers always get
// something to show.
QString Viewer::gateName(const QString &address) const
{
    if (gateNames) {
        auto it = gateNames->find(address);
        if (it != gateNames->end())
            return it->second;
    }
    return address;
}

// Returns the other spellings of one gate, not the gate itself: its name if that differs, plus
// every other address mapped to the same name. With A and B both named North, gate A gives [North,
// B]. Passing North itself gives [A, B], because gateName leaves a non-address unchanged.
QStringList Viewer::sameGate(const QString &gate) const
{
    QStringList same;
    if (!gateNames || gate.isEmpty())
        return same;
    const QString name = gateName(gate);
    if (name != gate)
        same << name;
    for (const auto &[address, named] : *gateNames)
        if (named == name && address != gate)
            same << address;
    return same;
}

// The inverse of gateName. A string that is already an address key comes back unchanged; otherwise
// it returns the first address, in map iteration order, whose name matches. Unknown strings come
// back unchanged.
QString Viewer::gateKey(const QString &gate) const
{
    if (gateNames && !gateNames->count(gate))
        for (const auto &[address, named] : *gateNames)
            if (named == gate)
                return address;
    return gate;
}

QString Viewer::certShown(const QString &code) const
{
    if (role == Role::Officer)
        return code;
    // The desk's rule keeps 2 at each end of a short number, most of one of 4 or 5 characters:
    // below 8, a quarter at each end, so a viewer never sees more than half of it.
    if (code.size() >= 8)
        return personal::maskCertCode(code);
    // Worked example: a 6-character code keeps 1 at each end and stars 4, so ab1234 becomes
    // a****4. Codes of 3 characters or fewer keep 0 and show only stars.
    const int kept = int(code.size()) / 4;
    return code.left(kept) + QString(code.size() - 2 * kept, QLatin1Char('*')) + code.right(kept);
}

// searchPage leaves out the document-number input for every other role.
bool Viewer::searchesByNumber() const { return role == Role::Officer; }

// Only non-empty fields are added, prefix only when set, and page only above 1, so page-1 links
// match the bare form. Name Li on page 3 gives name=Li&page=3. Values are percent-encoded, but the
// result is not HTML-escaped, so callers apply html() before putting it in an href.
QString SearchForm::query(int at) const
{
    QStringList parts;
    auto add = [&](const char *key, const QString &value) {
        if (!value.isEmpty())
            parts << QLatin1String(key) + QLatin1Char('=') + encoded(value);
    };
    add("from", from);
    add("to", to);
    add("gate", gate);
    add("name", name);
    if (prefix)
        parts << QStringLiteral("prefix=1");
    add("cert", cert);
    add("plate", plate);
    if (at > 1)
        parts << QStringLiteral("page=%1").arg(at);
    return parts.join(QLatin1Char('&'));
}

// Each option's value is the escaped gate key and its text is the display name. The leading empty
// option stands for all gates, and the option equal to current is preselected.
QString gateSelectOptions(const Viewer &who, const QStringList &gates, const QString &current)
{
    QString options = QStringLiteral("<option value=\"\">全部门岗</option>");
    for (const QString &g : gates)
        options += QStringLiteral("<option value=\"%1\"%2>%3</option>")
                       .arg(html(g), g == current ? QStringLiteral(" selected") : QString(), html(who.gateName(g)));
    return options;
}

// Passes no viewer to page(), so the page has no navigation or logout. After an error only the
// name is refilled; the password field always starts empty.
QByteArray loginPage(const QString &error, const QString &name)
{
    QString body = QStringLiteral("<div class=\"card login\"><h1>登录</h1>");
    if (!error.isEmpty())
        body += QStringLiteral("<div class=\"error\">%1</div>").arg(html(error));
    body += QStringLiteral("<form method=\"post\" action=\"/login\">%1%2<button class=\"go\" type=\"submit\">登录</button></form></div>")
                .arg(fieldInput("用户名", "name", name), fieldInput("密码", "password", QString(), "password"));
    return page(QStringLiteral("登录"), nullptr, QString(), body).toUtf8();
}

// Rows are gates and columns are only the hours that appear in byHour. A gate with no count in a
// given hour gets an empty cell, not 0.
QByteArray todayPage(const Viewer &who, const QDate &day, const std::vector<HourCount> &hours)
{
    // Gates down, hours across; only the hours in which someone came.
    std::map<QString, std::map<int, long long>> byGate;
    std::map<int, long long> byHour;
    long long total = 0;
    // operator[] creates an empty row for every named gate, so gates with no visits today still
    // appear, with a sum of 0.
    if (who.gateNames)
        for (const auto &g : *who.gateNames)
            byGate[g.first];
    for (const HourCount &h : hours) {
        // gateKey turns a reported name into its address, so counts filed under a gate's name and
        // under its address end up in one row.
        byGate[who.gateKey(h.gate)][h.hour] += h.count;
        byHour[h.hour] += h.count;
        total += h.count;
    }
    const QString dayText = day.toString(Qt::ISODate);
    QString head = QStringLiteral("<tr><th>门岗</th><th class=\"num\">合计</th>");
    for (const auto &h : byHour)
        head += QStringLiteral("<th class=\"num\">%1时</th>").arg(h.first, 2, 10, QLatin1Char('0'));
    head += QStringLiteral("</tr>");
    QString rows;
    for (const auto &[gate, counts] : byGate) {
        long long sum = 0;
        for (const auto &c : counts)
            sum += c.second;
        // Each gate's row links to that day's search narrowed to the gate. Inside HTML the
        // separators are written as &amp;, and the gate is percent-encoded for the URL.
        rows += QStringLiteral("<tr><td><a href=\"/search?from=%1&amp;to=%1&amp;gate=%2\">%3</a></td><td class=\"num\">%4</td>")
                    .arg(dayText, encoded(gate), html(who.gateName(gate)))
                    .arg(sum);
        for (const auto &h : byHour) {
            auto it = counts.find(h.first);
            rows += QStringLiteral("<td class=\"num\">%1</td>").arg(it == counts.end() ? QString() : QString::number(it->second));
        }
        rows += QStringLiteral("</tr>");
    }
    rows += QStringLiteral("<tr><th>全部</th><th class=\"num\">%1</th>").arg(total);
    for (const auto &h : byHour)
        rows += QStringLiteral("<th class=\"num\">%1</th>").arg(h.second);
    rows += QStringLiteral("</tr>");
    const QString body = QStringLiteral("<h1>今日来访 <span class=\"muted\">%1</span></h1>"
                                        "<div class=\"card\"><div class=\"summary\"><span>今日共 <b>%2</b> 人次来访</span>"
                                        "<a class=\"button light\" href=\"/search?from=%1&amp;to=%1\">查看今日全部来访</a></div>"
                                        "<div class=\"scroll\"><table><thead>%3</thead><tbody>%4</tbody></table></div></div>")
                             .arg(dayText)
                             .arg(total)
                             .arg(head, rows);
    return page(QStringLiteral("今日"), &who, QStringLiteral("/today"), body).toUtf8();
}

// The search form is always shown. When form.error is set, the error replaces the summary and
// results.
QByteArray searchPage(const Viewer &who, const SearchForm &form, const Results &results, const QStringList &gates)
{
    const QString gateOptions = gateSelectOptions(who, gates, form.gate);
    QString body = QStringLiteral("<h1>查询</h1><div class=\"card\"><form class=\"search\" method=\"get\" action=\"/search\">"
                                  "%1%2<label>门岗<select name=\"gate\">%3</select></label>%4"
                                  "<label class=\"check\"><input type=\"checkbox\" name=\"prefix\" value=\"1\"%5>姓名按开头查找</label>"
                                  "%6%7<div class=\"actions\"><button class=\"go\" type=\"submit\">查询</button>"
                                  "<a class=\"button light\" href=\"/export.csv?%8\">导出 CSV</a></div></form></div>")
                       .arg(fieldInput("起始日期", "from", form.from, "date"), fieldInput("截止日期", "to", form.to, "date"), gateOptions,
                            fieldInput("访客姓名", "name", form.name), form.prefix ? QStringLiteral(" checked") : QString(),
                            who.searchesByNumber() ? fieldInput("证件号码", "cert", form.cert) : QString(), fieldInput("车牌号", "plate", form.plate),
                            html(form.query(1)));
    if (!form.error.isEmpty())
        return page(QStringLiteral("查询"), &who, QStringLiteral("/search"), body + QStringLiteral("<div class=\"error\">%1</div>").arg(html(form.error))).toUtf8();

    // Ceiling division with a floor of 1: with 20 per page, 45 results give 3 pages and 0 results
    // give 1, so the summary reads 1 / 1.
    const long long pages = std::max<long long>(1, (results.total + kPerPage - 1) / kPerPage);
    body += QStringLiteral("<div class=\"card\"><div class=\"summary\"><span>共 <b>%1</b> 条，第 %2 / %3 页，每页 %4 条，最新的在前</span></div>")
                .arg(results.total)
                .arg(form.page)
                .arg(pages)
                .arg(kPerPage);
    // Closes the card div opened by the summary above before returning.
    if (results.visits.empty()) {
        body += QStringLiteral("<p class=\"muted\">没有符合条件的来访。</p></div>");
        return page(QStringLiteral("查询"), &who, QStringLiteral("/search"), body).toUtf8();
    }
    // The table shows this subset of slots; visitPage shows all of them.
    const int columns[] = {visit::Date, visit::Arrival, visit::Leaving, visit::Name, visit::DocNumber, visit::Plate,
                         visit::Organisation, visit::VisitedPerson};
    QString table = QStringLiteral("<div class=\"scroll\"><table class=\"results\"><thead><tr>");
    for (int slot : columns)
        table += QStringLiteral("<th>%1</th>").arg(label(slot));
    table += QStringLiteral("<th>门岗</th><th></th></tr></thead><tbody>");
    for (const StoredVisit &v : results.visits) {
        table += QStringLiteral("<tr>");
        for (int slot : columns)
            table += QStringLiteral("<td data-label=\"%1\">%2</td>").arg(label(slot), html(shown(who, v, slot)));
        table += QStringLiteral("<td data-label=\"门岗\">%1</td><td><a href=\"/visit/%2\">查看</a></td></tr>")
                     .arg(html(who.gateName(v.gate)), html(v.id));
    }
    table += QStringLiteral("</tbody></table></div>");
    // Page links: the first, the last and a few around the current one.
    QString links;
    // Example with 20 pages and current page 10: links appear for 1, then …, then 7 to 13, then …,
    // then 20. An ellipsis is written only at positions 2 and pages-1, so skipped runs collapse
    // into one mark each.
    for (long long p = 1; p <= pages; ++p) {
        if (p != 1 && p != pages && std::abs(p - form.page) > 3) {
            if (p == 2 || p == pages - 1)
                links += QStringLiteral("<span>…</span>");
            continue;
        }
        // The current page is a plain span rather than a link.
        links += p == form.page ? QStringLiteral("<span class=\"on\">%1</span>").arg(p)
                                : QStringLiteral("<a href=\"/search?%1\">%2</a>").arg(html(form.query(int(p)))).arg(p);
    }
    body += table + QStringLiteral("<nav class=\"pages\">%1</nav></div>").arg(links);
    return page(QStringLiteral("查询"), &who, QStringLiteral("/search"), body).toUtf8();
}

// Lists every slot, masked per viewer, followed by the gate's name with the sender in parentheses
// and the received time. The back button searches the visit's own date.
QByteArray visitPage(const Viewer &who, const StoredVisit &v)
{
    QString rows;
    for (int slot = 0; slot < visit::SlotCount; ++slot)
        rows += QStringLiteral("<dt>%1</dt><dd>%2</dd>").arg(label(slot), html(shown(who, v, slot)));
    rows += QStringLiteral("<dt>门岗</dt><dd>%1（%2）</dd><dt>接收时间</dt><dd>%3</dd>")
                .arg(html(who.gateName(v.gate)), html(v.sender), html(receivedShown(v.received)));
    const QString body = QStringLiteral("<h1>来访记录 <span class=\"muted\">%1</span></h1><div class=\"card\"><dl class=\"visit\">%2</dl></div>"
                                        "<a class=\"button light\" href=\"/search?from=%3&amp;to=%3\">返回查询</a>")
                             .arg(html(v.values[visit::Serial]), rows, html(v.values[visit::Date]));
    return page(QStringLiteral("来访记录"), &who, QString(), body).toUtf8();
}

// Lets other files reuse the shared frame; body and head are inserted unescaped.
QByteArray framedPage(const Viewer &who, const QString &title, const QString &current, const QString &body, const QString &head)
{
    return page(title, &who, current, body, head).toUtf8();
}

// Both the title and the message are escaped, and the message is shown in the error box.
QByteArray messagePage(const Viewer &who, const QString &title, const QString &message)
{
    return page(title, &who, QString(), QStringLiteral("<h1>%1</h1><div class=\"error\">%2</div>").arg(html(title), html(message))).toUtf8();
}

// Column order must match csvLine: the SlotCount slots, then gate name, gate address and received
// time.
QByteArray csvHeader()
{
    QStringList cells;
    for (const SlotField &f : slotFields())
        cells << csvCell(f.label);
    cells << csvCell(QStringLiteral("门岗")) << csvCell(QStringLiteral("门岗地址")) << csvCell(QStringLiteral("接收时间"));
    // The byte-order mark makes spreadsheets read the file as UTF-8.
    return "\xEF\xBB\xBF" + cells.join(QLatin1Char(',')).toUtf8() + "\r\n";
}

// Values are masked per viewer as on pages, and each line ends in CRLF like the header.
QByteArray csvLine(const Viewer &who, const StoredVisit &v)
{
    QStringList cells;
    for (int slot = 0; slot < visit::SlotCount; ++slot)
        cells << csvCell(shown(who, v, slot));
    cells << csvCell(who.gateName(v.gate)) << csvCell(v.gate) << csvCell(receivedShown(v.received));
    return cells.join(QLatin1Char(',')).toUtf8() + "\r\n";
}

namespace {

// toLongLong yields 0 for an id that is not numeric. Slot keys come from the field table, and
// masking matches the HTML pages.
QJsonObject visitObject(const Viewer &who, const StoredVisit &v)
{
    QJsonObject o{{"id", v.id.toLongLong()}};
    for (int slot = 0; slot < visit::SlotCount; ++slot)
        o.insert(slotFields()[std::size_t(slot)].jsonKey, shown(who, v, slot));
    o.insert("gate", v.gate);
    o.insert("gateName", who.gateName(v.gate));
    o.insert("sender", v.sender);
    o.insert("received", v.received);
    return o;
}

// Compact form, with no whitespace between tokens.
QByteArray json(const QJsonObject &o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

} // namespace

QByteArray visitJson(const Viewer &who, const StoredVisit &v) { return json(visitObject(who, v)); }

// The page count uses the same formula as searchPage, and page echoes the requested form.page.
QByteArray resultsJson(const Viewer &who, const SearchForm &form, const Results &results)
{
    QJsonArray visits;
    for (const StoredVisit &v : results.visits)
        visits.append(visitObject(who, v));
    return json({{"total", results.total},
                 {"page", form.page},
                 {"perPage", kPerPage},
                 {"pages", std::max<long long>(1, (results.total + kPerPage - 1) / kPerPage)},
                 {"visits", visits}});
}

// Unlike todayPage, rows are emitted per reported gate without merging through gateKey, and gates
// with no visits are not added.
QByteArray todayJson(const Viewer &who, const QDate &day, const std::vector<HourCount> &hours)
{
    QJsonArray rows;
    long long total = 0;
    for (const HourCount &h : hours) {
        rows.append(QJsonObject{{"gate", h.gate}, {"gateName", who.gateName(h.gate)}, {"hour", h.hour}, {"count", h.count}});
        total += h.count;
    }
    return json({{"date", day.toString(Qt::ISODate)}, {"total", total}, {"hours", rows}});
}

} // namespace server::console
