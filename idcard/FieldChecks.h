#pragma once
// What the card's fields say about each other: the number's check character, its birth date and
// sex digits against the printed ones, and the nation snapped to one of the 56 names.
#include <QDate>
#include <QString>
#include <QStringList>
#include <QVector>

namespace idcard::checks {

// The 56 nations as printed on the card ("汉", "蒙古", ..., "基诺").
const QStringList &nations();

// The nation whose name is closest to what was read (edit distance); `similarity` is 1 for an
// exact match and falls with each edit. Nothing read gives an empty name.
struct Snapped {
    QString name;
    double similarity = 0;
};
Snapped snapNation(const QString &read);

// The birth date (digits 7–14) and sex ("男" for an odd 17th digit, else "女") in an 18-character
// number; an invalid date or empty text when the number is too short or not digits there.
QDate birthInNumber(const QString &number);
QString sexInNumber(const QString &number);

// The number as read, one confidence (0..1) per character. When its check character fails and
// exactly one character was read with low confidence, and exactly one value there makes the whole
// number valid, that value is put in and `problem` says so; otherwise a failed check is only named.
struct Number {
    QString text;
    QString problem;
    bool repaired = false;
};
Number checkNumber(const QString &read, const QVector<double> &confidences, const QDate &today);

// The birth date as printed, checked against the number's. When the printed one could not be read
// in full, or differs by a digit or two while read with low confidence, and the number itself is
// sound (`numberTrusted`), the number's date is taken and `problem` says so; any other difference
// is only named.
struct Birth {
    QDate date;
    QString problem;
};
Birth checkBirth(const QDate &read, bool readSure, const QString &number, bool numberTrusted);

// The sex as printed against the number's 17th digit.
struct Sex {
    QString text;
    QString problem;
};
Sex checkSex(const QString &read, const QString &number, bool numberTrusted);

} // namespace idcard::checks
