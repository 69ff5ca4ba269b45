/*
 * Turns an encoded picture, from disk or memory, into a codec without doing the work on the
 * calling thread. A source holds either a path or bytes plus the codec factory picked when it was
 * made, so the platform decoders and the AVIF one share one loading path. Reading and decoding are
 * separate jobs of ImageConversionPool: the coroutine awaits the bytes of the first and hands them
 * to the second, where the decode step calls the factory.
 */
#include "app/service/reader_image_source.h"

#include "app/service/image_conversion_pool.h"
#include "app/service/comic_image_decoder_service.h"
#include "platform/tarvo_error.h"

#include <QFile>

namespace {

// A set `path_` wins and `bytes_` is then not used; without a path `bytes_` is the encoded
// picture.
class PlainSource final : public ReaderImageSource {
public:
    PlainSource(QString kind, std::optional<QString> path, QByteArray bytes, ReaderCodecFactory factory)
        : kind_(std::move(kind)), path_(std::move(path)), bytes_(std::move(bytes)), factory_(std::move(factory))
    {
    }

    QString key() const override
    {
        // The kind belongs to the identity because it settles the decoder: "/a/p.avif" gives
        // "file:/a/p.avif" through file() but "avif-file:/a/p.avif" through avifFile(), and the
        // two compare unequal. Bytes have no name, so a key computed from them stands in.
        return kind_ + QLatin1Char(':') + (path_ ? *path_ : ComicImageDecoderService::bytesCacheKey(bytes_));
    }
    QString debugLabel() const override { return path_ ? *path_ : key(); }

    QCoro::Task<SharedReaderImageCodec> load(ReaderDecodeStep decode) const override
    {
        // The members are copied into a static coroutine, whose frame then owns all it needs; the
        // source may be destroyed while the load is suspended.
        return loadFrom(path_, bytes_, std::move(decode), factory_);
    }

private:
    static QCoro::Task<SharedReaderImageCodec> loadFrom(std::optional<QString> path, QByteArray bytes,
                                                        ReaderDecodeStep decode, ReaderCodecFactory factory)
    {
        if (path) {
            bytes = co_await ReaderImageSource::readFile(*path);
        }
        SharedReaderImageCodec codec = co_await ReaderImageSource::decodeOnWorker(bytes, std::move(decode), std::move(factory));
        co_return codec;
    }

    QString kind_;
    std::optional<QString> path_;
    QByteArray bytes_;
    ReaderCodecFactory factory_;
};

} // namespace

QCoro::Task<SharedReaderImageCodec> ReaderImageSource::load() const
{
    return load(plainDecodeStep());
}

ReaderDecodeStep ReaderImageSource::plainDecodeStep()
{
    // The empty callback means no size hint, so the factory decodes at the picture's own size.
    return [](QByteArray bytes, const ReaderCodecFactory& factory) { return factory(std::move(bytes), {}); };
}

std::shared_ptr<ReaderImageSource> ReaderImageSource::file(QString path)
{
    return std::make_shared<PlainSource>(QStringLiteral("file"), std::move(path), QByteArray(), &ReaderImageCodec::toolkit);
}

std::shared_ptr<ReaderImageSource> ReaderImageSource::memory(QByteArray bytes)
{
    return std::make_shared<PlainSource>(QStringLiteral("memory"), std::nullopt, std::move(bytes), &ReaderImageCodec::toolkit);
}

std::shared_ptr<ReaderImageSource> ReaderImageSource::avifFile(QString path)
{
    return std::make_shared<PlainSource>(QStringLiteral("avif-file"), std::move(path), QByteArray(), &ReaderImageCodec::avif);
}

std::shared_ptr<ReaderImageSource> ReaderImageSource::avifMemory(QByteArray bytes)
{
    return std::make_shared<PlainSource>(QStringLiteral("avif-memory"), std::nullopt, std::move(bytes), &ReaderImageCodec::avif);
}

QCoro::Task<QByteArray> ReaderImageSource::readFile(QString path)
{
    // Named entries: g++ 12 may destroy a temporary that lives across a co_await twice.
    WorkerEntry entry = [path](WorkerPort& port, WorkerMessage) {
            // Opening, measuring and reading all happen inside the job, so a slow disk holds up
            // the worker and not the caller.
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly)) {
                throw FormatError(QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
            }
            const qint64 size = file.size();
            // A file of exactly kMaxFileBytes still passes; one byte more is refused before
            // anything is read.
            if (size > kMaxFileBytes) {
                throw FormatError(QStringLiteral("%1 is too large for a picture").arg(path));
            }
            // read(n) first allocates n bytes: ask for the file's size, never the limit.
            port.send(file.read(size));
        };
    const QVariant answer = co_await ImageConversionPool::run(std::move(entry), QStringLiteral("image-read"));
    QByteArray bytes = answer.toByteArray();
    co_return bytes;
}

QCoro::Task<SharedReaderImageCodec> ReaderImageSource::decodeOnWorker(QByteArray bytes, ReaderDecodeStep decode,
                                                                      ReaderCodecFactory factory)
{
    // Captured by value, since the job runs on another thread; copying the QByteArray shares its
    // data and does not duplicate the picture.
    WorkerEntry entry = [bytes, decode, factory](WorkerPort& port, WorkerMessage) {
        // The step returns a unique_ptr, but a QVariant holds only copyable values, so the codec
        // crosses the threads as a shared_ptr.
        port.send(QVariant::fromValue(SharedReaderImageCodec(decode(bytes, factory))));
    };
    const QVariant answer = co_await ImageConversionPool::run(std::move(entry), QStringLiteral("image-decode"));
    SharedReaderImageCodec codec = answer.value<SharedReaderImageCodec>();
    co_return codec;
}
