/*
 * Decides whether one stored visit record is acceptable. The bytes are decoded into slots; the
 * record is rejected if decoding fails or any slot is not valid GBK. After that the serial, date,
 * arrival and leaving values are checked in that order. The first failure sets the reason and
 * returns with accepted false. The decoded values are kept once decoding succeeds, so they are
 * returned even when a later check fails.
 */
#include "model/RecordCheck.h"

#include <QDate>
#include <QRegularExpression>
#include <QTime>

namespace server {

namespace {

// The whole value must have the form: "$" alone would also match before a final line feed.
QRegularExpression wholeValue(const char *pattern)
{
    // anchoredPattern makes the match cover the entire string, not just part of it.
    return QRegularExpression(QRegularExpression::anchoredPattern(QLatin1String(pattern)));
}

bool isTime(const QString &t)
{
    static const QRegularExpression re = wholeValue("\\d\\d:\\d\\d:\\d\\d");
    // The pattern only checks the shape; the parse rejects values such as "25:00:00" that fit the
    // pattern.
    return re.match(t).hasMatch() && QTime::fromString(t, QStringLiteral("HH:mm:ss")).isValid();
}

bool isDate(const QString &d)
{
    static const QRegularExpression re = wholeValue("\\d{4}-\\d\\d-\\d\\d");
    return re.match(d).hasMatch() && QDate::fromString(d, QStringLiteral("yyyy-MM-dd")).isValid();
}

} // namespace

Check checkRecord(const QByteArray &record)
{
    Check c;
    const auto d = visit::decode(record);
    if (!d) {
        // Nothing could be decoded, so the byte count is the only detail reported.
        c.reason = QStringLiteral("record of %1 bytes").arg(record.size());
        return c;
    }
    for (int i = 0; i < visit::SlotCount; ++i)
        if (!d->validGbk[std::size_t(i)]) {
            // Reports the first slot, by index, that is not valid GBK.
            c.reason = QStringLiteral("slot %1 is not GBK").arg(i);
            return c;
        }
    c.values = d->values;
    const visit::VisitRecord &v = c.values;
    // The serial number is the date and time of registration: "yyyy-mm-dd-hh-mm-ss".
    static const QRegularExpression serialForm = wholeValue("(\\d{4}-\\d\\d-\\d\\d)-(\\d\\d)-(\\d\\d)-(\\d\\d)");
    // The date part is checked as a calendar date and the three time groups as a real time, so an
    // hour of 24 fails.
    const auto m = serialForm.match(v.serial);
    if (!m.hasMatch() || !isDate(m.captured(1))
        || !QTime(m.captured(2).toInt(), m.captured(3).toInt(), m.captured(4).toInt()).isValid()) {
        c.reason = QStringLiteral("bad serial number");
        return c;
    }
    if (!isDate(v.date)) {
        c.reason = QStringLiteral("bad date");
        return c;
    }
    if (!isTime(v.arrival)) {
        c.reason = QStringLiteral("bad arrival time");
        return c;
    }
    // The leaving value may be the not-left marker or a real time; anything else is rejected.
    if (v.leaving != QStringLiteral("未离开") && !isTime(v.leaving)) {
        c.reason = QStringLiteral("bad leaving time");
        return c;
    }
    c.accepted = true;
    return c;
}

} // namespace server
