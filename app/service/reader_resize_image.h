#pragma once

#include "app/service/reader_image_source.h"

// A source decoded to a width: the configured width, or the picture's own when that is
// smaller (never upscaled), the height in proportion. Whatever decode step it is handed,
// it decodes through its own.
class ReaderResizeImage final : public ReaderImageSource {
public:
    ReaderResizeImage(std::shared_ptr<ReaderImageSource> inner, int width);

    QString key() const override;
    QString debugLabel() const override { return inner_->debugLabel(); }
    QCoro::Task<SharedReaderImageCodec> load(ReaderDecodeStep decode) const override;
    using ReaderImageSource::load;

    const std::shared_ptr<ReaderImageSource>& inner() const { return inner_; }
    int width() const { return width_; }
    // The decode step of a width: exact policy, no upscaling.
    static ReaderDecodeStep decodeStep(int width);

private:
    std::shared_ptr<ReaderImageSource> inner_;
    int width_;
};
