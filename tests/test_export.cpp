// Exporting the query result: the files read back by independent readers (Python's csv module and
// openpyxl), what the query window hands over, and that a cancelled or failed export leaves nothing.
#include "Desk.h"

#include "data/AuditLog.h"
#include "data/Visits.h"
#include "platform/LineBreaks.h"
#include "desktop/QtPlatform.h"
#include "model/Export.h"
#include "session/Audit.h"
#include "settings/IniFile.h"

#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QInputDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTranslator>
#include <QTreeView>
#include <gtest/gtest.h>
#include <algorithm>
#include <stdexcept>
#include <unistd.h>

// Failures show texts as texts.
void PrintTo(const QString &text, std::ostream *os) { *os << '"' << text.toStdString() << '"'; }

namespace {

using exporting::Format;

// Runs a Python snippet with arguments and returns what it printed as JSON. Debian's own
// interpreter, the one python3-openpyxl is installed for.
QJsonDocument python(const char *script, const QStringList &args)
{
    // Passes the snippet with -c, so the extra arguments reach it as sys.argv[1] onward. Waits up
    // to 60 seconds. On a timeout or a non-zero exit it records a non-fatal failure with the
    // snippet's error output, but it still parses whatever was printed. A failed run therefore
    // yields a null document, and the caller's comparisons fail instead of the test stopping.
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral("-c"), QString::fromUtf8(script)} + args);
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        ADD_FAILURE() << "python3 failed: " << p.readAllStandardError().toStdString();
    return QJsonDocument::fromJson(p.readAllStandardOutput());
}

// newline='' leaves quoted line breaks to the csv module, so a value spanning lines comes back as
// one field. The encoding comes from argv[2]: "utf-8-sig" drops a leading byte order mark, and
// "gbk" reads the GBK export.
const char *const kReadCsv = R"(
import csv, json, sys
with open(sys.argv[1], newline='', encoding=sys.argv[2]) as f:
    print(json.dumps(list(csv.reader(f))))
)";

// Only the first row counts as the header; body holds the non-empty cells below it. bodyTypes and
// bodyFormats are sorted sets, so a one-element list means every non-empty body cell agrees.
// headerBold needs every header cell bold. widths has one entry per column up to the last used
// one.
const char *const kReadXlsx = R"(
import json, sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1]).active
rows = list(ws.iter_rows())
body = [c for r in rows[1:] for c in r if c.value is not None]
print(json.dumps({
    'title': ws.title,
    'rows': [[c.value for c in r] for r in rows],
    'freeze': ws.freeze_panes,
    'headerBold': all(c.font.b for c in rows[0]),
    'bodyTypes': sorted({c.data_type for c in body}),
    'bodyFormats': sorted({c.number_format for c in body}),
    'wrapped': [c.value for c in body if c.alignment.wrap_text],
    'widths': [ws.column_dimensions[openpyxl.utils.get_column_letter(i + 1)].width for i in range(ws.max_column)],
}))
)";

// QJsonValue::toString gives an empty string for anything that is not a string. An empty cell,
// which the workbook reader prints as null, therefore reads back as "" and compares equal to an
// empty QString.
QStringList strings(const QJsonValue &array)
{
    QStringList out;
    for (const QJsonValue &v : array.toArray())
        out << v.toString();
    return out;
}

// A value that is not an array yields no rows, so a failed Python run shows up as an empty table.
std::vector<QStringList> table(const QJsonValue &rows)
{
    std::vector<QStringList> out;
    for (const QJsonValue &r : rows.toArray())
        out.push_back(strings(r));
    return out;
}

// The path and the encoding name become the snippet's two arguments, in that order.
std::vector<QStringList> readCsv(const QString &path, const char *encoding)
{
    return table(python(kReadCsv, {path, QString::fromLatin1(encoding)}).array());
}

QJsonObject readXlsx(const QString &path) { return python(kReadXlsx, {path}).object(); }

// A file that cannot be opened reads as an empty array, so a missing file compares unequal to any
// expected content without throwing.
QByteArray bytesOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Rows from memory; with failAfter, the source breaks down after that many rows.
class ListRows : public exporting::RowSource {
public:
    // With the default failAfter of -1 the source never throws, because next_ starts at 0 and only
    // grows.
    explicit ListRows(std::vector<QStringList> rows, int failAfter = -1) : rows_(std::move(rows)), failAfter_(failAfter) {}
    bool next(QStringList &row) override
    {
        // Checked before the end-of-data test. With failAfter 600, rows 0 to 599 are handed out
        // and the 601st request throws. A failAfter equal to the row count throws instead of
        // returning false.
        if (next_ == failAfter_)
            throw std::runtime_error("the table went away");
        if (next_ >= int(rows_.size()))
            return false;
        // Copies the stored row into the caller's list, then advances the cursor.
        row = rows_[std::size_t(next_++)];
        return true;
    }

private:
    std::vector<QStringList> rows_;
    int failAfter_;
    int next_ = 0;
};

// The sheet title comes first, then three header names that match the three values in each row of
// trickyRows.
const exporting::Sheet kSheet{QStringLiteral("来访登记"), {QStringLiteral("证件号码"), QStringLiteral("访客姓名"), QStringLiteral("备注")}};

// Values that trip spreadsheet programs and CSV readers: an 18-digit number, leading zeros, a
// date-like and a number-like text, quotes, commas, line breaks as stored (CR LF) and empty values.
std::vector<QStringList> trickyRows()
{
    // The first value is 18 digits long, and the remarks hold CR LF line breaks exactly as they
    // are stored.
    return {
        {QStringLiteral("110101199001011234"), QStringLiteral("李晓红"), QStringLiteral("带入:电脑\r\n带出:无")},
        {QStringLiteral("00123"), QStringLiteral("Smith, \"Bob\""), QStringLiteral("1.5E3")},
        {QStringLiteral("2004-06-01"), QString(), QStringLiteral("一行\r\n二行\r\n三行")},
    };
}

// What a reader gets back: the header, then the rows with line breaks as single line feeds.
std::vector<QStringList> expectedBack(const std::vector<QStringList> &rows)
{
    // The header is left as it is, since it holds no line breaks. Each row is taken by value, so
    // the caller's rows stay unchanged.
    std::vector<QStringList> out{kSheet.header};
    for (QStringList r : rows) {
        for (QString &v : r)
            v = linebreaks::fromCrlf(v);
        out.push_back(r);
    }
    return out;
}

// Each test gets its own temporary directory. Every leftover file lands there and is checked by
// files().
class ExportWriter : public ::testing::Test {
protected:
    QString path(const char *name) const { return dir.filePath(QString::fromUtf8(name)); }
    // Hidden and system entries are listed so that a leftover temporary file, even a dot-named
    // one, is caught. Directories are not listed.
    QStringList files() const { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System); }
    QTemporaryDir dir;
};

TEST_F(ExportWriter, Utf8CsvIsExactRfc4180WithAByteOrderMarkAndRoundTrips)
{
    const QString csv = path("visits.csv");
    ListRows rows(trickyRows());
    const exporting::Outcome outcome = exporting::write(Format::CsvUtf8, csv, kSheet, rows);
    EXPECT_TRUE(outcome.complete);
    EXPECT_EQ(outcome.rows, 3);

    // The file starts with the UTF-8 byte order mark and ends each record with CR LF. Line breaks
    // inside a quoted value are single LFs. Embedded quotes are doubled, the value with a comma is
    // quoted, and the empty value is nothing between two commas. Leading zeros and 1.5E3 stay
    // unquoted text.
    const QByteArray expected = QByteArray("\xEF\xBB\xBF") +
                                QStringLiteral("证件号码,访客姓名,备注\r\n"
                                               "110101199001011234,李晓红,\"带入:电脑\n带出:无\"\r\n"
                                               "00123,\"Smith, \"\"Bob\"\"\",1.5E3\r\n"
                                               "2004-06-01,,\"一行\n二行\n三行\"\r\n")
                                    .toUtf8();
    EXPECT_EQ(bytesOf(csv), expected);
    EXPECT_EQ(readCsv(csv, "utf-8-sig"), expectedBack(trickyRows()));
    // Group and other read bits must both be clear.
    EXPECT_EQ(QFile::permissions(csv) & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions())
        << "personal data: owner-only";
}

TEST_F(ExportWriter, GbkCsvRoundTripsAndCountsTheValuesItCannotHold)
{
    const QString csv = path("visits.csv");
    std::vector<QStringList> source = trickyRows();
    // The first value holds two emoji and the third holds Hangul, neither of which GBK can encode.
    // The second holds a character GBK does encode.
    source.push_back({QStringLiteral("A😀B😀"), QStringLiteral("金喆"), QStringLiteral("한국")});
    ListRows rows(source);
    const exporting::Outcome outcome = exporting::write(Format::CsvGbk, csv, kSheet, rows);
    EXPECT_TRUE(outcome.complete);
    // The first value loses two characters but counts once, which gives 2: one for the first value
    // and one for the third.
    EXPECT_EQ(outcome.lossyValues, 2) << "two values lost characters, however many each";

    const QByteArray bytes = bytesOf(csv);
    // The GBK file carries no byte order mark.
    EXPECT_FALSE(bytes.startsWith("\xEF\xBB\xBF"));
    const std::vector<QStringList> back = readCsv(csv, "gbk");
    ASSERT_EQ(back.size(), 5u);
    const std::vector<QStringList> exact = expectedBack(trickyRows());
    // The header and the three tricky rows come back exactly; only the added row is lossy.
    EXPECT_EQ(std::vector<QStringList>(back.begin(), back.begin() + 4), exact);
    EXPECT_EQ(back[4][1], QStringLiteral("金喆"));
    // Only checks that the value keeps its A and carries a question mark, not how many
    // replacements there are.
    EXPECT_TRUE(back[4][0].startsWith(QLatin1Char('A')) && back[4][0].contains(QLatin1Char('?'))) << back[4][0].toStdString();
}

TEST_F(ExportWriter, WorkbookHoldsEveryValueAsTextUnderABoldFrozenHeader)
{
    const QString xlsx = path("visits.xlsx");
    ListRows rows(trickyRows());
    EXPECT_TRUE(exporting::write(Format::Xlsx, xlsx, kSheet, rows).complete);

    const QJsonObject book = readXlsx(xlsx);
    EXPECT_EQ(book[QStringLiteral("title")].toString(), QStringLiteral("来访登记"));
    std::vector<QStringList> back = table(book[QStringLiteral("rows")]);
    // The empty middle value of the third row comes back as null and becomes "" through strings().
    EXPECT_EQ(back, expectedBack(trickyRows())); // the empty value reads back as nothing: ""
    EXPECT_TRUE(book[QStringLiteral("headerBold")].toBool());
    // A freeze at A2 keeps the header row in view while scrolling.
    EXPECT_EQ(book[QStringLiteral("freeze")].toString(), QStringLiteral("A2"));
    EXPECT_EQ(strings(book[QStringLiteral("bodyTypes")]), QStringList{QStringLiteral("s")}) << "no value became a number or date";
    EXPECT_EQ(strings(book[QStringLiteral("bodyFormats")]), QStringList{QStringLiteral("@")});
    EXPECT_EQ(strings(book[QStringLiteral("wrapped")]),
              (QStringList{QStringLiteral("带入:电脑\n带出:无"), QStringLiteral("一行\n二行\n三行")}));
    const QJsonArray widths = book[QStringLiteral("widths")].toArray();
    ASSERT_EQ(widths.size(), 3);
    // The first column must fit the 18-digit number. The remark column sizes to its longest line,
    // not to the whole multi-line value, hence the upper bound.
    EXPECT_GE(widths[0].toDouble(), 18) << "an 18-digit number is shown whole";
    EXPECT_GE(widths[2].toDouble(), 10) << "as wide as the longest line of the remark";
    EXPECT_LT(widths[2].toDouble(), 20);
}

TEST_F(ExportWriter, CancelOrFailureLeavesNoFileAndAnExistingOneUntouched)
{
    // Each format is run twice: once cancelled through the progress callback and once failed by
    // the row source.
    for (const Format format : {Format::Xlsx, Format::CsvUtf8, Format::CsvGbk}) {
        for (const bool cancel : {true, false}) {
            SCOPED_TRACE(testing::Message() << "format " << int(format) << (cancel ? " cancelled" : " failed"));
            QTemporaryDir fresh;
            const QString target = QDir(fresh.path()).filePath(QStringLiteral("out.file"));
            // A thousand copies of the first tricky row, enough to pass several progress reports.
            std::vector<QStringList> many(1000, trickyRows()[0]);
            // In the failure run the source throws on the 601st request; in the cancelled run it
            // never throws.
            ListRows rows(many, cancel ? -1 : 600);
            int calls = 0;
            // Returning false asks the writer to stop. Reports come every 256 rows, so the call at
            // 256 continues and the call at 512 cancels, which makes two calls. In the failure run
            // the callback never cancels.
            const auto progress = [&](int done) {
                ++calls;
                return !(cancel && done >= 512);
            };
            if (cancel) {
                EXPECT_FALSE(exporting::write(format, target, kSheet, rows, progress).complete);
                EXPECT_EQ(calls, 2) << "called every few hundred rows until cancelled";
            } else {
                EXPECT_THROW(exporting::write(format, target, kSheet, rows, progress), std::runtime_error);
            }
            // Not even a temporary file may remain in the fresh directory.
            EXPECT_TRUE(QDir(fresh.path()).entryList(QDir::Files | QDir::Hidden | QDir::System).isEmpty());

            // Next, a file already stands at the target. A cancelled or failed export must leave
            // its bytes as they are and add no other file.
            QFile old(target);
            ASSERT_TRUE(old.open(QIODevice::WriteOnly));
            old.write("earlier export");
            old.close();
            // A new source is needed because the first one has already been read past its rows.
            ListRows again(many, cancel ? -1 : 600);
            // The cancelled outcome is not checked here; only the state of the directory matters.
            if (cancel)
                exporting::write(format, target, kSheet, again, progress);
            else
                EXPECT_THROW(exporting::write(format, target, kSheet, again, progress), std::runtime_error);
            EXPECT_EQ(bytesOf(target), QByteArray("earlier export"));
            EXPECT_EQ(QDir(fresh.path()).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{QStringLiteral("out.file")});
        }
    }
}

TEST_F(ExportWriter, CompleteExportReplacesAnExistingFileAndLeavesNoTemporaryOne)
{
    const QString csv = path("visits.csv");
    QFile old(csv);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    // The old file is far larger than the new export. The full comparison below would fail if the
    // new content were written over it without shortening.
    old.write(QByteArray(100000, 'x'));
    old.close();
    ListRows rows(trickyRows());
    EXPECT_TRUE(exporting::write(Format::CsvUtf8, csv, kSheet, rows).complete);
    EXPECT_EQ(readCsv(csv, "utf-8-sig"), expectedBack(trickyRows()));
    EXPECT_EQ(files(), QStringList{QStringLiteral("visits.csv")});
}

TEST_F(ExportWriter, FormulaLikeValuesStayTextInCsvAndAsTheyAreInTheWorkbook)
{
    // The apostrophe is prepended only when the first character is =, +, -, @ or a tab. A value
    // already starting with an apostrophe, an = later in the value, and an empty value are left
    // unchanged.
    const struct {
        QString typed, csv; // as typed at the gate, as a CSV reader gets it back
    } cases[] = {
        {QStringLiteral("=HYPERLINK(\"http://example.com/x\",\"详情\")"), QStringLiteral("'=HYPERLINK(\"http://example.com/x\",\"详情\")")},
        {QStringLiteral("+86 10 1234"), QStringLiteral("'+86 10 1234")},
        {QStringLiteral("-2+3"), QStringLiteral("'-2+3")},
        {QStringLiteral("@SUM(A1:A9)"), QStringLiteral("'@SUM(A1:A9)")},
        {QStringLiteral("\t=1+2"), QStringLiteral("'\t=1+2")},
        {QStringLiteral("张三=李四"), QStringLiteral("张三=李四")}, // only the first character counts
        {QStringLiteral("'=1"), QStringLiteral("'=1")},
        {QString(), QString()},
    };
    // back starts with the header, so it lines up with what the CSV reader returns.
    std::vector<QStringList> source, back{kSheet.header};
    for (const auto &c : cases) {
        source.push_back({QStringLiteral("110101199001011234"), c.typed, QStringLiteral("备注")});
        back.push_back({QStringLiteral("110101199001011234"), c.csv, QStringLiteral("备注")});
    }
    // Both encodings share one expectation, because every value here is representable in GBK.
    for (const auto &[format, encoding] : {std::pair{Format::CsvUtf8, "utf-8-sig"}, std::pair{Format::CsvGbk, "gbk"}}) {
        ListRows rows(source);
        // Both runs write the same path, so the second replaces the first.
        ASSERT_TRUE(exporting::write(format, path("visits.csv"), kSheet, rows).complete) << encoding;
        EXPECT_EQ(readCsv(path("visits.csv"), encoding), back) << encoding;
    }
    // A workbook cell is text whatever it holds: nothing to guard, so nothing is changed.
    ListRows rows(source);
    ASSERT_TRUE(exporting::write(Format::Xlsx, path("visits.xlsx"), kSheet, rows).complete);
    const QJsonObject book = readXlsx(path("visits.xlsx"));
    const std::vector<QStringList> cells = table(book[QStringLiteral("rows")]);
    ASSERT_EQ(cells.size(), source.size() + 1);
    // Column 1 of each body row must equal the typed value with no apostrophe added.
    for (std::size_t i = 0; i < source.size(); ++i)
        EXPECT_EQ(cells[i + 1][1], source[i][1]);
    EXPECT_EQ(strings(book[QStringLiteral("bodyTypes")]), QStringList{QStringLiteral("s")});
}

TEST_F(ExportWriter, AMissingDirectoryIsAClearError)
{
    ListRows rows(trickyRows());
    try {
        // The directory is missing, so the write must throw before any file exists.
        exporting::write(Format::CsvUtf8, path("no-such-dir/visits.csv"), kSheet, rows);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error &e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(QStringLiteral("无法写入文件"))) << e.what();
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QStringLiteral("visits.csv"))) << e.what();
    }
}

TEST_F(ExportWriter, AnUnwritablePlaceIsNamedWithItsCauseInChinese)
{
    // Sets up three obstacles: a directory named like the target file, a plain file used as a
    // parent directory, and a directory with no write permission.
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("taken.csv")));
    QFile plain(path("plain"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("closed")));
    ASSERT_TRUE(QFile::setPermissions(path("closed"), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    // Expected paths use native separators because the error text shows them that way.
    const auto native = [this](const char *name) { return QDir::toNativeSeparators(path(name)); };
    const struct {
        QString target, cause;
        bool asRootToo;
    } cases[] = {
        {path("no-such-dir/visits.csv"), QStringLiteral("文件夹“%1”不存在").arg(native("no-such-dir")), true},
        {path("plain/visits.csv"), QStringLiteral("“%1”不是文件夹").arg(native("plain")), true},
        {path("taken.csv"), QStringLiteral("已有同名的文件夹"), true},
        {path("closed/visits.csv"), QStringLiteral("没有在文件夹“%1”中写入的权限").arg(native("closed")), false}, // root writes anyway
    };
    for (const auto &c : cases) {
        // The permission case is skipped under root, since root can write into the closed
        // directory.
        if (!c.asRootToo && geteuid() == 0)
            continue;
        for (const Format format : {Format::CsvUtf8, Format::Xlsx}) {
            ListRows rows(trickyRows());
            try {
                exporting::write(format, c.target, kSheet, rows);
                ADD_FAILURE() << "no error: " << c.target.toStdString();
            } catch (const std::runtime_error &e) {
                // The full message names the target, then the cause after a colon.
                EXPECT_EQ(QString::fromUtf8(e.what()),
                          QStringLiteral("无法写入文件“%1”: %2").arg(QDir::toNativeSeparators(c.target), c.cause));
            }
        }
    }
    // Write permission is restored so that the temporary directory can be removed afterwards.
    QFile::setPermissions(path("closed"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // files() lists no directories, so only the plain file remains. Any temporary file from the
    // failed writes would show here.
    EXPECT_EQ(files(), QStringList{QStringLiteral("plain")}) << "no temporary file left";
}

// The choosers of the export and of the blocklist's import are Qt's file dialogs: their buttons
// speak Chinese once the desk has loaded Qt's own translations at start-up.
TEST(FileChoosers, SpeakChinese)
{
    // The translator is held for the whole test; a null result means the Chinese texts could not
    // be found.
    const std::unique_ptr<QTranslator> texts = installChineseQtTexts();
    ASSERT_TRUE(texts) << "Qt's Chinese translations are not installed";
    const QStringList filters{QStringLiteral("CSV UTF-8 (*.csv)")};
    const struct {
        std::unique_ptr<QFileDialog> dialog;
        const char *accept, *shot;
    } choosers[] = {
        {saveFileChooser(nullptr, QStringLiteral("导出查询结果"), QDir::tempPath(), filters, QStringLiteral("来访登记.csv")), "保存", "save"},
        {openFileChooser(nullptr, QStringLiteral("导入黑名单"), QDir::tempPath(), filters, QString()), "打开", "open"},
    };
    for (const auto &c : choosers) {
        // The dialog must be shown, so that isVisible reflects the buttons actually on screen.
        c.dialog->show();
        QStringList buttons;
        for (const QPushButton *b : c.dialog->findChildren<QPushButton *>())
            if (b->isVisible())
                buttons << b->text();
        const std::string shown = buttons.join(QLatin1Char('|')).toStdString();
        // Exactly one visible button carries the accept text, and no button starts with English
        // Save, Open or Cancel, with or without a mnemonic ampersand.
        EXPECT_EQ(buttons.filter(QString::fromUtf8(c.accept)).size(), 1) << shown;
        EXPECT_TRUE(buttons.contains(QStringLiteral("取消"))) << shown;
        EXPECT_TRUE(buttons.filter(QRegularExpression(QStringLiteral("^&?(Save|Open|Cancel)"))).isEmpty()) << shown;
        // A screenshot of each chooser is saved under the build directory for a look by eye.
        QDir().mkpath(QStringLiteral(GATE_BINARY_DIR "/screenshots"));
        c.dialog->grab().save(QStringLiteral(GATE_BINARY_DIR "/screenshots/file_chooser_%1.png").arg(QLatin1String(c.shot)));
    }
}

// The written message boxes and the text prompt keep their English buttons, which the boxes' own
// texts name ("Yes确定 Cancle取消"), when Qt's texts are Chinese.
TEST(FileChoosers, MessageBoxesAndPromptKeepTheirWrittenButtons)
{
    const std::unique_ptr<QTranslator> texts = installChineseQtTexts();
    ASSERT_TRUE(texts) << "Qt's Chinese translations are not installed";
    // Shows the widget and returns its visible button texts, sorted so that layout order does not
    // matter.
    const auto shown = [](QWidget *w) {
        w->show();
        QStringList buttons;
        for (const QPushButton *b : w->findChildren<QPushButton *>())
            if (b->isVisible())
                buttons << b->text();
        buttons.sort();
        return buttons;
    };
    const auto confirm = messageBox(nullptr, QMessageBox::Information, QStringLiteral("确定？"), QMessageBox::Yes | QMessageBox::Cancel);
    // The English texts are expected even though the Chinese translator is installed; "&Yes" keeps
    // its mnemonic ampersand.
    EXPECT_EQ(shown(confirm.get()), (QStringList{QStringLiteral("&Yes"), QStringLiteral("Cancel")}));
    const auto error = messageBox(nullptr, QMessageBox::Critical, QStringLiteral("错误"), QMessageBox::Ok);
    EXPECT_EQ(shown(error.get()), QStringList{QStringLiteral("OK")});
    const auto prompt = textPrompt(nullptr, QStringLiteral("修改"), QStringLiteral("证件号码"), QString());
    EXPECT_EQ(shown(prompt.get()), (QStringList{QStringLiteral("Cancel"), QStringLiteral("OK")}));
}

// ---- From the query window ----

const QStringList kVisitHeader{"流水号", "日期", "来访时间", "离开时间", "访客姓名", "性别", "访客单位", "证件类型", "证件号码",
                               "车牌号", "随访人员", "被访人", "被访部门", "访问事由", "备注", "证件图片", "值班员"};

// One visit's seventeen stored values in the export's column order.
QStringList visitValues(const QString &date, const QString &time, const QString &name, const QString &certCode)
{
    // The serial number joins the date and the time with a dash after turning the time's colons
    // into dashes: date D and "08:00:00" give D followed by "-08-00-00". The time is copied first
    // because replace changes the string it is called on.
    const QString vid = date + QLatin1Char('-') + QString(time).replace(QLatin1Char(':'), QLatin1Char('-'));
    // The unit name holds a comma, the reason holds quotes and the remark holds CR LF, so the
    // visit rows also exercise CSV quoting.
    return {vid, date, time, QStringLiteral("未离开"), name, QStringLiteral("女"), QStringLiteral("华北电力公司, 二分厂"),
            QStringLiteral("身份证"), certCode, QStringLiteral("京A00123"), QStringLiteral("李四"), QStringLiteral("王五"),
            QStringLiteral("保卫处"), QStringLiteral("送\"货\""), QStringLiteral("带入:电脑\r\n带出:无"),
            QStringLiteral("P0012.jpg"), QStringLiteral("qocmswgp")};
}

// Appends visits given in the export's column order.
void addVisits(const std::vector<QStringList> &visits)
{
    // Stored column names in the same order as visitValues and kVisitHeader; value i goes to field
    // i, so every list needs at least seventeen entries.
    static const QStringList fields{"Vid",      "Vdate",     "Cometime", "Leavetime", "Guestname", "Guestsex",
                                    "Guestaddr", "Guestcertkind", "Guestcertcode", "Guestcarn", "Guestflowing", "Vistname",
                                    "Vistaddr", "Vres",      "Vmemo",    "Picfname",  "Guardname"};
    std::vector<std::map<QString, QString>> rows;
    for (const QStringList &v : visits) {
        std::map<QString, QString> row;
        for (qsizetype i = 0; i < fields.size(); ++i)
            row[fields[i]] = v[i];
        rows.push_back(row);
    }
    Desk::append(layouts::visits(), rows);
}

class QueryExport : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Three visits inside the queried period. One outside it is appended between the second
        // and the third, so the query must filter it out.
        june = {visitValues("2004-06-01", "08:00:00", "李晓红", "110101199001011234"),
                visitValues("2004-06-15", "12:30:00", "张伟", "11010519491231002X"),
                visitValues("2004-06-30", "23:59:59", "王芳", "A1234567")};
        addVisits({june[0], june[1], visitValues("2004-07-01", "09:00:00", "七月", "1"), june[2]});
    }
    void TearDown() override
    {
        // The form is closed only if a test has opened it.
        if (d.form7->isVisible())
            d.form7->close();
    }
    void open(bool maskCertCode = false)
    {
        // The privacy setting is written, as 0 or 1, before signing in and showing the query
        // window.
        IniFile(QStringLiteral("sysst.ini")).writeInteger(QStringLiteral("PRIVACY"), QStringLiteral("MaskCertCode"), maskCertCode);
        d.signIn();
        d.form7->show();
    }
    template <class T>
    T *c(const char *name)
    {
        return child<T>(d.form7.get(), name);
    }
    // The kind is chosen first. RadioButton1 is clicked and both date pickers are set before
    // SpeedButton1 runs the query.
    void query(int kind, QDate start, QDate end)
    {
        c<QComboBox>("Ekind")->setCurrentIndex(kind);
        click(c<QRadioButton>("RadioButton1"));
        c<QDateEdit>("DateTimePicker1")->setDate(start);
        c<QDateEdit>("DateTimePicker2")->setDate(end);
        click(c<QAbstractButton>("SpeedButton1"));
    }
    void queryJune() { query(0, QDate(2004, 6, 1), QDate(2004, 6, 30)); }
    // Presses "导出" and answers the chooser with `name` (in the output directory) and a filter.
    QString exportAs(const char *name, int filter)
    {
        // The next save chooser is answered with this path and filter index: 0 gives the workbook,
        // 1 gives CSV UTF-8 and 2 gives GBK, as the tests below read them back.
        const QString path = out.filePath(QString::fromUtf8(name));
        d.platform.saveAnswers = {path};
        d.platform.saveFilters = {filter};
        click(c<QAbstractButton>("ExportButton"));
        return path;
    }
    QStringList outFiles() const { return QDir(out.path()).entryList(QDir::Files | QDir::Hidden | QDir::System); }

    Desk d;
    QTemporaryDir out;
    std::vector<QStringList> june;
};

// Counts every export entry in the audit log across a range wide enough to hold any test date.
qsizetype exportsAudited()
{
    const std::vector<AuditEntry> rows = AuditLog().between(QDate(2000, 1, 1), QDate(2100, 1, 1));
    return std::count_if(rows.begin(), rows.end(), [](const AuditEntry &e) { return e.Action == audit::kExported; });
}

// Puts the header first and turns the stored CR LF breaks into the single line feeds a reader
// returns.
std::vector<QStringList> withHeader(const QStringList &header, std::vector<QStringList> rows)
{
    rows.insert(rows.begin(), header);
    for (QStringList &r : rows)
        for (QString &v : r)
            v = linebreaks::fromCrlf(v);
    return rows;
}

TEST_F(QueryExport, ButtonSitsInFreeSpaceBesideTheReportButtonAndLooksLikeIt)
{
    open();
    auto *button = c<QToolButton>("ExportButton");
    auto *report = c<QToolButton>("SpeedButton2");
    EXPECT_EQ(button->text(), QStringLiteral("导出"));
    // The button's exact place must overlap no other visible direct child of the form.
    EXPECT_EQ(button->geometry(), QRect(640, 118, 97, 24));
    EXPECT_EQ(button->autoRaise(), report->autoRaise());
    EXPECT_EQ(button->focusPolicy(), report->focusPolicy());
    EXPECT_EQ(button->font(), report->font());
    for (QWidget *other : d.form7->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        if (other != button && other->isVisible()) {
            EXPECT_FALSE(other->geometry().intersects(button->geometry())) << other->objectName().toStdString();
        }
    }
}

TEST_F(QueryExport, AnEmptyTreeSaysSoInAPlainBoxWithoutAChooser)
{
    open();
    query(0, QDate(2005, 1, 1), QDate(2005, 1, 31));
    // The empty result must stop the export before the chooser: no save call, a single message
    // without an icon, and no file.
    exportAs("none.csv", 1);
    EXPECT_TRUE(d.platform.saveCalls.empty());
    ASSERT_EQ(d.platform.shown.size(), 1u);
    EXPECT_EQ(d.platform.shown[0].text, QStringLiteral("没有可导出的记录"));
    EXPECT_EQ(d.platform.shown[0].icon, Platform::Icon::None);
    EXPECT_TRUE(outFiles().isEmpty());
}

TEST_F(QueryExport, VisitsExportEveryFieldOfTheTreesRowsInTreeOrder)
{
    open();
    queryJune();
    // Three rows, because the visit outside the period is filtered out.
    ASSERT_EQ(c<QTreeView>("TreeView1")->model()->rowCount(), 3);
    const QString csv = exportAs("june.csv", 1);

    ASSERT_EQ(d.platform.saveCalls.size(), 1u);
    // The suggested name is built from the kind and the queried period, and always offers the
    // workbook type first among three filters.
    EXPECT_EQ(d.platform.saveCalls[0].fileName, QStringLiteral("来访登记_2004-06-01_2004-06-30.xlsx"));
    EXPECT_EQ(d.platform.saveCalls[0].filters.size(), 3);
    EXPECT_TRUE(d.platform.saveCalls[0].filters[0].endsWith(QStringLiteral("(*.xlsx)")));
    EXPECT_EQ(readCsv(csv, "utf-8-sig"), withHeader(kVisitHeader, june));
    EXPECT_EQ(d.platform.lastText(), QStringLiteral("已导出3条记录到\njune.csv"));
    // Three rows are too few for a progress window.
    EXPECT_TRUE(d.platform.progressShown.empty()) << "a few rows need no progress window";
    const std::vector<AuditEntry> audited = AuditLog().between(QDate(2000, 1, 1), QDate(2100, 1, 1));
    ASSERT_FALSE(audited.empty());
    EXPECT_EQ(audited.back().Action, audit::kExported);
    EXPECT_EQ(audited.back().Detail, QStringLiteral("来访登记 2004-06-01至2004-06-30, 3 条, CSV UTF-8"))
        << "kind, period, rows and format; no name of a file or a visitor";

    // A node deleted from the tree is not exported; after a serial-number query only its row is.
    c<QTreeView>("TreeView1")->setCurrentIndex(c<QTreeView>("TreeView1")->model()->index(1, 0));
    child<QMenu>(d.form7.get(), "PopupMenu1")->findChild<QAction *>(QStringLiteral("N1"))->trigger();
    exportAs("after-delete.csv", 1);
    EXPECT_EQ(readCsv(out.filePath(QStringLiteral("after-delete.csv")), "utf-8-sig"), withHeader(kVisitHeader, {june[0], june[2]}));

    // RadioButton2 switches to a serial-number query typed into Edit12.
    click(c<QRadioButton>("RadioButton2"));
    retype(c<QLineEdit>("Edit12"), june[2][0]);
    click(c<QAbstractButton>("SpeedButton1"));
    exportAs("serial.csv", 1);
    EXPECT_EQ(readCsv(out.filePath(QStringLiteral("serial.csv")), "utf-8-sig"), withHeader(kVisitHeader, {june[2]}));
    EXPECT_EQ(d.platform.saveCalls.back().fileName, QStringLiteral("来访登记_2004-06-01_2004-06-30.xlsx"))
        << "the disabled pickers' period still holds the row";
    // The pickers are moved to a period that excludes the remaining row. The suggested name then
    // uses that row's own date for both ends.
    c<QDateEdit>("DateTimePicker1")->setDate(QDate(2004, 7, 1));
    c<QDateEdit>("DateTimePicker2")->setDate(QDate(2004, 7, 31));
    exportAs("serial.csv", 1);
    EXPECT_EQ(d.platform.saveCalls.back().fileName, QStringLiteral("来访登记_2004-06-30_2004-06-30.xlsx"))
        << "a period that does not hold the rows gives way to their own dates";
}

// Two visits with the same date, time and guard: a single deletion on the second node deletes the
// first row (the one both nodes show), so the tree's order no longer follows the table's.
TEST_F(QueryExport, RowsWithTheSameKeyAreEachExportedOnceAfterADeletion)
{
    // The twin copies the first visit, including its date, time and guard; only the visitor's name
    // differs.
    QStringList twin = june[0];
    twin[4] = QStringLiteral("同一秒");
    addVisits({twin});
    open();
    queryJune();
    auto *tree = c<QTreeView>("TreeView1");
    ASSERT_EQ(tree->model()->rowCount(), 4); // june[0], june[1], june[2], twin
    // Deletes the node at index 3, the twin, but the stored row removed is the first visit's. The
    // export must still list each surviving row once.
    tree->setCurrentIndex(tree->model()->index(3, 0));
    child<QMenu>(d.form7.get(), "PopupMenu1")->findChild<QAction *>(QStringLiteral("N1"))->trigger();
    const QString csv = exportAs("twins.csv", 1);
    EXPECT_EQ(readCsv(csv, "utf-8-sig"), withHeader(kVisitHeader, {june[1], june[2], twin}));
}

TEST_F(QueryExport, VisitsWorkbookReadsBackWithNumbersExactAndRemarksOnSeveralLines)
{
    open();
    queryJune();
    const QString xlsx = exportAs("june.xlsx", 0);
    const QJsonObject book = readXlsx(xlsx);
    EXPECT_EQ(table(book[QStringLiteral("rows")]), withHeader(kVisitHeader, june));
    EXPECT_EQ(strings(book[QStringLiteral("bodyTypes")]), QStringList{QStringLiteral("s")});
    // Column 8 is the document number, kept as its exact 18 digits. Column 14 is the remark, with
    // its break as one line feed.
    EXPECT_EQ(table(book[QStringLiteral("rows")])[1][8], QStringLiteral("110101199001011234"));
    EXPECT_EQ(table(book[QStringLiteral("rows")])[1][14], QStringLiteral("带入:电脑\n带出:无"));
    EXPECT_EQ(outFiles(), QStringList{QStringLiteral("june.xlsx")});

    // A name typed as .csv while the workbook type is selected is written as the default CSV.
    EXPECT_TRUE(bytesOf(exportAs("typed.csv", 0)).startsWith("\xEF\xBB\xBF" "流水号,日期"));
}

TEST_F(QueryExport, DutyLogExportsDateTimeGuardAndNotes)
{
    // Three duty log entries; the third falls outside the queried period.
    DutyLogStore log;
    log.append(QDate(2004, 6, 1), QStringLiteral("08:00:00"), QStringLiteral("甲"), QStringLiteral("交班\r\n一切正常, 无事"));
    log.append(QDate(2004, 6, 2), QStringLiteral("20:00:00"), QStringLiteral("乙"), QStringLiteral("夜班 \"平安\""));
    log.append(QDate(2004, 7, 1), QStringLiteral("08:00:00"), QStringLiteral("丙"), QStringLiteral("七月"));
    open();
    // Kind index 1 queries the duty log, and the suggested name changes its prefix to match.
    query(1, QDate(2004, 6, 1), QDate(2004, 6, 30));
    const QString csv = exportAs("log.csv", 1);
    EXPECT_EQ(d.platform.saveCalls.back().fileName, QStringLiteral("值班日志_2004-06-01_2004-06-30.xlsx"));
    EXPECT_EQ(readCsv(csv, "utf-8-sig"),
              (std::vector<QStringList>{{"日期", "时间", "值班员", "日志"},
                                        {"2004-06-01", "08:00:00", "甲", "交班\n一切正常, 无事"},
                                        {"2004-06-02", "20:00:00", "乙", "夜班 \"平安\""}}));
}

// Unmasked, the numbers come out whole: the tests above read them back so.
TEST_F(QueryExport, DocumentNumbersAreMaskedInEveryFormatWhenTheSettingSaysSo)
{
    open(true);
    queryJune();
    // Each pass exports through one of the three filters and reads the file back with the matching
    // reader.
    for (const auto &[name, filter] : {std::pair{"codes.xlsx", 0}, std::pair{"codes.csv", 1}, std::pair{"codes-gbk.csv", 2}}) {
        const QString path = exportAs(name, filter);
        const std::vector<QStringList> back = filter == 0 ? table(readXlsx(path)[QStringLiteral("rows")])
                                                          : readCsv(path, filter == 1 ? "utf-8-sig" : "gbk");
        ASSERT_EQ(back.size(), 4u) << name;
        // With masking on, 18 characters keep the first 6 and the last 4 with 8 stars between
        // them, and "A1234567" keeps 2 at each end around 4 stars.
        EXPECT_EQ((QStringList{back[1][8], back[2][8], back[3][8]}),
                  (QStringList{"110101********1234", "110105********002X", "A1****67"}))
            << name;
    }
}

TEST_F(QueryExport, GbkChoiceWritesGbkAndReportsValuesItCannotHold)
{
    std::vector<QStringList> rows{visitValues("2004-06-10", "10:00:00", "李晓红😀", "1"),
                                  visitValues("2004-06-11", "10:00:00", "金喆", "2")};
    // The second new visit's picture name gets an emoji, so two values in all cannot be held in
    // GBK.
    rows[1][15] = QStringLiteral("P😀.jpg");
    addVisits(rows);
    open();
    queryJune();
    const QString csv = exportAs("june-gbk.csv", 2);
    const std::vector<QStringList> back = readCsv(csv, "gbk");
    // Six rows: the header, the three visits from SetUp, then the two added here. Index 4 is
    // therefore the first new visit.
    ASSERT_EQ(back.size(), 6u);
    EXPECT_EQ(back[1][4], QStringLiteral("李晓红"));
    // The emoji comes back as a single question mark.
    EXPECT_EQ(back[4][4], QStringLiteral("李晓红?"));
    EXPECT_EQ(d.platform.shown.back().icon, Platform::Icon::Warning);
    EXPECT_EQ(d.platform.lastText(), QStringLiteral("已导出5条记录到\njune-gbk.csv\n其中2项含有GBK无法表示的字符, 已写为“?”"));
}

TEST_F(QueryExport, ALargeExportShowsProgressAndItsCancelLeavesNothing)
{
    std::vector<QStringList> many;
    // Times step by 20 seconds from midnight. The last one, 3499 times 20 = 69980 seconds, still
    // falls on the same day.
    for (int i = 0; i < 3500; ++i)
        many.push_back(visitValues("2004-06-20", QTime(0, 0).addSecs(i * 20).toString(QStringLiteral("hh:mm:ss")),
                                   QStringLiteral("访客%1").arg(i), QStringLiteral("110101199001011234")));
    addVisits(many);
    open();
    queryJune();
    // 3500 added visits plus the three from SetUp.
    const int total = 3503;
    ASSERT_EQ(c<QTreeView>("TreeView1")->model()->rowCount(), total);

    for (const auto &[name, filter] : {std::pair{"big.xlsx", 0}, std::pair{"big.csv", 1}}) {
        SCOPED_TRACE(name);
        d.platform.progressShown.clear();
        d.platform.clearShown();
        // The platform cancels the progress window once it reaches 1024, so the advances stop at
        // the fourth step of 256.
        d.platform.cancelProgressAt = 1024;
        exportAs(name, filter);
        ASSERT_EQ(d.platform.progressShown.size(), 1u);
        EXPECT_EQ(d.platform.progressShown[0].maximum, total);
        EXPECT_EQ(d.platform.progressShown[0].advances, (std::vector<int>{256, 512, 768, 1024}));
        EXPECT_TRUE(d.platform.progressShown[0].closed);
        EXPECT_TRUE(outFiles().isEmpty()) << "neither the file nor a temporary one";
        EXPECT_TRUE(d.platform.shown.empty()) << "the user cancelled: nothing to say";
        // The filter values 0 and 1 equal the number of complete exports made before each loop:
        // none before the workbook run, one before the CSV run.
        EXPECT_EQ(exportsAudited(), filter) << "one for each complete export before it (one per earlier loop); none for a cancelled one";

        // Without a cancel point the second export runs to the last row.
        d.platform.cancelProgressAt.reset();
        const QString path = exportAs(name, filter);
        // Index 1 is the second progress window, the one from the completed export.
        EXPECT_EQ(d.platform.progressShown[1].advances.back(), total);
        EXPECT_TRUE(d.platform.progressShown[1].closed);
        EXPECT_EQ(outFiles(), QStringList{QString::fromUtf8(name)});
        EXPECT_EQ(d.platform.lastText(), QStringLiteral("已导出%1条记录到\n%2").arg(total).arg(QString::fromUtf8(name)));
        // The file is removed so that the next loop's empty-directory check holds.
        QFile::remove(path);
    }
}

} // namespace
