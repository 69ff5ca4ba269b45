#include "app/ui/library/cover_image.h"

#include "app/ui/image_blur.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImageReader>
#include <QLinearGradient>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QPointer>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

int roundUpSide(double logical, double ratio)
{
    // Rounding noise never adds a pixel.
    const double pixels = std::ceil(logical * ratio - 1e-9);
    if (!std::isfinite(pixels) || pixels < 1) {
        return 1;
    }
    return int(std::min(pixels, double(std::numeric_limits<int>::max())));
}

QRectF alignedSourceRect(QSizeF image, QSizeF box, Qt::Alignment alignment)
{
    if (image.isEmpty() || box.isEmpty()) {
        return {QPointF(0, 0), image};
    }
    const double scale = std::max(box.width() / image.width(), box.height() / image.height());
    const QSizeF part(box.width() / scale, box.height() / scale);
    double x = (image.width() - part.width()) / 2;
    if (alignment & Qt::AlignLeft) {
        x = 0;
    } else if (alignment & Qt::AlignRight) {
        x = image.width() - part.width();
    }
    double y = (image.height() - part.height()) / 2;
    if (alignment & Qt::AlignTop) {
        y = 0;
    } else if (alignment & Qt::AlignBottom) {
        y = image.height() - part.height();
    }
    return {QPointF(x, y), part};
}

// The modern tile's band under the title: a darkened blur of the cover, the sharp cover
// over it through a mask opaque to the middle and clear from 80 % of the height down.
QImage veiledCover(const QImage& decoded, const CoverResampledImage& request)
{
    const QSize box = request.decodeSize ? QSize(request.decodeSize->width, request.decodeSize->height) : decoded.size();
    Qt::Alignment alignment = request.alignment;
    if (request.cropWideOnly && decoded.width() <= decoded.height()) {
        alignment = Qt::AlignCenter;
    }
    QImage sharp(box, QImage::Format_ARGB32_Premultiplied);
    sharp.fill(Qt::transparent);
    {
        QPainter painter(&sharp);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRectF(QPointF(0, 0), QSizeF(box)),
                          decoded, alignedSourceRect(QSizeF(decoded.size()), QSizeF(box), alignment));
    }
    QImage result = ImageBlur::gaussian(sharp, 10 * request.devicePixelRatio);
    QPainter painter(&result);
    painter.fillRect(result.rect(), QColor(0, 0, 0, 0x32));
    QImage top = sharp;
    {
        QPainter mask(&top);
        mask.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        QLinearGradient fade(0, 0, 0, box.height());
        fade.setColorAt(0, Qt::black);
        fade.setColorAt(0.5, Qt::black);
        fade.setColorAt(0.8, Qt::transparent);
        fade.setColorAt(1, Qt::transparent);
        mask.fillRect(top.rect(), fade);
    }
    painter.drawImage(0, 0, top);
    return result;
}

// The JPEG reader fills a cut-off file with grey and calls it read; a file cut off has no
// end marker in its tail (entropy data never holds one), so it counts as unreadable.
bool jpegEndsProperly(QIODevice* device)
{
    if (!device || device->isSequential() || !device->isOpen()) {
        return true;
    }
    const qint64 size = device->size();
    const qint64 tail = std::min<qint64>(size, 4096);
    if (!device->seek(size - tail)) {
        return true;
    }
    return device->read(tail).contains(QByteArrayLiteral("\xFF\xD9"));
}

QImage decodeFrom(QImageReader& reader, const CoverResampledImage& request)
{
    reader.setAutoTransform(true);
    reader.setAllocationLimit(CoverImageCache::decodeAllocationLimitMb);
    QSize source = reader.size();
    const bool turned = reader.transformation() & QImageIOHandler::TransformationRotate90;
    if (turned) {
        source.transpose();
    }
    QSize target;
    if (request.decodeSize && source.isValid() && !source.isEmpty()) {
        const CoverFit fit = request.fit == CoverFit::cover ? CoverFit::cover : CoverFit::contain;
        target = CoverResampledImage::targetSize(source, *request.decodeSize, fit);
        if (target != source) {
            reader.setScaledSize(turned ? target.transposed() : target);
        }
    }
    const bool jpeg = reader.format() == "jpeg";
    QImage image = reader.read();
    if (image.isNull() || (jpeg && !jpegEndsProperly(reader.device()))) {
        return {};
    }
    // Readers that decode only at full size are scaled after.
    if (target.isValid() && (image.width() > target.width() || image.height() > target.height())) {
        image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    if (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32_Premultiplied) {
        image = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                              : QImage::Format_RGB32);
    }
    return request.veiled ? veiledCover(image, request) : image;
}

QImage decodeBytes(const QByteArray& bytes, const CoverResampledImage& request)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    return decodeFrom(reader, request);
}

} // namespace

CoverDecodeSize CoverDecodeSize::fromLogicalSize(double width, double height, double devicePixelRatio)
{
    return {roundUpSide(width, devicePixelRatio), roundUpSide(height, devicePixelRatio)};
}

std::optional<CoverDecodeSize> CoverDecodeSize::fromConstraints(double maxWidth, double maxHeight,
                                                                double devicePixelRatio)
{
    if (!std::isfinite(maxWidth) || !std::isfinite(maxHeight)) {
        return std::nullopt;
    }
    return fromLogicalSize(maxWidth, maxHeight, devicePixelRatio);
}

size_t qHash(const CoverFileImage& image, size_t seed)
{
    // The scale is always 1: it adds nothing to the hash.
    return qHashMulti(seed, image.path, image.cacheKey);
}

QSize CoverResampledImage::targetSize(QSize source, CoverDecodeSize box, CoverFit fit)
{
    if (source.isEmpty()) {
        return source;
    }
    const double sx = double(box.width) / source.width();
    const double sy = double(box.height) / source.height();
    const double scale = std::min(1.0, fit == CoverFit::cover ? std::max(sx, sy) : std::min(sx, sy));
    auto side = [scale](int length) { return std::max(1, int(std::ceil(length * scale - 1e-9))); };
    return {side(source.width()), side(source.height())};
}

CoverResampledImage CoverResampledImage::fromFileProvider(const CoverFileImage& image)
{
    CoverResampledImage request;
    request.source = image;
    request.decodeSize = CoverDecodeSize{96, 140};
    request.fit = CoverFit::contain;
    return request;
}

void CoverResampledImage::paint(QPainter& painter, const QRectF& rect, const QImage& image, CoverFit fit,
                                Qt::Alignment alignment)
{
    if (image.isNull()) {
        return;
    }
    if (fit == CoverFit::fill) {
        painter.drawImage(rect, image);
        return;
    }
    if (fit == CoverFit::contain) {
        const QSizeF shown = QSizeF(image.size()).scaled(rect.size(), Qt::KeepAspectRatio);
        painter.drawImage(QRectF(rect.center() - QPointF(shown.width() / 2, shown.height() / 2), shown), image);
        return;
    }
    painter.drawImage(rect, image, alignedSourceRect(QSizeF(image.size()), rect.size(), alignment));
}

QString CoverResampledImage::key() const
{
    QString key = decodeSize ? QString::number(decodeSize->height) : QStringLiteral("full");
    key += QLatin1Char('|') + source.path + QLatin1Char('|') + source.cacheKey + QLatin1Char('|');
    key += decodeSize ? QString::number(decodeSize->width) : QStringLiteral("full");
    if (fit != CoverFit::cover) {
        key += QStringLiteral("|fitted");
    }
    if (veiled) {
        key += QStringLiteral("|veiled|%1|%2|%3").arg(int(alignment)).arg(cropWideOnly).arg(devicePixelRatio);
    }
    return key;
}

QString CoverImageCache::defaultCoverPath()
{
    return QStringLiteral(":/assets/book_cover.jpg");
}

CoverImageCache::CoverImageCache(qint64 cacheBytes, QObject* parent)
    : QObject(parent), images_(int(std::max<qint64>(1, cacheBytes / 1024)))
{
    pool_.setMaxThreadCount(2);
}

CoverImageCache::~CoverImageCache()
{
    waiting_.clear();
    pool_.clear();
    pool_.waitForDone();
}

CoverImageCache::Interest::Interest(CoverImageCache& cache, const void* owner, qint64 tag) : cache_(cache)
{
    cache_.asker_ = Asker{owner, tag};
}

CoverImageCache::Interest::~Interest()
{
    cache_.asker_.reset();
}

CoverImageCache& CoverImageCache::shared()
{
    static QPointer<CoverImageCache> cache;
    if (!cache) {
        cache = new CoverImageCache(defaultCacheBytes, QCoreApplication::instance());
    }
    return *cache;
}

void CoverImageCache::noteAsker(Pending& pending)
{
    if (!asker_) {
        pending.anonymous = true;
    } else if (!pending.askers.contains(*asker_)) {
        pending.askers.append(*asker_);
    }
}

CoverImageCache::Lookup CoverImageCache::lookup(const CoverResampledImage& request)
{
    const QString key = request.key();
    if (QImage* image = images_.object(key)) {
        return {Status::ready, *image};
    }
    if (auto pending = pending_.find(key); pending != pending_.end()) {
        noteAsker(*pending);
        return {Status::pending, {}};
    }
    const auto failed = failed_.constFind(key);
    if (failed != failed_.cend()) {
        if (*failed == build_) {
            return {Status::failed, {}};
        }
        failed_.erase(failed);
    }
    start(key, request);
    return {Status::pending, {}};
}

void CoverImageCache::dropUnwanted(const void* owner, const std::function<bool(qint64)>& wanted)
{
    QSet<QString> dropped;
    for (auto it = pending_.begin(); it != pending_.end();) {
        Pending& pending = *it;
        const qsizetype before = pending.askers.size();
        pending.askers.removeIf(
            [&](const Asker& asker) { return asker.owner == owner && (!wanted || !wanted(asker.tag)); });
        if (pending.waiting && pending.askers.size() < before && pending.askers.isEmpty() && !pending.anonymous) {
            dropped.insert(it.key());
            it = pending_.erase(it);
        } else {
            ++it;
        }
    }
    if (!dropped.isEmpty()) {
        waiting_.removeIf([&](const WaitingDecode& decode) { return dropped.contains(decode.key); });
    }
}

QImage CoverImageCache::cover(const QString& imageKey, const QString& path, QSize pixels)
{
    if (pixels.isEmpty() || path.isEmpty()) {
        return {};
    }
    CoverResampledImage request;
    request.source = CoverFileImage{path, imageKey};
    request.decodeSize = CoverDecodeSize{pixels.width(), pixels.height()};
    return lookup(request).image;
}

void CoverImageCache::nextBuild()
{
    ++build_;
}

void CoverImageCache::waitForDone()
{
    // A finished decode hands the next waiting one over, so the answers are taken in here.
    while (inFlight_ > 0 || !waiting_.isEmpty()) {
        pool_.waitForDone();
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    }
}

qint64 CoverImageCache::cachedBytes() const
{
    return qint64(images_.totalCost()) * 1024;
}

QImage CoverImageCache::decode(const CoverResampledImage& request)
{
    QImageReader reader(request.source.path);
    return decodeFrom(reader, request);
}

void CoverImageCache::start(const QString& key, const CoverResampledImage& request)
{
    noteAsker(pending_[key]);
    if (request.source.path.startsWith(QLatin1String("http"))) {
        fetch(key, request);
        return;
    }
    decodeOnPool(key, [request]() { return decode(request); });
}

void CoverImageCache::fetch(const QString& key, const CoverResampledImage& request)
{
    if (!network_) {
        network_ = new QNetworkAccessManager(this);
    }
    QNetworkRequest get{QUrl(request.source.path)};
    get.setTransferTimeout(networkTimeoutMs);
    QNetworkReply* reply = network_->get(get);
    // The connection is read no faster than the cover is taken in.
    reply->setReadBufferSize(256 * 1024);
    auto bytes = std::make_shared<QByteArray>();
    connect(reply, &QNetworkReply::readyRead, this, [reply, bytes]() {
        // Read as it comes so an endless answer stops at the cap.
        bytes->append(reply->read(networkByteCap + 1 - bytes->size()));
        if (bytes->size() > networkByteCap) {
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, bytes, key, request]() {
        reply->deleteLater();
        if (reply->error() != QNetworkReply::NoError || bytes->size() > networkByteCap) {
            finished(key, {}, false);
            return;
        }
        bytes->append(reply->read(networkByteCap + 1 - bytes->size()));
        if (bytes->size() > networkByteCap) {
            finished(key, {}, false);
            return;
        }
        startDecode(key, request, *bytes);
    });
}

void CoverImageCache::startDecode(const QString& key, const CoverResampledImage& request, const QByteArray& bytes)
{
    decodeOnPool(key, [request, bytes]() { return decodeBytes(bytes, request); });
}

void CoverImageCache::decodeOnPool(const QString& key, std::function<QImage()> decodeImage)
{
    const auto pending = pending_.find(key);
    if (pending == pending_.end()) {
        return;
    }
    pending->waiting = true;
    waiting_.append({key, std::move(decodeImage)});
    // Handed over from the event loop, so the lookups of one paint all queue first and
    // the newest of them start.
    if (!pumpPosted_) {
        pumpPosted_ = true;
        QMetaObject::invokeMethod(this, &CoverImageCache::pump, Qt::QueuedConnection);
    }
}

void CoverImageCache::pump()
{
    pumpPosted_ = false;
    while (inFlight_ < maxDecodesInFlight && !waiting_.isEmpty()) {
        WaitingDecode next = waiting_.takeLast();
        const auto pending = pending_.find(next.key);
        if (pending == pending_.end()) {
            continue;
        }
        pending->waiting = false;
        ++inFlight_;
        ++decodesStarted_;
        QPointer<CoverImageCache> self(this);
        pool_.start([self, key = next.key, decodeImage = std::move(next.decode)]() {
            const QImage image = decodeImage();
            QMetaObject::invokeMethod(
                self, [self, key, image]() {
                    if (self) {
                        self->finished(key, image, true);
                    }
                },
                Qt::QueuedConnection);
        });
    }
}

void CoverImageCache::finished(const QString& key, const QImage& image, bool fromPool)
{
    if (fromPool) {
        --inFlight_;
    }
    const Pending pending = pending_.take(key);
    if (image.isNull()) {
        // Kept only until the next build, which tries again.
        failed_.insert(key, build_);
    } else {
        images_.insert(key, new QImage(image), int(std::max<qint64>(1, image.sizeInBytes() / 1024)));
    }
    pump();
    emit ready();
    for (const Asker& asker : pending.askers) {
        emit readyFor(asker.owner, asker.tag);
    }
}
