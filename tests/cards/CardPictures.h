#pragma once
// Synthetic pictures of the front of a resident identity card, for the reader's tests and benchmark:
// invented people, the card drawn with QPainter at its real size and layout, and the ways a scan or a
// photo spoils it. Everything is seeded, so a seed names the same picture on every run.
// No real card and no real person: names, addresses and numbers are made up (the numbers do pass the
// desk's check, and their birth and sex digits agree with the card).
#include <QDate>
#include <QImage>
#include <QJsonObject>
#include <QPolygonF>
#include <QString>
#include <QStringList>

namespace cards {

inline constexpr double kCardWidthMm = 85.6;
inline constexpr double kCardHeightMm = 54.0;

struct Person {
    QString name;
    QString sex;         // 男 or 女
    QString nation;      // without 族, as printed: 汉, 维吾尔
    QDate birth;
    QString address;     // one string; the card wraps it
    QString number;      // 18 characters, check character last
};

Person person(quint32 seed);

// How a card is printed: typefaces, sizes and where things sit, in millimetres on the card.
struct Style {
    QString name;            // "ours" or "held-out", for the truth files
    QString labelFamily;
    QString valueFamily;
    QString digitFamily;     // the number line
    double labelSizeMm = 2.3;
    double valueSizeMm = 3.0;
    double nameSizeMm = 3.4;
    double digitSizeMm = 3.6;
    double digitSpacing = 118;  // percent of the normal advance: the number is printed wide
    double labelSpacing = 125;  // percent: 姓 名 is set with a gap between its characters
    double left = 6.2;          // x of the labels
    double valueLeft = 16.6;    // x of the values after the labels
    double top = 10.0;          // baseline of 姓名
    double lineGap = 6.8;       // baseline to baseline between 姓名, 性别, 出生, 住址
    double addressLineGap = 4.5;
    double addressWidth = 36.0; // the address wraps at this width
    double nationLabelX = 31.0; // 民族 on the 性别 line
    double numberBaseline = 47.5;
    double numberLabelX = 6.2;
    double numberX = 28.8;
    QRectF photo{57.5, 6.0, 25.0, 31.0};
};

// The printing the reader is developed against, with a little seeded jitter of positions.
Style ourStyle(quint32 seed = 0);

// Another printing (other typefaces, offsets and label spacing) for measuring how the reader copes
// with cards it was not adjusted to. Keep it that way: do not tune the reader on these pictures; the
// tests and the benchmark report them separately.
Style heldOutStyle(quint32 seed);

// The card front alone at `pixelsPerMm` (23.6 is 600 dpi), transparent outside its rounded corners.
QImage front(const Person &person, const Style &style, quint32 seed, double pixelsPerMm = 600 / 25.4);

enum class Degradation {
    ScanClean,   // on a white scanner page at 600 dpi
    Dpi300,
    Dpi150,
    Rotated,     // up to ±5°, 300 dpi
    Blur,
    Jpeg40,      // saved as JPEG at quality 40
    UnevenLight,
    Glare,       // a bright patch over a corner
    Photo,       // held over a darker desk, off-centre, slightly skewed
};
inline constexpr Degradation kAllDegradations[] = {
    Degradation::ScanClean, Degradation::Dpi300, Degradation::Dpi150, Degradation::Rotated, Degradation::Blur,
    Degradation::Jpeg40, Degradation::UnevenLight, Degradation::Glare, Degradation::Photo};
QString degradationName(Degradation d);

// The card (from front() at 600 dpi) placed in a picture as a scanner or a camera would give it;
// `corners` receives the card's corners in that picture, clockwise from top left.
QImage degrade(const QImage &card, Degradation d, quint32 seed, QPolygonF *corners = nullptr);

// Pictures that hold no card front: a landscape-like scene, noise, an empty white page.
QImage landscape(quint32 seed);
QImage noise(quint32 seed);
QImage whitePage();

// The fields as the reader should give them (birth as yyyy-mm-dd), for the truth files and tests.
QJsonObject truth(const Person &person);

// Characters inserted, removed or changed to turn `read` into `truth`.
int editDistance(const QString &read, const QString &truth);
// 1 − editDistance / the truth's length, never below 0.
double characterAccuracy(const QString &read, const QString &truth);

} // namespace cards
