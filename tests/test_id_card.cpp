// Reading the front of an identity card: generated cards through the scans and photos that spoil
// them, pictures that hold no card, and gatedesk-read-id's JSON lines. The models are loaded once
// for the whole program.
#include "CardPictures.h"
#include "idcard/CardReader.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineF>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>
#include <ostream>

// Failures show the text, not its UTF-16 units.
void PrintTo(const QString &text, std::ostream *os) { *os << '"' << text.toStdString() << '"'; }

namespace {

using cards::Degradation;
using idcard::Field;

// The reader is built once per suite, and only when no recognition package is missing; otherwise
// SetUp skips every test and names the package to install. TearDownTestSuite frees the reader.
class IdCard : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (idcard::CardReader::missingPackage().isEmpty())
            reader_ = std::make_unique<idcard::CardReader>();
    }
    static void TearDownTestSuite() { reader_.reset(); }
    void SetUp() override
    {
        if (!reader_)
            GTEST_SKIP() << "recognition data missing: install " << idcard::CardReader::missingPackage().toStdString();
    }
    static std::unique_ptr<idcard::CardReader> reader_;
};
std::unique_ptr<idcard::CardReader> IdCard::reader_;

// Shorthand for a field's text; a CardReading is indexed by Field.
const QString &text(const idcard::CardReading &r, Field f) { return r[f].text; }

// heldOut chooses heldOutStyle instead of ourStyle. The seed fixes the person, the style, the card
// and the degradation together, so each case is reproducible.
struct CardCase {
    const char *what;
    Degradation degradation;
    bool heldOut;
    quint32 seed;
};

TEST_F(IdCard, ReadsEveryFieldOfGeneratedCards)
{
    // For the Glare cases, the seed alone decides where the glare falls, so seeds 31 and 36 are
    // the ones that hit the places their labels give.
    const CardCase cases[] = {
        {"clean scan", Degradation::ScanClean, false, 11},
        {"150 dpi", Degradation::Dpi150, false, 12},
        {"rotated", Degradation::Rotated, false, 13},
        {"blurred", Degradation::Blur, false, 14},
        {"glare in a corner", Degradation::Glare, false, 15},
        {"glare washing out the number's end", Degradation::Glare, false, 31},
        {"glare washing out the number's last four", Degradation::Glare, false, 36},
        {"photo on a desk", Degradation::Photo, false, 16},
        {"held-out printing", Degradation::Dpi300, true, 900017},
    };
    // Every field must come out exactly; 住址 by its characters.
    for (const CardCase &c : cases) {
        SCOPED_TRACE(c.what);
        const cards::Person person = cards::person(c.seed);
        QPolygonF corners;
        const cards::Style style = c.heldOut ? cards::heldOutStyle(c.seed) : cards::ourStyle(c.seed);
        // degrade also writes the card's true four corners into corners, for comparison with the
        // corners the reader finds.
        const QImage picture = cards::degrade(cards::front(person, style, c.seed), c.degradation, c.seed, &corners);
        const idcard::CardReading r = reader_->read(picture);
        // ASSERT returns from the whole test, so a card that gives an error also stops every
        // remaining case.
        ASSERT_EQ(r.error, QString());
        EXPECT_EQ(text(r, Field::Name), person.name);
        EXPECT_EQ(text(r, Field::Sex), person.sex);
        EXPECT_EQ(text(r, Field::Nation), person.nation);
        // Birth is compared as an ISO date, for example 1990-03-07.
        EXPECT_EQ(text(r, Field::Birth), person.birth.toString(Qt::ISODate));
        EXPECT_GE(cards::characterAccuracy(text(r, Field::Address), person.address), 0.95) << text(r, Field::Address).toStdString();
        EXPECT_EQ(text(r, Field::Number), person.number);
        // Every field, not only the ones checked above, must have a confidence between 0 and 1 and
        // a region that overlaps the picture.
        for (const idcard::FieldReading &f : r.fields) {
            EXPECT_GE(f.confidence, 0.0);
            EXPECT_LE(f.confidence, 1.0);
            EXPECT_TRUE(picture.rect().toRectF().intersects(f.region));
        }
        // The card found where it lies, corner for corner, within 5% of its width.
        ASSERT_EQ(r.card.size(), 4);
        // The edge from corner 0 to corner 1 serves as the width. For a 1000-pixel edge, each
        // found corner must lie within 50 pixels of the true one.
        const double tolerance = 0.05 * QLineF(corners.at(0), corners.at(1)).length();
        for (int i = 0; i < 4; ++i)
            EXPECT_LT(QLineF(r.card.at(i), corners.at(i)).length(), tolerance) << "corner " << i;
    }
}

// The picture is converted to RGB32 so each scan line is an array of QRgb. Every channel is then
// scaled by factor and truncated: at 0.06, white's 255 becomes 15. qRgb also makes each pixel
// opaque.
QImage darkened(const QImage &picture, double factor)
{
    QImage out = picture.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < out.height(); ++y) {
        auto *row = reinterpret_cast<QRgb *>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x)
            row[x] = qRgb(int(qRed(row[x]) * factor), int(qGreen(row[x]) * factor), int(qBlue(row[x]) * factor));
    }
    return out;
}

// Names chi_sim alone misreads on a clean scan (孟 as 备, 廖 as 雇, 斌 as 二), read right when the Han
// script model votes too.
TEST_F(IdCard, HanScriptModelVotesNamesRight)
{
    // This test is skipped rather than failed, because the Han script model is an optional
    // package.
    if (!reader_->readsNamesWithHanScript())
        GTEST_SKIP() << "tesseract-ocr-script-hans is not installed";
    for (const quint32 seed : {10027u, 10030u, 10036u}) {
        const cards::Person person = cards::person(seed);
        SCOPED_TRACE(person.name.toStdString());
        const QImage scan = cards::degrade(cards::front(person, cards::ourStyle(seed), seed), Degradation::ScanClean, seed);
        const idcard::CardReading r = reader_->read(scan);
        EXPECT_EQ(text(r, Field::Name), person.name);
        // The vote must also give the name a confidence above one half.
        EXPECT_GT(r[Field::Name].confidence, 0.5);
    }
}

// 鑫, common in given names, is never read by chi_sim or HanS, in any size: the desk's own earlier
// Chinese model reads it, and it comes from the source tree beside a build.
TEST_F(IdCard, EarlierChineseModelReadsWhatTheOthersNeverDo)
{
    // Unlike the Han script test, this one fails instead of skipping when the model is not found.
    ASSERT_TRUE(reader_->readsNamesWithEarlierChinese());
    const CardCase cases[] = {
        {"段鑫琪, clean scan", Degradation::ScanClean, false, 30118},
        {"邵婷鑫, clean scan", Degradation::ScanClean, false, 30175},
        {"顾鑫, photo", Degradation::Photo, false, 40021},
    };
    for (const CardCase &c : cases) {
        SCOPED_TRACE(c.what);
        const cards::Person person = cards::person(c.seed);
        const QImage picture = cards::degrade(cards::front(person, cards::ourStyle(c.seed), c.seed), c.degradation, c.seed);
        EXPECT_EQ(text(reader_->read(picture), Field::Name), person.name);
    }
}

// Blur can take the short values of 性别 and 民族 below the ink threshold, so that their line is not
// found at all: the lines after it must still be read as the fields they are, not one field up.
TEST_F(IdCard, ALineTooFaintToFindLeavesItsFieldsToTheNumber)
{
    // This seed, printed in the held-out style and blurred, loses its 性别 and 民族 line.
    const quint32 seed = 950008;
    const cards::Person person = cards::person(seed);
    const idcard::CardReading r =
        reader_->read(cards::degrade(cards::front(person, cards::heldOutStyle(seed), seed), Degradation::Blur, seed));
    ASSERT_EQ(r.error, QString());
    EXPECT_GE(cards::characterAccuracy(text(r, Field::Address), person.address), 0.95) << text(r, Field::Address).toStdString();
    EXPECT_EQ(text(r, Field::Birth), person.birth.toString(Qt::ISODate));
    // Sex must still come out right even though its line was not read.
    EXPECT_EQ(text(r, Field::Sex), person.sex);
    EXPECT_FALSE(r[Field::Sex].problem.isEmpty()) << "a sex taken from the number is marked";
}

TEST_F(IdCard, PicturesWithoutAReadableCardGiveAnErrorAndNoFields)
{
    // This readable scan is the base for the too-dark and too-small cases, so only the darkening
    // or the shrinking makes them fail.
    const quint32 seed = 21;
    const QImage scan = cards::degrade(cards::front(cards::person(seed), cards::ourStyle(seed), seed),
                                       Degradation::Dpi300, seed);
    // "too dark" scales every channel to 6%, "too small" shrinks the scan to 160 pixels wide, and
    // a null QImage stands for no picture at all.
    const struct {
        const char *what;
        QImage picture;
    } cases[] = {
        {"landscape", cards::landscape(seed)},
        {"noise", cards::noise(seed)},
        {"empty white page", cards::whitePage()},
        {"too dark", darkened(scan, 0.06)},
        {"too small", scan.scaledToWidth(160, Qt::SmoothTransformation)},
        {"no picture at all", QImage()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const idcard::CardReading r = reader_->read(c.picture);
        // Every case must give an error, and no field may carry any text, not even a partial
        // guess.
        EXPECT_NE(r.error, QString());
        for (const idcard::FieldReading &f : r.fields)
            EXPECT_EQ(f.text, QString());
    }
}

TEST_F(IdCard, ReadingStopsWhenAbandoned)
{
    const quint32 seed = 22;
    const QImage scan = cards::degrade(cards::front(cards::person(seed), cards::ourStyle(seed), seed),
                                       Degradation::Dpi300, seed);
    // The flag is already set when read starts, so reading must stop with an error and no number.
    const std::atomic_bool abandon{true};
    const idcard::CardReading r = reader_->read(scan, &abandon);
    EXPECT_NE(r.error, QString());
    EXPECT_EQ(r[Field::Number].text, QString());
}

struct CommandRun {
    int status = -1;
    QList<QJsonObject> lines;
    QString err;
};

// Runs the command on the pictures with env and kills it after 120 seconds; status is -1 when the
// process did not exit normally. Each non-empty line of standard output becomes one JSON object,
// and a line that does not parse becomes an empty object.
CommandRun readId(const QStringList &pictures, const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(GATE_READ_ID_PROGRAM), pictures);
    if (!p.waitForFinished(120000))
        p.kill();
    CommandRun run{p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, {}, QString::fromLocal8Bit(p.readAllStandardError())};
    for (const QByteArray &line : p.readAllStandardOutput().split('\n'))
        if (!line.isEmpty())
            run.lines << QJsonDocument::fromJson(line).object();
    return run;
}

TEST_F(IdCard, CommandPrintsOneJsonLinePerPicture)
{
    QTemporaryDir dir;
    const quint32 seed = 31;
    const cards::Person person = cards::person(seed);
    const QString card = dir.filePath(QStringLiteral("card.png")), page = dir.filePath(QStringLiteral("page.png")),
                  missing = dir.filePath(QStringLiteral("missing.png"));
    ASSERT_TRUE(cards::degrade(cards::front(person, cards::ourStyle(seed), seed), Degradation::Dpi300, seed).save(card));
    ASSERT_TRUE(cards::whitePage().save(page));

    const CommandRun good = readId({card});
    EXPECT_EQ(good.status, 0) << good.err.toStdString();
    // One picture gives exactly one line.
    ASSERT_EQ(good.lines.size(), 1);
    QJsonObject expected = cards::truth(person);
    expected[QStringLiteral("file")] = card;
    QJsonObject fields = good.lines.at(0);
    // The confidence and problems entries are taken out before comparing; what remains must equal
    // the true fields plus the file name.
    const QJsonObject confidence = fields.take(QStringLiteral("confidence")).toObject();
    fields.remove(QStringLiteral("problems"));
    EXPECT_EQ(fields, expected);
    // QJsonObject returns its keys sorted, hence the alphabetical list, with one confidence per
    // field.
    EXPECT_EQ(confidence.keys(), QStringList({"address", "birth", "name", "nation", "number", "sex"}));
    for (const QJsonValue v : confidence)
        EXPECT_TRUE(v.isDouble() && v.toDouble() >= 0 && v.toDouble() <= 1);

    // One picture not read fails the run; every line still names its file, in the order given.
    const CommandRun mixed = readId({page, card, missing});
    // The exit status is 1 when any picture is not read, yet all three lines are still printed.
    EXPECT_EQ(mixed.status, 1);
    ASSERT_EQ(mixed.lines.size(), 3);
    // A failed line holds only the error and file keys.
    EXPECT_EQ(mixed.lines.at(0).keys(), QStringList({"error", "file"}));
    EXPECT_EQ(mixed.lines.at(0)[QStringLiteral("file")].toString(), page);
    EXPECT_EQ(mixed.lines.at(1)[QStringLiteral("number")].toString(), person.number);
    EXPECT_EQ(mixed.lines.at(2).keys(), QStringList({"error", "file"}));
    EXPECT_EQ(mixed.lines.at(2)[QStringLiteral("file")].toString(), missing);
}

TEST(IdCardCommand, MissingRecognitionDataNamesThePackage)
{
    QTemporaryDir empty;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // TESSDATA_PREFIX points at an empty directory, so no required model can be found.
    env.insert(QStringLiteral("TESSDATA_PREFIX"), empty.path());
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(GATE_READ_ID_PROGRAM), {QStringLiteral("card.png")});
    ASSERT_TRUE(p.waitForFinished(60000));
    // The command must exit with 1 and print nothing on standard output, not even a line for the
    // picture given.
    EXPECT_EQ(p.exitCode(), 1);
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    // The error must name the required package and must not mention the optional Han script one.
    EXPECT_TRUE(err.contains(QStringLiteral("tesseract-ocr-chi-sim")));
    EXPECT_FALSE(err.contains(QStringLiteral("hans"), Qt::CaseInsensitive)) << "the Han script model is optional";
    EXPECT_EQ(p.readAllStandardOutput(), QByteArray());
}

// The optional models only add to the names: without them, or with damaged copies, cards are read
// with the required models alone.
TEST(IdCardCommand, ReadsWithoutTheOptionalModels)
{
    // Uses the directory the models are found in: TESSDATA_PREFIX if it is set, otherwise the
    // default path.
    const QDir installed(qEnvironmentVariableIsEmpty("TESSDATA_PREFIX") ? QStringLiteral("/usr/share/tesseract-ocr/5/tessdata")
                                                                        : qEnvironmentVariable("TESSDATA_PREFIX"));
    if (!installed.exists(QStringLiteral("chi_sim.traineddata")) || !installed.exists(QStringLiteral("eng.traineddata")))
        GTEST_SKIP() << "recognition data missing";
    QTemporaryDir dir;
    const quint32 seed = 32;
    const cards::Person person = cards::person(seed);
    const QString card = dir.filePath(QStringLiteral("card.png"));
    ASSERT_TRUE(cards::degrade(cards::front(person, cards::ourStyle(seed), seed), Degradation::Dpi300, seed).save(card));
    // 4096 bytes of 'Z' do not make a valid model file.
    const QByteArray damaged(4096, 'Z');
    const struct {
        const char *what;
        QByteArray hanScript, earlierChinese; // the model files' content; null for none
    } cases[] = {{"neither installed", {}, {}},
                 {"both damaged", damaged, damaged},
                 {"Han script damaged, no earlier Chinese", damaged, {}},
                 {"no Han script, earlier Chinese damaged", {}, damaged}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets fresh directories: models for TESSDATA_PREFIX and ours for
        // GATE_CARD_MODELS.
        QTemporaryDir models, ours;
        for (const char *name : {"chi_sim.traineddata", "eng.traineddata"})
            ASSERT_TRUE(QFile::link(installed.filePath(QLatin1String(name)), models.filePath(QLatin1String(name))));
        const auto put = [](const QString &path, const QByteArray &content) {
            // A null array means the file is not created at all, while damaged writes a file that
            // exists but cannot be used.
            if (content.isNull())
                return;
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(content);
        };
        put(models.filePath(QStringLiteral("HanS.traineddata")), c.hanScript);
        put(ours.filePath(QStringLiteral("chi_sim_v4.traineddata")), c.earlierChinese);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TESSDATA_PREFIX"), models.path());
        env.insert(QStringLiteral("GATE_CARD_MODELS"), ours.path());
        // Whatever state the optional models are in, the run must succeed and read the right
        // number.
        const CommandRun run = readId({card}, env);
        EXPECT_EQ(run.status, 0) << run.err.toStdString();
        ASSERT_EQ(run.lines.size(), 1);
        EXPECT_EQ(run.lines.at(0)[QStringLiteral("number")].toString(), person.number);
        // Only a non-empty name is required, since without the optional models a name may be
        // misread.
        EXPECT_FALSE(run.lines.at(0)[QStringLiteral("name")].toString().isEmpty());
    }
}

} // namespace
