#include "data/Layouts.h"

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
    static const TableLayout t{
        QStringLiteral("guestmg.db"),
        {QStringLiteral("Vid"), QStringLiteral("Vdate"), QStringLiteral("Guestname"), QStringLiteral("Guestsex"),
         QStringLiteral("Guestaddr"), QStringLiteral("Guestcertkind"), QStringLiteral("Guestcertcode"),
         QStringLiteral("Guestcarn"), QStringLiteral("Guestflowing"), QStringLiteral("Vistname"),
         QStringLiteral("Vistaddr"), QStringLiteral("Vres"), QStringLiteral("Vmemo"), QStringLiteral("Cometime"),
         QStringLiteral("Leavetime"), QStringLiteral("Picfname"), QStringLiteral("Guardname")},
        {QStringLiteral("Vdate")},
        {{QStringLiteral("Vdate"), QStringLiteral("Cometime")}, {QStringLiteral("Vid")}}};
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

const std::vector<const TableLayout *> &all()
{
    static const std::vector<const TableLayout *> tables{&users(), &visits(), &dutyLog()};
    return tables;
}

const TableLayout *forFile(const QString &fileName)
{
    for (const TableLayout *t : all())
        if (t->fileName == fileName)
            return t;
    return nullptr;
}

} // namespace layouts
