/*
 * Serialises computed stats::Figures for scripts and downloads. nameGates first rewrites the gate
 * tallies under the viewer's shown names. statsJson then builds one compact JSON object, and
 * statsCsv a UTF-8 sheet of sections. Both walk the same figures in the same shapes: 24 hourly
 * averages rounded by hundredths, seven weekday counts from Monday, and the name-and-visits
 * tallies.
 */
#include "server/console/StatsFormats.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cmath>
#include <map>

namespace server::console {

namespace {

// An hour's average to two decimals: enough for a chart, and 1/3 reads 0.33 rather than 0.333….
double hundredths(double value) { return std::round(value * 100.0) / 100.0; }

// An absent stay figure becomes JSON null rather than 0, so it is not read as a stay of zero
// minutes.
QJsonValue orNull(const std::optional<long long> &value) { return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null); }

QJsonArray tallies(const std::vector<stats::Tally> &list)
{
    QJsonArray out;
    for (const stats::Tally &t : list)
        out.append(QJsonObject{{"name", t.name}, {"visits", t.visits}});
    return out;
}

// Index 0 is Monday, matching the page's labels and the JSON's weekday numbers, where w + 1 makes
// Monday 1 and Sunday 7.
const char16_t *const kWeekdays[7] = {u"星期一", u"星期二", u"星期三", u"星期四", u"星期五", u"星期六", u"星期日"};

} // namespace

void nameGates(stats::Figures &figures, const Viewer &who)
{
    // Keyed by the shown name, so gates that show under one name add up: two keys with 5 and 3
    // visits that show as the same name become one entry of 8.
    std::map<QString, long long> byName;
    for (const stats::Tally &g : figures.gates)
        byName[who.gateName(g.name)] += g.visits;
    figures.gates.clear();
    for (const auto &[name, visits] : byName)
        figures.gates.push_back({name, visits});
    // The map left the entries in name order, and stable_sort keeps that order among equal counts,
    // so ties list by name.
    std::stable_sort(figures.gates.begin(), figures.gates.end(), [](const stats::Tally &a, const stats::Tally &b) { return a.visits > b.visits; });
}

QByteArray statsJson(const stats::Figures &f)
{
    QJsonArray days, hours, weekdays;
    for (const stats::Day &d : f.days)
        days.append(QJsonObject{{"date", d.date.toString(Qt::ISODate)}, {"visits", d.visits}, {"previous", d.previous}});
    for (int h = 0; h < 24; ++h)
        hours.append(QJsonObject{{"hour", h}, {"visits", hundredths(f.hours[std::size_t(h)])}});
    for (int w = 0; w < 7; ++w)
        weekdays.append(QJsonObject{{"weekday", w + 1}, {"visits", f.weekdays[std::size_t(w)]}});
    const QJsonObject o{
        {"total", f.total},
        {"previous_total", f.previousTotal},
        {"visitors", f.visitors},
        {"previous_visitors", f.previousVisitors},
        {"inside", f.inside},
        {"from", f.from.toString(Qt::ISODate)},
        {"to", f.to.toString(Qt::ISODate)},
        {"gate", f.gate},
        {"days", days},
        {"hours", hours},
        {"weekdays", weekdays},
        {"gates", tallies(f.gates)},
        {"departments", tallies(f.departments)},
        {"units", tallies(f.units)},
        {"stay", QJsonObject{{"average_minutes", orNull(f.averageStayMinutes)}, {"longest_minutes", orNull(f.longestStayMinutes)}, {"known", f.staysKnown}}},
    };
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QByteArray statsCsv(const stats::Figures &f)
{
    QByteArray out = "\xEF\xBB\xBF"; // the byte-order mark makes spreadsheets read the file as UTF-8
    QString chart;
    // Names typed at a gate go through csvCell (quoted, a would-be formula made inert); counts as they are.
    auto line = [&](const QString &key, const QString &visits, const QString &previous) {
        out += QStringList{csvCell(chart), csvCell(key), visits, previous}.join(QLatin1Char(',')).toUtf8() + "\r\n";
    };
    auto section = [&](const QString &name, const QString &key, const QString &visits, const QString &previous = QString()) {
        chart = name;
        // A header without a previous column leaves that cell empty rather than quoting an empty
        // string.
        line(key, csvCell(visits), previous.isEmpty() ? QString() : csvCell(previous));
    };
    auto count = [](long long n) { return QString::number(n); };
    // tallied heads a list with the 访问数 column and gives each entry an empty previous cell,
    // keeping four columns on every row.
    auto tallied = [&](const QString &name, const QString &key, const std::vector<stats::Tally> &list) {
        section(name, key, QStringLiteral("访问数"));
        for (const stats::Tally &t : list)
            line(t.name, count(t.visits), QString());
    };

    // Only the totals and the days compare with the previous period; the other sections leave the
    // fourth column empty.
    section(QStringLiteral("总计"), QStringLiteral("项目"), QStringLiteral("本期"), QStringLiteral("上期"));
    line(QStringLiteral("访问数"), count(f.total), count(f.previousTotal));
    line(QStringLiteral("访客数"), count(f.visitors), count(f.previousVisitors));
    line(QStringLiteral("未离开"), count(f.inside), QString());

    section(QStringLiteral("每日"), QStringLiteral("日期"), QStringLiteral("访问数"), QStringLiteral("上期"));
    for (const stats::Day &d : f.days)
        line(d.date.toString(Qt::ISODate), count(d.visits), count(d.previous));

    section(QStringLiteral("每小时(平均)"), QStringLiteral("时"), QStringLiteral("访问数"));
    for (int h = 0; h < 24; ++h)
        line(QString::number(h), QString::number(hundredths(f.hours[std::size_t(h)])), QString());

    section(QStringLiteral("星期"), QStringLiteral("星期"), QStringLiteral("访问数"));
    for (int w = 0; w < 7; ++w)
        line(QString::fromUtf16(kWeekdays[w]), count(f.weekdays[std::size_t(w)]), QString());

    tallied(QStringLiteral("门岗"), QStringLiteral("门岗"), f.gates);
    tallied(QStringLiteral("被访部门"), QStringLiteral("部门"), f.departments);
    tallied(QStringLiteral("访客单位"), QStringLiteral("单位"), f.units);

    // An absent stay figure leaves its cell empty instead of writing 0.
    auto minutes = [](const std::optional<long long> &m) { return m ? QString::number(*m) : QString(); };
    section(QStringLiteral("停留"), QStringLiteral("项目"), QStringLiteral("数值"));
    line(QStringLiteral("平均(分钟)"), minutes(f.averageStayMinutes), QString());
    line(QStringLiteral("最长(分钟)"), minutes(f.longestStayMinutes), QString());
    line(QStringLiteral("已知离开时间的访问"), count(f.staysKnown), QString());
    return out;
}

} // namespace server::console
