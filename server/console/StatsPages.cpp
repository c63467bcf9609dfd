/*
 * Builds the HTML 统计 page from computed Figures. statsPage lays out the filter form, then summary
 * tiles and six cards, each an inline SVG chart followed by a table of the same numbers. The
 * charts share a Frame (viewBox size and margins) and a Scale from niceScale, so yAxis, columns
 * and the line paths map a value to the same height through Frame::y. Coordinates are written
 * through at, and names from the store go through html before they reach the markup. When the form
 * carries an error, only the form and the message are shown and no figure is read.
 */
#include "server/console/StatsPages.h"

#include <QUrl>
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

namespace server::console {

namespace {

using stats::Figures;
using stats::Tally;

// Added to the console's style on 统计. Charts scale with their card (viewBox, width 100%) but
// stop growing where their text would get large; on paper everything shrinks to one A4 sheet.
const char *const kStatsStyle = R"css(
.tiles{display:grid;grid-template-columns:repeat(auto-fit,minmax(150px,1fr));gap:12px;margin-bottom:8px}
.tile{background:#fff;border:1px solid #d8dee6;border-radius:6px;padding:8px 14px}
.tile .k{font-size:13px;color:#4a5868}
.tile .v{font-size:26px;font-weight:600;line-height:1.35}
.tile .d{font-size:13px;color:#4a5868}
.tile .up{color:#1e7b34}.tile .down{color:#b3261e}
p.compare{margin:0 0 14px;font-size:13px}
.charts{display:grid;grid-template-columns:repeat(2,minmax(0,1fr));gap:16px;align-items:start}
.charts .wide{grid-column:1/-1}
section.chart{margin:0}
section.chart h2{font-size:16px;margin:0 0 6px}
svg.chart{display:block;width:100%;height:auto;max-width:540px}
.wide svg.chart{max-width:960px}
svg.chart text{font-size:11px;fill:#4a5868}
svg.chart text.value{fill:#1d2733}
svg.chart text.none{font-size:13px;fill:#6b7785}
table.figures{width:auto;max-width:100%;margin-top:8px;font-size:12.5px}
table.figures caption{caption-side:top;text-align:left;font-size:12px;color:#6b7785;padding-bottom:2px}
table.figures th,table.figures td{padding:1px 8px}
table.figures td.name{white-space:normal;word-break:break-all}
table.figures .prev{color:#6b7785}
table.calendar td{vertical-align:top}
table.calendar .day{color:#6b7785;margin-right:4px}
@media screen{.charts .gates{order:1}}
@media (max-width:900px){.charts{grid-template-columns:minmax(0,1fr)}}
@media (max-width:700px){
 .tiles{gap:8px}
 .tile{padding:6px 10px}
 .tile .v{font-size:19px}
 svg.chart text{font-size:14px}
 svg.chart.days text{font-size:20px}
 svg.chart.bars text{font-size:12.5px}
 svg.chart text.none{font-size:16px}
 table.figures{width:100%;table-layout:fixed;font-size:12px}
 table.figures th,table.figures td{white-space:normal;word-break:break-all;padding:1px 3px}
 table.calendar .day{display:block}
}
@page{size:A4 portrait;margin:8mm}
@media print{
 header,.filter{display:none}
 body{background:#fff;font-size:8pt;line-height:1.3}
 main{max-width:none;padding:0}
 h1{font-size:12pt;margin:0 0 2mm}
 .tiles{grid-template-columns:repeat(5,minmax(0,1fr));gap:2mm;margin-bottom:1mm}
 .tile{padding:1mm 2mm;border-color:#999;border-radius:0}
 .tile .k,.tile .d{font-size:7pt}
 .tile .v{font-size:11pt}
 p.compare{font-size:7pt;margin-bottom:2mm}
 .charts{grid-template-columns:1fr 1fr;gap:3mm 5mm}
 .charts .wide{grid-column:auto}
 .card{border:0;border-radius:0;padding:0;margin:0;break-inside:avoid}
 section.chart h2{font-size:9pt;margin:0 0 1mm}
 svg.chart,.wide svg.chart{height:40mm;max-width:none}
 table.figures{font-size:6.5pt;margin-top:1mm;width:100%}
 table.figures caption{font-size:6.5pt;padding:0}
 table.figures th,table.figures td{padding:0 1mm;border-bottom:0.2mm solid #ccc;background:#fff}
}
)css";

// Shared by every chart, so the day chart's legend matches its columns and dashed line.
constexpr const char *kBarColour = "#1f5fa8";
constexpr const char *kAreaColour = "#c9dbef";
constexpr const char *kPreviousColour = "#8a96a3";
constexpr const char *kGridColour = "#e3e7ed";
constexpr const char *kBaseColour = "#9aa5b1";

// Index 0 is Monday, as in the figures' weekday array and in Qt's dayOfWeek, where Monday is 1.
const char *const kWeekdays[7] = {"周一", "周二", "周三", "周四", "周五", "周六", "周日"};

// Percent-encoding each value keeps an & or = inside a gate or date from splitting the query built
// by StatsForm::query.
QString encoded(const QString &s) { return QString::fromLatin1(QUrl::toPercentEncoding(s)); }

// A coordinate in the drawing: a tenth of a unit is finer than any screen or printer shows.
QString at(double v) { return QString::number(v, 'f', 1); }

// Decimals a scale step needs, from its power of ten: 0.2 gives ceil(0.699) = 1 and 0.05 gives 2.
// The 1e-9 keeps a step of 0.1 at one decimal if -log10 lands a hair above 1.
int decimalsFor(double step) { return step >= 1 ? 0 : int(std::ceil(-std::log10(step) - 1e-9)); }

QString number(double v, int decimals) { return QString::number(v, 'f', decimals); }

// An empty name (a visit whose unit or department was not filled in) is still a row of its own.
QString shownName(const QString &name) { return name.isEmpty() ? QStringLiteral("（未填写）") : name; }

// A name cut to about `ems` characters' width (a CJK character one, a Latin letter about half),
// so that it fits beside its bar; the table under the chart has it whole.
QString fitted(const QString &name, double ems)
{
    double width = 0;
    for (int i = 0; i < name.size(); ++i) {
        // Code units below U+2E80, where the CJK blocks begin, count as 0.6 of a width and the
        // rest as 1. With ems 10.4, a CJK name overflows at its eleventh character and keeps nine
        // plus the ellipsis, while a Latin name keeps sixteen.
        width += name.at(i).unicode() < 0x2E80 ? 0.6 : 1.0;
        if (width > ems) {
            int cut = std::max(1, i - 1); // room for the ellipsis
            // Stepping back past a high surrogate keeps a supplementary character whole instead of
            // cutting it in half before the ellipsis.
            if (name.at(cut - 1).isHighSurrogate())
                --cut;
            return name.left(cut) + QStringLiteral("…");
        }
    }
    return name;
}

// A chart's drawing area within its viewBox.
struct Frame {
    // The margins hold the axis numbers (left), the unit and legend (top) and the x labels
    // (bottom).
    double width, height, left, right, top, bottom;
    double plotWidth() const { return width - left - right; }
    double plotHeight() const { return height - top - bottom; }
    double base() const { return height - bottom; }
    // Maps 0 to the base line and s.top to the plot's top edge, so the scale's top is the highest
    // value drawn; the scales built here always have a positive top.
    double y(double v, const Scale &s) const { return top + plotHeight() * (1 - v / s.top); }
};

// `kind`: days, columns or bars, for the style (text sizes on a phone).
QString svgStart(const char *kind, double width, double height, const QString &label)
{
    // The viewBox with width 100% lets the drawing scale to its card; the label serves both as
    // aria-label and as title.
    return QStringLiteral("<svg class=\"chart %4\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 %1 %2\" width=\"100%\" "
                          "role=\"img\" aria-label=\"%3\"><title>%3</title>")
        .arg(at(width), at(height), html(label), QLatin1String(kind));
}

// Grid lines at each step of the scale with their numbers on the left, the base line, and what
// the numbers count above them.
QString yAxis(const Frame &f, const Scale &s, const QString &unit)
{
    // The unit sits in the top margin above the first grid line.
    QString out = QStringLiteral("<text x=\"%1\" y=\"%2\">%3</text>").arg(at(f.left + 2), at(f.top - 8), html(unit));
    const int decimals = decimalsFor(s.step);
    // Grid lines at 0, step, 2·step, up to s.top; the step/1000 slack keeps the top line when i *
    // step lands a rounding error above it. A top of 40 with step 10 draws five lines, the first
    // in the base colour.
    for (int i = 0;; ++i) {
        const double v = i * s.step;
        if (v > s.top + s.step / 1000)
            break;
        const QString y = at(f.y(v, s));
        out += QStringLiteral("<line x1=\"%1\" y1=\"%2\" x2=\"%3\" y2=\"%2\" stroke=\"%4\"/>")
                   .arg(at(f.left), y, at(f.width - f.right), QLatin1String(i == 0 ? kBaseColour : kGridColour));
        out += QStringLiteral("<text x=\"%1\" y=\"%2\" text-anchor=\"end\">%3</text>").arg(at(f.left - 5), at(f.y(v, s) + 4), number(v, decimals));
    }
    return out;
}

QString noVisitsNote(const Frame &f)
{
    return QStringLiteral("<text class=\"none\" x=\"%1\" y=\"%2\" text-anchor=\"middle\">本期没有来访</text>")
        .arg(at(f.left + f.plotWidth() / 2), at(f.top + f.plotHeight() / 2));
}

QString xLabel(double x, double y, const QString &text)
{
    return QStringLiteral("<text x=\"%1\" y=\"%2\" text-anchor=\"middle\">%3</text>").arg(at(x), at(y), html(text));
}

// Columns standing on the base line, one for each value, with a label under those that have one.
struct Column {
    QString label; // under the column; empty for none
    double value = 0;
    QString tip;   // the column's own title (shown on pointing)
};

QString columns(const Frame &f, const Scale &s, const std::vector<Column> &cols, double widthShare, bool valuesOnTop)
{
    QString out;
    // Each value gets an equal slot of the plot width with its column centred in it: the 24 hours
    // on kSmallFrame get 376 / 24 ≈ 15.7 units, and a 0.7 share ≈ 11.0. The 0.6 floor keeps very
    // narrow slots visible. Every caller passes a non-empty list.
    const double step = f.plotWidth() / double(cols.size());
    const double width = std::max(0.6, step * widthShare);
    const int decimals = decimalsFor(s.step);
    for (std::size_t i = 0; i < cols.size(); ++i) {
        const Column &c = cols[i];
        const double x = f.left + step * double(i) + (step - width) / 2;
        // A zero column draws nothing but keeps its label, so the labels stay under their slots.
        if (c.value > 0) {
            const double y = f.y(c.value, s);
            out += QStringLiteral("<rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" fill=\"%5\"><title>%6</title></rect>")
                       .arg(at(x), at(y), at(width), at(f.base() - y), QLatin1String(kBarColour), html(c.tip));
            if (valuesOnTop)
                out += QStringLiteral("<text class=\"value\" x=\"%1\" y=\"%2\" text-anchor=\"middle\">%3</text>")
                           .arg(at(x + width / 2), at(y - 4), number(c.value, decimals));
        }
        if (!c.label.isEmpty())
            out += xLabel(x + width / 2, f.base() + 15, c.label);
    }
    return out;
}

// Where the day chart puts its labels: each day (or every other) up to 16 days, Mondays up to two
// months, the first of each month (or of every other month) up to two years, then of each year.
struct DayTick {
    int index;
    QString label, second; // `second` is a line under the label (the year under a month)
};

std::vector<DayTick> dayTicks(const std::vector<stats::Day> &days)
{
    std::vector<DayTick> ticks;
    const int n = int(days.size());
    for (int i = 0; i < n; ++i) {
        const QDate d = days[std::size_t(i)].date;
        // Examples: 14 days label indices 0, 2, … 12; 30 days label only Mondays; 200 days the
        // first of each month; 500 days the first of odd months; beyond 800 days only the 1st of
        // January.
        if (n <= 16) {
            if (n <= 8 || i % 2 == 0)
                ticks.push_back({i, d.toString(QStringLiteral("MM-dd")), {}});
        } else if (n <= 62) {
            if (d.dayOfWeek() == 1)
                ticks.push_back({i, d.toString(QStringLiteral("MM-dd")), {}});
        } else if (n <= 800) {
            // The year under its first month shown, and under each January.
            if (d.day() == 1 && (n <= 400 || d.month() % 2 == 1))
                ticks.push_back({i, QStringLiteral("%1月").arg(d.month()), ticks.empty() || d.month() == 1 ? QString::number(d.year()) : QString()});
        } else if (d.day() == 1 && d.month() == 1) {
            ticks.push_back({i, QStringLiteral("%1年").arg(d.year()), {}});
        }
    }
    return ticks;
}

QString periodText(const QDate &from, const QDate &to)
{
    return from == to ? from.toString(Qt::ISODate) : QStringLiteral("%1 至 %2").arg(from.toString(Qt::ISODate), to.toString(Qt::ISODate));
}

// Visits per day: columns up to three months, an area beyond (a year's 365 columns would be
// slivers), the same day of the previous period as a faint dashed line.
QString dayChart(const Figures &f)
{
    // 720 by 242, with margins of 46 left, 22 right, 30 top and 38 bottom, leaving a plot 652
    // wide.
    const Frame frame{720, 242, 46, 22, 30, 38};
    const auto &days = f.days;
    const int n = int(days.size());
    double largest = 0;
    bool anyPrevious = false;
    for (const stats::Day &d : days) {
        // The scale covers both periods, so the dashed previous line never runs off the top.
        largest = std::max({largest, double(d.visits), double(d.previous)});
        anyPrevious = anyPrevious || d.previous > 0;
    }
    // A whole scale: day counts never step by less than one.
    const Scale s = niceScale(largest, 4, true);
    QString out = svgStart("days", frame.width, frame.height,
                           QStringLiteral("每日来访人次图，%1，共 %2 人次；虚线为上一周期同日").arg(periodText(f.from, f.to)).arg(f.total));
    out += yAxis(frame, s, QStringLiteral("人次"));
    // The legend, above the drawing on the right.
    out += QStringLiteral("<rect x=\"%1\" y=\"6\" width=\"10\" height=\"10\" fill=\"%2\"/><text x=\"%3\" y=\"15\">本期</text>"
                          "<line x1=\"%4\" y1=\"11\" x2=\"%5\" y2=\"11\" stroke=\"%6\" stroke-width=\"1.5\" stroke-dasharray=\"4 3\"/>"
                          "<text x=\"%7\" y=\"15\">上一周期</text>")
               .arg(at(frame.width - 170), QLatin1String(kBarColour), at(frame.width - 156), at(frame.width - 112), at(frame.width - 86),
                    QLatin1String(kPreviousColour), at(frame.width - 80));
    // An empty day list has no slot width to divide by, so the chart stops at the axis, legend and
    // note.
    if (n == 0)
        return out + noVisitsNote(frame) + QStringLiteral("</svg>");
    // centre(i) is the middle of day i's slot, the same x at which columns centres its columns, so
    // ticks, line points and columns line up.
    const double step = frame.plotWidth() / n;
    auto centre = [&](int i) { return frame.left + step * (i + 0.5); };
    // Up to 92 days are drawn as columns, thinner (share 0.7) up to 31 days; longer periods become
    // a filled area under a line.
    if (n <= 92) {
        std::vector<Column> cols;
        for (const stats::Day &d : days)
            cols.push_back({QString(), double(d.visits),
                            QStringLiteral("%1：%2 人次（上一周期同日 %3）").arg(d.date.toString(Qt::ISODate)).arg(d.visits).arg(d.previous)});
        out += columns(frame, s, cols, n <= 31 ? 0.7 : 0.8, false);
    } else {
        // The area starts on the base line below the first day, rises through every day's point
        // and closes back down below the last, so it fills exactly the region under the line.
        QString line, area = QStringLiteral("M%1,%2").arg(at(centre(0)), at(frame.base()));
        for (int i = 0; i < n; ++i) {
            const QString point = at(centre(i)) + QLatin1Char(',') + at(frame.y(double(days[std::size_t(i)].visits), s));
            line += point + QLatin1Char(' ');
            area += QStringLiteral(" L") + point;
        }
        area += QStringLiteral(" L%1,%2 Z").arg(at(centre(n - 1)), at(frame.base()));
        out += QStringLiteral("<path d=\"%1\" fill=\"%2\"/><polyline points=\"%3\" fill=\"none\" stroke=\"%4\" stroke-width=\"1.2\" "
                              "stroke-linejoin=\"round\"/>")
                   .arg(area, QLatin1String(kAreaColour), line.trimmed(), QLatin1String(kBarColour));
    }
    // Drawn only when some previous day had visits, so an all-zero previous period adds no line
    // along the base.
    if (anyPrevious) {
        QString points;
        for (int i = 0; i < n; ++i)
            points += at(centre(i)) + QLatin1Char(',') + at(frame.y(double(days[std::size_t(i)].previous), s)) + QLatin1Char(' ');
        out += QStringLiteral("<polyline points=\"%1\" fill=\"none\" stroke=\"%2\" stroke-width=\"1.5\" stroke-dasharray=\"4 3\" "
                              "stroke-linejoin=\"round\" opacity=\"0.85\"/>")
                   .arg(points.trimmed(), QLatin1String(kPreviousColour));
    }
    for (const DayTick &t : dayTicks(days)) {
        const double x = centre(t.index);
        out += QStringLiteral("<line x1=\"%1\" y1=\"%2\" x2=\"%1\" y2=\"%3\" stroke=\"%4\"/>").arg(at(x), at(frame.base()), at(frame.base() + 4),
                                                                                                   QLatin1String(kBaseColour));
        out += xLabel(x, frame.base() + 16, t.label);
        if (!t.second.isEmpty())
            out += xLabel(x, frame.base() + 30, t.second);
    }
    // Days with no visits at all leave an empty grid, which the note explains.
    if (f.total == 0)
        out += noVisitsNote(frame);
    return out + QStringLiteral("</svg>");
}

// The day chart's numbers: a calendar of weeks up to two months, otherwise sums by month (by year
// beyond three years); a table of 365 rows would help nobody, and the CSV has every day.
QString dayTable(const Figures &f)
{
    const auto &days = f.days;
    // Up to 62 days, a calendar with a column per weekday; empty cells pad the week before the
    // first day and after the last.
    if (days.size() <= 62) {
        QString out = QStringLiteral("<table class=\"figures calendar\"><caption>每日来访人次（括号内为上一周期同日）</caption><thead><tr>");
        for (const char *w : kWeekdays)
            out += QStringLiteral("<th>%1</th>").arg(QString::fromUtf8(w));
        out += QStringLiteral("</tr></thead><tbody>");
        if (days.empty())
            return out + QStringLiteral("</tbody></table>");
        // Finds each cell's day by date; the pointers stay valid because days is not changed while
        // the table is built.
        std::map<QDate, const stats::Day *> byDate;
        for (const stats::Day &d : days)
            byDate[d.date] = &d;
        // Starts on the Monday of the first day's week: a Wednesday (dayOfWeek 3) goes back two
        // days.
        const QDate first = days.front().date.addDays(1 - days.front().date.dayOfWeek());
        for (QDate week = first; week <= days.back().date; week = week.addDays(7)) {
            out += QStringLiteral("<tr>");
            for (int i = 0; i < 7; ++i) {
                const auto it = byDate.find(week.addDays(i));
                out += it == byDate.end() ? QStringLiteral("<td></td>")
                                          : QStringLiteral("<td><span class=\"day\">%1</span>%2 <span class=\"prev\">(%3)</span></td>")
                                                .arg(it->first.toString(QStringLiteral("MM-dd")))
                                                .arg(it->second->visits)
                                                .arg(it->second->previous);
            }
            out += QStringLiteral("</tr>");
        }
        return out + QStringLiteral("</tbody></table>");
    }
    // Beyond 3 × 366 = 1098 days the sums go by year, otherwise by month.
    const bool byYear = days.size() > 3 * 366;
    std::vector<std::pair<QString, std::pair<long long, long long>>> sums;
    for (const stats::Day &d : days) {
        const QString key = byYear ? QStringLiteral("%1年").arg(d.date.year()) : d.date.toString(QStringLiteral("yyyy-MM"));
        // A new row starts whenever the key changes, so days in date order give one row per month
        // or year.
        if (sums.empty() || sums.back().first != key)
            sums.push_back({key, {0, 0}});
        sums.back().second.first += d.visits;
        sums.back().second.second += d.previous;
    }
    QString out = QStringLiteral("<table class=\"figures\"><caption>%1来访人次（每日数字见 CSV）</caption><thead><tr><th>%2</th>"
                                 "<th class=\"num\">本期</th><th class=\"num\">上一周期同期</th></tr></thead><tbody>")
                      .arg(byYear ? QStringLiteral("每年") : QStringLiteral("每月"), byYear ? QStringLiteral("年份") : QStringLiteral("月份"));
    for (const auto &[key, sum] : sums)
        out += QStringLiteral("<tr><td>%1</td><td class=\"num\">%2</td><td class=\"num prev\">%3</td></tr>").arg(key).arg(sum.first).arg(sum.second);
    return out + QStringLiteral("</tbody></table>");
}

// 420 by 196, with a plot 376 wide and 142 high, shared by the hour and weekday charts.
const Frame kSmallFrame{420, 196, 36, 8, 24, 30};

QString hourChart(const Figures &f)
{
    double largest = 0;
    for (double v : f.hours)
        largest = std::max(largest, v);
    // Not whole: hour figures are daily averages, so a quiet office may need a fractional step. A
    // largest of 0.7 gives step 0.2 and top 0.8, labelled with one decimal.
    const Scale s = niceScale(largest, 4, false);
    std::vector<Column> cols;
    for (int h = 0; h < 24; ++h)
        cols.push_back({h % 3 == 0 ? QStringLiteral("%1时").arg(h) : QString(), f.hours[std::size_t(h)],
                        QStringLiteral("%1时：平均每天 %2 人次").arg(h).arg(number(f.hours[std::size_t(h)], 1))});
    return svgStart("columns", kSmallFrame.width, kSmallFrame.height, QStringLiteral("每小时来访人次图，按到达时间，%1 每天平均").arg(periodText(f.from, f.to)))
        + yAxis(kSmallFrame, s, QStringLiteral("人次/天")) + columns(kSmallFrame, s, cols, 0.7, false) + (f.total == 0 ? noVisitsNote(kSmallFrame) : QString())
        + QStringLiteral("</svg>");
}

// Three rows of eight hours, so that the table stays narrow.
QString hourTable(const Figures &f)
{
    // The rows alternate hour headings and values, for hours 0–7, 8–15 and 16–23.
    QString out = QStringLiteral("<table class=\"figures\"><caption>每小时平均每天来访人次（按到达时间）</caption><tbody>");
    for (int row = 0; row < 3; ++row) {
        QString hours, values;
        for (int h = row * 8; h < row * 8 + 8; ++h) {
            hours += QStringLiteral("<th class=\"num\" scope=\"col\">%1时</th>").arg(h);
            values += QStringLiteral("<td class=\"num\">%1</td>").arg(number(f.hours[std::size_t(h)], 1));
        }
        out += QStringLiteral("<tr>%1</tr><tr>%2</tr>").arg(hours, values);
    }
    return out + QStringLiteral("</tbody></table>");
}

QString weekdayChart(const Figures &f)
{
    long long largest = 0;
    for (long long v : f.weekdays)
        largest = std::max(largest, v);
    // Room above the tallest column for its number.
    const Scale s = niceScale(double(largest) * 1.15, 4, true);
    std::vector<Column> cols;
    for (int d = 0; d < 7; ++d)
        cols.push_back({QString::fromUtf8(kWeekdays[d]), double(f.weekdays[std::size_t(d)]),
                        QStringLiteral("%1：%2 人次").arg(QString::fromUtf8(kWeekdays[d])).arg(f.weekdays[std::size_t(d)])});
    return svgStart("columns", kSmallFrame.width, kSmallFrame.height, QStringLiteral("星期来访人次图，%1").arg(periodText(f.from, f.to))) + yAxis(kSmallFrame, s, QStringLiteral("人次"))
        + columns(kSmallFrame, s, cols, 0.6, true) + (f.total == 0 ? noVisitsNote(kSmallFrame) : QString()) + QStringLiteral("</svg>");
}

QString weekdayTable(const Figures &f)
{
    QString head, values;
    for (int d = 0; d < 7; ++d) {
        head += QStringLiteral("<th class=\"num\" scope=\"col\">%1</th>").arg(QString::fromUtf8(kWeekdays[d]));
        values += QStringLiteral("<td class=\"num\">%1</td>").arg(f.weekdays[std::size_t(d)]);
    }
    return QStringLiteral("<table class=\"figures\"><caption>星期来访人次</caption><thead><tr>%1</tr></thead><tbody><tr>%2</tr></tbody></table>")
        .arg(head, values);
}

// Named bars, most first: each name on the left (cut to fit; whole in its title and the table),
// its bar, and its number at the bar's end.
QString tallyChart(const QString &label, const std::vector<Tally> &tallies, const std::function<QString(const QString &)> &nameOf)
{
    // All in viewBox units: names take 138 on the left, 46 stay free on the right for the number,
    // and each 22-high row holds a 14-high bar.
    constexpr double width = 420, labelWidth = 138, valueRoom = 46, row = 22, bar = 14, top = 4;
    if (tallies.empty()) {
        const Frame frame{width, 50, 0, 0, 0, 0};
        return svgStart("bars", width, 50, label) + noVisitsNote(frame) + QStringLiteral("</svg>");
    }
    long long largest = 0;
    for (const Tally &t : tallies)
        largest = std::max(largest, t.visits);
    const double plot = width - labelWidth - valueRoom;
    // The drawing grows with the list, 8 plus 22 per name, so ten names make 228 units.
    QString out = svgStart("bars", width, top * 2 + row * double(tallies.size()), label);
    for (std::size_t i = 0; i < tallies.size(); ++i) {
        const Tally &t = tallies[i];
        const QString name = nameOf(t.name);
        const double y = top + row * double(i);
        // Bars are scaled to the largest tally over 236 units (420 − 138 − 46); each entry gets at
        // least one unit, so it stays visible.
        const double length = largest > 0 ? std::max(1.0, plot * double(t.visits) / double(largest)) : 0;
        out += QStringLiteral("<g><title>%1：%2 人次</title><text x=\"%3\" y=\"%4\" text-anchor=\"end\">%5</text>"
                              "<rect x=\"%6\" y=\"%7\" width=\"%8\" height=\"%9\" fill=\"%10\"/>")
                   .arg(html(name))
                   .arg(t.visits)
                   .arg(at(labelWidth - 6), at(y + row / 2 + 4), html(fitted(name, (labelWidth - 8) / 12.5)), at(labelWidth), at(y + (row - bar) / 2),
                        at(length), at(bar), QLatin1String(kBarColour));
        out += QStringLiteral("<text class=\"value\" x=\"%1\" y=\"%2\">%3</text></g>").arg(at(labelWidth + length + 4), at(y + row / 2 + 4)).arg(t.visits);
    }
    return out + QStringLiteral("</svg>");
}

QString tallyTable(const QString &caption, const QString &heading, const std::vector<Tally> &tallies, long long total,
                   const std::function<QString(const QString &)> &nameOf)
{
    QString out = QStringLiteral("<table class=\"figures\"><caption>%1</caption><thead><tr><th>%2</th><th class=\"num\">人次</th>"
                                 "<th class=\"num\">占比</th></tr></thead><tbody>")
                      .arg(html(caption), html(heading));
    // The share of the period's total, to one decimal: 3 of 40 visits reads 7.5%. A zero total
    // shows 0.0 rather than dividing by zero.
    for (const Tally &t : tallies)
        out += QStringLiteral("<tr><td class=\"name\">%1</td><td class=\"num\">%2</td><td class=\"num\">%3%</td></tr>")
                   .arg(html(nameOf(t.name)))
                   .arg(t.visits)
                   .arg(number(total > 0 ? 100.0 * double(t.visits) / double(total) : 0, 1));
    if (tallies.empty())
        out += QStringLiteral("<tr><td colspan=\"3\" class=\"muted\">无</td></tr>");
    return out + QStringLiteral("</tbody></table>");
}

// `kind`: a class of its own (wide: across the page on a screen).
QString section(const QString &title, const QString &chart, const QString &table, const char *kind)
{
    // kind doubles as a CSS class: wide spans the grid on a screen, and gates is moved after the
    // other cards by the style's order rule.
    return QStringLiteral("<section class=\"card chart %1\"><h2>%2</h2>%3%4</section>").arg(QLatin1String(kind), html(title), chart, table);
}

QString changeSpan(long long now, long long previous)
{
    // Up, down or no class, for the style's rising and falling colours.
    const QString cls = now > previous ? QStringLiteral("up") : now < previous ? QStringLiteral("down") : QString();
    return QStringLiteral("较上一周期 <span class=\"%1\">%2</span>").arg(cls, html(changeText(now, previous)));
}

QString tile(const QString &key, const QString &value, const QString &detail)
{
    return QStringLiteral("<div class=\"tile\"><div class=\"k\">%1</div><div class=\"v\">%2</div><div class=\"d\">%3</div></div>").arg(key, value, detail);
}

QString tiles(const Figures &f)
{
    // Both stay tiles cite how many visits have a registered leaving, so an average over few
    // visits reads as such.
    const QString stayNote = f.staysKnown > 0 ? QStringLiteral("按 %1 次已登记离开的来访").arg(f.staysKnown) : QStringLiteral("没有已登记离开的来访");
    QString out = QStringLiteral("<div class=\"tiles\">");
    out += tile(QStringLiteral("来访人次"), QString::number(f.total), changeSpan(f.total, f.previousTotal));
    out += tile(QStringLiteral("访客人数"), QString::number(f.visitors), changeSpan(f.visitors, f.previousVisitors));
    out += tile(QStringLiteral("仍在场"), QString::number(f.inside), QStringLiteral("本期来访中未登记离开"));
    out += tile(QStringLiteral("平均停留"), html(stayText(f.averageStayMinutes)), stayNote);
    out += tile(QStringLiteral("最长停留"), html(stayText(f.longestStayMinutes)), stayNote);
    out += QStringLiteral("</div>");
    // The previous period has the same number of days and ends the day before from: a seven-day
    // period compares with the seven days before it.
    const qint64 length = f.from.daysTo(f.to) + 1;
    out += QStringLiteral("<p class=\"compare muted\">上一周期：%1，来访 %2 人次，访客 %3 人。访客人数按证件号码计，没有号码的按姓名和单位计。</p>")
               .arg(periodText(f.from.addDays(-length), f.from.addDays(-1)))
               .arg(f.previousTotal)
               .arg(f.previousVisitors);
    return out;
}

QString dateInput(const char *label, const char *name, const QString &value)
{
    return QStringLiteral("<label>%1<input type=\"date\" name=\"%2\" value=\"%3\"></label>").arg(QString::fromUtf8(label), QLatin1String(name), html(value));
}

} // namespace

// Rebuilds the page's query from the form, using only non-empty parameters, each percent-encoded
// and joined with &. An empty form gives an empty string, so the CSV link asks for the default
// period.
QString StatsForm::query() const
{
    QStringList parts;
    for (const auto &[key, value] : {std::pair{"from", from}, {"to", to}, {"gate", gate}})
        if (!value.isEmpty())
            parts << QLatin1String(key) + QLatin1Char('=') + encoded(value);
    return parts.join(QLatin1Char('&'));
}

Scale niceScale(double largest, int ticks, bool whole)
{
    // Zero, negative and NaN all become 1 (the negated comparison catches NaN too), so the
    // logarithm below gets a positive argument.
    if (!(largest > 0))
        largest = 1;
    const double raw = largest / std::max(1, ticks);
    // Rounds the raw step up to 1, 2, 5 or 10 times its power of ten: 37 over four ticks is 9.25,
    // which rounds to 10, and the top becomes 40.
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    const double norm = raw / magnitude;
    double step = (norm <= 1 ? 1 : norm <= 2 ? 2 : norm <= 5 ? 5 : 10) * magnitude;
    // Counts cannot be split, so a whole scale never steps by less than one: a largest of 2 gives
    // step 1 rather than 0.5.
    if (whole)
        step = std::max(step, 1.0);
    // A hair under a step (2.0000001 steps of a float) does not need a step more.
    return {std::ceil(largest / step - 1e-9) * step, step};
}

QString changeText(long long now, long long previous)
{
    // 12 now against 10 before reads "+2 / +20.0%"; with no previous visits the percentage is left
    // off, since it would divide by zero.
    const long long change = now - previous;
    QString text = change > 0 ? QStringLiteral("+%1").arg(change) : change < 0 ? QStringLiteral("-%1").arg(-change) : QStringLiteral("±0");
    if (previous > 0) {
        const double share = 100.0 * double(change) / double(previous);
        text += QStringLiteral(" / %1%2%").arg(change > 0 ? QStringLiteral("+") : change < 0 ? QStringLiteral("-") : QStringLiteral("±"),
                                                number(std::abs(share), 1));
    }
    return text;
}

QString stayText(const std::optional<long long> &minutes)
{
    // No figure reads 无.
    if (!minutes)
        return QStringLiteral("无");
    const long long m = *minutes;
    // Below an hour, minutes; below a day, hours and minutes; beyond that, days and hours with the
    // minutes dropped. So 135 reads 2 小时 15 分钟, 1500 reads 1 天 1 小时 and 1440 reads 1 天.
    if (m < 60)
        return QStringLiteral("%1 分钟").arg(m);
    if (m < 24 * 60)
        return m % 60 ? QStringLiteral("%1 小时 %2 分钟").arg(m / 60).arg(m % 60) : QStringLiteral("%1 小时").arg(m / 60);
    const long long hours = m / 60 % 24;
    return hours ? QStringLiteral("%1 天 %2 小时").arg(m / (24 * 60)).arg(hours) : QStringLiteral("%1 天").arg(m / (24 * 60));
}

QByteArray statsPage(const Viewer &who, const StatsForm &form, const Figures &f, const QStringList &gates)
{
    const QString head = QStringLiteral("<style>%1</style>").arg(QString::fromUtf8(kStatsStyle));
    // With no gate chosen the heading names all gates; otherwise it uses the viewer's name for
    // that gate.
    const QString gateShown = form.gate.isEmpty() ? QStringLiteral("全部门岗") : who.gateName(form.gate);
    QString body = form.error.isEmpty()
                       ? QStringLiteral("<h1>统计 <span class=\"muted\">%1 · %2</span></h1>").arg(html(periodText(f.from, f.to)), html(gateShown))
                       : QStringLiteral("<h1>统计</h1>");
    // The CSV link repeats the current query, passed through html because it sits inside an
    // attribute.
    body += QStringLiteral("<div class=\"card filter\"><form class=\"search\" method=\"get\" action=\"/stats\">%1%2"
                           "<label>门岗<select name=\"gate\">%3</select></label><div class=\"actions\"><button class=\"go\" type=\"submit\">查看</button>"
                           "<a class=\"button light\" href=\"/stats.csv?%4\">导出 CSV</a></div></form></div>")
                .arg(dateInput("起始日期", "from", form.from), dateInput("截止日期", "to", form.to), gateSelectOptions(who, gates, form.gate),
                     html(form.query()));
    // With an error the figures were never computed, so only the form, holding the dates asked
    // for, and the message appear.
    if (!form.error.isEmpty())
        return framedPage(who, QStringLiteral("统计"), QStringLiteral("/stats"), body + QStringLiteral("<div class=\"error\">%1</div>").arg(html(form.error)),
                          head);
    // Gate keys become the viewer's names, and an empty one the 未填写 mark, in both the gate chart
    // and its table.
    const auto gateName = [&who](const QString &gate) { return shownName(who.gateName(gate)); };
    body += tiles(f);
    body += QStringLiteral("<div class=\"charts\">");
    // In this order two a row on paper; on a screen the gates come last (see the style).
    body += section(QStringLiteral("每日来访"), dayChart(f), dayTable(f), "wide");
    body += section(QStringLiteral("每小时来访（日均）"), hourChart(f), hourTable(f), "hours");
    body += section(QStringLiteral("星期"), weekdayChart(f), weekdayTable(f), "weekdays");
    body += section(QStringLiteral("门岗"), tallyChart(QStringLiteral("各门岗来访人次图"), f.gates, gateName),
                    tallyTable(QStringLiteral("各门岗来访人次"), QStringLiteral("门岗"), f.gates, f.total, gateName), "gates");
    body += section(QStringLiteral("被访部门（前十）"), tallyChart(QStringLiteral("来访最多的十个被访部门图"), f.departments, shownName),
                    tallyTable(QStringLiteral("来访最多的被访部门"), QStringLiteral("部门"), f.departments, f.total, shownName), "departments");
    body += section(QStringLiteral("访客单位（前十）"), tallyChart(QStringLiteral("来访最多的十个访客单位图"), f.units, shownName),
                    tallyTable(QStringLiteral("来访最多的访客单位"), QStringLiteral("单位"), f.units, f.total, shownName), "units");
    body += QStringLiteral("</div>");
    return framedPage(who, QStringLiteral("统计"), QStringLiteral("/stats"), body, head);
}

} // namespace server::console
