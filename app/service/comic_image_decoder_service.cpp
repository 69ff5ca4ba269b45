#include "app/service/comic_image_decoder_service.h"

#include "platform/shared_future.h"
#include "platform/worker_thread.h"

#include <QBuffer>
#include <QHash>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

#include <deque>

namespace {

// Converted covers and pages are small next to the decoded images; a few megabytes keep
// the recent ones without growing with the library.
constexpr qsizetype kCacheBudgetBytes = 32 * 1024 * 1024;

struct ConversionCache {
    QHash<QString, QByteArray> bytes;
    std::deque<QString> order; // oldest first
    qsizetype size = 0;
    QHash<QString, SharedFuture<std::optional<QByteArray>>> pending;

    void insert(const QString& key, const QByteArray& value)
    {
        if (value.size() > kCacheBudgetBytes || bytes.contains(key)) {
            return;
        }
        bytes.insert(key, value);
        order.push_back(key);
        size += value.size();
        while (size > kCacheBudgetBytes && !order.empty()) {
            size -= bytes.take(order.front()).size();
            order.pop_front();
        }
    }
};

ConversionCache& cache()
{
    static ConversionCache instance;
    return instance;
}

void convertToPng(WorkerPort& port, WorkerMessage first)
{
    const QVariantMap request = first.toMap();
    QByteArray source = request.value(QStringLiteral("bytes")).toByteArray();
    QBuffer input(&source);
    QImageReader reader(&input);
    const int targetWidth = request.value(QStringLiteral("targetWidth"), 0).toInt();
    if (targetWidth > 0) {
        const QSize size = reader.size();
        if (size.isValid() && size.width() > targetWidth) {
            reader.setScaledSize(QSize(targetWidth, qMax(1, int(qint64(size.height()) * targetWidth / size.width()))));
        }
    }
    QImage image = reader.read();
    if (image.isNull()) {
        port.send(QVariant());
        return;
    }
    QByteArray png;
    QBuffer output(&png);
    output.open(QIODevice::WriteOnly);
    if (!image.save(&output, "PNG")) {
        port.send(QVariant());
        return;
    }
    port.send(png);
}

QCoro::Task<std::optional<QByteArray>> convert(QByteArray bytes, QString key, std::optional<int> targetWidth)
{
    QVariantMap request{{QStringLiteral("bytes"), bytes}};
    if (targetWidth) {
        request.insert(QStringLiteral("targetWidth"), *targetWidth);
    }
    std::optional<QByteArray> result;
    try {
        const QVariant answer = co_await runWorkerJob(&convertToPng, QStringLiteral("image-normalize"), request);
        if (answer.isValid() && !answer.toByteArray().isEmpty()) {
            result = answer.toByteArray();
            cache().insert(key, *result);
        }
    } catch (...) {
        result.reset();
    }
    cache().pending.remove(key);
    co_return result;
}

bool startsWith(const QByteArray& bytes, int offset, const char* magic)
{
    const QByteArray expected(magic);
    return bytes.size() >= offset + expected.size() && bytes.mid(offset, expected.size()) == expected;
}

} // namespace

bool ComicImageDecoderService::needsConversion(const QByteArray& bytes, const std::optional<QString>& filePath)
{
    if (filePath) {
        const QString lower = filePath->toLower();
        if (lower.endsWith(QStringLiteral(".webp")) || lower.endsWith(QStringLiteral(".avif"))) {
            return true;
        }
    }
    const bool webp = startsWith(bytes, 0, "RIFF") && startsWith(bytes, 8, "WEBP");
    const bool avif = startsWith(bytes, 4, "ftypavif") || startsWith(bytes, 4, "ftypavis");
    return webp || avif;
}

QCoro::Task<std::optional<QByteArray>> ComicImageDecoderService::normalizeBytes(QByteArray bytes, QString cacheKey,
                                                                                std::optional<QString> filePath,
                                                                                std::optional<int> targetWidth)
{
    if (!needsConversion(bytes, filePath)) {
        co_return bytes;
    }
    const QString key = targetWidth ? cacheKey + QLatin1Char(':') + QString::number(*targetWidth) : cacheKey;
    ConversionCache& store = cache();
    if (auto hit = store.bytes.constFind(key); hit != store.bytes.constEnd()) {
        QByteArray cached = *hit;
        co_return cached;
    }
    auto pending = store.pending.constFind(key);
    SharedFuture<std::optional<QByteArray>> conversion;
    if (pending != store.pending.constEnd()) {
        conversion = *pending;
    } else {
        conversion = share(convert(std::move(bytes), key, targetWidth));
        if (!conversion.isDone()) {
            store.pending.insert(key, conversion);
        }
    }
    co_return co_await conversion;
}

void ComicImageDecoderService::clearCacheForTesting()
{
    ConversionCache& store = cache();
    store.bytes.clear();
    store.order.clear();
    store.size = 0;
}
