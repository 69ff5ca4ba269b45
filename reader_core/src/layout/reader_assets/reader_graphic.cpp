/*
 * Works out which centred part of a graphic is drawn and at what size, then paints the image or
 * SVG picture with that result. A graphic made by raster() holds pixels and one made by vector()
 * holds a picture; size() and paint() look for pixels first. ReaderFittedSizes::of crops by
 * shrinking the source and never returns a destination larger than the rectangle. After dispose()
 * there is no size left, so paint() returns before it touches the painter.
 */
#include "reader_core/src/layout/reader_assets/reader_graphic.h"

#include "reader_core/src/layout/reader_assets/reader_rounded_rect.h"

#include <QPainter>

#include <algorithm>

namespace {

// Splits the spare room evenly: a 200 x 100 size within a 200 x 200 rectangle at the origin starts
// at (0, 50).
QRectF centred(QSizeF size, const QRectF& within)
{
    return QRectF(within.x() + (within.width() - size.width()) / 2, within.y() + (within.height() - size.height()) / 2,
                  size.width(), size.height());
}

} // namespace

ReaderFittedSizes ReaderFittedSizes::of(ReaderGraphicFit fit, QSizeF input, QSizeF output)
{
    // Guards the divisions below. The default sizes returned here count as empty, which paintImage
    // tests for.
    if (input.width() <= 0 || input.height() <= 0 || output.width() <= 0 || output.height() <= 0) {
        return {};
    }
    // Compares aspect ratios: a 300 x 100 output (3) is wider than a 200 x 100 input (2), so
    // height is what limits a contained picture.
    const bool outputWider = output.width() / output.height() > input.width() / input.height();
    switch (fit) {
    case ReaderGraphicFit::fill:
        return {input, output};
    case ReaderGraphicFit::contain:
        return {input, outputWider ? QSizeF(input.width() * output.height() / input.height(), output.height())
                                   : QSizeF(output.width(), input.height() * output.width() / input.width())};
    case ReaderGraphicFit::cover:
        return {outputWider ? QSizeF(input.width(), input.width() * output.height() / output.width())
                            : QSizeF(input.height() * output.width() / output.height(), input.height()),
                output};
    // Only one axis can overflow. A 100 x 100 input in a 200 x 100 output keeps its full width and
    // a source height of 100 * 100 / 200 = 50; in a narrower output nothing is cut and the height
    // follows from the width.
    case ReaderGraphicFit::fitWidth:
        if (outputWider) {
            return {QSizeF(input.width(), input.width() * output.height() / output.width()), output};
        }
        return {input, QSizeF(output.width(), input.height() * output.width() / input.width())};
    case ReaderGraphicFit::fitHeight:
        if (outputWider) {
            return {input, QSizeF(input.width() * output.height() / input.height(), output.height())};
        }
        return {QSizeF(input.height() * output.width() / output.height(), input.height()), output};
    // Source and destination are the same size, so the scale stays 1 and whatever exceeds the
    // output is cropped evenly around the centre.
    case ReaderGraphicFit::none: {
        const QSizeF size(std::min(input.width(), output.width()), std::min(input.height(), output.height()));
        return {size, size};
    }
    // Height is limited first, then width, each time from the aspect ratio: 400 x 200 into 100 x
    // 100 becomes 200 x 100, then 100 x 50.
    case ReaderGraphicFit::scaleDown: {
        const double aspect = input.width() / input.height();
        QSizeF destination = input;
        if (destination.height() > output.height()) {
            destination = QSizeF(output.height() * aspect, output.height());
        }
        if (destination.width() > output.width()) {
            destination = QSizeF(output.width(), output.width() / aspect);
        }
        return {input, destination};
    }
    }
    return {input, output};
}

std::shared_ptr<ReaderGraphic> ReaderGraphic::raster(QImage image, QString source, QSize intrinsicSize)
{
    // The constructor is protected, which rules out std::make_shared here.
    std::shared_ptr<ReaderGraphic> graphic(new ReaderGraphic());
    graphic->image_ = std::move(image);
    graphic->source_ = std::move(source);
    graphic->intrinsicSize_ = intrinsicSize;
    return graphic;
}

std::shared_ptr<ReaderGraphic> ReaderGraphic::vector(std::shared_ptr<ReaderSvgPicture> picture, QString source, QString svg)
{
    std::shared_ptr<ReaderGraphic> graphic(new ReaderGraphic());
    graphic->picture_ = std::move(picture);
    graphic->source_ = std::move(source);
    graphic->svg_ = std::move(svg);
    return graphic;
}

QSizeF ReaderGraphic::size() const
{
    if (image_) {
        return QSizeF(image_->size());
    }
    return picture_ ? picture_->size() : QSizeF();
}

void ReaderGraphic::paintImage(QPainter& painter, const QImage& image, const QRectF& rect, ReaderGraphicFit fit)
{
    const ReaderFittedSizes fitted = ReaderFittedSizes::of(fit, QSizeF(image.size()), rect.size());
    if (fitted.destination.isEmpty() || fitted.source.isEmpty()) {
        return;
    }
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(centred(fitted.destination, rect), image, centred(fitted.source, QRectF(QPointF(), QSizeF(image.size()))));
    painter.restore();
}

void ReaderGraphic::paint(QPainter& painter, const QRectF& rect, ReaderGraphicFit fit,
                          std::optional<ReaderCornerRadii> cornerRadius) const
{
    const QSizeF own = size();
    // Written as negated comparisons so that a NaN edge also counts as empty.
    if (!(rect.left() < rect.right()) || !(rect.top() < rect.bottom()) || own.width() <= 0 || own.height() <= 0) {
        return;
    }
    const ReaderFittedSizes fitted = ReaderFittedSizes::of(fit, own, rect.size());
    painter.save();
    // The corners round the fitted picture, not the whole rectangle, so a contained picture with
    // bars beside it still gets round corners.
    if (cornerRadius) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setClipPath(ReaderRoundedRect::of(centred(fitted.destination, rect), *cornerRadius).path(), Qt::IntersectClip);
    }
    if (image_) {
        paintImage(painter, *image_, rect, fit);
    } else if (picture_) {
        // Keeps whatever the picture draws inside the rectangle, also when the fit shows only part
        // of it.
        painter.setClipRect(rect, Qt::IntersectClip);
        picture_->paint(painter, centred(fitted.destination, rect), centred(fitted.source, QRectF(QPointF(), own)));
    }
    painter.restore();
}

// Source, intrinsic size and markup stay readable afterwards; a picture shared with another holder
// lives on there.
void ReaderGraphic::dispose()
{
    image_.reset();
    picture_.reset();
}
