/*
 * Finds the most common colour along a picture's four edges, starting from a file, from bytes or
 * from a decoded image. The extract methods return a request at once and leave the work to a
 * detached coroutine, which reads and converts the data and then computes the colour on the
 * analysis pool. The result comes back through the request, where the first answer counts; a
 * wrapper around the work answers none if nothing else did. Request and pool job share one atomic
 * flag, checked between steps, so cancelled work stops early.
 */
#include "app/service/smart_background_color_service.h"

#include "app/service/area_average_resize.h"
#include "app/service/comic_image_decoder_service.h"
#include "app/service/image_analysis_pool.h"
#include "platform/background_task.h"

#include <QFile>
#include <QHash>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <cmath>
#include <vector>

namespace {

constexpr qint64 kMaxFileBytes = 256LL * 1024 * 1024;

struct ColorBucket {
    qint64 r = 0;
    qint64 g = 0;
    qint64 b = 0;
    qint64 count = 0;
    int order = 0; // when the bucket was made
};

std::optional<QByteArray> readWholeFile(const QString& path)
{
    QFile file(path);
    // The size is checked before anything is read into memory; a file of exactly the limit still
    // passes.
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxFileBytes) {
        return std::nullopt;
    }
    return file.readAll();
}

// The request is taken by reference and used after suspensions, so a caller must keep its pointer
// alive until this ends, as runBytes and runFile do by awaiting it.
QCoro::Task<> convertAndCompute(const std::shared_ptr<SmartBackgroundColorRequest>& request, const QByteArray& source,
                                const QString& cacheKey, const std::optional<QString>& path)
{
    QByteArray bytes = source;
    QString key = cacheKey;
    std::optional<QString> filePath = path;
    if (bytes.isEmpty() || request->isCancelled()) {
        co_return;
    }
    const std::optional<QByteArray> converted = co_await ComicImageDecoderService::normalizeBytes(bytes, key, filePath);
    if (request->isCancelled()) {
        co_return;
    }
    // Without a usable conversion the original bytes are tried; if they cannot be decoded either,
    // the colour is none.
    const QByteArray input = converted && !converted->isEmpty() ? *converted : bytes;
    std::shared_ptr<std::atomic_bool> flag = request->cancelFlag();
    // The job holds its own copy of the bytes and a share in the flag, so both last as long as it
    // runs.
    QFuture<std::optional<quint32>> computing = QtConcurrent::run(&ImageAnalysisPool::instance(), [input, flag] {
        return SmartBackgroundColorService::computeColor(input, flag.get());
    });
    std::optional<quint32> color = co_await computing;
    request->answer(color);
}

QCoro::Task<> runBytes(std::shared_ptr<SmartBackgroundColorRequest> request, QByteArray bytes, QString key)
{
    const std::optional<QString> noPath;
    co_await convertAndCompute(request, bytes, key, noPath);
}

QCoro::Task<> runFile(std::shared_ptr<SmartBackgroundColorRequest> request, QString path)
{
    QFuture<std::optional<QByteArray>> reading = QtConcurrent::run(&ImageAnalysisPool::instance(), readWholeFile, path);
    const std::optional<QByteArray> bytes = co_await reading;
    // Leaving without an answer is allowed here, because answering supplies none afterwards.
    if (!bytes || request->isCancelled()) {
        co_return;
    }
    QByteArray data = *bytes;
    QString key = QStringLiteral("smart_bg:") + path;
    std::optional<QString> filePath = path;
    co_await convertAndCompute(request, data, key, filePath);
}

// Every path of a request ends in an answer, also a failure (none).
QCoro::Task<> answering(std::shared_ptr<SmartBackgroundColorRequest> request, QCoro::Task<> work)
{
    // Exceptions end here, so a failed read or conversion still reaches the final answer below.
    try {
        co_await work;
    } catch (...) {
    }
    request->answer(std::nullopt); // none, unless the work answered already
}

} // namespace

void SmartBackgroundColorRequest::cancel()
{
    // The flag is set before answering, so a colour arriving at the same moment is turned into
    // none by answer. Whoever waits is released at once, not when the job notices.
    cancelled_->store(true);
    answer(std::nullopt);
}

void SmartBackgroundColorRequest::answer(std::optional<quint32> color)
{
    if (!completer_.isCompleted()) {
        completer_.complete(cancelled_->load() ? std::nullopt : color);
    }
}

QSize SmartBackgroundColorService::sampledSize(QSize size)
{
    if (size.width() <= kMaxSide && size.height() <= kMaxSide) {
        return size;
    }
    // 1000 x 1500 gives f = 320 / 1500, so 213 x 320. For 4 x 4000 the width comes to 0.32 and
    // rounds to 0; the lower clamp makes it 1.
    const double f = static_cast<double>(kMaxSide) / std::max(size.width(), size.height());
    const int w = std::clamp(static_cast<int>(std::round(size.width() * f)), 1, kMaxSide);
    const int h = std::clamp(static_cast<int>(std::round(size.height() * f)), 1, kMaxSide);
    return {w, h};
}

int SmartBackgroundColorService::bandWidth(QSize sampled)
{
    // Four percent of the shorter side: 213 gives 8.52, so 9. A side of 30 gives 1 and is raised
    // to 2, one of 320 gives 13 and is cut to 12.
    return std::clamp(static_cast<int>(std::round(std::min(sampled.width(), sampled.height()) * 0.04)), 2, 12);
}

std::optional<quint32> SmartBackgroundColorService::edgeColor(const QImage& source, const std::atomic_bool* cancel)
{
    if (source.isNull() || source.width() <= 0 || source.height() <= 0) {
        return std::nullopt;
    }
    const QSize size = sampledSize(source.size());
    // visit reads raw bytes as red, green, blue, alpha, so a picture that needs no reduction is
    // converted to that layout.
    const QImage image = size == source.size() ? source.convertToFormat(QImage::Format_RGBA8888)
                                               : AreaAverageResize::reduce(source, size.width(), size.height());
    if (image.isNull()) {
        return std::nullopt;
    }
    const int w = image.width();
    const int h = image.height();
    const int band = bandWidth(image.size());
    // One slot for each key of three 4-bit channels, 16 x 16 x 16; -1 means that no bucket exists
    // yet.
    std::vector<int> index(4096, -1);
    std::vector<ColorBucket> buckets;
    const auto visit = [&](int x, int y) {
        const uchar* p = image.constScanLine(y) + static_cast<qsizetype>(x) * 4;
        // Nearly transparent pixels have no vote, since their stored colour is hardly visible.
        if (p[3] < 16) {
            return;
        }
        // Red 250, green 128, blue 7 give 15 * 256 + 8 * 16 + 0 = 3968. The key only groups
        // similar colours; the sums below keep the full bytes, so the average is not limited to 16
        // steps.
        const int key = (p[0] >> 4) * 256 + (p[1] >> 4) * 16 + (p[2] >> 4);
        if (index[key] < 0) {
            index[key] = static_cast<int>(buckets.size());
            buckets.push_back({});
        }
        ColorBucket& bucket = buckets[static_cast<size_t>(index[key])];
        bucket.r += p[0];
        bucket.g += p[1];
        bucket.b += p[2];
        ++bucket.count;
    };
    // Relaxed order is enough, as the flag guards no other data.
    const auto cancelled = [&] { return cancel && cancel->load(std::memory_order_relaxed); };
    // Top and bottom bands (they overlap on an image less than two bands high), then the
    // left and right bands between them.
    for (int i = 0; i < band && i < h; ++i) {
        if (cancelled()) {
            return std::nullopt;
        }
        for (int x = 0; x < w; ++x) {
            visit(x, i);
            visit(x, h - 1 - i);
        }
    }
    // Skips the rows of the top and bottom bands, so the corners are not counted again; with h at
    // most twice the band it does not run.
    for (int y = band; y < h - band; ++y) {
        if (y % 32 == 0 && cancelled()) {
            return std::nullopt;
        }
        for (int j = 0; j < band && j < w; ++j) {
            visit(j, y);
            visit(w - 1 - j, y);
        }
    }
    // The selection below needs at least one bucket, and there is none when all the visited pixels
    // were nearly transparent.
    if (buckets.empty() || cancelled()) {
        return std::nullopt;
    }
    // The first-made bucket wins a tie: buckets are in the order they were made.
    const ColorBucket* winner = &buckets.front();
    for (const ColorBucket& bucket : buckets) {
        if (bucket.count > winner->count) {
            winner = &bucket;
        }
    }
    const auto channel = [&](qint64 sum) {
        // The count is at least 1, since a bucket is made only for a pixel that is then counted.
        // Reds of 240, 244 and 251 sum to 735 and give 245.
        return static_cast<quint32>(std::clamp(std::round(static_cast<double>(sum) / winner->count), 0.0, 255.0));
    };
    return 0xFF000000u | (channel(winner->r) << 16) | (channel(winner->g) << 8) | channel(winner->b);
}

std::optional<quint32> SmartBackgroundColorService::computeColor(const QByteArray& bytes, const std::atomic_bool* cancel)
{
    const QImage image = ImageAnalysisPool::decodeBounded(bytes);
    if (image.isNull() || (cancel && cancel->load())) {
        return std::nullopt;
    }
    return edgeColor(image, cancel);
}

std::shared_ptr<SmartBackgroundColorRequest> SmartBackgroundColorService::extractFromFileCancellable(QString filePath)
{
    auto request = std::make_shared<SmartBackgroundColorRequest>();
    // The coroutine holds its own share in the request, which therefore survives a caller that
    // drops it early.
    launchDetached(answering(request, runFile(request, std::move(filePath))), QStringLiteral("Smart background colour"));
    return request;
}

std::shared_ptr<SmartBackgroundColorRequest> SmartBackgroundColorService::extractFromBytesCancellable(QByteArray bytes,
                                                                                                     QString cacheKey)
{
    auto request = std::make_shared<SmartBackgroundColorRequest>();
    // Empty input is answered before the request is returned, without starting a task.
    if (bytes.isEmpty()) {
        request->answer(std::nullopt);
        return request;
    }
    launchDetached(answering(request, runBytes(request, std::move(bytes), std::move(cacheKey))),
                   QStringLiteral("Smart background colour"));
    return request;
}
