// Visitor passes printed through the real printer layer into a PDF and read back.
#include "Desk.h"
#include "PdfText.h"

#include "desk/Pass.h"
#include "desktop/Printer.h"
#include "model/PassCode.h"
#include "model/VisitEntry.h"
#include "platform/QrCode.h"
#include "settings/IniFile.h"

#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPrinter>
#include <QProcess>
#include <gtest/gtest.h>

namespace {

QString runTool(const QString &program, const QStringList &arguments)
{
    QProcess tool;
    tool.start(program, arguments);
    if (!tool.waitForFinished(30000) || tool.exitStatus() != QProcess::NormalExit)
        throw std::runtime_error(program.toStdString() + " did not finish");
    return QString::fromLatin1(tool.readAllStandardOutput()).trimmed();
}

// The first page rendered at `dpi` dots an inch; `smooth` false: each dot black or white, as a
// printer puts it on paper.
QImage renderPage(const QString &pdf, int dpi, bool smooth = true)
{
    const QString stem = pdf + QStringLiteral("-page");
    QStringList arguments{QStringLiteral("-r"), QString::number(dpi), QStringLiteral("-singlefile"), QStringLiteral("-gray"), QStringLiteral("-png")};
    if (!smooth)
        arguments << QStringLiteral("-aa") << QStringLiteral("no") << QStringLiteral("-aaVector") << QStringLiteral("no");
    runTool(QStringLiteral("pdftoppm"), arguments << pdf << stem);
    return QImage(stem + QStringLiteral(".png"));
}

// What a scanner reads in a picture: the codes' texts, one a line; empty when it finds none.
QString decode(const QString &png) { return runTool(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), png}); }

// The dark pixels' bounding box at or below `top`; empty when there are none.
QRect darkBelow(const QImage &page, int top)
{
    QRect box;
    for (int y = std::max(0, top); y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x)
            if (qGray(page.pixel(x, y)) < 128)
                box |= QRect(x, y, 1, 1);
    return box;
}

class PassTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Printer::current().reset();
        Printer::current().setOutputFileName(pdf());
        d.platform.clock = QDateTime(QDate(2004, 6, 8), QTime(13, 45, 7));
    }
    void TearDown() override { Printer::current().reset(); }
    QString pdf() const { return d.installation.file(QStringLiteral("pass.pdf")); }
    // Where a dot position lands on the PDF page, in points.
    QPointF toPoints(int x, int y)
    {
        QPrinter &dev = Printer::current().device();
        const double scale = 72.0 / Printer::current().resolution();
        return dev.pageLayout().paintRectPoints().topLeft() + QPointF(x * scale, y * scale);
    }
    void checkPass(const PdfText &text, const QStringList &expected, int lineFirst, int lineSpc)
    {
        EXPECT_EQ(text.pages, 1);
        QStringList lines = expected.mid(0, 10); // lines 10 and 11 are blanks
        EXPECT_EQ(text.texts(), lines);
        for (int n = 0; n < lines.size(); ++n) {
            const PdfWord *w = text.find(lines[n]);
            ASSERT_TRUE(w) << n;
            const QPointF at = toPoints(lineFirst, lineFirst + n * lineSpc);
            EXPECT_NEAR(w->xMin, at.x(), 1.5) << lines[n].toStdString();
            EXPECT_NEAR(w->yMin, at.y(), 3.0) << lines[n].toStdString(); // the font's ascent above the glyphs
        }
    }
    void setSelect(const char *combo, const QString &text) { child<QComboBox>(d.mainform.get(), combo)->setCurrentText(text); }
    Desk d;
};

const QStringList kFormPass{"流水号:2004-06-08-13-45-07", "值班员:qocmswgp", "===============", "日期:2004-06-08",
                            "访客姓名:张三",             "访客性别:女",     "被访人姓名:王五", "被访部门:保卫处",
                            "=========================", "被访人签名:"};

TEST_F(PassTest, RegisteringWithYesPrintsTheTwelveLinesAtTheDefaultPlaces)
{
    d.signIn();
    setSelect("ComboBox2", QStringLiteral("是"));
    d.registerVisitor({{"Edit2", QStringLiteral("张三")}, {"Esex", QStringLiteral("女")}, {"Edit7", QStringLiteral("王五")},
                       {"ComboBox3", QStringLiteral("保卫处")}});
    ASSERT_TRUE(d.platform.shown.empty()) << d.platform.lastText().toStdString();
    EXPECT_EQ(d.tree()->topLevelItemCount(), 1);
    checkPass(readPdfText(pdf()), kFormPass, 10, 60);
    EXPECT_EQ(child<QComboBox>(d.mainform.get(), "ComboBox2")->currentText(), QStringLiteral("是")) << "the choice stays";
}

TEST_F(PassTest, LayoutComesFromThePrintFontSection)
{
    IniFile ini(QStringLiteral("sysst.ini"));
    ini.writeInteger(QStringLiteral("PRINTFONT"), QStringLiteral("LineFirst"), 40);
    ini.writeInteger(QStringLiteral("PRINTFONT"), QStringLiteral("LineSpc"), 30);
    ini.writeInteger(QStringLiteral("PRINTFONT"), QStringLiteral("FontSz"), 14);
    d.signIn();
    setSelect("ComboBox2", QStringLiteral("是"));
    d.registerVisitor({{"Edit2", QStringLiteral("张三")}, {"Esex", QStringLiteral("女")}, {"Edit7", QStringLiteral("王五")},
                       {"ComboBox3", QStringLiteral("保卫处")}});
    const PdfText text = readPdfText(pdf());
    checkPass(text, kFormPass, 40, 30);
    const PdfWord *w = text.find(QStringLiteral("访客姓名:张三"));
    ASSERT_TRUE(w);
    EXPECT_NEAR(w->yMax - w->yMin, 14.0 * 1.0, 4.0) << "14 points high";
}

TEST_F(PassTest, ReprintAfterShiftChangeShowsTheNewGuardAndTheEntrysOwnDate)
{
    d.addUser(QStringLiteral("李卫"), QStringLiteral("1"), QStringLiteral("门警值班员"));
    d.signIn();
    d.registerVisitor({{"Edit2", QStringLiteral("张三")}, {"Esex", QStringLiteral("女")}, {"Edit7", QStringLiteral("王五")},
                       {"ComboBox3", QStringLiteral("保卫处")}});
    click(child<QAbstractButton>(d.mainform.get(), "SpeedButton3"));
    d.platform.clock = QDateTime(QDate(2004, 6, 9), QTime(8, 0, 0));
    d.signIn(QStringLiteral("李卫"), QStringLiteral("1"));
    d.selectEntry(0);
    d.mainform->N2Click(); // the leaving time is not on the pass
    d.mainform->entryMenu().findChild<QAction *>(QStringLiteral("N1"))->trigger();
    ASSERT_TRUE(d.platform.shown.empty()) << d.platform.lastText().toStdString();
    QStringList expected = kFormPass;
    expected[1] = QStringLiteral("值班员:李卫");
    checkPass(readPdfText(pdf()), expected, 10, 60);

    // With a line selected, nothing is printed.
    QFile::remove(pdf());
    d.selectEntry(0, entry::Serial);
    d.mainform->entryMenu().findChild<QAction *>(QStringLiteral("N1"))->trigger();
    EXPECT_FALSE(QFile::exists(pdf()));
}

TEST_F(PassTest, NoUsablePrinterStopsTheRegistration)
{
    Printer::current().reset(); // no output file and, in the test environment, no print queue
    qputenv("CUPS_SERVER", "/nonexistent/cups.sock");
    d.signIn();
    setSelect("ComboBox2", QStringLiteral("是"));
    d.registerVisitor({{"Edit2", QStringLiteral("张三")}});
    qunsetenv("CUPS_SERVER");
    ASSERT_EQ(d.platform.shown.size(), 1u);
    EXPECT_EQ(d.platform.shown[0].kind, ShownMessage::Error);
    EXPECT_EQ(d.tree()->topLevelItemCount(), 0);
    EXPECT_EQ(child<QLineEdit>(d.mainform.get(), "Edit2")->text(), QStringLiteral("张三")) << "the form keeps its values";
}

TEST_F(PassTest, PreviewShowsTheFormValuesInAFreshWindow)
{
    IniFile(QStringLiteral("sysst.ini")).writeInteger(QStringLiteral("PASS"), QStringLiteral("QrCode"), 0); // the written preview
    d.signIn();
    d.registerVisitor(); // a new serial number
    retype(child<QLineEdit>(d.mainform.get(), "Edit2"), QStringLiteral("张三"));
    retype(child<QLineEdit>(d.mainform.get(), "Edit7"), QStringLiteral("王五"));
    QStringList labels;
    QRect geometry;
    QString caption;
    d.platform.onModal = [&](QWidget *w) {
        caption = w->windowTitle();
        geometry = w->geometry();
        for (int i = 1; i <= 10; ++i)
            labels << child<QLabel>(w, QStringLiteral("Label%1").arg(i).toLatin1().constData())->text();
    };
    click(child<QAbstractButton>(d.mainform.get(), "SpeedButton7"));
    EXPECT_EQ(caption, QStringLiteral("访客登记打印预览"));
    EXPECT_EQ(geometry.size(), QSize(253, 249));
    EXPECT_EQ(labels, (QStringList{"流水号:2004-06-08-13-45-07", "值班员:qocmswgp", "===================", "日期:2004-06-08",
                                   "访客姓名:张三", "访客性别:男", "被访人姓名:王五", "被访部门:", "===================",
                                   "被访人签名:"}));
    labels.clear();
    click(child<QAbstractButton>(d.mainform.get(), "SpeedButton7"));
    EXPECT_EQ(labels[0], QStringLiteral("流水号:2004-06-08-13-45-07")) << "each opening is a fresh window";
}

// A new installation prints the pass's code below the twelve lines: read back by a scanner from
// the page as a 203 dpi printer prints it, whole dots a module at the printer's own resolution.
TEST_F(PassTest, WithQrCodeThePassCarriesItsCodeBelowTheWrittenLines)
{
    d.signIn();
    setSelect("ComboBox2", QStringLiteral("是"));
    const std::optional<QByteArray> key = passcode::readKey();
    ASSERT_TRUE(key) << "the installer wrote one";
    const QString expected = passcode::make(QStringLiteral("2004-06-08-13-45-07"), 0, *key);
    for (const int dpi : {300, 72, 203}) { // the last one read by the scanner below
        SCOPED_TRACE(dpi);
        Printer::current().device().setResolution(dpi);
        ASSERT_EQ(Printer::current().resolution(), dpi);
        d.registerVisitor({{"Edit2", QStringLiteral("张三")}, {"Esex", QStringLiteral("女")}, {"Edit7", QStringLiteral("王五")},
                           {"ComboBox3", QStringLiteral("保卫处")}});
        ASSERT_TRUE(d.platform.shown.empty()) << d.platform.lastText().toStdString();
        const PdfText text = readPdfText(pdf());
        checkPass(text, kFormPass, 10, 60);

        const QImage page = renderPage(pdf(), dpi);
        ASSERT_FALSE(page.isNull());
        const PdfWord *last = text.find(QStringLiteral("被访人签名:"));
        ASSERT_TRUE(last);
        const QRect code = darkBelow(page, int(last->yMax * dpi / 72.0) + 2);
        const QrModules modules = qrEncode(expected.toLatin1());
        const int dots = qrDotsPerModule(modules.size, dpi);
        ASSERT_EQ(code.size(), QSize(modules.size * dots, modules.size * dots));
        EXPECT_GE(code.width() * 25.4 / dpi, kQrMinimumMillimetres);
        // Every module a square of whole dots as the code has it: no edge falls inside a dot, which
        // would grey a row or column of them. (The renderer's smoothing greys a lone dot where two
        // modules meet at a corner; a printer does not smooth.)
        int wrong = 0, blurred = 0;
        const auto corner = [dots](int at) { return at % dots == 0 || at % dots == dots - 1; };
        for (int y = 0; y < code.height(); ++y)
            for (int x = 0; x < code.width(); ++x) {
                const int grey = qGray(page.pixel(code.left() + x, code.top() + y));
                if (grey > 40 && grey < 215)
                    blurred += !(corner(x) && corner(y));
                else
                    wrong += (grey < 128) != modules.at(x / dots, y / dots);
            }
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(blurred, 0);
        // Its quiet zone is clear: nothing else is drawn within four modules of it.
        EXPECT_EQ(darkBelow(page, code.top() - kQrQuietZone * dots), code);
        EXPECT_GE(code.left(), kQrQuietZone * dots);
        d.mainform->visitList().remove(0);
    }
    renderPage(pdf(), 203).save(pdf() + QStringLiteral(".png"));
    EXPECT_EQ(decode(pdf() + QStringLiteral(".png")), expected);
}

// Without the setting, or in an installation older than the key, the pass is the written one:
// twelve lines and nothing drawn below them.
TEST_F(PassTest, WithoutQrCodeOrAKeyThePassIsTheWrittenOne)
{
    const std::function<void()> cases[] = {
        [] { IniFile(QStringLiteral("sysst.ini")).writeInteger(QStringLiteral("PASS"), QStringLiteral("QrCode"), 0); },
        [] { ASSERT_TRUE(QFile::remove(passcode::kKeyFile)); },
    };
    for (const auto &setUp : cases) {
        const std::optional<QByteArray> key = passcode::readKey();
        setUp();
        d.signIn();
        setSelect("ComboBox2", QStringLiteral("是"));
        d.registerVisitor({{"Edit2", QStringLiteral("张三")}, {"Esex", QStringLiteral("女")}, {"Edit7", QStringLiteral("王五")},
                           {"ComboBox3", QStringLiteral("保卫处")}});
        ASSERT_TRUE(d.platform.shown.empty()) << d.platform.lastText().toStdString();
        const PdfText text = readPdfText(pdf());
        checkPass(text, kFormPass, 10, 60);
        const QImage page = renderPage(pdf(), 203);
        const PdfWord *last = text.find(QStringLiteral("被访人签名:"));
        ASSERT_TRUE(last);
        EXPECT_TRUE(darkBelow(page, int(last->yMax * 203 / 72.0) + 2).isEmpty());
        // Back to the installation as made, signed out.
        d.mainform->visitList().remove(0);
        IniFile(QStringLiteral("sysst.ini")).writeInteger(QStringLiteral("PASS"), QStringLiteral("QrCode"), 1);
        if (key && !QFile::exists(passcode::kKeyFile)) {
            QFile f(passcode::kKeyFile);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(*key);
        }
        click(child<QAbstractButton>(d.mainform.get(), "SpeedButton3"));
    }
}

TEST_F(PassTest, PreviewShowsTheCodeBelowTheLines)
{
    d.signIn();
    d.registerVisitor(); // a new serial number
    retype(child<QLineEdit>(d.mainform.get(), "Edit2"), QStringLiteral("张三"));
    QStringList labels;
    QSize size;
    QString read;
    d.platform.onModal = [&](QWidget *w) {
        size = w->size();
        for (int i = 1; i <= 10; ++i)
            labels << child<QLabel>(w, QStringLiteral("Label%1").arg(i).toLatin1().constData())->text();
        auto *code = child<QLabel>(w, "QrCode");
        EXPECT_GE(code->geometry().top(), child<QLabel>(w, "Label10")->geometry().bottom());
        EXPECT_LE(code->geometry().bottom(), w->height());
        const QString png = d.installation.file(QStringLiteral("preview.png"));
        code->pixmap().save(png);
        read = decode(png);
    };
    click(child<QAbstractButton>(d.mainform.get(), "SpeedButton7"));
    EXPECT_EQ(labels.value(0), QStringLiteral("流水号:2004-06-08-13-45-07"));
    EXPECT_EQ(labels.value(4), QStringLiteral("访客姓名:张三"));
    EXPECT_EQ(size.width(), 253);
    EXPECT_GT(size.height(), 249);
    EXPECT_EQ(read, passcode::make(QStringLiteral("2004-06-08-13-45-07"), 0, passcode::readKey().value_or(QByteArray())));
}

} // namespace
