// GBK at the edges: byte lengths, cutting at character boundaries, unmappable characters.
#include "platform/Gbk.h"

#include <gtest/gtest.h>

TEST(Gbk, EncodesDecodesAndMeasures)
{
    // Expected byte lengths count two bytes per Han character and one per ASCII character: "访客姓名:"
    // is 4×2+1 = 9, "张三a" is 2×2+1 = 5, and the null string is 0.
    struct Case {
        QString text;
        qsizetype bytes;
    } cases[] = {{QStringLiteral("访客姓名:"), 9}, {QStringLiteral("abc"), 3}, {QString(), 0}, {QStringLiteral("张三a"), 5}};
    for (const Case &c : cases) {
        EXPECT_EQ(gbk::byteLength(c.text), c.bytes) << c.text.toStdString();
        // Each case must also come back unchanged after encode and then decode.
        EXPECT_EQ(gbk::decode(gbk::encode(c.text)), c.text);
    }
    EXPECT_EQ(gbk::encode(QStringLiteral("男")), QByteArray("\xC4\xD0"));
}

TEST(Gbk, CutsAtCharacterBoundaries)
{
    const QByteArray name = gbk::encode(QStringLiteral("一二三四五六七八")); // 16 bytes
    // A 15-byte cut of the 16-byte name cannot keep half of 八, so it falls back to seven
    // characters, which is 14 bytes.
    EXPECT_EQ(gbk::cutAtCharBoundary(name, 15), gbk::encode(QStringLiteral("一二三四五六七")));
    const QByteArray mixed = gbk::encode(QStringLiteral("a一二三四五六七")); // 15 bytes
    EXPECT_EQ(gbk::cutAtCharBoundary(mixed, 15), mixed);
    // A limit of 14 would split 七, so the cut leaves "a" plus six characters, which is 13 bytes.
    EXPECT_EQ(gbk::cutAtCharBoundary(mixed, 14), gbk::encode(QStringLiteral("a一二三四五六")));
    // "车牌号:" is 3×2+1 = 7 bytes, so dropping 7 leading bytes makes the text start at 京.
    EXPECT_EQ(gbk::dropLeadingBytes(QStringLiteral("车牌号:京A12345"), 7), QStringLiteral("京A12345"));
}

TEST(Gbk, UnmappableCharactersAreAnErrorOrAQuestionMark)
{
    const QString emoji = QStringLiteral("a\U0001F600b");
    EXPECT_THROW(gbk::encode(emoji), gbk::EncodeError);
    EXPECT_EQ(gbk::encodeLossy(emoji), QByteArray("a?b"));
    // A literal question mark passes through encode unchanged, so a "?" in the output does not by
    // itself mean a character was lost.
    EXPECT_EQ(gbk::encode(QStringLiteral("what?")), QByteArray("what?"));
    EXPECT_FALSE(gbk::isValid(QByteArray("\x81\x20", 2)));
    EXPECT_TRUE(gbk::isValid(gbk::encode(QStringLiteral("证件"))));
}
