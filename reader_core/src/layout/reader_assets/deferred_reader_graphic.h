#pragma once

#include "platform/shared_future.h"
#include "reader_core/src/layout/reader_assets/reader_graphic.h"

#include <QImage>

#include <memory>
#include <optional>

class ReaderInlineImages;

// An image stored inline in a book: its size comes from the header, its pixels are decoded
// only when it is first painted on screen and may be let go again under the store's
// budget. Painting never waits: an undecoded image paints nothing and asks for a decode.
class DeferredReaderGraphic : public ReaderGraphic, public std::enable_shared_from_this<DeferredReaderGraphic> {
public:
    static std::shared_ptr<DeferredReaderGraphic> create(std::weak_ptr<ReaderInlineImages> store, QString source, QSize header);

    QSizeF size() const override { return QSizeF(header_); }
    void paint(QPainter& painter, const QRectF& rect, ReaderGraphicFit fit = ReaderGraphicFit::contain,
               std::optional<ReaderCornerRadii> cornerRadius = std::nullopt) const override;
    void dispose() override;

    // Decodes the pixels unless they are there, the decode failed or the graphic is gone.
    SharedFuture<void> prepare() const;
    void releasePixels() const;

    bool decodedNow() const { return pixels_.has_value(); }
    bool failed() const { return failed_; }
    bool disposed() const { return disposed_; }

private:
    friend class ReaderInlineImages;
    DeferredReaderGraphic() = default;

    std::weak_ptr<ReaderInlineImages> store_;
    QSize header_;
    // Painting is const for every graphic; decoding state changes under it.
    mutable std::optional<QImage> pixels_;
    mutable SharedFuture<void> decoding_;
    mutable bool disposed_ = false;
    mutable bool failed_ = false;
};
