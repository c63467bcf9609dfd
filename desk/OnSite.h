#pragma once
// Who is inside: the visitors of the visit list whose leaving time still reads "未离开", the ones
// among them who stay too long, and the rows of the on-site list handed out at an evacuation.
// Entries are read as the visit list holds them: the top-level text followed by the line texts.
#include "query/ReportLayout.h"

#include <QDateTime>
#include <QStringList>
#include <vector>

namespace onsite {

// Still inside: the leaving line reads "未离开".
bool isOnSite(const QStringList &entry);
// The arrival: the entry's date and arrival time; invalid when either cannot be read.
QDateTime arrivalOf(const QStringList &entry);
// Still inside more than `hours` hours after arrival at `now`; never when `hours` is 0 or less.
bool isOverdue(const QStringList &entry, const QDateTime &now, int hours);
int countOnSite(const std::vector<QStringList> &visitList);

// The on-site list's rows in visit-list order: the running number from 1, the visitor's name,
// organisation, companions, department and person visited, the arrival date and time, the plate
// and the document number (masked when asked).
std::vector<report::Cells> listRows(const std::vector<QStringList> &visitList, bool maskCertCode);

// The caption of the registration window's button: "在场人员(3)", or "在场人员" when nobody is inside.
QString buttonCaption(int onSite);

} // namespace onsite
