// The identity-card check over arbitrary bytes: the first byte picks the document kind and the sex
// chosen, the next two the day of the check, the rest is the number as typed (UTF-8). Whatever
// passes has a check character that the ISO 7064 MOD 11-2 recursion (not the weight table the
// checker uses) agrees with; the normal form is stable; a 15-digit number converts to a passing one.
#include "Check.h"
#include "data/CertCode.h"

#include <QDate>
#include <QString>

#include <cstdint>

namespace {

QChar mod11_2(QStringView digits)
{
    int p = 0;
    for (QChar c : digits)
        p = ((p + (c.unicode() - u'0')) * 2) % 11;
    const int v = (12 - p) % 11;
    return v == 10 ? QChar(u'X') : QChar(char16_t(u'0' + v));
}

bool allDigits(QStringView s)
{
    for (QChar c : s)
        if (c < u'0' || c > u'9')
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    static const QString kinds[] = {QStringLiteral("身份证"), QStringLiteral("驾驶证")};
    static const QString sexes[] = {QString(), QStringLiteral("男"), QStringLiteral("女"), QStringLiteral("其它")};
    const QString kind = kinds[data[0] & 1];
    const QString sex = sexes[(data[0] >> 1) & 3];
    const QDate today = QDate(2000, 1, 1).addDays(data[1] | (data[2] << 8));
    const QString typed = QString::fromUtf8(reinterpret_cast<const char *>(data + 3), qsizetype(size - 3));

    const QString n = certcode::normalise(typed);
    FUZZ_CHECK(certcode::normalise(n) == n);
    FUZZ_CHECK(n == n.trimmed());

    const certcode::Reason reason = certcode::check(kind, typed, today, sex);
    FUZZ_CHECK(!certcode::reasonText(reason).isEmpty() == (reason != certcode::Reason::None));
    FUZZ_CHECK(certcode::check(kind, n, today, sex) == reason);
    if (reason == certcode::Reason::None && !n.isEmpty()) {
        FUZZ_CHECK(n.size() == 18 || n.size() == 15);
        if (n.size() == 18) {
            FUZZ_CHECK(allDigits(QStringView(n).left(17)));
            FUZZ_CHECK(mod11_2(QStringView(n).left(17)) == n.at(17));
        } else {
            FUZZ_CHECK(allDigits(n));
        }
        // Choosing no sex can only take a reason away.
        FUZZ_CHECK(certcode::check(kind, typed, today) == certcode::Reason::None);
    }

    if (const std::optional<QString> eighteen = certcode::toEighteen(typed)) {
        FUZZ_CHECK(n.size() == 15 && allDigits(n));
        FUZZ_CHECK(eighteen->size() == 18);
        FUZZ_CHECK(*eighteen == n.left(6) + QStringLiteral("19") + n.mid(6) + mod11_2(QStringView(*eighteen).left(17)));
        FUZZ_CHECK(certcode::check(kind, *eighteen, today, sex) == certcode::check(kind, n, today, sex));
    }
    return 0;
}
