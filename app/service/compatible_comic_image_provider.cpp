/*
 * Decodes a page with the platform decoder and, when that raises a FormatError, runs the bytes
 * through ComicImageDecoderService and decodes a second time. The factories settle where the bytes
 * come from and which cache key the conversion uses. load then hands both to a coroutine that
 * keeps no reference to the provider.
 */
#include "app/service/compatible_comic_image_provider.h"

#include "app/service/comic_image_decoder_service.h"
#include "platform/tarvo_error.h"

namespace detail {

namespace {

QCoro::Task<SharedReaderImageCodec> loadCompatible(std::optional<QString> filePath, QByteArray bytes, QString cacheKey,
                                                   std::optional<int> cacheWidth, ReaderDecodeStep decode)
{
    if (filePath) {
        // A path wins over the given bytes; file() passes an empty array, so this read is what
        // fills it.
        bytes = co_await ReaderImageSource::readFile(*filePath);
    }
    bool failed = false;
    try {
        SharedReaderImageCodec codec = co_await ReaderImageSource::decodeOnWorker(bytes, decode, &ReaderImageCodec::toolkit);
        co_return codec;
    } catch (const FormatError&) {
        failed = true;
    }
    // co_await is not allowed inside a catch handler, so the handler only sets the flag and the
    // conversion waits until here. Exceptions other than FormatError have already left the
    // function.
    Q_ASSERT(failed);
    const std::optional<QByteArray> png =
        co_await ComicImageDecoderService::normalizeBytes(bytes, cacheKey, filePath, cacheWidth);
    // Without a PNG the original bytes are decoded again, and the exception of that second decode
    // is the one the caller gets.
    QByteArray retry = png ? *png : bytes;
    SharedReaderImageCodec codec = co_await ReaderImageSource::decodeOnWorker(std::move(retry), decode, &ReaderImageCodec::toolkit);
    co_return codec;
}

} // namespace

CompatibleComicImageProvider::CompatibleComicImageProvider(std::optional<QString> filePath, QByteArray bytes,
                                                           QString cacheKey, std::optional<int> cacheWidth)
    : filePath_(std::move(filePath)), bytes_(std::move(bytes)), cacheKey_(std::move(cacheKey)), cacheWidth_(cacheWidth)
{
}

std::shared_ptr<CompatibleComicImageProvider> CompatibleComicImageProvider::file(QString path, std::optional<int> cacheWidth)
{
    // Copied before path is moved into the constructor call, because a file's path is also its
    // cache key.
    QString key = path;
    return std::make_shared<CompatibleComicImageProvider>(std::move(path), QByteArray(), std::move(key), cacheWidth);
}

std::shared_ptr<CompatibleComicImageProvider> CompatibleComicImageProvider::memory(QByteArray bytes,
                                                                                   std::optional<int> cacheWidth)
{
    QString key = ComicImageDecoderService::bytesCacheKey(bytes);
    return std::make_shared<CompatibleComicImageProvider>(std::nullopt, std::move(bytes), std::move(key), cacheWidth);
}

QString CompatibleComicImageProvider::key() const
{
    // Key "a.webp" with width 800 gives "compatible:a.webp|800", and without a width
    // "compatible:a.webp|". Both values go into one arg call, so a "%2" inside a path is not taken
    // for a placeholder.
    return QStringLiteral("compatible:%1|%2").arg(cacheKey_, cacheWidth_ ? QString::number(*cacheWidth_) : QString());
}

QCoro::Task<SharedReaderImageCodec> CompatibleComicImageProvider::load(ReaderDecodeStep decode) const
{
    // The members are copied into the coroutine's parameters, so a load that is still running does
    // not need this object to stay alive.
    return loadCompatible(filePath_, bytes_, cacheKey_, cacheWidth_, std::move(decode));
}

} // namespace detail
