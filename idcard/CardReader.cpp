#include "idcard/CardReader.h"

#include "idcard/CardGeometry.h"
#include "idcard/FieldChecks.h"
#include "idcard/NameVote.h"

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <omp.h>
#include <stdexcept>
#include <string>
#include <vector>

namespace idcard {

namespace {

namespace g = geometry;

// Where Tesseract looks for its models when it is given no folder: TESSDATA_PREFIX, else the
// folder the library was built with.
QString tessdataDir()
{
    const QByteArray prefix = qgetenv("TESSDATA_PREFIX");
    return prefix.isEmpty() ? QStringLiteral("/usr/share/tesseract-ocr/5/tessdata") : QString::fromLocal8Bit(prefix);
}

// The model trained on Han script as a whole, where its package is installed: it misreads other
// characters than chi_sim, so a name read by both is read right more often. Packaged as
// "HanS" in the models' folder; upstream keeps it under script/.
QString hanScriptModel()
{
    const QDir dir(tessdataDir());
    for (const QString &name : {QStringLiteral("HanS"), QStringLiteral("script/HanS")})
        if (QFileInfo::exists(dir.filePath(name + QStringLiteral(".traineddata"))))
            return name;
    return {};
}

// Our own copy of an earlier release of Tesseract's Chinese model (its LSTM part only), shipped
// with the desk: it reads characters the packaged chi_sim and HanS never do (鑫, at any size), so it
// votes on names too. GATE_CARD_MODELS names its folder; else it is looked for where the package
// installs it, then in the source tree beside a build.
const char *const kEarlierChinese = "chi_sim_v4";

QString earlierChineseFolder()
{
    QStringList places;
    if (const QString chosen = qEnvironmentVariable("GATE_CARD_MODELS"); !chosen.isEmpty()) {
        places << chosen;
    } else {
        const QDir program(QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString());
        places << QDir::cleanPath(program.filePath(QStringLiteral("../share/gatedesk/tessdata")))
               << QStringLiteral("/usr/share/gatedesk/tessdata")
               << QDir::cleanPath(program.filePath(QStringLiteral("../../idcard/models")));
    }
    for (const QString &place : places)
        if (QFileInfo::exists(QDir(place).filePath(QLatin1String(kEarlierChinese) + QStringLiteral(".traineddata"))))
            return place;
    return {};
}

bool isHan(QChar c) { return c.script() == QChar::Script_Han; }

// How a text line is drawn for Tesseract. The models misread a different few characters in each
// rendering, so short fields are read in several and the readings voted on.
struct Rendering {
    int height;        // pixels of ink height
    bool bold = false; // strokes thickened by a pixel
    bool soft = false; // halved and doubled again: fine detail smoothed away
    bool stretched = false; // contrast stretched locally: print washed grey by glare goes black again
};

// Each pixel set between the darkest and the lightest grey of the columns around it (a window about
// as wide as the line is high), so ink under a bright patch is as dark as the rest of the line.
// Where a window holds no ink worth the name, it is paper.
QImage stretchedLocally(const QImage &cut)
{
    const int w = cut.width(), h = cut.height(), half = std::max(1, h / 2);
    std::vector<int> darkest(std::size_t(w), 255), lightest(std::size_t(w), 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int v = cut.constScanLine(y)[x];
            darkest[std::size_t(x)] = std::min(darkest[std::size_t(x)], v);
            lightest[std::size_t(x)] = std::max(lightest[std::size_t(x)], v);
        }
    QImage out(w, h, QImage::Format_Grayscale8);
    for (int x = 0; x < w; ++x) {
        int low = 255, high = 0;
        for (int k = std::max(0, x - half); k <= std::min(w - 1, x + half); ++k)
            low = std::min(low, darkest[std::size_t(k)]), high = std::max(high, lightest[std::size_t(k)]);
        for (int y = 0; y < h; ++y)
            out.scanLine(y)[x] = high - low < 40 ? 255 : uchar(std::clamp((cut.constScanLine(y)[x] - low) * 255 / (high - low), 0, 255));
    }
    return out;
}

// A region of the flattened card as Tesseract likes a text line: the ink `r.height` pixels high,
// the paper white, a margin all round. Grey, not black and white: thresholding loses the thin
// strokes the model still reads in grey.
QImage lineImage(const QImage &paper, const QRect &region, const Rendering &r)
{
    const QImage cut = r.stretched ? stretchedLocally(paper.copy(region)) : paper.copy(region);
    const int inkHeight = std::max(1, region.height() - 2 * g::mm(0.6));
    const double factor = double(r.height) / inkHeight;
    QImage scaled = cut.scaled(std::max(1, int(cut.width() * factor)), std::max(1, int(cut.height() * factor)),
                               Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (r.soft && scaled.width() > 4 && scaled.height() > 4)
        scaled = scaled.scaled(scaled.width() / 2, scaled.height() / 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                     .scaled(scaled.width(), scaled.height(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const int margin = r.height / 2;
    QImage line(scaled.width() + 2 * margin, scaled.height() + 2 * margin, QImage::Format_Grayscale8);
    line.fill(255);
    for (int y = 0; y < scaled.height(); ++y) {
        uchar *to = line.scanLine(y + margin) + margin;
        for (int x = 0; x < scaled.width(); ++x) {
            int v = scaled.constScanLine(y)[x];
            if (r.bold) {
                // The darkest of the pixel and its four neighbours.
                if (x > 0)
                    v = std::min<int>(v, scaled.constScanLine(y)[x - 1]);
                if (x + 1 < scaled.width())
                    v = std::min<int>(v, scaled.constScanLine(y)[x + 1]);
                if (y > 0)
                    v = std::min<int>(v, scaled.constScanLine(y - 1)[x]);
                if (y + 1 < scaled.height())
                    v = std::min<int>(v, scaled.constScanLine(y + 1)[x]);
            }
            // The flattened paper's last pale print goes white.
            to[x] = uchar(std::min(255, v * 255 / 215));
        }
    }
    return line;
}

QRectF inPicture(const QTransform &toPicture, const QRect &region)
{
    return region.isEmpty() ? QRectF() : toPicture.mapRect(QRectF(region));
}

} // namespace

struct CardReader::Engine {
    tesseract::TessBaseAPI chinese, latin;
    // Null when not installed or damaged: the reader does without.
    std::unique_ptr<tesseract::TessBaseAPI> hanScript, earlierChinese;

    Engine()
    {
        // Tesseract's own messages go nowhere: the desk reports what went wrong in its own words.
        const std::vector<std::string> names{"debug_file"}, values{"/dev/null"};
        if (chinese.Init(nullptr, "chi_sim", tesseract::OEM_LSTM_ONLY, nullptr, 0, &names, &values, false) != 0)
            throw std::runtime_error("cannot load the chi_sim recognition model");
        if (latin.Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY, nullptr, 0, &names, &values, false) != 0) {
            chinese.End();
            throw std::runtime_error("cannot load the eng recognition model");
        }
        const auto optional = [&](const QString &folder, const QString &model) {
            auto api = std::make_unique<tesseract::TessBaseAPI>();
            if (api->Init(folder.isEmpty() ? nullptr : folder.toUtf8().constData(), model.toUtf8().constData(),
                          tesseract::OEM_LSTM_ONLY, nullptr, 0, &names, &values, false) != 0)
                api.reset();
            return api;
        };
        if (const QString model = hanScriptModel(); !model.isEmpty())
            hanScript = optional({}, model);
        if (const QString folder = earlierChineseFolder(); !folder.isEmpty())
            earlierChinese = optional(folder, QLatin1String(kEarlierChinese));
    }
    ~Engine()
    {
        chinese.End();
        latin.End();
        for (auto *api : {hanScript.get(), earlierChinese.get()})
            if (api)
                api->End();
    }

    static Line recognise(tesseract::TessBaseAPI &api, const QImage &image, tesseract::PageSegMode mode, const char *allowed)
    {
        api.SetPageSegMode(mode);
        api.SetVariable("tessedit_char_whitelist", allowed);
        api.SetImage(image.constBits(), image.width(), image.height(), 1, int(image.bytesPerLine()));
        api.SetSourceResolution(300);
        Line line;
        if (api.Recognize(nullptr) == 0) {
            if (tesseract::ResultIterator *it = api.GetIterator()) {
                do {
                    char *symbol = it->GetUTF8Text(tesseract::RIL_SYMBOL);
                    if (!symbol)
                        continue;
                    const QString text = QString::fromUtf8(symbol).remove(QRegularExpression(QStringLiteral("\\s")));
                    delete[] symbol;
                    const double confidence = std::clamp(it->Confidence(tesseract::RIL_SYMBOL) / 100.0, 0.0, 1.0);
                    for (QChar c : text) {
                        line.text += c;
                        line.confidences << confidence;
                    }
                } while (it->Next(tesseract::RIL_SYMBOL));
                delete it;
            }
        }
        api.Clear();
        return line;
    }

    Line chineseLine(const QImage &paper, const QRect &region, const Rendering &r = {36, true},
                     tesseract::PageSegMode mode = tesseract::PSM_SINGLE_LINE, const char *allowed = "")
    {
        return recognise(chinese, lineImage(paper, region, r), mode, allowed);
    }
    static Line line(tesseract::TessBaseAPI &api, const QImage &paper, const QRect &region, const Rendering &r)
    {
        return recognise(api, lineImage(paper, region, r), tesseract::PSM_SINGLE_LINE, "");
    }
    Line digits(const QImage &paper, const QRect &region, const char *allowed = "0123456789", const Rendering &r = {30})
    {
        return recognise(latin, lineImage(paper, region, r), tesseract::PSM_SINGLE_LINE, allowed);
    }
};

QString CardReader::missingPackage()
{
    const QDir dir(tessdataDir());
    if (!QFileInfo::exists(dir.filePath(QStringLiteral("chi_sim.traineddata"))))
        return QStringLiteral("tesseract-ocr-chi-sim");
    if (!QFileInfo::exists(dir.filePath(QStringLiteral("eng.traineddata"))))
        return QStringLiteral("tesseract-ocr-eng");
    return {};
}

CardReader::CardReader() : engine_(std::make_unique<Engine>()) {}
CardReader::~CardReader() = default;
bool CardReader::readsNamesWithHanScript() const { return engine_->hanScript != nullptr; }
bool CardReader::readsNamesWithEarlierChinese() const { return engine_->earlierChinese != nullptr; }

namespace {

// Han characters only (and the middle dot of minority names), in reading order.
Line keepHan(const Line &line)
{
    Line kept;
    for (int i = 0; i < line.text.size(); ++i)
        if (isHan(line.text[i]) || line.text[i] == QChar(0x00B7)) {
            kept.text += line.text[i];
            kept.confidences << line.confidences[i];
        }
    return kept;
}

double lowered(double confidence, const QString &problem) { return problem.isEmpty() ? confidence : std::min(confidence, 0.5); }

} // namespace

CardReading CardReader::read(const QImage &picture, const std::atomic_bool *abandon)
{
    // An abandoned reading carries no fields: half a card is worse than none.
    const auto abandoned = [abandon] { return abandon && abandon->load(); };
    CardReading reading;
    // Tesseract's parallel loops on this thread take only the cores the load average leaves free:
    // on a busy machine extra threads only wait for each other, and the reading takes longer.
    omp_set_dynamic(1);
    const auto stopped = [] {
        CardReading none;
        none.error = QStringLiteral("已取消读取");
        return none;
    };
    if (abandoned())
        return stopped();
    if (picture.isNull()) {
        reading.error = QStringLiteral("无法打开图片");
        return reading;
    }
    const QImage preview = picture.convertToFormat(QImage::Format_Grayscale8).scaled(200, 200, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    long sum = 0;
    for (int y = 0; y < preview.height(); ++y)
        for (int x = 0; x < preview.width(); ++x)
            sum += preview.constScanLine(y)[x];
    if (sum < 40L * preview.width() * preview.height()) {
        reading.error = QStringLiteral("图片太暗，请补光后重拍");
        return reading;
    }

    QPolygonF corners = g::findCard(picture);
    if (corners.isEmpty()) {
        reading.error = QStringLiteral("未找到身份证正面");
        return reading;
    }
    if (QLineF(corners[0], corners[1]).length() < 300) {
        reading.error = QStringLiteral("证件在图中太小，请提高扫描分辨率或靠近拍摄");
        return reading;
    }
    if (abandoned())
        return stopped();

    const auto found = [](const g::Layout &l) { return !l.number.isEmpty() && !l.address.isEmpty(); };
    QImage straight = g::straighten(picture, corners);
    g::Ink ink = g::separateInk(straight);
    g::Layout layout = g::locateFields(ink);
    if (!found(layout)) {
        // Upside down: the same outline, corners taken from the other end.
        const QPolygonF turned({corners[2], corners[3], corners[0], corners[1]});
        QImage turnedStraight = g::straighten(picture, turned);
        g::Ink turnedInk = g::separateInk(turnedStraight);
        g::Layout turnedLayout = g::locateFields(turnedInk);
        if (found(turnedLayout)) {
            corners = turned;
            straight = std::move(turnedStraight);
            ink = std::move(turnedInk);
            layout = std::move(turnedLayout);
        }
    }
    if (!found(layout)) {
        // A pale or blurred print: its values are not black enough for the usual split.
        g::Ink faint = g::separateInk(straight, g::kFaintValueInk);
        g::Layout faintLayout = g::locateFields(faint);
        if (found(faintLayout)) {
            ink = std::move(faint);
            layout = std::move(faintLayout);
        }
    }
    if (layout.number.isEmpty() || layout.address.isEmpty()) {
        reading.error = QStringLiteral("未找到身份证正面");
        return reading;
    }
    reading.card = corners;
    const QTransform toPicture = g::cardToPicture(corners);
    Engine &e = *engine_;
    const QImage paper = ink.paperImage();
    const QDate today = QDate::currentDate();

    // The number first: the other fields are checked against it.
    FieldReading &number = reading[Field::Number];
    number.region = inPicture(toPicture, layout.number);
    Line numberLine = e.digits(paper, layout.number, "0123456789X");
    checks::Number checkedNumber = checks::checkNumber(numberLine.text, numberLine.confidences, today);
    if (!checkedNumber.problem.isEmpty() || checkedNumber.repaired) {
        // Perhaps a bright patch over part of it: read again with the contrast stretched locally,
        // taken only when that reads a sound number outright.
        const Line again = e.digits(paper, layout.number, "0123456789X", {30, false, false, true});
        const checks::Number checkedAgain = checks::checkNumber(again.text, again.confidences, today);
        if (checkedAgain.problem.isEmpty() && !checkedAgain.repaired)
            numberLine = again, checkedNumber = checkedAgain;
    }
    number.text = checkedNumber.text;
    number.problem = checkedNumber.problem;
    number.confidence = checkedNumber.repaired ? 0.5 : lowered(numberLine.confidence(), number.problem);
    const bool numberTrusted = number.problem.isEmpty() && number.confidence >= 0.8;
    if (abandoned())
        return stopped();

    FieldReading &name = reading[Field::Name];
    name.region = inPicture(toPicture, layout.name);
    if (!layout.name.isEmpty()) {
        // Names are short and full of rarer characters: read in several renderings, voted on
        // character by character. When the first readings agree, none of their characters below
        // even odds, the rest could not outvote them: not read.
        static const Rendering renderings[] = {{24},       {32, true},       {54, true},        {28, true},
                                               {48, true}, {40},             {36, true},        {64, true},
                                               {20},       {48, true, true}, {32, true, false, true}, {40, false, false, true}};
        const auto settled = [](const QVector<Reading> &first) {
            for (const Reading &r : first)
                if (r.line.text.isEmpty() || r.line.text != first[0].line.text
                    || std::any_of(r.line.confidences.begin(), r.line.confidences.end(), [](double c) { return c < 0.5; }))
                    return false;
            return true;
        };
        // The optional models misread other characters than chi_sim: each one's first reading
        // joins the check, and their readings count half as much again.
        struct Voter {
            tesseract::TessBaseAPI *api;
            double weight;
            qsizetype firstUnread; // renderings before this one are read before the check
        };
        QVector<Voter> voters{{&e.chinese, 1, 3}};
        for (tesseract::TessBaseAPI *optional : {e.hanScript.get(), e.earlierChinese.get()})
            if (optional)
                voters << Voter{optional, 1.5, 1};
        QVector<Reading> readings;
        for (const Voter &v : voters)
            for (qsizetype k = 0; k < v.firstUnread; ++k)
                readings << Reading{keepHan(Engine::line(*v.api, paper, layout.name, renderings[k])), v.weight};
        if (!settled(readings))
            for (const Voter &v : voters)
                for (qsizetype k = v.firstUnread; k < qsizetype(std::size(renderings)); ++k) {
                    if (abandoned())
                        return stopped();
                    readings << Reading{keepHan(Engine::line(*v.api, paper, layout.name, renderings[k])), v.weight};
                }
        const Line line = voteName(readings);
        name.text = line.text;
        name.confidence = line.confidence();
        // A character chosen for being usual in names, or as doubtful, holds the whole name below
        // the confirmation's mark, however sure the others are.
        if (std::any_of(line.confidences.begin(), line.confidences.end(), [](double c) { return c <= kLeanedOnConfidence; }))
            name.confidence = std::min(name.confidence, kLeanedOnConfidence);
    }
    if (abandoned())
        return stopped();

    FieldReading &sex = reading[Field::Sex];
    sex.region = inPicture(toPicture, layout.sex);
    Line sexLine;
    if (!layout.sex.isEmpty())
        // One of two characters: whichever reads with the more confidence, plain or bold.
        for (const Rendering &r : {Rendering{36}, Rendering{36, true}}) {
            const Line line = keepHan(e.chineseLine(paper, layout.sex, r, tesseract::PSM_SINGLE_LINE, "男女"));
            if (line.text.size() == 1 && line.confidence() > sexLine.confidence())
                sexLine = line;
        }
    const checks::Sex checkedSex = checks::checkSex(sexLine.text.left(1), number.text, numberTrusted);
    sex.text = checkedSex.text;
    sex.problem = checkedSex.problem;
    sex.confidence = sexLine.text.isEmpty() ? (sex.text.isEmpty() ? 0 : 0.5) : lowered(sexLine.confidence(), sex.problem);
    if (abandoned())
        return stopped();

    FieldReading &nation = reading[Field::Nation];
    nation.region = inPicture(toPicture, layout.nation);
    if (!layout.nation.isEmpty()) {
        static const std::string allowed = checks::nations().join(QString()).toStdString();
        // Bold first; plain only when bold gives no name outright.
        for (const Rendering &r : {Rendering{36, true}, Rendering{36}}) {
            const Line line = keepHan(e.chineseLine(paper, layout.nation, r, tesseract::PSM_SINGLE_LINE, allowed.c_str()));
            const checks::Snapped snapped = checks::snapNation(line.text);
            if (line.confidence() * snapped.similarity > nation.confidence) {
                nation.text = snapped.name;
                nation.confidence = line.confidence() * snapped.similarity;
            }
            if (snapped.similarity == 1.0 && line.confidence() >= 0.8)
                break;
        }
    }
    if (abandoned())
        return stopped();

    FieldReading &birth = reading[Field::Birth];
    QRect birthRegion;
    for (const QRect &part : layout.birth)
        birthRegion = birthRegion.united(part);
    birth.region = inPicture(toPicture, birthRegion);
    QDate printed;
    double birthConfidence = 0;
    if (layout.birth.size() == 3) {
        QStringList parts;
        double least = 1;
        for (const QRect &part : layout.birth) {
            const Line line = e.digits(paper, part);
            parts << line.text;
            least = std::min(least, line.confidence());
        }
        if (parts[0].size() == 4 && parts[1].size() <= 2 && parts[2].size() <= 2)
            printed = QDate(parts[0].toInt(), parts[1].toInt(), parts[2].toInt());
        birthConfidence = least;
    } else if (!layout.birth.isEmpty()) {
        const Line line = e.chineseLine(paper, birthRegion, {36}, tesseract::PSM_SINGLE_LINE, "0123456789年月日");
        const auto match = QRegularExpression(QStringLiteral("^(\\d{4})年(\\d{1,2})月(\\d{1,2})日?$")).match(line.text);
        if (match.hasMatch())
            printed = QDate(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
        birthConfidence = line.confidence();
    }
    if (!printed.isValid())
        birthConfidence = 0;
    const checks::Birth checkedBirth = checks::checkBirth(printed, birthConfidence >= 0.8, number.text, numberTrusted);
    birth.text = checkedBirth.date.isValid() ? checkedBirth.date.toString(QStringLiteral("yyyy-MM-dd")) : QString();
    birth.problem = checkedBirth.problem;
    birth.confidence = checkedBirth.date == printed ? lowered(birthConfidence, birth.problem) : 0.5;
    if (abandoned())
        return stopped();

    FieldReading &address = reading[Field::Address];
    QRect addressRegion;
    double sumConfidence = 0;
    int characters = 0;
    for (const QRect &part : layout.address) {
        if (abandoned())
            return stopped();
        addressRegion = addressRegion.united(part);
        const Line line = e.chineseLine(paper, part);
        for (qsizetype i = 0; i < line.text.size(); ++i) {
            // Marks no address holds are specks and stroke ends the model took for punctuation.
            if (QStringView(u"[]{}|\\:;'\"<>?!@$%^&*_=+~`").contains(line.text[i]))
                continue;
            address.text += line.text[i];
            sumConfidence += line.confidences[i], ++characters;
        }
    }
    address.region = inPicture(toPicture, addressRegion);
    address.confidence = characters ? sumConfidence / characters : 0;
    return reading;
}

} // namespace idcard
