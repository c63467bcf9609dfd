#pragma once
// The filter expressions the tables are used with, e.g. "Vdate>='2004-01-01' and Vdate<='2004-01-31'"
// or "Vid='2004-06-08-13-45-07'": comparisons of a field with a quoted value, joined by "and".
// Parsed into a parameterised WHERE clause; values are bound, never spliced into SQL.
#include "data/Layouts.h"

#include <QString>
#include <QStringList>
#include <stdexcept>

struct FilterError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct ParsedFilter {
    QString where;      // e.g. "\"Vdate\" >= ? AND \"Vdate\" <= ?"
    QStringList values; // bound in order
};

// Throws FilterError with a clear message for anything it does not accept.
ParsedFilter parseFilter(const QString &expression, const TableLayout &layout);
