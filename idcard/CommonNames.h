#pragma once
// What Chinese names usually hold: the common surnames (single and compound, from the national
// rankings) and the characters most often found in given names. The name reader leans on them
// where its readings disagree; a name outside them is still read, only with less help.
#include <QChar>
#include <QStringView>

namespace idcard::names {

// 2 when `name` starts with a common compound surname ("欧阳", "诸葛", ...), else 1.
int surnameLength(QStringView name);

// Whether `c` may be character `position` of a surname `length` characters long: any common
// single surname for length 1, the character at that place of a common compound one for length 2.
bool fitsSurname(QChar c, int position, int length);

// Whether `c` is among the characters common in given names.
bool commonInGivenNames(QChar c);

} // namespace idcard::names
