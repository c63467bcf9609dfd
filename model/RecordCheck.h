#pragma once
// What the visit server accepts: a 332-byte record whose slots are valid GBK and whose serial
// number, date and times have their fixed forms. Anything else is refused and stored nowhere.
#include "data/VisitRecord.h"

#include <QByteArray>
#include <QString>

namespace server {

struct Check {
    bool accepted = false;
    QString reason; // why it was refused; empty when accepted
    visit::VisitRecord values; // decoded once every slot is valid GBK, refused or not
};

Check checkRecord(const QByteArray &record);

} // namespace server
