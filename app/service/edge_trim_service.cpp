#include "app/service/edge_trim_service.h"

#include "app/service/area_average_resize.h"
#include "app/service/comic_image_decoder_service.h"
#include "app/service/image_analysis_pool.h"
#include "platform/file_system_error.h"

#include <QFile>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <cmath>

namespace {

// Files larger than this are not read for measuring.
constexpr qint64 kMaxFileBytes = 256LL * 1024 * 1024;

struct Region {
    const uchar* data;
    qsizetype stride; // bytes a row
    int firstColumn;
    int width;
    int height;
    bool white;
    int threshold;

    bool isMargin(int column, int row) const
    {
        const uchar* pixel = data + row * stride + static_cast<qsizetype>(firstColumn + column) * 4;
        for (int channel = 0; channel < 3; ++channel) {
            if (white ? pixel[channel] < threshold : pixel[channel] > threshold) {
                return false;
            }
        }
        return true;
    }

    // At most 3 % of the line off the margin colour, never three such pixels together.
    template <typename At>
    static bool marginLine(int length, At isMarginAt)
    {
        const double allowed = length * (1 - 0.97);
        int off = 0;
        int run = 0;
        for (int i = 0; i < length; ++i) {
            if (isMarginAt(i)) {
                run = 0;
                continue;
            }
            if (++run >= 3 || ++off > allowed) {
                return false;
            }
        }
        return true;
    }

    bool marginRow(int row) const
    {
        return marginLine(width, [&](int column) { return isMargin(column, row); });
    }
    bool marginColumn(int column) const
    {
        return marginLine(height, [&](int row) { return isMargin(column, row); });
    }

    TrimRect measure() const
    {
        if (width <= 0 || height <= 0) {
            return {};
        }
        int top = 0;
        while (top < height / 2 && marginRow(top)) {
            ++top;
        }
        int bottom = 0;
        for (int row = height - 1; row >= height / 2 && marginRow(row); --row) {
            ++bottom;
        }
        int left = 0;
        while (left < width / 2 && marginColumn(left)) {
            ++left;
        }
        int right = 0;
        for (int column = width - 1; column >= width / 2 && marginColumn(column); --column) {
            ++right;
        }
        const TrimRect rect{static_cast<double>(left) / width, static_cast<double>(top) / height,
                            static_cast<double>(right) / width, static_cast<double>(bottom) / height};
        const bool some = rect.left >= 0.01 || rect.top >= 0.01 || rect.right >= 0.01 || rect.bottom >= 0.01;
        if (!some || 1 - rect.left - rect.right < 0.3 || 1 - rect.top - rect.bottom < 0.3) {
            return {};
        }
        return rect;
    }
};

QByteArray readPage(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxFileBytes) {
        return {};
    }
    return file.readAll();
}

QList<PageTrimBounds> measureFiles(const QStringList& paths, bool white, bool aggressive)
{
    QList<PageTrimBounds> result;
    result.reserve(paths.size());
    for (const QString& path : paths) {
        result.append(EdgeTrimService::measureEncoded(readPage(path), white, aggressive));
    }
    return result;
}

QList<PageTrimBounds> measureAll(const QList<QByteArray>& images, bool white, bool aggressive)
{
    QList<PageTrimBounds> result;
    result.reserve(images.size());
    for (const QByteArray& bytes : images) {
        result.append(EdgeTrimService::measureEncoded(bytes, white, aggressive));
    }
    return result;
}

// WebP and AVIF pages become PNG first, one after another; a page the conversion gives
// nothing for stays as it was.
QCoro::Task<QList<QByteArray>> convertPages(const QList<QByteArray>& images, const QStringList& keys, const QStringList& paths)
{
    QList<QByteArray> converted;
    for (qsizetype i = 0; i < images.size(); ++i) {
        QByteArray bytes = images[i];
        QString key = keys[i];
        std::optional<QString> path = paths.isEmpty() ? std::nullopt : std::optional<QString>(paths[i]);
        const std::optional<QByteArray> png = co_await ComicImageDecoderService::normalizeBytes(bytes, key, path);
        converted.append(png && !png->isEmpty() ? *png : bytes);
    }
    co_return converted;
}

} // namespace

PageTrimBounds EdgeTrimService::measurePixels(const uchar* data, qsizetype stride, int width, int height, bool white,
                                              bool aggressive)
{
    if (!data || width <= 0 || height <= 0) {
        return {};
    }
    const int threshold = white ? (aggressive ? 200 : 230) : (aggressive ? 50 : 25);
    const auto region = [&](int first, int regionWidth) {
        return Region{data, stride, first, regionWidth, height, white, threshold}.measure();
    };
    PageTrimBounds bounds;
    bounds.page = region(0, width);
    if (width >= 2) {
        const int mid = width / 2;
        bounds.leftHalf = region(0, mid);
        bounds.rightHalf = region(mid, width - mid);
    }
    return bounds;
}

PageTrimBounds EdgeTrimService::measureEncoded(const QByteArray& bytes, bool white, bool aggressive)
{
    QImage image = ImageAnalysisPool::decodeBounded(bytes);
    if (image.isNull() || image.width() <= 0 || image.height() <= 0) {
        return {};
    }
    if (image.width() > kMeasureWidth) {
        const int height = std::max(1, static_cast<int>(std::round(static_cast<double>(kMeasureWidth) / image.width() * image.height())));
        image = AreaAverageResize::reduce(image, kMeasureWidth, height);
    } else {
        image = image.convertToFormat(QImage::Format_RGBA8888);
    }
    if (image.isNull()) {
        return {};
    }
    return measurePixels(image.constBits(), image.bytesPerLine(), image.width(), image.height(), white, aggressive);
}

QCoro::Task<QList<PageTrimBounds>> EdgeTrimService::batchDetectPageTrimBounds(QStringList filePaths, EdgeTrimColor color,
                                                                               bool aggressive)
{
    if (filePaths.isEmpty()) {
        co_return QList<PageTrimBounds>();
    }
    const bool white = color == EdgeTrimColor::white;
    bool convert = false;
    for (const QString& path : filePaths) {
        convert = convert || ComicImageDecoderService::shouldNormalizePath(path);
    }
    if (convert) {
        QList<QByteArray> images;
        QStringList keys;
        for (const QString& path : filePaths) {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxFileBytes) {
                throw FileSystemError(QStringLiteral("Cannot read page image"), path);
            }
            images.append(file.readAll());
            keys.append(QStringLiteral("edge:") + path);
        }
        QList<QByteArray> converted = co_await convertPages(images, keys, filePaths);
        QFuture<QList<PageTrimBounds>> measuring =
            QtConcurrent::run(&ImageAnalysisPool::instance(), measureAll, converted, white, aggressive);
        QList<PageTrimBounds> bounds = co_await measuring;
        co_return bounds;
    }
    QFuture<QList<PageTrimBounds>> measuring =
        QtConcurrent::run(&ImageAnalysisPool::instance(), measureFiles, filePaths, white, aggressive);
    QList<PageTrimBounds> bounds = co_await measuring;
    co_return bounds;
}

QCoro::Task<QList<PageTrimBounds>> EdgeTrimService::batchDetectPageTrimBoundsFromBytes(QList<QByteArray> images,
                                                                                        EdgeTrimColor color, bool aggressive)
{
    if (images.isEmpty()) {
        co_return QList<PageTrimBounds>();
    }
    const bool white = color == EdgeTrimColor::white;
    bool convert = false;
    for (const QByteArray& bytes : images) {
        convert = convert || ComicImageDecoderService::shouldNormalizeBytes(bytes);
    }
    QList<QByteArray> pages = images;
    if (convert) {
        QStringList keys;
        for (const QByteArray& bytes : images) {
            // By content, not by the buffer's address, which a later page may reuse.
            keys.append(QStringLiteral("edge_bytes:") + QString::number(qHash(bytes), 16) + QLatin1Char(':') +
                        QString::number(bytes.size()));
        }
        QStringList noPaths;
        pages = co_await convertPages(images, keys, noPaths);
    }
    QFuture<QList<PageTrimBounds>> measuring = QtConcurrent::run(&ImageAnalysisPool::instance(), measureAll, pages, white, aggressive);
    QList<PageTrimBounds> bounds = co_await measuring;
    co_return bounds;
}
