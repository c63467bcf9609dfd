#pragma once
// The three tables: file names, columns and the indexes that the lookups use.
#include <QDate>
#include <QString>
#include <QStringList>
#include <vector>

struct TableLayout {
    QString fileName;          // "ptm.db"; the SQL table is named after the stem
    QStringList columns;       // written field names, in order
    QStringList dateColumns;   // fields that hold a date ("yyyy-mm-dd")
    std::vector<QStringList> indexes;

    QString sqlName() const { return fileName.section(QLatin1Char('.'), 0, 0); }
    bool isDate(const QString &column) const { return dateColumns.contains(column); }
};

namespace layouts {
const TableLayout &users();   // ptm.db
const TableLayout &visits();  // guestmg.db
const TableLayout &dutyLog(); // logs.db
const std::vector<const TableLayout *> &all();
// A stored date "yyyy-mm-dd" (another form goes through the date parser; invalid when it is none).
QDate storedDate(const QString &text);
// The layout for a file name, or nullptr.
const TableLayout *forFile(const QString &fileName);
} // namespace layouts

// Where the tables live and the password they share.
inline const QString kDataDir = QStringLiteral("gdata");
inline const QString kTablePassword = QStringLiteral("pine-elk");
inline constexpr int kCipherPageSize = 4096;
