#pragma once
// Finding the card in a picture, straightening it to a fixed working size, and locating its fields
// by the ink actually printed there. Pure image work: no recognition.
#include <QImage>
#include <QPolygonF>
#include <QRect>
#include <QTransform>
#include <QVector>
#include <cstdint>
#include <vector>

namespace idcard::geometry {

// The card at 20 px/mm: 85.6 × 54 mm.
inline constexpr double kPxPerMm = 20;
inline constexpr int kWidth = 1712;
inline constexpr int kHeight = 1080;
constexpr int mm(double v) { return int(v * kPxPerMm + 0.5); }

// The card's corners in the picture, clockwise from top left (long sides horizontal), or an empty
// polygon when nothing card-shaped stands out from the background.
QPolygonF findCard(const QImage &picture);

// Maps the straightened card (kWidth × kHeight) into the picture.
QTransform cardToPicture(const QPolygonF &corners);

// The card cut out of the picture, upright, at kWidth × kHeight.
QImage straighten(const QImage &picture, const QPolygonF &corners);

// The straightened card split into ink and paper. `paper` is the grey image with uneven light and
// the pale background print flattened out (paper near 255); `value` marks the dark, uncoloured ink
// of the printed values, `ink` any ink, the coloured labels included. A pixel is value ink when its
// flattened grey plus its colourfulness stays under `valueLimit`: kValueInk for black print,
// kFaintValueInk for a print too pale or blurred for that.
inline constexpr int kValueInk = 125;
inline constexpr int kFaintValueInk = 165;
struct Ink {
    int width = 0, height = 0;
    std::vector<std::uint8_t> grey; // as straightened
    std::vector<std::uint8_t> paper;
    std::vector<std::uint8_t> ink;
    std::vector<std::uint8_t> value;
    std::uint8_t at(const std::vector<std::uint8_t> &plane, int x, int y) const { return plane[std::size_t(y) * width + x]; }
    QImage paperImage() const;
};
Ink separateInk(const QImage &card, int valueLimit = kValueInk);

// Runs of a projection profile: the [first, last] indices where `profile` reaches `minCount`, runs
// closer than `mergeGap` joined, runs shorter than `minLength` dropped.
struct Run {
    int first = 0, last = 0;
    int length() const { return last - first + 1; }
};
QVector<Run> runs(const std::vector<int> &profile, int minCount, int mergeGap, int minLength);

// Counts of `plane` pixels per row (or per column) inside `area`.
std::vector<int> rowProfile(const Ink &ink, const std::vector<std::uint8_t> &plane, const QRect &area);
std::vector<int> columnProfile(const Ink &ink, const std::vector<std::uint8_t> &plane, const QRect &area);

// Where each field's value is printed on the straightened card; empty rectangles for what was not
// found. The birth date is its three groups of digits (year, month, day).
struct Layout {
    QRect name, sex, nation, number;
    QVector<QRect> birth;
    QVector<QRect> address;
    int photoLeft = 0;
};
Layout locateFields(const Ink &ink);

} // namespace idcard::geometry
