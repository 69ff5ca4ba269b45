/*
 * Draws two pages into one transparent canvas, either pixel for pixel or as a spread. For a
 * spread, place() works out in slot units which part of each page shows and where; combine() then
 * scales the union of both places to the pages' pixel size and rounds the edges to whole pixels.
 * Null or empty input gives a null image, which encodePng() turns into no bytes.
 */
#include "app/user_widget/read_widget/comic_page_combiner.h"

#include <QBuffer>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

struct Placed {
    QRectF source;
    QRectF destination;
};

Placed place(const QImage& image, const ComicPageCombiner::Trim& trim, BoxFit fit, const QRectF& slot, BoxAlignment alignment)
{
    // At most 0.4 goes from each edge, so at least a fifth of the width and height is left and the
    // crop cannot become empty.
    const auto clampTrim = [](double f) { return std::clamp(f, 0.0, 0.4); };
    const double w = image.width();
    const double h = image.height();
    const QRectF crop(QPointF(clampTrim(trim.left) * w, clampTrim(trim.top) * h),
                      QPointF((1.0 - clampTrim(trim.right)) * w, (1.0 - clampTrim(trim.bottom)) * h));
    const FittedSizes sizes = applyBoxFit(fit, crop.size(), slot.size());
    return {alignment.inscribe(sizes.source, crop), alignment.inscribe(sizes.destination, slot)};
}

} // namespace

QImage ComicPageCombiner::combine(const QImage& left, const QImage& right, const std::optional<SpreadLayout>& layout)
{
    if (left.isNull() || right.isNull()) {
        return {};
    }
    const int w1 = left.width();
    const int h1 = left.height();
    const int w2 = right.width();
    const int h2 = right.height();
    const int W = w1 + w2;
    const int H = std::max(h1, h2);
    // Pages of 800x1200 and 800x1000 give a 1600x1200 canvas, with the second page 100 pixels
    // down.
    if (!layout) {
        QImage canvas(W, H, QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::transparent);
        QPainter painter(&canvas);
        painter.drawImage(QPoint(0, (H - h1) / 2), left);
        painter.drawImage(QPoint(w1, (H - h2) / 2), right);
        painter.end();
        return canvas;
    }
    const QSizeF half = layout->halfSize;
    if (half.width() <= 0 || half.height() <= 0) {
        return {};
    }
    const QRectF leftSlot(QPointF(0, 0), half);
    const QRectF rightSlot = leftSlot.translated(half.width(), 0);
    // The left page leans right and the right page left, so pages narrower than their slots still
    // meet at the spine.
    const Placed a = place(left, layout->leftTrim, layout->fit, leftSlot, BoxAlignment::centerRight());
    const Placed b = place(right, layout->rightTrim, layout->fit, rightSlot, BoxAlignment::centerLeft());
    const QRectF u = a.destination.united(b.destination);
    if (u.width() <= 0 || u.height() <= 0) {
        return {};
    }
    // Two 1000x1500 pages contained in 400x800 slots each take 400x600, a union of 800x600. The
    // scale is min(2000/800, 1500/600) = 2.5, so the output is 2000x1500 with the spine at 1000.
    const double s = std::min(W / u.width(), H / u.height());
    const int outW = std::max(1, static_cast<int>(std::lround(u.width() * s)));
    const int outH = std::max(1, static_cast<int>(std::lround(u.height() * s)));
    // Both pages are drawn to this one rounded value; rounding each page's edge by itself could
    // leave a gap or an overlap of a pixel.
    const int spine = static_cast<int>(std::lround((half.width() - u.left()) * s));
    const auto y = [&](double edge) { return static_cast<int>(std::lround((edge - u.top()) * s)); };
    QImage canvas(outW, outH, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(QPointF(0, y(a.destination.top())), QPointF(spine, y(a.destination.bottom()))), left, a.source);
    painter.drawImage(QRectF(QPointF(spine, y(b.destination.top())), QPointF(outW, y(b.destination.bottom()))), right, b.source);
    painter.end();
    return canvas;
}

std::optional<QByteArray> ComicPageCombiner::encodePng(const QImage& image)
{
    if (image.isNull()) {
        return std::nullopt;
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG") || png.isEmpty()) {
        return std::nullopt;
    }
    return png;
}
