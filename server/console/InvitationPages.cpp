/*
 * Builds the invitation area's pages and JSON, reads invitations from forms and CSV files, and
 * draws a pass's QR code as SVG. The list and detail pages share helpers for fields, state badges,
 * forms and message boxes, and both go out through framedPage; the pass page is a standalone
 * printable A5 sheet. The viewer's role decides what is shown: a viewer gets masked numbers and
 * codes and no forms, a host may change only the uncancelled invitations they created, and an
 * officer may change any uncancelled one. invitationFromFields turns named fields into an
 * Invitation, and readInvitationCsv maps a header row onto those same fields for every line,
 * collecting refused lines instead of stopping at the first.
 */
#include "server/console/InvitationPages.h"

#include "data/BlocklistCsv.h"
#include "platform/QrCode.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <algorithm>
#include <array>
#include <map>
#include <optional>

namespace server::console {

namespace {

const QString kTitle = QStringLiteral("预约访客");
// Upper bound on a party, used both by the form's number input and by lineProblem.
constexpr int kPartyMost = 99;
constexpr int kQrMillimetres = 48; // printed; a phone or a gate's scanner reads it from a hand's length

// What this area adds to the console's style.
const char *const kStyle = R"css(<style>
form.entry{display:grid;grid-template-columns:repeat(auto-fill,minmax(180px,1fr));gap:10px 16px;align-items:end}
form.entry label.wide{grid-column:span 2}
form.import{display:flex;flex-wrap:wrap;gap:10px 16px;align-items:center}
form.filter{display:flex;flex-wrap:wrap;gap:10px;align-items:center;margin:0}
form.filter input[type=search]{width:20em}
h2{font-size:16px;margin:0 0 10px}
.done{color:#1e5b2e;background:#e7f5ea;border:1px solid #b7dfc0;border-radius:4px;padding:8px 12px;margin-bottom:12px}
.error ul{margin:6px 0 0;padding-left:1.4em}
.hint{font-size:13px;color:#6b7785;margin:8px 0 0}
.state{display:inline-block;border-radius:3px;padding:0 6px;font-size:13px;border:1px solid #c8d2de;background:#eef2f7;color:#1d3d63}
.state.arrived{background:#e7f5ea;border-color:#b7dfc0;color:#1e5b2e}
.state.left{background:#f3f5f8;color:#4a5868}
.state.cancelled,.state.noshow{background:#f6f6f6;color:#8a94a0;border-color:#dde2e8}
.conflict{display:inline-block;border-radius:3px;padding:0 6px;font-size:13px;background:#b3261e;color:#fff;margin-left:4px}
tr.cancelled td{color:#8a94a0}
td.code,dd.code{font-family:"DejaVu Sans Mono",monospace;letter-spacing:.04em}
button.danger{background:#b3261e}
.twocol{display:grid;grid-template-columns:3fr 2fr;gap:0 16px}
.conflicts{border-color:#f3c2bd;background:#fffafa}
.conflicts h2{color:#b3261e}
tr.repeat td{color:#b3261e}
@media (max-width:900px){.twocol{grid-template-columns:1fr}}
@media (max-width:700px){table.results td:empty{display:none}}
</style>)css";

QString text(const char *utf8) { return QString::fromUtf8(utf8); }

QString day(const QDate &d) { return d.isValid() ? d.toString(Qt::ISODate) : QString(); }

// "2026-12-13" or "2026-12-13 至 2026-12-14".
QString days(const Invitation &i)
{
    // A one-day invitation shows a single date instead of a range.
    if (i.from == i.to)
        return day(i.from);
    return QStringLiteral("%1 至 %2").arg(day(i.from), day(i.to));
}

QString gatesShown(const Invitation &i)
{
    // An empty gate list means any gate may check the visitor in.
    return i.gates.isEmpty() ? QStringLiteral("全部门岗") : i.gates.join(QStringLiteral("、"));
}

// The code as people read it aloud and type it: four groups of four.
QString grouped(const QString &code)
{
    QString out;
    // Groups the code in fours with single spaces. For example, "ABCD1234EFGH5678" becomes "ABCD
    // 1234 EFGH 5678", and a shorter last group is kept as it is.
    for (qsizetype at = 0; at < code.size(); at += 4)
        out += (at ? QStringLiteral(" ") : QString()) + code.mid(at, 4);
    return out;
}

// A number as `who` may see it: masked for a viewer only, since a host sees only the invitations
// they made and typed. The code too: a viewer could check the visitor in with it.
QString numberShown(const Viewer &who, const QString &number) { return who.role == Role::Viewer ? who.certShown(number) : number; }
// Masks first and groups afterwards, so a viewer's masked code is still spaced in fours.
QString codeShown(const Viewer &who, const QString &code) { return grouped(numberShown(who, code)); }

QString partyShown(const Invitation &i)
{
    // Writes the count and, when members are named, appends them after it.
    QString out = QStringLiteral("%1 人").arg(i.party);
    if (!i.members.isEmpty())
        out += QStringLiteral("（随行：%1）").arg(i.members.join(QStringLiteral("、")));
    return out;
}

QString hostShown(const Invitation &i)
{
    // Shows whichever of host and department is set. When both are set, the department follows the
    // host in brackets.
    if (i.department.isEmpty())
        return i.host;
    if (i.host.isEmpty())
        return i.department;
    return QStringLiteral("%1（%2）").arg(i.host, i.department);
}

// "2026-12-13T09:12:00" as "2026-12-13 09:12".
QString timeShown(const QString &at)
{
    const QDateTime t = QDateTime::fromString(at, Qt::ISODate);
    // Text that is not an ISO time is shown unchanged instead of blank.
    return t.isValid() ? t.toString(QStringLiteral("yyyy-MM-dd HH:mm")) : at;
}

// A stored UTC time as the office's local time; the text itself when it cannot be read.
QString localShown(const QString &utc)
{
    const QDateTime t = QDateTime::fromString(utc, Qt::ISODateWithMs);
    // Parsed with milliseconds allowed, then converted to the server's local zone.
    return t.isValid() ? t.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")) : utc;
}

const char *stateClass(InvitationState s)
{
    switch (s) {
    case InvitationState::Booked:
        return "booked";
    case InvitationState::Arrived:
        return "arrived";
    case InvitationState::Left:
        return "left";
    case InvitationState::Cancelled:
        return "cancelled";
    case InvitationState::NoShow:
        return "noshow";
    }
    // Reached only for a value outside the enum's five cases, which is then shown as booked.
    return "booked";
}

// The state as a badge, with the gate and time of the arrival once there is one; `brief` (the
// list) leaves out the date of an arrival today.
QString stateBadge(const InvitationView &v, bool brief = false)
{
    QString out = QStringLiteral("<span class=\"state %1\">%2</span>").arg(QLatin1String(stateClass(v.state)), stateText(v.state));
    // The arrival is appended only in Arrived or Left. A cancelled or no-show invitation shows no
    // arrival even when it has one.
    if (v.arrival && (v.state == InvitationState::Arrived || v.state == InvitationState::Left)) {
        QString at = timeShown(v.arrival->at);
        if (brief)
            at = at.mid(v.arrival->day == QDate::currentDate() ? 11 : 5);
        out += QStringLiteral(" %1 %2").arg(html(v.arrival->gate), html(at));
    }
    return out;
}

QString conflictMark(const InvitationView &v)
{
    // Empty when there are no conflicts. Otherwise a red badge whose title carries the count of
    // repeat check-ins.
    return v.conflicts > 0 ? QStringLiteral("<span class=\"conflict\" title=\"同一天有%1次重复登记\">冲突</span>").arg(v.conflicts) : QString();
}

QString input(const char *label, const char *name, const QString &value, const QString &extra = QString())
{
    // The value is escaped, but `extra` goes in as written, so callers pass only fixed attribute
    // text.
    return QStringLiteral("<label>%1<input type=\"text\" name=\"%2\" value=\"%3\" autocomplete=\"off\"%4></label>")
        .arg(text(label), QLatin1String(name), html(value), extra);
}

// The invitation's fields as a form's inputs, as typed or stored.
QString invitationInputs(const Invitation &i, const QStringList &gates)
{
    // Shared by both date inputs through the repeated %3 marker.
    const QString dateExtra = QStringLiteral(" placeholder=\"yyyy-mm-dd\"");
    // Three to a row on a desktop: who, how to reach them, the party, whom they see, when and where.
    QString out = input("姓名", "name", i.name, QStringLiteral(" required"))
        + input("证件类型", "docKind", i.docKind.isEmpty() ? QStringLiteral("身份证") : i.docKind)
        + input("证件号码", "docNumber", i.docNumber) + input("单位", "unit", i.unit) + input("电话", "phone", i.phone)
        + input("车牌号", "plate", i.plate)
        + QStringLiteral("<label>人数<input type=\"number\" name=\"party\" min=\"1\" max=\"%1\" value=\"%2\"></label>")
              .arg(kPartyMost)
              .arg(i.party)
        + QStringLiteral("<label class=\"wide\">随行人员<input type=\"text\" name=\"members\" value=\"%1\" autocomplete=\"off\" "
                         "placeholder=\"姓名，用逗号或空格分隔\"></label>")
              .arg(html(i.members.join(QStringLiteral("，"))))
        + input("被访人", "host", i.host) + input("被访部门", "department", i.department) + input("事由", "purpose", i.purpose)
        + QStringLiteral("<label>开始日期<input type=\"date\" name=\"from\" value=\"%1\"%3></label>"
                         "<label>结束日期<input type=\"date\" name=\"to\" value=\"%2\"%3></label>")
              .arg(day(i.from), day(i.to), dateExtra)
        + QStringLiteral("<label>门岗<input type=\"text\" name=\"gates\" value=\"%1\" autocomplete=\"off\" list=\"gate-names\" "
                         "placeholder=\"留空为全部门岗\"></label>")
              .arg(html(i.gates.join(QStringLiteral("，"))));
    // The datalist only suggests known gate names. The field still accepts any text, and gatesOf
    // splits whatever is typed.
    QString options;
    for (const QString &g : gates)
        options += QStringLiteral("<option value=\"%1\">").arg(html(g));
    return out + QStringLiteral("<datalist id=\"gate-names\">%1</datalist>").arg(options);
}

QString errorBox(const QString &error, const QStringList &lines)
{
    // With neither an error nor bad lines, no box is drawn at all.
    if (error.isEmpty() && lines.isEmpty())
        return {};
    QString items;
    for (const QString &l : lines)
        items += QStringLiteral("<li>%1</li>").arg(html(l));
    return QStringLiteral("<div class=\"error\">%1%2</div>").arg(html(error), items.isEmpty() ? QString() : QStringLiteral("<ul>%1</ul>").arg(items));
}

QString noticeBox(const QString &notice)
{
    return notice.isEmpty() ? QString() : QStringLiteral("<div class=\"done\">%1</div>").arg(html(notice));
}

// A blank form to invite with: one visitor, today.
Invitation freshForm()
{
    Invitation i;
    // Both ends are set to today, so a blank form invites for today only.
    i.from = i.to = QDate::currentDate();
    return i;
}

QStringList split(const QString &list, const QRegularExpression &by)
{
    QStringList out;
    // Pieces are trimmed and empties dropped. For example, "A,,B" and " A , B " both give two
    // names.
    for (const QString &part : list.split(by, Qt::SkipEmptyParts))
        if (const QString t = part.trimmed(); !t.isEmpty())
            out << t;
    return out;
}

// Members' names: commas (either width), 、, semicolons or spaces between them.
QStringList membersOf(const QString &list)
{
    // The separators include whitespace, so a name containing a space would split in two. For
    // example, "A，B C" gives three members.
    static const QRegularExpression by(QStringLiteral("[,，、;；\\s]+"));
    return split(list, by);
}

// Gate names may hold spaces ("东门 2号"): only commas and 、 part them.
QStringList gatesOf(const QString &list)
{
    // Whitespace is not a separator here. For example, "A，东门 2号" gives two gates, and the second
    // keeps its space.
    static const QRegularExpression by(QStringLiteral("[,，、;；]+"));
    return split(list, by);
}

// yyyy-MM-dd, or as a spreadsheet writes it: yyyy/M/d, yyyy-M-d, yyyy.M.d. Invalid otherwise.
QDate dateOf(const QString &typed)
{
    // The whole trimmed text must match: four digits of year, then one or two digits each for
    // month and day, split by -, / or .
    static const QRegularExpression shape(QStringLiteral("^(\\d{4})[-/.](\\d{1,2})[-/.](\\d{1,2})$"));
    const auto m = shape.match(typed.trimmed());
    if (!m.hasMatch())
        return {};
    // QDate rejects impossible values, so month 13 or day 30 in February gives an invalid date,
    // just like a text that does not match.
    return QDate(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
}

// A blank party is the visitor and the members named; otherwise the number, or 0 when it is none.
int partyOf(const QString &typed, const QStringList &members)
{
    const QString t = typed.trimmed();
    // A blank party counts the visitor plus the named members. For example, two members give 3.
    if (t.isEmpty())
        return int(members.size()) + 1;
    bool ok = false;
    const int n = t.toInt(&ok);
    // Text that is not a number gives 0, which lineProblem refuses as below 1.
    return ok ? n : 0;
}

QJsonArray strings(const QStringList &list)
{
    QJsonArray out;
    for (const QString &s : list)
        out.append(s);
    return out;
}

QByteArray json(const QJsonObject &o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

// A check-in row: day, gate, time and the desk's serials.
QString arrivalRow(const Arrival &a)
{
    // A repeat check-in gets the repeat class, which colours the row red, and is labelled as a
    // repeat; the day's first check-in is labelled as an arrival.
    return QStringLiteral("<tr%1><td data-label=\"日期\">%2</td><td data-label=\"门岗\">%3</td><td data-label=\"时间\">%4</td>"
                          "<td data-label=\"登记编号\">%5</td><td data-label=\"\">%6</td></tr>")
        .arg(a.conflict ? QStringLiteral(" class=\"repeat\"") : QString(), html(day(a.day)), html(a.gate), html(timeShown(a.at)),
             html(a.serials.join(QStringLiteral("，"))), a.conflict ? QStringLiteral("重复登记") : QStringLiteral("到达"));
}

// Each day that has a conflict: its first arrival and every other check-in of that day.
QString conflictsCard(const std::vector<Arrival> &arrivals)
{
    // Keyed by day in a std::map, so the card lists days in ascending order.
    std::map<QDate, std::vector<const Arrival *>> byDay;
    for (const Arrival &a : arrivals)
        byDay[a.day].push_back(&a);
    QString items;
    for (const auto &[d, list] : byDay) {
        // The first non-conflict check-in of the day counts as the original. If the day has none,
        // a placeholder is shown instead.
        const auto first = std::find_if(list.begin(), list.end(), [](const Arrival *a) { return !a->conflict; });
        QStringList others;
        for (const Arrival *a : list)
            if (a->conflict)
                others << QStringLiteral("%1 %2").arg(html(a->gate), html(timeShown(a->at)));
        // A day with no repeat check-in adds nothing to the card.
        if (others.isEmpty())
            continue;
        const QString firstText = first == list.end() ? QStringLiteral("（无）") : QStringLiteral("%1 %2").arg(html((*first)->gate), html(timeShown((*first)->at)));
        items += QStringLiteral("<li>%1：先在 %2 登记，又在 %3 登记</li>").arg(html(day(d)), firstText, others.join(QStringLiteral("、")));
    }
    // No card is drawn at all when no day has a repeat.
    if (items.isEmpty())
        return {};
    return QStringLiteral("<div class=\"card conflicts\"><h2>冲突</h2><p>同一预约同一天登记了不止一次，请核实是否有人冒用：</p><ul>%1</ul></div>").arg(items);
}

} // namespace

// Any role except Viewer may create invitations.
bool mayInvite(const Viewer &who) { return who.role != Role::Viewer; }

bool mayChange(const Viewer &who, const Invitation &invitation)
{
    if (invitation.cancelled || !mayInvite(who))
        return false;
    // Officers may change any uncancelled invitation. Other inviting roles may change one only
    // when its createdBy equals their name.
    return who.role == Role::Officer || invitation.createdBy == who.name;
}

QByteArray invitationListPage(const Viewer &who, const InvitationSearch &search, const std::vector<InvitationView> &rows,
                              const QString &notice, const InvitationForm &form, const QStringList &gates)
{
    const bool inviting = mayInvite(who);
    const bool officer = who.role == Role::Officer;
    // The heading's subtitle depends on the role: hosts see only their own invitations, while
    // officers and viewers get the general subtitle.
    QString body = QStringLiteral("%1<h1>预约访客 <span class=\"muted\">%2</span></h1>")
                       .arg(text(kStyle), inviting && !officer ? QStringLiteral("我邀请的访客") : QStringLiteral("各门岗按邀请码登记"));
    body += noticeBox(notice) + errorBox(form.error, form.badLines);
    if (inviting) {
        // A refused form comes back as typed; otherwise a blank one.
        const bool typed = !form.error.isEmpty() && form.badLines.isEmpty();
        body += QStringLiteral("<div class=\"twocol\"><div class=\"card\"><h2>新预约</h2><form class=\"entry\" method=\"post\" action=\"/invitations\">%1"
                               "<div class=\"actions\"><button class=\"go\" type=\"submit\">预约</button></div></form>"
                               "<p class=\"hint\">人数含访客本人；门岗留空则各门岗都可登记，多个门岗用逗号分隔。预约后可打印邀请函交给访客，访客在门岗出示邀请码即可登记。</p></div>"
                               "<div class=\"card\"><h2>导入 CSV</h2><form class=\"import\" method=\"post\" action=\"/invitations/import\" "
                               "enctype=\"multipart/form-data\"><input type=\"file\" name=\"file\" accept=\".csv,.txt,text/csv\" required>"
                               "<button class=\"go\" type=\"submit\">导入</button></form>"
                               "<p class=\"hint\">第一行为标题行，列名：姓名（必填）、证件类型、证件号码、单位、电话、车牌号、人数、随行人员、被访人、"
                               "被访部门、事由、开始日期、结束日期、门岗，顺序不限。人数留空为随行人员数加一；日期如 2026-12-13；"
                               "UTF-8 或 GBK 编码。有一行有误则整个文件都不导入，并列出有误的行。</p></div></div>")
                    .arg(invitationInputs(typed ? form.typed : freshForm(), gates));
    }
    const QString todayText = day(QDate::currentDate());
    const QString tomorrowText = day(QDate::currentDate().addDays(1));
    body += QStringLiteral("<div class=\"card\"><div class=\"summary\"><form class=\"filter\" method=\"get\" action=\"/invitations\">"
                           "<input type=\"search\" name=\"q\" value=\"%1\" placeholder=\"%2\" aria-label=\"查找\">"
                           "<label class=\"check\">日期<input type=\"date\" name=\"day\" value=\"%3\"></label>"
                           "<button class=\"go\" type=\"submit\">查找</button>"
                           "<a class=\"button light\" href=\"/invitations?day=%4\">今天</a>"
                           "<a class=\"button light\" href=\"/invitations?day=%5\">明天</a>"
                           "<a class=\"button light\" href=\"/invitations\">全部</a></form><span>%6</span></div>")
                .arg(html(search.text),
                     who.role != Role::Viewer ? QStringLiteral("姓名、车牌号、单位、被访人或邀请码") : QStringLiteral("姓名、车牌号、单位或被访人"),
                     html(search.day), todayText, tomorrowText,
                     (search.text.isEmpty() && search.day.isEmpty() ? QStringLiteral("共%1条") : QStringLiteral("找到%1条")).arg(rows.size()));
    if (rows.empty()) {
        body += QStringLiteral("<p class=\"muted\">%1</p></div>")
                    .arg(search.text.isEmpty() && search.day.isEmpty() ? QStringLiteral("还没有预约。") : QStringLiteral("没有符合条件的预约。"));
        return framedPage(who, kTitle, QStringLiteral("/invitations"), body);
    }
    // headings[0] is the state column. The loop below fills headings 1 to 7 from `cells`, and the
    // code column (heading 8) is written separately.
    static const char *const headings[] = {"状态", "姓名", "单位", "车牌号", "人数", "被访人", "日期", "门岗", "邀请码"};
    QString table = QStringLiteral("<div class=\"scroll\"><table class=\"results\"><thead><tr>");
    for (const char *h : headings)
        table += QStringLiteral("<th>%1</th>").arg(text(h));
    table += QStringLiteral("<th></th></tr></thead><tbody>");
    for (const InvitationView &v : rows) {
        const Invitation &i = v.invitation;
        table += v.state == InvitationState::Cancelled ? QStringLiteral("<tr class=\"cancelled\">") : QStringLiteral("<tr>");
        table += QStringLiteral("<td data-label=\"状态\">%1%2</td>").arg(stateBadge(v, true), conflictMark(v));
        const QString cells[] = {i.name, i.unit, i.plate, QString::number(i.party), hostShown(i), days(i), gatesShown(i)};
        // c + 1 lines each of the 7 cells up with its heading, so the cells array and headings
        // must keep the same order.
        for (int c = 0; c < 7; ++c)
            table += QStringLiteral("<td data-label=\"%1\">%2</td>").arg(text(headings[c + 1]), html(cells[c]));
        // The code is masked for viewers. The link reads as view only, or as view and change,
        // depending on mayChange.
        table += QStringLiteral("<td data-label=\"邀请码\" class=\"code\">%1</td><td><a href=\"/invitations/%2\">%3</a></td></tr>")
                     .arg(html(codeShown(who, i.code)))
                     .arg(i.id)
                     .arg(mayChange(who, i) ? QStringLiteral("查看 · 修改") : QStringLiteral("查看"));
    }
    body += table + QStringLiteral("</tbody></table></div></div>");
    return framedPage(who, kTitle, QStringLiteral("/invitations"), body);
}

QByteArray invitationPage(const Viewer &who, const InvitationView &view, const std::vector<Arrival> &arrivals, const QString &notice,
                          const InvitationForm &form, const QStringList &gates)
{
    const Invitation &i = view.invitation;
    QString body = QStringLiteral("%1<h1>预约 <span class=\"muted\">#%2</span> %3%4</h1>")
                       .arg(text(kStyle))
                       .arg(i.id)
                       .arg(stateBadge(view), conflictMark(view));
    body += noticeBox(notice) + errorBox(form.error, form.badLines);
    const QString rows[][2] = {
        {QStringLiteral("邀请码"), codeShown(who, i.code)},
        {QStringLiteral("姓名"), i.name},
        {QStringLiteral("证件"), QStringLiteral("%1 %2").arg(i.docKind, numberShown(who, i.docNumber)).trimmed()},
        {QStringLiteral("单位"), i.unit},
        {QStringLiteral("电话"), numberShown(who, i.phone)},
        {QStringLiteral("车牌号"), i.plate},
        {QStringLiteral("人数"), partyShown(i)},
        {QStringLiteral("被访人"), hostShown(i)},
        {QStringLiteral("事由"), i.purpose},
        {QStringLiteral("日期"), days(i)},
        {QStringLiteral("门岗"), gatesShown(i)},
        {QStringLiteral("邀请人"), QStringLiteral("%1（%2）").arg(i.createdBy, localShown(i.created))},
    };
    QString dl;
    for (const auto &r : rows)
        if (!r[1].isEmpty())
            dl += QStringLiteral("<dt>%1</dt><dd%2>%3</dd>").arg(r[0], &r == &rows[0] ? QStringLiteral(" class=\"code\"") : QString(), html(r[1]));
    QString links;
    // Viewers never see the print link, and nobody sees it for a cancelled invitation.
    if (who.role != Role::Viewer && !i.cancelled)
        links += QStringLiteral("<a class=\"button\" href=\"/invitations/%1/pass\">打印邀请函</a>").arg(i.id);
    if (mayChange(who, i))
        links += QStringLiteral("<a class=\"button light\" href=\"#change\">修改</a><a class=\"button light\" href=\"#cancel\">取消预约</a>");
    links += QStringLiteral("<a class=\"button light\" href=\"/invitations\">返回</a>");
    body += QStringLiteral("<div class=\"card\"><dl class=\"visit\">%1<dt>状态</dt><dd>%2</dd></dl></div>").arg(dl, stateBadge(view));
    body += conflictsCard(arrivals);
    body += QStringLiteral("<div class=\"card\"><h2>登记</h2>");
    if (arrivals.empty()) {
        body += QStringLiteral("<p class=\"muted\">还没有门岗登记过这个预约。</p></div>");
    } else {
        QString table = QStringLiteral("<div class=\"scroll\"><table class=\"results\"><thead><tr><th>日期</th><th>门岗</th><th>时间</th>"
                                       "<th>登记编号</th><th></th></tr></thead><tbody>");
        for (const Arrival &a : arrivals)
            table += arrivalRow(a);
        body += table + QStringLiteral("</tbody></table></div></div>");
    }
    body += QStringLiteral("<div class=\"actions\" style=\"margin-bottom:16px\">%1</div>").arg(links);
    if (mayChange(who, i)) {
        // Unlike the list page, any error brings back the typed values here, bad lines or not.
        const bool typed = !form.error.isEmpty();
        // With no error the form shows the stored invitation, so saving unchanged keeps the
        // current values.
        Invitation shown = typed ? form.typed : i;
        body += QStringLiteral("<div class=\"card\" id=\"change\"><h2>修改</h2><form class=\"entry\" method=\"post\" action=\"/invitations/%1\">%2"
                               "<div class=\"actions\"><button class=\"go\" type=\"submit\">保存</button></div></form>"
                               "<p class=\"hint\">邀请码不变；已打印的邀请函仍可使用。各门岗下次取预约时得知改动。</p></div>"
                               "<div class=\"card\" id=\"cancel\"><h2>取消预约</h2><form method=\"post\" action=\"/invitations/%1/cancel\">"
                               "<p>取消后，各门岗下次取预约时删去这个预约，邀请码不能再登记。</p>"
                               "<button class=\"go danger\" type=\"submit\">取消这个预约</button></form></div>")
                    .arg(i.id)
                    .arg(invitationInputs(shown, gates));
    }
    return framedPage(who, kTitle, QStringLiteral("/invitations"), body);
}

QByteArray invitationPassPage(const Viewer &who, const Invitation &i)
{
    // A viewer never gets a code that checks someone in, nor does anyone get one that no longer works.
    if (who.role == Role::Viewer)
        return messagePage(who, kTitle, QStringLiteral("查看员不能打印邀请函。"));
    QString code;
    // A cancelled invitation prints a void notice in place of the QR code and digits.
    if (i.cancelled)
        code = QStringLiteral("<div class=\"void\">此预约已取消，邀请码不能再登记</div>");
    else
        code = QStringLiteral("<div class=\"qr\">%1</div><div class=\"digits\">%2</div><p class=\"show\">请在门岗出示此码</p>")
                   .arg(QString::fromUtf8(qrSvg(i.code.toLatin1(), kQrMillimetres)), html(grouped(i.code)));
    const QString rows[][2] = {
        {QStringLiteral("访客"), i.name},
        {QStringLiteral("单位"), i.unit},
        {QStringLiteral("人数"), partyShown(i)},
        {QStringLiteral("车牌号"), i.plate},
        {QStringLiteral("被访人"), hostShown(i)},
        {QStringLiteral("事由"), i.purpose},
        {QStringLiteral("日期"), days(i)},
        {QStringLiteral("门岗"), gatesShown(i)},
    };
    QString dl;
    for (const auto &r : rows)
        if (!r[1].isEmpty())
            dl += QStringLiteral("<dt>%1</dt><dd>%2</dd>").arg(r[0], html(r[1]));
    const QString style = QStringLiteral(R"css(
*{box-sizing:border-box}
@page{size:A5 portrait;margin:10mm}
html{background:#e9edf2}
body{margin:0;font:11pt/1.5 "Noto Sans CJK SC","Source Han Sans SC","Microsoft YaHei","PingFang SC","WenQuanYi Micro Hei",sans-serif;color:#000}
.sheet{width:148mm;min-height:210mm;margin:8mm auto;padding:10mm;background:#fff;box-shadow:0 1px 4px rgba(0,0,0,.25)}
.bar{max-width:148mm;margin:6mm auto 0;display:flex;gap:12px;align-items:center;font-size:10pt;color:#4a5868}
.bar a{color:#1d5fa8}
h1{font-size:18pt;text-align:center;margin:0 0 1mm;letter-spacing:.2em}
.sub{text-align:center;color:#333;margin:0 0 5mm;font-size:10pt}
.qr{text-align:center;line-height:0}
.qr svg{display:inline-block}
.digits{text-align:center;font:bold 17pt/1.3 "DejaVu Sans Mono","Noto Sans Mono",monospace;letter-spacing:.08em;margin-top:2mm;white-space:nowrap}
.show{text-align:center;font-size:12pt;font-weight:bold;margin:1mm 0 5mm}
.void{text-align:center;font-size:16pt;font-weight:bold;border:2px solid #000;padding:8mm 4mm;margin:10mm 0}
dl{display:grid;grid-template-columns:max-content 1fr;gap:1.5mm 5mm;margin:0;border-top:1px solid #000;padding-top:4mm}
dt{color:#333}
dd{margin:0;word-break:break-all}
.foot{margin-top:5mm;font-size:9pt;color:#333;border-top:1px solid #999;padding-top:2mm}
@media print{html{background:#fff}.bar{display:none}.sheet{width:auto;min-height:0;margin:0;padding:0;box-shadow:none}}
)css");
    // QString::arg fills the lowest remaining marker each time: the first call fills %1 and %2,
    // the next fills both %3 markers with the id, and the last fills %4 to %7.
    const QString page =
        QStringLiteral("<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
                       "<title>邀请函 %1 · 安保控制台</title><style>%2</style></head><body>"
                       "<div class=\"bar\"><a href=\"/invitations/%3\">返回预约</a><span>用浏览器的打印（Ctrl+P）打印，或另存为 PDF 发给访客；纸张 A5 纵向。</span></div>"
                       "<div class=\"sheet\"><h1>来访邀请函</h1><p class=\"sub\">%4</p>%5<dl>%6</dl>"
                       "<p class=\"foot\">请携带本人有效证件，到门岗出示邀请码登记；随行人员一同登记。邀请人：%7　编号 %3</p></div></body></html>\n")
            .arg(html(i.name), style)
            .arg(i.id)
            .arg(html(QStringLiteral("%1 · %2").arg(i.name, days(i))), code, dl, html(i.createdBy));
    return page.toUtf8();
}

QJsonObject invitationJson(const Viewer &who, const InvitationView &view)
{
    const Invitation &i = view.invitation;
    // The code, document number and phone are masked for viewers, as on the pages.
    QJsonObject o{{"id", i.id},
                  {"code", numberShown(who, i.code)},
                  {"name", i.name},
                  {"docKind", i.docKind},
                  {"docNumber", numberShown(who, i.docNumber)},
                  {"unit", i.unit},
                  {"phone", numberShown(who, i.phone)},
                  {"plate", i.plate},
                  {"party", i.party},
                  {"members", strings(i.members)},
                  {"host", i.host},
                  {"department", i.department},
                  {"purpose", i.purpose},
                  {"from", day(i.from)},
                  {"to", day(i.to)},
                  {"gates", strings(i.gates)},
                  {"createdBy", i.createdBy},
                  {"created", i.created},
                  {"cancelled", i.cancelled},
                  {"version", i.version},
                  {"state", stateText(view.state)},
                  {"conflicts", view.conflicts}};
    // The arrival key is present only when the invitation has an arrival.
    if (view.arrival)
        o.insert("arrival", QJsonObject{{"day", day(view.arrival->day)}, {"gate", view.arrival->gate}, {"at", view.arrival->at}});
    return o;
}

QByteArray invitationListJson(const Viewer &who, const std::vector<InvitationView> &rows)
{
    QJsonArray list;
    for (const InvitationView &v : rows)
        list.append(invitationJson(who, v));
    // total is the count of rows passed in, so it matches the array's length.
    return json({{"total", qint64(rows.size())}, {"invitations", list}});
}

Invitation invitationFromFields(const std::function<QString(const char *)> &field)
{
    Invitation i;
    i.name = field("name").trimmed();
    i.docKind = field("docKind").trimmed();
    // The document number and the plate are upper-cased, and the other text fields are only
    // trimmed.
    i.docNumber = field("docNumber").trimmed().toUpper();
    i.unit = field("unit").trimmed();
    i.phone = field("phone").trimmed();
    i.plate = field("plate").trimmed().toUpper();
    // Members are parsed before the party, because a blank party is counted from them.
    i.members = membersOf(field("members"));
    i.party = partyOf(field("party"), i.members);
    i.host = field("host").trimmed();
    i.department = field("department").trimmed();
    i.purpose = field("purpose").trimmed();
    const QString from = field("from").trimmed(), to = field("to").trimmed();
    // A blank start date means today, and a blank end date means the start date. Unreadable text
    // gives an invalid date, which lineProblem reports.
    i.from = from.isEmpty() ? QDate::currentDate() : dateOf(from);
    i.to = to.isEmpty() ? i.from : dateOf(to);
    i.gates = gatesOf(field("gates"));
    return i;
}

namespace {

// The order here must match the names table in columnNamed and the keys table in
// readInvitationCsv. kColumns is their count, 14.
enum Column { Name, DocKind, DocNumber, Unit, Phone, Plate, Party, Members, Host, Department, Purpose, From, To, Gates, kColumns };

int columnNamed(const QString &heading)
{
    // Accepted headings for each column, indexed by Column. A heading matches only exactly, after
    // trimming.
    static const std::array<QStringList, kColumns> names{{
        {QStringLiteral("姓名"), QStringLiteral("访客姓名"), QStringLiteral("访客")},
        {QStringLiteral("证件类型")},
        {QStringLiteral("证件号码"), QStringLiteral("证件号"), QStringLiteral("身份证号"), QStringLiteral("身份证号码")},
        {QStringLiteral("单位"), QStringLiteral("来访单位")},
        {QStringLiteral("电话"), QStringLiteral("手机"), QStringLiteral("联系电话"), QStringLiteral("手机号")},
        {QStringLiteral("车牌号"), QStringLiteral("车牌"), QStringLiteral("车牌号码")},
        {QStringLiteral("人数")},
        {QStringLiteral("随行人员")},
        {QStringLiteral("被访人"), QStringLiteral("受访人")},
        {QStringLiteral("被访部门"), QStringLiteral("部门")},
        {QStringLiteral("事由"), QStringLiteral("来访事由")},
        {QStringLiteral("开始日期"), QStringLiteral("来访日期"), QStringLiteral("日期")},
        {QStringLiteral("结束日期")},
        {QStringLiteral("门岗")},
    }};
    const QString h = heading.trimmed();
    for (int column = 0; column < kColumns; ++column)
        if (names[std::size_t(column)].contains(h))
            return column;
    // -1 marks a heading that is not recognised, and that column's cells are ignored.
    return -1;
}

// Why a line's invitation cannot be kept; nothing when it can. The store checks the rest (gates).
std::optional<QString> lineProblem(const Invitation &i, const std::array<QString, kColumns> &cells)
{
    // The checks run in order and only the first failure is reported. The gates are left for the
    // store to check.
    if (i.name.isEmpty())
        return QStringLiteral("姓名为空");
    if (i.party < 1 || i.party > kPartyMost)
        return QStringLiteral("人数“%1”应为1到%2的数字").arg(cells[Party].trimmed()).arg(kPartyMost);
    // The party includes the visitor. For example, a party of 2 with 3 members is refused, and 1
    // member is allowed.
    if (i.members.size() > i.party - 1)
        return QStringLiteral("随行人员%1人，多于人数减一").arg(i.members.size());
    if (!i.from.isValid())
        return QStringLiteral("开始日期“%1”无法识别，应如 2026-12-13").arg(cells[From].trimmed());
    if (!i.to.isValid())
        return QStringLiteral("结束日期“%1”无法识别，应如 2026-12-13").arg(cells[To].trimmed());
    if (i.to < i.from)
        return QStringLiteral("结束日期早于开始日期");
    return std::nullopt;
}

} // namespace

InvitationCsv readInvitationCsv(const QByteArray &file)
{
    InvitationCsv out;
    QString encoding;
    // The file's bytes are decoded to text, then split into records that keep their line numbers
    // for the messages below.
    const std::vector<blocklistcsv::Record> rows = blocklistcsv::records(blocklistcsv::decodedText(file, encoding));
    auto row = rows.begin();
    // Leading blank rows are skipped, and the first non-blank row is the header. An empty file
    // gives neither invitations nor bad lines.
    while (row != rows.end() && blocklistcsv::blank(*row))
        ++row;
    if (row == rows.end())
        return out;
    std::vector<int> order;
    for (const QString &cell : row->cells)
        order.push_back(columnNamed(cell));
    // Without a name column the whole file is refused, with a single message about the header.
    if (std::find(order.begin(), order.end(), int(Name)) == order.end()) {
        out.badLines << QStringLiteral("第%1行：标题行中没有“姓名”列（第一行应为列名，如 姓名,单位,人数,开始日期）").arg(row->line);
        return out;
    }
    // A recognised column named twice refuses the file. Unknown headings (-1) may repeat, since
    // the loop covers only 0 to kColumns-1.
    for (int column = 0; column < kColumns; ++column)
        if (std::count(order.begin(), order.end(), column) > 1) {
            out.badLines << QStringLiteral("第%1行：标题行中有两列同名").arg(row->line);
            return out;
        }
    for (++row; row != rows.end(); ++row) {
        if (blocklistcsv::blank(*row))
            continue;
        // Records the line's number and reason, then moves on, so every bad line is listed rather
        // than only the first.
        auto bad = [&](const QString &why) { out.badLines << QStringLiteral("第%1行：%2").arg(row->line).arg(why); };
        if (row->unclosedQuote) {
            bad(QStringLiteral("引号没有闭合"));
            continue;
        }
        QStringList cells = row->cells;
        // Only empty cells beyond the header's width are dropped. For example, with 3 headings,
        // "a,b,c,," keeps 3 cells, while "a,b,c,d" is refused.
        while (cells.size() > qsizetype(order.size()) && cells.back().trimmed().isEmpty())
            cells.removeLast(); // a spreadsheet pads rows with empty cells
        if (cells.size() > qsizetype(order.size())) {
            bad(QStringLiteral("多于%1列").arg(order.size()));
            continue;
        }
        std::array<QString, kColumns> values;
        // A row with fewer cells than the header leaves the remaining fields empty, and these then
        // take invitationFromFields' defaults.
        for (qsizetype c = 0; c < cells.size(); ++c)
            if (const int column = order[std::size_t(c)]; column >= 0)
                values[std::size_t(column)] = cells[c];
        static const char *const keys[kColumns] = {"name", "docKind", "docNumber", "unit", "phone", "plate", "party",
                                                   "members", "host", "department", "purpose", "from", "to", "gates"};
        // Each field is looked up by its key in the keys table, which lines it up with a column of
        // the header.
        const Invitation i = invitationFromFields([&](const char *key) {
            for (int column = 0; column < kColumns; ++column)
                if (qstrcmp(keys[column], key) == 0)
                    return values[std::size_t(column)];
            return QString();
        });
        if (const auto why = lineProblem(i, values)) {
            bad(*why);
            continue;
        }
        // Good lines are kept in invitations alongside any bad lines. Both lists are returned
        // together.
        out.invitations.push_back(i);
    }
    return out;
}

QByteArray qrSvg(const QByteArray &text, int mm)
{
    const QrModules code = qrEncode(text);
    // The code's modules plus a quiet zone on each side. The viewBox counts modules while width
    // and height are in millimetres, so the image scales to `mm`.
    const int side = code.size + 2 * kQrQuietZone;
    QByteArray svg = QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%1mm\" height=\"%1mm\" viewBox=\"0 0 %2 %2\" "
                                    "shape-rendering=\"crispEdges\" role=\"img\" aria-label=\"二维码\">"
                                    "<rect width=\"%2\" height=\"%2\" fill=\"#fff\"/><g fill=\"#000\">")
                         .arg(mm)
                         .arg(side)
                         .toUtf8();
    // One rect for each run of dark modules in a row: fewer shapes, no seams between them.
    for (int y = 0; y < code.size; ++y)
        for (int x = 0; x < code.size;) {
            // Light modules draw nothing and are covered by the white background rect.
            if (!code.at(x, y)) {
                ++x;
                continue;
            }
            int end = x;
            // Extends the run across every dark module that follows. For example, dark modules at
            // x=3..6 give one rect at x=3+quiet zone with width 4.
            while (end < code.size && code.at(end, y))
                ++end;
            svg += QStringLiteral("<rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"1\"/>").arg(x + kQrQuietZone).arg(y + kQrQuietZone).arg(end - x).toUtf8();
            // Resumes scanning after the run, so no module is drawn twice.
            x = end;
        }
    return svg + "</g></svg>";
}

} // namespace server::console
