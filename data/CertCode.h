#pragma once
// Identity-card numbers as the guard types them: the normal form they are stored in, the check of
// an 18-digit number (region, birth date, ISO 7064 MOD 11-2 check character, sex digit), and the
// old 15-digit form with its conversion to 18 digits. No widgets: the desk, the blocklist and the
// server console share it.
#include <QDate>
#include <QString>
#include <QStringView>
#include <optional>

namespace certcode {

// Full-width digits and letters become ASCII, blanks are dropped wherever they are (a number
// typed in groups is the same number), and a lower-case x check character (after 17 digits)
// becomes X. Nothing else changes: a 15-digit number stays 15 digits.
QString normalise(const QString &number);

// The check character for the first 17 digits of an 18-digit number; nothing unless `first17`
// is exactly 17 ASCII digits.
std::optional<QChar> checkCharacter(QStringView first17);

// The 18-digit form of an old 15-digit number: "19" inserted before the birth year and the check
// character appended. Nothing unless the normalised number is 15 ASCII digits.
std::optional<QString> toEighteen(const QString &fifteen);

// Why a number fails, in the order the checks run; None when it passes or is not checked.
enum class Reason { None, Length, Character, Region, BirthDate, CheckCharacter, Sex };

// "位数不对", "含非法字符", "地区码无效", "出生日期无效", "校验位错误", "性别与证件号不符"; empty for None.
QString reasonText(Reason reason);
// A sentence for the marker's tooltip saying what the guard should look at.
QString explanation(Reason reason);

// Whether numbers of this document kind carry an identity-card number: "身份证" and "驾驶证".
bool isChecked(const QString &kind);

// The first reason the normalised `number` fails as an identity-card number of 18 (or the old 15)
// digits with a birth date not after `today`; with `sex` "男" or "女", also whether the number's
// sex digit contradicts it. Kinds that are not checked, and an empty number (nothing typed yet),
// give None.
Reason check(const QString &kind, const QString &number, const QDate &today, const QString &sex = QString());

} // namespace certcode
