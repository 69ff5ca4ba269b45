#include "app/service/reader_image_codec.h"

#include "app/service/comic_image_decoder_service.h"
#include "app/service/heif_image_decoder.h"
#include "app/service/reader_animation_budget.h"
#include "app/service/webp_animation_codec.h"
#include "platform/tarvo_error.h"
#include "reader_core/src/layout/reader_assets/reader_image_decoder.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>

#include <climits>
#include <cmath>

namespace {

// Qt's image readers over a private copy of the bytes. Animated pictures start over after
// their last frame, as a fresh reader.
class ToolkitCodec final : public ReaderImageCodec {
public:
    // With a target for a JPEG or a plain PNG, the reader decodes straight to that size
    // (libjpeg scales by 1/2, 1/4 or 1/8 while decoding, Qt's PNG reader folds the rows
    // into the smaller picture one by one): the full-size picture is never held.
    ToolkitCodec(QByteArray bytes, const ReaderTargetSizeCallback& getTargetSize) : bytes_(std::move(bytes))
    {
        open();
        const QSize full = reader_->size();
        const bool animated = reader_->supportsAnimation();
        const QByteArray format = reader_->format();
        if (full.isValid() && getTargetSize && !animated && (format == "jpeg" || isRowScaledPng(format))) {
            const QSize target = ReaderImageCodec::targetFor(full, getTargetSize(full.width(), full.height()));
            if (target != full) {
                ReaderImageDecoder::checkDecodeSize(target);
                if (format == "jpeg") {
                    ReaderImageDecoder::checkDecodeSize(ReaderImageDecoder::jpegDecodedSize(full, target));
                } else {
                    // Every row is still inflated and read: the full size bounds the work.
                    ReaderImageDecoder::checkDecodeSize(full);
                }
                scaledSize_ = target;
            }
        }
        if (full.isValid() && !scaledSize_.isValid()) {
            ReaderImageDecoder::checkDecodeSize(full);
        }
        if (scaledSize_.isValid()) {
            reader_->setScaledSize(scaledSize_);
        }
        frameCount_ = animated ? std::max(1, reader_->imageCount()) : 1;
        repetitionCount_ = animated ? reader_->loopCount() : 0;
        first_ = decode();
        size_ = first_->image.size();
        if (animated) {
            // A GIF's frames are each composed on its full logical screen, like a WebP's; the
            // reader gives the first frame's size, the decoded frame the screen's.
            budget_.emplace(size_, frameCount_, repetitionCount_);
            budget_->spend();
            frameCount_ = budget_->frameCount();
            repetitionCount_ = budget_->repetitionCount();
            if (frameCount_ == 1) {
                first_->duration = std::chrono::milliseconds(0);
            }
        }
    }

    QSize size() const override { return size_; }
    int frameCount() const override { return frameCount_; }
    int repetitionCount() const override { return repetitionCount_; }

    ReaderImageFrame nextFrame() override
    {
        if (first_) {
            ReaderImageFrame frame = std::move(*first_);
            first_.reset();
            return frame;
        }
        if (!reader_->canRead()) {
            open();
        }
        return decode();
    }

private:
    // Qt reads a non-interlaced PNG row by row into a scaled picture; an interlaced one
    // is decoded whole first, so it keeps the full-size check.
    bool isRowScaledPng(const QByteArray& format) const
    {
        constexpr qsizetype interlaceAt = 28; // signature, IHDR length and type, 12 bytes in
        return format == "png" && bytes_.size() > interlaceAt && bytes_.at(interlaceAt) == 0;
    }

    void open()
    {
        reader_.reset();
        buffer_ = std::make_unique<QBuffer>();
        buffer_->setData(bytes_);
        buffer_->open(QIODevice::ReadOnly);
        reader_ = std::make_unique<QImageReader>(buffer_.get());
        reader_->setDecideFormatFromContent(true);
        if (!reader_->canRead()) {
            throw FormatError(reader_->errorString());
        }
        if (scaledSize_.isValid()) {
            reader_->setScaledSize(scaledSize_);
        }
    }

    ReaderImageFrame decode()
    {
        if (budget_) {
            budget_->spend();
        }
        ReaderImageFrame frame;
        frame.image = reader_->read();
        if (frame.image.isNull()) {
            throw FormatError(reader_->errorString());
        }
        ReaderImageDecoder::checkDecodeSize(frame.image.size());
        frame.duration = std::chrono::milliseconds(std::max(0, reader_->nextImageDelay()));
        if (frameCount_ == 1) {
            frame.duration = std::chrono::milliseconds(0);
        }
        return frame;
    }

    QByteArray bytes_;
    std::unique_ptr<QBuffer> buffer_;
    std::unique_ptr<QImageReader> reader_;
    std::optional<ReaderImageFrame> first_;
    QSize size_;
    QSize scaledSize_;
    std::optional<ReaderAnimationBudget> budget_;
    int frameCount_ = 1;
    int repetitionCount_ = 0;
};

class StillCodec final : public ReaderImageCodec {
public:
    explicit StillCodec(QImage image) : image_(std::move(image)) {}
    QSize size() const override { return image_.size(); }
    int frameCount() const override { return 1; }
    int repetitionCount() const override { return 0; }
    ReaderImageFrame nextFrame() override { return {image_, std::chrono::milliseconds(0)}; }

private:
    QImage image_;
};

} // namespace

namespace detail {

// Decodes at the picture's own size and scales every frame by drawing it: one full-size
// decode per frame, and only the scaled image is kept.
class ResizingCodec final : public ReaderImageCodec {
public:
    ResizingCodec(std::unique_ptr<ReaderImageCodec> inner, QSize target) : inner_(std::move(inner)), target_(target) {}

    QSize size() const override { return target_; }
    int frameCount() const override { return inner_->frameCount(); }
    int repetitionCount() const override { return inner_->repetitionCount(); }

    ReaderImageFrame nextFrame() override
    {
        ReaderImageFrame source = inner_->nextFrame();
        QImage scaled(target_, source.image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
        if (scaled.isNull()) {
            throw FormatError(QStringLiteral("Out of memory for the image"));
        }
        scaled.fill(Qt::transparent);
        {
            QPainter painter(&scaled);
            painter.setRenderHint(QPainter::Antialiasing, false);
            painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            painter.drawImage(QRect(QPoint(0, 0), target_), source.image, source.image.rect());
        }
        return {std::move(scaled), source.duration};
    }

private:
    std::unique_ptr<ReaderImageCodec> inner_;
    QSize target_;
};

} // namespace detail

namespace {

// The size a still picture of `own` size decodes at for the callback (none: its own).
std::optional<QSize> stillTarget(QSize own, const ReaderTargetSizeCallback& getTargetSize)
{
    if (!getTargetSize) {
        return std::nullopt;
    }
    const QSize target = ReaderImageCodec::targetFor(own, getTargetSize(own.width(), own.height()));
    return target == own ? std::nullopt : std::optional<QSize>(target);
}

} // namespace

std::unique_ptr<ReaderImageCodec> ReaderImageCodec::toolkit(QByteArray bytes, const ReaderTargetSizeCallback& getTargetSize)
{
    // The content decides, whatever a file's name says: Qt has no AVIF or HEIF reader, and
    // its WebP reader gives no composed animation frames and no scaled decode.
    if (ComicImageDecoderService::isAvifBytes(bytes)) {
        return avif(std::move(bytes), getTargetSize);
    }
    if (HeifImageDecoder::isHeifBytes(bytes)) {
        std::optional<int> width;
        if (getTargetSize) {
            // libheif gives the size only with the decode: the callback sees a square, and
            // only its width is used.
            width = getTargetSize(INT_MAX / 2, INT_MAX / 2).value_or(ReaderTargetSize{}).width;
        }
        return std::make_unique<StillCodec>(HeifImageDecoder::decode(bytes, width.value_or(0)));
    }
    // An animation on a canvas too large to play shows its first frame, as a still does.
    if (WebpAnimationCodec::isAnimated(bytes) && ReaderAnimationBudget::plays(WebpAnimationCodec::claimedCanvas(bytes))) {
        return std::make_unique<WebpAnimationCodec>(std::move(bytes));
    }
    if (ComicImageDecoderService::isWebpBytes(bytes)) {
        const QByteArray trimmed = ComicImageDecoderService::trimmedWebp(bytes);
        const std::optional<QSize> target = stillTarget(ReaderImageDecoder::encodedSize(trimmed), getTargetSize);
        return std::make_unique<StillCodec>(ReaderImageDecoder::decode(trimmed, target));
    }
    return std::make_unique<ToolkitCodec>(std::move(bytes), getTargetSize);
}

std::unique_ptr<ReaderImageCodec> ReaderImageCodec::avif(QByteArray bytes, const ReaderTargetSizeCallback& getTargetSize)
{
    // libavif decodes whole; the scaled copy is the only one kept.
    const std::optional<QSize> target = stillTarget(ReaderImageDecoder::encodedSize(bytes), getTargetSize);
    return std::make_unique<StillCodec>(ReaderImageDecoder::decode(bytes, target));
}

QSize ReaderImageCodec::targetFor(QSize size, const std::optional<ReaderTargetSize>& target)
{
    const qint64 w0 = size.width();
    const qint64 h0 = size.height();
    if (!target || w0 <= 0 || h0 <= 0) {
        return size;
    }
    qint64 w = w0;
    if (target->width) {
        w = *target->width;
    } else if (target->height) {
        w = std::max<qint64>(1, qint64(std::floor(double(w0 * *target->height) / double(h0))));
    }
    const qint64 h = target->height ? qint64(*target->height) : std::max<qint64>(1, qint64(std::floor(double(h0 * w) / double(w0))));
    if (w <= 0 || h <= 0 || w > INT_MAX || h > INT_MAX) {
        throw FormatError(QStringLiteral("Invalid target size %1 x %2").arg(w).arg(h));
    }
    return QSize(int(w), int(h));
}

std::unique_ptr<ReaderImageCodec> ReaderImageCodec::resized(std::unique_ptr<ReaderImageCodec> inner,
                                                            const ReaderTargetSizeCallback& getTargetSize)
{
    const QSize own = inner->size();
    const QSize target = targetFor(own, getTargetSize ? getTargetSize(own.width(), own.height()) : std::nullopt);
    if (target == own) {
        return inner;
    }
    ReaderImageDecoder::checkDecodeSize(target);
    return std::make_unique<detail::ResizingCodec>(std::move(inner), target);
}

std::unique_ptr<ReaderImageCodec> ReaderImageCodec::fromBytes(QByteArray bytes, std::optional<int> targetWidth)
{
    ReaderTargetSizeCallback callback;
    if (targetWidth && *targetWidth > 0) {
        const int wanted = *targetWidth;
        callback = [wanted](int width, int) { return ReaderTargetSize{std::min(width, wanted), std::nullopt}; };
    }
    return resized(toolkit(std::move(bytes), callback), callback);
}
