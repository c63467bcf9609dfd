#include "idcard/CardGeometry.h"

#include <QPainter>
#include <algorithm>
#include <array>
#include <cmath>
#include <queue>

namespace idcard::geometry {

namespace {

int grey(QRgb c) { return (qRed(c) * 11 + qGreen(c) * 16 + qBlue(c) * 5) / 32; }

struct Mask {
    int w = 0, h = 0;
    std::vector<std::uint8_t> bits;
    std::uint8_t &at(int x, int y) { return bits[std::size_t(y) * w + x]; }
};

// 3 × 3 dilation (grow) or erosion (!grow) of a binary mask.
Mask morph(const Mask &in, bool grow)
{
    Mask out = in;
    for (int y = 0; y < in.h; ++y)
        for (int x = 0; x < in.w; ++x) {
            bool any = false, all = true;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int xx = std::clamp(x + dx, 0, in.w - 1), yy = std::clamp(y + dy, 0, in.h - 1);
                    const bool on = in.bits[std::size_t(yy) * in.w + xx];
                    any = any || on;
                    all = all && on;
                }
            out.at(x, y) = grow ? any : all;
        }
    return out;
}

double cross(QPointF o, QPointF a, QPointF b) { return (a.x() - o.x()) * (b.y() - o.y()) - (a.y() - o.y()) * (b.x() - o.x()); }

QVector<QPointF> convexHull(QVector<QPointF> points)
{
    std::sort(points.begin(), points.end(), [](QPointF a, QPointF b) { return a.x() < b.x() || (a.x() == b.x() && a.y() < b.y()); });
    points.erase(std::unique(points.begin(), points.end()), points.end());
    if (points.size() < 3)
        return points;
    QVector<QPointF> hull(2 * points.size());
    int k = 0;
    for (const QPointF &p : points) {
        while (k >= 2 && cross(hull[k - 2], hull[k - 1], p) <= 0)
            --k;
        hull[k++] = p;
    }
    for (int i = int(points.size()) - 2, lower = k + 1; i >= 0; --i) {
        while (k >= lower && cross(hull[k - 2], hull[k - 1], points[i]) <= 0)
            --k;
        hull[k++] = points[i];
    }
    hull.resize(k - 1);
    return hull;
}

// The smallest rectangle around a convex hull (one of its sides lies on a hull edge), as corners
// clockwise from top left with the long sides horizontal.
QPolygonF minimumRectangle(const QVector<QPointF> &hull)
{
    double bestArea = -1;
    QPointF bestU, bestV;
    double u0 = 0, u1 = 0, v0 = 0, v1 = 0;
    for (int i = 0; i < hull.size(); ++i) {
        const QPointF edge = hull[(i + 1) % hull.size()] - hull[i];
        const double length = std::hypot(edge.x(), edge.y());
        if (length < 1e-9)
            continue;
        const QPointF u = edge / length, v(-u.y(), u.x());
        double minU = 1e18, maxU = -1e18, minV = 1e18, maxV = -1e18;
        for (const QPointF &p : hull) {
            const double pu = QPointF::dotProduct(p, u), pv = QPointF::dotProduct(p, v);
            minU = std::min(minU, pu), maxU = std::max(maxU, pu);
            minV = std::min(minV, pv), maxV = std::max(maxV, pv);
        }
        const double area = (maxU - minU) * (maxV - minV);
        if (bestArea < 0 || area < bestArea) {
            bestArea = area;
            bestU = u, bestV = v;
            u0 = minU, u1 = maxU, v0 = minV, v1 = maxV;
        }
    }
    if (bestArea <= 0)
        return {};
    const QPointF centre = bestU * ((u0 + u1) / 2) + bestV * ((v0 + v1) / 2);
    QPointF along = bestU, across = bestV;
    double length = u1 - u0, breadth = v1 - v0;
    if (breadth > length) {
        std::swap(along, across);
        std::swap(length, breadth);
    }
    if (along.x() < 0)
        along = -along;
    across = QPointF(-along.y(), along.x()); // pointing down the picture
    const QPointF a = along * (length / 2), b = across * (breadth / 2);
    return QPolygonF({centre - a - b, centre + a - b, centre + a + b, centre - a + b});
}

// A photographed card is a little trapezoid: each side of the rectangle is fitted anew to the
// outline pixels along its middle (not the rounded corners), and the corners are where they meet.
QPolygonF fitSides(const QPolygonF &rectangle, const QVector<QPointF> &outline)
{
    const double breadth = QLineF(rectangle[1], rectangle[2]).length();
    std::array<QVector<QPointF>, 4> near;
    for (const QPointF &p : outline) {
        int best = -1;
        double bestDistance = 0.05 * breadth;
        for (int k = 0; k < 4; ++k) {
            const QPointF a = rectangle[k], b = rectangle[(k + 1) % 4], ab = b - a;
            const double length2 = QPointF::dotProduct(ab, ab);
            const double t = QPointF::dotProduct(p - a, ab) / length2;
            if (t < 0.12 || t > 0.88)
                continue;
            const double distance = std::abs(cross(a, b, p)) / std::sqrt(length2);
            if (distance < bestDistance)
                bestDistance = distance, best = k;
        }
        if (best >= 0)
            near[best] << p;
    }
    // Each side as a point and a direction (the principal axis of its pixels).
    std::array<std::pair<QPointF, QPointF>, 4> sides;
    for (int k = 0; k < 4; ++k) {
        if (near[k].size() < 10)
            return rectangle;
        QPointF mean;
        for (const QPointF &p : near[k])
            mean += p;
        mean /= near[k].size();
        double xx = 0, xy = 0, yy = 0;
        for (const QPointF &p : near[k]) {
            const QPointF d = p - mean;
            xx += d.x() * d.x(), xy += d.x() * d.y(), yy += d.y() * d.y();
        }
        const double angle = 0.5 * std::atan2(2 * xy, xx - yy);
        sides[k] = {mean, QPointF(std::cos(angle), std::sin(angle))};
    }
    QPolygonF corners;
    for (int k = 0; k < 4; ++k) {
        // Corner k lies where side k-1 (ending there) meets side k (starting there).
        const auto &[p, u] = sides[(k + 3) % 4];
        const auto &[q, v] = sides[k];
        const double denominator = u.x() * v.y() - u.y() * v.x();
        if (std::abs(denominator) < 1e-6)
            return rectangle;
        const double t = ((q.x() - p.x()) * v.y() - (q.y() - p.y()) * v.x()) / denominator;
        const QPointF corner = p + u * t;
        if (QLineF(corner, rectangle[k]).length() > 0.12 * breadth)
            return rectangle;
        corners << corner;
    }
    return corners;
}

} // namespace

QPolygonF findCard(const QImage &picture)
{
    if (picture.isNull())
        return {};
    // Found on a copy about 800 pixels across: plenty for the outline, and fast.
    const double scale = std::min(1.0, 800.0 / std::max(picture.width(), picture.height()));
    const QImage small = picture.convertToFormat(QImage::Format_RGB32)
                             .scaled(std::max(1, int(picture.width() * scale)), std::max(1, int(picture.height() * scale)),
                                     Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const int w = small.width(), h = small.height();
    if (w < 16 || h < 16)
        return {};

    // The background is what the picture's border shows (the scanner's lid, the table), as a plane
    // per colour fitted to the border: light may fall off from one side to the other.
    const int ring = std::max(2, std::min(w, h) / 50);
    const auto onBorder = [&](int x, int y) { return x < ring || y < ring || x >= w - ring || y >= h - ring; };
    // Least squares for c = a + b·x + d·y over the border: the normal equations, solved once per colour.
    double sxx = 0, sxy = 0, syy = 0, sx = 0, sy = 0, count = 0;
    std::array<double, 3> sc{}, sxc{}, syc{};
    for (int y = 0; y < h; ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(small.constScanLine(y));
        for (int x = 0; x < w; ++x)
            if (onBorder(x, y)) {
                const double fx = double(x) / w, fy = double(y) / h;
                const int c[3] = {qRed(line[x]), qGreen(line[x]), qBlue(line[x])};
                sxx += fx * fx, sxy += fx * fy, syy += fy * fy, sx += fx, sy += fy, count += 1;
                for (int k = 0; k < 3; ++k)
                    sc[k] += c[k], sxc[k] += fx * c[k], syc[k] += fy * c[k];
            }
    }
    const QTransform normal(count, sx, sy, sx, sxx, sxy, sy, sxy, syy);
    bool solvable = false;
    const QTransform inverse = normal.inverted(&solvable);
    std::array<std::array<double, 3>, 3> plane{}; // per colour: a, b, d
    for (int k = 0; k < 3; ++k) {
        if (!solvable) {
            plane[k] = {sc[k] / std::max(1.0, count), 0, 0};
            continue;
        }
        plane[k][0] = inverse.m11() * sc[k] + inverse.m12() * sxc[k] + inverse.m13() * syc[k];
        plane[k][1] = inverse.m21() * sc[k] + inverse.m22() * sxc[k] + inverse.m23() * syc[k];
        plane[k][2] = inverse.m31() * sc[k] + inverse.m32() * sxc[k] + inverse.m33() * syc[k];
    }

    // Whatever differs from it by more than the border itself varies belongs to something on it.
    Mask mask{w, h, std::vector<std::uint8_t>(std::size_t(w) * h)};
    std::vector<std::uint8_t> distance(std::size_t(w) * h);
    std::vector<int> borderDistance;
    for (int y = 0; y < h; ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(small.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            const double fx = double(x) / w, fy = double(y) / h;
            const int c[3] = {qRed(line[x]), qGreen(line[x]), qBlue(line[x])};
            double d = 0;
            for (int k = 0; k < 3; ++k)
                d = std::max(d, std::abs(c[k] - (plane[k][0] + plane[k][1] * fx + plane[k][2] * fy)));
            const int di = std::min(255, int(d));
            distance[std::size_t(y) * w + x] = std::uint8_t(di);
            if (onBorder(x, y))
                borderDistance.push_back(di);
        }
    }
    auto spreadAt = borderDistance.begin() + borderDistance.size() * 98 / 100;
    std::nth_element(borderDistance.begin(), spreadAt, borderDistance.end());
    const int threshold = std::clamp(*spreadAt + 6, 9, 90);
    for (std::size_t i = 0; i < distance.size(); ++i)
        mask.bits[i] = distance[i] > threshold;
    // Opened (thin lines of a patterned desk go), then closed (gaps between letters fill).
    mask = morph(morph(morph(morph(mask, false), false), true), true);
    mask = morph(morph(mask, true), false);

    // The largest connected region is the card.
    std::vector<int> label(mask.bits.size(), 0);
    int bestLabel = 0, next = 0;
    long bestArea = 0;
    std::vector<int> queue;
    for (int start = 0; start < w * h; ++start) {
        if (!mask.bits[start] || label[start])
            continue;
        label[start] = ++next;
        queue.assign(1, start);
        long area = 0;
        for (std::size_t head = 0; head < queue.size(); ++head) {
            const int i = queue[head], x = i % w, y = i / w;
            ++area;
            const int neighbours[4] = {x > 0 ? i - 1 : -1, x < w - 1 ? i + 1 : -1, y > 0 ? i - w : -1, y < h - 1 ? i + w : -1};
            for (int n : neighbours)
                if (n >= 0 && mask.bits[n] && !label[n]) {
                    label[n] = next;
                    queue.push_back(n);
                }
        }
        if (area > bestArea)
            bestArea = area, bestLabel = next;
    }
    if (bestArea < long(w) * h / 200)
        return {};

    QVector<QPointF> edge;
    long filled = 0; // the region with its holes (pale print the mask missed) filled
    for (int y = 0; y < h; ++y) {
        int left = -1, right = -1;
        for (int x = 0; x < w; ++x)
            if (label[std::size_t(y) * w + x] == bestLabel) {
                if (left < 0)
                    left = x;
                right = x;
            }
        if (left >= 0)
            filled += right - left + 1;
        if (left >= 0)
            edge << QPointF(left, y) << QPointF(left, y + 1) << QPointF(right + 1, y) << QPointF(right + 1, y + 1);
    }
    const QPolygonF rectangle = minimumRectangle(convexHull(edge));
    if (rectangle.size() != 4)
        return {};
    // Pixels on the region's outline, as seen from above and below too.
    for (int x = 0; x < w; ++x) {
        int top = -1, bottom = -1;
        for (int y = 0; y < h; ++y)
            if (label[std::size_t(y) * w + x] == bestLabel) {
                if (top < 0)
                    top = y;
                bottom = y;
            }
        if (top >= 0)
            edge << QPointF(x + 0.5, top) << QPointF(x + 0.5, bottom + 1);
    }
    const double length = QLineF(rectangle[0], rectangle[1]).length(), breadth = QLineF(rectangle[1], rectangle[2]).length();
    // A card is 1.585 times as long as it is high; its region fills its outline.
    if (breadth < 4 || length / breadth < 1.35 || length / breadth > 1.85 || filled < 0.8 * length * breadth)
        return {};
    QPolygonF corners;
    for (const QPointF &p : fitSides(rectangle, edge))
        corners << p / scale;
    return corners;
}

QTransform cardToPicture(const QPolygonF &corners)
{
    QTransform transform;
    const QPolygonF card({QPointF(0, 0), QPointF(kWidth, 0), QPointF(kWidth, kHeight), QPointF(0, kHeight)});
    QTransform::quadToQuad(card, corners, transform);
    return transform;
}

QImage straighten(const QImage &picture, const QPolygonF &corners)
{
    QImage card(kWidth, kHeight, QImage::Format_RGB32);
    card.fill(Qt::white);
    // A card photographed much larger than the working size is shrunk first, so that smooth
    // sampling does not skip over fine strokes.
    const double width = QLineF(corners[0], corners[1]).length();
    QImage source = picture;
    QPolygonF sourceCorners = corners;
    if (width > 2.0 * kWidth) {
        const double factor = 1.5 * kWidth / width;
        source = picture.scaled(int(picture.width() * factor), int(picture.height() * factor), Qt::IgnoreAspectRatio,
                                Qt::SmoothTransformation);
        for (QPointF &p : sourceCorners)
            p *= factor;
    }
    bool invertible = false;
    const QTransform toCard = cardToPicture(sourceCorners).inverted(&invertible);
    if (!invertible)
        return card;
    QPainter painter(&card);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setTransform(toCard);
    painter.drawImage(0, 0, source);
    return card;
}

QImage Ink::paperImage() const
{
    QImage image(width, height, QImage::Format_Grayscale8);
    for (int y = 0; y < height; ++y)
        std::copy_n(paper.data() + std::size_t(y) * width, width, image.scanLine(y));
    return image;
}

Ink separateInk(const QImage &card, int valueLimit)
{
    const QImage rgb = card.convertToFormat(QImage::Format_RGB32);
    Ink ink;
    ink.width = rgb.width();
    ink.height = rgb.height();
    const int w = ink.width, h = ink.height;
    const std::size_t n = std::size_t(w) * h;
    std::vector<std::uint8_t> grey(n), chroma(n);
    for (int y = 0; y < h; ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(rgb.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            const QRgb c = line[x];
            grey[std::size_t(y) * w + x] = std::uint8_t(::idcard::geometry::grey(c));
            chroma[std::size_t(y) * w + x] = std::uint8_t(std::max({qRed(c), qGreen(c), qBlue(c)}) - std::min({qRed(c), qGreen(c), qBlue(c)}));
        }
    }

    // The paper's brightness per block (a high percentile, so that text does not count), spread
    // over its neighbours and interpolated back: light falling unevenly and glare divide out.
    const int block = 32;
    const int gw = (w + block - 1) / block, gh = (h + block - 1) / block;
    std::vector<double> level(std::size_t(gw) * gh);
    std::vector<std::uint8_t> values;
    for (int gy = 0; gy < gh; ++gy)
        for (int gx = 0; gx < gw; ++gx) {
            values.clear();
            for (int y = gy * block; y < std::min(h, (gy + 1) * block); ++y)
                for (int x = gx * block; x < std::min(w, (gx + 1) * block); ++x)
                    values.push_back(grey[std::size_t(y) * w + x]);
            auto at = values.begin() + values.size() * 9 / 10;
            std::nth_element(values.begin(), at, values.end());
            level[std::size_t(gy) * gw + gx] = *at;
        }
    std::vector<double> spread(level.size());
    for (int gy = 0; gy < gh; ++gy)
        for (int gx = 0; gx < gw; ++gx) {
            double best = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int x = std::clamp(gx + dx, 0, gw - 1), y = std::clamp(gy + dy, 0, gh - 1);
                    best = std::max(best, level[std::size_t(y) * gw + x]);
                }
            spread[std::size_t(gy) * gw + gx] = best;
        }
    for (int gy = 0; gy < gh; ++gy)
        for (int gx = 0; gx < gw; ++gx) {
            double sum = 0;
            int count = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int x = gx + dx, y = gy + dy;
                    if (x >= 0 && y >= 0 && x < gw && y < gh)
                        sum += spread[std::size_t(y) * gw + x], ++count;
                }
            level[std::size_t(gy) * gw + gx] = std::max(16.0, sum / count);
        }

    ink.grey = std::move(grey);
    ink.paper.resize(n);
    ink.ink.resize(n);
    ink.value.resize(n);
    for (int y = 0; y < h; ++y) {
        const double fy = std::clamp((y + 0.5) / block - 0.5, 0.0, gh - 1.0);
        const int y0 = int(fy), y1 = std::min(gh - 1, y0 + 1);
        const double ty = fy - y0;
        for (int x = 0; x < w; ++x) {
            const double fx = std::clamp((x + 0.5) / block - 0.5, 0.0, gw - 1.0);
            const int x0 = int(fx), x1 = std::min(gw - 1, x0 + 1);
            const double tx = fx - x0;
            const double paperLevel = (level[std::size_t(y0) * gw + x0] * (1 - tx) + level[std::size_t(y0) * gw + x1] * tx) * (1 - ty)
                                    + (level[std::size_t(y1) * gw + x0] * (1 - tx) + level[std::size_t(y1) * gw + x1] * tx) * ty;
            const std::size_t i = std::size_t(y) * w + x;
            const int p = std::min(255, int(ink.grey[i] * 255.0 / paperLevel));
            const int c = std::min(255, int(chroma[i] * 255.0 / paperLevel));
            ink.paper[i] = std::uint8_t(p);
            ink.ink[i] = p < 170;
            // The values are printed in black; the labels, in colour, are lighter as well.
            ink.value[i] = p + c < valueLimit;
        }
    }
    return ink;
}

QVector<Run> runs(const std::vector<int> &profile, int minCount, int mergeGap, int minLength)
{
    QVector<Run> found;
    for (int i = 0; i < int(profile.size()); ++i) {
        if (profile[i] < minCount)
            continue;
        if (!found.isEmpty() && i - found.back().last - 1 <= mergeGap)
            found.back().last = i;
        else
            found.push_back({i, i});
    }
    found.removeIf([&](const Run &r) { return r.length() < minLength; });
    return found;
}

std::vector<int> rowProfile(const Ink &ink, const std::vector<std::uint8_t> &plane, const QRect &area)
{
    const QRect a = area & QRect(0, 0, ink.width, ink.height);
    std::vector<int> profile(std::size_t(std::max(0, a.height())), 0);
    for (int y = a.top(); y <= a.bottom(); ++y)
        for (int x = a.left(); x <= a.right(); ++x)
            profile[y - a.top()] += ink.at(plane, x, y);
    return profile;
}

std::vector<int> columnProfile(const Ink &ink, const std::vector<std::uint8_t> &plane, const QRect &area)
{
    const QRect a = area & QRect(0, 0, ink.width, ink.height);
    std::vector<int> profile(std::size_t(std::max(0, a.width())), 0);
    for (int y = a.top(); y <= a.bottom(); ++y)
        for (int x = a.left(); x <= a.right(); ++x)
            profile[x - a.left()] += ink.at(plane, x, y);
    return profile;
}

namespace {

long inkIn(const Ink &ink, const QRect &area)
{
    long sum = 0;
    for (int v : rowProfile(ink, ink.value, area))
        sum += v;
    return sum;
}

// The groups of ink along a text line: column runs of the value ink inside `band`.
QVector<QRect> pieces(const Ink &ink, const QRect &band, int mergeGap)
{
    QVector<QRect> found;
    // A column needs a few pixels of ink: single specks (compression, dust) bridge no gap.
    for (const Run &r : runs(columnProfile(ink, ink.value, band), std::max(3, band.height() / 25), mergeGap, mm(0.4)))
        found << QRect(band.left() + r.first, band.top(), r.length(), band.height());
    return found;
}

// `span` widened by the runs of any ink that touch it: a value washed out by glare in one corner
// is too pale to count as value ink, but its ink is still there. Labels stand further off.
QRect withFadedInk(const Ink &ink, const QRect &band, const QRect &span)
{
    if (span.isEmpty())
        return span;
    QRect widened = span;
    for (const Run &r : runs(columnProfile(ink, ink.ink, band), std::max(3, band.height() / 25), mm(1.5), mm(0.4))) {
        const QRect piece(band.left() + r.first, band.top(), r.length(), band.height());
        if (piece.intersects(span.adjusted(-mm(1), 0, mm(1), 0)))
            widened = widened.united(piece);
    }
    return widened;
}

QRect padded(const QRect &r, const QRect &within)
{
    return r.isEmpty() ? r : r.adjusted(-mm(0.8), -mm(0.6), mm(0.8), mm(0.6)) & within;
}

QRect span(const QVector<QRect> &parts, int from, int to)
{
    QRect r;
    for (int i = from; i < to && i < parts.size(); ++i)
        r = r.united(parts[i]);
    return r;
}

// The left edge of the photo: where the card, seen in columns beside the text lines, turns darker
// at once and stays so (uneven light changes slowly across the card).
int findPhotoLeft(const Ink &ink)
{
    std::vector<int> column(std::size_t(ink.width), 0);
    std::vector<int> samples;
    for (int x = 0; x < ink.width; ++x) {
        samples.clear();
        for (int y = mm(10); y <= mm(34); y += 3)
            samples.push_back(ink.at(ink.grey, x, y));
        std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
        column[x] = samples[samples.size() / 2];
    }
    for (int x = mm(42); x < mm(72); ++x) {
        const int before = column[x - mm(1.5)];
        bool darker = true;
        for (int k = x + mm(0.5); k < x + mm(8) && darker; k += 4)
            darker = column[k] * 100 < before * 92;
        if (darker)
            return x;
    }
    return mm(56);
}

} // namespace

Layout locateFields(const Ink &ink)
{
    Layout layout;
    const QRect card(0, 0, ink.width, ink.height);

    // The number: the heaviest line of value ink in the bottom part, long enough for 18 characters.
    const QRect bottom(mm(3), mm(38), ink.width - mm(6), ink.height - mm(39));
    const std::vector<int> rows = rowProfile(ink, ink.value, bottom);
    long bestInk = 0;
    QRect numberBand;
    for (const Run &r : runs(rows, 12, mm(0.5), mm(1.5))) {
        if (r.length() > mm(7))
            continue;
        const QRect band(bottom.left(), bottom.top() + r.first, bottom.width(), r.length());
        const long mass = inkIn(ink, band);
        if (mass > bestInk)
            bestInk = mass, numberBand = band;
    }
    if (numberBand.isEmpty())
        return layout;
    QRect number;
    for (const Run &r : runs(columnProfile(ink, ink.value, numberBand), 2, mm(2.2), mm(1)))
        if (r.length() > number.width())
            number = QRect(numberBand.left() + r.first, numberBand.top(), r.length(), numberBand.height());
    if (number.width() < mm(25))
        return layout;
    layout.number = padded(withFadedInk(ink, numberBand, number), card);

    // The lines above it, left of the photo: name, sex and nation, birth date, then the address.
    layout.photoLeft = findPhotoLeft(ink);
    const QRect text(mm(3), mm(2), layout.photoLeft - mm(1) - mm(3), numberBand.top() - mm(1.5) - mm(2));
    QVector<QRect> lines;
    for (const Run &r : runs(rowProfile(ink, ink.value, text), 6, mm(0.6), mm(1.2)))
        lines << QRect(text.left(), text.top() + r.first, text.width(), r.length());
    // Specks and stray marks are much lighter than a line of text.
    std::vector<long> masses;
    for (const QRect &l : lines)
        masses.push_back(inkIn(ink, l));
    if (!masses.empty()) {
        const long heaviest = *std::max_element(masses.begin(), masses.end());
        QVector<QRect> kept;
        for (int i = 0; i < lines.size(); ++i)
            if (masses[i] * 12 >= heaviest && lines[i].height() >= mm(1.5))
                kept << lines[i];
        lines = kept;
    }
    // A line too faint to be found (blur can take the two short values of 性别 and 民族 below the
    // value ink's threshold) leaves a gap twice as wide as the others: its place is kept, empty, so
    // that the lines after it are not taken for the wrong fields.
    const auto gap = [&](int i) { return lines[i + 1].top() - lines[i].top(); };
    if (lines.size() >= 4 && gap(0) * 10 > gap(1) * 16)
        lines.insert(1, QRect());
    if (lines.size() < 4)
        return layout;

    const QVector<QRect> name = pieces(ink, lines[0], mm(4));
    layout.name = padded(withFadedInk(ink, lines[0], span(name, 0, name.size())), text);
    const QVector<QRect> sexNation = pieces(ink, lines[1], mm(1.5));
    if (!sexNation.isEmpty()) {
        layout.sex = padded(sexNation.front(), text);
        layout.nation = padded(span(sexNation, 1, sexNation.size()), text);
    }
    const QVector<QRect> birth = pieces(ink, lines[2], mm(1.2));
    if (birth.size() == 3)
        for (const QRect &part : birth)
            layout.birth << padded(part, text);
    else if (!birth.isEmpty())
        layout.birth << padded(span(birth, 0, birth.size()), text);
    for (int i = 3; i < lines.size(); ++i) {
        const QVector<QRect> parts = pieces(ink, lines[i], mm(4));
        if (!parts.isEmpty())
            layout.address << padded(withFadedInk(ink, lines[i], span(parts, 0, parts.size())), text);
    }
    return layout;
}

} // namespace idcard::geometry
