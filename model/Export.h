#pragma once
// Rows written out as a spreadsheet file: an Excel workbook, or CSV in UTF-8 (with the byte-order
// mark Excel needs to read it as UTF-8) or in GBK for older tools. The file appears under its name
// only when complete; until then it is written beside it under a temporary name.
#include <QString>
#include <QStringList>
#include <functional>

namespace exporting {

enum class Format { Xlsx, CsvUtf8, CsvGbk };

// The rows of one export, handed over one at a time.
class RowSource {
public:
    virtual ~RowSource() = default;
    // Fills `row` with one text per column and returns true, or returns false past the last row.
    virtual bool next(QStringList &row) = 0;
};

struct Sheet {
    QString title; // the worksheet's name
    QStringList header;
};

struct Outcome {
    bool complete = false; // false: cancelled, and nothing was left behind
    int rows = 0;
    int lossyValues = 0; // GBK only: values with a character written as "?"
};

// Called every kProgressStep rows with the rows written so far; false cancels.
using ProgressFn = std::function<bool(int rowsWritten)>;
inline constexpr int kProgressStep = 256;

// Writes the sheet's header and every row to `path`. Line breaks inside values are kept (as the
// single line feed the spreadsheet programs use). The file is owner-only: it holds personal data.
// A failure throws std::runtime_error with a message naming the file; neither a failure nor a
// cancel leaves a file behind or touches an existing one at `path`.
Outcome write(Format format, const QString &path, const Sheet &sheet, RowSource &rows, const ProgressFn &progress = {});

} // namespace exporting
