// Reading the visitor's ID card at the registration window with a reader of the test's own: the
// fill rules (empty fields filled, the guard's own only after one question), the reader's error,
// the missing recognition data, stopping a read, reading at once with [OCR] Auto=1 only, a read
// asked for while the reader loads, and the desk closing while a read runs.
#include "Desk.h"

#include "data/AuditLog.h"
#include "desk/CardConfirm.h"
#include "desk/CardRecognition.h"
#include "session/Audit.h"
#include "settings/IniFile.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace {

using idcard::Field;

// What cleanCard reads from the card; the number ends in X, so a check-character comparison must
// handle letters.
const QString kName = QStringLiteral("王小红");
const QString kNumber = QStringLiteral("11010519900307002X");

// The card outline plus six fields, each with text, confidence and region; the address, at 0.62,
// is the only one the confirmation is expected to flag as low.
idcard::CardReading cleanCard()
{
    idcard::CardReading r;
    r.card = QPolygonF({QPointF(10, 10), QPointF(470, 10), QPointF(470, 290), QPointF(10, 290)});
    const struct {
        Field field;
        const char16_t *text;
        double confidence;
        QRectF region;
    } fields[] = {
        {Field::Name, u"王小红", 0.96, {90, 40, 120, 24}},      {Field::Sex, u"女", 0.99, {90, 76, 24, 22}},
        {Field::Nation, u"汉", 0.97, {200, 76, 24, 22}},        {Field::Birth, u"1990-03-07", 0.93, {90, 108, 160, 22}},
        {Field::Address, u"北京市朝阳区建国路88号", 0.62, {90, 140, 220, 48}},
        {Field::Number, u"11010519900307002X", 0.91, {160, 240, 280, 26}},
    };
    for (const auto &f : fields)
        r[f.field] = {QString::fromUtf16(f.text), f.confidence, f.region, QString()};
    return r;
}

// A reader whose loading and reading the test holds and releases.
struct FakeReader {
    std::mutex mutex;
    std::condition_variable changed;
    // While true, the load function blocks on changed until releaseLoad clears it.
    bool loadHeld = false;
    std::atomic_bool readsHeld{false}; // a read runs until it is abandoned
    // When non-empty, the load function throws it instead of returning a reader.
    QString loadFailure;
    // Handed to the recognition as the answer to which data is missing; empty means nothing is.
    QString missing;
    idcard::CardReading answer = cleanCard();
    QString thrown; // a read that throws this
    // Atomic because the worker increments them while the test thread reads them.
    std::atomic_int loads{0}, reads{0}, abandonedReads{0};
    // True while a read is inside its holding loop; tests wait for it to know the worker has
    // really started reading before they stop or close.
    std::atomic_bool reading{false};

    // The flag is cleared under the mutex before notifying, so a waiter checking its predicate
    // cannot miss the change.
    void releaseLoad()
    {
        const std::lock_guard lock(mutex);
        loadHeld = false;
        changed.notify_all();
    }

    // The returned function blocks until the load is released, counts the load, then either throws
    // loadFailure or returns the read function used for every later picture.
    CardRecognition::Load load()
    {
        return [this] {
            {
                std::unique_lock lock(mutex);
                // The predicate form returns at once if the load was already released before
                // waiting began, and ignores spurious wakeups.
                changed.wait(lock, [this] { return !loadHeld; });
            }
            ++loads;
            if (!loadFailure.isEmpty())
                throw std::runtime_error(loadFailure.toStdString());
            // The picture is ignored; the abandon pointer is polled every millisecond while reads
            // are held, so a stop is noticed within a few milliseconds.
            return CardRecognition::Read([this](const QImage &, const std::atomic_bool *abandon) {
                ++reads;
                reading = true;
                while (readsHeld && !*abandon)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                reading = false;
                // An abandoned read counts itself and returns an empty reading; the tests then
                // expect no confirmation and no message from it.
                if (*abandon) {
                    ++abandonedReads;
                    return idcard::CardReading{};
                }
                // The throw comes only after the abandon check, so a stopped read never throws.
                if (!thrown.isEmpty())
                    throw std::runtime_error(thrown.toStdString());
                return answer;
            });
        };
    }
    void handTo(CardRecognition &recognition)
    {
        recognition.setReader(load(), [this] { return missing; });
    }
};

// Waits for the worker; the bound only keeps a broken build from hanging.
template <class F>
bool eventually(F condition)
{
    // qWaitFor keeps processing events while it waits, so results queued by the worker reach the
    // desk; it gives up after 20 seconds.
    return QTest::qWaitFor(condition, 20000);
}

// A 480×300 picture with a photo-like block and dark bars where text lines stand; the fake reader
// never looks at the pixels.
QImage cardPicture()
{
    QImage img(480, 300, QImage::Format_RGB32);
    img.fill(QColor(236, 226, 200));
    QPainter p(&img);
    p.fillRect(QRect(330, 40, 120, 150), QColor(150, 170, 190));
    for (int y = 44; y < 200; y += 34)
        p.fillRect(QRect(90, y, 200, 14), QColor(60, 60, 60));
    p.fillRect(QRect(160, 244, 270, 18), QColor(60, 60, 60));
    return img;
}

class CardReadingAtTheDesk : public ::testing::Test {
protected:
    // The desk's recognition gets the fake reader before each test runs.
    void SetUp() override { reader.handTo(*d.windows.recognition); }

    // Writes [OCR] Auto into sysst.ini; 1 makes the desk read each new picture at once.
    void setAuto(int value) { IniFile(QStringLiteral("sysst.ini")).writeInteger(QStringLiteral("OCR"), QStringLiteral("Auto"), value); }

    // Chooses a picture of a card as the visitor's ID picture.
    void choosePicture()
    {
        // The fake platform returns this path when SpeedButton12 asks for a picture, so the file
        // must exist before the click.
        const QString path = QDir::current().absoluteFilePath(QStringLiteral("pictmp/card.jpg"));
        ASSERT_TRUE(cardPicture().save(path, "JPG"));
        d.platform.pictureAnswers.push_back(path);
        click(button("SpeedButton12"));
    }

    QAbstractButton *button(const char *name) { return child<QAbstractButton>(d.mainform.get(), name); }
    QLineEdit *edit(const char *name) { return child<QLineEdit>(d.mainform.get(), name); }
    QComboBox *combo(const char *name) { return child<QComboBox>(d.mainform.get(), name); }
    QWidget *busyPanel() { return child<QWidget>(d.mainform.get(), "CardBusy"); }

    // The guard's own pick in a drop-down: arrow keys, as a person would.
    void pick(QComboBox *box, const QString &text)
    {
        // The text must be among the box's items, or the key presses below could not reach it.
        const int to = box->findText(text);
        ASSERT_GE(to, 0);
        box->setFocus();
        // Key presses are what mark the value as the guard's own; when the wanted value is already
        // shown, stepping away and back still counts as a pick.
        if (box->currentIndex() == to) // picking what is shown: away and back
            QTest::keyClick(box, to + 1 < box->count() ? Qt::Key_Down : Qt::Key_Up);
        // Steps one item at a time towards the wanted index.
        while (box->currentIndex() != to)
            QTest::keyClick(box, box->currentIndex() < to ? Qt::Key_Down : Qt::Key_Up);
    }

    // The confirmation's answer; records that it was shown.
    void answerConfirmation(const char *buttonName)
    {
        // Called for every modal window; each one is counted, but only the window named
        // CardConfirm gets the button click.
        d.platform.onModal = [this, buttonName](QWidget *w) {
            ++confirmationsShown;
            if (w->objectName() == QStringLiteral("CardConfirm"))
                click(child<QAbstractButton>(w, buttonName));
        };
    }

    // "识别" pressed and its answer waited for.
    void readAndWait()
    {
        // A read ends either in a confirmation or in a message, so the wait is for whichever count
        // grows first.
        const int before = confirmationsShown;
        const size_t messages = d.platform.shown.size();
        click(button("ReadCardButton"));
        ASSERT_TRUE(eventually([&] { return confirmationsShown > before || d.platform.shown.size() > messages; }));
    }

    // Reads every audit entry across a wide date range and keeps only the card-read and
    // card-filled ones, in log order.
    std::vector<AuditEntry> cardEvents()
    {
        std::vector<AuditEntry> out;
        for (const AuditEntry &e : AuditLog().between(QDate(2000, 1, 1), QDate(2100, 1, 1)))
            if (e.Action == audit::kCardRead || e.Action == audit::kCardFilled)
                out.push_back(e);
        return out;
    }

    // Members are destroyed in reverse order, so the desk, whose worker may still be calling the
    // reader, goes before the reader does.
    FakeReader reader;
    Desk d;
    int confirmationsShown = 0;
};

TEST_F(CardReadingAtTheDesk, FillsTheEmptyFieldsAndAsksOnceBeforeReplacingTheGuardsOwn)
{
    // "The same, typed otherwise" shows that a leading space and a lowercase x still count as the
    // same number: no question is asked and the typing is kept.
    const struct Case {
        const char *what;
        QString name, number;
        const char *sexPicked;  // the guard's pick, or nullptr
        const char *kindPicked; // likewise
        std::optional<bool> answer; // the question's answer; nullopt: no question expected
        QString question;           // the fields it names
        QString nameAfter, sexAfter, kindAfter, numberAfter;
    } cases[] = {
        {"an empty form", {}, {}, nullptr, nullptr, std::nullopt, {}, kName, "女", "身份证", kNumber},
        {"the same, typed otherwise", kName, QStringLiteral(" 11010519900307002x"), nullptr, nullptr, std::nullopt, {}, kName, "女",
         "身份证", QStringLiteral(" 11010519900307002x")},
        {"a different name and number, replaced", QStringLiteral("王晓红"), QStringLiteral("110105199003070011"), nullptr, nullptr, true,
         QStringLiteral("姓名、证件号码"), kName, "女", "身份证", kNumber},
        {"a different name and number, kept", QStringLiteral("王晓红"), QStringLiteral("110105199003070011"), nullptr, nullptr, false,
         QStringLiteral("姓名、证件号码"), QStringLiteral("王晓红"), "女", "身份证", QStringLiteral("110105199003070011")},
        {"the guard's sex, kept", {}, {}, "男", nullptr, false, QStringLiteral("性别"), kName, "男", "身份证", kNumber},
        {"the guard's kind, replaced", {}, {}, nullptr, "驾驶证", true, QStringLiteral("证件类型"), kName, "女", "身份证", kNumber},
        {"a number typed with another kind, kept", {}, QStringLiteral("A1234567"), nullptr, "驾驶证", false,
         QStringLiteral("证件类型、证件号码"), kName, "女", "驾驶证", QStringLiteral("A1234567")},
    };
    d.signIn();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a new visitor, so nothing carries over from the case before.
        click(button("SpeedButton1")); // 新访客
        // Set in code rather than picked with keys, so it does not count as the guard's own and is
        // replaced by 女 without a question.
        combo("Esex")->setCurrentText(QStringLiteral("男")); // as the last visitor left it
        combo("ComboBox1")->setCurrentText(QStringLiteral("身份证"));
        if (c.sexPicked)
            pick(combo("Esex"), QString::fromUtf8(c.sexPicked));
        if (c.kindPicked)
            pick(combo("ComboBox1"), QString::fromUtf8(c.kindPicked));
        if (!c.name.isEmpty())
            retype(edit("Edit2"), c.name);
        if (!c.number.isEmpty())
            retype(edit("Edit6"), c.number);
        choosePicture();
        d.platform.clearShown();
        // An answer is queued only for the cases that expect the question.
        if (c.answer)
            d.platform.confirmAnswers.push_back(*c.answer);
        // The confirmation is answered with Fill, so whatever reaches the form depends only on the
        // question's answer.
        answerConfirmation("FillButton");
        readAndWait();
        if (c.answer) {
            // Exactly one message, a Confirm, whose text begins by naming the differing fields in
            // the form's order, joined by 、.
            ASSERT_EQ(d.platform.shown.size(), 1u);
            EXPECT_EQ(d.platform.shown[0].kind, ShownMessage::Confirm);
            EXPECT_TRUE(d.platform.shown[0].text.startsWith(QStringLiteral("登记表中已填的%1与识别结果不同").arg(c.question)))
                << d.platform.shown[0].text.toStdString();
        } else {
            EXPECT_TRUE(d.platform.shown.empty()) << d.platform.lastText().toStdString();
        }
        EXPECT_EQ(edit("Edit2")->text(), c.nameAfter);
        EXPECT_EQ(combo("Esex")->currentText(), c.sexAfter);
        EXPECT_EQ(combo("ComboBox1")->currentText(), c.kindAfter);
        EXPECT_EQ(edit("Edit6")->text(), c.numberAfter);
        // What is shown for checking only never reaches the form.
        EXPECT_TRUE(edit("Edit3")->text().isEmpty());
    }
    // Nothing is registered without "登记".
    EXPECT_TRUE(d.mainform->visitList().isEmpty());
}

TEST_F(CardReadingAtTheDesk, CancelFillsNothingAndASecondCardAsksBeforeReplacingTheFirst)
{
    d.signIn();
    choosePicture();
    answerConfirmation("CancelButton");
    readAndWait();
    EXPECT_TRUE(edit("Edit2")->text().isEmpty());
    EXPECT_TRUE(edit("Edit6")->text().isEmpty());

    answerConfirmation("FillButton");
    readAndWait();
    ASSERT_EQ(edit("Edit2")->text(), kName);
    // Another card for the same form: what the first filled is the form's now, the sex included.
    reader.answer[Field::Name].text = QStringLiteral("李明");
    reader.answer[Field::Sex].text = QStringLiteral("男");
    d.platform.clearShown();
    readAndWait();
    ASSERT_EQ(d.platform.shown.size(), 1u);
    EXPECT_TRUE(d.platform.shown[0].text.startsWith(QStringLiteral("登记表中已填的姓名、性别与识别结果不同")));
    EXPECT_EQ(edit("Edit2")->text(), kName);
    EXPECT_EQ(combo("Esex")->currentText(), QStringLiteral("女"));
}

TEST_F(CardReadingAtTheDesk, TheConfirmationShowsEachFieldHowSureAndWhatIsWrong)
{
    // A problem set on the reader's field must appear, unchanged, next to that field in the
    // confirmation.
    reader.answer[Field::Number].problem = QStringLiteral("校验位不符");
    d.signIn();
    choosePicture();
    QStringList texts, problems;
    std::vector<int> sure;
    std::vector<bool> low;
    // Each field has three children named after it: its Text label, its Sure bar and its Problem
    // label.
    d.platform.onModal = [&](QWidget *w) {
        ++confirmationsShown;
        for (const char *name : {"Name", "Sex", "Nation", "Birth", "Address", "Number"}) {
            texts << child<QLabel>(w, (std::string(name) + "Text").c_str())->text();
            auto *bar = child<QProgressBar>(w, (std::string(name) + "Sure").c_str());
            // The bar shows confidence as a percentage: 0.96 gives 96.
            sure.push_back(bar->value());
            low.push_back(bar->property("low").toBool());
            auto *problem = child<QLabel>(w, (std::string(name) + "Problem").c_str());
            // A hidden problem label counts as no problem.
            problems << (problem->isVisibleTo(w) ? problem->text() : QString());
        }
    };
    readAndWait();
    EXPECT_EQ(texts, (QStringList{kName, QStringLiteral("女"), QStringLiteral("汉"), QStringLiteral("1990-03-07"),
                                  QStringLiteral("北京市朝阳区建国路88号"), kNumber}));
    EXPECT_EQ(sure, (std::vector<int>{96, 99, 97, 93, 62, 91}));
    EXPECT_EQ(low, (std::vector<bool>{false, false, false, false, true, false}));
    EXPECT_EQ(problems, (QStringList{{}, {}, {}, {}, {}, QStringLiteral("校验位不符")}));
}

TEST_F(CardReadingAtTheDesk, AReadingThatFailsIsToldAndFillsNothing)
{
    const struct {
        const char *what;
        QString error, thrown;
    } cases[] = {
        {"the reader's own message", QStringLiteral("图片中没有找到身份证正面"), {}},
        {"a reader that throws", {}, QStringLiteral("图片太小")},
    };
    d.signIn();
    choosePicture();
    answerConfirmation("FillButton");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty reading, so only the error or the throw decides the
        // outcome.
        reader.answer = idcard::CardReading{};
        reader.answer.error = c.error;
        reader.thrown = c.thrown;
        d.platform.clearShown();
        readAndWait();
        // The single message is the reader's own error text, or the text of what it threw.
        EXPECT_EQ(d.platform.texts(), QStringList{c.error.isEmpty() ? c.thrown : c.error});
        EXPECT_EQ(d.platform.shown.back().icon, Platform::Icon::Warning);
        EXPECT_EQ(confirmationsShown, 0);
        EXPECT_TRUE(edit("Edit2")->text().isEmpty());
        // The busy panel is hidden again after a failure.
        EXPECT_FALSE(busyPanel()->isVisible());
    }
}

TEST_F(CardReadingAtTheDesk, WithoutTheRecognitionDataTheButtonNamesThePackage)
{
    reader.missing = QStringLiteral("tesseract-ocr-chi-sim");
    setAuto(1);
    d.signIn();
    const QString told = QStringLiteral("需要安装 tesseract-ocr-chi-sim 才能识别证件");
    // With data missing, the button's tooltip names the package.
    EXPECT_EQ(button("ReadCardButton")->toolTip(), told);
    // Picking a picture reads nothing and says nothing, however Auto is set.
    choosePicture();
    EXPECT_TRUE(d.platform.shown.empty());
    click(button("ReadCardButton"));
    // Pressing the button then shows the same text as a message, and no busy panel appears.
    EXPECT_EQ(d.platform.texts(), QStringList{told});
    EXPECT_FALSE(busyPanel()->isVisible());
    // Nothing was loaded for it.
    QTest::qWait(50);
    EXPECT_EQ(reader.loads, 0);
}

TEST_F(CardReadingAtTheDesk, NoPictureNoReading)
{
    d.signIn();
    click(button("ReadCardButton"));
    EXPECT_EQ(d.platform.texts(), QStringList{QStringLiteral("请先扫描或选择证件图片")});
    // Without a picture the reader is never called.
    EXPECT_EQ(reader.reads, 0);
}

TEST_F(CardReadingAtTheDesk, StopGivesUpTheReadAndTheDeskReadsAgainAfterwards)
{
    reader.readsHeld = true;
    d.signIn();
    choosePicture();
    answerConfirmation("FillButton");
    click(button("ReadCardButton"));
    // While a read runs, the busy panel is shown and the button refuses a second read.
    EXPECT_TRUE(busyPanel()->isVisible());
    EXPECT_FALSE(button("ReadCardButton")->isEnabled());
    // Waits until the worker is inside the read, so the stop below interrupts a read that has
    // really started.
    ASSERT_TRUE(eventually([&] { return reader.reading.load(); }));
    // The desk stays usable meanwhile.
    retype(edit("Edit3"), QStringLiteral("华北电力公司"));
    // The panel and the button recover at once, before the worker has noticed the stop.
    click(child<QAbstractButton>(d.mainform.get(), "CardBusyStop"));
    EXPECT_FALSE(busyPanel()->isVisible());
    EXPECT_TRUE(button("ReadCardButton")->isEnabled());
    ASSERT_TRUE(eventually([&] { return reader.abandonedReads == 1; }));
    QTest::qWait(50); // an answer of the stopped read would arrive by now
    EXPECT_EQ(confirmationsShown, 0);
    EXPECT_TRUE(d.platform.shown.empty());

    // With reads no longer held, the next read completes normally, and text typed during the
    // stopped read survives the fill.
    reader.readsHeld = false;
    readAndWait();
    EXPECT_EQ(confirmationsShown, 1);
    EXPECT_EQ(edit("Edit2")->text(), kName);
    EXPECT_EQ(edit("Edit3")->text(), QStringLiteral("华北电力公司"));
}

TEST_F(CardReadingAtTheDesk, ANewVisitorGivesUpTheReadOfTheLast)
{
    reader.readsHeld = true;
    d.signIn();
    choosePicture();
    answerConfirmation("FillButton");
    click(button("ReadCardButton"));
    ASSERT_TRUE(eventually([&] { return reader.reading.load(); }));
    // SpeedButton1, a new visitor, abandons the running read as the stop button does.
    click(button("SpeedButton1"));
    EXPECT_FALSE(busyPanel()->isVisible());
    ASSERT_TRUE(eventually([&] { return reader.abandonedReads == 1; }));
    QTest::qWait(50);
    EXPECT_EQ(confirmationsShown, 0);
    EXPECT_TRUE(edit("Edit2")->text().isEmpty());
}

TEST_F(CardReadingAtTheDesk, ALoadingReaderIsWaitedForAndLoadsOnce)
{
    reader.loadHeld = true;
    d.signIn();
    choosePicture();
    answerConfirmation("FillButton");
    click(button("ReadCardButton"));
    EXPECT_TRUE(busyPanel()->isVisible());
    // While the reader is still loading, the busy panel shows this text.
    EXPECT_EQ(child<QLabel>(d.mainform.get(), "CardBusyText")->text(), QStringLiteral("准备识别…"));
    QTest::qWait(50);
    // No read can start before the load completes.
    EXPECT_EQ(reader.reads, 0);
    reader.releaseLoad();
    ASSERT_TRUE(eventually([&] { return confirmationsShown == 1; }));
    EXPECT_EQ(edit("Edit2")->text(), kName);
    // A shift change and the next sign-in keep the reader loaded.
    click(button("SpeedButton3"));
    d.signIn();
    choosePicture();
    readAndWait();
    EXPECT_EQ(reader.loads, 1);
    EXPECT_EQ(reader.reads, 2);
}

TEST_F(CardReadingAtTheDesk, AReaderThatCannotLoadIsToldToTheGuardWaitingForIt)
{
    reader.loadHeld = true;
    reader.loadFailure = QStringLiteral("识别模型无法读取");
    d.signIn();
    choosePicture();
    click(button("ReadCardButton"));
    reader.releaseLoad();
    ASSERT_TRUE(eventually([&] { return !d.platform.shown.empty(); }));
    // A load failure is told as this prefix followed by the reader's own text.
    EXPECT_EQ(d.platform.texts(), QStringList{QStringLiteral("证件识别无法使用：识别模型无法读取")});
    EXPECT_FALSE(busyPanel()->isVisible());
    d.platform.clearShown();
    // The failure is kept: pressing the button again tells the same text.
    click(button("ReadCardButton"));
    EXPECT_EQ(d.platform.texts(), QStringList{QStringLiteral("证件识别无法使用：识别模型无法读取")});
}

TEST_F(CardReadingAtTheDesk, TheAuditLogSaysACardWasReadAndFilledWithoutItsData)
{
    d.signIn();
    choosePicture();
    answerConfirmation("FillButton");
    readAndWait();
    // Edit8 holds the form's serial, which both entries name.
    const QString serial = edit("Edit8")->text();
    const std::vector<AuditEntry> events = cardEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].Action, audit::kCardRead);
    EXPECT_EQ(events[0].Detail, QStringLiteral("流水号 ") + serial);
    EXPECT_EQ(events[1].Action, audit::kCardFilled);
    // The filled entry lists which fields were filled, never their values.
    EXPECT_EQ(events[1].Detail, QStringLiteral("流水号 %1：姓名、性别、证件号码").arg(serial));
    EXPECT_EQ(events[1].User, QStringLiteral("qocmswgp"));
    // No entry may hold the name, the number, or even the number's first six characters.
    for (const AuditEntry &e : events)
        for (const QString &data : {kName, kNumber, kNumber.left(6)})
            EXPECT_FALSE(e.Detail.contains(data));
}

// Each in a desk of its own: a fresh installation and reader for each setting.
TEST(CardReadingAuto, ReadsEachPictureScannedOrChosenOnlyWhenSet)
{
    // Each setting gets a fresh desk and a fresh reader, so the read counts below start at zero.
    for (const int autoRead : {0, 1}) {
        SCOPED_TRACE(autoRead);
        FakeReader reader;
        Desk desk;
        reader.handTo(*desk.windows.recognition);
        // The scanner writes a new file into pictmp, as the scanning program does.
        desk.platform.scanner_.onScan = [](int) { return cardPicture().save(QStringLiteral("pictmp/scan1.jpg"), "JPG") ? 1 : 0; };
        IniFile(QStringLiteral("sysst.ini")).writeInteger(QStringLiteral("OCR"), QStringLiteral("Auto"), autoRead);
        int shown = 0;
        desk.platform.onModal = [&shown](QWidget *) { ++shown; };
        desk.signIn();
        const QString path = QDir::current().absoluteFilePath(QStringLiteral("pictmp/chosen.jpg"));
        ASSERT_TRUE(cardPicture().save(path, "JPG"));
        desk.platform.pictureAnswers.push_back(path);
        click(child<QAbstractButton>(desk.mainform.get(), "SpeedButton12"));
        // With Auto=1, choosing a picture reads it and shows the confirmation without a press of
        // 识别.
        if (autoRead) {
            ASSERT_TRUE(eventually([&] { return shown == 1; }));
        }
        // SpeedButton11 scans; with Auto=1 the scanned picture is read as well.
        click(child<QAbstractButton>(desk.mainform.get(), "SpeedButton11"));
        if (autoRead) {
            ASSERT_TRUE(eventually([&] { return shown == 2; }));
        }
        // Gives a read that should not happen time to show up before the counts are checked.
        QTest::qWait(50);
        EXPECT_EQ(reader.reads, 2 * autoRead);
        EXPECT_EQ(shown, 2 * autoRead);
        // In neither setting is a message shown; only confirmations appear.
        EXPECT_TRUE(desk.platform.shown.empty()) << desk.platform.lastText().toStdString();
    }
}

TEST(CardReadingClosing, ClosingTheDeskWhileAReadRunsEndsItCleanly)
{
    FakeReader reader;
    reader.readsHeld = true;
    auto desk = std::make_unique<Desk>();
    reader.handTo(*desk->windows.recognition);
    desk->signIn();
    const QString path = QDir::current().absoluteFilePath(QStringLiteral("pictmp/card.jpg"));
    ASSERT_TRUE(cardPicture().save(path, "JPG"));
    desk->platform.pictureAnswers.push_back(path);
    click(child<QAbstractButton>(desk->mainform.get(), "SpeedButton12"));
    click(child<QAbstractButton>(desk->mainform.get(), "ReadCardButton"));
    ASSERT_TRUE(eventually([&] { return reader.reading.load(); }));
    // Closed while the worker is held inside a read.
    desk->mainform->CloseDesk();
    EXPECT_FALSE(desk->mainform->isVisible());
    // Closing shows no modal window, not even the read's confirmation.
    EXPECT_EQ(desk->platform.modalShown.size(), 0u);
    desk.reset(); // joins the reader's thread
    EXPECT_EQ(reader.abandonedReads, 1);
}

// The service alone: a picture asked for while another is read replaces it, and going away with
// the reader still loading and a picture waiting ends cleanly.
TEST(CardRecognition, ANewerPictureReplacesTheOneBeingRead)
{
    FakeReader reader;
    reader.readsHeld = true;
    // The service is built directly with the load function and an empty missing-data answer, with
    // no desk around it.
    CardRecognition recognition(reader.load(), [] { return QString(); });
    std::vector<int> answered;
    // Each cardRead carries the number that request returned, so the answers can be told apart.
    QObject::connect(&recognition, &CardRecognition::cardRead, [&](int number, const idcard::CardReading &) { answered.push_back(number); });
    const int first = recognition.request(cardPicture());
    ASSERT_TRUE(eventually([&] { return reader.reading.load(); }));
    // A second request while the first is still being read abandons the first.
    const int second = recognition.request(cardPicture());
    ASSERT_TRUE(eventually([&] { return reader.abandonedReads == 1; }));
    reader.readsHeld = false;
    ASSERT_TRUE(eventually([&] { return !answered.empty(); }));
    EXPECT_NE(first, second);
    // Only the newer picture is answered; the abandoned one produces no signal.
    EXPECT_EQ(answered, std::vector<int>{second});
    EXPECT_FALSE(recognition.busy());
    EXPECT_EQ(reader.abandonedReads, 1);
}

TEST(CardRecognition, GoingAwayWhileTheReaderLoadsEndsCleanly)
{
    FakeReader reader;
    reader.loadHeld = true;
    // Declared outside the block so the release thread outlives the recognition, whose destruction
    // happens while the load is still held.
    std::thread release;
    {
        CardRecognition recognition(reader.load(), [] { return QString(); });
        recognition.request(cardPicture());
        // Releases the load 20 ms later from another thread, after the recognition has begun going
        // away with a picture waiting.
        release = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            reader.releaseLoad();
        });
    }
    release.join();
    // The load ran once, and the waiting picture was never read.
    EXPECT_EQ(reader.loads, 1);
    EXPECT_EQ(reader.reads, 0);
}

} // namespace
