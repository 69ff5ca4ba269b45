/*
 * Image decoding runs on a worker thread, and its result lands in a shared Prepared object that
 * the accessors read. The cache holds the owning pointer while the running load has only a weak
 * one, so dispose() makes an unfinished load drop its result instead of cancelling it. prepare()
 * must therefore create the new Prepared before it starts the load.
 */
#include "app/service/app_background_image_cache.h"

#include "platform/diagnostics.h"

#include <QImageReader>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

namespace {

using Decoded = AppBackgroundImageCache::Prepared;

Decoded decode(const QString& path)
{
    QImageReader reader(path);
    reader.setAutoTransform(true);
    Decoded result;
    result.image = reader.read();
    if (result.image.isNull()) {
        result.error = reader.errorString();
    }
    return result;
}

QCoro::Task<> decodeInto(QString path, std::weak_ptr<Decoded> target)
{
    QFuture<Decoded> running = QtConcurrent::run(decode, path);
    const Decoded decoded = co_await running;
    const std::shared_ptr<Decoded> prepared = target.lock();
    if (!prepared) {
        co_return; // another picture was prepared meanwhile
    }
    if (decoded.image.isNull()) {
        debugLog(QStringLiteral("应用背景图预加载失败: ") + decoded.error);
    }
    *prepared = decoded;
}

} // namespace

AppBackgroundImageCache::~AppBackgroundImageCache() = default;

SharedFuture<void> AppBackgroundImageCache::prepare(const QString& path)
{
    if (path == path_ && pending_) {
        return *pending_;
    }
    // Clearing first means an empty path leaves the cache empty. A path whose decoding failed
    // keeps its finished load, so asking again does not retry until dispose() is called.
    dispose();
    if (path.isEmpty()) {
        return SharedFuture<void>::ready();
    }
    path_ = path;
    prepared_ = std::make_shared<Prepared>();
    pending_ = share(decodeInto(path, prepared_));
    return *pending_;
}

void AppBackgroundImageCache::dispose()
{
    path_.clear();
    prepared_.reset();
    pending_.reset();
}
