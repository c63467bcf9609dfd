// Document numbers: the identity-card check, the normal form, and the desk's marker, question and
// stored values.
#include "Desk.h"

#include "data/CertCode.h"
#include "data/VisitRecord.h"
#include "settings/IniFile.h"

#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

using certcode::Reason;

// A fixed today makes the date cases exact: 20261212 is born today and passes, while 20261213 is a
// day later and fails.
const QDate kToday(2026, 12, 12);

// Only 身份证 and 驾驶证 are checked; the same failing number under 介绍信 gives None. Sex comes from the
// 17th digit (15th in the old form), odd for 男: 11010519491231002X has 2, so it is a woman's. An
// empty sex or 其它 never contradicts. Accepted dates run from 1800-01-01 to today. A letter among
// the digits gives Character even where the date or region would also fail.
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
    // The six failing reasons in the order the check applies them, each with the short text the
    // desk's marker shows.
    const std::pair<Reason, const char *> texts[] = {
        {Reason::Length, "位数不对"},       {Reason::Character, "含非法字符"},    {Reason::Region, "地区码无效"},
        {Reason::BirthDate, "出生日期无效"}, {Reason::CheckCharacter, "校验位错误"}, {Reason::Sex, "性别与证件号不符"},
    };
    for (const auto &[reason, text] : texts) {
        EXPECT_EQ(certcode::reasonText(reason), QString::fromUtf8(text));
        EXPECT_FALSE(certcode::explanation(reason).isEmpty()) << text;
    }
    // None has neither text nor explanation, so an empty text means there is nothing to mark.
    EXPECT_TRUE(certcode::reasonText(Reason::None).isEmpty());
    EXPECT_TRUE(certcode::explanation(Reason::None).isEmpty());
}

// Full-width letters and digits become ASCII and every blank goes, spaces, tabs and ideographic
// spaces, inside too. Only an x following 17 digits is raised to X; other letters keep their case
// and full-width punctuation stays.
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
        {u"110105 19491231", u"11010519491231"},           // blanks inside go too, whatever the length
        {u"320102 197510100015", u"320102197510100015"},    // typed in groups
        {u"320102\u3000197510\t100015", u"320102197510100015"},
        {u"３２０１０２ １９７５１０１０ ００１ｘ", u"32010219751010001X"}, // the check x once the blanks are gone
        {u"E 1234 5678", u"E12345678"},
        {u"", u""},
    };
    for (const auto &[typed, stored] : cases)
        EXPECT_EQ(certcode::normalise(QString::fromUtf16(typed)), QString::fromUtf16(stored)) << QString::fromUtf16(typed).toStdString();
}

TEST(CertCode, FifteenDigitsConvertToEighteen)
{
    // The old form gains 19 after the six region digits and a check character at the end: 110105
    // 491231002 becomes 110105 19 491231002 X.
    EXPECT_EQ(certcode::toEighteen(QStringLiteral("110105491231002")), QStringLiteral("11010519491231002X"));
    EXPECT_EQ(certcode::toEighteen(QStringLiteral(" １１０１０５４９１２３１００２")), QStringLiteral("11010519491231002X"));
    const std::optional<QString> converted = certcode::toEighteen(QStringLiteral("440524800101001"));
    ASSERT_TRUE(converted);
    EXPECT_EQ(*converted, QStringLiteral("440524198001010013"));
    // A converted number must then pass the full check, here as a man's, since its 17th digit 1 is
    // odd.
    EXPECT_EQ(certcode::check(QStringLiteral("身份证"), *converted, kToday, QStringLiteral("男")), Reason::None);
    // Only exactly fifteen digits convert: fourteen, sixteen, an X in the fifteen, an 18-digit
    // number or an empty string all give no value.
    for (const char *notFifteen : {"11010549123100", "1101054912310021", "11010549123100X", "11010519491231002X", ""})
        EXPECT_FALSE(certcode::toEighteen(QString::fromLatin1(notFifteen))) << notFifteen;
    EXPECT_EQ(certcode::checkCharacter(u"44052418800101001"), QChar(u'4'));
    // The check character needs exactly 17 digits; sixteen, or a letter among them, give no value.
    EXPECT_FALSE(certcode::checkCharacter(u"4405241880010100"));
    EXPECT_FALSE(certcode::checkCharacter(u"4405241880010100A"));
}

// The entry form as the guard uses it, with [CHECK] CertCode as given (the installer writes 1).
class DeskCertCodeTest : public ::testing::Test {
protected:
    // The mode is written to sysst.ini before sign-in, so it is already set when the desk signs
    // in. 0 turns checking off, 1 only marks, 2 also asks before registering. The clock is set to
    // kToday so birth dates are judged against that day.
    void signIn(int certCode = 1)
    {
        IniFile(QStringLiteral("sysst.ini")).writeInteger(QStringLiteral("CHECK"), QStringLiteral("CertCode"), certCode);
        d.platform.clock = QDateTime(kToday, QTime(9, 0));
        d.signIn();
    }
    QLabel *marker() { return child<QLabel>(d.mainform.get(), "CertMarker"); }
    // What the marker tells the guard: its text while it shows, nothing otherwise.
    QString shown() { return marker()->isVisible() ? marker()->text() : QString(); }
    QLineEdit *number() { return child<QLineEdit>(d.mainform.get(), "Edit6"); }
    void choose(const char *box, const QString &text) { child<QComboBox>(d.mainform.get(), box)->setCurrentText(text); }
    void registerWithNumber(const QString &typed) { d.registerVisitor({{"Edit2", QStringLiteral("张三")}, {"Edit6", typed}}); }
    Desk d;
};

TEST_F(DeskCertCodeTest, MarkerFollowsTheNumberTheKindAndTheSex)
{
    signIn();
    EXPECT_EQ(shown(), QString());
    typeInto(number(), QStringLiteral("110105194912310021"));
    EXPECT_EQ(shown(), QStringLiteral("校验位错误"));
    EXPECT_TRUE(marker()->toolTip().contains(QStringLiteral("校验码")));
    // The sex box still holds 男, so a number that passes the check on its own now fails on sex
    // alone.
    retype(number(), QStringLiteral("11010519491231002X")); // a woman's number, 男 still chosen
    EXPECT_EQ(shown(), QStringLiteral("性别与证件号不符"));
    choose("Esex", QStringLiteral("女"));
    EXPECT_EQ(shown(), QString());
    EXPECT_TRUE(marker()->toolTip().isEmpty());
    retype(number(), QStringLiteral("1101051949123"));
    EXPECT_EQ(shown(), QStringLiteral("位数不对"));
    choose("ComboBox1", QStringLiteral("介绍信"));
    EXPECT_EQ(shown(), QString());
    choose("ComboBox1", QStringLiteral("驾驶证"));
    EXPECT_EQ(shown(), QStringLiteral("位数不对"));
    // Typing into the editable kind box must update the marker just as choosing an entry does.
    typeInto(child<QComboBox>(d.mainform.get(), "ComboBox1"), QStringLiteral("护照")); // typed into the kind box
    EXPECT_EQ(shown(), QString());

    // Right of the number on its line, inside the form's frame, clear of every written control, for
    // the longest reason too.
    choose("ComboBox1", QStringLiteral("身份证"));
    // Both numbers fail, on the date and on the sex (女 is chosen), and the sex text is the
    // longest, so the marker is measured at its widest.
    for (const char16_t *typed : {u"110105194902300020", u"440524188001010014"}) {
        retype(number(), QString::fromUtf16(typed));
        const QRect m = marker()->geometry();
        // The marker must stay inside this part of the form and cover the middle row of the number
        // field, so it reads as belonging to that line.
        EXPECT_TRUE(QRect(331, 297, 92, 40).contains(m)) << shown().toStdString();
        EXPECT_TRUE(m.contains(m.left() + 1, number()->geometry().center().y()));
        // Only controls placed directly on the form are compared; children of panels or other
        // containers are skipped.
        for (QWidget *w : d.mainform->findChildren<QWidget *>(QRegularExpression(QStringLiteral("^(Edit|ComboBox|Esex|Ebus|Memo|Panel|SpeedButton|TreeView)"))))
            if (w->parentWidget() == d.mainform.get()) {
                EXPECT_FALSE(m.intersects(w->geometry())) << w->objectName().toStdString();
            }
    }
    EXPECT_EQ(shown(), QStringLiteral("性别与证件号不符"));
    retype(number(), QStringLiteral("110105194902300020"));
    EXPECT_EQ(shown(), QStringLiteral("出生日期无效"));

    // By default a failing number is only marked: registering asks nothing and the form starts afresh.
    click(child<QAbstractButton>(d.mainform.get(), "SpeedButton2"));
    EXPECT_TRUE(d.platform.shown.empty());
    ASSERT_EQ(d.tree()->topLevelItemCount(), 1);
    EXPECT_EQ(d.entryTexts(0)[6], QStringLiteral("证件号码:110105194902300020"));
    EXPECT_EQ(shown(), QString());
}

TEST_F(DeskCertCodeTest, StrictSiteAsksOnceAndOnlyYesRegisters)
{
    signIn(2);
    d.platform.clock = QDateTime(kToday, QTime(9, 5));
    // The serial is kept to show that a cancelled registration leaves it as it was.
    const QString serial = child<QLineEdit>(d.mainform.get(), "Edit8")->text();
    typeInto(child<QLineEdit>(d.mainform.get(), "Edit2"), QStringLiteral("张三"));
    typeInto(number(), QStringLiteral("990105194912310023"));
    // With no answer queued, the question is answered Cancel: nothing is registered or stored and
    // the form keeps what was typed.
    click(child<QAbstractButton>(d.mainform.get(), "SpeedButton2")); // no answer queued: Cancel
    ASSERT_EQ(d.platform.shown.size(), 1u);
    EXPECT_EQ(d.platform.shown[0].kind, ShownMessage::Confirm);
    EXPECT_EQ(d.platform.shown[0].text, QStringLiteral("证件号码校验未通过（地区码无效），仍要登记吗？\n    Yes确定 Cancle取消"));
    EXPECT_EQ(d.tree()->topLevelItemCount(), 0);
    EXPECT_EQ(child<QLineEdit>(d.mainform.get(), "Edit8")->text(), serial);
    EXPECT_EQ(child<QLineEdit>(d.mainform.get(), "Edit2")->text(), QStringLiteral("张三"));
    EXPECT_EQ(number()->text(), QStringLiteral("990105194912310023"));
    EXPECT_EQ(shown(), QStringLiteral("地区码无效"));
    EXPECT_TRUE(Desk::rows(layouts::visits()).empty());

    d.platform.clearShown();
    // With yes queued, the same registration asks once and goes through.
    d.platform.confirmAnswers = {true};
    click(child<QAbstractButton>(d.mainform.get(), "SpeedButton2"));
    EXPECT_EQ(d.platform.shown.size(), 1u);
    ASSERT_EQ(d.tree()->topLevelItemCount(), 1);
    EXPECT_EQ(d.entryTexts(0)[0], QStringLiteral("访客姓名:张三"));
    EXPECT_EQ(d.entryTexts(0)[6], QStringLiteral("证件号码:990105194912310023"));

    // A passing number, or a kind that is not checked, registers without a question.
    d.platform.clearShown();
    // The number passes, and 介绍信 is not checked, so neither asks; with the earlier entry that
    // makes three.
    registerWithNumber(QStringLiteral("440524188001010014"));
    choose("ComboBox1", QStringLiteral("介绍信"));
    registerWithNumber(QStringLiteral("京保字第12号"));
    EXPECT_TRUE(d.platform.shown.empty());
    EXPECT_EQ(d.tree()->topLevelItemCount(), 3);
}

TEST_F(DeskCertCodeTest, RegisteredNumbersAreInNormalFormInTheEntryTheRowAndTheRecord)
{
    signIn();
    choose("Esex", QStringLiteral("女"));
    // Full-width digits, a lowercase x and blanks at both ends still show no marker, because the
    // check sees the normal form.
    typeInto(number(), QStringLiteral(" １１０１０５１９４９１２３１００２ｘ\u3000"));
    EXPECT_EQ(shown(), QString()) << "the marker judges the normal form";
    registerWithNumber(number()->text());
    // The old fifteen-digit form loses its trailing blank but is not widened to eighteen.
    registerWithNumber(QStringLiteral("110105491231002 "));
    EXPECT_EQ(d.entryTexts(0)[6], QStringLiteral("证件号码:11010519491231002X"));
    EXPECT_EQ(d.entryTexts(1)[6], QStringLiteral("证件号码:110105491231002")) << "15 digits stay 15 digits";

    d.selectEntry(0);
    // The upload record is built from the selected first entry; decoding it shows the normal form
    // is what gets sent.
    d.mainform->BuildUploadRecord();
    const std::optional<visit::Decoded> record = visit::decode(d.mainform->uploadRecord());
    ASSERT_TRUE(record);
    EXPECT_EQ(record->values.docNumber, QStringLiteral("11010519491231002X"));

    // The amend prompt stores its answer in normal form too, and saving keeps it.
    d.platform.promptAnswers = {QStringLiteral("４４０５２４１８８００１０１００１４ ")};
    // The double-click opens the amend prompt, whose queued answer has full-width digits and a
    // trailing blank. It is stored normalised, as the entry shows.
    d.selectEntry(1, 5);
    d.mainform->TreeView1DblClick();
    EXPECT_EQ(d.entryTexts(1)[6], QStringLiteral("证件号码:440524188001010014"));
    // Saving entry 1 before entry 0 is why the first stored row below holds the amended number.
    for (int i : {1, 0}) {
        d.selectEntry(i);
        d.mainform->entryMenu().findChild<QAction *>(QStringLiteral("N3"))->trigger();
    }
    const auto rows = Desk::rows(layouts::visits());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].at(QStringLiteral("Guestcertcode")), QStringLiteral("440524188001010014"));
    EXPECT_EQ(rows[1].at(QStringLiteral("Guestcertcode")), QStringLiteral("11010519491231002X"));
}

TEST_F(DeskCertCodeTest, CheckingOffShowsNoMarkerAndStoresTheNumberAsTyped)
{
    // With checking off, the full-width digits and the trailing blank are stored exactly as typed,
    // with no marker and no question.
    signIn(0);
    typeInto(number(), QStringLiteral("１１０ "));
    EXPECT_EQ(shown(), QString());
    registerWithNumber(number()->text());
    EXPECT_EQ(d.entryTexts(0)[6], QStringLiteral("证件号码:１１０ "));
    EXPECT_TRUE(d.platform.shown.empty());
}

// Each mode gets a fresh desk, written to sysst.ini before sign-in. A valid number typed in groups
// is folded to its normal form in modes 1 and 2, in the entry and the stored row, and kept with
// its blanks in mode 0. No mode asks anything, because the folded number passes.
TEST(DeskCertCode, BlanksInsideAreFoldedWhereTheCheckIsOnAndKeptWhereItIsOff)
{
    const QString typed = QStringLiteral("110105 19491231\u3000002x");
    const struct {
        int certCode;
        QString stored;
    } cases[] = {{0, typed}, {1, QStringLiteral("11010519491231002X")}, {2, QStringLiteral("11010519491231002X")}};
    for (const auto &c : cases) {
        Desk d;
        IniFile(QStringLiteral("sysst.ini")).writeInteger(QStringLiteral("CHECK"), QStringLiteral("CertCode"), c.certCode);
        d.platform.clock = QDateTime(kToday, QTime(9, 0));
        d.signIn();
        child<QComboBox>(d.mainform.get(), "Esex")->setCurrentText(QStringLiteral("女"));
        d.registerVisitor({{"Edit2", QStringLiteral("张三")}, {"Edit6", typed}});
        EXPECT_TRUE(d.platform.shown.empty()) << "a valid number in groups asks nothing, CertCode=" << c.certCode;
        ASSERT_EQ(d.tree()->topLevelItemCount(), 1) << c.certCode;
        EXPECT_EQ(d.entryTexts(0)[6], QStringLiteral("证件号码:") + c.stored) << c.certCode;
        d.selectEntry(0);
        d.mainform->entryMenu().findChild<QAction *>(QStringLiteral("N3"))->trigger();
        const auto rows = Desk::rows(layouts::visits());
        ASSERT_EQ(rows.size(), 1u) << c.certCode;
        EXPECT_EQ(rows[0].at(QStringLiteral("Guestcertcode")), c.stored) << c.certCode;
    }
}

} // namespace
