#pragma once
// Today's date for a test that compares it with what a program takes as today.
#include <QDateTime>
#include <QString>
#include <algorithm>
#include <chrono>
#include <thread>

// Today as yyyy-MM-dd, with at least `needed` of the day left: closer to midnight the new day is
// waited for first, so that a test and the program it runs agree on the date throughout.
inline QString todayWithTimeLeft(std::chrono::seconds needed)
{
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime midnight(now.date().addDays(1), QTime(0, 0));
    if (now.secsTo(midnight) < needed.count())
        while (QDate::currentDate() == now.date())
            std::this_thread::sleep_for(std::chrono::milliseconds(std::max<qint64>(50, QDateTime::currentDateTime().msecsTo(midnight))));
    return QDate::currentDate().toString(Qt::ISODate);
}
