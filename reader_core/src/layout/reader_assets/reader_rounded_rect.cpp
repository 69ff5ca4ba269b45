/*
 * Fits corner radii to a rectangle and turns the result into a painter path. Clamping and scaling
 * happen in `of`; `deflated` goes back through it, so an inset shape obeys the same limits. `path`
 * draws the radii as it finds them and so relies on `of` having run, which a value filled in by
 * hand skips.
 */
#include "reader_core/src/layout/reader_assets/reader_rounded_rect.h"

#include <algorithm>

namespace {

QSizeF nonNegative(QSizeF s) { return QSizeF(std::max(0.0, s.width()), std::max(0.0, s.height())); }

} // namespace

ReaderRoundedRect ReaderRoundedRect::of(const QRectF& rect, const ReaderCornerRadii& radii)
{
    ReaderRoundedRect out{rect, {nonNegative(radii.topLeft), nonNegative(radii.topRight), nonNegative(radii.bottomRight),
                                 nonNegative(radii.bottomLeft)}};
    const double w = std::max(0.0, rect.width());
    const double h = std::max(0.0, rect.height());
    const ReaderCornerRadii& r = out.radii;
    // One factor serves all corners, set by the tightest side. Top radii of 80 and 120 on a side
    // of 100 add up to 200, so everything is halved and they become 40 and 60. A side of length 0
    // with any radius along it brings every radius to 0.
    double scale = 1;
    const auto limit = [&](double side, double sum) {
        if (sum > side && sum > 0) {
            scale = std::min(scale, side / sum);
        }
    };
    limit(w, r.topLeft.width() + r.topRight.width());
    limit(w, r.bottomLeft.width() + r.bottomRight.width());
    limit(h, r.topLeft.height() + r.bottomLeft.height());
    limit(h, r.topRight.height() + r.bottomRight.height());
    if (scale < 1) {
        out.radii = {r.topLeft * scale, r.topRight * scale, r.bottomRight * scale, r.bottomLeft * scale};
    }
    return out;
}

bool ReaderRoundedRect::rounded() const
{
    // An ellipse needs both axes, so a corner with one zero radius is square.
    const auto any = [](QSizeF s) { return s.width() > 0 && s.height() > 0; };
    return any(radii.topLeft) || any(radii.topRight) || any(radii.bottomRight) || any(radii.bottomLeft);
}

ReaderRoundedRect ReaderRoundedRect::deflated(const QMarginsF& m) const
{
    const QRectF inner = rect.marginsRemoved(m);
    // Insets larger than the rectangle leave a zero size, not a negative one. A top-left radius of
    // 10 x 10 inset by 4 at the left and 12 at the top becomes 6 x 0.
    return of(QRectF(inner.topLeft(), QSizeF(std::max(0.0, inner.width()), std::max(0.0, inner.height()))),
              {nonNegative(radii.topLeft - QSizeF(m.left(), m.top())), nonNegative(radii.topRight - QSizeF(m.right(), m.top())),
               nonNegative(radii.bottomRight - QSizeF(m.right(), m.bottom())),
               nonNegative(radii.bottomLeft - QSizeF(m.left(), m.bottom()))});
}

QPainterPath ReaderRoundedRect::path() const
{
    const QRectF& r = rect;
    const QSizeF tl = radii.topLeft, tr = radii.topRight, br = radii.bottomRight, bl = radii.bottomLeft;
    QPainterPath path;
    if (!rounded()) {
        path.addRect(r);
        return path;
    }
    path.moveTo(r.left() + tl.width(), r.top());
    path.lineTo(r.right() - tr.width(), r.top());
    // Each arc's box is twice the radii, as it bounds the whole ellipse. Angles run
    // counter-clockwise, so a sweep of -90 keeps the contour clockwise.
    path.arcTo(QRectF(r.right() - 2 * tr.width(), r.top(), 2 * tr.width(), 2 * tr.height()), 90, -90);
    path.lineTo(r.right(), r.bottom() - br.height());
    path.arcTo(QRectF(r.right() - 2 * br.width(), r.bottom() - 2 * br.height(), 2 * br.width(), 2 * br.height()), 0, -90);
    path.lineTo(r.left() + bl.width(), r.bottom());
    path.arcTo(QRectF(r.left(), r.bottom() - 2 * bl.height(), 2 * bl.width(), 2 * bl.height()), 270, -90);
    path.lineTo(r.left(), r.top() + tl.height());
    path.arcTo(QRectF(r.left(), r.top(), 2 * tl.width(), 2 * tl.height()), 180, -90);
    path.closeSubpath();
    return path;
}
