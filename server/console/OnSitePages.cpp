/*
 * Renders one OnSiteView four ways: the console page, an A4 evacuation sheet, JSON and CSV. It
 * also supplies the page's content policy and script. byGate groups the view's visitors under
 * their gates, and the shared columns list, visitorHead and visitorRows keep the page and the
 * sheet to the same columns in the same order. isOverdue judges each visitor against the view's
 * local time, while isStale and staleText judge each gate's silence against its UTC time. The page
 * wraps everything that changes in the #live element, which the script fetches again and swaps in
 * place.
 */
#include "server/console/OnSitePages.h"

#include "data/VisitFields.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <map>

namespace server::console {

namespace {

using F = visitfields::Field;

QString labelOf(F field) { return visitfields::consoleLabel(field); }

const QString kOverdueMark = QStringLiteral("超时");

QString shownTime(const QDateTime &t) { return t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")); }

// A stored UTC time as local time; the text itself when it cannot be read.
QString localOf(const QString &utc)
{
    // Milliseconds are allowed in the stored text. A text that does not parse is shown as it is
    // rather than hidden.
    const QDateTime t = QDateTime::fromString(utc, Qt::ISODateWithMs);
    return t.isValid() ? shownTime(t.toLocalTime()) : utc;
}

// Picks the unit by size and truncates: 119 gives "119 秒", 120 gives "2 分钟", 7199 gives "119 分钟",
// 7200 gives "2 小时" and 172800 gives "2 天".
QString duration(qint64 seconds)
{
    if (seconds < 120)
        return QStringLiteral("%1 秒").arg(seconds);
    if (seconds < 2 * 3600)
        return QStringLiteral("%1 分钟").arg(seconds / 60);
    if (seconds < 2 * 86400)
        return QStringLiteral("%1 小时").arg(seconds / 3600);
    return QStringLiteral("%1 天").arg(seconds / 86400);
}

QString encoded(const QString &s) { return QString::fromLatin1(QUrl::toPercentEncoding(s)); }

// The query that keeps the page's gate filter on its print, CSV and gate links.
QString gateQuery(const QString &gate) { return gate.isEmpty() ? QString() : QStringLiteral("?gate=") + encoded(gate); }

// Names a blocklist match by the label of the field it matched on; any other value is shown as
// stored.
QString byText(const QString &by)
{
    if (by == QLatin1String("number"))
        return labelOf(F::DocNumber);
    if (by == QLatin1String("plate"))
        return labelOf(F::Plate);
    if (by == QLatin1String("name"))
        return labelOf(F::Name);
    return by;
}

// One gate's entry for the summary and its table. contact is null for a gate that has visitors in
// the view but no entry in view.gates.
struct GateRows {
    const GateContact *contact = nullptr;
    std::vector<const InsideVisit *> rows;
};

// The gates the view lists, by name, each with its visitors newest first.
std::map<QString, GateRows> byGate(const OnSiteView &view)
{
    // With a gate filter, only that gate's contact is taken, but every gate that view.inside names
    // is added whatever the filter. The pointers point into view, which must outlive the map, and
    // std::map gives every output the gates in name order.
    std::map<QString, GateRows> gates;
    for (const GateContact &g : view.gates)
        if (view.gate.isEmpty() || g.gate == view.gate)
            gates[g.gate].contact = &g;
    for (const InsideVisit &v : view.inside)
        gates[v.gate].rows.push_back(&v);
    return gates;
}

int overdueCount(const OnSiteView &view)
{
    int n = 0;
    // The bool adds one for each overdue visitor and zero otherwise.
    for (const InsideVisit &v : view.inside)
        n += isOverdue(v, view.now, view.overdueHours);
    return n;
}

// The columns of the evacuation list after its running number, in the page's and the print's order.
struct Column {
    F field;
    QString (*value)(const Viewer &, const InsideVisit &);
};

// Built once on first use. The captureless lambdas convert to the plain function pointers Column
// holds. Only the DocNumber column looks at the viewer, through certShown.
const std::vector<Column> &columns()
{
    static const std::vector<Column> list{
        {F::Name, [](const Viewer &, const InsideVisit &v) { return v.name; }},
        {F::Organisation, [](const Viewer &, const InsideVisit &v) { return v.organisation; }},
        {F::DocNumber, [](const Viewer &w, const InsideVisit &v) { return w.certShown(v.docNumber); }},
        {F::Plate, [](const Viewer &, const InsideVisit &v) { return v.plate; }},
        {F::Companions, [](const Viewer &, const InsideVisit &v) { return v.companions; }},
        {F::VisitedPerson, [](const Viewer &, const InsideVisit &v) { return v.visitedPerson; }},
        {F::Department, [](const Viewer &, const InsideVisit &v) { return v.department; }},
        {F::Arrival, [](const Viewer &, const InsideVisit &v) { return v.date + QLatin1Char(' ') + v.arrival; }},
    };
    return list;
}

// One gate's visitors as table rows: running number, the columns, then the overdue mark when
// the view marks any, then whatever `tail` adds (the print's tick box).
QString visitorRows(const Viewer &who, const OnSiteView &view, const GateRows &gate, const QString &tail)
{
    QString rows;
    int n = 0;
    for (const InsideVisit *v : gate.rows) {
        // The overdue class colours the row on screen and makes it bold on paper.
        const bool overdue = isOverdue(*v, view.now, view.overdueHours);
        rows += overdue ? QStringLiteral("<tr class=\"overdue\">") : QStringLiteral("<tr>");
        rows += QStringLiteral("<td class=\"num\" data-label=\"序号\">%1</td>").arg(++n);
        for (const Column &c : columns())
            rows += QStringLiteral("<td data-label=\"%1\">%2</td>").arg(labelOf(c.field), html(c.value(who, *v)));
        // The state cell appears only when an overdue limit is set. visitorHead uses the same
        // test, so rows and head have the same number of cells.
        if (view.overdueHours > 0)
            rows += QStringLiteral("<td data-label=\"状态\">%1</td>").arg(overdue ? kOverdueMark : QString());
        rows += tail + QStringLiteral("</tr>");
    }
    return rows;
}

QString visitorHead(const OnSiteView &view, const QString &tail)
{
    QString head = QStringLiteral("<tr><th class=\"num\">序号</th>");
    // The class c-<jsonKey> is what kPrintStyle's column widths select. The Arrival head gets its
    // own text because its cell holds both date and time.
    for (const Column &c : columns())
        head += QStringLiteral("<th class=\"c-%1\">%2</th>")
                    .arg(QLatin1String(visitfields::infoOf(c.field).jsonKey), c.field == F::Arrival ? QStringLiteral("到达时间") : labelOf(c.field));
    if (view.overdueHours > 0)
        head += QStringLiteral("<th class=\"c-state\">状态</th>");
    return head + tail + QStringLiteral("</tr>");
}

QString lastContactShown(const GateContact *g)
{
    // A missing contact entry, or one never contacted, reads as never contacted. Otherwise the
    // stored time is shown in local time.
    if (!g || !g->contacted)
        return QStringLiteral("从未联系");
    return localOf(g->lastContact);
}

// The warning under a gate whose list may be incomplete; empty otherwise.
QString staleWarning(const GateContact *g, const QDateTime &nowUtc)
{
    // A gate with no contact entry gets no warning here; the page's summary marks it as having no
    // account.
    if (!g || !isStale(*g, nowUtc))
        return {};
    return QStringLiteral("<div class=\"stale\">%1</div>").arg(html(staleText(*g, nowUtc)));
}

// Added to the console's style on 在场: the gates' states, overdue rows, the blocklist outcomes,
// and what a printer gets when the page itself is printed.
const char *const kOnSiteStyle = R"css(
.total{font-size:17px}
.total b{font-size:22px}
tr.overdue td{color:#b3261e;font-weight:600}
.stale{color:#8a4b00;background:#fff4e0;border:1px solid #f0cf99;border-radius:4px;padding:6px 10px;margin:6px 0 10px}
.fine{color:#1e7b34}
td.warn{color:#8a4b00;font-weight:600;white-space:normal}
h2{font-size:17px;margin:0 0 8px;display:flex;gap:12px;align-items:baseline;flex-wrap:wrap}
h2 .muted{font-size:14px;font-weight:normal}
.badge{display:inline-block;border-radius:10px;padding:0 9px;font-size:13px;color:#fff}
.badge.stopped{background:#b3261e}.badge.warned{background:#c77800}.badge.overridden{background:#4a5f7a}
#live-note{font-size:13px;margin:-6px 0 10px}
#live-note.offline{color:#b3261e;background:#fdecea;border:1px solid #f3c2bd;border-radius:4px;padding:6px 10px;font-weight:600}
@media print{
 header,.actions,#live-note,.events,nav.gates{display:none}
 body{background:#fff;font-size:11pt}
 main{max-width:none;padding:0}
 .card{border:0;padding:0;margin-bottom:10px}
 th,td{border:1px solid #555;padding:2px 4px}
 tr{break-inside:avoid}
 thead{display:table-header-group}
 tr.overdue td{color:#000}
}
@media (max-width:700px){
 table.results td.num{text-align:left}
 table.results td::before{font-weight:normal}
}
)css";

// The evacuation list on its own, for an A4 sheet.
const char *const kPrintStyle = R"css(
@page{size:A4 landscape;margin:10mm 10mm 12mm}
*{box-sizing:border-box}
body{margin:0;font:10.5pt/1.35 "Noto Sans CJK SC","Source Han Sans SC","Microsoft YaHei","PingFang SC","WenQuanYi Micro Hei",sans-serif;color:#000;background:#e9edf2}
.sheet{background:#fff;width:297mm;min-height:210mm;margin:12px auto;padding:10mm;box-shadow:0 1px 4px rgba(0,0,0,.25)}
.tools{display:flex;gap:10px;justify-content:center;padding:12px 0 0}
.tools a,.tools button{font:14px sans-serif;background:#1f5fa8;color:#fff;border:0;border-radius:4px;padding:7px 18px;text-decoration:none;cursor:pointer}
.tools a{background:#e6edf5;color:#1d3d63}
h1{font-size:16pt;margin:0 0 2mm}
.meta{display:flex;justify-content:space-between;flex-wrap:wrap;gap:2mm 8mm;border-bottom:0.6mm solid #000;padding-bottom:2mm;margin-bottom:3mm}
h2{font-size:12pt;margin:4mm 0 1.5mm}
.stale{border:0.4mm solid #000;padding:1mm 2mm;margin:1mm 0 2mm;font-weight:bold}
table{border-collapse:collapse;width:100%;table-layout:fixed}
th,td{border:0.25mm solid #333;padding:1mm 1.5mm;text-align:left;vertical-align:top;word-break:break-all}
th.num{width:5%}th.c-name{width:10%}th.c-organisation{width:11%}th.c-docNumber{width:16.5%}th.c-plate{width:9%}th.c-companions{width:7%}
th.c-visitedPerson{width:8%}th.c-department{width:8%}th.c-arrival{width:15.5%}th.c-state{width:5%}th.tick{width:5%}
th{background:#e8e8e8}
td.num,th.num{text-align:right;white-space:nowrap}
tr{break-inside:avoid}
thead{display:table-header-group}
tr.overdue td{font-weight:bold}
.none{color:#444}
@media print{body{background:#fff}.sheet{width:auto;min-height:0;margin:0;padding:0;box-shadow:none}.tools{display:none}}
)css";

QString scriptTag() { return QStringLiteral("<script src=\"/onsite.js\" defer></script>"); }

} // namespace

bool isOverdue(const InsideVisit &visit, const QDateTime &now, int hours)
{
    // A limit of zero or below turns the mark off for every visitor.
    if (hours <= 0)
        return false;
    const QDate date = QDate::fromString(visit.date, QStringLiteral("yyyy-MM-dd"));
    const QTime time = QTime::fromString(visit.arrival, QStringLiteral("HH:mm:ss"));
    if (!date.isValid() || !time.isValid())
        return false;
    // Date and arrival are read as local time and compared with the view's local now. Example:
    // with a limit of 8 and an arrival at 08:00:00, now 16:00:01 gives 28801 > 28800, so the
    // visitor is overdue; at exactly 16:00:00 they are not.
    return QDateTime(date, time).secsTo(now) > qint64(hours) * 3600;
}

std::optional<qint64> silentSeconds(const GateContact &gate, const QDateTime &nowUtc)
{
    if (!gate.contacted)
        return std::nullopt;
    const QDateTime last = QDateTime::fromString(gate.lastContact, Qt::ISODateWithMs);
    if (!last.isValid())
        return std::nullopt;
    // A contact stamped after now counts as zero silence rather than a negative one.
    return std::max<qint64>(0, last.secsTo(nowUtc));
}

bool isStale(const GateContact &gate, const QDateTime &nowUtc)
{
    const auto silent = silentSeconds(gate, nowUtc);
    // A gate is stale when there is no readable contact, or when its silence passes three
    // intervals. With a 30-second interval, 90 seconds of silence is fine and 91 is stale.
    return !silent || *silent > 3 * qint64(gate.intervalSeconds);
}

QString staleText(const GateContact &gate, const QDateTime &nowUtc)
{
    const auto silent = silentSeconds(gate, nowUtc);
    // No readable silence means either a stored time that cannot be read or no contact at all; the
    // two get different texts.
    if (!silent)
        return gate.contacted ? QStringLiteral("联系时间无法识别，名单可能不全") : QStringLiteral("从未联系，名单可能不全");
    return QStringLiteral("超过 %1未联系，名单可能不全").arg(duration(*silent));
}

// Unknown outcomes are shown as stored. On the page the same raw value also names the badge's
// class.
QString outcomeText(const QString &outcome)
{
    if (outcome == QLatin1String("stopped"))
        return QStringLiteral("拦截");
    if (outcome == QLatin1String("warned"))
        return QStringLiteral("提醒");
    if (outcome == QLatin1String("overridden"))
        return QStringLiteral("放行");
    return outcome;
}

QByteArray onSitePage(const Viewer &who, const OnSiteView &view)
{
    const auto gates = byGate(view);
    const QString query = gateQuery(view.gate);
    int stale = 0;
    QString summary;
    for (const auto &[name, g] : gates) {
        // A gate without a contact entry is never counted stale; its state cell reads no account
        // instead.
        const bool isStaleGate = g.contact && isStale(*g.contact, view.nowUtc);
        stale += isStaleGate;
        // Each gate's name links to the page filtered to that gate.
        summary += QStringLiteral("<tr><td data-label=\"门岗\"><a href=\"/onsite%1\">%2</a></td><td class=\"num\" data-label=\"在场\">%3</td>"
                                  "<td data-label=\"最后联系\">%4</td><td data-label=\"状态\" class=\"%5\">%6</td></tr>")
                       .arg(gateQuery(name), html(name))
                       .arg(g.rows.size())
                       .arg(html(lastContactShown(g.contact)), isStaleGate ? QStringLiteral("warn") : QStringLiteral("fine"),
                            isStaleGate ? html(staleText(*g.contact, view.nowUtc)) : g.contact ? QStringLiteral("正常") : QStringLiteral("无账号"));
    }
    const int overdue = overdueCount(view);
    QString body = QStringLiteral("<h1>在场%1</h1>").arg(view.gate.isEmpty() ? QString() : QStringLiteral(" <span class=\"muted\">%1</span>").arg(html(view.gate)));
    // The #live element opened here is closed at the end of the body. The script replaces only its
    // content, so the heading and this notice stay in place across fetches. data-refresh tells the
    // script how many seconds to wait.
    body += QStringLiteral("<div id=\"live-note\" class=\"muted\">每 %1 秒自动更新</div><div id=\"live\" data-refresh=\"%1\">").arg(kOnSiteRefreshSeconds);
    if (stale > 0)
        body += QStringLiteral("<div class=\"stale\">%1 个门岗的名单可能不全，见下表。</div>").arg(stale);
    // %6 appears twice and both are filled with the escaped gate query, so the print and CSV links
    // keep the filter.
    body += QStringLiteral("<div class=\"card\"><div class=\"summary\"><span class=\"total\">%1在场共 <b>%2</b> 人%3"
                           "<span class=\"muted\">（%4）</span></span><span class=\"actions\">%5"
                           "<a class=\"button\" href=\"/onsite/print%6\">打印疏散名单</a>"
                           "<a class=\"button light\" href=\"/onsite.csv%6\">导出 CSV</a></span></div>")
                .arg(view.gate.isEmpty() ? QString() : html(view.gate) + QLatin1Char(' '))
                .arg(view.inside.size())
                .arg(overdue > 0 ? QStringLiteral("，其中 <b class=\"overdue\">%1</b> 人超过 %2 小时").arg(overdue).arg(view.overdueHours) : QString(),
                     shownTime(view.now), view.gate.isEmpty() ? QString() : QStringLiteral("<a class=\"button light\" href=\"/onsite\">全部门岗</a>"),
                     html(query));
    // With no gates the summary card is closed here; the other branch closes the same card after
    // its table.
    body += gates.empty() ? QStringLiteral("<p class=\"muted\">还没有门岗账号，也没有门岗报来在场访客。</p></div>")
                          : QStringLiteral("<div class=\"scroll\"><table class=\"results\"><thead><tr><th>门岗</th><th class=\"num\">在场</th>"
                                           "<th>最后联系</th><th>状态</th></tr></thead><tbody>%1</tbody></table></div></div>")
                                .arg(summary);
    for (const auto &[name, g] : gates) {
        // Gates without visitors appear only in the summary, not with a table of their own.
        if (g.rows.empty())
            continue;
        body += QStringLiteral("<div class=\"card\"><h2>%1 <span class=\"muted\">在场 %2 人 · 最后联系 %3</span></h2>%4"
                               "<div class=\"scroll\"><table class=\"results\"><thead>%5</thead><tbody>%6</tbody></table></div></div>")
                    .arg(html(name))
                    .arg(g.rows.size())
                    .arg(html(lastContactShown(g.contact)), staleWarning(g.contact, view.nowUtc), visitorHead(view, QString()),
                         visitorRows(who, view, g, QString()));
    }
    if (view.inside.empty())
        body += QStringLiteral("<div class=\"card\"><p class=\"muted\">目前没有在场访客。</p></div>");

    // The gates' latest blocklist stops, warnings and overrides.
    QString events;
    for (const BlocklistEvent &e : view.events) {
        // The time is shown as stored, with the T of its ISO form replaced by a space. The site
        // flag tells whether the match came from the site-wide list or the gate's own.
        events += QStringLiteral("<tr><td data-label=\"时间\">%1</td><td data-label=\"门岗\">%2</td>"
                                 "<td data-label=\"结果\"><span class=\"badge %3\">%4</span></td><td data-label=\"依据\">%5</td>")
                      .arg(html(QString(e.at).replace(QLatin1Char('T'), QLatin1Char(' '))), html(e.gate), html(e.outcome), html(outcomeText(e.outcome)),
                           html(byText(e.by) + (e.site ? QStringLiteral("（全场名单）") : QStringLiteral("（本门岗名单）"))));
        events += QStringLiteral("<td data-label=\"%1\">%2</td><td data-label=\"%3\">%4</td><td data-label=\"%5\">%6</td>"
                                 "<td class=\"wrap\" data-label=\"名单原因\">%7</td><td class=\"wrap\" data-label=\"放行理由\">%8</td>"
                                 "<td data-label=\"值班员\">%9</td></tr>")
                      .arg(labelOf(F::Name), html(e.name), labelOf(F::DocNumber), html(who.certShown(e.docNumber)), labelOf(F::Plate), html(e.plate),
                           html(e.entryReason), html(e.reason), html(e.guard));
    }
    body += QStringLiteral("<div class=\"card events\"><h2>黑名单事件 <span class=\"muted\">各门岗最近 %1 条，最新的在前</span></h2>").arg(kBlocklistEventsShown);
    body += view.events.empty()
                ? QStringLiteral("<p class=\"muted\">没有黑名单事件。</p></div>")
                : QStringLiteral("<div class=\"scroll\"><table class=\"results\"><thead><tr><th>时间</th><th>门岗</th><th>结果</th><th>依据</th>"
                                 "<th>%1</th><th>%2</th><th>%3</th><th>名单原因</th><th>放行理由</th><th>值班员</th></tr></thead>"
                                 "<tbody>%4</tbody></table></div></div>")
                      .arg(labelOf(F::Name), labelOf(F::DocNumber), labelOf(F::Plate), events);
    // Closes #live. The style, the script tag and the no-script reload that follow go into the
    // head, outside what the script swaps. The no-script reload waits twice the script's interval
    // and applies only where scripts do not run.
    body += QStringLiteral("</div>");
    // Without scripts the page still comes again, the whole of it.
    const QString head = QStringLiteral("<style>%1</style>%2<noscript><meta http-equiv=\"refresh\" content=\"%3\"></noscript>")
                             .arg(QString::fromUtf8(kOnSiteStyle), scriptTag())
                             .arg(kOnSiteRefreshSeconds * 2);
    return framedPage(who, QStringLiteral("在场"), QStringLiteral("/onsite"), body, head);
}

QByteArray onSitePrintPage(const Viewer &who, const OnSiteView &view)
{
    const auto gates = byGate(view);
    // The sheet adds an empty tick column to each table, for checking people off by hand.
    const QString tick = QStringLiteral("<th class=\"tick\">核对</th>");
    QString sections;
    int stale = 0;
    for (const auto &[name, g] : gates) {
        const QString warning = staleWarning(g.contact, view.nowUtc);
        stale += !warning.isEmpty();
        // A gate with no visitors still gets a heading when it has a warning, so a silent gate is
        // not left off the sheet.
        if (g.rows.empty() && warning.isEmpty())
            continue;
        sections += QStringLiteral("<h2>%1 · 在场 %2 人 · 最后联系 %3</h2>%4").arg(html(name)).arg(g.rows.size()).arg(html(lastContactShown(g.contact)), warning);
        if (!g.rows.empty())
            sections += QStringLiteral("<table><thead>%1</thead><tbody>%2</tbody></table>")
                            .arg(visitorHead(view, tick), visitorRows(who, view, g, QStringLiteral("<td class=\"tick\"></td>")));
    }
    if (view.inside.empty())
        sections += QStringLiteral("<p class=\"none\">目前没有在场访客。</p>");
    const QString title = view.gate.isEmpty() ? QStringLiteral("疏散名单") : QStringLiteral("疏散名单 · %1").arg(view.gate);
    const int overdue = overdueCount(view);
    // The sheet is a whole document of its own rather than a framed console page, so only
    // kPrintStyle applies. The back link keeps the gate filter.
    const QString out =
        QStringLiteral("<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
                       "<title>%1 · 安保控制台</title><style>%2</style>%3</head><body>"
                       "<div class=\"tools\"><button type=\"button\" id=\"print\">打印</button><a href=\"/onsite%4\">返回在场</a></div>"
                       "<div class=\"sheet\"><h1>%1</h1><div class=\"meta\"><span>名单时间：<b>%5</b></span><span>在场共 <b>%6</b> 人%7</span>"
                       "<span>%8</span><span>打印人：%9</span></div>")
            .arg(html(title), QString::fromUtf8(kPrintStyle), scriptTag(), html(gateQuery(view.gate)), shownTime(view.now))
            .arg(view.inside.size())
            .arg(overdue > 0 ? QStringLiteral("，%1 人超时").arg(overdue) : QString(),
                 stale > 0 ? QStringLiteral("%1 个门岗名单可能不全").arg(stale) : QStringLiteral("各门岗联系正常"), html(who.name));
    return (out + sections + QStringLiteral("</div></body></html>\n")).toUtf8();
}

QByteArray onSiteJson(const Viewer &who, const OnSiteView &view)
{
    const auto gates = byGate(view);
    QJsonArray gateList;
    for (const auto &[name, g] : gates) {
        QJsonObject o{{"gate", name}, {"inside", int(g.rows.size())}, {"account", g.contact && g.contact->account}};
        // A gate without a contact entry is reported from a default-constructed GateContact, so
        // every gate object carries the same keys.
        const GateContact none;
        const GateContact &c = g.contact ? *g.contact : none;
        const auto silent = silentSeconds(c, view.nowUtc);
        o.insert("contacted", c.contacted);
        o.insert("lastContact", c.contacted ? QJsonValue(c.lastContact) : QJsonValue());
        o.insert("intervalSeconds", c.intervalSeconds);
        o.insert("silentSeconds", silent ? QJsonValue(double(*silent)) : QJsonValue());
        o.insert("stale", isStale(c, view.nowUtc));
        if (isStale(c, view.nowUtc))
            o.insert("staleText", staleText(c, view.nowUtc));
        gateList.append(o);
    }
    QJsonArray visitors;
    // Visitors are listed flat, each naming its gate. The document number passes through
    // certShown, as on the page.
    for (const InsideVisit &v : view.inside)
        visitors.append(QJsonObject{{"gate", v.gate},
                                    {"date", v.date},
                                    {"serial", v.serial},
                                    {"arrival", v.arrival},
                                    {"name", v.name},
                                    {"docNumber", who.certShown(v.docNumber)},
                                    {"plate", v.plate},
                                    {"companions", v.companions},
                                    {"visitedPerson", v.visitedPerson},
                                    {"department", v.department},
                                    {"organisation", v.organisation},
                                    {"overdue", isOverdue(v, view.now, view.overdueHours)}});
    QJsonArray events;
    for (const BlocklistEvent &e : view.events)
        events.append(QJsonObject{{"gate", e.gate},
                                  {"at", e.at},
                                  {"received", e.received},
                                  {"outcome", e.outcome},
                                  {"outcomeText", outcomeText(e.outcome)},
                                  {"by", e.by},
                                  {"site", e.site},
                                  {"entryReason", e.entryReason},
                                  {"reason", e.reason},
                                  {"guard", e.guard},
                                  {"visitor", QJsonObject{{"name", e.name}, {"docNumber", who.certShown(e.docNumber)}, {"plate", e.plate}}}});
    // now is local time in ISO form. gate is present only when the view is filtered.
    QJsonObject out{{"now", view.now.toString(Qt::ISODate)},
                    {"overdueHours", view.overdueHours},
                    {"total", int(view.inside.size())},
                    {"overdue", overdueCount(view)},
                    {"refreshSeconds", kOnSiteRefreshSeconds},
                    {"gates", gateList},
                    {"visitors", visitors},
                    {"blocklist", events}};
    if (!view.gate.isEmpty())
        out.insert("gate", view.gate);
    return QJsonDocument(out).toJson(QJsonDocument::Compact);
}

QByteArray onSiteCsv(const Viewer &who, const OnSiteView &view)
{
    // The CSV splits the page's arrival column: the date takes its place, and the arrival time,
    // serial and overdue mark follow at the end. Every cell goes through csvCell and every row
    // ends in CRLF.
    QStringList cells{csvCell(QStringLiteral("门岗"))};
    for (const Column &c : columns())
        cells << csvCell(c.field == F::Arrival ? labelOf(F::Date) : labelOf(c.field));
    cells << csvCell(labelOf(F::Arrival)) << csvCell(labelOf(F::Serial)) << csvCell(QStringLiteral("超时"));
    // The byte-order mark makes spreadsheets read the file as UTF-8, as the console's export.
    QByteArray out = "\xEF\xBB\xBF" + cells.join(QLatin1Char(',')).toUtf8() + "\r\n";
    for (const InsideVisit &v : view.inside) {
        cells = QStringList{csvCell(v.gate)};
        for (const Column &c : columns())
            cells << csvCell(c.field == F::Arrival ? v.date : c.value(who, v));
        cells << csvCell(v.arrival) << csvCell(v.serial) << csvCell(isOverdue(v, view.now, view.overdueHours) ? kOverdueMark : QString());
        out += cells.join(QLatin1Char(',')).toUtf8() + "\r\n";
    }
    return out;
}

const char *onSitePolicy()
{
    // script-src 'self' admits /onsite.js but no inline script. connect-src 'self' lets the script
    // fetch the page, and style-src allows the inline style blocks both pages carry.
    return "default-src 'none'; style-src 'unsafe-inline'; script-src 'self'; connect-src 'self'; form-action 'self'; "
           "frame-ancestors 'none'; base-uri 'none'";
}

QByteArray onSiteScript()
{
    // On the sheet the script wires the print button. On the live page it fetches the same URL
    // with refresh=1 added, swaps in the new #live content, and schedules the next fetch only
    // after the current one ends, so fetches never overlap. A redirected reply reloads the whole
    // page. A missing or zero data-refresh falls back to 3 seconds.
    return QByteArrayLiteral(R"js("use strict";
// 在场: the list is fetched again every few seconds and put in place of the old one; while the
// server cannot be reached the last list stays, with a notice saying since when.
(function () {
  var printButton = document.getElementById("print");
  if (printButton) printButton.addEventListener("click", function () { window.print(); });
  var live = document.getElementById("live");
  var note = document.getElementById("live-note");
  if (!live || !note) return;
  var seconds = Number(live.getAttribute("data-refresh")) || 3;
  var usual = note.textContent;
  var failedSince = null;
  function clock(d) { return d.toTimeString().slice(0, 8); }
  function offline() {
    if (!failedSince) failedSince = new Date();
    note.className = "offline";
    note.textContent = "自 " + clock(failedSince) + " 起无法连接服务器，以下是那时的名单，正在重试……";
  }
  function refresh() {
    var url = location.pathname + location.search + (location.search ? "&" : "?") + "refresh=1";
    fetch(url, {credentials: "same-origin", cache: "no-store"}).then(function (reply) {
      if (reply.redirected) { location.reload(); return null; } // signed out: to the log-in page
      if (!reply.ok) throw new Error(String(reply.status));
      return reply.text();
    }).then(function (text) {
      if (text === null) return;
      var fresh = new DOMParser().parseFromString(text, "text/html").getElementById("live");
      if (!fresh) throw new Error("no list");
      live.innerHTML = fresh.innerHTML;
      failedSince = null;
      note.className = "muted";
      note.textContent = usual;
    }).catch(offline).then(function () { setTimeout(refresh, seconds * 1000); });
  }
  setTimeout(refresh, seconds * 1000);
})();
)js");
}

} // namespace server::console
