/*
 * Draws a decoded page image into a box, either straight from the image or through the effect
 * program. The setters store one input and ask for a repaint; paintEvent then hands the stored
 * state to paintImage, which works out the source and destination rectangles and picks the path.
 * paintImage keeps no state itself: its caller passes an EffectCache, which has to outlive the
 * paint for effect output to be reused.
 */
#include "app/user_widget/read_widget/reader_raw_image.h"

#include "app/user_widget/read_widget/reader_image_effects_program.h"

#include <QPainter>

ReaderRawImage::ReaderRawImage(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void ReaderRawImage::setImage(QImage image, double scale)
{
    image_ = std::move(image);
    // paintImage divides by the scale, so zero or a negative value becomes 1.
    scale_ = scale > 0 ? scale : 1.0;
    update();
}

void ReaderRawImage::setFit(std::optional<BoxFit> fit)
{
    fit_ = fit;
    update();
}

void ReaderRawImage::setAlignment(BoxAlignment alignment)
{
    alignment_ = alignment;
    update();
}

void ReaderRawImage::setSmooth(bool smooth)
{
    smooth_ = smooth;
    update();
}

void ReaderRawImage::setInvertColors(bool invert)
{
    invert_ = invert;
    update();
}

void ReaderRawImage::setEffects(ReaderImageEffects effects)
{
    if (effects == effects_) {
        return;
    }
    effects_ = std::move(effects);
    update();
}

void ReaderRawImage::paintImage(QPainter& painter, const QRectF& box, const QImage& image, double scale,
                                std::optional<BoxFit> fit, BoxAlignment alignment, bool smooth, bool invert,
                                const ReaderImageEffects& effects, EffectCache& cache)
{
    if (image.isNull() || box.isEmpty()) {
        return;
    }
    const QSizeF pixels(image.width(), image.height());
    // The fit works in logical units and the result goes back to pixels: a 2000 x 3000 image at
    // scale 2 is fitted as 1000 x 1500, and the fitted source is doubled again to cut from the
    // pixels.
    const FittedSizes fitted = applyBoxFit(fit.value_or(BoxFit::scaleDown), pixels / scale, box.size());
    const QRectF source = alignment.inscribe(fitted.source * scale, QRectF(QPointF(0, 0), pixels));
    const QRectF destination = alignment.inscribe(fitted.destination, box);
    if (destination.isEmpty() || source.isEmpty()) {
        return;
    }
    painter.save();
    // Intersecting narrows a clip the caller has set; replacing it would let the image paint
    // outside that clip.
    painter.setClipRect(box, Qt::IntersectClip);
    painter.setRenderHint(QPainter::Antialiasing, false);
    if (effects.isIdentity()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
        if (invert) {
            // The copy is a separate image, so inverting it leaves the caller's pixels alone. It
            // is made anew at each inverted paint.
            QImage inverted = image.copy(source.toAlignedRect());
            inverted.invertPixels();
            painter.drawImage(destination, inverted);
        } else {
            painter.drawImage(destination, image, source);
        }
        painter.restore();
        return;
    }
    // The program runs over the destination in device pixels, so that its output maps
    // one to one onto the screen.
    const double ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QSizeF devicePixels = destination.size() * ratio;
    // The cache key changes when the image's pixels do, and the device size changes with the
    // screen's pixel ratio, so either one runs the program again. A null output also does, which
    // covers the first paint.
    if (cache.imageKey != image.cacheKey() || cache.source != source || cache.destination != devicePixels ||
        !(cache.effects == effects) || cache.invert != invert || cache.output.isNull()) {
        cache.imageKey = image.cacheKey();
        cache.source = source;
        cache.destination = devicePixels;
        cache.effects = effects;
        cache.invert = invert;
        cache.output = ReaderImageEffectsProgram::run(
            image, ReaderImageEffectsProgram::inputs(devicePixels, image.size(), source, effects), invert);
        ++cache.runs;
    }
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(destination, cache.output);
    painter.restore();
}

void ReaderRawImage::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paintImage(painter, QRectF(rect()), image_, scale_, fit_, alignment_, smooth_, invert_, effects_, cache_);
}
