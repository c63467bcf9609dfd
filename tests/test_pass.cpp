// Visitor passes printed through the real printer layer into a PDF and read back.
#include "Desk.h"
#include "PdfText.h"

#include "desktop/Printer.h"
#include "model/VisitEntry.h"
#include "settings/IniFile.h"

#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QPrinter>
#include <gtest/gtest.h>

namespace {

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

} // namespace
