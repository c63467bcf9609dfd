// The visit server's check of a received record, over arbitrary bytes. It must refuse with a reason or
// accept with none; an accepted record is 332 bytes of valid GBK slots whose serial number, date and
// times have their fixed forms and whose values are the record's own. The desk packing the accepted
// values again must give a record the server accepts with the same values.
#include "Check.h"
#include "data/VisitRecord.h"
#include "model/RecordCheck.h"

#include <QDate>
#include <QRegularExpression>
#include <QTime>

#include <cstdint>

namespace {

bool isTime(const QString &t)
{
    static const QRegularExpression re(QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{2}:[0-9]{2}:[0-9]{2}")));
    return re.match(t).hasMatch() && QTime::fromString(t, QStringLiteral("HH:mm:ss")).isValid();
}

bool isDate(const QString &d)
{
    static const QRegularExpression re(QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{4}-[0-9]{2}-[0-9]{2}")));
    return re.match(d).hasMatch() && QDate::fromString(d, QStringLiteral("yyyy-MM-dd")).isValid();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray record(reinterpret_cast<const char *>(data), qsizetype(size));
    const server::Check c = server::checkRecord(record);
    FUZZ_CHECK(c.accepted == c.reason.isEmpty());
    if (!c.accepted)
        return 0;

    FUZZ_CHECK(record.size() == visit::kRecordSize);
    const auto d = visit::decode(record);
    FUZZ_CHECK(d.has_value() && d->allValidGbk());
    FUZZ_CHECK(c.values == d->values);
    const visit::VisitRecord &v = c.values;
    FUZZ_CHECK(v.serial.size() == 19);
    FUZZ_CHECK(isDate(v.serial.left(10)));
    FUZZ_CHECK(v.serial.at(10) == u'-' && v.serial.at(13) == u'-' && v.serial.at(16) == u'-');
    FUZZ_CHECK(isTime(v.serial.mid(11).replace(u'-', u':')));
    FUZZ_CHECK(isDate(v.date));
    FUZZ_CHECK(isTime(v.arrival));
    FUZZ_CHECK(v.leaving == QStringLiteral("未离开") || isTime(v.leaving));

    const server::Check again = server::checkRecord(visit::encode(v));
    FUZZ_CHECK(again.accepted);
    FUZZ_CHECK(again.values == v);
    return 0;
}
