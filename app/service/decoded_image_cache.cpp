#include "app/service/decoded_image_cache.h"

#include "app/service/heif_image_decoder.h"
#include "app/service/image_conversion_pool.h"
#include "app/service/reader_image_source.h"
#include "app/service/reader_resize_image.h"
#include "platform/tarvo_error.h"

#include <QFileInfo>

size_t qHash(const DecodedImageCache::Key& key, size_t seed)
{
    return qHashMulti(seed, key.source, key.decodeWidth);
}

DecodedImageCache::DecodedImageCache(qsizetype budgetBytes) : budget_(std::max<qsizetype>(0, budgetBytes)) {}

DecodedImageCache& DecodedImageCache::shared()
{
    static DecodedImageCache cache;
    return cache;
}

std::optional<QImage> DecodedImageCache::find(const Key& key)
{
    auto it = index_.find(key);
    if (it == index_.end()) {
        return std::nullopt;
    }
    entries_.splice(entries_.begin(), entries_, it.value());
    return entries_.front().image;
}

void DecodedImageCache::insert(const Key& key, QImage image)
{
    if (auto it = index_.find(key); it != index_.end()) {
        bytes_ -= imageBytes(it.value()->image);
        entries_.erase(it.value());
        index_.erase(it);
    }
    const qsizetype size = imageBytes(image);
    if (image.isNull() || size > budget_) {
        return;
    }
    entries_.push_front({key, std::move(image)});
    index_.insert(key, entries_.begin());
    bytes_ += size;
    evictToBudget();
}

void DecodedImageCache::removeSource(const QString& source)
{
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->key.source == source) {
            bytes_ -= imageBytes(it->image);
            index_.remove(it->key);
            it = entries_.erase(it);
        } else {
            ++it;
        }
    }
}

void DecodedImageCache::clear()
{
    entries_.clear();
    index_.clear();
    bytes_ = 0;
}

void DecodedImageCache::setBudget(qsizetype budgetBytes)
{
    budget_ = std::max<qsizetype>(0, budgetBytes);
    evictToBudget();
}

void DecodedImageCache::evictToBudget()
{
    while (bytes_ > budget_ && !entries_.empty()) {
        bytes_ -= imageBytes(entries_.back().image);
        index_.remove(entries_.back().key);
        entries_.pop_back();
    }
}

namespace {

QCoro::Task<QImage> decodeHeifFile(QString path, int decodeWidth)
{
    const QByteArray bytes = co_await ReaderImageSource::readFile(path);
    WorkerEntry entry = [bytes, decodeWidth](WorkerPort& port, WorkerMessage) {
        port.send(HeifImageDecoder::decode(bytes, decodeWidth));
    };
    const QVariant answer = co_await ImageConversionPool::run(std::move(entry), QStringLiteral("heif-decode"));
    QImage image = answer.value<QImage>();
    co_return image;
}

QCoro::Task<QImage> decodeFile(QString path, int decodeWidth)
{
    if (HeifImageDecoder::isHeifPath(path)) {
        QImage image = co_await decodeHeifFile(path, decodeWidth);
        co_return image;
    }
    std::shared_ptr<ReaderImageSource> source = ReaderImageSource::file(path);
    if (decodeWidth > 0) {
        source = std::make_shared<ReaderResizeImage>(source, decodeWidth);
    }
    SharedReaderImageCodec codec = co_await source->load();
    QImage image = codec->nextFrame().image;
    if (image.isNull()) {
        throw FormatError(QStringLiteral("The picture does not decode: ") + QFileInfo(path).fileName());
    }
    co_return image;
}

} // namespace

QCoro::Task<QImage> DecodedImageCache::loadFile(QString path, int decodeWidth)
{
    const Key key{path, std::max(0, decodeWidth)};
    if (std::optional<QImage> cached = find(key)) {
        QImage image = *cached;
        co_return image;
    }
    SharedFuture<QImage> pending = loading_.value(key);
    if (!pending.isValid()) {
        pending = share(decodeFile(path, key.decodeWidth));
        loading_.insert(key, pending);
        QImage image;
        try {
            image = co_await pending;
        } catch (...) {
            loading_.remove(key);
            throw;
        }
        loading_.remove(key);
        insert(key, image);
        co_return image;
    }
    QImage image = co_await pending;
    co_return image;
}
