#pragma once

#include "app/service/reader_image_source.h"

#include <optional>

namespace detail {

// The source of a WebP page: the platform decoders first and, when they fail on it, the
// page converted to PNG through ComicImageDecoderService::normalizeBytes (cached, so a
// page converts once per key and width) decoded once more.
class CompatibleComicImageProvider final : public ReaderImageSource {
public:
    static std::shared_ptr<CompatibleComicImageProvider> file(QString path, std::optional<int> cacheWidth);
    static std::shared_ptr<CompatibleComicImageProvider> memory(QByteArray bytes, std::optional<int> cacheWidth);

    QString key() const override;
    QString debugLabel() const override { return filePath_ ? *filePath_ : cacheKey_; }
    QCoro::Task<SharedReaderImageCodec> load(ReaderDecodeStep decode) const override;
    using ReaderImageSource::load;

    const QString& cacheKey() const { return cacheKey_; }
    std::optional<int> cacheWidth() const { return cacheWidth_; }
    double scale() const { return 1.0; }

    CompatibleComicImageProvider(std::optional<QString> filePath, QByteArray bytes, QString cacheKey,
                                 std::optional<int> cacheWidth);

private:
    std::optional<QString> filePath_;
    QByteArray bytes_;
    QString cacheKey_;
    std::optional<int> cacheWidth_;
};

} // namespace detail
