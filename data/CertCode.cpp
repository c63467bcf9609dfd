/*
 * Checks identity-card numbers as a guard types them. normalise() folds full-width digits and
 * letters to ASCII and drops blanks. check() then runs the length, character, region, birth-date,
 * check-character and sex tests in that order and returns the first failure. checkCharacter()
 * forms a weighted sum of the first 17 digits modulo 11; check() and toEighteen() both rely on it.
 * Reason values index kReasonWords, so each short text and tooltip sentence must stay in the
 * enum's order.
 */
#include "data/CertCode.h"

#include <algorithm>
#include <iterator>

namespace certcode {

namespace {

constexpr char16_t kFullWidthOffset = 0xFEE0; // U+FF10 '０' - U+0030 '0', the same for letters

bool isFullWidthAlnum(char16_t u)
{
    return (u >= u'０' && u <= u'９') || (u >= u'Ａ' && u <= u'Ｚ') || (u >= u'ａ' && u <= u'ｚ');
}

bool isDigit(QChar c) { return c >= u'0' && c <= u'9'; }

bool allDigits(QStringView s) { return std::all_of(s.begin(), s.end(), isDigit); }

// Only ever given at most four characters that allDigits has already accepted, so the value fits
// easily in an int.
int digitsValue(QStringView s)
{
    int v = 0;
    for (QChar c : s)
        v = v * 10 + (c.unicode() - u'0');
    return v;
}

// Province-level codes, and 91 for the foreign permanent-residence card.
bool isRegion(int code)
{
    struct Range {
        int first, last;
    };
    static constexpr Range ranges[] = {{11, 15}, {21, 23}, {31, 37}, {41, 46}, {50, 54}, {61, 65}, {71, 71}, {81, 83}, {91, 91}};
    return std::any_of(std::begin(ranges), std::end(ranges), [code](Range r) { return code >= r.first && code <= r.last; });
}

// The birth date of an 18-digit body (yyyymmdd from the 7th digit) or a 15-digit number (yymmdd, 1900s).
QDate birthDate(QStringView digits)
{
    // A 15-digit number holds yymmdd at positions 6 to 11, read as 19yy; an 18-digit body holds
    // yyyymmdd at 6 to 13. Example: 110105880215123 gives 1988-02-15. An impossible month or day
    // makes the QDate invalid, which check() reports as BirthDate.
    if (digits.size() == 15)
        return QDate(1900 + digitsValue(digits.mid(6, 2)), digitsValue(digits.mid(8, 2)), digitsValue(digits.mid(10, 2)));
    return QDate(digitsValue(digits.mid(6, 4)), digitsValue(digits.mid(10, 2)), digitsValue(digits.mid(12, 2)));
}

const QDate kEarliestBirth(1800, 1, 1);

} // namespace

QString normalise(const QString &number)
{
    QString out;
    out.reserve(number.size());
    for (const QChar c : number) {
        if (c.isSpace()) // the ideographic space of a Chinese input method too
            continue;
        // Example: '５' is U+FF15, and subtracting 0xFEE0 gives U+0035, '5'. Any other character,
        // half-width or not, passes unchanged.
        out += isFullWidthAlnum(c.unicode()) ? QChar(char16_t(c.unicode() - kFullWidthOffset)) : c;
    }
    // Only a lower-case x after exactly 17 ASCII digits is upper-cased; elsewhere an x stays and
    // later fails as Character.
    if (out.size() == 18 && out.at(17) == u'x' && allDigits(QStringView(out).left(17)))
        out[17] = u'X';
    return out;
}

std::optional<QChar> checkCharacter(QStringView first17)
{
    static constexpr int weights[17] = {7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2};
    if (first17.size() != 17 || !allDigits(first17))
        return std::nullopt;
    int sum = 0;
    for (int i = 0; i < 17; ++i)
        sum += (first17[i].unicode() - u'0') * weights[i];
    // The remainder picks from the table: 0 gives '1', 1 gives '0', 2 gives 'X', 3 gives '9', and
    // so on down to 10, which gives '2'.
    return QChar(u"10X98765432"[sum % 11]);
}

std::optional<QString> toEighteen(const QString &fifteen)
{
    const QString n = normalise(fifteen);
    if (n.size() != 15 || !allDigits(n))
        return std::nullopt;
    // Inserting "19" turns yymmdd into yyyymmdd and yields exactly 17 digits, so checkCharacter
    // cannot return nothing here. Example: 110105880215123 becomes 11010519880215123 plus its
    // check character.
    const QString first17 = n.left(6) + QStringLiteral("19") + n.mid(6);
    return first17 + *checkCharacter(first17);
}

namespace {

struct ReasonWords {
    const char16_t *text, *explanation;
};

// In the order of Reason, None first.
constexpr ReasonWords kReasonWords[] = {
    {u"", u""},
    {u"位数不对", u"身份证号码应为18位（旧证15位），请核对是否漏输或多输"},
    {u"含非法字符", u"身份证号码只含数字，18位号码的最后一位可以是X"},
    {u"地区码无效", u"前两位应为省级行政区代码，请核对开头数字"},
    {u"出生日期无效", u"第7至14位（旧证第7至12位）应为真实的出生日期，且不晚于今天"},
    {u"校验位错误", u"最后一位校验码与前17位不符，多半有数字输错或前后颠倒"},
    {u"性别与证件号不符", u"第17位（旧证第15位）单数为男、双数为女，与所选性别不符"},
};
// Adding a Reason after Sex without a matching row here stops the build.
static_assert(std::size(kReasonWords) == std::size_t(Reason::Sex) + 1);

} // namespace

QString reasonText(Reason reason) { return QString::fromUtf16(kReasonWords[std::size_t(reason)].text); }

QString explanation(Reason reason) { return QString::fromUtf16(kReasonWords[std::size_t(reason)].explanation); }

bool isChecked(const QString &kind)
{
    const QString k = kind.trimmed();
    return k == QStringLiteral("身份证") || k == QStringLiteral("驾驶证");
}

Reason check(const QString &kind, const QString &number, const QDate &today, const QString &sex)
{
    if (!isChecked(kind))
        return Reason::None;
    const QString n = normalise(number);
    // A number of blanks only normalises to empty and counts as nothing typed yet.
    if (n.isEmpty())
        return Reason::None;
    if (n.size() != 18 && n.size() != 15)
        return Reason::Length;
    const bool old = n.size() == 15;
    const QStringView digits = QStringView(n).left(old ? 15 : 17);
    // An old number must be all digits; an 18-digit one needs 17 digits followed by a digit or X.
    if (!allDigits(digits) || (!old && !isDigit(n.at(17)) && n.at(17) != u'X'))
        return Reason::Character;
    if (!isRegion(digitsValue(digits.left(2))))
        return Reason::Region;
    const QDate birth = birthDate(digits);
    // An invalid today skips the not-in-the-future test; the other date tests still apply.
    if (!birth.isValid() || birth < kEarliestBirth || (today.isValid() && birth > today))
        return Reason::BirthDate;
    if (!old && checkCharacter(digits) != n.at(17))
        return Reason::CheckCharacter;
    // The sex digit is the last of `digits`: the 17th of an 18-digit number or the 15th of an old
    // one, odd meaning male. Any `sex` other than 男 or 女, empty included, skips this test.
    const bool male = digitsValue(digits.right(1)) % 2 == 1;
    if ((sex == QStringLiteral("男") && !male) || (sex == QStringLiteral("女") && male))
        return Reason::Sex;
    return Reason::None;
}

} // namespace certcode
