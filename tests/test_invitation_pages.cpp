// The invitation pages and their CSV import, made from plain values: what a file of invitations
// reads as, what each role is shown, that every stored text is escaped, and that the QR code drawn
// on the printable invitation reads back, through rsvg-convert and zbarimg, as its code.
#include "platform/Gbk.h"
#include "server/console/InvitationPages.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

using namespace server;
using namespace server::console;

// The 16-digit code. Pages show it in groups of four, and viewers see it with only its first two
// and last two digits.
const QString kCode = QStringLiteral("4829103756128834");

// Every field of this invitation is filled. Its party of 3 is the visitor plus two members, and
// its id 7 appears in the action and href values checked below.
Invitation sample()
{
    Invitation i;
    i.id = 7;
    i.code = kCode;
    i.name = QStringLiteral("张三");
    i.docKind = QStringLiteral("身份证");
    i.docNumber = QStringLiteral("110101199003071234");
    i.unit = QStringLiteral("华东物流");
    i.phone = QStringLiteral("13800001111");
    i.plate = QStringLiteral("沪A12345");
    i.party = 3;
    i.members = {QStringLiteral("李四"), QStringLiteral("王二")};
    i.host = QStringLiteral("王五");
    i.department = QStringLiteral("采购部");
    i.purpose = QStringLiteral("送货");
    i.from = QDate(2026, 12, 13);
    i.to = QDate(2026, 12, 14);
    i.gates = {QStringLiteral("东门")};
    i.createdBy = QStringLiteral("wang");
    i.created = QStringLiteral("2026-12-12T08:00:00.000Z");
    i.version = 12;
    return i;
}

// Sets only the invitation and the state. All other view fields keep InvitationView's defaults.
InvitationView viewOf(const Invitation &i, InvitationState state = InvitationState::Booked)
{
    InvitationView v;
    v.invitation = i;
    v.state = state;
    return v;
}

// Two viewers that differ only in name and role. The third argument is null here and in every
// other Viewer built in this file.
const Viewer kOfficer{QStringLiteral("chief"), Role::Officer, nullptr};
const Viewer kViewer{QStringLiteral("look"), Role::Viewer, nullptr};

// The pages are UTF-8 bytes. They are decoded so that Chinese text can be searched for.
QString str(const QByteArray &page) { return QString::fromUtf8(page); }

// ---- CSV ------------------------------------------------------------------------------------

QByteArray utf8(const char *text) { return QByteArray(text); }

// One case pairs a file's bytes with the number of invitations expected from it and the exact
// messages for the rejected lines, in order.
struct CsvCase {
    const char *what;
    QByteArray file;
    int good;
    QStringList bad; // each bad line, exactly
};

// gtest calls this to name a parameter, so a failure shows the case description instead of the raw
// bytes.
void PrintTo(const CsvCase &c, std::ostream *os) { *os << c.what; }

class CsvTable : public ::testing::TestWithParam<CsvCase> {};

TEST_P(CsvTable, ReadsTheGoodLinesAndNamesEveryBadOne)
{
    const CsvCase &c = GetParam();
    const InvitationCsv csv = readInvitationCsv(c.file);
    EXPECT_EQ(int(csv.invitations.size()), c.good) << c.what;
    // On a mismatch, the actual messages are printed one per line.
    EXPECT_EQ(csv.badLines, c.bad) << c.what << "\n" << csv.badLines.join(QLatin1Char('\n')).toStdString();
}

std::vector<CsvCase> csvCases()
{
    // A heading line and two records. The second record leaves unit, party and last day empty and
    // is still accepted.
    const QByteArray good = utf8("姓名,单位,人数,开始日期,结束日期\r\n张三,华东物流,2,2026-12-13,2026-12-14\r\n李四,,,2026-12-13,\r\n");
    // The same bytes behind a UTF-8 byte order mark, which the reader must skip.
    const QByteArray bom = "\xEF\xBB\xBF" + good;
    // In the long case, each message counts physical lines. The quoted record spread over two
    // lines is reported at its first line, 10, and the record after it at 12. A sixth cell exceeds
    // the five headings. That record 12, with slashes and unpadded months, is the only one
    // accepted.
    return {
        {"two good lines", good, 2, {}},
        {"byte order mark", bom, 2, {}},
        {"GBK", gbk::encode(QString::fromUtf8(good)), 2, {}},
        {"blank lines and padding cells are nothing", utf8("\n姓名,单位\n\n张三,甲,,,\n\n"), 1, {}},
        {"no heading line",
         utf8("张三,华东物流,2\n李四,,1\n"),
         0,
         {QStringLiteral("第1行：标题行中没有“姓名”列（第一行应为列名，如 姓名,单位,人数,开始日期）")}},
        {"a heading twice", utf8("姓名,单位,姓名\n张三,甲,张三\n"), 0, {QStringLiteral("第1行：标题行中有两列同名")}},
        {"bad lines, each with its line",
         utf8("姓名,人数,随行人员,开始日期,结束日期\n"
              ",1,,2026-12-13,\n"                   // 2
              "张三,两,,2026-12-13,\n"               // 3
              "张三,100,,2026-12-13,\n"              // 4
              "张三,2,甲、乙,2026-12-13,\n"          // 5
              "张三,1,,2026-13-01,\n"                // 6
              "张三,1,,2026-12-13,12/14\n"           // 7
              "张三,1,,2026-12-14,2026-12-13\n"      // 8
              "张三,1,,2026-12-13,,多余\n"           // 9
              "\"张\n三\",两,,2026-12-13,\n"         // 10-11: one record over two lines
              "李四,1,,2026/1/5,2026-1-6\n"          // 12: good
              "\"王五,1\n"),                          // 13: never closed
         1,
         {QStringLiteral("第2行：姓名为空"), QStringLiteral("第3行：人数“两”应为1到99的数字"),
          QStringLiteral("第4行：人数“100”应为1到99的数字"), QStringLiteral("第5行：随行人员2人，多于人数减一"),
          QStringLiteral("第6行：开始日期“2026-13-01”无法识别，应如 2026-12-13"),
          QStringLiteral("第7行：结束日期“12/14”无法识别，应如 2026-12-13"), QStringLiteral("第8行：结束日期早于开始日期"),
          QStringLiteral("第9行：多于5列"), QStringLiteral("第10行：人数“两”应为1到99的数字"), QStringLiteral("第13行：引号没有闭合")}},
        {"an empty file", QByteArray(), 0, {}},
    };
}

// Runs the test above once for each case from csvCases.
INSTANTIATE_TEST_SUITE_P(Lines, CsvTable, ::testing::ValuesIn(csvCases()));

// Bytes that decode as neither UTF-8 nor GBK make the whole file throw, instead of producing
// per-line messages.
TEST(InvitationCsv, AFileOfNeitherEncodingIsRefusedWhole)
{
    EXPECT_THROW(readInvitationCsv(QByteArray("\xE5\xA7\x93\xE5\x90\x8D\n\x81\x20\xff\xfe", 12)), std::runtime_error);
}

// Columns are found by their heading names, and a heading the reader does not know is ignored. The
// full-width comma inside the quoted gate cell splits gates but not cells. Members split on both
// separators, and a blank party becomes members plus one: 3 + 1 = 4.
TEST(InvitationCsv, ColumnsAsTheHeadingNamesThemInAnyOrder)
{
    // GBK as a spreadsheet saves it, the columns shuffled, one the reader does not know.
    const QString text = QStringLiteral(
        "序号,门岗,随行人员,姓名,车牌号,结束日期,开始日期,被访部门,被访人,事由,电话,证件号码,证件类型,单位,人数\r\n"
        "1,\"东门，西门 2号\",李四、王二 赵六,张三,沪a12345,2026/12/14,2026/12/13,采购部,王五,送货,138,11010119900307123x,身份证,华东物流,\r\n"
        "2,,,孙七,,,2026-12-20,,,,,,,,3\r\n");
    // The shuffled text is passed as GBK bytes, as a spreadsheet would save it.
    const InvitationCsv csv = readInvitationCsv(gbk::encode(text));
    ASSERT_EQ(csv.badLines, QStringList());
    ASSERT_EQ(csv.invitations.size(), 2u);
    const Invitation &a = csv.invitations[0];
    EXPECT_EQ(a.name, QStringLiteral("张三"));
    EXPECT_EQ(a.gates, (QStringList{QStringLiteral("东门"), QStringLiteral("西门 2号")}));
    EXPECT_EQ(a.members, (QStringList{QStringLiteral("李四"), QStringLiteral("王二"), QStringLiteral("赵六")}));
    EXPECT_EQ(a.party, 4) << "blank: the members and the visitor";
    EXPECT_EQ(a.plate, QStringLiteral("沪A12345"));
    // The plate and the trailing check letter of the document number come back upper-cased.
    EXPECT_EQ(a.docNumber, QStringLiteral("11010119900307123X"));
    EXPECT_EQ(a.docKind, QStringLiteral("身份证"));
    EXPECT_EQ(a.unit, QStringLiteral("华东物流"));
    EXPECT_EQ(a.phone, QStringLiteral("138"));
    EXPECT_EQ(a.host, QStringLiteral("王五"));
    EXPECT_EQ(a.department, QStringLiteral("采购部"));
    EXPECT_EQ(a.purpose, QStringLiteral("送货"));
    EXPECT_EQ(a.from, QDate(2026, 12, 13));
    EXPECT_EQ(a.to, QDate(2026, 12, 14));
    const Invitation &b = csv.invitations[1];
    EXPECT_EQ(b.party, 3);
    EXPECT_TRUE(b.members.isEmpty());
    EXPECT_TRUE(b.gates.isEmpty()) << "no gate named: every gate";
    EXPECT_EQ(b.from, QDate(2026, 12, 20));
    EXPECT_EQ(b.to, QDate(2026, 12, 20)) << "a blank last day is the first";
}

// Form fields are read through a getter by key. The name is trimmed, and members split on ASCII
// and full-width commas around spaces, giving 3. A blank party becomes 3 + 1 = 4.
TEST(InvitationFields, AsTypedInTheForm)
{
    std::map<QString, QString> typed{{"name", " 张三 "}, {"members", "李四, 王二，赵六"}, {"party", ""}, {"from", "2026-12-13"},
                                     {"to", "2026-12-32"}, {"gates", "东门,西门 2号"}, {"plate", "沪a1"}};
    // For keys not in the map, operator[] inserts and returns an empty string.
    const Invitation i = invitationFromFields([&](const char *key) { return typed[QString::fromLatin1(key)]; });
    EXPECT_EQ(i.name, QStringLiteral("张三"));
    EXPECT_EQ(i.party, 4);
    EXPECT_EQ(i.members.size(), 3);
    EXPECT_EQ(i.from, QDate(2026, 12, 13));
    // The day "2026-12-32" does not exist, so the date is left invalid rather than adjusted.
    EXPECT_FALSE(i.to.isValid()) << "a bad date is left for the store to refuse";
    EXPECT_EQ(i.gates, (QStringList{QStringLiteral("东门"), QStringLiteral("西门 2号")}));
    EXPECT_EQ(i.plate, QStringLiteral("沪A1"));
    typed["party"] = "x";
    // A party that is not a number reads as 0, which the store refuses.
    EXPECT_EQ(invitationFromFields([&](const char *key) { return typed[QString::fromLatin1(key)]; }).party, 0)
        << "not a number: refused by the store, not taken as one";
}

// ---- who sees what ----------------------------------------------------------------------------

TEST(InvitationPages, StoredTextIsEscapedEverywhere)
{
    // Markup is placed in every stored text field and in the refused form's message. All three
    // pages must show it only escaped.
    Invitation i = sample();
    i.name = QStringLiteral("<b>张三</b>");
    i.unit = QStringLiteral("\"><script>x</script>");
    i.members = {QStringLiteral("<i>李四</i>")};
    i.gates = {QStringLiteral("<u>东门</u>")};
    InvitationView v = viewOf(i, InvitationState::Arrived);
    v.arrival = Arrival{7, QDate(2026, 12, 13), QStringLiteral("<u>东门</u>"), QStringLiteral("2026-12-13T09:12:00"), {}, false};
    const std::vector<Arrival> arrivals{*v.arrival};
    InvitationForm refused{i, QStringLiteral("<b>门岗</b>不存在"), {}};
    const QString pages[] = {
        str(invitationListPage(kOfficer, {QStringLiteral("<b>"), QString()}, {v}, QStringLiteral("<b>已预约</b>"), refused, {QStringLiteral("<u>东门</u>")})),
        str(invitationPage(kOfficer, v, arrivals, QString(), refused, {})),
        str(invitationPassPage(kOfficer, i)),
    };
    for (const QString &page : pages) {
        EXPECT_FALSE(page.contains(QStringLiteral("<b>"))) << page.toStdString();
        EXPECT_FALSE(page.contains(QStringLiteral("<i>")));
        EXPECT_FALSE(page.contains(QStringLiteral("<u>")));
        EXPECT_FALSE(page.contains(QStringLiteral("<script>")));
        // The escaped form is present, so the markup is escaped rather than dropped.
        EXPECT_TRUE(page.contains(QStringLiteral("&lt;b&gt;张三&lt;/b&gt;")));
    }
}

// A viewer sees the document number with its first six and last four characters kept around eight
// asterisks. The code keeps its first two and last two digits, grouped on the list and ungrouped
// in JSON. A viewer gets no post forms and no pass link, and the pass page draws no QR code.
TEST(InvitationPages, AViewerSeesNumbersMaskedAndNoForm)
{
    Invitation i = sample();
    const InvitationView v = viewOf(i);
    const QString list = str(invitationListPage(kViewer, {}, {v}, QString(), {}, {}));
    const QString one = str(invitationPage(kViewer, v, {}, QString(), {}, {}));
    const QJsonObject json = invitationJson(kViewer, v);
    for (const QString &page : {list, one}) {
        EXPECT_FALSE(page.contains(i.docNumber));
        EXPECT_FALSE(page.contains(QStringLiteral("4829 1037 5612 8834")));
        EXPECT_FALSE(page.contains(QStringLiteral("method=\"post\" action=\"/invitations")));
        EXPECT_FALSE(page.contains(QStringLiteral("/pass\"")));
    }
    EXPECT_TRUE(one.contains(QStringLiteral("110101********1234")));
    EXPECT_TRUE(list.contains(QStringLiteral("48** **** **** **34")));
    EXPECT_EQ(json["docNumber"].toString(), QStringLiteral("110101********1234"));
    EXPECT_EQ(json["code"].toString(), QStringLiteral("48************34"));
    EXPECT_FALSE(str(invitationListJson(kViewer, {v})).contains(kCode));
    const QString pass = str(invitationPassPage(kViewer, i));
    EXPECT_FALSE(pass.contains(QStringLiteral("<svg")));
    EXPECT_FALSE(pass.contains(QStringLiteral("4829 1037")));

    // An officer the same pages whole, with the forms.
    const QString officerOne = str(invitationPage(kOfficer, v, {}, QString(), {}, {}));
    EXPECT_TRUE(officerOne.contains(i.docNumber));
    EXPECT_TRUE(officerOne.contains(QStringLiteral("4829 1037 5612 8834")));
    EXPECT_TRUE(officerOne.contains(QStringLiteral("action=\"/invitations/7\"")));
    EXPECT_TRUE(officerOne.contains(QStringLiteral("action=\"/invitations/7/cancel\"")));
    EXPECT_TRUE(officerOne.contains(QStringLiteral("href=\"/invitations/7/pass\"")));
    const QString officerList = str(invitationListPage(kOfficer, {}, {v}, QString(), {}, {}));
    EXPECT_TRUE(officerList.contains(QStringLiteral("action=\"/invitations\"")));
    EXPECT_TRUE(officerList.contains(QStringLiteral("action=\"/invitations/import\"")));
    EXPECT_EQ(invitationJson(kOfficer, v)["code"].toString(), kCode);
}

// A cancelled invitation may not be changed even by an officer. Its pass page shows a notice in
// place of the code and the QR drawing.
TEST(InvitationPages, ACancelledOneOffersNoChangeAndPrintsNoCode)
{
    Invitation i = sample();
    i.cancelled = true;
    const InvitationView v = viewOf(i, InvitationState::Cancelled);
    EXPECT_FALSE(mayChange(kOfficer, i));
    const QString one = str(invitationPage(kOfficer, v, {}, QString(), {}, {}));
    EXPECT_TRUE(one.contains(QStringLiteral("已取消")));
    EXPECT_FALSE(one.contains(QStringLiteral("action=\"/invitations/7/cancel\"")));
    EXPECT_FALSE(one.contains(QStringLiteral("/pass\"")));
    const QString pass = str(invitationPassPage(kOfficer, i));
    EXPECT_FALSE(pass.contains(QStringLiteral("<svg")));
    EXPECT_FALSE(pass.contains(QStringLiteral("4829 1037 5612 8834")));
    EXPECT_TRUE(pass.contains(QStringLiteral("此预约已取消")));
}

TEST(InvitationPages, StatesWithTheArrivalAndConflictsWithBothGatesAndTimes)
{
    const Invitation i = sample();
    const Arrival first{7, QDate(2026, 12, 13), QStringLiteral("东门"), QStringLiteral("2026-12-13T09:12:00"),
                        {QStringLiteral("2026-12-13-09-12-00")}, false};
    const Arrival second{7, QDate(2026, 12, 13), QStringLiteral("西门"), QStringLiteral("2026-12-13T09:40:05"),
                         {QStringLiteral("2026-12-13-09-40-05")}, true};
    InvitationView v = viewOf(i, InvitationState::Arrived);
    v.arrival = first;
    v.conflicts = 1;
    // The list gives today's arrival by its time alone, an earlier one with its day.
    const auto listed = [&](const QDate &day) {
        InvitationView at = v;
        at.arrival->day = day;
        at.arrival->at = day.toString(Qt::ISODate) + QStringLiteral("T09:12:00");
        return str(invitationListPage(kOfficer, {}, {at}, QString(), {}, {}));
    };
    // An arrival made today is listed by its time alone.
    EXPECT_TRUE(listed(QDate::currentDate()).contains(QStringLiteral("已到达</span> 东门 09:12")));
    const QDate earlier = QDate::currentDate().addDays(-3);
    const QString list = listed(earlier);
    // An arrival from an earlier day gets its month and day before the time.
    EXPECT_TRUE(list.contains(QStringLiteral("已到达</span> 东门 %1 09:12").arg(earlier.toString(QStringLiteral("MM-dd")))));
    // The view's conflict count of 1 adds the conflict marker to the list.
    EXPECT_TRUE(list.contains(QStringLiteral(">冲突</span>")));

    const QString one = str(invitationPage(kOfficer, v, {first, second}, QString(), {}, {}));
    // The detail page names both gates with their times cut to minutes, so 09:40:05 shows as
    // 09:40.
    EXPECT_TRUE(one.contains(QStringLiteral("2026-12-13：先在 东门 2026-12-13 09:12 登记，又在 西门 2026-12-13 09:40 登记")));
    // The string in the second arrival's list field must appear on the detail page.
    EXPECT_TRUE(one.contains(QStringLiteral("2026-12-13-09-40-05")));

    struct Row {
        InvitationState state;
        const char *shown;
    };
    // Each remaining state shows the same label on the list page and in the JSON "state" field.
    for (const Row &r : {Row{InvitationState::Booked, "已预约"}, Row{InvitationState::Left, "已离开"}, Row{InvitationState::Cancelled, "已取消"},
                         Row{InvitationState::NoShow, "未到"}}) {
        const InvitationView s = viewOf(i, r.state);
        EXPECT_TRUE(str(invitationListPage(kViewer, {}, {s}, QString(), {}, {})).contains(QString::fromUtf8(r.shown))) << r.shown;
        EXPECT_EQ(invitationJson(kViewer, s)["state"].toString(), QString::fromUtf8(r.shown));
    }
}

// A refused form comes back with the message and the typed values in its inputs. The gate choice
// still offers only the gates passed in.
TEST(InvitationPages, ARefusedFormComesBackAsTyped)
{
    Invitation typed = sample();
    typed.name = QStringLiteral("赵六");
    typed.gates = {QStringLiteral("北门")};
    const InvitationForm form{typed, QStringLiteral("门岗“北门”不存在"), {}};
    const QString list = str(invitationListPage(kOfficer, {}, {}, QString(), form, {QStringLiteral("东门")}));
    EXPECT_TRUE(list.contains(QStringLiteral("门岗“北门”不存在")));
    EXPECT_TRUE(list.contains(QStringLiteral("name=\"name\" value=\"赵六\"")));
    EXPECT_TRUE(list.contains(QStringLiteral("name=\"gates\" value=\"北门\"")));
    EXPECT_TRUE(list.contains(QStringLiteral("<option value=\"东门\">")));

    // A refused import lists its lines and leaves the form to invite blank.
    const InvitationForm import{{}, QStringLiteral("文件中有2行有误，没有导入任何预约："), {QStringLiteral("第2行：姓名为空"), QStringLiteral("第5行：<x>")}};
    const QString refused = str(invitationListPage(kOfficer, {}, {}, QString(), import, {}));
    EXPECT_TRUE(refused.contains(QStringLiteral("<li>第2行：姓名为空</li><li>第5行：&lt;x&gt;</li>")));
    EXPECT_TRUE(refused.contains(QStringLiteral("name=\"name\" value=\"\"")));
}

// ---- the printed code --------------------------------------------------------------------------

QString tool(const char *name)
{
    // Empty when the program is not on PATH. The QR tests assert on this before using the tool.
    return QStandardPaths::findExecutable(QString::fromLatin1(name));
}

// The SVG drawn as a PNG, `dpi` dots an inch, and read back by zbarimg: the texts it found.
QStringList decoded(const QByteArray &svg, int dpi, QString *error)
{
    // The SVG is rendered to a PNG on white at the given dpi, then read by zbarimg with every
    // symbology but QR disabled and raw output. Each failure sets *error and returns an empty list
    // through the comma operator.
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("code.svg")));
    // A short write counts as a failure.
    if (!file.open(QIODevice::WriteOnly) || file.write(svg) != svg.size())
        return *error = QStringLiteral("cannot write the SVG"), QStringList();
    file.close();
    const QString png = dir.filePath(QStringLiteral("code.png"));
    QProcess render;
    render.start(tool("rsvg-convert"), {QStringLiteral("--dpi-x=%1").arg(dpi), QStringLiteral("--dpi-y=%1").arg(dpi),
                                        QStringLiteral("--background-color=white"), QStringLiteral("-o"), png, file.fileName()});
    // A timeout or a non-zero exit from rendering ends here with its standard error.
    if (!render.waitForFinished(30000) || render.exitCode() != 0)
        return *error = QString::fromLocal8Bit(render.readAllStandardError()), QStringList();
    QProcess read;
    read.start(tool("zbarimg"), {QStringLiteral("--quiet"), QStringLiteral("--raw"), QStringLiteral("-Sdisable"),
                                 QStringLiteral("-Sqrcode.enable"), png});
    // Any non-zero exit from zbarimg ends here, with its standard error as the message.
    if (!read.waitForFinished(30000) || read.exitCode() != 0)
        return *error = QStringLiteral("zbarimg: ") + QString::fromLocal8Bit(read.readAllStandardError()), QStringList();
    // One decoded text per output line. SkipEmptyParts drops the empty part after the final
    // newline.
    return QString::fromUtf8(read.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

TEST(InvitationQr, TheDrawnCodeReadsBackAsItsText)
{
    ASSERT_FALSE(tool("rsvg-convert").isEmpty()) << "rsvg-convert (librsvg2-bin) is needed";
    ASSERT_FALSE(tool("zbarimg").isEmpty()) << "zbarimg (zbar-tools) is needed";
    // Invitation codes, one starting with 1 and one with 9, and a pass's 26 digits; at a print
    // resolution (a thermal printer's 203 dpi) and a coarse one.
    const char *const texts[] = {"1000000000000000", "9999999999999999", "4829103756128834", "20261213091200000312345678"};
    // Every text is checked at both resolutions: 4 texts at 2 dpi values give 8 decodes.
    for (const char *text : texts)
        for (int dpi : {96, 203}) {
            QString error;
            EXPECT_EQ(decoded(qrSvg(text, 40), dpi, &error), QStringList{QString::fromLatin1(text)}) << text << " at " << dpi << " dpi: " << error.toStdString();
        }
}

TEST(InvitationQr, ThePrintedInvitationCarriesALargeEnoughCodeThatReads)
{
    ASSERT_FALSE(tool("rsvg-convert").isEmpty());
    ASSERT_FALSE(tool("zbarimg").isEmpty());
    // The printable pass is an A5 portrait page with the grouped code, the prompt and the visit
    // details.
    const QString page = str(invitationPassPage(kOfficer, sample()));
    EXPECT_TRUE(page.contains(QStringLiteral("@page{size:A5 portrait")));
    EXPECT_TRUE(page.contains(QStringLiteral("4829 1037 5612 8834")));
    EXPECT_TRUE(page.contains(QStringLiteral("请在门岗出示此码")));
    for (const char *shown : {"张三", "华东物流", "3 人（随行：李四、王二）", "王五（采购部）", "2026-12-13 至 2026-12-14", "东门", "送货"})
        EXPECT_TRUE(page.contains(QString::fromUtf8(shown))) << shown;
    // Captures the SVG's width in millimetres and the whole element, stopping at the first closing
    // tag. Without the dot-matches-everything option, the element must sit on one line to match.
    const auto m = QRegularExpression(QStringLiteral("<svg[^>]* width=\"(\\d+)mm\"[^>]*>.*?</svg>")).match(page);
    ASSERT_TRUE(m.hasMatch());
    // The drawn code must be at least 40 mm wide, and it must decode at 150 dpi.
    EXPECT_GE(m.captured(1).toInt(), 40);
    QString error;
    EXPECT_EQ(decoded(m.captured(0).toUtf8(), 150, &error), QStringList{kCode}) << error.toStdString();
}

TEST(InvitationQr, DarkModulesAreBlackOnWhiteWithCrispEdges)
{
    // The module count checked below is 21 for version 1 plus the quiet zone, 21 + 8 = 29.
    const QByteArray svg = qrSvg("4829103756128834", 40);
    EXPECT_TRUE(svg.contains("shape-rendering=\"crispEdges\""));
    EXPECT_TRUE(svg.contains("fill=\"#fff\""));
    EXPECT_TRUE(svg.contains("<g fill=\"#000\">"));
    // 16 digits fit version 1 (21 modules) at level M; with the quiet zone, 29 across.
    EXPECT_TRUE(svg.contains("viewBox=\"0 0 29 29\"")) << svg.left(200).toStdString();
}

// mayInvite depends on the role alone. mayChange also needs the invitation not cancelled and, for
// a host, created by that same name. A viewer gets neither, even when named as the creator.
TEST(InvitationRoles, WhoMayInviteAndChange)
{
    struct Row {
        Role role;
        const char *name;
        const char *createdBy;
        bool cancelled;
        bool invites, changes;
    };
    const Row rows[] = {
        {Role::Officer, "chief", "someone", false, true, true},   // an officer: anyone's
        {Role::Officer, "chief", "chief", true, true, false},     // nobody a cancelled one
        {Role::Host, "wang", "wang", false, true, true},          // a host: their own
        {Role::Host, "wang", "li", false, true, false},           // not another host's
        {Role::Host, "wang", "wang", true, true, false},
        {Role::Viewer, "look", "look", false, false, false},      // a viewer: nothing, even named as its maker
    };
    for (const Row &r : rows) {
        const Viewer who{QString::fromLatin1(r.name), r.role, nullptr};
        // Each row starts from the sample and changes only its creator and its cancelled flag.
        Invitation i = sample();
        i.createdBy = QString::fromLatin1(r.createdBy);
        i.cancelled = r.cancelled;
        EXPECT_EQ(mayInvite(who), r.invites) << r.name;
        EXPECT_EQ(mayChange(who, i), r.changes) << r.name << " " << r.createdBy << (r.cancelled ? " cancelled" : "");
    }
}

// A host gets the create and import forms and the full code. The cancel form appears only on the
// host's own invitation, and the pass page for it draws the QR code.
TEST(InvitationRoles, AHostSeesTheFormsAndChangesOnlyTheirOwn)
{
    const Viewer host{QStringLiteral("wang"), Role::Host, nullptr};
    Invitation own = sample();
    own.createdBy = QStringLiteral("wang");
    Invitation other = sample();
    other.id = 9;
    other.createdBy = QStringLiteral("li");
    const QString list = str(invitationListPage(host, {}, {viewOf(own)}, QString(), {}, {}));
    EXPECT_TRUE(list.contains(QStringLiteral("action=\"/invitations\"")));
    EXPECT_TRUE(list.contains(QStringLiteral("action=\"/invitations/import\"")));
    EXPECT_TRUE(list.contains(QStringLiteral("4829 1037 5612 8834"))) << "the host hands the code to the visitor";
    EXPECT_TRUE(str(invitationPage(host, viewOf(own), {}, QString(), {}, {})).contains(QStringLiteral("action=\"/invitations/7/cancel\"")));
    const QString others = str(invitationPage(host, viewOf(other), {}, QString(), {}, {}));
    // No action for id 9 appears, so another host's invitation offers no change or cancel form.
    EXPECT_FALSE(others.contains(QStringLiteral("action=\"/invitations/9")));
    EXPECT_TRUE(str(invitationPassPage(host, own)).contains(QStringLiteral("<svg")));
}

} // namespace
