// The visit list as values: an entry read from the tree's texts writes them back byte for byte, the
// list keeps its journal in step with every change, and the tree shows the list as it is.
#include "Installation.h"

#include "data/CipherDb.h"
#include "data/Layouts.h"
#include "data/VisitRecord.h"
#include "desk/VisitTree.h"
#include "model/UploadLink.h"
#include "model/VisitList.h"
#include "platform/Gbk.h"

#include <QFile>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using F = visitfields::Field;

// A well-formed entry's texts with `values` on the lines (and the name on the node).
QStringList textsOf(const QString &name, const QStringList &values)
{
    // Element 0 is the node text, the name after its label. QStringList::value gives an empty
    // string for any line past the end of values, so all kLines lines are still written.
    QStringList texts{entry::kNameLabel + name};
    for (int line = 0; line < entry::kLines; ++line)
        texts << entry::lineText(line, values.value(line));
    return texts;
}

QStringList typical()
{
    // The fifteen values follow the line order whose labels are checked in
    // LabelsAndLinesAreTheFieldTables. The remark holds a CR LF pair, and the leaving line holds
    // entry::kNotLeft.
    return textsOf(QStringLiteral("张三"),
                   {"2004-06-08-09-30-00", "2004-06-08", "男", "华北电力公司", "身份证", "110101199001011234", "京A12345", "李四",
                    "王五", "保卫处", "送货", "带入:电脑\r\n带出:无", "09:30:00", entry::kNotLeft, "card.jpg"});
}

VisitEntry sample(const QString &name)
{
    // Only the node text is replaced, so entries built here differ by name alone.
    QStringList t = typical();
    t[0] = entry::kNameLabel + name;
    return VisitEntry::fromTexts(t);
}

} // namespace

TEST(VisitEntry, LabelsAndLinesAreTheFieldTables)
{
    // The labels as the list has always written them, now read from the field table.
    const QStringList written{"流水号:", "日期:", "访客性别:", "访客单位:", "证件类型:", "证件号码:", "车牌号:", "随访人员:",
                              "被访人姓名:", "被访单位:", "访问事由:", "备注:", "来访时间:", "离开时间:", "证件图片:"};
    // The label table must have exactly one label per line, or the loop below would index past one
    // of the two lists.
    ASSERT_EQ(entry::kLines, written.size());
    for (int line = 0; line < entry::kLines; ++line)
        EXPECT_EQ(entry::labels()[std::size_t(line)], written[line]) << line;
    EXPECT_EQ(entry::kNameLabel, QStringLiteral("访客姓名:"));

    // Each field set on an empty entry lands on its own line, after its label.
    VisitEntry e;
    // Only fields that have an entry line are set, each to "v" followed by its field number, so
    // each line's text shows which field reached it.
    for (int f = 0; f < visitfields::FieldCount; ++f)
        if (visitfields::kFields[std::size_t(f)].entryLine != visitfields::kNone)
            e.set(F(f), QStringLiteral("v%1").arg(f));
    // The name is written to the node text at index 0, not to one of the lines.
    e.set(F::Name, QStringLiteral("张三"));
    const QStringList texts = e.texts();
    ASSERT_EQ(texts.size(), 1 + entry::kLines);
    EXPECT_EQ(texts[0], QStringLiteral("访客姓名:张三"));
    EXPECT_EQ(texts[1 + entry::Serial], QStringLiteral("流水号:v0"));
    EXPECT_EQ(texts[1 + entry::Arrival], QStringLiteral("来访时间:v%1").arg(int(F::Arrival)));
    EXPECT_EQ(texts[1 + entry::Picture], QStringLiteral("证件图片:v%1").arg(int(F::Picture)));

    // The record's slots keep the column names they were written with.
    const char *columns[] = {"Vid",           "Vdate",         "Cometime",  "Leavetime",    "Guestname",
                             "Guestsex",      "Guestaddr",     "Guestcertkind", "Guestcertcode", "Guestcarn",
                             "Guestflowing",  "Vistname",      "Vistaddr",  "Vres",         "Vmemo"};
    // Each slot must keep the column name given here, in this order.
    for (int slot = 0; slot < visit::SlotCount; ++slot)
        EXPECT_STREQ(visit::slotTable()[std::size_t(slot)].column, columns[slot]) << slot;
}

TEST(VisitEntry, TextsComeBackByteForByte)
{
    struct Case {
        const char *what;
        std::function<void(QStringList &)> change;
        F field;
        QString value; // the field's value as read
    };
    // Each case changes typical's texts, then checks three things: the texts come back unchanged,
    // the field reads as given, and rebuilding from the written texts yields an equal entry.
    const Case cases[] = {
        {"a typical entry", [](QStringList &) {}, F::Organisation, QStringLiteral("华北电力公司")},
        {"a character without a GBK form", [](QStringList &t) { t[1 + entry::Reason] += QStringLiteral("\u0E01😀"); }, F::Reason,
         QStringLiteral("送货\u0E01😀")},
        {"an empty value: the label alone", [](QStringList &t) { t[1 + entry::Plate] = entry::labels()[entry::Plate]; }, F::Plate,
         QString()},
        {"an empty name", [](QStringList &t) { t[0] = entry::kNameLabel; }, F::Name, QString()},
        {"a line that lost its label: its label's bytes are dropped",
         [](QStringList &t) { t[1 + entry::Plate] = QStringLiteral("1234567京A12345"); }, F::Plate, QStringLiteral("京A12345")},
        {"a node without its label", [](QStringList &t) { t[0] = QStringLiteral("张三"); }, F::Name, QString()},
        {"an empty node text", [](QStringList &t) { t[0].clear(); }, F::Name, QString()},
        {"a label-like text of another line", [](QStringList &t) { t[1 + entry::Remark] = QStringLiteral("备注 无"); }, F::Remark,
         QStringLiteral("无")},
        {"CR LF and a colon in a value", [](QStringList &t) { t[1 + entry::Remark] = QStringLiteral("备注:a:b\r\nc"); }, F::Remark,
         QStringLiteral("a:b\r\nc")},
        {"fourteen lines: no picture line", [](QStringList &t) { t.removeLast(); }, F::Picture, QString()},
        {"a line beyond the fifteen", [](QStringList &t) { t << QStringLiteral("其他:x"); }, F::Picture, QStringLiteral("card.jpg")},
        {"nothing but the node", [](QStringList &t) { t = t.mid(0, 1); }, F::Serial, QString()},
    };
    for (const Case &c : cases) {
        QStringList texts = typical();
        c.change(texts);
        const VisitEntry e = VisitEntry::fromTexts(texts);
        EXPECT_EQ(e.texts(), texts) << c.what;
        EXPECT_EQ(e[c.field], c.value) << c.what;
        EXPECT_EQ(VisitEntry::fromTexts(e.texts()), e) << c.what;
    }
    // An empty input still yields one text, the empty node.
    EXPECT_EQ(VisitEntry::fromTexts({}).texts(), QStringList{QString()}) << "an empty entry is written as one empty node";

    // Setting a field writes it in its labelled form again.
    VisitEntry e = VisitEntry::fromTexts(QStringList{QStringLiteral("张三"), QStringLiteral("xx")});
    e.set(F::Leaving, QStringLiteral("17:45:10"));
    const QStringList after = e.texts();
    ASSERT_EQ(after.size(), 1 + entry::Leaving + 1);
    EXPECT_EQ(after[0], QStringLiteral("张三"));
    EXPECT_EQ(after[1], QStringLiteral("xx"));
    EXPECT_EQ(after[1 + entry::Leaving], QStringLiteral("离开时间:17:45:10"));
}

TEST(VisitEntry, UploadRecordOfAnEntryThatLostALabel)
{
    // As the record was always built: the text's GBK bytes less as many as its label has.
    QStringList texts = typical();
    // "车牌号:" is three two-byte characters plus a colon, seven bytes in all. "XYZ京A1" is also seven
    // bytes (3 + 2 + 1 + 1), so dropping seven bytes leaves "2345".
    texts[1 + entry::Plate] = QStringLiteral("XYZ京A12345"); // one byte more than "车牌号:"
    const QByteArray record = BuildUploadRecord(VisitEntry::fromTexts(texts));
    const auto plate = visit::slotTable()[visit::Plate];
    const QByteArray sent = gbk::encode(QStringLiteral("XYZ京A12345")).mid(7);
    EXPECT_EQ(sent, QByteArray("2345"));
    // The slot holds the four remaining bytes, a NUL, and then '0' characters up to the slot's
    // width.
    EXPECT_EQ(record.mid(plate.offset, plate.width), sent + QByteArray(1, '\0') + QByteArray(plate.width - 5, '0'));
    // Fourteen texts are the node plus thirteen lines, so the last two lines are missing and
    // building the record throws.
    EXPECT_THROW(BuildUploadRecord(VisitEntry::fromTexts(texts.mid(0, 14))), std::invalid_argument);
}

class VisitListTest : public ::testing::Test {
protected:
    // Reads through a new VisitJournal on each call, independent of the list's own state.
    std::vector<QStringList> journal() { return VisitJournal().read(); }

    Installation inst;
    VisitList list;
};

TEST_F(VisitListTest, EveryChangeIsTold_AndWrittenToTheJournal)
{
    std::vector<std::pair<VisitList::Change, int>> told;
    QObject::connect(&list, &VisitList::changed, [&](VisitList::Change c, int i) {
        told.emplace_back(c, i);
        // While the signal runs, the journal still holds the old state: one entry fewer after
        // Added, one more after Removed, and the same count after Amended.
        EXPECT_EQ(journal().size(), std::size_t(list.size()) + (c == VisitList::Change::Removed ? 1 : 0) - (c == VisitList::Change::Added ? 1 : 0))
            << "the views hear of a change before the journal is written";
    });
    const struct Step {
        const char *what;
        std::function<void()> run;
        VisitList::Change change;
        int index;
    } steps[] = {
        {"add", [&] { list.add(sample(QStringLiteral("甲"))); }, VisitList::Change::Added, 0},
        {"add", [&] { list.add(sample(QStringLiteral("乙"))); }, VisitList::Change::Added, 1},
        {"add", [&] { list.add(sample(QStringLiteral("丙"))); }, VisitList::Change::Added, 2},
        {"gone", [&] { list.markGone(1, QStringLiteral("10:15:00")); }, VisitList::Change::Amended, 1},
        {"amend", [&] { list.amend(2, F::Plate, QString()); }, VisitList::Change::Amended, 2},
        {"remove", [&] { list.remove(0); }, VisitList::Change::Removed, 0},
    };
    for (const Step &s : steps) {
        told.clear();
        s.run();
        ASSERT_EQ(told.size(), 1u) << s.what;
        EXPECT_EQ(told[0], std::make_pair(s.change, s.index)) << s.what;
        // After each step the journal matches the list again.
        EXPECT_EQ(journal(), list.texts()) << s.what;
    }
    EXPECT_EQ(list.at(0)[F::Leaving], QStringLiteral("10:15:00"));
    // Amending the plate to an empty value writes the label alone.
    EXPECT_EQ(list.at(1).texts()[1 + entry::Plate], QStringLiteral("车牌号:"));

    // A new start reads the same list back.
    VisitList again;
    // A separate list restored from the journal must hold the same entries.
    again.restore();
    EXPECT_EQ(again.entries(), list.entries());
}

TEST_F(VisitListTest, SavingRemovesTheEntryOnlyWhenTheStoreCommits)
{
    for (const char *name : {"甲", "乙"})
        list.add(sample(QString::fromUtf8(name)));
    const std::vector<QStringList> before = list.texts();

    // The store fails: list and journal stay as they were, and no one is told of a change.
    int told = 0;
    QObject::connect(&list, &VisitList::changed, [&] { ++told; });
    // The store's exception propagates to the caller. The entry stays in the list and the journal,
    // and no change is signalled.
    EXPECT_THROW(list.removeStored(0, [](const auto &) { throw std::runtime_error("disk full"); }), std::runtime_error);
    EXPECT_EQ(list.texts(), before);
    EXPECT_EQ(journal(), before);
    EXPECT_EQ(told, 0);

    // The store commits the journal step it was handed: the entry leaves both.
    list.removeStored(0, [](const std::function<void(Transaction &)> &journalStep) {
        sqlite3 *db = cipher::openExisting(QStringLiteral("gdata/guestmg.db"), kTablePassword);
        {
            // The inner scope ends the Transaction before cipher::close releases the handle.
            Transaction t(db, QStringLiteral("gdata/guestmg.db"));
            journalStep(t);
            t.commit();
        }
        cipher::close(db);
    });
    EXPECT_EQ(list.texts(), std::vector<QStringList>{before[1]});
    EXPECT_EQ(journal(), list.texts());
    EXPECT_EQ(told, 1);
}

TEST_F(VisitListTest, AJournalThatCannotBeWrittenGoesToTheRunner_TheListStillChanges)
{
    QStringList failures;
    // The runner catches what the journal write throws, so a failing write reaches `failures`
    // instead of the caller.
    list.setJournalRunner([&](const std::function<void()> &write) {
        try {
            write();
        } catch (const std::exception &e) {
            failures << QString::fromUtf8(e.what());
        }
    });
    // Removing the database makes the journal write fail, yet the add still changes the list.
    QFile::remove(QStringLiteral("gdata/guestmg.db"));
    list.add(sample(QStringLiteral("甲")));
    EXPECT_EQ(list.size(), 1);
    EXPECT_EQ(failures.size(), 1);
}

TEST_F(VisitListTest, TheTreeShowsTheListAsItIs)
{
    QTreeWidget tree;
    VisitTree view(list, tree);
    const auto shown = [](const QTreeWidget &tree) {
        std::vector<QStringList> out;
        for (int i = 0; i < tree.topLevelItemCount(); ++i) {
            QStringList texts{tree.topLevelItem(i)->text(0)};
            for (int n = 0; n < tree.topLevelItem(i)->childCount(); ++n)
                texts << tree.topLevelItem(i)->child(n)->text(0);
            out.push_back(texts);
        }
        return out;
    };
    for (const char *name : {"甲", "乙", "丙"})
        list.add(sample(QString::fromUtf8(name)));
    EXPECT_EQ(shown(tree), list.texts());
    EXPECT_FALSE(tree.topLevelItem(2)->isExpanded());
    EXPECT_FALSE(tree.topLevelItem(2)->isSelected());

    // Keeps a pointer to entry 2's plate node so the test can check later that the same node
    // object is still shown.
    QTreeWidgetItem *kept = tree.topLevelItem(2)->child(entry::Plate);
    list.amend(2, F::Organisation, QStringLiteral("某公司"));
    list.markGone(0, QStringLiteral("11:00:00"));
    // Removing entry 1 moves entry 2 to index 1, which is where the kept node is expected below.
    list.remove(1);
    EXPECT_EQ(shown(tree), list.texts());
    EXPECT_EQ(tree.topLevelItem(1)->child(entry::Plate), kept) << "an amendment rewrites texts, not nodes";
    // indexOf maps a child node to the index of its entry; a null item gives -1.
    EXPECT_EQ(view.indexOf(kept), 1);
    EXPECT_EQ(view.indexOf(tree.topLevelItem(0)), 0);
    EXPECT_EQ(view.indexOf(nullptr), -1);

    // A list read back from the journal is shown with the texts it was written with.
    VisitList restored;
    QTreeWidget second;
    // The view is attached before restore, so it hears every entry that restore adds.
    VisitTree secondView(restored, second);
    restored.restore();
    EXPECT_EQ(shown(second), list.texts());
}
