/*
 * Checks how certificate codes are masked: 18 characters keep six at the head and four at the
 * tail, 5 to 15 keep two and two, and 4 or fewer are left whole.
 */
#include "data/PersonalData.h"

#include <gtest/gtest.h>

TEST(MaskCertCode, KeepsHeadAndTailByLength)
{
    const struct {
        const char *code;
        const char *shown;
    } cases[] = {
        {"11010519491231002X", "110105********002X"},
        {"110105491231002", "11***********02"},
        {"A1234567", "A1****67"},
        {"12345", "12*45"},
        {"1234", "1234"},
        {"", ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(personal::maskCertCode(QString::fromUtf8(c.code)), QString::fromUtf8(c.shown)) << c.code;
        // With false as the second argument, shownCertCode returns the code unchanged.
        EXPECT_EQ(personal::shownCertCode(QString::fromUtf8(c.code), false), QString::fromUtf8(c.code));
    }
}
