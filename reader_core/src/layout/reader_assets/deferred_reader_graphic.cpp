/*
 * Paints a book's inline image from pixels that are decoded on demand. The first paint inside the
 * visible area marks the graphic visible in its store and queues a decode through prepare(); a
 * later paint, once the pixels are there, draws them. The store is held weakly, so once it is gone
 * or closed, painting draws nothing.
 */
#include "reader_core/src/layout/reader_assets/deferred_reader_graphic.h"

#include "reader_core/src/layout/reader_assets/reader_inline_images.h"
#include "reader_core/src/layout/reader_assets/reader_paint_pass.h"

#include <QPaintDevice>
#include <QPainter>

std::shared_ptr<DeferredReaderGraphic> DeferredReaderGraphic::create(std::weak_ptr<ReaderInlineImages> store, QString source,
                                                                     QSize header)
{
    std::shared_ptr<DeferredReaderGraphic> graphic(new DeferredReaderGraphic());
    graphic->store_ = std::move(store);
    graphic->source_ = std::move(source);
    graphic->header_ = header;
    graphic->intrinsicSize_ = header;
    return graphic;
}

void DeferredReaderGraphic::paint(QPainter& painter, const QRectF& rect, ReaderGraphicFit fit,
                                  std::optional<ReaderCornerRadii> cornerRadius) const
{
    if (disposed_ || !(rect.width() > 0) || !(rect.height() > 0)) {
        return;
    }
    // Without a clip the whole device, mapped back into the painter's coordinates, counts as
    // visible. A graphic outside it returns before it can ask for a decode.
    QRectF visible;
    if (painter.hasClipping()) {
        visible = painter.clipBoundingRect();
    } else if (const QPaintDevice* device = painter.device()) {
        visible = painter.deviceTransform().inverted().mapRect(QRectF(0, 0, device->width(), device->height()));
    }
    if (!visible.intersects(rect)) {
        return;
    }
    const auto store = store_.lock();
    if (!store || store->closed()) {
        return;
    }
    store->markVisible(this, ReaderPaintPass::current());
    if (!pixels_) {
        prepare();
        return;
    }
    store->touch(const_cast<DeferredReaderGraphic*>(this));
    ReaderGraphic::raster(*pixels_, source_, header_)->paint(painter, rect, fit, cornerRadius);
}

SharedFuture<void> DeferredReaderGraphic::prepare() const
{
    if (disposed_ || failed_ || pixels_) {
        return SharedFuture<void>::ready();
    }
    // Paints that come while a decode runs share its future. A finished decode whose pixels were
    // released since falls through to a new one.
    if (decoding_.isValid() && !decoding_.isDone()) {
        return decoding_;
    }
    const auto store = store_.lock();
    if (!store) {
        return SharedFuture<void>::ready();
    }
    decoding_ = store->enqueue(std::const_pointer_cast<DeferredReaderGraphic>(shared_from_this()));
    return decoding_;
}

void DeferredReaderGraphic::releasePixels() const { pixels_.reset(); }

void DeferredReaderGraphic::dispose()
{
    disposed_ = true;
    if (const auto store = store_.lock()) {
        store->forget(this);
    }
    releasePixels();
}
