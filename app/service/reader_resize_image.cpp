/*
 * Wraps another image source and swaps the decode step for one that limits the width; the inner
 * source still fetches the bytes and supplies the factory.
 */
#include "app/service/reader_resize_image.h"

ReaderResizeImage::ReaderResizeImage(std::shared_ptr<ReaderImageSource> inner, int width)
    : inner_(std::move(inner)), width_(width)
{
}

QString ReaderResizeImage::key() const
{
    return QStringLiteral("resize(%1|exact|w=%2|h=|up=false)").arg(inner_->key()).arg(width_);
}

ReaderDecodeStep ReaderResizeImage::decodeStep(int width)
{
    return [width](QByteArray bytes, const ReaderCodecFactory& factory) {
        const ReaderTargetSizeCallback exact = [width](int own, int) {
            // With a width of 800, a picture 2000 wide gives 800 and one 600 wide stays at 600.
            return std::optional<ReaderTargetSize>(ReaderTargetSize{std::min(width, own), std::nullopt});
        };
        // The factory may ignore the hint, so resized() applies the same rule to whatever size
        // came out.
        return ReaderImageCodec::resized(factory(std::move(bytes), exact), exact);
    };
}

QCoro::Task<SharedReaderImageCodec> ReaderResizeImage::load(ReaderDecodeStep) const
{
    return inner_->load(decodeStep(width_));
}
