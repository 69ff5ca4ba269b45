#include "app/ui/library/library_cover_cache.h"

#include <QImageReader>
#include <QPointer>
#include <QtConcurrent>

namespace {

constexpr qint64 kCacheBytes = 96LL * 1024 * 1024;

QImage decodeCover(const QString& path, QSize size)
{
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QSize full = reader.size();
    if (full.isValid() && !full.isEmpty()) {
        // Cropped to fill the cell as the cover is drawn, scaled while decoding.
        const QSize scaled = full.scaled(size, Qt::KeepAspectRatioByExpanding);
        reader.setScaledSize(scaled);
    }
    QImage image = reader.read();
    if (image.isNull()) {
        return {};
    }
    if (image.size() != size) {
        image = image.scaled(size, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        image = image.copy((image.width() - size.width()) / 2, (image.height() - size.height()) / 2, size.width(),
                           size.height());
    }
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

} // namespace

LibraryCoverCache::LibraryCoverCache(QObject* parent) : QObject(parent), images_(int(kCacheBytes / 1024))
{
    pool_.setMaxThreadCount(2);
}

LibraryCoverCache::~LibraryCoverCache()
{
    pool_.clear();
    pool_.waitForDone();
}

QImage LibraryCoverCache::cover(const QString& imageKey, const QString& path, QSize size)
{
    if (size.isEmpty()) {
        return {};
    }
    const QString cacheKey = imageKey + QLatin1Char('@') + QString::number(size.width()) + QLatin1Char('x') +
                             QString::number(size.height());
    if (QImage* image = images_.object(cacheKey)) {
        return *image;
    }
    if (pending_.contains(cacheKey) || failed_.contains(cacheKey)) {
        return {};
    }
    pending_.insert(cacheKey, true);
    QPointer<LibraryCoverCache> self(this);
    (void)QtConcurrent::run(&pool_, [self, cacheKey, path, size]() {
        const QImage image = decodeCover(path, size);
        QMetaObject::invokeMethod(
            self, [self, cacheKey, image]() {
                if (self) {
                    self->finished(cacheKey, image);
                }
            },
            Qt::QueuedConnection);
    });
    return {};
}

void LibraryCoverCache::waitForDone()
{
    pool_.waitForDone();
}

void LibraryCoverCache::finished(const QString& cacheKey, const QImage& image)
{
    pending_.remove(cacheKey);
    if (image.isNull()) {
        failed_.insert(cacheKey, true);
        return;
    }
    images_.insert(cacheKey, new QImage(image), int(std::max<qint64>(1, image.sizeInBytes() / 1024)));
    emit ready();
}
