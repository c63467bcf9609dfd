/*
 * Builds the on-site list as a banded report and shows it in the report preview. OnSiteListLayout
 * supplies the title, header, detail, summary and empty bands plus the page furniture, all on one
 * band width. showOnSiteList fills in the layout's unit name, time made and overdue count, turns
 * the visit list into rows, and hands layout and rows to a modal preview. It passes the preview's
 * printed and saved-as-PDF signals on to the caller's callback.
 */
#include "desk/OnSiteList.h"

#include "model/OnSite.h"
#include "platform/Platform.h"
#include "report/ReportPreview.h"

const QString kOnSiteListTitle = QStringLiteral("在场人员名单");

namespace {

using report::Band;
using report::Item;

constexpr double kBandWidth = 189.97;
constexpr double kHeaderHeight = 7.67;
constexpr double kHeaderTextTop = 2.12;
// A row holds two lines of 10-point text, so that a long name or organisation wraps instead of
// being squeezed into a strip.
constexpr double kRowHeight = 10.5;
constexpr double kRowTextTop = 1.4;
constexpr int kRowLines = 2;

// The columns in the order of a row's cells: caption, left edge and width within the band. The
// widths hold an 18-character document number, a plate and a date; the arrival's time goes below
// its date. The overdue mark stands beside the running number, where the eye starts.
struct Column {
    const char *name;
    const char16_t *caption;
    double left, width;
};
// The header and detail bands are both built from this one table, so each caption and the cells
// below it always share a left edge. A row's cells follow the table's order, so the Overdue entry
// is the tenth cell even though it is drawn second from the left.
constexpr Column kColumns[] = {
    {"Number", u"序号", 1.5, 7},           {"Name", u"访客姓名", 18, 18},        {"Organisation", u"访客单位", 37, 36},
    {"Companions", u"随访人员", 74, 15},   {"Department", u"被访部门", 90, 15},  {"Visited", u"被访人", 106, 13},
    {"Arrival", u"来访时间", 120, 19},     {"Plate", u"车牌号", 140, 16},        {"DocNumber", u"证件号码", 157, 32.5},
    {"Overdue", u"状态", 9.5, 7.5},
};

} // namespace

Band OnSiteListLayout::titleBand() const
{
    return {"TitleBand", 9.26, kBandWidth, QColor(236, 236, 236),
            {{"UnitCaption", QStringLiteral("单位名称:"), 1.5, 2.8},
             {"UnitName", unitName, 18.5, 2.8, report::Face::Plain, 96},
             {"MadeCaption", QStringLiteral("制表时间:"), 135, 2.8},
             {"MadeAt", madeAt, 152, 2.8}}};
}

Band OnSiteListLayout::headerBand() const
{
    Band band{"HeaderBand", kHeaderHeight, kBandWidth, QColor(210, 210, 210), {}};
    for (const Column &c : kColumns)
        band.items.push_back({c.name, QString::fromUtf16(c.caption), c.left, kHeaderTextTop});
    return band;
}

Band OnSiteListLayout::detailBand() const
{
    Band band{"DetailBand", kRowHeight, kBandWidth, Qt::white, {}};
    // Each detail item starts empty and takes its column's width and the two-line limit, so a long
    // value wraps within its column.
    for (const Column &c : kColumns)
        band.items.push_back({c.name, {}, c.left, kRowTextTop, report::Face::Plain, c.width, kRowLines});
    return band;
}

// The total is not used. Only the page number changes from page to page, and the unit name is
// repeated in brackets at the foot.
std::vector<Item> OnSiteListLayout::furniture(int, int page) const
{
    return {{"Title", kOnSiteListTitle, 92.3, 6.5, report::Face::Title},
            {"UnitFoot", QLatin1Char('[') + unitName + QLatin1Char(']'), 10.05, 287.87},
            {"PageCaption", QStringLiteral("页号:"), 184.68, 287.87},
            {"PageNumber", QString::number(page), 194.73, 287.87}};
}

std::optional<Band> OnSiteListLayout::summaryBand(int total) const
{
    // An overdue value of -1 leaves the third item empty, so the summary shows only the total;
    // with overdue 2 it adds "其中超时 2 人".
    return Band{"SummaryBand", 10, kBandWidth, Qt::white,
                {{"CountCaption", QStringLiteral("在场人数合计:"), 1.5, 3.5},
                 {"Count", QStringLiteral("%1 人").arg(total), 26, 3.5},
                 {"OverdueCount", overdue < 0 ? QString() : QStringLiteral("其中超时 %1 人").arg(overdue), 45, 3.5}}};
}

std::optional<Band> OnSiteListLayout::emptyBand() const
{
    return Band{"EmptyBand", 20, kBandWidth, Qt::white, {{"Nobody", QStringLiteral("当前没有在场人员"), 1.5, 8}}};
}

void showOnSiteList(Platform &platform, QWidget *over, const std::vector<VisitEntry> &visitList, const QString &unitName,
                    bool maskCertCode, int overdueHours, const std::function<void(OnSiteListOutput, int pages)> &output)
{
    const QDateTime now = platform.now();
    OnSiteListLayout layout;
    layout.unitName = unitName;
    layout.madeAt = now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // With overdueHours 0 or less no count is taken, and -1 keeps the summary silent about overdue
    // visitors.
    layout.overdue = overdueHours > 0 ? onsite::countOverdue(visitList, now, overdueHours) : -1;
    report::RowList list(onsite::listRows(visitList, maskCertCode, now, overdueHours));
    report::RowCache rows(list);
    report::ReportPreview preview(platform, layout, rows, over);
    preview.setObjectName(QStringLiteral("OnSiteListPreview"));
    preview.setWindowTitle(kOnSiteListTitle);
    if (output) {
        // The lambdas capture the callback by reference. The preview is a local destroyed when
        // this function returns, so the connections never outlive the callback.
        QObject::connect(&preview, &report::ReportPreview::printed, [&](int pages) { output(OnSiteListOutput::Printed, pages); });
        QObject::connect(&preview, &report::ReportPreview::savedAsPdf, [&](int pages) { output(OnSiteListOutput::SavedAsPdf, pages); });
    }
    platform.showModal(&preview);
}
