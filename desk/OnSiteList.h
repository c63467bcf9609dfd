#pragma once
// The on-site list "在场人员名单": every visitor of the visit list still inside, on A4 for the
// fire marshal, shown in the report preview to print or save as PDF. It is made from the visit
// list in memory alone, so it works with the tables locked and the server down.
#include "model/VisitEntry.h"
#include "report/ReportLayout.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

class Platform;
class QWidget;

extern const QString kOnSiteListTitle; // "在场人员名单"

class OnSiteListLayout : public report::BandedLayout {
public:
    QString unitName, madeAt; // madeAt: "yyyy-MM-dd HH:mm:ss"
    int overdue = -1;         // visitors overdue, counted below the total; -1: not checked

    report::Band titleBand() const override;
    report::Band headerBand() const override;
    report::Band detailBand() const override;
    std::vector<report::Item> furniture(int total, int page) const override;
    std::optional<report::Band> summaryBand(int total) const override; // the number of visitors listed, and overdue
    std::optional<report::Band> emptyBand() const override;            // nobody on site
};

enum class OnSiteListOutput { Printed, SavedAsPdf };

// Shows the list of the visit list's visitors on site in the report preview, modally over `over`;
// visitors inside more than `overdueHours` (when above 0) are marked and counted. `output` hears
// of every printing or saving from the preview.
void showOnSiteList(Platform &platform, QWidget *over, const std::vector<VisitEntry> &visitList, const QString &unitName,
                    bool maskCertCode, int overdueHours, const std::function<void(OnSiteListOutput, int pages)> &output = {});
