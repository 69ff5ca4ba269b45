/*
 * Paints a box's decoration back to front, choosing the border's route by whether the corners are
 * rounded and whether a side is dotted or dashed. Plain straight sides become mitred bands, a
 * uniform solid border one ring, and mixed rounded sides are drawn one at a time inside a clip.
 * Position comes from bounds_, everything else from box_, which several fragments may share. The
 * border keywords live in a map apart from the widths and colours, so the two are read side by
 * side with the same side index.
 */
#include "reader_core/src/layout/page_layout/reader_box_fragment.h"

#include "reader_core/src/layout/reader_assets/reader_rounded_rect.h"
#include "reader_core/src/layout/reader_assets/reader_graphic_tiling.h"

#include <QImage>
#include <QPainter>
#include <QPolygonF>

#include <algorithm>
#include <cmath>

namespace {

// Marks along one pattern line at most; a hostile hair-thin border over a huge box
// would otherwise make millions of them.
constexpr int kMaxMarks = 4096;
// Largest side of a blurred shadow's offscreen image in device pixels.
constexpr int kMaxShadowImage = 1024;

// Any other keyword is painted as a solid line.
bool patterned(const QString& keyword) { return keyword == u"dotted" || keyword == u"dashed"; }

QString keywordOf(const ReaderBoxFragment::Box& box, int side)
{
    static const QString names[] = {QStringLiteral("top"), QStringLiteral("right"), QStringLiteral("bottom"),
                                    QStringLiteral("left")};
    return box.borderStyles.value(names[side & 3], QStringLiteral("solid"));
}

ReaderBorderSide& sideRef(ReaderBorder& border, int index)
{
    // The cast is sound because the border came in as non-const; going through side() keeps the
    // index order in one place.
    return const_cast<ReaderBorderSide&>(std::as_const(border).side(index));
}

double deviceScale(const QPainter& canvas)
{
    const QTransform t = canvas.deviceTransform();
    // The lengths of the two transformed unit axes, so rotation does not matter: a quarter turn at
    // double size has m11 = 0 and m12 = 2, which gives 2.
    return std::max(std::hypot(t.m11(), t.m12()), std::hypot(t.m21(), t.m22()));
}

// Three box blurs of one radius approximate a Gaussian of sigma; done in place on the
// premultiplied pixels, rows then columns.
void blur(QImage& image, double sigma)
{
    // For sigma 3 this is sqrt(37) / 2, about 3.04, so radius 3 and a window of 7 pixels. The
    // minimum of 1 keeps a tiny sigma from doing nothing.
    const int radius = std::max(1, int(std::lround(std::sqrt(12 * sigma * sigma / 3 + 1) / 2)));
    const int w = image.width();
    const int h = image.height();
    std::vector<uint32_t> line(size_t(std::max(w, h)));
    // Blurs one row or column. The pixels are copied to line first, since the results overwrite
    // the source while later windows still need the old values. The stride is 1 along a row and
    // the row length in pixels down a column.
    const auto pass = [&](uint32_t* first, int count, int stride) {
        for (int k = 0; k < count; ++k) {
            line[size_t(k)] = first[k * stride];
        }
        // Positions past either end repeat the edge pixel, so the window always holds the same
        // number of samples.
        const auto at = [&](int k) { return line[size_t(std::clamp(k, 0, count - 1))]; };
        // Running sums of the four channels. Each step adds the pixel entering the window and
        // subtracts the one leaving it, so the cost per pixel does not grow with the radius.
        long sum[4] = {0, 0, 0, 0};
        const auto add = [&](uint32_t pixel, long sign) {
            for (int c = 0; c < 4; ++c) {
                sum[c] += sign * long((pixel >> (8 * c)) & 0xff);
            }
        };
        for (int k = -radius; k <= radius; ++k) {
            add(at(k), 1);
        }
        const long span = 2 * radius + 1;
        for (int k = 0; k < count; ++k) {
            uint32_t value = 0;
            for (int c = 0; c < 4; ++c) {
                // Rounding down in every channel alike keeps colour at or below alpha, as
                // premultiplied pixels require.
                value |= (uint32_t(sum[c] / span) & 0xff) << (8 * c);
            }
            first[k * stride] = value;
            add(at(k + radius + 1), 1);
            add(at(k - radius), -1);
        }
    };
    for (int round = 0; round < 3; ++round) {
        for (int y = 0; y < h; ++y) {
            pass(reinterpret_cast<uint32_t*>(image.scanLine(y)), w, 1);
        }
        for (int x = 0; x < w; ++x) {
            pass(reinterpret_cast<uint32_t*>(image.bits()) + x, h, int(image.bytesPerLine() / 4));
        }
    }
}

void paintShadow(QPainter& canvas, const QPainterPath& shape, const QColor& color, double sigma)
{
    if (sigma <= 0) {
        canvas.fillPath(shape, color);
        return;
    }
    // Beyond three sigma a Gaussian has all but faded, so the image can end there without a
    // visible edge.
    const double margin = 3 * sigma;
    const QRectF area = shape.boundingRect().adjusted(-margin, -margin, margin, margin);
    double scale = std::max(deviceScale(canvas), 0.01);
    // Caps the longer side: an area 4096 wide at scale 1 is drawn at 0.25, 1024 pixels wide, and
    // stretched back when painted. The blur below uses sigma * scale so that its size on the
    // canvas stays the same.
    scale = std::min(scale, kMaxShadowImage / std::max(area.width(), area.height()));
    const int w = std::max(1, int(std::ceil(area.width() * scale)));
    const int h = std::max(1, int(std::ceil(area.height() * scale)));
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The block ends this painter before blur() writes to the image's pixels directly.
        QPainter inner(&image);
        inner.setRenderHint(QPainter::Antialiasing);
        inner.scale(scale, scale);
        inner.translate(-area.topLeft());
        inner.fillPath(shape, color);
    }
    blur(image, sigma * scale);
    canvas.save();
    canvas.setRenderHint(QPainter::SmoothPixmapTransform);
    canvas.drawImage(area, image);
    canvas.restore();
}

// Four straight bands with mitred corners, each in its side's colour.
void paintMitredBands(QPainter& canvas, const QRectF& r, const ReaderBorder& border)
{
    const double l = r.left(), t = r.top(), rt = r.right(), b = r.bottom();
    const double lw = border.left.width, tw = border.top.width, rw = border.right.width, bw = border.bottom.width;
    // In side() order, each band running from the outer corners to the inner ones, so neighbours
    // share a slanted edge. A neighbour of zero width leaves that end square.
    const QPolygonF bands[] = {
        QPolygonF({QPointF(l, t), QPointF(rt, t), QPointF(rt - rw, t + tw), QPointF(l + lw, t + tw)}),
        QPolygonF({QPointF(rt, t), QPointF(rt, b), QPointF(rt - rw, b - bw), QPointF(rt - rw, t + tw)}),
        QPolygonF({QPointF(rt, b), QPointF(l, b), QPointF(l + lw, b - bw), QPointF(rt - rw, b - bw)}),
        QPolygonF({QPointF(l, b), QPointF(l, t), QPointF(l + lw, t + tw), QPointF(l + lw, b - bw)}),
    };
    for (int k = 0; k < 4; ++k) {
        const ReaderBorderSide& side = border.side(k);
        if (side.drawable()) {
            QPainterPath path;
            path.addPolygon(bands[k]);
            path.closeSubpath();
            canvas.fillPath(path, side.color);
        }
    }
}

// The area between the rounded outer edge and the outer edge moved in by each side's
// width, in one colour.
void paintRingOf(QPainter& canvas, const ReaderRoundedRect& outer, const ReaderBorder& border, const QColor& color)
{
    // A side that is not drawn counts as zero wide, so the inner edge meets the outer one there
    // and no ring shows.
    const QMarginsF widths(border.left.drawable() ? border.left.width : 0, border.top.drawable() ? border.top.width : 0,
                           border.right.drawable() ? border.right.width : 0,
                           border.bottom.drawable() ? border.bottom.width : 0);
    QPainterPath ring = outer.path();
    ring.addPath(outer.deflated(widths).path());
    // With odd-even filling the inner path becomes a hole instead of being filled again.
    ring.setFillRule(Qt::OddEvenFill);
    canvas.fillPath(ring, color);
}

// The toolkit's box border: a uniform border follows the rounded corners, any other is
// four mitred bands.
void paintBoxBorder(QPainter& canvas, const ReaderRoundedRect& outer, const ReaderBorder& border)
{
    if (border.empty()) {
        return;
    }
    if (border.uniform()) {
        if (border.top.drawable()) {
            paintRingOf(canvas, outer, border, border.top.color);
        }
        return;
    }
    // The bands ignore corner radii; paint() sends a border that is not uniform here only when the
    // corners are straight.
    paintMitredBands(canvas, outer.rect, border);
}

// Keeps the part of the polygon on m's side of the line through q along v.
QPolygonF cut(const QPolygonF& polygon, QPointF q, QPointF v, QPointF m)
{
    if (polygon.isEmpty()) {
        return polygon;
    }
    const auto cross = [&](QPointF a) { return (a.x() - q.x()) * v.y() - (a.y() - q.y()) * v.x(); };
    // The cross product's sign tells the side of the line; sigma flips it so that m's side counts
    // as positive, whichever way v points.
    const double sigma = cross(m) >= 0 ? 1 : -1;
    QPolygonF out;
    QPointF previous = polygon.last();
    double fPrevious = sigma * cross(previous);
    for (const QPointF& vertex : polygon) {
        const double f = sigma * cross(vertex);
        if ((fPrevious >= 0) != (f >= 0)) {
            // The edge crosses the line, so the crossing point is added: values 3 and -1 put it 3
            // / 4 of the way from previous to vertex. The signs differ, so the divisor is not
            // zero.
            out.append(previous + (vertex - previous) * (fPrevious / (fPrevious - f)));
        }
        if (f >= 0) {
            out.append(vertex);
        }
        previous = vertex;
        fPrevious = f;
    }
    return out;
}

} // namespace

// The box has been moved from by the time bounds_ is set, so its value is read through box_, which
// must stay declared before bounds_.
ReaderBoxFragment::ReaderBoxFragment(Box box) : box_(std::make_shared<const Box>(std::move(box))), bounds_(box_->bounds) {}

ReaderBoxFragment::ReaderBoxFragment(std::shared_ptr<const Box> shared, const QRectF& bounds)
    : box_(std::move(shared)), bounds_(bounds)
{
}

void ReaderBoxFragment::paintRoundedPattern(QPainter& canvas, const ReaderCornerRadii& radii, const ReaderBorderSide& side,
                                            const QString& keyword) const
{
    const QRectF& r = bounds_;
    if (!side.drawable() || fragmentRectEmpty(r)) {
        return;
    }
    const double w = side.width;
    const ReaderRoundedRect outer = ReaderRoundedRect::of(r, radii);
    // Half a width inside the edge, so marks as wide as the border fill its band.
    const QPainterPath centre = outer.deflated(QMarginsF(w / 2, w / 2, w / 2, w / 2)).path();
    const double length = centre.length();
    if (!(length > 0)) {
        return;
    }
    const bool dotted = keyword == u"dotted";
    // A segment is about two widths for dots and six for dashes, rounded to a whole number so the
    // pattern closes without a broken mark. A length of 100 with 3 wide dots gives 100 / 6, so 17
    // segments of about 5.88.
    const int n = std::clamp(int(std::lround(length / (w * (dotted ? 2 : 6)))), 1, kMaxMarks);
    const double segment = length / n;
    canvas.save();
    canvas.setClipPath(outer.path(), Qt::IntersectClip);
    if (dotted) {
        // One walk along the flattened centre line places every dot; asking the path for
        // each point would measure its curves again per dot.
        canvas.setPen(Qt::NoPen);
        canvas.setBrush(side.color);
        const QList<QPolygonF> contours = centre.toSubpathPolygons();
        if (contours.isEmpty()) {
            canvas.restore();
            return;
        }
        const QPolygonF& line = contours.front();
        double walked = 0;
        int k = 0;
        for (qsizetype i = 1; i < line.size() && k < n; ++i) {
            const QPointF a = line[i - 1];
            const QPointF b = line[i];
            const double piece = std::hypot(b.x() - a.x(), b.y() - a.y());
            // Dot k belongs at k * segment along the line, and one piece may hold several dots or
            // none. With segments of 8, 10 already walked and a piece of 10, dot 2 at 16 falls at
            // t = 0.6.
            while (k < n && k * segment <= walked + piece) {
                const double t = piece > 0 ? (k * segment - walked) / piece : 0;
                canvas.drawEllipse(a + (b - a) * t, w / 2, w / 2);
                ++k;
            }
            walked += piece;
        }
    } else {
        // Dashes of half a segment, as a pen pattern in units of the pen width.
        QPen pen(side.color, w, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
        pen.setDashPattern({segment / 2 / w, segment / 2 / w});
        canvas.setPen(pen);
        canvas.setBrush(Qt::NoBrush);
        canvas.drawPath(centre);
    }
    canvas.restore();
}

void ReaderBoxFragment::paintRoundedBorder(QPainter& canvas, const ReaderCornerRadii& radii, const ReaderBorder& border) const
{
    const QRectF& r = bounds_;
    const QPointF corners[] = {r.topLeft(), r.topRight(), r.bottomRight(), r.bottomLeft()};
    const double lw = border.left.width, tw = border.top.width, rw = border.right.width, bw = border.bottom.width;
    // From each corner towards the matching inner corner, the line on which two neighbouring sides
    // meet. A drawn side has a width above zero, so neither of its two diagonals is a zero vector.
    const QPointF diagonals[] = {QPointF(lw, tw), QPointF(-rw, tw), QPointF(-rw, -bw), QPointF(lw, -bw)};
    const ReaderRoundedRect outer = ReaderRoundedRect::of(r, radii);
    for (int k = 0; k < 4; ++k) {
        const ReaderBorderSide& side = border.side(k);
        if (!side.drawable()) {
            continue;
        }
        const int next = (k + 1) % 4;
        // The middle of the side's outer edge, which tells cut() which part to keep.
        const QPointF m = (corners[k] + corners[next]) / 2;
        QPolygonF polygon({corners[0], corners[1], corners[2], corners[3]});
        polygon = cut(polygon, corners[k], diagonals[k], m);
        polygon = cut(polygon, corners[next], diagonals[next], m);
        // Opposite sides also split the box between them in proportion to their widths, as the
        // diagonals alone could let their shares overlap. With height 100, top 6 and bottom 2, the
        // dividing line lies 75 below the top.
        if (border.side(k + 2).drawable()) {
            if (k % 2 == 0) {
                const double y = r.top() + r.height() * tw / (tw + bw);
                polygon = cut(polygon, QPointF(r.left(), y), QPointF(1, 0), m);
            } else {
                const double x = r.left() + r.width() * lw / (lw + rw);
                polygon = cut(polygon, QPointF(x, r.top()), QPointF(0, 1), m);
            }
        }
        // The cuts left no area for this side.
        if (polygon.size() < 3) {
            continue;
        }
        canvas.save();
        QPainterPath clip;
        clip.addPolygon(polygon);
        clip.closeSubpath();
        // Antialiasing is off only while the clip is set: neighbouring sides share these edges,
        // and soft ones would let the background show through along the join.
        canvas.setRenderHint(QPainter::Antialiasing, false);
        canvas.setClipPath(clip, Qt::IntersectClip);
        canvas.setRenderHint(QPainter::Antialiasing, true);
        const QString keyword = keywordOf(*box_, k);
        // Either call draws around the whole box; the clip keeps just this side's share.
        if (patterned(keyword)) {
            paintRoundedPattern(canvas, radii, side, keyword);
        } else {
            paintRingOf(canvas, outer, border, side.color);
        }
        canvas.restore();
    }
}

void ReaderBoxFragment::paintBackgroundGraphic(QPainter& canvas, const QPainterPath& shape) const
{
    const QRectF& r = bounds_;
    const ReaderGraphic& graphic = *box_->backgroundGraphic;
    // Without a set size the graphic's own is used. A tile with no area must stop here, since the
    // index ranges divide by its size.
    const QSizeF tile = box_->backgroundSize.value_or(graphic.size());
    if (!(tile.width() > 0) || !(tile.height() > 0)) {
        return;
    }
    // Alignment runs from -1 at the left or top to 1 at the right or bottom. A tile of 20 in a box
    // of 100 starts at 0 for -1, at 40 for 0 and at 80 for 1.
    const QPointF first(r.left() + (r.width() - tile.width()) / 2 * (1 + box_->backgroundAlignment.x()),
                        r.top() + (r.height() - tile.height()) / 2 * (1 + box_->backgroundAlignment.y()));
    const QString& repeat = box_->backgroundRepeat;
    const bool across = repeat == u"repeat" || repeat == u"repeat-x";
    const bool down = repeat == u"repeat" || repeat == u"repeat-y";
    // Index ranges from the box, clamped so a hostile tile size cannot overflow them.
    const auto range = [](bool repeats, double start, double end, double origin, double size) {
        if (!repeats) {
            return std::pair<double, double>(0, 0);
        }
        // Tile 0 sits at the origin and the range reaches out to cover the box. For a box from 0
        // to 100, origin 35 and size 30, it is -2 to 2: five tiles from -25 to 125. The - 1 leaves
        // out a tile that would begin exactly at the end.
        const double from = std::floor((start - origin) / size);
        const double to = std::ceil((end - origin) / size) - 1;
        return std::pair<double, double>(std::max(from, -1e6), std::min(std::max(to, from), 1e6));
    };
    const auto [j0, j1] = range(across, r.left(), r.right(), first.x(), tile.width());
    const auto [i0, i1] = range(down, r.top(), r.bottom(), first.y(), tile.height());
    ReaderGraphicTiling::Grid grid;
    grid.source = QRectF(QPointF(), graphic.size());
    grid.origin = first + QPointF(j0 * tile.width(), i0 * tile.height());
    grid.tile = tile;
    grid.step = tile;
    grid.columns = int(j1 - j0 + 1);
    grid.rows = int(i1 - i0 + 1);
    canvas.save();
    // Holds the tiles inside the rounded corners as well as the box.
    canvas.setClipPath(shape, Qt::IntersectClip);
    ReaderGraphicTiling::paint(canvas, graphic, grid, r);
    canvas.restore();
}

void ReaderBoxFragment::paintStraightPatterns(QPainter& canvas, const ReaderBorder& border) const
{
    const QRectF& r = bounds_;
    struct Line {
        QPointF start, end, normal;
    };
    // In side() order, each with a normal pointing into the box. Bottom runs left to right and
    // left runs downwards, so opposite sides start their patterns level with each other.
    const Line lines[] = {
        {r.topLeft(), r.topRight(), QPointF(0, 1)},
        {r.topRight(), r.bottomRight(), QPointF(-1, 0)},
        {r.bottomLeft(), r.bottomRight(), QPointF(0, -1)},
        {r.topLeft(), r.bottomLeft(), QPointF(1, 0)},
    };
    canvas.save();
    canvas.setClipRect(r, Qt::IntersectClip);
    for (int k = 0; k < 4; ++k) {
        const ReaderBorderSide& side = border.side(k);
        const QString keyword = keywordOf(*box_, k);
        const QPointF along = lines[k].end - lines[k].start;
        const double length = std::hypot(along.x(), along.y());
        if (!patterned(keyword) || !side.drawable() || !(length > 0)) {
            continue;
        }
        const bool dotted = keyword == u"dotted";
        const double w = side.width;
        const QPointF d = along / length;
        const double h = w / 2;
        // Marks are centred half a width inside the edge. Dots also begin half a width along and
        // stop as much short of the end, so that whole dots fit between the corners.
        const QPointF p0 = lines[k].start + lines[k].normal * h + (dotted ? d * h : QPointF());
        const double limit = dotted ? length - w : length;
        const double period = 2 * (dotted ? w : 3 * w);
        // The period is two widths for dots and six for dashes, half of it drawn: dashes 2 wide
        // are 6 long and repeat every 12. It grows only where a long thin side would pass the
        // limit on marks. Unlike the rounded pattern it is not fitted to the length.
        const double step = std::max(period, limit / kMaxMarks);
        if (dotted) {
            canvas.setPen(Qt::NoPen);
            canvas.setBrush(side.color);
            for (double s = 0; s <= limit; s += step) {
                canvas.drawEllipse(p0 + d * s, h, h);
            }
        } else {
            canvas.setPen(QPen(side.color, w, Qt::SolidLine, Qt::FlatCap));
            for (double s = 0; s <= limit; s += step) {
                // The last dash is cut off at the end of the side.
                canvas.drawLine(p0 + d * s, p0 + d * std::min(s + step / 2, limit));
            }
        }
    }
    canvas.restore();
}

void ReaderBoxFragment::paint(QPainter& canvas) const
{
    const QRectF& r = bounds_;
    if (fragmentRectEmpty(r)) {
        return;
    }
    const ReaderCornerRadii radii = box_->borderRadius.value_or(ReaderCornerRadii{});
    const ReaderRoundedRect outer = ReaderRoundedRect::of(r, radii);
    const bool rounded = outer.rounded();
    const QPainterPath shape = outer.path();
    canvas.save();
    canvas.setRenderHint(QPainter::Antialiasing);

    for (const ReaderBoxShadow& shadow : box_->shadows) {
        const double spread = shadow.spreadRadius;
        // A negative spread shrinks the shadow, possibly to nothing, in which case it is skipped.
        const QRectF moved = r.translated(shadow.offset).adjusted(-spread, -spread, spread, spread);
        if (moved.width() > 0 && moved.height() > 0) {
            // A blur radius of 10 gives a sigma of about 6.27; a radius of zero keeps the shadow's
            // edge sharp.
            const double sigma = shadow.blurRadius > 0 ? shadow.blurRadius * 0.57735 + 0.5 : 0;
            paintShadow(canvas, ReaderRoundedRect::of(moved, radii).path(), shadow.color, sigma);
        }
    }
    if (box_->backgroundColor) {
        canvas.fillPath(shape, *box_->backgroundColor);
    }
    if (box_->backgroundGraphic) {
        paintBackgroundGraphic(canvas, shape);
    }
    // A border image replaces the border lines entirely, but still takes its insets from the
    // border's widths.
    if (box_->borderImage) {
        box_->borderImage->paint(canvas, r, box_->border.widths());
        canvas.restore();
        return;
    }
    bool anyPattern = false;
    for (int k = 0; k < 4; ++k) {
        anyPattern = anyPattern || patterned(keywordOf(*box_, k));
    }
    if (anyPattern && rounded) {
        const QString top = keywordOf(*box_, 0);
        // uniform() compares only widths, colours and the solid flag, so the keywords need a check
        // of their own before one pattern may run around the whole box.
        const bool sameKeyword = keywordOf(*box_, 1) == top && keywordOf(*box_, 2) == top && keywordOf(*box_, 3) == top;
        if (box_->border.uniform() && sameKeyword) {
            paintRoundedPattern(canvas, radii, box_->border.top, top);
        } else {
            paintRoundedBorder(canvas, radii, box_->border);
        }
        canvas.restore();
        return;
    }
    // Patterned sides are blanked in a copy, so that the solid pass skips them and the pattern
    // pass below can still read the real border. If all four are patterned, the copy is empty and
    // nothing solid is painted.
    ReaderBorder solid = box_->border;
    if (anyPattern) {
        for (int k = 0; k < 4; ++k) {
            if (patterned(keywordOf(*box_, k))) {
                sideRef(solid, k) = ReaderBorderSide{};
            }
        }
    }
    // Rounded corners get this far only without dotted or dashed sides, so paintRoundedBorder()
    // then draws solid rings alone.
    if (!rounded || solid.uniform()) {
        paintBoxBorder(canvas, outer, solid);
    } else {
        paintRoundedBorder(canvas, radii, solid);
    }
    if (anyPattern) {
        paintStraightPatterns(canvas, box_->border);
    }
    canvas.restore();
}
