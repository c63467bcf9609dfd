/*
 * Checks the identity number and the printed fields against each other and snaps the printed
 * nation to one of the 56 names. checkNumber validates the number through certcode::check and may
 * repair one doubtful character. checkBirth and checkSex take the number's birth date and sex
 * digits and whether the caller trusts the number, and replace a printed value from it only when
 * it is trusted.
 */
#include "idcard/FieldChecks.h"

#include "data/CertCode.h"

#include <algorithm>
#include <vector>

namespace idcard::checks {

namespace {

int editDistance(const QString &a, const QString &b)
{
    // Two rolling rows of the usual edit-distance table: one insertion, deletion or substitution
    // costs 1, so "蒙" against "蒙古" gives 1.
    std::vector<int> previous(std::size_t(b.size()) + 1), current(previous.size());
    for (int j = 0; j <= b.size(); ++j)
        previous[j] = j;
    for (int i = 1; i <= a.size(); ++i) {
        current[0] = i;
        for (int j = 1; j <= b.size(); ++j)
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
        // After the swap, previous holds the row just finished, which is why the result is read
        // from previous.
        std::swap(previous, current);
    }
    return previous[std::size_t(b.size())];
}

bool digitsAt(const QString &s, int from, int count)
{
    if (s.size() < from + count)
        return false;
    for (int i = from; i < from + count; ++i)
        if (!s[i].isDigit() || s[i].unicode() > '9')
            return false;
    return true;
}

} // namespace

const QStringList &nations()
{
    static const QStringList names = QString(
        "汉 蒙古 回 藏 维吾尔 苗 彝 壮 布依 朝鲜 满 侗 瑶 白 土家 哈尼 哈萨克 傣 黎 傈僳 佤 畲 高山 拉祜 水 东乡 纳西 景颇 "
        "柯尔克孜 土 达斡尔 仫佬 羌 布朗 撒拉 毛南 仡佬 锡伯 阿昌 普米 塔吉克 怒 乌孜别克 俄罗斯 鄂温克 德昂 保安 裕固 京 "
        "塔塔尔 独龙 鄂伦春 赫哲 门巴 珞巴 基诺").split(' ');
    return names;
}

Snapped snapNation(const QString &read)
{
    QString text = read;
    // The label printed beside the value is no part of any nation's name.
    text.remove(QChar(u'民')).remove(QChar(u'族'));
    text.remove(' ');
    if (text.isEmpty())
        return {};
    Snapped best;
    int bestDistance = 1 << 30, bestShared = 0;
    for (const QString &name : nations()) {
        const int d = editDistance(text, name);
        int shared = 0;
        // Counts characters of the reading found anywhere in the name, repeats included.
        for (QChar ch : text)
            shared += name.contains(ch);
        // On a tie, the name sharing more of what was read wins (a character went missing rather
        // than two were misread), then the shorter one.
        if (d < bestDistance || (d == bestDistance && (shared > bestShared || (shared == bestShared && name.size() < best.name.size())))) {
            bestDistance = d;
            bestShared = shared;
            best.name = name;
        }
    }
    // For example, "维吾" against "维吾尔" has distance 1 over a longest length of 3, so similarity is
    // about 0.67. A read "古" ties at distance 1 with "汉", "土" and others, and "蒙古" wins by sharing
    // one character.
    best.similarity = std::max(0.0, 1.0 - double(bestDistance) / std::max(text.size(), best.name.size()));
    // Nothing in common with any name: no guess.
    return best.similarity > 0 ? best : Snapped{};
}

QDate birthInNumber(const QString &number)
{
    if (number.size() != 18 || !digitsAt(number, 6, 8))
        return {};
    // Digits 7–14 as yyyymmdd; impossible values give an invalid QDate.
    return QDate(number.mid(6, 4).toInt(), number.mid(10, 2).toInt(), number.mid(12, 2).toInt());
}

QString sexInNumber(const QString &number)
{
    if (number.size() != 18 || !digitsAt(number, 16, 1))
        return {};
    return number[16].digitValue() % 2 ? QStringLiteral("男") : QStringLiteral("女");
}

Number checkNumber(const QString &read, const QVector<double> &confidences, const QDate &today)
{
    Number result{read, {}, false};
    // The comma expression sets the problem and then returns the result.
    if (read.size() != 18)
        return result.problem = QStringLiteral("位数不对"), result;
    const auto reason = certcode::check(QStringLiteral("身份证"), read, today);
    if (reason == certcode::Reason::None)
        return result;
    result.problem = reason == certcode::Reason::CheckCharacter ? QStringLiteral("校验位不符") : certcode::reasonText(reason);
    // A misread digit shows as a wrong check character, or as an impossible region or date.
    if (reason != certcode::Reason::CheckCharacter && reason != certcode::Reason::BirthDate && reason != certcode::Reason::Region)
        return result;

    // Only one doubtful character may be repaired, and only when a single value fits there.
    constexpr double doubtful = 0.75;
    QVector<int> low;
    for (int i = 0; i < read.size() && i < confidences.size(); ++i)
        if (confidences[i] < doubtful)
            low << i;
    // Repair needs exactly one confidence per character and exactly one doubtful one.
    if (low.size() == 1 && confidences.size() == read.size()) {
        const int at = low.front();
        QStringList fits;
        // Only the last place may hold X.
        const QString values = at == 17 ? QStringLiteral("0123456789X") : QStringLiteral("0123456789");
        for (QChar v : values) {
            if (v == read[at])
                continue;
            QString candidate = read;
            candidate[at] = v;
            // Each other value is tried in place. If exactly one passes, it is taken and the
            // message counts places from 1, so index 5 is reported as the 6th.
            if (certcode::check(QStringLiteral("身份证"), candidate, today) == certcode::Reason::None)
                fits << candidate;
        }
        if (fits.size() == 1) {
            result.text = fits.front();
            result.repaired = true;
            result.problem = QStringLiteral("第%1位看不清，已按校验位补正").arg(at + 1);
            return result;
        }
    }
    return result;
}

Birth checkBirth(const QDate &read, bool readSure, const QString &number, bool numberTrusted)
{
    const QDate inNumber = birthInNumber(number);
    // A number without a readable date gives nothing to compare, so the printed date stands
    // unchanged.
    if (!inNumber.isValid())
        return {read, {}};
    if (read == inNumber)
        return {read, {}};
    if (!read.isValid())
        return numberTrusted ? Birth{inNumber, QStringLiteral("未能读清，已按号码中的出生日期补全")} : Birth{read, {}};
    // A digit or two misread in the printed date, where the number is sound.
    const QString a = read.toString(QStringLiteral("yyyyMMdd")), b = inNumber.toString(QStringLiteral("yyyyMMdd"));
    int differing = 0;
    for (int i = 0; i < 8; ++i)
        differing += a[i] != b[i];
    if (numberTrusted && !readSure && differing <= 2)
        return {inNumber, QStringLiteral("未能读清，已按号码中的出生日期补正")};
    return {read, QStringLiteral("与号码中的出生日期不符")};
}

Sex checkSex(const QString &read, const QString &number, bool numberTrusted)
{
    const QString inNumber = sexInNumber(number);
    // An unread sex is filled from the number only when it is trusted; a disagreement is named
    // whether trusted or not.
    if (read.isEmpty() && numberTrusted && !inNumber.isEmpty())
        return {inNumber, QStringLiteral("未能读清，已按号码补全")};
    if (!inNumber.isEmpty() && !read.isEmpty() && read != inNumber)
        return {read, QStringLiteral("与号码中的性别不符")};
    return {read, {}};
}

} // namespace idcard::checks
