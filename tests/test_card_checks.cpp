// What an identity card's fields say about each other once read: the number's check character and
// the one repair allowed, the printed birth date and sex against the number, the nation's name.
#include "data/CertCode.h"
#include "idcard/FieldChecks.h"
#include "idcard/NameVote.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <vector>

// gtest looks for a PrintTo overload when it prints a value in a failed expectation; this one
// shows a QString as its quoted UTF-8 text rather than as raw bytes.
void PrintTo(const QString &text, std::ostream *os) { *os << '"' << text.toStdString() << '"'; }

namespace {

namespace c = idcard::checks;

// A fixed today is handed to every check that takes one, so the expected results do not depend on
// the day the tests run.
const QDate kToday(2026, 12, 14);

// Appends the check character certcode computes for the 17 leading characters; the dereference
// assumes checkCharacter yields one, as it must for the 17-digit prefixes used here.
QString withCheck(const QString &first17) { return first17 + *certcode::checkCharacter(first17); }

// A number with one character changed.
QString changed(QString number, int at, QChar to)
{
    // The number is taken by value, so the caller's string is left as it was; at must lie within
    // 0..size-1.
    number[at] = to;
    return number;
}

// Every character gets confidence 0.97, which the cases treat as a sure read; the default length
// 18 matches a full number.
QVector<double> sure(int n = 18) { return QVector<double>(n, 0.97); }
// All positions stay sure except those listed, which drop to 0.4; each listed position must be
// below n.
QVector<double> doubting(QVector<int> at, int n = 18)
{
    QVector<double> confidences = sure(n);
    for (int i : at)
        confidences[i] = 0.4;
    return confidences;
}

// Each case runs one reading through checkNumber and compares the resulting text, whether it was
// repaired, and whether a problem was named.
TEST(CardChecks, NumberIsRepairedOnlyAtItsSingleDoubtfulCharacter)
{
    const QString good = withCheck(QStringLiteral("11010519491231002"));
    QString goodX; // the first number of this kind whose check character is X
    // Serials from 100 up have three digits, so 14 + 3 = 17 characters reach withCheck; the loop
    // stops at the first number whose check character is X.
    for (int serial = 100; goodX.isEmpty() || !goodX.endsWith('X'); ++serial)
        goodX = withCheck(QStringLiteral("11010519800101") + QString::number(serial));
    // The X-ending number must pass the full card check, so its case below starts from a sound
    // number.
    ASSERT_EQ(certcode::check(QStringLiteral("身份证"), goodX, kToday), certcode::Reason::None);
    // The digit at position 14 (0-based 13) misread; which value repairs it is unique.
    const QString misread = changed(good, 13, good[13] == '7' ? '1' : '7');
    struct Case {
        const char *what;
        QString read;
        QVector<double> confidences;
        QString text;
        bool repaired;
        bool problem;
    };
    // Only one case has the doubt on the wrong digit together with a wrong value; doubt anywhere
    // else, or on two characters, leaves the number as read.
    const Case cases[] = {
        {"a sound number stays", good, sure(), good, false, false},
        {"an X check character is sound", goodX, sure(), goodX, false, false},
        {"a sound number stays even when doubtful", good, doubting({3}), good, false, false},
        {"one doubtful digit is repaired", misread, doubting({13}), good, true, true},
        {"a doubtful check character is recomputed", changed(good, 17, good[17] == '3' ? '8' : '3'), doubting({17}),
         good, true, true},
        {"the misread digit read with confidence: no repair", misread, sure(), misread, false, true},
        {"another digit doubtful than the wrong one: no repair that would invent a number", misread, doubting({2}),
         misread, false, true},
        {"two doubtful characters: no repair", misread, doubting({13, 15}), misread, false, true},
        {"too short: named, not repaired", good.left(17), doubting({5}, 17), good.left(17), false, true},
    };
    for (const Case &cs : cases) {
        SCOPED_TRACE(cs.what);
        // checkNumber takes the read text, one confidence per character and today, and returns the
        // text it settled on, the repaired flag and a problem message.
        const c::Number n = c::checkNumber(cs.read, cs.confidences, kToday);
        EXPECT_EQ(n.text, cs.text);
        EXPECT_EQ(n.repaired, cs.repaired);
        // A repaired number still carries a problem, as the repair cases expect true here, so a
        // change is always named, never silent.
        EXPECT_EQ(!n.problem.isEmpty(), cs.problem) << n.problem.toStdString();
    }
}

TEST(CardChecks, RepairNeverProducesAnInvalidBirthDate)
{
    // Only the month's tens digit is doubtful: the value the check character asks for there would
    // make month 1x or worse; when that is no valid date the number stays as read.
    const QString good = withCheck(QStringLiteral("11010519491231002"));
    // Index 10 of an 18-character number is the month's tens digit: the year sits at 6–9 and the
    // month at 10–11. Every wrong digit there is tried.
    for (QChar wrong : QStringLiteral("0123456789")) {
        if (wrong == good[10])
            continue;
        const QString read = changed(good, 10, wrong);
        const c::Number n = c::checkNumber(read, doubting({10}), kToday);
        if (n.repaired)
            EXPECT_EQ(certcode::check(QStringLiteral("身份证"), n.text, kToday), certcode::Reason::None);
        else
            EXPECT_EQ(n.text, read);
        EXPECT_FALSE(n.problem.isEmpty());
    }
}

TEST(CardChecks, BirthDateAgainstTheNumber)
{
    const QString number = withCheck(QStringLiteral("11010519850317002")); // born 1985-03-17, female
    // readSure says whether the printed date was read with confidence; numberTrusted says whether
    // the number may be used to correct or fill the date.
    struct Case {
        const char *what;
        QDate read;
        bool readSure;
        bool numberTrusted;
        QDate date;
        bool problem;
    };
    const Case cases[] = {
        {"agreeing", {1985, 3, 17}, true, true, {1985, 3, 17}, false},
        {"unread, number sound: filled in from it", {}, false, true, {1985, 3, 17}, true},
        {"unread, number doubtful: stays empty", {}, false, false, {}, false},
        {"a digit off, read unsure: corrected", {1985, 8, 17}, false, true, {1985, 3, 17}, true},
        {"a digit off, read sure: only named", {1985, 8, 17}, true, true, {1985, 8, 17}, true},
        {"a digit off, number doubtful: only named", {1985, 8, 17}, false, false, {1985, 8, 17}, true},
        {"far off, read unsure: only named", {1958, 7, 31}, false, true, {1958, 7, 31}, true},
    };
    for (const Case &cs : cases) {
        SCOPED_TRACE(cs.what);
        // The date in the number is what the read date is compared with; a correction happens only
        // when the read is unsure, the number is trusted and the dates differ by a digit.
        const c::Birth b = c::checkBirth(cs.read, cs.readSure, number, cs.numberTrusted);
        EXPECT_EQ(b.date, cs.date);
        EXPECT_EQ(!b.problem.isEmpty(), cs.problem);
    }
    // A 10-character number ends before the month, so there is nothing to compare and no problem
    // is reported.
    EXPECT_EQ(c::checkBirth(QDate(1985, 3, 17), true, QStringLiteral("1101051985"), true).problem, QString())
        << "a number too short to hold a date checks nothing";
}

TEST(CardChecks, SexAgainstTheNumber)
{
    // Only the 17th character differs between the two numbers, 2 here and 3 below; the
    // expectations show even reads as 女 and odd as 男.
    const QString female = withCheck(QStringLiteral("11010519850317002"));
    const QString male = withCheck(QStringLiteral("11010519850317003"));
    EXPECT_EQ(c::sexInNumber(female), QStringLiteral("女"));
    EXPECT_EQ(c::sexInNumber(male), QStringLiteral("男"));
    EXPECT_EQ(c::birthInNumber(male), QDate(1985, 3, 17));

    EXPECT_TRUE(c::checkSex(QStringLiteral("男"), male, true).problem.isEmpty());
    // A printed sex that contradicts a trusted number is kept as printed, with the difference
    // named.
    const c::Sex contradicted = c::checkSex(QStringLiteral("女"), male, true);
    EXPECT_EQ(contradicted.text, QStringLiteral("女")) << "what was printed is kept, the difference named";
    EXPECT_FALSE(contradicted.problem.isEmpty());
    // An empty printed sex is filled from the number only when the number is trusted (third
    // argument); otherwise it stays empty.
    EXPECT_EQ(c::checkSex(QString(), male, true).text, QStringLiteral("男"));
    EXPECT_EQ(c::checkSex(QString(), male, false).text, QString());
}

TEST(CardChecks, NationSnapsToTheClosestOfTheFiftySix)
{
    // The list must hold exactly 56 names.
    ASSERT_EQ(c::nations().size(), 56);
    struct Case {
        QString read;
        QString name;
        bool exact;
    };
    const Case cases[] = {
        {QStringLiteral("汉"), QStringLiteral("汉"), true},
        {QStringLiteral("维吾尔"), QStringLiteral("维吾尔"), true},
        {QStringLiteral("维吾"), QStringLiteral("维吾尔"), false},
        {QStringLiteral("哈萨"), QStringLiteral("哈萨克"), false},
        {QStringLiteral("民族汉"), QStringLiteral("汉"), true},
        {QStringLiteral("柯尔克孜孜"), QStringLiteral("柯尔克孜"), false},
        {QStringLiteral("土家"), QStringLiteral("土家"), true},
        {QStringLiteral("鄂温"), QStringLiteral("鄂温克"), false},
    };
    for (const Case &cs : cases) {
        SCOPED_TRACE(cs.read.toStdString());
        const c::Snapped s = c::snapNation(cs.read);
        EXPECT_EQ(s.name, cs.name);
        // Similarity is exactly 1.0 for an exact name, including "民族汉", where the printed label is
        // read along with the name.
        EXPECT_EQ(s.similarity == 1.0, cs.exact);
        // Every snapped name keeps a positive similarity, even when the read has a missing or
        // doubled character.
        EXPECT_GT(s.similarity, 0.0);
    }
    // An empty read, or a read sharing no character with any name, gives an empty name rather than
    // a guess.
    EXPECT_EQ(c::snapNation(QString()).name, QString());
    EXPECT_EQ(c::snapNation(QStringLiteral("士")).name, QString()) << "no character in common: no guess";
}

} // namespace

// Names voted from several readings: the most read character wins, except that a common surname or
// given-name character some reading has wins over an unusual one, and is then marked for checking.
namespace {

// One distinct reading, added times times to the vote with the same confidence on every character;
// weight is that reading's vote weight, 1 unless given.
struct Read {
    const char16_t *text;
    int times;
    double confidence;
    double weight = 1;
};

struct VoteCase {
    const char *what;
    std::vector<Read> readings;
    const char16_t *name;
    std::vector<int> marked; // positions below the confirmation's mark
};

TEST(NameVote, CommonNamesSettleDisagreements)
{
    // Worked case: "尹琳东" has 3 votes of weight 1, and "必琳东" has 4 votes of weight 1.5, which makes
    // 6. The common surname 尹 holds 3 of the 9, a third, yet wins and is marked at position 0.
    const VoteCase cases[] = {
        {"readings that agree", {{u"张伟", 3, 0.95}}, u"张伟", {}},
        {"a plain majority among usual characters", {{u"段春琪", 3, 0.9}, {u"段鑫琪", 1, 0.9}}, u"段春琪", {}},
        {"a common surname read by a third of the votes",
         {{u"尹琳东", 3, 0.97}, {u"必琳东", 4, 0.9, 1.5}}, u"尹琳东", {0}},
        {"a rare surname every reading has is kept", {{u"印彬", 3, 0.9}}, u"印彬", {}},
        {"a given-name character over an unusual one", {{u"尹华洗", 2, 0.93}, {u"尹华浩", 1, 0.8}}, u"尹华浩", {2}},
        {"a compound surname's second character", {{u"诸多丹鑫", 2, 0.9}, {u"诸葛丹鑫", 1, 0.9}}, u"诸葛丹鑫", {1}},
        {"the most read length; the others do not vote", {{u"王芳", 2, 0.9}, {u"王芳芳", 1, 0.99}}, u"王芳", {}},
        {"nothing read", {{u"", 3, 0}}, u"", {}},
    };
    for (const VoteCase &c : cases) {
        SCOPED_TRACE(c.what);
        QVector<idcard::Reading> readings;
        for (const Read &r : c.readings) {
            const QString text = QString::fromUtf16(r.text);
            // Each copy is a separate Reading, so times acts as a vote count.
            for (int i = 0; i < r.times; ++i)
                readings << idcard::Reading{{text, QVector<double>(text.size(), r.confidence)}, r.weight};
        }
        // voteName returns one Line: the voted text and a confidence per character.
        const idcard::Line voted = idcard::voteName(readings);
        EXPECT_EQ(voted.text, QString::fromUtf16(c.name));
        // Asserted before the loop so the loop below cannot index past the confidences.
        ASSERT_EQ(voted.confidences.size(), voted.text.size());
        for (int i = 0; i < voted.text.size(); ++i) {
            const bool marked = std::find(c.marked.begin(), c.marked.end(), i) != c.marked.end();
            // A position is marked exactly when its confidence is at or below kLeanedOnConfidence;
            // every unmarked position must stay above it.
            EXPECT_EQ(voted.confidences[i] <= idcard::kLeanedOnConfidence, marked) << "character " << i;
        }
    }
}

} // namespace
