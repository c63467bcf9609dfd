// Signing in: the sign-in window against the users table.
#include "Desk.h"

#include "data/Table.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Checks the sign-in window against the users table: its fixed shape and prefilled boxes, what one
// press of 确定 or Enter does for each kind of name and password, the byte limit on a held name, the
// administrator role, and what a missing users database and 取消 do. Each case builds its own Desk,
// so no state passes between attempts.
const QString kWrong = QStringLiteral("密码错误 请重新输入");

QLineEdit *edit1(Desk &d) { return child<QLineEdit>(d.form4.get(), "Edit1"); }
QLineEdit *edit2(Desk &d) { return child<QLineEdit>(d.form4.get(), "Edit2"); }
QPlainTextEdit *memo2(Desk &d) { return child<QPlainTextEdit>(d.mainform.get(), "Memo2"); }

TEST(SignIn, WindowShapeAndPrefill)
{
    Desk d;
    EXPECT_EQ(d.form4->size(), QSize(500, 350));
    EXPECT_TRUE(d.form4->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(d.form4->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(edit1(d)->geometry(), QRect(232, 176, 89, 21));
    EXPECT_EQ(edit2(d)->geometry(), QRect(232, 212, 89, 21));
    EXPECT_EQ(child<QAbstractButton>(d.form4.get(), "SpeedButton1")->geometry(), QRect(344, 178, 57, 24));
    EXPECT_EQ(child<QAbstractButton>(d.form4.get(), "SpeedButton2")->text(), QStringLiteral("取消"));
    EXPECT_EQ(edit2(d)->echoMode(), QLineEdit::Password);
    // The prefilled pair is a working account: Enter in either box signs in with it, as a later
    // test shows.
    EXPECT_EQ(edit1(d)->text(), QStringLiteral("qocmswgp"));
    EXPECT_EQ(edit2(d)->text(), QStringLiteral("9722"));
    EXPECT_FALSE(d.mainform->isVisible());
}

TEST(SignIn, OutcomesOfAnAttempt)
{
    struct Case {
        const char *name, *password;
        bool signsIn;
        const char *why;
    } cases[] = {
        {"qocmswgp", "9722", true, "the first administrator"},
        {"Qocmswgp", "9722", false, "names compare case-sensitively"},
        {"qocmswgp", "9723", false, "wrong password"},
        {"nobody", "9722", false, "no such user"},
        {"", "", false, "empty boxes"},
        {"张三", "", true, "a Chinese name with an empty password"},
        {"guard", "Abc", true, "a guard"},
        {"guard", "abc", false, "passwords compare case-sensitively"},
    };
    for (const Case &c : cases) {
        Desk d;
        // One account with an empty password and one whose password differs from a typed abc only
        // by case.
        d.addUser(QStringLiteral("张三"), QString(), QStringLiteral("门警值班员"));
        d.addUser(QStringLiteral("guard"), QStringLiteral("Abc"), QStringLiteral("门警值班员"));
        // Left-over text shows that each press of 确定 clears the memo, whether the attempt succeeds
        // or not.
        memo2(d)->setPlainText(QStringLiteral("上一班的记录"));
        d.signIn(QString::fromUtf8(c.name), QString::fromUtf8(c.password));
        EXPECT_EQ(d.mainform->isVisible(), c.signsIn) << c.why;
        EXPECT_EQ(d.form4->isVisible(), !c.signsIn) << c.why;
        EXPECT_TRUE(memo2(d)->toPlainText().isEmpty()) << "every press of 确定 empties the duty memo: " << c.why;
        if (c.signsIn) {
            EXPECT_TRUE(d.platform.shown.empty()) << c.why;
            EXPECT_EQ(d.session.user().Username, QString::fromUtf8(c.name));
            EXPECT_EQ(child<QLabel>(d.mainform.get(), "Label7")->text(), QString::fromUtf8(c.name));
        } else {
            EXPECT_EQ(d.platform.texts(), QStringList{kWrong}) << c.why;
            // A failed attempt leaves both boxes as typed and the session with no user.
            EXPECT_EQ(edit1(d)->text(), QString::fromUtf8(c.name)) << "the boxes keep what was typed";
            EXPECT_EQ(edit2(d)->text(), QString::fromUtf8(c.password));
            EXPECT_TRUE(d.session.user().Username.isEmpty());
        }
    }
}

TEST(SignIn, EnterInEitherBoxSignsIn)
{
    for (const char *box : {"Edit1", "Edit2"}) {
        Desk d;
        pressEnter(child<QLineEdit>(d.form4.get(), box));
        EXPECT_TRUE(d.mainform->isVisible()) << box;
        EXPECT_FALSE(d.form4->isVisible()) << box;
    }
}

TEST(SignIn, AdministratorTestAndFifteenByteLimit)
{
    Desk d;
    d.addUser(QStringLiteral("一二三四五六七八"), QStringLiteral("x"), QStringLiteral("系统管理员"));
    d.signIn(QStringLiteral("一二三四五六七八"), QStringLiteral("x"));
    // Seven of the eight characters are kept: at two bytes a character that is 14 bytes, where the
    // eighth would need 16.
    EXPECT_EQ(d.session.user().Username, QStringLiteral("一二三四五六七")) << "held in 15 bytes";
    EXPECT_TRUE(d.session.user().isAdministrator());
    EXPECT_FALSE(SignedInUser::fromRow(QStringLiteral("g"), QStringLiteral("门警值班员")).isAdministrator());
    // The role must match exactly; a trailing space is enough to fail.
    EXPECT_FALSE(SignedInUser::fromRow(QStringLiteral("g"), QStringLiteral("系统管理员 ")).isAdministrator());
}

TEST(SignIn, MissingUsersTableShowsTheEngineErrorAndKeepsTheWindow)
{
    Desk d;
    d.signIn();
    const SignedInUser before = d.session.user();
    // Puts the sign-in window back up with a user already held, so the test can see that a failed
    // lookup keeps that user.
    d.mainform->hide();
    d.form4->show();
    QFile::remove(QStringLiteral("gdata/ptm.db"));
    d.signIn(QStringLiteral("someone"), QStringLiteral("x"));
    ASSERT_EQ(d.platform.shown.size(), 1u);
    EXPECT_EQ(d.platform.shown[0].kind, ShownMessage::Error);
    EXPECT_TRUE(d.platform.shown[0].text.contains(QStringLiteral("ptm.db")));
    EXPECT_TRUE(d.form4->isVisible());
    EXPECT_EQ(d.session.user().Username, before.Username);
    // The failed attempt does not create the database file anew.
    EXPECT_FALSE(QFile::exists(QStringLiteral("gdata/ptm.db")));
}

TEST(SignIn, CancelClosesBothWindows)
{
    Desk d;
    // 取消 before anyone signs in closes both windows without a message.
    click(child<QAbstractButton>(d.form4.get(), "SpeedButton2"));
    EXPECT_FALSE(d.form4->isVisible());
    EXPECT_FALSE(d.mainform->isVisible());
    EXPECT_TRUE(d.platform.shown.empty());
}

} // namespace
