// Importing the blocklist from CSV files through the administration window: UTF-8 with a byte
// order mark, GBK, a header row, and a file with bad rows that imports nothing until the
// administrator asks for the good rows.
#include "Desk.h"

#include "data/AuditLog.h"
#include "data/Blocklist.h"
#include "platform/Gbk.h"

#include <QFile>
#include <algorithm>
#include <gtest/gtest.h>

namespace {

class BlocklistImport : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Signs in with the default account and shows the window directly, without going through
        // the settings dialog.
        d.signIn();
        window().show();
    }
    BlocklistWindow &window() { return *d.windows.blocklist; }
    // Writes the bytes to a file, chooses it in the import chooser and returns the boxes shown.
    QStringList import(const QByteArray &bytes, std::deque<bool> answers = {})
    {
        // The same path each time, truncated, so each import reads only these bytes.
        const QString path = d.installation.file(QStringLiteral("list.csv"));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        f.close();
        // Cleared so the returned texts are only this import's boxes.
        d.platform.clearShown();
        // The chooser answers with this path; the confirm answers go to the bad-rows question.
        d.platform.openAnswers = {path};
        d.platform.confirmAnswers = std::move(answers);
        click(child<QAbstractButton>(&window(), "ImportButton"));
        return d.platform.texts();
    }
    // A fresh store, so rows come from the list's storage rather than from the window.
    std::vector<BlockEntry> listed() { return BlocklistStore().list(); }
    std::vector<AuditEntry> audit() { return AuditLog().between(d.platform.clock.date(), d.platform.clock.date()); }
    bool importAudited()
    {
        const std::vector<AuditEntry> rows = audit();
        return std::any_of(rows.begin(), rows.end(), [](const AuditEntry &e) { return e.Action == QStringLiteral("黑名单导入"); });
    }

    Desk d;
};

TEST_F(BlocklistImport, Utf8WithByteOrderMarkAndAHeaderRow)
{
    // The header is skipped; the first data row has a 15-digit number, a loose plate and a slash
    // date, the second a quoted reason holding a comma, and the row of empty cells is skipped
    // without counting as an error, as the Detail's zero shows.
    const QByteArray csv = "\xEF\xBB\xBF证件号码,姓名,车牌号,原因,有效期至\r\n"
                           "110101900307003,张三,京a 123-45,冒用证件,2027/1/5\r\n"
                           ",李四,,\"滋事, 多次\"\r\n"
                           ",,,,\r\n";
    EXPECT_EQ(import(csv), QStringList{QStringLiteral("已导入2条黑名单记录")});
    const std::vector<BlockEntry> rows = listed();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].Number, QStringLiteral("110101900307003"));
    EXPECT_EQ(rows[0].Name, QStringLiteral("张三")) << "no byte order mark left in the first cell";
    EXPECT_EQ(rows[0].Plate, QStringLiteral("京A12345"));
    EXPECT_EQ(rows[0].ValidUntil, QStringLiteral("2027-01-05"));
    EXPECT_EQ(rows[0].AddedBy, QStringLiteral("qocmswgp"));
    EXPECT_EQ(rows[1].Reason, QStringLiteral("滋事, 多次"));
    EXPECT_EQ(window().shownRows().size(), 2u) << "the list shows them";
    EXPECT_EQ(audit().back().Action, QStringLiteral("黑名单导入"));
    EXPECT_EQ(audit().back().Detail, QStringLiteral("导入2条，0行有误未导入，0条已在名单中"));
    // The gate matches the imported 15-digit number by its 18-digit form.
    EXPECT_TRUE(BlocklistStore().check({.number = QStringLiteral("110101199003070038")}, QDate(2026, 12, 12)));

    // Importing the same file again adds nothing and reports both rows as already listed.
    EXPECT_EQ(import(csv), QStringList{QStringLiteral("已导入0条黑名单记录，2条与名单中已有的相同，未重复导入")});
    EXPECT_EQ(listed().size(), 2u);
}

TEST_F(BlocklistImport, ANumberInGroupsIsListedWholeAndNotTwice)
{
    // The number is split into groups between 1975 and 10100015; it is stored joined as 18 digits,
    // and the joined form imported next counts as a duplicate.
    EXPECT_EQ(import("320102 1975\xE3\x80\x80" "10100015,,,在逃\n"), QStringList{QStringLiteral("已导入1条黑名单记录")});
    ASSERT_EQ(listed().size(), 1u);
    EXPECT_EQ(listed()[0].Number, QStringLiteral("320102197510100015"));
    EXPECT_TRUE(BlocklistStore().check({.number = QStringLiteral("320102197510100015")}, QDate(2026, 12, 12)));
    EXPECT_EQ(import("320102197510100015,,,在逃\n"), QStringList{QStringLiteral("已导入0条黑名单记录，1条与名单中已有的相同，未重复导入")});
}

TEST_F(BlocklistImport, GbkOrUtf8WithAndWithoutAHeaderInAnyOrder)
{
    // GBK with no header is read in the plain column order: number, name, plate, reason.
    EXPECT_EQ(import(gbk::encode(QStringLiteral("310104198506151237,王强,沪C66666,闯卡\n"))),
              QStringList{QStringLiteral("已导入1条黑名单记录")});
    // The heading 车牌 is taken for the plate column, and its order, plate before name, is followed.
    EXPECT_EQ(import(gbk::encode(QStringLiteral("车牌,姓名\n粤B12345,赵六\n"))), QStringList{QStringLiteral("已导入1条黑名单记录")});
    // A running number and an unnamed column, as a site's own sheet has them: left out, the rest
    // read by their headings instead of falling back to the plain order.
    EXPECT_EQ(import("序号,姓名,证件号码,,车牌号,原因\n1,钱七,110101199003070038,备用,京B54321,尾随\n"),
              QStringList{QStringLiteral("已导入1条黑名单记录")});
    const std::vector<BlockEntry> rows = listed();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].Name, QStringLiteral("王强"));
    EXPECT_EQ(rows[0].Reason, QStringLiteral("闯卡"));
    EXPECT_EQ(rows[1].Plate, QStringLiteral("粤B12345"));
    EXPECT_EQ(rows[1].Name, QStringLiteral("赵六"));
    EXPECT_EQ(rows[2].Name, QStringLiteral("钱七"));
    EXPECT_EQ(rows[2].Number, QStringLiteral("110101199003070038"));
    EXPECT_EQ(rows[2].Plate, QStringLiteral("京B54321"));
    EXPECT_EQ(rows[2].Reason, QStringLiteral("尾随"));
}

TEST_F(BlocklistImport, BadRowsAreListedAndNothingIsImportedUnlessAsked)
{
    const QByteArray csv = "证件号码,姓名,车牌号,原因,有效期至\n"           // 1
                           "110101199003070038,张三,,冒用证件,\n"          // 2
                           " , ,·,只有原因,\n"                               // 3: no number, name or plate
                           "440306200101011239,王五,,\"第一行\n第二行\",\n" // 4-5: a reason on two lines
                           "320102198001010016,,,,2027-02-30\n"             // 6: no such day
                           ",赵六,,,,,多余\n";                               // 7: a seventh column
    const QString listing = QStringLiteral("文件中有3行有误，没有导入任何记录：\n"
                                           "第3行：证件号码、姓名、车牌号至少填写一项\n"
                                           "第6行：有效期“2027-02-30”不是日期\n"
                                           "第7行：多于5列\n\n"
                                           "只导入其余2条正确的记录吗？\n    Yes确定 Cancle取消");
    // Cancel at the question imports nothing and leaves no import audit entry.
    EXPECT_EQ(import(csv, {false}), QStringList{listing});
    EXPECT_TRUE(listed().empty()) << "Cancel imports nothing";
    EXPECT_FALSE(importAudited());

    // Yes imports the two good rows and keeps the line break inside the quoted reason.
    EXPECT_EQ(import(csv, {true}), (QStringList{listing, QStringLiteral("已导入2条黑名单记录")}));
    const std::vector<BlockEntry> rows = listed();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].Reason, QStringLiteral("第一行\n第二行"));
    EXPECT_EQ(audit().back().Detail, QStringLiteral("导入2条，3行有误未导入，0条已在名单中"));
}

TEST_F(BlocklistImport, FilesThatHoldNothingToImport)
{
    const struct {
        const char *why;
        QByteArray bytes;
        QString box;
    } cases[] = {
        {"UTF-16 text", QByteArray("\xFF\xFE\x31\x00\x32\x00", 6), QStringLiteral("文件既不是UTF-8也不是GBK编码的文本")},
        {"a header alone", "证件号码,姓名,车牌号,原因,有效期至\r\n", QStringLiteral("文件中没有黑名单记录")},
        {"only bad rows", ",,,原因\n", QStringLiteral("文件中有1行有误，没有导入任何记录：\n第1行：证件号码、姓名、车牌号至少填写一项")},
        {"an unclosed quote", "\"110101199003070038,张三\n", QStringLiteral("文件中有1行有误，没有导入任何记录：\n第1行：引号没有闭合")},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(import(c.bytes), QStringList{c.box}) << c.why;
        EXPECT_TRUE(listed().empty()) << c.why;
    }
    // With no open answer the chooser reports cancel and nothing is shown; the call's first filter
    // still offers CSV files.
    d.platform.openAnswers.clear();
    d.platform.clearShown();
    click(child<QAbstractButton>(&window(), "ImportButton"));
    EXPECT_TRUE(d.platform.shown.empty()) << "the chooser cancelled";
    ASSERT_FALSE(d.platform.openCalls.empty());
    EXPECT_TRUE(d.platform.openCalls.back().filters.first().contains(QStringLiteral("*.csv")));
}

} // namespace
