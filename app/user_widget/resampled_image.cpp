#include "app/user_widget/resampled_image.h"

#include "app/service/image_resample_service.h"
#include "platform/background_task.h"

#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

namespace {

QCoro::Task<> requestInto(QPointer<ResampledImage> view, ResampledImage::Config config, QString key, quint64 generation,
                          std::function<void(ResampledImage*, std::optional<QByteArray>, quint64)> done)
{
    std::optional<QByteArray> answer;
    try {
        if (config.bytes) {
            QByteArray bytes = *config.bytes;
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
    QFuture<QImage> decoding = QtConcurrent::run([png] { return QImage::fromData(png, "PNG"); });
    QImage image = co_await decoding;
    if (view) {
        done(view, image, generation);
    }
}

} // namespace

ResampledImage::ResampledImage(QObject* parent) : QObject(parent)
{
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
    return QStringLiteral("stream:") + QString::number(reinterpret_cast<quintptr>(config_.bytes->constData()), 16);
}

QString ResampledImage::resampleKey() const
{
    return sourceKey() + QLatin1Char('|') + QString::number(config_.targetWidth) + QLatin1Char('|') +
           resampleAlgorithmName(config_.algorithm);
}

bool ResampledImage::sameSource(const Config& next) const
{
    if (next.bytes || config_.bytes) {
        // The same array object, not equal contents.
        return next.bytes && config_.bytes && next.bytes->constData() == config_.bytes->constData() &&
               next.bytes->size() == config_.bytes->size();
    }
    return next.filePath == config_.filePath;
}

void ResampledImage::configure(const Config& next)
{
    const bool first = !configured_;
    const bool source = first || !sameSource(next);
    const bool settings = next.targetWidth != config_.targetWidth || next.algorithm != config_.algorithm ||
                          next.gammaCorrection != config_.gammaCorrection || next.enabled != config_.enabled ||
                          next.originalImage != config_.originalImage;
    configured_ = true;
    config_ = next;
    if (source) {
        clear();
    }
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
    if (!image_.isNull()) {
        image_ = QImage();
        emit changed();
    }
}

void ResampledImage::start()
{
    const QString key = resampleKey();
    ++generation_;
    delayTimer_.stop();
    currentKey_ = key;
    if (!config_.enabled || config_.targetWidth <= 0) {
        clear();
        return;
    }
    const std::optional<QByteArray> hit = ImageResampleService::getFromCache(key, config_.gammaCorrection);
    if (hit && !hit->isEmpty()) {
        take(hit, generation_, true);
        return;
    }
    if (hit) {
        clear(); // not wider than the target: the source is the picture
        return;
    }
    prepare();
}

void ResampledImage::prepare()
{
    const std::optional<QByteArray> hit = ImageResampleService::getFromCache(currentKey_, config_.gammaCorrection);
    if (!hit) {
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
        if (view->shown_ && view->generation_ == generation) {
            view->take(bytes, generation, false);
        }
    };
    launchDetached(requestInto(QPointer<ResampledImage>(this), config_, currentKey_, generation_, done),
                   QStringLiteral("Resampled page"));
}

void ResampledImage::take(const std::optional<QByteArray>& bytes, quint64 generation, bool now)
{
    if (!bytes || bytes->isEmpty()) {
        clear();
        return;
    }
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
    auto done = [](ResampledImage* view, QImage image, quint64 g) {
        if (view->generation_ != g || image.isNull()) {
            return;
        }
        view->image_ = image;
        emit view->changed();
    };
    launchDetached(decodeInto(QPointer<ResampledImage>(this), *bytes, generation, done), QStringLiteral("Resampled page"));
}
