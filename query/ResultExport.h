#pragma once
// "导出" in the query window: the rows its result tree holds, written to a spreadsheet file the
// user chooses (Excel workbook, CSV in UTF-8 or in GBK).
#include "query/ResultTree.h"

#include <optional>
#include <vector>

class Platform;
class QWidget;

class VisitStore;
class DutyLogStore;

// rows: the tree's rows; their stored rows are read by row id from the store, a block at a time,
// and written in table order. The period (the date pickers') names the file proposed. Returns what
// the audit log is told of a finished export (kind, period, rows, format), nothing when there was
// nothing to export or it was cancelled.
std::optional<QString> exportQueryResult(Platform &platform, QWidget *parent, const VisitStore &visits,
                                         const std::vector<ResultTree::Row> &rows, QDate periodStart, QDate periodEnd,
                                         bool maskCertCode);
std::optional<QString> exportQueryResult(Platform &platform, QWidget *parent, const DutyLogStore &log,
                                         const std::vector<ResultTree::Row> &rows, QDate periodStart, QDate periodEnd,
                                         bool maskCertCode);
