#pragma once
// The visit the tests and benchmarks upload and store: every slot filled the way a desk fills it
// (Chinese names, an 18-digit document number, a plate). A test that needs other values changes
// them on its copy, so what it is about stays visible where it asserts.
#include "data/VisitRecord.h"

#include <QByteArray>
#include <QLatin1Char>
#include <QString>

namespace samples {

inline visit::VisitRecord record()
{
    visit::VisitRecord r;
    r.serial = QStringLiteral("2024-03-05-08-30-00");
    r.date = QStringLiteral("2024-03-05");
    r.arrival = QStringLiteral("08:30:00");
    r.leaving = QStringLiteral("未离开");
    r.name = QStringLiteral("张三");
    r.sex = QStringLiteral("男");
    r.organisation = QStringLiteral("北京市朝阳区物流公司");
    r.docKind = QStringLiteral("身份证");
    r.docNumber = QStringLiteral("110101199001011234");
    r.plate = QStringLiteral("京A12345");
    r.companions = QStringLiteral("李四");
    r.visitedPerson = QStringLiteral("王五");
    r.department = QStringLiteral("办公室");
    r.reason = QStringLiteral("送货");
    r.remark = QStringLiteral("无");
    return r;
}

// The n-th of many visitors the same morning: a serial n seconds after 08:00:00 (modulo the hour)
// and a name of its own, so that a store keeps every one.
inline visit::VisitRecord numbered(int n)
{
    visit::VisitRecord r = record();
    r.serial = QStringLiteral("2024-03-05-08-%1-%2").arg(n / 60 % 60, 2, 10, QLatin1Char('0')).arg(n % 60, 2, 10, QLatin1Char('0'));
    r.name = QStringLiteral("张三%1").arg(n);
    return r;
}

// A visitor arriving at 08:30 on a day, with only the serial, date, times and name filled: the
// benchmarks that count stored records rather than read them upload these.
inline visit::VisitRecord bare(const QString &day, const QString &name)
{
    visit::VisitRecord r;
    r.serial = day + QStringLiteral("-08-30-00");
    r.date = day;
    r.arrival = QStringLiteral("08:30:00");
    r.leaving = QStringLiteral("未离开");
    r.name = name;
    return r;
}

// The sample as it goes over the wire: 332 bytes.
inline QByteArray packed() { return visit::encode(record()); }

} // namespace samples
