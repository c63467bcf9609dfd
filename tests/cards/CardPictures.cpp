/*
 * Makes test pictures of identity cards from a seed. person() draws the printed fields, including
 * an 18-character number whose sex digit and check character agree with the other fields. A Style
 * places the text, front() paints the card at a given pixels per millimetre, and degrade() turns
 * that picture into a scan, a rotated, blurred, JPEG, unevenly lit or glared scan, or a phone
 * photo, and can report where the card's corners ended up. landscape(), noise() and whitePage()
 * give pictures with no card. truth() and characterAccuracy() let a reading be scored against the
 * drawn person. Each part draws from stream(seed, use) with its own use number, so its result
 * depends only on the seed.
 */
#include "CardPictures.h"

#include "data/CertCode.h"

#include <QBuffer>
#include <QFontMetricsF>
#include <QJsonArray>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QRandomGenerator>
#include <QtMath>

#include <algorithm>
#include <array>
#include <cmath>

namespace cards {

namespace {

// Each use of a seed gets a stream of its own, so that adding a draw to one (the person, the
// background) does not change the others.
QRandomGenerator stream(quint32 seed, quint32 use)
{
    // The use numbers taken here are 1 for the person, 2 and 4 for the two styles, 3 for the
    // background, 5 onward for the degradations, and 20 and 21 for the filler pictures.
    return QRandomGenerator(seed * 2654435761u + use * 40503u + 1u);
}

template<typename T, std::size_t N>
const T &pick(QRandomGenerator &rng, const std::array<T, N> &items)
{
    // bounded(int(N)) returns 0 to N−1, so the index always falls within the array.
    return items[std::size_t(rng.bounded(int(N)))];
}

double uniform(QRandomGenerator &rng, double low, double high)
{
    // Draws from low up to, but not including, high.
    return low + rng.bounded(high - low);
}

// Common surnames and given-name characters; compound surnames give the four-character names.
const std::array<const char16_t *, 100> kSurnames = {
    u"王", u"李", u"张", u"刘", u"陈", u"杨", u"黄", u"赵", u"吴", u"周", u"徐", u"孙", u"马", u"朱", u"胡", u"郭",
    u"何", u"高", u"林", u"罗", u"郑", u"梁", u"谢", u"宋", u"唐", u"许", u"韩", u"冯", u"邓", u"曹", u"彭", u"曾",
    u"肖", u"田", u"董", u"袁", u"潘", u"于", u"蒋", u"蔡", u"余", u"杜", u"叶", u"程", u"苏", u"魏", u"吕", u"丁",
    u"任", u"沈", u"姚", u"卢", u"姜", u"崔", u"钟", u"谭", u"陆", u"汪", u"范", u"金", u"石", u"廖", u"贾", u"夏",
    u"韦", u"付", u"方", u"白", u"邹", u"孟", u"熊", u"秦", u"邱", u"江", u"尹", u"薛", u"闫", u"段", u"雷", u"侯",
    u"龙", u"史", u"陶", u"黎", u"贺", u"顾", u"毛", u"郝", u"龚", u"邵", u"万", u"钱", u"严", u"覃", u"武", u"戴",
    u"莫", u"孔", u"向", u"汤"};
const std::array<const char16_t *, 8> kCompoundSurnames = {u"欧阳", u"司马", u"上官", u"诸葛", u"东方", u"皇甫", u"令狐", u"慕容"};
const QString kGiven = QStringLiteral(
    "伟芳娜敏静丽强磊军洋勇艳杰娟涛明超秀霞平刚桂英华玉兰萍红建文辉力飞鹏宇浩凯俊晨欣怡佳婷雪琳晓志国海林斌波宁"
    "颖倩梅丹健峰鑫博瑞子轩梓涵思雨嘉诗天宏家新春荣云凤洁珍金淑振东成清永德龙庆彬慧晶燕莉蕾琪璐");

struct Nation {
    const char16_t *name;
    int weight;
};
const std::array<Nation, 16> kNations = {{{u"汉", 80}, {u"壮", 2}, {u"回", 2}, {u"满", 2}, {u"维吾尔", 2}, {u"苗", 1},
                                         {u"彝", 1}, {u"土家", 1}, {u"藏", 1}, {u"蒙古", 2}, {u"侗", 1}, {u"布依", 1},
                                         {u"瑶", 1}, {u"白", 1}, {u"朝鲜", 1}, {u"哈萨克", 1}}};

// A county-level place: the address's beginning and the first six digits of numbers issued there.
struct Place {
    const char16_t *prefix;
    const char16_t *code;
    // Selects ruralStreet (town, village, house) instead of urbanStreet (road and number) after
    // the prefix.
    bool rural;
};
const std::array<Place, 26> kPlaces = {{
    {u"北京市朝阳区", u"110105", false},          {u"北京市海淀区", u"110108", false},
    {u"上海市浦东新区", u"310115", false},        {u"上海市徐汇区", u"310104", false},
    {u"天津市南开区", u"120104", false},          {u"重庆市渝中区", u"500103", false},
    {u"广东省广州市天河区", u"440106", false},    {u"广东省深圳市南山区", u"440305", false},
    {u"江苏省南京市鼓楼区", u"320106", false},    {u"江苏省苏州市姑苏区", u"320508", false},
    {u"浙江省杭州市西湖区", u"330106", false},    {u"四川省成都市武侯区", u"510107", false},
    {u"湖北省武汉市洪山区", u"420111", false},    {u"湖南省长沙市岳麓区", u"430104", false},
    {u"山东省济南市历下区", u"370102", false},    {u"河南省郑州市金水区", u"410105", false},
    {u"河北省石家庄市长安区", u"130102", false},  {u"陕西省西安市雁塔区", u"610113", false},
    {u"福建省福州市鼓楼区", u"350102", false},    {u"辽宁省沈阳市和平区", u"210102", false},
    {u"广西壮族自治区南宁市青秀区", u"450103", false}, {u"新疆维吾尔自治区乌鲁木齐市天山区", u"650102", false},
    {u"河南省固始县", u"411525", true},           {u"安徽省霍邱县", u"341522", true},
    {u"四川省仁寿县", u"511421", true},           {u"湖南省宁乡县", u"430124", true},
}};
const std::array<const char16_t *, 20> kRoads = {u"人民路", u"解放路", u"中山路", u"建设路", u"和平路", u"胜利街",
                                                 u"文化路", u"新华街", u"长江路", u"黄河路", u"东风路", u"光明街",
                                                 u"朝阳路", u"青年路", u"公园路", u"学府路", u"北京路", u"南京东路",
                                                 u"滨江大道", u"工业园路"};
const std::array<const char16_t *, 8> kEstates = {u"阳光花园", u"锦绣家园", u"翠苑小区", u"金色港湾", u"绿城花园",
                                                  u"明珠苑", u"幸福里", u"桂花苑"};
const std::array<const char16_t *, 8> kTowns = {u"城关镇", u"新集镇", u"陈集镇", u"桥头镇", u"石门乡", u"白沙镇",
                                                u"三河镇", u"柳林乡"};
const std::array<const char16_t *, 8> kVillages = {u"王岗村", u"李庄村", u"张湾村", u"红星村", u"新民村", u"柳树村",
                                                   u"大营村", u"河口村"};

QString urbanStreet(QRandomGenerator &rng)
{
    const QString road = QString::fromUtf16(pick(rng, kRoads));
    const int number = 1 + rng.bounded(399);
    // Four equally likely shapes. Room numbers are a floor times 100 plus a door, so floor 12 and
    // door 3 give 1203.
    switch (rng.bounded(4)) {
    case 0:
        return QStringLiteral("%1%2号").arg(road).arg(number);
    case 1:
        return QStringLiteral("%1%2号%3栋%4单元%5室")
            .arg(road).arg(number).arg(1 + rng.bounded(20)).arg(1 + rng.bounded(4))
            .arg((1 + rng.bounded(28)) * 100 + 1 + rng.bounded(6));
    case 2:
        return QStringLiteral("%1%2号院%3号楼%4门%5号")
            .arg(road).arg(number).arg(1 + rng.bounded(12)).arg(1 + rng.bounded(6))
            .arg((1 + rng.bounded(18)) * 100 + 1 + rng.bounded(4));
    default:
        return QStringLiteral("%1%2号%3%4幢%5室")
            .arg(road).arg(number).arg(QString::fromUtf16(pick(rng, kEstates))).arg(1 + rng.bounded(30))
            .arg((1 + rng.bounded(18)) * 100 + 1 + rng.bounded(4));
    }
}

QString ruralStreet(QRandomGenerator &rng)
{
    QString s = QString::fromUtf16(pick(rng, kTowns)) + QString::fromUtf16(pick(rng, kVillages));
    // Half of the rural addresses get a group number between the village and the house number.
    if (rng.bounded(2))
        s += QStringLiteral("%1组").arg(1 + rng.bounded(12));
    return s + QStringLiteral("%1号").arg(1 + rng.bounded(120));
}

QString sexFromNumber(const QString &number)
{
    // Index 16 is the 17th character, the sex digit: odd gives 男, even 女. person() chooses that
    // digit to match its draw.
    return number.at(16).digitValue() % 2 == 1 ? QStringLiteral("男") : QStringLiteral("女");
}

QFont fontOf(const QString &family, double sizeMm, double ppm, double spacingPercent = 100)
{
    QFont f(family);
    // The size is millimetres times pixels per millimetre, at least 1 pixel: 3.1 mm at 600 dpi
    // (about 23.6 px/mm) gives 73 px.
    f.setPixelSize(std::max(1, qRound(sizeMm * ppm)));
    f.setStyleStrategy(QFont::PreferAntialias);
    // Spacing is set only when it differs from 100%, so the font's own spacing is otherwise
    // untouched.
    if (spacingPercent != 100)
        f.setLetterSpacing(QFont::PercentageSpacing, spacingPercent);
    return f;
}

// Lines of the address as the card breaks it: as many characters as fit the width, then the next line.
QStringList wrap(const QString &text, const QFont &font, double width)
{
    const QFontMetricsF metrics(font);
    QStringList lines;
    QString line;
    for (const QChar c : text) {
        // A character that would push a non-empty line past the width starts a new line. A single
        // character wider than the width still gets a line of its own, so no character is dropped.
        if (!line.isEmpty() && metrics.horizontalAdvance(line + c) > width) {
            lines << line;
            line.clear();
        }
        line += c;
    }
    if (!line.isEmpty())
        lines << line;
    return lines;
}

// The fine wavy lines and the rosette printed under the text; pale, so the text stays readable.
void drawBackground(QPainter &p, double ppm, quint32 seed)
{
    // The background has its own stream, so changing how the person is drawn leaves every card's
    // background the same.
    QRandomGenerator rng = stream(seed, 3);
    const double w = kCardWidthMm * ppm, h = kCardHeightMm * ppm;
    QLinearGradient tint(0, 0, w, h);
    tint.setColorAt(0, QColor(0xd9, 0xe7, 0xf0));
    tint.setColorAt(0.45, QColor(0xf3, 0xee, 0xdc));
    tint.setColorAt(0.75, QColor(0xee, 0xec, 0xe0));
    tint.setColorAt(1, QColor(0xd6, 0xe4, 0xee));
    p.fillRect(QRectF(0, 0, w, h), tint);

    const double phase = uniform(rng, 0, 2 * M_PI);
    QPen wave(QColor(110, 150, 185, 55), std::max(1.0, 0.07 * ppm));
    p.setPen(wave);
    p.setBrush(Qt::NoBrush);
    // The 46 lines are spaced evenly down the card. Each adds a long wave (13 mm period, 1.6 mm
    // high) to a short one (4.3 mm, 0.5 mm), sampled every 0.25 mm along x in millimetres. The
    // term in i shifts each line against its neighbour.
    const int waves = 46;
    for (int i = 0; i < waves; ++i) {
        QPainterPath path;
        const double y0 = (i + 0.5) * h / waves;
        for (double x = 0; x <= kCardWidthMm; x += 0.25) {
            const double y = y0 + ppm * (1.6 * std::sin(2 * M_PI * x / 13.0 + i * 0.45 + phase)
                                         + 0.5 * std::sin(2 * M_PI * x / 4.3 + i * 0.9));
            // x starts at exactly 0, so the first sample always begins the path.
            if (x == 0)
                path.moveTo(0, y);
            else
                path.lineTo(x * ppm, y);
        }
        p.drawPath(path);
    }

    // A spirograph rosette, centred a little differently on each card.
    const QPointF centre(uniform(rng, 24, 32) * ppm, uniform(rng, 24, 30) * ppm);
    p.setPen(QPen(QColor(190, 140, 120, 45), std::max(1.0, 0.06 * ppm)));
    QPainterPath rosette;
    // A hypotrochoid with fixed radius R, rolling radius r and pen distance d, in millimetres. t
    // runs to 34π, 17 turns, which closes the curve because (R−r)/r = 11.6/3.4 = 58/17.
    const double R = 15, r = 3.4, d = 6.5;
    for (int step = 0; step <= 4000; ++step) {
        const double t = step * 34 * M_PI / 4000;
        const QPointF pt(((R - r) * std::cos(t) + d * std::cos((R - r) / r * t)) * ppm,
                         ((R - r) * std::sin(t) - d * std::sin((R - r) / r * t)) * ppm);
        if (step == 0)
            rosette.moveTo(centre + pt);
        else
            rosette.lineTo(centre + pt);
    }
    p.drawPath(rosette);
}

void drawPhoto(QPainter &p, const QRectF &mm, double ppm)
{
    // The photo rectangle comes in millimetres and is turned into pixels first.
    const QRectF r(mm.x() * ppm, mm.y() * ppm, mm.width() * ppm, mm.height() * ppm);
    QLinearGradient shade(r.topLeft(), r.bottomLeft());
    shade.setColorAt(0, QColor(0xc4, 0xc7, 0xcb));
    shade.setColorAt(1, QColor(0xae, 0xb1, 0xb6));
    p.save();
    // The clip is intersected with the card outline already set. save() and restore() put that
    // outline clip back for the text drawn later.
    p.setClipRect(r, Qt::IntersectClip);
    p.setPen(Qt::NoPen);
    p.setBrush(shade);
    p.drawRect(r);
    // A head and shoulders, so the block is not a flat patch the reader could mistake for blank card.
    p.setBrush(QColor(0x8c, 0x90, 0x96));
    p.drawEllipse(QPointF(r.center().x(), r.top() + r.height() * 0.36), r.width() * 0.22, r.height() * 0.22);
    // The shoulders are centred below the block's bottom edge, so only their upper part shows
    // inside the clip.
    p.drawEllipse(QPointF(r.center().x(), r.bottom() + r.height() * 0.12), r.width() * 0.48, r.height() * 0.32);
    p.restore();
}

// A box blur of `radius` pixels in both directions, run twice (close to a Gaussian).
QImage blurred(const QImage &source, int radius)
{
    // Converting to RGB32 makes every pixel one QRgb, which the scan-line indexing below relies
    // on. Alpha is not kept.
    QImage img = source.convertToFormat(QImage::Format_RGB32);
    const int w = img.width(), h = img.height();
    std::vector<QRgb> line;
    auto pass = [&](bool horizontal) {
        const int n = horizontal ? w : h, lines = horizontal ? h : w;
        line.resize(std::size_t(n));
        for (int l = 0; l < lines; ++l) {
            // Horizontally, l is the row and i runs along it; vertically, l is the column and i
            // picks the row.
            auto at = [&](int i) -> QRgb & {
                return horizontal ? reinterpret_cast<QRgb *>(img.scanLine(l))[i] : reinterpret_cast<QRgb *>(img.scanLine(i))[l];
            };
            // The line is copied first because writing at(i) would overwrite pixels the running
            // sum still needs.
            for (int i = 0; i < n; ++i)
                line[std::size_t(i)] = at(i);
            int sr = 0, sg = 0, sb = 0;
            const int span = 2 * radius + 1;
            // Indices past either end repeat the end pixel, so the edges are not darkened.
            auto px = [&](int i) { return line[std::size_t(std::clamp(i, 0, n - 1))]; };
            // The first window covers −radius to radius around index 0. With radius 1 the span is
            // 3, and each output is the mean of three pixels.
            for (int i = -radius; i <= radius; ++i) {
                sr += qRed(px(i));
                sg += qGreen(px(i));
                sb += qBlue(px(i));
            }
            for (int i = 0; i < n; ++i) {
                at(i) = qRgb(sr / span, sg / span, sb / span);
                // The window slides by one: the pixel at i−radius leaves it and the pixel at
                // i+radius+1 enters it.
                const QRgb out = px(i - radius), in = px(i + radius + 1);
                sr += qRed(in) - qRed(out);
                sg += qGreen(in) - qGreen(out);
                sb += qBlue(in) - qBlue(out);
            }
        }
    };
    for (int round = 0; round < 2; ++round) {
        pass(true);
        pass(false);
    }
    return img;
}

// The card scaled to `ppm`, turned by `angle` degrees about its centre and put at `centre` (pixels) on
// a page of `pageSize` pixels filled with `page`.
QImage place(const QImage &card, double ppm, double angle, QSize pageSize, QPointF centre, const QImage &page,
             QPolygonF *corners, const QPolygonF &skew = {})
{
    // The aspect ratio is ignored, so the card takes exactly its size in millimetres at this ppm.
    const QImage scaled = card.scaled(qRound(kCardWidthMm * ppm), qRound(kCardHeightMm * ppm), Qt::IgnoreAspectRatio,
                                      Qt::SmoothTransformation);
    // With no page, a new near-white page of pageSize is made. Otherwise a copy of the page is
    // used and pageSize is not read.
    QImage out = page.isNull() ? QImage(pageSize, QImage::Format_RGB32) : page.convertToFormat(QImage::Format_RGB32);
    if (page.isNull())
        out.fill(QColor(0xfb, 0xfb, 0xfa));
    // Points pass through these steps last first: the card's centre is moved to the origin, turned
    // by angle, then moved to centre.
    QTransform t;
    t.translate(centre.x(), centre.y());
    t.rotate(angle);
    t.translate(-scaled.width() / 2.0, -scaled.height() / 2.0);
    // A polygon made from a rectangle repeats its first point to close itself, hence first(4) for
    // the four corners below.
    const QPolygonF rect(QRectF(0, 0, scaled.width(), scaled.height()));
    if (!skew.isEmpty()) {
        // The card's corners moved by `skew` (fractions of its size): a photo not taken straight on.
        QPolygonF moved;
        for (int i = 0; i < 4; ++i)
            moved << rect.at(i) + QPointF(skew.at(i).x() * scaled.width(), skew.at(i).y() * scaled.height());
        QTransform k;
        // quadToQuad gives the projective map from the card's rectangle to the moved corners. In k
        // * t, k applies first, in card coordinates, before the placement.
        QTransform::quadToQuad(rect.first(4), moved, k);
        t = k * t;
    }
    QPainter p(&out);
    p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    p.setTransform(t);
    p.drawImage(0, 0, scaled);
    p.end();
    // The corners come out in the rectangle's order (top-left, top-right, bottom-right,
    // bottom-left), mapped to page pixels by the same transform used to draw.
    if (corners) {
        corners->clear();
        const QPolygonF four = rect.first(4);
        for (const QPointF &c : four)
            *corners << t.map(c);
    }
    return out;
}

// A scan: the card on a white page with a margin of a few millimetres on each side.
QImage scan(const QImage &card, double ppm, double angle, QRandomGenerator &rng, QPolygonF *corners)
{
    // Margins in millimetres, drawn independently for each side, so the card is seldom centred.
    const double left = uniform(rng, 3, 16), top = uniform(rng, 3, 14);
    const double right = uniform(rng, 3, 16), bottom = uniform(rng, 3, 14);
    // At 5° this adds 2.5 mm on every side.
    const double slack = std::abs(angle) * 0.5; // room for the turned corners
    const QSize size(qRound((left + right + kCardWidthMm + 2 * slack) * ppm),
                     qRound((top + bottom + kCardHeightMm + 2 * slack) * ppm));
    const QPointF centre((left + slack + kCardWidthMm / 2) * ppm, (top + slack + kCardHeightMm / 2) * ppm);
    return place(card, ppm, angle, size, centre, QImage(), corners);
}

QImage jpeg(const QImage &img, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "JPG", quality);
    // The image is encoded and decoded again, so it carries the codec's artefacts at that quality.
    return QImage::fromData(bytes, "JPG").convertToFormat(QImage::Format_RGB32);
}

void addNoise(QImage &img, QRandomGenerator &rng, int amplitude)
{
    for (int y = 0; y < img.height(); ++y) {
        auto *row = reinterpret_cast<QRgb *>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            // One offset, from −amplitude to +amplitude, is added to all three channels, so the
            // noise is grey. Results are clamped to 0–255.
            const int n = rng.bounded(2 * amplitude + 1) - amplitude;
            const QRgb c = row[x];
            row[x] = qRgb(std::clamp(qRed(c) + n, 0, 255), std::clamp(qGreen(c) + n, 0, 255), std::clamp(qBlue(c) + n, 0, 255));
        }
    }
}

// Pixels per millimetre at 600, 300 and 150 dots per inch, with 25.4 mm to the inch.
constexpr double kPpm600 = 600 / 25.4, kPpm300 = 300 / 25.4, kPpm150 = 150 / 25.4;

} // namespace

Person person(quint32 seed)
{
    QRandomGenerator rng = stream(seed, 1);
    Person p;
    // Below 7 (7%) gives a compound surname and two given characters; 7 to 39 (33%) gives two
    // characters; the rest give three.
    const int length = rng.bounded(100);
    auto given = [&] { return kGiven.at(rng.bounded(int(kGiven.size()))); };
    if (length < 7)
        p.name = QString::fromUtf16(pick(rng, kCompoundSurnames)) + given() + given();
    else if (length < 40)
        p.name = QString::fromUtf16(pick(rng, kSurnames)) + given();
    else
        p.name = QString::fromUtf16(pick(rng, kSurnames)) + given() + given();

    int total = 0;
    for (const Nation &n : kNations)
        total += n.weight;
    // The roll walks down the weights, which total 100. A roll of 81 passes 汉 (80), leaving 1, and
    // 壮 (2) takes it below zero.
    int roll = rng.bounded(total);
    for (const Nation &n : kNations) {
        if ((roll -= n.weight) < 0) {
            p.nation = QString::fromUtf16(n.name);
            break;
        }
    }

    // bounded() excludes its limit, so the last day of the range is never drawn.
    p.birth = QDate(1950, 1, 1).addDays(rng.bounded(int(QDate(1950, 1, 1).daysTo(QDate(2006, 12, 31)))));
    const Place &place = pick(rng, kPlaces);
    p.address = QString::fromUtf16(place.prefix) + (place.rural ? ruralStreet(rng) : urbanStreet(rng));

    const bool male = rng.bounded(2) == 1;
    // Male gives an odd digit 1–9 and female an even digit 0–8, which sexFromNumber reads back.
    const int sexDigit = 2 * rng.bounded(5) + (male ? 1 : 0);
    // Six place digits, eight birth digits, two random digits and the sex digit make 17
    // characters. certcode::checkCharacter supplies the 18th.
    const QString first17 = QString::fromUtf16(place.code) + p.birth.toString(QStringLiteral("yyyyMMdd"))
        + QStringLiteral("%1").arg(rng.bounded(100), 2, 10, QLatin1Char('0')) + QString::number(sexDigit);
    p.number = first17 + *certcode::checkCharacter(first17);
    // The sex is read back from the number, so the printed sex and the number always agree.
    p.sex = sexFromNumber(p.number);
    return p;
}

Style ourStyle(quint32 seed)
{
    QRandomGenerator rng = stream(seed, 2);
    Style s;
    s.name = QStringLiteral("ours");
    s.labelFamily = QStringLiteral("Noto Sans CJK SC");
    s.valueFamily = QStringLiteral("Noto Sans CJK SC");
    s.digitFamily = QStringLiteral("DejaVu Sans Mono");
    // Cards are printed a fraction of a millimetre off from one another.
    const double dx = uniform(rng, -0.4, 0.4), dy = uniform(rng, -0.4, 0.4);
    // The same dx moves every text x position, so the columns keep their distances to one another.
    // dy moves the text lines and the number together, and the photo stays put.
    s.left += dx;
    s.valueLeft += dx;
    s.nationLabelX += dx;
    s.numberLabelX += dx;
    s.numberX += dx;
    s.top += dy;
    s.numberBaseline += dy;
    return s;
}

// Held out from the reader's tuning (see the header): do not adjust the reader to these pictures.
Style heldOutStyle(quint32 seed)
{
    QRandomGenerator rng = stream(seed, 4);
    Style s;
    s.name = QStringLiteral("held-out");
    s.labelFamily = QStringLiteral("Noto Serif CJK SC");
    // Half the held-out cards print values in a different family from their labels.
    s.valueFamily = rng.bounded(2) ? QStringLiteral("AR PL UMing CN") : QStringLiteral("Noto Serif CJK SC");
    s.digitFamily = QStringLiteral("Liberation Mono");
    s.labelSizeMm = 2.4;
    s.valueSizeMm = 3.1;
    s.nameSizeMm = 3.6;
    s.digitSizeMm = 3.5;
    s.digitSpacing = 124;
    s.labelSpacing = 150;
    // dx is always 0.3–1.1 mm to the right and dy 0.2–0.9 mm upward. Several columns get fixed
    // extra offsets on top of these.
    const double dx = uniform(rng, 0.3, 1.1), dy = uniform(rng, -0.9, -0.2);
    s.left += dx;
    s.valueLeft += dx + 0.9;
    s.nationLabelX += dx + 1.0;
    s.numberLabelX += dx;
    s.numberX += dx + 0.6;
    s.top += dy;
    s.lineGap = 7.1;
    s.addressLineGap = 4.8;
    s.addressWidth = 35.0;
    s.numberBaseline += dy + 0.5;
    s.photo.translate(0.6, 0.4);
    return s;
}

QImage front(const Person &person, const Style &s, quint32 seed, double ppm)
{
    const QSize size(qRound(kCardWidthMm * ppm), qRound(kCardHeightMm * ppm));
    // The image starts transparent, so everything outside the rounded outline stays transparent
    // when the card is placed.
    QImage img(size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    QPainterPath outline;
    outline.addRoundedRect(QRectF(0, 0, size.width(), size.height()), 3.2 * ppm, 3.2 * ppm);
    p.setClipPath(outline);
    drawBackground(p, ppm, seed);
    drawPhoto(p, s.photo, ppm);

    const QColor labelColour(0x3a, 0x74, 0xa4), valueColour(0x10, 0x10, 0x10);
    const QFont label = fontOf(s.labelFamily, s.labelSizeMm, ppm, s.labelSpacing);
    const QFont plainLabel = fontOf(s.labelFamily, s.labelSizeMm, ppm);
    const QFont value = fontOf(s.valueFamily, s.valueSizeMm, ppm);
    const QFont name = fontOf(s.valueFamily, s.nameSizeMm, ppm);
    // x and the baseline are in millimetres. drawText at a point puts the text's baseline on it.
    auto text = [&](const QFont &font, const QColor &colour, double xMm, double baselineMm, const QString &t) {
        p.setFont(font);
        p.setPen(colour);
        p.drawText(QPointF(xMm * ppm, baselineMm * ppm), t);
    };

    // The four field lines are lineGap apart from top. The address can continue below its first
    // line in steps of addressLineGap.
    const double nameLine = s.top, sexLine = s.top + s.lineGap, birthLine = s.top + 2 * s.lineGap,
                 addressLine = s.top + 3 * s.lineGap;
    text(label, labelColour, s.left, nameLine, QStringLiteral("姓名"));
    text(name, valueColour, s.valueLeft, nameLine, person.name);
    text(label, labelColour, s.left, sexLine, QStringLiteral("性别"));
    text(value, valueColour, s.valueLeft, sexLine, person.sex);
    text(label, labelColour, s.nationLabelX, sexLine, QStringLiteral("民族"));
    // The nation value sits 10.4 mm right of its label, wherever that label is placed.
    text(value, valueColour, s.nationLabelX + 10.4, sexLine, person.nation);

    // 年 月 日 stand where the card has them printed, whatever the number of digits before them.
    text(label, labelColour, s.left, birthLine, QStringLiteral("出生"));
    text(value, valueColour, s.valueLeft, birthLine, QString::number(person.birth.year()));
    text(plainLabel, labelColour, s.valueLeft + 8.3, birthLine, QStringLiteral("年"));
    text(value, valueColour, s.valueLeft + 12.1, birthLine, QString::number(person.birth.month()));
    text(plainLabel, labelColour, s.valueLeft + 16.2, birthLine, QStringLiteral("月"));
    text(value, valueColour, s.valueLeft + 20.0, birthLine, QString::number(person.birth.day()));
    text(plainLabel, labelColour, s.valueLeft + 24.1, birthLine, QStringLiteral("日"));

    text(label, labelColour, s.left, addressLine, QStringLiteral("住址"));
    // The width is passed in pixels because wrap measures with the pixel-sized font.
    const QStringList lines = wrap(person.address, value, s.addressWidth * ppm);
    for (qsizetype i = 0; i < lines.size(); ++i)
        text(value, valueColour, s.valueLeft, addressLine + double(i) * s.addressLineGap, lines.at(i));

    text(plainLabel, labelColour, s.numberLabelX, s.numberBaseline, QStringLiteral("公民身份号码"));
    QFont digits = fontOf(s.digitFamily, s.digitSizeMm, ppm, s.digitSpacing);
    digits.setWeight(QFont::DemiBold);
    text(digits, valueColour, s.numberX, s.numberBaseline, person.number);

    // The card's edge: a scanner sees it as a faint line against its white lid.
    p.setClipping(false);
    // Clipping is turned off so the whole stroke of the outline is drawn, not only its inner half.
    p.setPen(QPen(QColor(0xb8, 0xbc, 0xc0), std::max(1.0, 0.12 * ppm)));
    p.setBrush(Qt::NoBrush);
    p.drawPath(outline);
    p.end();
    return img;
}

QString degradationName(Degradation d)
{
    // A value outside the enumerators gives an empty name.
    switch (d) {
    case Degradation::ScanClean: return QStringLiteral("scan-clean");
    case Degradation::Dpi300: return QStringLiteral("300dpi");
    case Degradation::Dpi150: return QStringLiteral("150dpi");
    case Degradation::Rotated: return QStringLiteral("rotated");
    case Degradation::Blur: return QStringLiteral("blur");
    case Degradation::Jpeg40: return QStringLiteral("jpeg40");
    case Degradation::UnevenLight: return QStringLiteral("uneven-light");
    case Degradation::Glare: return QStringLiteral("glare");
    case Degradation::Photo: return QStringLiteral("photo");
    }
    return {};
}

QImage degrade(const QImage &card, Degradation d, quint32 seed, QPolygonF *corners)
{
    // Each degradation gets its own stream, so the same seed gives independent margins and effects
    // for each kind.
    QRandomGenerator rng = stream(seed, 5 + quint32(d));
    switch (d) {
    case Degradation::ScanClean:
        return scan(card, kPpm600, 0, rng, corners);
    case Degradation::Dpi300:
        return scan(card, kPpm300, 0, rng, corners);
    case Degradation::Dpi150:
        return scan(card, kPpm150, 0, rng, corners);
    case Degradation::Rotated: {
        // The card is turned 1.5–5° in either direction, chosen by a coin toss.
        const double angle = uniform(rng, 1.5, 5.0) * (rng.bounded(2) ? 1 : -1);
        return scan(card, kPpm300, angle, rng, corners);
    }
    case Degradation::Blur:
        // Blur, JPEG, uneven light and glare all start from a straight 300 dpi scan.
        return blurred(scan(card, kPpm300, 0, rng, corners), 1);
    case Degradation::Jpeg40:
        return jpeg(scan(card, kPpm300, 0, rng, corners), 40);
    case Degradation::UnevenLight: {
        QImage img = scan(card, kPpm300, 0, rng, corners);
        // Light falling off from one side to the other, down to 55% at the dark edge.
        const double angle = uniform(rng, 0, 2 * M_PI);
        const QPointF dir(std::cos(angle), std::sin(angle));
        // span is the picture's extent along dir and origin its smallest projection, so t runs
        // from 0 at the brightest corner to 1 at the darkest. With dir = (1, 0), t = x / width,
        // and the right edge keeps 55%.
        const double span = std::abs(dir.x()) * img.width() + std::abs(dir.y()) * img.height();
        const double origin = std::min(0.0, dir.x() * img.width()) + std::min(0.0, dir.y() * img.height());
        for (int y = 0; y < img.height(); ++y) {
            auto *row = reinterpret_cast<QRgb *>(img.scanLine(y));
            for (int x = 0; x < img.width(); ++x) {
                const double t = (dir.x() * x + dir.y() * y - origin) / span;
                const double f = 1.0 - 0.45 * t;
                const QRgb c = row[x];
                row[x] = qRgb(int(qRed(c) * f), int(qGreen(c) * f), int(qBlue(c) * f));
            }
        }
        return img;
    }
    case Degradation::Glare: {
        QPolygonF where;
        // Glare needs the corners even when the caller passes none, so the scan writes into where
        // and copies them out afterwards.
        QImage img = scan(card, kPpm300, 0, rng, &where);
        if (corners)
            *corners = where;
        // A bright patch centred near one of the card's corners, washing out what lies under it.
        const QPointF corner = where.at(rng.bounded(4));
        // The centre lies 12–25% of the way from the chosen corner toward the card's centre.
        const QPointF centre = corner + (where.boundingRect().center() - corner) * uniform(rng, 0.12, 0.25);
        const double radius = uniform(rng, 12, 18) * kPpm300;
        for (int y = 0; y < img.height(); ++y) {
            auto *row = reinterpret_cast<QRgb *>(img.scanLine(y));
            for (int x = 0; x < img.width(); ++x) {
                const double r = std::hypot(x - centre.x(), y - centre.y()) / radius;
                if (r >= 1)
                    continue;
                // Pixels move toward white by a = 0.62(1 − r²): 62% at the centre, 46.5% at half
                // the radius, and none at the edge.
                const double a = 0.62 * (1 - r * r);
                const QRgb c = row[x];
                row[x] = qRgb(int(qRed(c) + (255 - qRed(c)) * a), int(qGreen(c) + (255 - qGreen(c)) * a),
                              int(qBlue(c) + (255 - qBlue(c)) * a));
            }
        }
        return img;
    }
    case Degradation::Photo: {
        // A phone picture: a darker desk, the card filling about 60% of the width, off-centre.
        const QSize size(1600, 1200);
        QImage desk(size, QImage::Format_RGB32);
        {
            QPainter p(&desk);
            QLinearGradient g(0, 0, size.width(), size.height());
            // base is 70–109, so the gradient's channels stay between 35 and 129.
            const int base = 70 + rng.bounded(40);
            g.setColorAt(0, QColor(base + 20, base + 10, base - 5));
            g.setColorAt(1, QColor(base - 25, base - 30, base - 35));
            p.fillRect(desk.rect(), g);
            p.setPen(QPen(QColor(0, 0, 0, 25), 3));
            for (int i = 0; i < 40; ++i) { // grain of the desk
                const double y = rng.bounded(double(size.height()));
                p.drawLine(QPointF(0, y), QPointF(size.width(), y + uniform(rng, -40, 40)));
            }
        }
        // The scale makes the card 52–68% of the picture's width: a fraction of 0.6 gives a card
        // 960 px wide.
        const double ppm = size.width() * uniform(rng, 0.52, 0.68) / kCardWidthMm;
        const double halfW = kCardWidthMm * ppm / 2, halfH = kCardHeightMm * ppm / 2;
        // The centre keeps the unturned card at least 40 px inside every edge of the desk.
        const QPointF centre(uniform(rng, halfW + 40, size.width() - halfW - 40),
                             uniform(rng, halfH + 40, size.height() - halfH - 40));
        QPolygonF skew;
        // Each corner is moved independently by up to 2.5% of the card's width and height.
        for (int i = 0; i < 4; ++i)
            skew << QPointF(uniform(rng, -0.025, 0.025), uniform(rng, -0.025, 0.025));
        QImage img = place(card, ppm, uniform(rng, -4, 4), size, centre, desk, corners, skew);
        addNoise(img, rng, 6);
        // Noise first, then blur, then JPEG at quality 85, so the grain is softened and then
        // compressed.
        return jpeg(blurred(img, 1), 85);
    }
    }
    return {};
}

QImage landscape(quint32 seed)
{
    QRandomGenerator rng = stream(seed, 20);
    QImage img(1200, 800, QImage::Format_RGB32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, 500);
    sky.setColorAt(0, QColor(0x5a, 0x8f, 0xd0));
    sky.setColorAt(1, QColor(0xcf, 0xe3, 0xf2));
    p.fillRect(img.rect(), sky);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xff, 0xf1, 0xb0));
    // The sun has a fixed 50 px radius; only its place is drawn at random.
    p.drawEllipse(QPointF(uniform(rng, 100, 1100), uniform(rng, 60, 200)), 50, 50);
    for (int layer = 0; layer < 3; ++layer) {
        QPainterPath hills;
        const double base = 420 + layer * 120;
        hills.moveTo(0, 800);
        for (int x = 0; x <= 1200; x += 20)
            hills.lineTo(x, base + 60 * std::sin(x / uniform(rng, 90, 200) + layer));
        hills.lineTo(1200, 800);
        // The base moves down with each layer and later layers are drawn over earlier ones, so the
        // lowest hills cover those behind them.
        p.setBrush(QColor(40 + 30 * layer, 110 + 25 * layer, 50 + 10 * layer));
        p.drawPath(hills);
    }
    p.end();
    addNoise(img, rng, 8);
    return img;
}

QImage noise(quint32 seed)
{
    QRandomGenerator rng = stream(seed, 21);
    QImage img(900, 600, QImage::Format_RGB32);
    for (int y = 0; y < img.height(); ++y) {
        auto *row = reinterpret_cast<QRgb *>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x)
            row[x] = qRgb(rng.bounded(256), rng.bounded(256), rng.bounded(256));
    }
    return img;
}

QImage whitePage()
{
    // 215.9 × 279.4 mm at 150 dpi gives 1275 × 1650 pixels, blank apart from the near-white fill.
    QImage img(qRound(215.9 * kPpm150), qRound(279.4 * kPpm150), QImage::Format_RGB32);
    img.fill(QColor(0xfc, 0xfc, 0xfb));
    return img;
}

QJsonObject truth(const Person &person)
{
    // The birth date is written in ISO form; the other fields are the person's strings as drawn.
    return QJsonObject{
        {QStringLiteral("name"), person.name},
        {QStringLiteral("sex"), person.sex},
        {QStringLiteral("nation"), person.nation},
        {QStringLiteral("birth"), person.birth.toString(Qt::ISODate)},
        {QStringLiteral("address"), person.address},
        {QStringLiteral("number"), person.number},
    };
}

int editDistance(const QString &a, const QString &b)
{
    std::vector<int> row(std::size_t(b.size()) + 1);
    for (std::size_t j = 0; j < row.size(); ++j)
        row[j] = int(j);
    for (qsizetype i = 1; i <= a.size(); ++i) {
        // One row serves for the whole table: diagonal keeps the previous row's value at j−1
        // before it is overwritten. For "abc" against "abd" the result is 1.
        int diagonal = row[0];
        row[0] = int(i);
        for (qsizetype j = 1; j <= b.size(); ++j) {
            const int up = row[std::size_t(j)];
            row[std::size_t(j)] = std::min({up + 1, row[std::size_t(j - 1)] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = up;
        }
    }
    return row.back();
}

double characterAccuracy(const QString &read, const QString &truth)
{
    if (truth.isEmpty())
        return read.isEmpty() ? 1.0 : 0.0;
    // The distance is taken relative to the truth's length and floored at 0. Two edits against an
    // 18-character number give about 0.889, and a reading that needs more edits than the truth has
    // characters scores 0.
    return std::max(0.0, 1.0 - double(editDistance(read, truth)) / double(truth.size()));
}

} // namespace cards
