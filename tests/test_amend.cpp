// Amending entries and the ID pictures of the entry form.
#include "Desk.h"

#include "model/VisitEntry.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <gtest/gtest.h>

namespace {

// Fills a picture of the given size with one colour and saves it in the given format; a failed
// save is recorded as a fatal failure of the running test.
void writePicture(const QString &path, const QSize &size, Qt::GlobalColor colour, const char *format)
{
    QImage img(size, QImage::Format_RGB32);
    img.fill(colour);
    ASSERT_TRUE(img.save(path, format));
}

// Each test starts signed in, with a 320x200 red JPEG and a 100x60 blue BMP in pictmp under the
// current directory, so the size and the file name later tell which picture was taken.
class DeskPictureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        d.signIn();
        writePicture(QStringLiteral("pictmp/card.jpg"), QSize(320, 200), Qt::red, "JPG");
        writePicture(QStringLiteral("pictmp/card.bmp"), QSize(100, 60), Qt::blue, "BMP");
    }
    // Queues the path as the chooser's next answer and clicks SpeedButton12, as if the guard had
    // picked it; a click with nothing queued is taken as Cancel.
    void choose(const QString &path)
    {
        d.platform.pictureAnswers.push_back(path);
        click(child<QAbstractButton>(d.mainform.get(), "SpeedButton12"));
    }
    QLabel *image2() { return child<QLabel>(d.mainform.get(), "Image2"); }
    // Chooser answers and currentPictureFile are absolute, so expectations are built the same way
    // against the current directory.
    QString abs(const QString &rel) { return QDir::current().absoluteFilePath(rel); }
    Desk d;
};

// Both formats, whatever their own size, must end up stretched to the 157x119 panel; only the
// second choice, card.bmp, is left on the form to be filed.
TEST_F(DeskPictureTest, ChoosingShowsThePictureAndTheEntryRecordsItsName)
{
    for (const char *name : {"pictmp/card.jpg", "pictmp/card.bmp"}) {
        choose(abs(QString::fromLatin1(name)));
        EXPECT_TRUE(image2()->isVisible()) << name;
        EXPECT_FALSE(image2()->pixmap().isNull()) << name;
        EXPECT_EQ(image2()->size(), QSize(157, 119)) << "stretched to the panel";
        EXPECT_TRUE(image2()->hasScaledContents());
    }
    // The last chooser call is the second click: it opens in pictmp with three filters.
    const auto &call = d.platform.chooserCalls.back();
    EXPECT_EQ(call.title, QStringLiteral("证件图片选择"));
    EXPECT_EQ(call.initialDir, abs(QStringLiteral("pictmp")));
    EXPECT_EQ(call.filters.size(), 3);
    // Registering files the bare file name, without its folder, at index 15 of the new entry and
    // clears the form's picture; no message may be shown on the way.
    d.registerVisitor();
    EXPECT_EQ(d.entryTexts(0)[15], QStringLiteral("证件图片:card.bmp"));
    EXPECT_FALSE(image2()->isVisible()) << "a new visitor starts without a picture";
    EXPECT_TRUE(d.platform.shown.empty());
}

// The BMP is shown first, then a half-length JPEG, a text file named .jpg and a missing file are
// chosen in turn: each gives exactly one error, leaves the BMP on screen, and still becomes the
// form's picture file.
TEST_F(DeskPictureTest, UnreadableFileShowsTheErrorKeepsThePictureButTakesThePath)
{
    choose(abs(QStringLiteral("pictmp/card.bmp")));
    const QImage before = d.mainform->shownPicture();
    QFile jpg(QStringLiteral("pictmp/card.jpg"));
    ASSERT_TRUE(jpg.open(QIODevice::ReadWrite));
    const QByteArray whole = jpg.readAll();
    // Cutting the file to half its bytes leaves it present but undecodable.
    jpg.resize(whole.size() / 2);
    jpg.close();
    QFile text(QStringLiteral("pictmp/notes.jpg"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not a picture");
    text.close();
    for (const char *name : {"pictmp/card.jpg", "pictmp/notes.jpg", "pictmp/missing.bmp"}) {
        // Cleared for each file so that the count of one covers only this choice.
        d.platform.clearShown();
        choose(abs(QString::fromLatin1(name)));
        ASSERT_EQ(d.platform.shown.size(), 1u) << name;
        EXPECT_EQ(d.platform.shown[0].kind, ShownMessage::Error);
        EXPECT_EQ(d.mainform->shownPicture(), before) << name;
        EXPECT_EQ(d.mainform->currentPictureFile(), abs(QString::fromLatin1(name)));
    }
}

TEST_F(DeskPictureTest, CancelKeepsTheEarlierChoice)
{
    choose(abs(QStringLiteral("pictmp/card.jpg")));
    // Nothing is queued, so this second click is the cancelled chooser.
    click(child<QAbstractButton>(d.mainform.get(), "SpeedButton12")); // no answer queued: cancelled
    EXPECT_EQ(d.mainform->currentPictureFile(), abs(QStringLiteral("pictmp/card.jpg")));
    EXPECT_FALSE(d.mainform->shownPicture().isNull());
}

// SpeedButton8 shows the picture in Form8 and puts it on the clipboard at its own 320x200, not at
// the panel's 157x119.
TEST_F(DeskPictureTest, EnlargingPutsThePictureOnTheClipboard)
{
    choose(abs(QStringLiteral("pictmp/card.jpg")));
    QSize shownInViewer;
    d.platform.onModal = [&](QWidget *w) { shownInViewer = w->size(); };
    click(child<QAbstractButton>(d.mainform.get(), "SpeedButton8"));
    EXPECT_EQ(d.platform.clipboard.size(), QSize(320, 200));
    EXPECT_EQ(d.platform.modalShown.back(), QStringLiteral("Form8"));
}

// With no scan hook the first click only reports that no scanner is installed; once the hook
// answers, it is called with destination 2, shows nothing and leaves the chosen file in place.
TEST_F(DeskPictureTest, ScanningWithoutAScannerSaysSoAndScanningNeverChangesThePicture)
{
    choose(abs(QStringLiteral("pictmp/card.jpg")));
    click(child<QAbstractButton>(d.mainform.get(), "SpeedButton11"));
    EXPECT_EQ(d.platform.texts(), QStringList{QStringLiteral("扫描仪未安装 请安装扫描仪")});
    int destination = -1;
    d.platform.scanner_.onScan = [&](int dest) {
        destination = dest;
        return 1;
    };
    d.platform.clearShown();
    click(child<QAbstractButton>(d.mainform.get(), "SpeedButton11"));
    EXPECT_EQ(destination, 2);
    EXPECT_TRUE(d.platform.shown.empty());
    EXPECT_EQ(d.mainform->currentPictureFile(), abs(QStringLiteral("pictmp/card.jpg")));
}

// Each amend test starts with one registered entry (name, plate and a two-line memo) to
// double-click.
class AmendTest : public DeskPictureTest {
protected:
    void SetUp() override
    {
        DeskPictureTest::SetUp();
        d.registerVisitor({{"Edit2", QStringLiteral("张三")}, {"Ebus", QStringLiteral("京A1")}, {"Memo1", QStringLiteral("a\nb")}});
    }
    // Selects a line of entry 0 and calls the double-click handler directly.
    void doubleClick(int line)
    {
        d.selectEntry(0, line);
        d.mainform->TreeView1DblClick();
    }
};

// Each case queues one prompt answer, nullopt standing for Cancel; entryTexts is indexed one past
// the entry:: line constant, hence c.line + 1.
TEST_F(AmendTest, PromptsRewriteTheirLines)
{
    struct Case {
        int line;
        std::optional<QString> answer;
        const char *prompt, *expected;
    } cases[] = {
        {entry::Sex, QStringLiteral("女"), "访客性别    ", "访客性别:女"},
        {entry::Organisation, QStringLiteral("某公司"), "访客单位    ", "访客单位:某公司"},
        {entry::DocKind, QStringLiteral("护照"), "证件类型    ", "证件类型:护照"},
        {entry::DocNumber, QStringLiteral("X1"), "证件号码    ", "证件号码:X1"},
        {entry::Plate, QString(), "车牌号  ", "车牌号:"}, // emptied: the label stays alone
        {entry::Companions, QStringLiteral("李四"), "随访人员    ", "随访人员:李四"},
        {entry::VisitedPerson, QStringLiteral("王五"), "被访人姓名    ", "被访人姓名:王五"},
        {entry::Department, QStringLiteral("财务处"), "被访单位    ", "被访单位:财务处"},
        {entry::Reason, QStringLiteral("开会"), "访问事由    ", "访问事由:开会"},
        {entry::Remark, std::nullopt, "备注  ", "备注:a\r\nb"}, // Cancel rewrites it unchanged
    };
    for (const Case &c : cases) {
        d.platform.clearShown();
        d.platform.promptAnswers = {c.answer};
        doubleClick(c.line);
        ASSERT_EQ(d.platform.shown.size(), 1u) << c.prompt;
        EXPECT_EQ(d.platform.shown[0].caption, QStringLiteral("登记修改"));
        EXPECT_EQ(d.platform.shown[0].text, QString::fromUtf8(c.prompt));
        EXPECT_EQ(d.entryTexts(0)[c.line + 1], QString::fromUtf8(c.expected));
    }
    // Every queued answer was taken, so each double-click prompted exactly once.
    EXPECT_TRUE(d.platform.promptAnswers.empty());
    // The visitor's name, serial number, date and times cannot be edited.
    const QStringList before = d.entryTexts(0);
    // Double-clicking the entry itself and its four fixed lines must neither prompt nor change any
    // text.
    d.platform.clearShown();
    d.select(d.entryAt(0));
    d.mainform->TreeView1DblClick();
    for (int line : {entry::Serial, entry::Date, entry::Arrival, entry::Leaving})
        doubleClick(line);
    EXPECT_EQ(d.entryTexts(0), before);
    EXPECT_TRUE(d.platform.shown.empty());
}

TEST_F(AmendTest, PictureChangedByDoubleClickIsFiledAndTheFormForgetsItsOwn)
{
    choose(abs(QStringLiteral("pictmp/card.jpg"))); // for the visitor being entered
    d.platform.pictureAnswers.push_back(abs(QStringLiteral("pictmp/card.bmp")));
    doubleClick(entry::Picture);
    // The line is empty, so the chooser opens with no file name.
    EXPECT_EQ(d.platform.chooserCalls.back().fileName, QString()) << "the chooser starts at the line's value";
    EXPECT_EQ(d.entryTexts(0)[15], QStringLiteral("证件图片:card.bmp"));
    EXPECT_TRUE(d.mainform->currentPictureFile().isEmpty());
    EXPECT_FALSE(d.mainform->shownPicture().isNull()) << "Image2 keeps showing it";

    // Because the form forgot card.jpg, the next visitor is registered without a picture.
    d.registerVisitor();
    EXPECT_EQ(d.entryTexts(1)[15], QStringLiteral("证件图片:")) << "registered without a picture";

    // Saving entry 0 with N3 files card.bmp into the one visits row; card.bmp leaves pictmp while
    // card.jpg, never filed, stays.
    d.selectEntry(0);
    d.mainform->entryMenu().findChild<QAction *>(QStringLiteral("N3"))->trigger();
    const auto rows = Desk::rows(layouts::visits());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows[0].at(QStringLiteral("Picfname")).endsWith(QStringLiteral(".bmp")));
    EXPECT_FALSE(QFile::exists(QStringLiteral("pictmp/card.bmp")));
    EXPECT_TRUE(QFile::exists(QStringLiteral("pictmp/card.jpg")));

    // Cancelling the chooser on line 14 keeps the line, and still forgets the form's picture.
    d.registerVisitor();
    choose(abs(QStringLiteral("pictmp/card.jpg")));
    d.selectEntry(1, entry::Picture);
    d.mainform->TreeView1DblClick();
    EXPECT_EQ(d.entryTexts(1)[15], QStringLiteral("证件图片:"));
    EXPECT_TRUE(d.mainform->currentPictureFile().isEmpty());
}

// Entry 1 carries card.jpg; N5 removes the entry from the tree, leaving one, but the file stays in
// pictmp.
TEST_F(AmendTest, DeletingAnEntryLeavesItsPictureInPictmp)
{
    choose(abs(QStringLiteral("pictmp/card.jpg")));
    d.registerVisitor();
    d.selectEntry(1);
    d.mainform->entryMenu().findChild<QAction *>(QStringLiteral("N5"))->trigger();
    EXPECT_EQ(d.tree()->topLevelItemCount(), 1);
    EXPECT_TRUE(QFile::exists(QStringLiteral("pictmp/card.jpg")));
}

} // namespace
