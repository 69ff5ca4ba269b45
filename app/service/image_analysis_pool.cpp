/*
 * Provides a shared two-thread pool and a picture decoder that checks the pixel count both before
 * and after reading.
 */
#include "app/service/image_analysis_pool.h"

#include <QBuffer>
#include <QImageReader>

QThreadPool& ImageAnalysisPool::instance()
{
    // Never deleted, so no destructor waits for its threads at exit.
    static QThreadPool* pool = [] {
        auto* created = new QThreadPool();
        created->setMaxThreadCount(kThreads);
        return created;
    }();
    return *pool;
}

QImage ImageAnalysisPool::decodeBounded(const QByteArray& bytes)
{
    if (bytes.isEmpty()) {
        return {};
    }
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    // The header may not tell a size, so the decoded image is measured again below. 8192 by 8192
    // is exactly the bound and passes.
    const QSize size = reader.size();
    if (size.isValid() && static_cast<qint64>(size.width()) * size.height() > kMaxPixels) {
        return {};
    }
    QImage image;
    if (!reader.read(&image) || image.isNull()) {
        return {};
    }
    if (static_cast<qint64>(image.width()) * image.height() > kMaxPixels) {
        return {};
    }
    return image;
}
