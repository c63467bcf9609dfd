#pragma once
// "导出" in the query window: the rows its result tree holds, written to a spreadsheet file the
// user chooses (Excel workbook, CSV in UTF-8 or in GBK).
#include "data/Layouts.h"
#include "query/ResultTree.h"

#include <optional>
#include <vector>

class Platform;
class QWidget;

enum class ResultContents { DutyLog, Visits };

// rows: the tree's rows; their stored rows are read by row id from the stores in `dataDir`, a
// block at a time, and written in table order. The period (the date pickers') names the file proposed. Returns what the audit log is told of a finished export (kind,
// period, rows, format), nothing when there was nothing to export or it was cancelled.
std::optional<QString> exportQueryResult(Platform &platform, QWidget *parent, ResultContents contents,
                                         const std::vector<ResultTree::Row> &rows, QDate periodStart, QDate periodEnd,
                                         bool maskCertCode, const QString &dataDir = kDataDir);
