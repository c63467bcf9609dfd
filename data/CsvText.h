#pragma once
// Values written into CSV files that people open in a spreadsheet: a value the spreadsheet would
// take for a formula (=HYPERLINK(...), +1, -1+2, @SUM(...)) must stay text, since it came from
// whoever typed it at a gate. Shared by the desk's export and the console's.
#include <QString>

namespace csvtext {
// The value with a ' in front when it starts with =, +, -, @, a tab or a carriage return (the
// spreadsheet shows the rest as text); otherwise the value itself.
QString inert(const QString &value);
} // namespace csvtext
