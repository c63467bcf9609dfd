#pragma once
// A large installation for the benchmarks: ten years of visits (2010-01-01 to 2019-12-31, about
// 1.1 million rows, 250 to 350 a day) and one duty-log row a day. Made once, in one transaction
// through raw SQLCipher, and kept under the build directory so that later runs reuse it.
#include <QDate>
#include <QString>
#include <QStringList>
#include <vector>

namespace generator {

inline const QDate kFirstDay{2010, 1, 1};
inline const QDate kLastDay{2019, 12, 31};

// The directory of the cached installation (made on first use).
QString tenYearInstallation();
// The visits of one day as the generator writes them, in table column order.
std::vector<QStringList> visitsOf(const QDate &day);
// Appends rows (column order of the visits table) in one transaction.
void insertVisits(const QString &dbPath, const std::vector<QStringList> &rows);

} // namespace generator
