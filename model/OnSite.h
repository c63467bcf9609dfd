#pragma once
// Who is inside: the visitors of the visit list whose leaving time still reads "未离开", the ones
// among them who stay too long, and the rows of the on-site list handed out at an evacuation.
#include "model/ReportCells.h"
#include "model/VisitEntry.h"

#include <QDateTime>
#include <QStringList>
#include <vector>

namespace onsite {

// Still inside: the leaving line reads "未离开".
bool isOnSite(const VisitEntry &entry);
// The arrival: the entry's date and arrival time; invalid when either cannot be read.
QDateTime arrivalOf(const VisitEntry &entry);
// Still inside more than `hours` hours after arrival at `now`; never when `hours` is 0 or less.
bool isOverdue(const VisitEntry &entry, const QDateTime &now, int hours);
int countOnSite(const std::vector<VisitEntry> &visitList);

// Of those inside, how many are overdue (see isOverdue).
int countOverdue(const std::vector<VisitEntry> &visitList, const QDateTime &now, int hours);

inline const QString kOverdueMark = QStringLiteral("超时");

// The on-site list's rows in visit-list order: the running number from 1, the visitor's name,
// organisation, companions, department and person visited, the arrival date and time, the plate,
// the document number (masked when asked), and kOverdueMark for a visitor overdue at `now`.
std::vector<report::Cells> listRows(const std::vector<VisitEntry> &visitList, bool maskCertCode, const QDateTime &now = {},
                                    int overdueHours = 0);

// The caption of the registration window's button: "在场人员(3)", or "在场人员" when nobody is inside.
QString buttonCaption(int onSite);

} // namespace onsite
