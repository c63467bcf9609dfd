// Document numbers: the identity-card check, the normal form, and the desk's marker, question and
// stored values.
#include "Desk.h"

#include "data/CertCode.h"
#include "data/VisitRecord.h"
#include "settings/IniFile.h"

#include <QComboBox>
#include <QLabel>
#include <gtest/gtest.h>

namespace {

using certcode::Reason;

const QDate kToday(2026, 12, 12);

TEST(CertCode, IdentityNumbersAreCheckedInOrderOfReasons)
{
    struct Case {
        const char16_t *kind, *number, *sex;
        Reason expected;
    } cases[] = {
        {u"身份证", u"11010519491231002X", u"女", Reason::None},
        {u"身份证", u"440524188001010014", u"男", Reason::None}, // born 1880
        {u"身份证", u"110105194912310021", u"", Reason::CheckCharacter},
        {u"身份证", u"110105194913310021", u"", Reason::BirthDate},  // month 13
        {u"身份证", u"110105194902300020", u"", Reason::BirthDate},  // 30 February
        {u"身份证", u"110105202612120037", u"", Reason::None},       // born today
        {u"身份证", u"110105202612130032", u"", Reason::BirthDate},  // born tomorrow
        {u"身份证", u"110105202701010024", u"", Reason::BirthDate},
        {u"身份证", u"110105180001010010", u"", Reason::None},
        {u"身份证", u"110105179912310024", u"", Reason::BirthDate},  // before 1800
        {u"身份证", u"000105194912310024", u"", Reason::Region},
        {u"身份证", u"990105194912310023", u"", Reason::Region},
        {u"身份证", u"910105194912310029", u"", Reason::None},       // foreign permanent residence
        {u"身份证", u"11010519491231002", u"", Reason::Length},
        {u"身份证", u"11010519491231002X1", u"", Reason::Length},
        {u"身份证", u"110105 1949123100", u"", Reason::Length},      // blanks inside stay
        {u"身份证", u"1101051949A231002X", u"", Reason::Character},
        {u"身份证", u"11010519491231002Y", u"", Reason::Character},
        {u"身份证", u"X10105194912310024", u"", Reason::Character},
        {u"身份证", u"110105491231002", u"女", Reason::None},         // the old 15-digit form
        {u"身份证", u"110105491231002", u"男", Reason::Sex},          // its 15th digit is even
        {u"身份证", u"11010549123100X", u"", Reason::Character},
        {u"身份证", u"110105491331002", u"", Reason::BirthDate},
        {u"身份证", u"11010519491231002x", u"女", Reason::None},
        {u"身份证", u"１１０１０５１９４９１２３１００２Ｘ", u"女", Reason::None},
        {u"身份证", u"  11010519491231002X\u3000", u"女", Reason::None},
        {u"身份证", u"11010519491231002X", u"男", Reason::Sex},
        {u"身份证", u"440524188001010014", u"女", Reason::Sex},
        {u"身份证", u"440524188001010014", u"其它", Reason::None},    // no sex chosen to contradict
        {u"身份证", u"", u"男", Reason::None},                        // nothing typed yet
        {u"驾驶证", u"110105194912310021", u"", Reason::CheckCharacter},
        {u"驾驶证", u"11010519491231002X", u"男", Reason::Sex},
        {u"介绍信", u"110105194912310021", u"", Reason::None},
        {u"护照", u"E12345678", u"", Reason::None},
    };
    for (const Case &c : cases) {
        const QString number = QString::fromUtf16(c.number);
        EXPECT_EQ(certcode::check(QString::fromUtf16(c.kind), number, kToday, QString::fromUtf16(c.sex)), c.expected)
            << number.toStdString() << " " << QString::fromUtf16(c.sex).toStdString();
    }
}

TEST(CertCode, ReasonsHaveTheirTextsAndExplanations)
{
    const std::pair<Reason, const char *> texts[] = {
        {Reason::Length, "位数不对"},       {Reason::Character, "含非法字符"},    {Reason::Region, "地区码无效"},
        {Reason::BirthDate, "出生日期无效"}, {Reason::CheckCharacter, "校验位错误"}, {Reason::Sex, "性别与证件号不符"},
    };
    for (const auto &[reason, text] : texts) {
        EXPECT_EQ(certcode::reasonText(reason), QString::fromUtf8(text));
        EXPECT_FALSE(certcode::explanation(reason).isEmpty()) << text;
    }
    EXPECT_TRUE(certcode::reasonText(Reason::None).isEmpty());
    EXPECT_TRUE(certcode::explanation(Reason::None).isEmpty());
}

TEST(CertCode, NormalFormChangesOnlyWidthBlanksAndTheCheckX)
{
    const std::pair<const char16_t *, const char16_t *> cases[] = {
        {u"１１０１０５１９４９１２３１００２ｘ", u"11010519491231002X"},
        {u" \t11010519491231002x\u3000", u"11010519491231002X"},
        {u"110105491231002", u"110105491231002"},          // stays 15 digits
        {u"ｅ１２３４５６７８", u"e12345678"},               // a passport keeps its case
        {u"abcdefghijklmnopqx", u"abcdefghijklmnopqx"},    // x after letters is no check character
        {u"1101051949123100x", u"1101051949123100x"},      // nor after 16 digits
        {u"京Ａ－１２３", u"京A－123"},                     // full-width punctuation stays
        {u"110105 19491231", u"110105 19491231"},
        {u"", u""},
    };
    for (const auto &[typed, stored] : cases)
        EXPECT_EQ(certcode::normalise(QString::fromUtf16(typed)), QString::fromUtf16(stored)) << QString::fromUtf16(typed).toStdString();
}

TEST(CertCode, FifteenDigitsConvertToEighteen)
{
    EXPECT_EQ(certcode::toEighteen(QStringLiteral("110105491231002")), QStringLiteral("11010519491231002X"));
    EXPECT_EQ(certcode::toEighteen(QStringLiteral(" １１０１０５４９１２３１００２")), QStringLiteral("11010519491231002X"));
    const std::optional<QString> converted = certcode::toEighteen(QStringLiteral("440524800101001"));
    ASSERT_TRUE(converted);
    EXPECT_EQ(*converted, QStringLiteral("440524198001010013"));
    EXPECT_EQ(certcode::check(QStringLiteral("身份证"), *converted, kToday, QStringLiteral("男")), Reason::None);
    for (const char *notFifteen : {"11010549123100", "1101054912310021", "11010549123100X", "11010519491231002X", ""})
        EXPECT_FALSE(certcode::toEighteen(QString::fromLatin1(notFifteen))) << notFifteen;
    EXPECT_EQ(certcode::checkCharacter(u"44052418800101001"), QChar(u'4'));
    EXPECT_FALSE(certcode::checkCharacter(u"4405241880010100"));
    EXPECT_FALSE(certcode::checkCharacter(u"4405241880010100A"));
}

} // namespace
