/*
 * Computes where a cover, its backing card and its title lie in a cell, and paints them with soft
 * shadows. A caller gets the natural ratio from the image cache, passes it to layout(), and gives
 * the resulting rectangles to paint() with an origin and its own drawing functions. layout() works
 * without a painter or any stored state. The blurred shadows are the one thing kept between calls,
 * in a cache inside paintCoverShadow().
 */
#include "app/ui/library/realistic_cover_frame.h"

#include <QCache>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

bool RealisticCoverFrame::usesFixedRatio(std::optional<double> fixedRatio, std::optional<double> naturalRatio)
{
    if (fixedRatio) {
        return true;
    }
    const double ratio = naturalRatio.value_or(5.0 / 7.0);
    // Written as a negated range test so that a NaN ratio also counts as out of range, which
    // matches the 5:7 that effectiveAspectRatio() returns for it.
    return !(ratio >= minNaturalRatio && ratio <= maxNaturalRatio);
}

double RealisticCoverFrame::effectiveAspectRatio(std::optional<double> fixedRatio, std::optional<double> naturalRatio)
{
    if (fixedRatio) {
        // A fixed ratio is returned unchecked and layout() divides by it, so it has to be above
        // zero.
        return *fixedRatio;
    }
    const double ratio = naturalRatio.value_or(5.0 / 7.0);
    return ratio >= minNaturalRatio && ratio <= maxNaturalRatio ? ratio : 5.0 / 7.0;
}

RealisticCoverFrame::Layout RealisticCoverFrame::layout(std::optional<double> maxWidth, std::optional<double> maxHeight,
                                                        bool showTitle, bool stacked, std::optional<double> fixedRatio,
                                                        std::optional<double> naturalRatio)
{
    Layout out;
    out.ratio = effectiveAspectRatio(fixedRatio, naturalRatio);
    // A ratio taken from the image itself gives a box of the same proportions, so filling it does
    // not distort. A ratio of 0.5 is below the range: the box becomes 5:7 and the image is fitted
    // by covering it.
    out.fit = usesFixedRatio(fixedRatio, naturalRatio) ? CoverFit::cover : CoverFit::fill;
    const double fullWidth = maxWidth.value_or(unboundedWidth);
    const double extra = stacked ? stackOffset : 0;
    double width = std::max(1.0, fullWidth - extra);
    std::optional<double> available;
    if (maxHeight) {
        available = std::max(1.0, *maxHeight - (showTitle ? titleGap + titleHeight : 0) - extra);
    }
    double height = width / out.ratio;
    // The width rules until the height runs out. In a 130 x 200 box with a title and no stack, 200
    // - 28 leaves 172; a 5:7 cover 130 wide needs 182, so it shrinks to 172 high and about 122.9
    // wide.
    if (available && height > *available) {
        height = *available;
        width = out.ratio * height;
    }
    const double innerWidth = width + extra;
    const double innerHeight = height + extra;
    const double outerHeight = available ? *available + extra : innerHeight;
    // The stack stands at the bottom centre, so covers of a row share a baseline.
    const QPointF inner((fullWidth - innerWidth) / 2, outerHeight - innerHeight);
    if (stacked) {
        // The card sits 8 to the right and the cover 8 down, so the card shows along the top and
        // right edges. Both offsets are already counted in innerWidth and innerHeight.
        out.stackCard = QRectF(inner + QPointF(stackOffset, 0), QSizeF(width, height));
    }
    out.cover = QRectF(inner + QPointF(0, extra), QSizeF(width, height));
    if (showTitle) {
        out.title = QRectF(0, outerHeight + titleGap, fullWidth, titleHeight);
    }
    return out;
}

std::optional<double> RealisticCoverFrame::naturalAspectRatio(CoverImageCache& cache,
                                                              const std::optional<CoverFileImage>& image)
{
    if (!image) {
        return std::nullopt;
    }
    const CoverImageCache::Lookup probe = cache.lookup(CoverResampledImage::fromFileProvider(*image));
    if (probe.status == CoverImageCache::Status::failed) {
        // A failure gets a definite ratio, so that it can be told from a cover still being
        // decoded, which gives none.
        return 5.0 / 7.0;
    }
    if (probe.status == CoverImageCache::Status::pending || probe.image.height() <= 0) {
        return std::nullopt;
    }
    return double(probe.image.width()) / probe.image.height();
}

namespace {

QImage shadowImage(QSize box, double radius, double blur, QColor colour)
{
    const int margin = int(std::ceil(blur));
    QImage image(box + QSize(2 * margin, 2 * margin), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // Drawn as nested, fading rounded rectangles: a blur without a pixel filter.
    const int steps = std::max(1, margin);
    for (int i = steps; i >= 0; --i) {
        const double grow = double(i) * blur / steps;
        QColor c = colour;
        // Each of the steps + 1 layers carries an equal share of the alpha. With a blur of 8, nine
        // rectangles grow by 8 down to 0; they overlap in the middle, where an alpha of 0.38
        // builds up to roughly 0.32, and thin out towards the edge.
        c.setAlphaF(colour.alphaF() / (steps + 1));
        painter.setBrush(c);
        painter.drawRoundedRect(QRectF(margin - grow, margin - grow, box.width() + 2 * grow, box.height() + 2 * grow),
                                radius + grow, radius + grow);
    }
    return image;
}

} // namespace

void paintCoverShadow(QPainter& painter, const QRectF& rect, double radius, QPointF offset, double blur,
                      QColor colour)
{
    // Kept by their bytes (in KiB): covers of many proportions make many sizes.
    static QCache<QString, QImage> shadows(8 * 1024);
    // Rounding to whole pixels lets covers of nearly the same size share one shadow. The offset is
    // left out of the key because it is applied at drawing.
    const QSize box = rect.size().toSize().expandedTo(QSize(1, 1));
    const QString key = QStringLiteral("%1x%2|%3|%4|%5").arg(box.width()).arg(box.height()).arg(radius).arg(blur).arg(
        colour.rgba());
    QImage* image = shadows.object(key);
    if (!image) {
        image = new QImage(shadowImage(box, radius, blur, colour));
        const int cost = int(std::max<qint64>(1, image->sizeInBytes() / 1024));
        // insert() takes ownership and deletes an image it refuses, so the pointer must not be
        // used after a false result.
        if (!shadows.insert(key, image, cost)) {
            return; // larger than the whole cache: not drawn
        }
        image = shadows.object(key);
    }
    const double margin = std::ceil(blur);
    // The image has a margin on each side for the blur, so it is drawn that much further up and
    // left to line its box up with rect.
    painter.drawImage(rect.topLeft() + offset - QPointF(margin, margin), *image);
}

void RealisticCoverFrame::paint(QPainter& painter, QPointF origin, const Layout& layout, QColor cardColour,
                                const std::function<void(QPainter&, const QRectF&)>& drawCover,
                                const std::function<void(QPainter&, const QRectF&)>& drawOverlays)
{
    if (layout.stackCard) {
        const QRectF card = layout.stackCard->translated(origin);
        paintCoverShadow(painter, card, 2, QPointF(3, 4), 7, QColor(0, 0, 0, int(255 * 0.26)));
        painter.setPen(Qt::NoPen);
        painter.setBrush(cardColour);
        painter.drawRoundedRect(card, 2, 2);
    }
    const QRectF cover = layout.cover.translated(origin);
    paintCoverShadow(painter, cover, 2, QPointF(3, 4), 8, QColor(0, 0, 0, int(255 * 0.38)));
    painter.save();
    QPainterPath clip;
    clip.addRoundedRect(cover, 2, 2);
    // Intersecting keeps a clip the caller has already set; a plain setClipPath() would replace
    // it.
    painter.setClipPath(clip, Qt::IntersectClip);
    drawCover(painter, cover);
    // The spine: a dark band 4 in from the left edge.
    const QRectF spine(cover.left() + 4, cover.top(), 5, cover.height());
    // The band is darkest from 2.1 to 2.9 of its 5 units and fades to nothing at both sides, so it
    // shows no hard edge.
    QLinearGradient band(spine.topLeft(), spine.topRight());
    band.setColorAt(0, Qt::transparent);
    band.setColorAt(0.42, QColor(0, 0, 0, int(255 * 0.2)));
    band.setColorAt(0.58, QColor(0, 0, 0, int(255 * 0.2)));
    band.setColorAt(1, Qt::transparent);
    painter.fillRect(spine, band);
    // The overlays may be empty, but drawCover is called untested and has to be set.
    if (drawOverlays) {
        drawOverlays(painter, cover);
    }
    painter.restore();
}
