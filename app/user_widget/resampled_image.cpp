/*
 * Provides a page image resampled to a target width, and drops answers that come too late.
 * configure() and setShown() lead to start(), which takes a cached result at once or lets a delay
 * timer run on to request(). The answer arrives as PNG bytes in take(), which decodes them and
 * emits changed(); without an image the view shows the source. A second path turns sources that
 * need conversion into PNG. The detached coroutines hold the object through a QPointer, and a
 * generation number or state key tells whether their answer still counts.
 */
#include "app/user_widget/resampled_image.h"

#include "app/service/comic_image_decoder_service.h"
#include "app/service/decoded_image_cache.h"
#include "app/service/image_resample_service.h"
#include "platform/background_task.h"

#include <QFile>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

namespace {

// The config and key are copies, so a later configure() does not disturb a request under way.
// `done` is called after a failure too, with no bytes, but not once the view is gone.
QCoro::Task<> requestInto(QPointer<ResampledImage> view, ResampledImage::Config config, QString key, quint64 generation,
                          std::function<void(ResampledImage*, std::optional<QByteArray>, quint64)> done)
{
    std::optional<QByteArray> answer;
    try {
        const DecodedImageCache::ByteSource provider =
            config.bytes ? DecodedImageCache::ByteSource() : DecodedImageCache::shared().byteSourceOf(config.filePath.value_or(QString()));
        if (config.bytes || provider) {
            // A remote page's bytes come from its source, under the page's own key.
            QByteArray bytes;
            if (config.bytes) {
                bytes = *config.bytes;
            } else {
                bytes = co_await provider(config.filePath.value_or(QString()));
            }
            answer = co_await ImageResampleService::resampleFromBytes(bytes, config.targetWidth, config.algorithm, key,
                                                                     config.gammaCorrection);
        } else {
            QString path = config.filePath.value_or(QString());
            answer = co_await ImageResampleService::resample(path, config.targetWidth, config.algorithm, config.gammaCorrection);
        }
    } catch (...) {
        answer.reset(); // a failure shows the source
    }
    if (view) {
        done(view, answer, generation);
    }
}

QCoro::Task<> decodeInto(QPointer<ResampledImage> view, QByteArray png, quint64 generation,
                         std::function<void(ResampledImage*, QImage, quint64)> done)
{
    // Decodes on the thread pool, and the lambda's copy keeps the bytes alive there. The coroutine
    // goes on in the thread that awaited the future, so `done` may touch the view.
    QFuture<QImage> decoding = QtConcurrent::run([png] { return QImage::fromData(png, "PNG"); });
    QImage image = co_await decoding;
    if (view) {
        done(view, image, generation);
    }
}

// The WebP or AVIF source as PNG; none when it cannot be read or converted.
QCoro::Task<> convertInto(QPointer<ResampledImage> view, ResampledImage::Config config, QString key, std::optional<int> width,
                          QString state, std::function<void(ResampledImage*, std::optional<QByteArray>, QString)> done)
{
    std::optional<QByteArray> converted;
    try {
        QByteArray bytes;
        const DecodedImageCache::ByteSource provider =
            config.bytes ? DecodedImageCache::ByteSource() : DecodedImageCache::shared().byteSourceOf(config.filePath.value_or(QString()));
        if (config.bytes) {
            bytes = *config.bytes;
        } else if (provider) {
            bytes = co_await provider(config.filePath.value_or(QString()));
        } else {
            QFile file(config.filePath.value_or(QString()));
            // A file that cannot be opened or is over the size limit leaves `bytes` empty. The
            // conversion is then skipped and the callback records a failure.
            if (file.open(QIODevice::ReadOnly) && file.size() <= ImageResampleService::kMaxFileBytes) {
                bytes = file.readAll();
            }
        }
        if (!bytes.isEmpty()) {
            converted = co_await ComicImageDecoderService::normalizeBytes(bytes, key, config.filePath, width);
        }
    } catch (...) {
        converted.reset(); // the decode error stays on screen
    }
    if (view) {
        done(view, converted, state);
    }
}

} // namespace

ResampledImage::ResampledImage(QObject* parent) : QObject(parent)
{
    // Single shot, so one start leads to one request.
    delayTimer_.setSingleShot(true);
    connect(&delayTimer_, &QTimer::timeout, this, &ResampledImage::request);
}

QString ResampledImage::sourceKey() const
{
    if (!config_.bytes) {
        return config_.filePath.value_or(QString());
    }
    if (!config_.cacheKey.isEmpty()) {
        return config_.cacheKey;
    }
    // Bytes without a cache key are named by the address of their data in hexadecimal: data at
    // 0x7f20 gives "stream:7f20".
    return QStringLiteral("stream:") + QString::number(reinterpret_cast<quintptr>(config_.bytes->constData()), 16);
}

QString ResampledImage::resampleKey() const
{
    // A file /a/1.jpg at width 800 gives "/a/1.jpg|800|" and the algorithm's name. Gamma
    // correction is not part of the key, so it is passed beside it to each cache lookup.
    return sourceKey() + QLatin1Char('|') + QString::number(config_.targetWidth) + QLatin1Char('|') +
           resampleAlgorithmName(config_.algorithm);
}

bool ResampledImage::sameSource(const Config& next) const
{
    // If only one of the two has bytes, the sources differ. An equal copy at another address
    // counts as a new source too, which avoids comparing whole images.
    if (next.bytes || config_.bytes) {
        // The same array object, not equal contents.
        return next.bytes && config_.bytes && next.bytes->constData() == config_.bytes->constData() &&
               next.bytes->size() == config_.bytes->size();
    }
    return next.filePath == config_.filePath;
}

void ResampledImage::configure(const Config& next)
{
    // The first call counts as a new source even if it equals the default config. All comparisons
    // must come before config_ is overwritten.
    const bool first = !configured_;
    const bool source = first || !sameSource(next);
    const bool settings = next.targetWidth != config_.targetWidth || next.algorithm != config_.algorithm ||
                          next.gammaCorrection != config_.gammaCorrection || next.enabled != config_.enabled ||
                          next.originalImage != config_.originalImage;
    configured_ = true;
    config_ = next;
    // A new source drops the old picture at once, so that the previous page does not show in its
    // place. A mere change of settings keeps the old picture until the new one is ready. Clearing
    // the failed key lets the conversion be tried again.
    if (source) {
        clear();
        compatibleBytes_.reset();
        compatibleSourceKey_.clear();
        compatibleFailedKey_.clear();
        loadingCompatible_ = false;
    }
    // While hidden, the config is only stored; setShown() starts the work later.
    if ((source || settings) && shown_) {
        start();
    }
}

void ResampledImage::setShown(bool shown)
{
    if (shown == shown_) {
        return;
    }
    shown_ = shown;
    if (!shown) {
        // Only the waiting timer is stopped. The picture stays, and a request already sent is
        // ignored if it answers while the view is hidden.
        delayTimer_.stop();
        return;
    }
    if (configured_) {
        start();
    }
}

void ResampledImage::clear()
{
    resampled_.reset();
    // The signal is sent only if there was a picture, so repeated calls cause no needless
    // repaints.
    if (!image_.isNull()) {
        image_ = QImage();
        emit changed();
    }
}

void ResampledImage::start()
{
    const QString key = resampleKey();
    // Raised before anything else can return, so that answers to earlier requests no longer match,
    // even when the cache serves this one.
    ++generation_;
    delayTimer_.stop();
    currentKey_ = key;
    const bool resampling = config_.enabled && config_.targetWidth > 0;
    std::optional<QByteArray> hit;
    if (resampling) {
        // The cache has three answers: bytes are the finished PNG, an empty array means that the
        // source is to be shown as it is, and no value means that nothing is known yet.
        hit = ImageResampleService::getFromCache(key, config_.gammaCorrection);
        if (hit && !hit->isEmpty()) {
            take(hit, generation_, true);
            return;
        }
    }
    syncCompatible();
    if (!resampling || hit) {
        clear(); // off, or not wider than the target: the source is the picture
        return;
    }
    prepare();
}

bool ResampledImage::needsConversion() const
{
    return ComicImageDecoderService::shouldNormalizePath(config_.filePath) ||
           ComicImageDecoderService::shouldNormalizeBytes(config_.bytes);
}

// Gives the width to which the source is converted, or none for full size. An original image with
// resampling off has no limit; otherwise a positive width of its own comes first, then the target:
// a source width of 0 with target 800 gives 800.
std::optional<int> ResampledImage::sourceCacheWidth() const
{
    if (config_.originalImage && !config_.enabled) {
        return std::nullopt;
    }
    if (config_.sourceCacheWidth && *config_.sourceCacheWidth > 0) {
        return config_.sourceCacheWidth;
    }
    return config_.targetWidth > 0 ? std::optional<int>(config_.targetWidth) : std::nullopt;
}

QString ResampledImage::compatibleCacheKey() const
{
    // The path goes first here even if bytes are present, unlike in sourceKey().
    if (config_.filePath) {
        return *config_.filePath;
    }
    return config_.bytes ? ComicImageDecoderService::bytesCacheKey(*config_.bytes) : sourceKey();
}

// The width is part of this key, so a conversion made for another width no longer matches.
QString ResampledImage::compatibleStateKey() const
{
    return ComicImageDecoderService::cacheKeyForNormalized(compatibleCacheKey(), sourceCacheWidth());
}

// Brings the conversion's fields in line with the current config without starting a conversion: it
// adopts a cached copy, or keeps one that is ready or under way for the same state.
void ResampledImage::syncCompatible()
{
    if (!needsConversion()) {
        compatibleBytes_.reset();
        compatibleSourceKey_.clear();
        loadingCompatible_ = false;
        return;
    }
    const QString state = compatibleStateKey();
    if (std::optional<QByteArray> cached = ComicImageDecoderService::getCached(compatibleCacheKey(), sourceCacheWidth())) {
        compatibleBytes_ = std::move(cached);
        compatibleSourceKey_ = state;
        loadingCompatible_ = false;
        return;
    }
    if (compatibleSourceKey_ == state && (compatibleBytes_ || loadingCompatible_)) {
        return;
    }
    // Moving the key on makes the callback of an older conversion return without effect.
    compatibleBytes_.reset();
    compatibleSourceKey_ = state;
    loadingCompatible_ = false;
}

void ResampledImage::ensureCompatibleSource()
{
    if (!needsConversion()) {
        return;
    }
    const QString state = compatibleStateKey();
    if (compatibleFailedKey_ == state || (compatibleSourceKey_ == state && (compatibleBytes_ || loadingCompatible_))) {
        return; // converted, converting, or failed once already
    }
    // Set before the launch, so that a second call returns early and the callback finds its own
    // key.
    compatibleSourceKey_ = state;
    loadingCompatible_ = true;
    auto done = [](ResampledImage* view, std::optional<QByteArray> bytes, QString key) {
        if (view->compatibleSourceKey_ != key) {
            return; // another source or width by now
        }
        view->loadingCompatible_ = false;
        if (!bytes || bytes->isEmpty()) {
            view->compatibleBytes_.reset();
            view->compatibleFailedKey_ = key;
        } else {
            view->compatibleBytes_ = std::move(bytes);
            // If the timer is running, its request() will pick up the converted copy by itself,
            // and if a result is already there none is needed.
            if (view->shown_ && view->config_.enabled && view->config_.targetWidth > 0 && !view->resampled_ &&
                !view->delayTimer_.isActive()) {
                view->prepare(); // the converted copy can be resampled now
            }
        }
        // Sent after a failure as well, so that the view learns that loading has ended.
        emit view->changed();
    };
    launchDetached(convertInto(QPointer<ResampledImage>(this), config_, compatibleCacheKey(), sourceCacheWidth(), state, done),
                   QStringLiteral("Resampled page conversion"));
}

void ResampledImage::prepare()
{
    // Asked again because the conversion's callback also comes here, when the result may have been
    // cached since start(). The key and generation are those that start() set.
    const std::optional<QByteArray> hit = ImageResampleService::getFromCache(currentKey_, config_.gammaCorrection);
    if (!hit) {
        // Starting a running timer begins the delay anew, so quick changes end in one request with
        // the last settings.
        delayTimer_.start(config_.resampleDelay);
        return;
    }
    take(hit, generation_, true);
}

void ResampledImage::request()
{
    if (!shown_) {
        return;
    }
    ++requestsSent_;
    auto done = [](ResampledImage* view, std::optional<QByteArray> bytes, quint64 generation) {
        // If start() ran again after this request, say from generation 5 to 6, the answer for 5 is
        // dropped.
        if (view->shown_ && view->generation_ == generation) {
            view->take(bytes, generation, false);
        }
    };
    Config config = config_;
    // Only this copy of the config gets the converted bytes; the result is still stored under the
    // original's key. Heavy algorithms work from the original bytes.
    if (config.bytes && compatibleBytes_ && !ImageResampleService::isHeavy(config.algorithm, config.gammaCorrection)) {
        config.bytes = compatibleBytes_; // decoded at twice the target: the converted copy serves
    }
    launchDetached(requestInto(QPointer<ResampledImage>(this), config, currentKey_, generation_, done),
                   QStringLiteral("Resampled page"));
}

void ResampledImage::take(const std::optional<QByteArray>& bytes, quint64 generation, bool now)
{
    if (!bytes || bytes->isEmpty()) {
        clear();
        return;
    }
    // The same buffer is already decoded and shown, so neither a decode nor a signal is needed.
    if (resampled_ && resampled_->constData() == bytes->constData() && !image_.isNull()) {
        return;
    }
    resampled_ = bytes;
    if (now) {
        // Taken in the same frame: the view must not show the source first.
        image_ = QImage::fromData(*bytes, "PNG");
        emit changed();
        return;
    }
    // Until the decode is done the old picture stays. It also stays if the PNG cannot be read or a
    // newer start() has run.
    auto done = [](ResampledImage* view, QImage image, quint64 g) {
        if (view->generation_ != g || image.isNull()) {
            return;
        }
        view->image_ = image;
        emit view->changed();
    };
    launchDetached(decodeInto(QPointer<ResampledImage>(this), *bytes, generation, done), QStringLiteral("Resampled page"));
}
