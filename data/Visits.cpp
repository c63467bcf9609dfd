#include "data/Visits.h"

#include "data/Table.h"

namespace {

QString periodOf(const QString &field, const QString &start, const QString &end)
{
    return field + QStringLiteral(">='") + start + QStringLiteral("' and ") + field + QStringLiteral("<='") + end +
           QStringLiteral("'");
}

} // namespace

const std::array<QString VisitRow::*, 17> &VisitRow::fields()
{
    static const std::array<QString VisitRow::*, 17> members{
        &VisitRow::Vid,      &VisitRow::Vdate,     &VisitRow::Guestname,     &VisitRow::Guestsex,      &VisitRow::Guestaddr,
        &VisitRow::Guestcertkind, &VisitRow::Guestcertcode, &VisitRow::Guestcarn, &VisitRow::Guestflowing, &VisitRow::Vistname,
        &VisitRow::Vistaddr, &VisitRow::Vres,      &VisitRow::Vmemo,         &VisitRow::Cometime,      &VisitRow::Leavetime,
        &VisitRow::Picfname, &VisitRow::Guardname};
    return members;
}

VisitRow VisitRow::fromCurrent(Table &visits)
{
    VisitRow row;
    const QStringList &columns = layouts::visits().columns;
    for (std::size_t i = 0; i < fields().size(); ++i)
        row.*fields()[i] = visits.FieldByName(columns[qsizetype(i)]).AsString();
    return row;
}

void VisitStore::append(const VisitRow &row, const std::function<void(Transaction &)> &sameTransaction) const
{
    Table visits(layouts::visits(), directory_);
    visits.Open();
    visits.Append();
    const QStringList &columns = layouts::visits().columns;
    for (std::size_t i = 0; i < VisitRow::fields().size(); ++i)
        visits.FieldByName(columns[qsizetype(i)]).setAsString(row.*VisitRow::fields()[i]);
    if (sameTransaction)
        visits.Post(sameTransaction);
    else
        visits.Post();
}

QString VisitStore::periodFilter(const QString &start, const QString &end) { return periodOf(QStringLiteral("Vdate"), start, end); }

QString VisitStore::serialFilter(const QString &serial) { return QStringLiteral("Vid='") + serial + QStringLiteral("'"); }

void DutyLogStore::append(const QDate &date, const QString &time, const QString &guard, const QString &memo) const
{
    Table log(layouts::dutyLog(), directory_);
    log.Open();
    log.Append();
    log.FieldByName(QStringLiteral("Ad")).setAsDateTime(date);
    log.FieldByName(QStringLiteral("At")).setAsString(time);
    log.FieldByName(QStringLiteral("An")).setAsString(guard);
    log.FieldByName(QStringLiteral("As")).setAsString(memo);
    log.Post();
}

QString DutyLogStore::periodFilter(const QString &start, const QString &end) { return periodOf(QStringLiteral("Ad"), start, end); }
