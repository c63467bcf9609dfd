// The blocklist's keys and its check: how numbers, plates and names typed at the gate meet the
// entries, which match wins, and that an entry past its last day never matches.
#include "Installation.h"

#include "data/Blocklist.h"
#include "data/CipherDb.h"
#include "data/Normalise.h"
#include "data/OwnTables.h"

#include <QFile>
#include <gtest/gtest.h>

namespace {

// The day every check in this file takes as today.
const QDate kToday(2026, 12, 12);

// A 15-digit number gains "19" after its six-digit area and a check character: 110101900307003
// becomes 110101199003070038. Blanks of any kind, tabs and full-width forms are removed or folded;
// letters go to upper case; empty stays empty.
TEST(BlocklistKeys, NumbersPlatesAndNames)
{
    const struct {
        const char *typed, *key;
    } numbers[] = {
        {"110101900307003", "110101199003070038"},      // 15 digits meet their 18-digit form
        {"110101199003070038", "110101199003070038"},
        {" 11010519491231002x ", "11010519491231002X"}, // lower-case check character, blanks around
        {"１１０１０５１９４９１２３１００２Ｘ", "11010519491231002X"}, // full width
        {"e12345678", "E12345678"},                     // a passport number: letters in upper case
        {"320102 197510100015", "320102197510100015"},  // blanks inside, as a number is read out in groups
        {"320102\t1975\u30001010 0015", "320102197510100015"},
        {"320102 751010001", "320102197510100015"},     // 15 digits in groups
        {"e 1234 5678", "E12345678"},
        {"", ""},
    };
    for (const auto &c : numbers)
        EXPECT_EQ(blocklist::numberKey(QString::fromUtf8(c.typed)), QString::fromUtf8(c.key)) << c.typed;

    // Plates lose blanks, dots, middle dots and hyphens, fold full width and go to upper case.
    const struct {
        const char *typed, *normal;
    } plateCases[] = {
        {"京A12345", "京A12345"}, {"京a 123 45", "京A12345"}, {"京A·12345", "京A12345"}, {"京A.123-45", "京A12345"},
        {"京Ａ１２３４５", "京A12345"}, {"　京ａ-12345　", "京A12345"}, {"", ""},
    };
    for (const auto &c : plateCases)
        EXPECT_EQ(plates::normalise(QString::fromUtf8(c.typed)), QString::fromUtf8(c.normal)) << c.typed;

    // Name keys ignore blanks, hyphens, full width and letter case, but a longer name stays a
    // different key.
    EXPECT_EQ(names::key(QStringLiteral("张 三")), names::key(QStringLiteral("张三")));
    EXPECT_EQ(names::key(QStringLiteral("张　三")), names::key(QStringLiteral("张三")));
    EXPECT_EQ(names::key(QStringLiteral("li-ming")), names::key(QStringLiteral("ＬＩ　ＭＩＮＧ")));
    EXPECT_NE(names::key(QStringLiteral("张三")), names::key(QStringLiteral("张三丰")));
}

// An empty last day means none; year-first dates with any of these separators or no padding become
// yyyy-MM-dd, while an impossible day, words or a day-first date give nullopt.
TEST(BlocklistKeys, LastDaysAndProblems)
{
    const struct {
        const char *typed;
        std::optional<QString> day;
    } days[] = {
        {"", QString()},          {"2027-01-05", QStringLiteral("2027-01-05")}, {"2027-1-5", QStringLiteral("2027-01-05")},
        {"2027/01/05", QStringLiteral("2027-01-05")}, {"2027.1.5", QStringLiteral("2027-01-05")}, {"20270105", QStringLiteral("2027-01-05")},
        {"2027-02-30", std::nullopt}, {"明年", std::nullopt}, {"05/01/2027", std::nullopt},
    };
    for (const auto &c : days)
        EXPECT_EQ(blocklist::parseValidUntil(QString::fromUtf8(c.typed)), c.day) << c.typed;

    // Fields holding only blanks or punctuation count as empty, so this entry has nothing to match
    // by.
    EXPECT_TRUE(blocklist::problem({.Number = QStringLiteral("  "), .Name = QStringLiteral(" "), .Plate = QStringLiteral("·-"),
                                    .Reason = QStringLiteral("原因")}))
        << "number, name or plate is required";
    EXPECT_FALSE(blocklist::problem({.Plate = QStringLiteral("京A12345")}));
    EXPECT_TRUE(blocklist::problem({.Name = QStringLiteral("张三"), .ValidUntil = QStringLiteral("2027-13-01")}));
}

// Eight entries covering each kind of key, an expired one and one whose last day is today; ids
// maps each label to its row id.
class BlocklistCheck : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto add = [this](const char *number, const char *name, const char *plate, const char *validUntil = "") {
            return store.add({0, QString::fromUtf8(number), QString::fromUtf8(name), QString::fromUtf8(plate), QStringLiteral("测试"),
                              QStringLiteral("qocmswgp"), QStringLiteral("2026-12-01"), QString::fromUtf8(validUntil)});
        };
        ids["eighteen"] = add("110101199003070038", "张三", "");
        ids["lower x"] = add("11010519491231002x", "", "");
        ids["fifteen"] = add("310104850615123", "", "");
        ids["plate"] = add("", "", "京A·12345");
        ids["name only"] = add("", "李四", "");
        ids["name and number"] = add("440306200101011239", "王五", "");
        ids["expired"] = add("320102198001010016", "", "沪B88888", "2026-12-11");
        ids["last day today"] = add("E12345678", "", "", "2026-12-12");
    }
    // Checks a visitor against the store on kToday and gives the matched entry's id, writing how
    // it matched when asked.
    std::optional<qint64> matched(const char *number, const char *plate, const char *name, BlockMatch::By *by = nullptr)
    {
        const auto m = store.check({QString::fromUtf8(number), QString::fromUtf8(plate), QString::fromUtf8(name)}, kToday);
        if (m && by)
            *by = m->by;
        return m ? std::optional<qint64>(m->entry.id) : std::nullopt;
    }
    Installation inst;
    BlocklistStore store;
    std::map<std::string, qint64> ids;
};

// A number match wins over a plate and a plate over a name; a name matches only when the visitor's
// number is absent or the entry has none.
TEST_F(BlocklistCheck, WhatMatchesAndHow)
{
    using By = BlockMatch::By;
    const struct {
        const char *why, *number, *plate, *name;
        const char *entry; // nullptr: no match
        By by;
    } cases[] = {
        {"the same 18 digits", "110101199003070038", "", "", "eighteen", By::Number},
        {"its 15-digit form", "110101900307003", "", "", "eighteen", By::Number},
        {"an 18-digit visitor, a 15-digit entry", "310104198506151237", "", "", "fifteen", By::Number},
        {"upper-case X typed, lower-case listed", "11010519491231002X", "", "", "lower x", By::Number},
        {"full-width digits", "１１０１０５１９４９１２３１００２ｘ", "", "", "lower x", By::Number},
        {"blanks inside", "110101 19900307 0038", "", "", "eighteen", By::Number},
        {"15 digits in groups", "310104 850615 123", "", "", "fifteen", By::Number},
        {"plate with blanks and lower case", "", "京a 123 45", "", "plate", By::Plate},
        {"plate with dots and hyphens", "", "京A.123-45", "", "plate", By::Plate},
        {"plate in full width", "", "京Ａ１２３４５", "", "plate", By::Plate},
        {"the number wins over the plate", "110101199003070038", "京A12345", "", "eighteen", By::Number},
        {"the plate wins over a name", "", "京A12345", "李四", "plate", By::Plate},
        {"an entry with a name only", "999999999999999999", "", "李 四", "name only", By::Name},
        {"a visitor without a number", "", "", "王五", "name and number", By::Name},
        {"same name, another number", "110101199003070011", "", "王五", nullptr, By::Name},
        {"a number's name does not make a name match", "110101199003070011", "", "张三", nullptr, By::Name},
        {"past its last day", "320102198001010016", "沪B88888", "", nullptr, By::Name},
        {"on its last day", "e12345678", "", "", "last day today", By::Number},
        {"a different plate", "", "京A12346", "", nullptr, By::Name},
        {"nothing typed", "", "", "", nullptr, By::Name},
    };
    for (const auto &c : cases) {
        By by = By::Name;
        const std::optional<qint64> id = matched(c.number, c.plate, c.name, &by);
        if (!c.entry) {
            EXPECT_EQ(id, std::nullopt) << c.why;
            continue;
        }
        EXPECT_EQ(id, std::optional<qint64>(ids.at(c.entry))) << c.why;
        EXPECT_EQ(int(by), int(c.by)) << c.why;
    }
    EXPECT_EQ(matched("", "沪B88888", "", nullptr), std::nullopt) << "expired plate";
    // An entry is still active on its last day and no longer the day after.
    EXPECT_TRUE(store.check({QStringLiteral("E12345678"), {}, {}}, kToday.addDays(1)) == std::nullopt) << "the day after";
}

// A change, addition or removal through another connection counts from the next check; removing
// the same id twice fails the second time.
TEST_F(BlocklistCheck, ChangesCountFromTheNextCheck)
{
    ASSERT_TRUE(matched("", "京A12345", ""));
    BlocklistStore admin; // the administration window's own connection
    BlockEntry entry = *admin.find(ids.at("plate"));
    entry.ValidUntil = QStringLiteral("2026-12-01");
    ASSERT_TRUE(admin.change(entry));
    EXPECT_FALSE(matched("", "京A12345", "")) << "made to expire";
    const qint64 added = admin.add({.Plate = QStringLiteral("粤B 00001")});
    EXPECT_EQ(matched("", "粤B00001", ""), std::optional<qint64>(added)) << "added";
    ASSERT_TRUE(admin.remove(added));
    EXPECT_FALSE(matched("", "粤B00001", "")) << "removed";
    EXPECT_FALSE(admin.remove(added)) << "removed once";
}

// Entries are stored in normal form, list filters accept values typed as at the gate, and an entry
// with only blanks throws without being added.
TEST_F(BlocklistCheck, StoredInNormalFormWithListAndFilter)
{
    const BlockEntry plate = *store.find(ids.at("plate"));
    EXPECT_EQ(plate.Plate, QStringLiteral("京A12345"));
    EXPECT_EQ(store.find(ids.at("lower x"))->Number, QStringLiteral("11010519491231002X"));
    EXPECT_EQ(store.list().size(), ids.size());
    const auto idsOf = [](const std::vector<BlockEntry> &entries) {
        std::vector<qint64> out;
        for (const BlockEntry &e : entries)
            out.push_back(e.id);
        return out;
    };
    EXPECT_EQ(idsOf(store.list(QStringLiteral("京a-123"))), std::vector<qint64>{ids.at("plate")}) << "typed as at the gate";
    EXPECT_EQ(idsOf(store.list(QStringLiteral("110101900307003"))), std::vector<qint64>{ids.at("eighteen")}) << "by 15 digits";
    EXPECT_EQ(idsOf(store.list(QStringLiteral("110101 1990"))), std::vector<qint64>{ids.at("eighteen")}) << "typed in groups";
    EXPECT_EQ(idsOf(store.list(QStringLiteral("李"))), std::vector<qint64>{ids.at("name only")});
    EXPECT_THROW(store.add({.Number = QStringLiteral(" ")}), TableError);
    EXPECT_EQ(store.list().size(), ids.size());
}

// black.db is made with no read right for group or others; once removed, a check throws rather
// than create it, and only createMissing makes it again.
TEST(BlocklistTable, MadeOwnerOnlyAtStartUpWhenMissing)
{
    Installation inst;
    const QString path = QStringLiteral("gdata/black.db");
    ASSERT_TRUE(QFile::exists(path)) << "the installer makes it";
    EXPECT_EQ(QFile::permissions(path) & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
    ASSERT_TRUE(QFile::remove(path));
    EXPECT_THROW(BlocklistStore().check({.number = QStringLiteral("1")}, kToday), TableError) << "opening never creates it";
    owntables::createMissing(kDataDir);
    EXPECT_EQ(BlocklistStore().check({.number = QStringLiteral("1")}, kToday), std::nullopt);
}

// A row stored with blanks in its number and key must still match the number typed whole, in
// groups or as 15 digits, and come back without blanks.
TEST(BlocklistTable, NumbersListedWithBlanksInsideBeforeMeetTheNumberTypedEitherWay)
{
    Installation inst;
    {
        // As an earlier desk stored an entry typed in groups: the blanks in the number and its key.
        sqlite3 *db = cipher::openExisting(QStringLiteral("gdata/black.db"), kTablePassword);
        cipher::exec(db,
                     QStringLiteral("INSERT INTO black (Number, Name, Plate, Reason, AddedBy, AddedOn, ValidUntil, NumberKey, NameKey)"
                                    " VALUES ('320102 197510100015', '', '', '测试', 'qocmswgp', '2026-12-01', '',"
                                    " '320102 197510100015', '')"),
                     QStringLiteral("gdata/black.db"));
        cipher::close(db);
    }
    BlocklistStore store;
    for (const char *typed : {"320102197510100015", "320102 197510100015", "320102 751010001"}) {
        const auto m = store.check({.number = QString::fromUtf8(typed)}, kToday);
        ASSERT_TRUE(m) << typed;
        EXPECT_EQ(m->entry.Number, QStringLiteral("320102197510100015")) << typed;
    }
}

} // namespace
