/*
 * Prefixes a quote to values a spreadsheet would read as formulas.
 */
#include "data/CsvText.h"

namespace csvtext {

QString inert(const QString &value)
{
    if (!value.isEmpty() && QStringView(u"=+-@\t\r").contains(value.front()))
        return QLatin1Char('\'') + value;
    return value;
}

} // namespace csvtext
