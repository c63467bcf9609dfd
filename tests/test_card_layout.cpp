// Finding an identity card in a picture and its fields on the straightened card, without recognition:
// drawn cards at known places and angles, and the projection runs the fields are found from.
#include "CardPictures.h"
#include "idcard/CardGeometry.h"

#include <QLineF>
#include <QPainter>
#include <gtest/gtest.h>

#include <cmath>

namespace {

namespace g = idcard::geometry;

// The card drawn at `ppm` pixels per millimetre, turned by `degrees` about its centre, placed at
// `centre` on a page of `background`; `corners` receives where its corners went.
QImage placed(const QImage &card, QSize page, QColor background, QPointF centre, double degrees, QPolygonF *corners)
{
    QImage picture(page, QImage::Format_RGB32);
    picture.fill(background);
    // Qt applies the last call first to each point, so the card is shifted to put its middle at
    // the origin, turned by `degrees`, then moved to `centre`. The card's middle therefore lands
    // exactly on `centre` whatever the angle.
    QTransform t;
    t.translate(centre.x(), centre.y());
    t.rotate(degrees);
    t.translate(-card.width() / 2.0, -card.height() / 2.0);
    QPainter p(&picture);
    // Smooth filtering blends the turned card's edges into the background, the way a real picture
    // shows them, instead of leaving a hard staircase.
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setTransform(t);
    p.drawImage(0, 0, card);
    // The painter is ended before the picture is returned. The corners come from the card
    // rectangle mapped through the same transform; a QPolygonF built from a QRectF is closed with
    // a fifth point, so the first four are kept: top left, top right, bottom right, bottom left,
    // as they were on the upright card.
    p.end();
    *corners = t.map(QPolygonF(QRectF(0, 0, card.width(), card.height()))).mid(0, 4);
    return picture;
}

TEST(CardLayout, FindsTheCardAtItsCornersOnPagesAndDesksAtAngles)
{
    // Card 7 is drawn at 12 px per millimetre, which is why the corner tolerance below is 12 px.
    const cards::Person person = cards::person(7);
    const QImage card = cards::front(person, cards::ourStyle(7), 7, 12);
    struct Case {
        const char *what;
        QSize page;
        QColor background;
        QPointF centre;
        double degrees;
    };
    // The cases vary page size, how far the card sits from the middle, turns up to five degrees
    // either way, and backgrounds from near white to dark, so both a card lighter and a card
    // darker than its surroundings are covered.
    const Case cases[] = {
        {"upright in the middle of a white page", {1700, 1300}, QColor(250, 250, 248), {850, 650}, 0},
        {"turned left, small on a big page", {2600, 3400}, QColor(252, 252, 252), {700, 900}, -5},
        {"turned right near the corner", {1500, 1100}, QColor(245, 246, 244), {640, 460}, 3.5},
        {"on a dark desk, off centre", {1600, 1200}, QColor(70, 62, 55), {900, 700}, 4.2},
        {"on a dark desk, turned left", {1600, 1200}, QColor(40, 40, 45), {760, 560}, -2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QPolygonF expected;
        const QImage picture = placed(card, c.page, c.background, c.centre, c.degrees, &expected);
        const QPolygonF found = g::findCard(picture);
        // ASSERT rather than EXPECT, so an empty result stops the case before the loop indexes
        // four corners.
        ASSERT_EQ(found.size(), 4);
        // Within a millimetre (12 px) at each corner, clockwise from the top left.
        for (int i = 0; i < 4; ++i)
            EXPECT_LT(QLineF(found[i], expected[i]).length(), 12.0) << "corner " << i;
    }
}

// A blank page, a 900 by 120 label (7.5 to 1, long and narrow) and a null image must all give an
// empty polygon, the signal for no card.
TEST(CardLayout, FindsNoCardWhereNothingCardShapedStandsOut)
{
    QImage blank(1200, 900, QImage::Format_RGB32);
    blank.fill(QColor(251, 251, 250));
    EXPECT_TRUE(g::findCard(blank).isEmpty());

    QImage strip = blank; // a long narrow label, not a card
    // The temporary painter is destroyed at the end of this statement, which finishes the drawing
    // before findCard reads the picture.
    QPainter(&strip).fillRect(QRect(100, 400, 900, 120), QColor(200, 210, 230));
    EXPECT_TRUE(g::findCard(strip).isEmpty());

    EXPECT_TRUE(g::findCard(QImage()).isEmpty());
}

TEST(CardLayout, StraighteningPutsTheCardUprightAtWorkingSize)
{
    const QImage card = cards::front(cards::person(8), cards::ourStyle(8), 8, 12);
    QPolygonF corners;
    const QImage picture = placed(card, {1600, 1200}, QColor(250, 250, 250), {800, 600}, 4, &corners);
    const QImage straight = g::straighten(picture, corners);
    ASSERT_EQ(straight.size(), QSize(g::kWidth, g::kHeight));
    // The photo block (grey, 57.5–82.5 mm across, 6–37 mm down) lands where it is printed.
    const QRgb inPhoto = straight.pixel(g::mm(70), g::mm(10));
    const QRgb beside = straight.pixel(g::mm(50), g::mm(10));
    // Adding 25 makes this a margin: the photo must be at least 25 grey levels darker than the
    // card beside it, not merely darker.
    EXPECT_LT(qGray(inPhoto) + 25, qGray(beside));
    // One millimetre either side of the 57.5 mm edge: 56.5 is card, 58.5 is photo, so a
    // straightening more than a millimetre off would put both on the same side.
    EXPECT_GT(qGray(straight.pixel(g::mm(56.5), g::mm(30))) - qGray(straight.pixel(g::mm(58.5), g::mm(30))), 25)
        << "the photo's left edge is where it is printed";
}

// A profile holds one count per row or column; runs are stretches whose counts reach minCount,
// joined across gaps of at most mergeGap, then dropped if shorter than minLength. Each run is
// given by its first and last index, both included.
TEST(CardLayout, ProjectionRunsJoinCloseRunsAndDropShortOnes)
{
    struct Case {
        const char *what;
        std::vector<int> profile;
        int minCount, mergeGap, minLength;
        std::vector<std::pair<int, int>> expected;
    };
    const Case cases[] = {
        {"nothing reaches the count", {0, 1, 2, 1, 0}, 3, 1, 1, {}},
        {"two lines apart", {0, 5, 5, 0, 0, 0, 6, 6, 6, 0}, 3, 1, 1, {{1, 2}, {6, 8}}},
        {"a gap inside a character is bridged", {5, 5, 0, 5, 5}, 3, 1, 1, {{0, 4}}},
        {"a speck is dropped", {5, 0, 0, 0, 5, 5, 5, 5}, 3, 1, 2, {{4, 7}}},
        {"runs at both ends", {4, 0, 0, 4}, 1, 1, 1, {{0, 0}, {3, 3}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::pair<int, int>> got;
        // From the second case, indices 1 and 2 carrying 5 give {1, 2}, so `last` is the final
        // index inside the run, not one past it.
        for (const g::Run &r : g::runs(c.profile, c.minCount, c.mergeGap, c.minLength))
            got.emplace_back(r.first, r.last);
        EXPECT_EQ(got, c.expected);
    }
}

// The fields of a straightened card are found where their ink is, also when the printing sits a few
// millimetres off the usual places.
TEST(CardLayout, LocatesEachFieldByItsInk)
{
    struct Case {
        const char *what;
        double dx, dy;
    };
    const Case cases[] = {{"as usual", 0, 0}, {"printed 2 mm right and 1.5 mm low", 2, 1.5}, {"printed 1.5 mm left and high", -1.5, -1.5}};
    // The long address is set so that it cannot fit on one line and must wrap to three, which the
    // address assertions depend on.
    cards::Person person = cards::person(21);
    person.address = QStringLiteral("广东省广州市天河区中山大道西路三百二十九号华景新城四栋二单元一四零三室");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        cards::Style style = cards::ourStyle(0);
        // Every horizontal position of the style moves by dx and the two vertical ones by dy, so
        // the whole printing shifts together.
        style.left += c.dx, style.valueLeft += c.dx, style.nationLabelX += c.dx, style.numberLabelX += c.dx, style.numberX += c.dx;
        style.top += c.dy, style.numberBaseline += c.dy;
        // Drawing at kPxPerMm on a page of the working size makes the page an already straightened
        // card, testing locateFields without straighten.
        const QImage card = cards::front(person, style, 21, g::kPxPerMm);
        QImage page(g::kWidth, g::kHeight, QImage::Format_RGB32);
        page.fill(Qt::white);
        QPainter(&page).drawImage(0, 0, card);
        const g::Layout layout = g::locateFields(g::separateInk(page));

        // A box edge in pixels counts as near if it is within 1.2 mm of the printed position; were
        // kPxPerMm 12, a 20 mm position (240 px) would accept 226 to 254 px.
        const auto near = [](int pixels, double millimetres) { return std::abs(pixels - millimetres * g::kPxPerMm) < 1.2 * g::kPxPerMm; };
        // Values start at valueLeft; each line's ink ends above its baseline.
        EXPECT_TRUE(near(layout.name.left(), style.valueLeft)) << layout.name.left();
        EXPECT_TRUE(near(layout.name.bottom(), style.top)) << layout.name.bottom();
        EXPECT_TRUE(near(layout.sex.left(), style.valueLeft));
        EXPECT_TRUE(near(layout.sex.bottom(), style.top + style.lineGap));
        // The nation field must start right of where its label is printed, so the label's ink is
        // not part of the field.
        EXPECT_GT(layout.nation.left(), g::mm(style.nationLabelX)) << "the nation's label is left out";
        ASSERT_EQ(layout.birth.size(), 3) << "year, month and day, without 年 月 日";
        EXPECT_TRUE(near(layout.birth[0].bottom(), style.top + 2 * style.lineGap));
        // Strictly left to right with space between, so each birth part is its own box.
        EXPECT_LT(layout.birth[0].right(), layout.birth[1].left());
        EXPECT_LT(layout.birth[1].right(), layout.birth[2].left());
        ASSERT_EQ(layout.address.size(), 3) << "a long address on three lines";
        EXPECT_TRUE(near(layout.address[0].bottom(), style.top + 3 * style.lineGap));
        EXPECT_TRUE(near(layout.address[1].bottom(), style.top + 3 * style.lineGap + style.addressLineGap));
        // The first address line stops before the photo, so the photo's grey is never read as
        // address ink.
        EXPECT_LT(layout.address[0].right(), layout.photoLeft) << "no part of the photo";
        EXPECT_TRUE(near(layout.number.left(), style.numberX)) << "the number without its label";
        EXPECT_TRUE(near(layout.number.bottom(), style.numberBaseline));
        EXPECT_GT(layout.number.width(), g::mm(40));
    }
}

// Text and a tinted background but no number line: locateFields must give empty boxes for the
// number, name and address alike.
TEST(CardLayout, NoNumberLineMeansNoFields)
{
    QImage page(g::kWidth, g::kHeight, QImage::Format_RGB32);
    page.fill(QColor(240, 240, 235));
    QPainter p(&page);
    p.setFont(QFont(QStringLiteral("Noto Sans CJK SC"), 40));
    p.drawText(QPointF(g::mm(15), g::mm(12)), QStringLiteral("会议通知"));
    p.end();
    const g::Layout layout = g::locateFields(g::separateInk(page));
    EXPECT_TRUE(layout.number.isEmpty());
    EXPECT_TRUE(layout.name.isEmpty());
    EXPECT_TRUE(layout.address.isEmpty());
}

} // namespace
