/*
 * Holds a page's drawing and turns it on demand into one bitmap, which frames then copy instead of
 * redrawing the page. Until rasterize() has succeeded, paint() replays the recording; afterwards
 * it scales the image back to the logical size. veiledImage() derives its tinted copy from that
 * raster, and dispose() ends both ways of painting for good.
 */
#include "reader_core/src/layout/reader_page_transition/reader_page_scene.h"

#include "platform/tarvo_error.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

// ANDs the pixels of a row, so the alpha stays 255 only if each pixel has it.
bool isOpaque(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        QRgb all = 0xFF000000u;
        for (int x = 0; x < image.width(); ++x) {
            all &= row[x];
        }
        if (qAlpha(all) != 255) {
            return false;
        }
    }
    return true;
}

} // namespace

ReaderPageScene::ReaderPageScene(Picture picture, QSizeF size, double pixelRatio)
    : picture_(std::move(picture)), size_(size), pixelRatio_(pixelRatio)
{
}

QSize ReaderPageScene::rasterSize(QSizeF size, double pixelRatio)
{
    const double w = size.width();
    const double h = size.height();
    if (!(w > 0) || !(h > 0) || !std::isfinite(w) || !std::isfinite(h)) {
        return {1, 1};
    }
    // The tightest of three limits wins: 800 x 1200 at ratio 3 is held to about 2.956 by the pixel
    // total, giving 2364 x 3547.
    double s = std::min({pixelRatio, maxRasterSide / std::max(w, h), std::sqrt(maxRasterPixels / (w * h))});
    // A zero, negative or NaN ratio falls back to the logical size, still under both caps.
    if (!(s > 0) || !std::isfinite(s)) {
        s = std::min(1.0, std::min(maxRasterSide / std::max(w, h), std::sqrt(maxRasterPixels / (w * h))));
    }
    const int pw = std::max(static_cast<int>(std::floor(w * s)), 1);
    const int ph = std::max(static_cast<int>(std::floor(h * s)), 1);
    return {pw, ph};
}

void ReaderPageScene::rasterize()
{
    if (image_ || disposed_) {
        return;
    }
    const QSize pixels = rasterSize(size_, pixelRatio_);
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) {
        throw StateError(QStringLiteral("Could not render the page scene"));
    }
    image.fill(Qt::transparent);
    if (size_.width() > 0 && size_.height() > 0 && picture_) {
        QPainter canvas(&image);
        canvas.setRenderHint(QPainter::Antialiasing, true);
        canvas.setRenderHint(QPainter::SmoothPixmapTransform, true);
        // Each axis has its own factor because flooring alters the two sides differently; the page
        // still fills the raster to its edges.
        canvas.scale(pixels.width() / size_.width(), pixels.height() / size_.height());
        picture_(canvas);
    }
    opaque_ = isOpaque(image);
    if (opaque_) {
        // Same pixels; the raster engine copies an opaque format instead of blending it.
        image.reinterpretAsFormat(QImage::Format_RGB32);
    }
    // Stored last, so an exception above leaves paint() on the recording.
    image_ = std::move(image);
}

const QImage* ReaderPageScene::veiledImage(QColor veil) const
{
    if (!image_) {
        return nullptr;
    }
    // The first band to arrive builds the copy while others wait. The returned pointer aims into
    // this cache, so its pixels hold only until another colour is asked for or the scene is
    // disposed.
    const std::lock_guard lock(veiledLock_);
    if (!veiled_ || veil_ != veil.rgba()) {
        QImage veiled = image_->copy();
        if (veiled.isNull()) {
            throw StateError(QStringLiteral("Could not render the page scene"));
        }
        {
            QPainter canvas(&veiled);
            canvas.fillRect(veiled.rect(), veil);
        }
        veiled_ = std::move(veiled);
        veil_ = veil.rgba();
    }
    return &*veiled_;
}

void ReaderPageScene::paint(QPainter& canvas) const
{
    if (disposed_) {
        return;
    }
    if (image_) {
        canvas.save();
        canvas.setRenderHint(QPainter::SmoothPixmapTransform, true);
        canvas.drawImage(QRectF(QPointF(0, 0), size_), *image_, QRectF(image_->rect()));
        canvas.restore();
        return;
    }
    if (picture_) {
        picture_(canvas);
    }
}

void ReaderPageScene::dispose()
{
    if (disposed_) {
        return;
    }
    disposed_ = true;
    image_.reset();
    const std::lock_guard lock(veiledLock_);
    veiled_.reset();
    picture_ = nullptr;
}
