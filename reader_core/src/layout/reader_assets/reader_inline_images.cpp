/*
 * Decodes inline images one after another and limits how many stay in memory. enqueue() chains
 * each decode to the one before; a finished decode stores its pixels in the graphic and calls
 * touch(), which releases the oldest images that the current and previous paint passes did not
 * show. The lists hold plain pointers, so a graphic has to be forgotten before it is destroyed.
 */
#include "reader_core/src/layout/reader_assets/reader_inline_images.h"

#include "reader_core/src/layout/reader_assets/deferred_reader_graphic.h"
#include "reader_core/src/layout/reader_assets/reader_image_decoder.h"

#include <algorithm>

// The queue starts with a finished future, so the first decode has nothing to wait for.
ReaderInlineImages::ReaderInlineImages(Reader read) : read_(std::move(read)), queue_(SharedFuture<void>::ready()) {}

std::shared_ptr<ReaderInlineImages> ReaderInlineImages::create(Reader read)
{
    std::shared_ptr<ReaderInlineImages> images(new ReaderInlineImages(std::move(read)));
    // enqueue() gets its owning reference from here.
    images->self_ = images;
    return images;
}

void ReaderInlineImages::markVisible(const DeferredReaderGraphic* graphic, quint64 pass)
{
    if (pass != visiblePass_) {
        // What the last pass showed stays until this pass is over: an image painted early
        // in a pass must not evict the ones still to be painted after it.
        previousVisible_ = pass == visiblePass_ + 1 ? std::move(visible_) : QSet<const DeferredReaderGraphic*>();
        visible_.clear();
        visiblePass_ = pass;
    }
    visible_.insert(graphic);
}

void ReaderInlineImages::touch(DeferredReaderGraphic* graphic)
{
    if (!graphic->pixels_) {
        return;
    }
    const qint64 size = qint64(graphic->pixels_->width()) * graphic->pixels_->height() * 4;
    const auto it = std::find_if(decoded_.begin(), decoded_.end(), [&](const auto& entry) { return entry.first == graphic; });
    if (it != decoded_.end()) {
        // Erasing and appending again moves the graphic to the back, so the front of the list is
        // the one touched longest ago.
        decoded_.erase(it);
    }
    decoded_.emplace_back(graphic, size);
    qint64 total = decodedBytes();
    // At least one image stays, even if it alone exceeds the byte limit.
    while (decoded_.size() >= 2 && (decoded_.size() > size_t(kMaxDecoded) || total > kMaxBytes)) {
        const auto victim = std::find_if(decoded_.begin(), decoded_.end(), [&](const auto& entry) {
            return entry.first != graphic && !visible_.contains(entry.first) && !previousVisible_.contains(entry.first);
        });
        // When the remaining images are all protected, the limits are exceeded rather than
        // blanking something on show.
        if (victim == decoded_.end()) {
            break;
        }
        total -= victim->second;
        // The pointer is copied out first because erasing invalidates the iterator.
        DeferredReaderGraphic* released = victim->first;
        decoded_.erase(victim);
        released->releasePixels();
    }
}

void ReaderInlineImages::forget(const DeferredReaderGraphic* graphic)
{
    const auto it = std::find_if(decoded_.begin(), decoded_.end(), [&](const auto& entry) { return entry.first == graphic; });
    if (it != decoded_.end()) {
        decoded_.erase(it);
    }
    visible_.remove(graphic);
    previousVisible_.remove(graphic);
}

SharedFuture<void> ReaderInlineImages::enqueue(std::shared_ptr<DeferredReaderGraphic> graphic)
{
    auto self = self_.lock();
    if (!self) {
        return SharedFuture<void>::ready();
    }
    // The task gets the old tail and becomes the new one, which keeps decodes in order. It also
    // owns both objects, so they outlive the wait.
    queue_ = share(decode(self, queue_, std::move(graphic)));
    return queue_;
}

QCoro::Task<> ReaderInlineImages::decode(std::shared_ptr<ReaderInlineImages> self, SharedFuture<void> previous,
                                         std::shared_ptr<DeferredReaderGraphic> graphic)
{
    try {
        co_await previous;
    } catch (...) {
        // A failed decode does not stop the ones queued after it.
    }
    // Asked again after a wait, since the set may have been closed or the graphic disposed
    // meanwhile. A graphic queued twice finds its pixels there and is not decoded again.
    const auto gone = [&] { return self->closed_ || graphic->disposed_; };
    if (gone() || graphic->pixels_) {
        co_return;
    }
    try {
        const QByteArray bytes = co_await self->read_(graphic->source());
        if (gone()) {
            co_return;
        }
        QImage image = ReaderImageDecoder::decode(bytes);
        if (gone()) {
            co_return;
        }
        graphic->pixels_ = std::move(image);
    } catch (...) {
        graphic->failed_ = true;
        // Passed on to whoever awaits this decode; the next one in the queue ignores it.
        throw;
    }
    self->touch(graphic.get());
    if (self->onImageDecoded) {
        self->onImageDecoded();
    }
}

void ReaderInlineImages::close()
{
    // Decodes still waiting see this flag and end without storing pixels. Pixels already stored
    // stay with their graphics.
    closed_ = true;
    decoded_.clear();
    visible_.clear();
    previousVisible_.clear();
    onImageDecoded = nullptr;
}

std::vector<const DeferredReaderGraphic*> ReaderInlineImages::decoded() const
{
    std::vector<const DeferredReaderGraphic*> out;
    for (const auto& entry : decoded_) {
        out.push_back(entry.first);
    }
    return out;
}

// Adds up the sizes recorded by touch(), four bytes a pixel.
qint64 ReaderInlineImages::decodedBytes() const
{
    qint64 total = 0;
    for (const auto& entry : decoded_) {
        total += entry.second;
    }
    return total;
}
