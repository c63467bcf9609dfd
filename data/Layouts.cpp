/*
 * Each layout is a function-local static built on the first call and shared after that. The visits
 * layout takes its columns from the order of visitfields::kFields and indexes date with arrival
 * and serial alone. all() fixes the order users, visits, duty log, and forFile walks that order.
 * storedDate reads the stored date form without the format parser.
 */
#include "data/Layouts.h"

#include "data/VisitFields.h"

namespace layouts {

const TableLayout &users()
{
    static const TableLayout t{QStringLiteral("ptm.db"),
                               {QStringLiteral("Username"), QStringLiteral("Usersn"), QStringLiteral("Userkind")},
                               {},
                               {{QStringLiteral("Username")}}};
    return t;
}

const TableLayout &visits()
{
    using namespace visitfields;
    static const TableLayout t = [] {
        QStringList columns;
        for (const FieldInfo &f : kFields)
            columns << QString::fromLatin1(f.column);
        return TableLayout{QStringLiteral("guestmg.db"), columns, {column(Date)}, {{column(Date), column(Arrival)}, {column(Serial)}}};
    }();
    return t;
}

const TableLayout &dutyLog()
{
    static const TableLayout t{QStringLiteral("logs.db"),
                               {QStringLiteral("Ad"), QStringLiteral("At"), QStringLiteral("An"), QStringLiteral("As")},
                               {QStringLiteral("Ad")},
                               {{QStringLiteral("Ad"), QStringLiteral("At")}}};
    return t;
}

// Read by hand, as the format parser costs more than the row itself when a month of visits is
// walked. Anything else goes to the parser.
QDate storedDate(const QString &text)
{
    // The lambda indexes text directly, so it is only called after the size check has confirmed
    // ten characters.
    const auto digit = [&](int i) { return text[i].unicode() >= '0' && text[i].unicode() <= '9'; };
    // Only exactly ten characters, with hyphens at positions 4 and 7 and digits everywhere else,
    // take the fast path. Padded, shorter or otherwise shaped text falls through to
    // QDate::fromString.
    if (text.size() == 10 && text[4] == QLatin1Char('-') && text[7] == QLatin1Char('-')) {
        bool digits = true;
        for (int i : {0, 1, 2, 3, 5, 6, 8, 9})
            digits = digits && digit(i);
        if (digits) {
            // Builds the value left to right: the digits 0 and 9 at positions 5 and 6 give 0*10+0,
            // then 0*10+9 = 9.
            const auto number = [&](int from, int n) {
                int v = 0;
                for (int i = from; i < from + n; ++i)
                    v = v * 10 + (text[i].unicode() - '0');
                return v;
            };
            return QDate(number(0, 4), number(5, 2), number(8, 2)); // invalid for a day that does not exist
        }
    }
    return QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
}

const std::vector<const TableLayout *> &all()
{
    static const std::vector<const TableLayout *> tables{&users(), &visits(), &dutyLog()};
    return tables;
}

const TableLayout *forFile(const QString &fileName)
{
    // The comparison is case-sensitive and exact, so a name such as "PTM.db" or "ptm.db " gives
    // nullptr.
    for (const TableLayout *t : all())
        if (t->fileName == fileName)
            return t;
    return nullptr;
}

} // namespace layouts
