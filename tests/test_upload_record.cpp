// The 332-byte upload record: slots at their offsets, filler, NUL rules, cutting, GBK.
#include "SampleVisit.h"
#include "data/VisitRecord.h"
#include "model/UploadLink.h"
#include "platform/Gbk.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// g gives the GBK bytes of a UTF-8 literal; filler pads a slot with ASCII '0' bytes.
QByteArray g(const char *utf8) { return gbk::encode(QString::fromUtf8(utf8)); }
QByteArray filler(int n) { return QByteArray(n, '0'); }
QByteArray nul() { return QByteArray(1, '\0'); }

// The entry as the visit list holds it: the top-level node, then lines 0 to 14.
QStringList nodeTexts(const visit::VisitRecord &r)
{
    return {QStringLiteral("访客姓名:") + r.name,     QStringLiteral("流水号:") + r.serial,
            QStringLiteral("日期:") + r.date,         QStringLiteral("访客性别:") + r.sex,
            QStringLiteral("访客单位:") + r.organisation, QStringLiteral("证件类型:") + r.docKind,
            QStringLiteral("证件号码:") + r.docNumber, QStringLiteral("车牌号:") + r.plate,
            QStringLiteral("随访人员:") + r.companions, QStringLiteral("被访人姓名:") + r.visitedPerson,
            QStringLiteral("被访单位:") + r.department, QStringLiteral("访问事由:") + r.reason,
            QStringLiteral("备注:") + r.remark,       QStringLiteral("来访时间:") + r.arrival,
            QStringLiteral("离开时间:") + r.leaving,   QStringLiteral("证件图片:pictmp/a.jpg")};
}

} // namespace

// Slot widths in order are 24, 16, 8, 8, 16, 4, 32, 12, 20, 16, 32, 16, 32, 32 and 64. A value is
// followed by NUL and then '0' filler up to the slot's width, but the arrival time's 8 characters
// fill its slot and get no NUL.
TEST(UploadRecord, TypicalEntryIsByteExact)
{
    QByteArray expected;
    expected += "2024-03-05-08-30-00" + nul() + filler(4);
    expected += "2024-03-05" + nul() + filler(5);
    expected += "08:30:00";
    expected += g("未离开") + nul() + filler(1);
    expected += g("张三") + nul() + filler(11);
    expected += g("男") + nul() + filler(1);
    expected += g("北京市朝阳区物流公司") + nul() + filler(11);
    expected += g("身份证") + nul() + filler(5);
    expected += "110101199001011234" + nul() + filler(1);
    expected += g("京A12345") + nul() + filler(7);
    expected += g("李四") + nul() + filler(27);
    expected += g("王五") + nul() + filler(11);
    expected += g("办公室") + nul() + filler(25);
    expected += g("送货") + nul() + filler(27);
    expected += g("无") + nul() + filler(61);
    // Checks that the slot widths add up to the record size.
    ASSERT_EQ(expected.size(), visit::kRecordSize);

    EXPECT_EQ(visit::encode(samples::record()), expected);
    // From the list's node texts: labels dropped by their GBK bytes, the picture line not sent.
    EXPECT_EQ(BuildUploadRecord(VisitEntry::fromTexts(nodeTexts(samples::record()))), expected);
}

// A value shorter than its slot gets NUL and then filler, and one exactly as wide as its slot gets
// no NUL. A longer value is cut to width minus one at a character boundary, then given NUL and
// filler. For example, 17 bytes in the 16-byte name slot cannot be cut to 15 without splitting a
// two-byte character, so 14 are kept, then NUL and one filler byte. One hundred two-byte
// characters in the remark keep 31 of them, 62 bytes, then NUL and filler.
TEST(UploadRecord, SlotEdgeCases)
{
    struct Case {
        const char *what;
        std::function<void(visit::VisitRecord &)> change;
        int offset;
        QByteArray bytes; // expected at offset
    };
    const Case cases[] = {
        {"not left: the text, NUL and one filler byte", [](auto &) {}, 48, g("未离开") + nul() + filler(1)},
        {"left: both times back to back, no NUL up to the name",
         [](auto &r) { r.leaving = QStringLiteral("17:45:10"); }, 40, QByteArray("08:30:0017:45:10") + g("张三")},
        {"empty plate", [](auto &r) { r.plate.clear(); }, 140, nul() + filler(15)},
        {"empty companions", [](auto &r) { r.companions.clear(); }, 156, nul() + filler(31)},
        {"15-byte name: NUL in the slot's last byte", [](auto &r) { r.name = QStringLiteral("a一二三四五六七"); }, 56,
         g("a一二三四五六七") + nul() + g("男")},
        {"16-byte name fills its slot without NUL", [](auto &r) { r.name = QStringLiteral("一二三四五六七八"); }, 56,
         g("一二三四五六七八") + g("男")},
        {"17-byte name cut at a character boundary to fit with its NUL",
         [](auto &r) { r.name = QStringLiteral("一二三四五六七八a"); }, 56, g("一二三四五六七") + nul() + filler(1) + g("男")},
        {"long ASCII name cut to 15 bytes", [](auto &r) { r.name = QStringLiteral("abcdefghijklmnopqrstuvwxyz"); }, 56,
         QByteArray("abcdefghijklmno") + nul() + g("男")},
        {"remark with CR LF", [](auto &r) { r.remark = QStringLiteral("第一行\r\n第二行"); }, 268,
         g("第一行") + "\r\n" + g("第二行") + nul() + filler(49)},
        {"64-byte remark ends the record", [](auto &r) { r.remark = QString(64, QLatin1Char('x')); }, 268,
         QByteArray(64, 'x')},
        {"overlong remark never passes the record's end", [](auto &r) { r.remark = QString(100, QChar(0x4E00)); }, 268,
         g("一").repeated(31) + nul() + filler(1)},
        {"a character GBK cannot hold is sent as '?'", [](auto &r) { r.reason = QStringLiteral("送货\u0E01"); }, 236,
         g("送货") + "?" + nul() + filler(26)},
        {"empty value", [](auto &r) { r.docKind.clear(); }, 108, nul() + filler(11)},
    };
    for (const Case &c : cases) {
        visit::VisitRecord r = samples::record();
        c.change(r);
        const QByteArray record = visit::encode(r);
        ASSERT_EQ(record.size(), visit::kRecordSize) << c.what;
        // Hex strings are compared so that a failure prints the bytes themselves.
        EXPECT_EQ(record.mid(c.offset, c.bytes.size()).toHex(' ').toStdString(), c.bytes.toHex(' ').toStdString()) << c.what;
        EXPECT_EQ(BuildUploadRecord(VisitEntry::fromTexts(nodeTexts(r))), record) << c.what;
    }
}

// Decoding gives the values back and marks which slots ended in a NUL. The arrival slot and the
// 16-byte name have none, while the empty plate does. Any size other than 332 fails to decode.
TEST(UploadRecord, DecodesWhatWasEncoded)
{
    visit::VisitRecord r = samples::record();
    r.leaving = QStringLiteral("17:45:10");
    r.name = QStringLiteral("一二三四五六七八"); // fills its slot: no NUL to end it
    r.remark = QStringLiteral("第一行\r\n第二行");
    r.plate.clear();
    const auto d = visit::decode(visit::encode(r));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->values, r);
    EXPECT_TRUE(d->allValidGbk());
    EXPECT_FALSE(d->terminated[visit::Arrival]);
    EXPECT_FALSE(d->terminated[visit::Name]);
    EXPECT_TRUE(d->terminated[visit::Plate]);

    EXPECT_FALSE(visit::decode(QByteArray(331, '0')));
    EXPECT_FALSE(visit::decode(QByteArray(333, '0')));

    QByteArray bad = visit::encode(r);
    // Offset 76 is the start of the organisation slot.
    bad[76] = char(0x81); // a lead byte followed by NUL
    bad[77] = '\0';
    const auto b = visit::decode(bad);
    ASSERT_TRUE(b);
    EXPECT_FALSE(b->validGbk[visit::Organisation]);
    EXPECT_FALSE(b->allValidGbk());

    struct Case {
        QByteArray bytes;
        bool valid;
    } gbkCases[] = {
        {g("张三"), true},          {QByteArray("\xFF\xFF"), false}, {QByteArray("\x80"), false},
        {QByteArray("\xC4\x7F"), false}, {QByteArray("\xC4"), false},    {QByteArray("abc"), true},
    };
    for (const Case &c : gbkCases) {
        QByteArray rec = visit::encode(r);
        // Replacing as many bytes as it inserts keeps the record at 332 bytes. Offset 188 is the
        // start of the visited-person slot, and only that slot's validity flag is checked.
        rec.replace(188, c.bytes.size() + 1, c.bytes + nul());
        EXPECT_EQ(visit::decode(rec)->validGbk[visit::VisitedPerson], c.valid) << c.bytes.toHex().toStdString();
    }
}
