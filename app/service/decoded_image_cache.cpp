/*
 * Keeps decoded pictures in memory under a byte budget, dropping the least recently used first. A
 * list holds the entries in order of use and a hash points into it, so both must change together
 * with the byte count. loadFile is the way in: it answers from the cache, joins a load already
 * running for the same key, or starts one through decodeCounted. Pictures come from files or from
 * providers registered under a source prefix, and tickets tell a current load from one that was
 * forgotten.
 */
#include "app/service/decoded_image_cache.h"

#include "app/service/comic_image_decoder_service.h"
#include "app/service/image_conversion_pool.h"
#include "app/service/reader_image_source.h"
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
    // Splicing moves the node to the front without invalidating iterators, so the index needs no
    // update.
    entries_.splice(entries_.begin(), entries_, it.value());
    return entries_.front().image;
}

void DecodedImageCache::insert(const Key& key, QImage image)
{
    // The old entry goes first, so its bytes are not counted twice. This happens before the size
    // test: a null or oversized replacement still removes what was stored under the key.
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
            // Size and key are read from the entry itself, so the count and the index are updated
            // before the erase destroys it.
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
    // reserved_ stays as it is: decodes still running each subtract their own share when they end,
    // and a reset would take it below zero.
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
    // Space reserved for running decodes counts too: with a budget of 100 MB and 40 MB reserved,
    // entries go from the back until at most 60 MB remain. If the reservation alone exceeds the
    // budget, the loop ends on the empty list.
    while (bytes_ + reserved_ > budget_ && !entries_.empty()) {
        bytes_ -= imageBytes(entries_.back().image);
        index_.remove(entries_.back().key);
        entries_.pop_back();
    }
}

namespace {

// Through the decoding service, like every page view: the one path on which each format
// (AVIF and HEIF included) decodes, at the width where the format allows.
QCoro::Task<QImage> decodeFile(QString path, int decodeWidth)
{
    std::shared_ptr<ReaderImageSource> source = ComicImageDecoderService::sourceImageProvider(
        std::nullopt, path, decodeWidth > 0 ? std::optional<int>(decodeWidth) : std::nullopt);
    SharedReaderImageCodec codec = co_await source->load();
    QImage image = codec->nextFrame().image;
    if (image.isNull()) {
        throw FormatError(QStringLiteral("The picture does not decode: ") + QFileInfo(path).fileName());
    }
    co_return image;
}

// The bytes the picture takes once decoded at the width; 0 when the header tells nothing.
QCoro::Task<qsizetype> decodedBytesOf(QString path, int decodeWidth)
{
    WorkerEntry entry = [path](WorkerPort& port, WorkerMessage) {
        port.send(ComicImageDecoderService::pictureFileSize(path));
    };
    const QVariant answer = co_await ImageConversionPool::run(std::move(entry), QStringLiteral("image-size"));
    const QSize own = answer.toSize();
    qsizetype bytes = 0;
    if (own.isValid() && !own.isEmpty()) {
        QSize target = own;
        // Widths only shrink a picture: 4000 x 3000 at width 1000 counts as 1000 x 750 x 4 =
        // 3,000,000 bytes. The product is taken in 64 bits because height times width can overflow
        // an int, and a very flat picture keeps at least one row.
        if (decodeWidth > 0 && decodeWidth < own.width()) {
            target = QSize(decodeWidth, std::max(1, int(qint64(own.height()) * decodeWidth / own.width())));
        }
        bytes = qsizetype(target.width()) * target.height() * 4;
    }
    co_return bytes;
}

} // namespace

namespace {

QCoro::Task<QImage> decodePictureBytes(QByteArray bytes, QString source, int decodeWidth)
{
    std::shared_ptr<ReaderImageSource> picture = ComicImageDecoderService::sourceImageProvider(
        bytes, std::nullopt, decodeWidth > 0 ? std::optional<int>(decodeWidth) : std::nullopt);
    SharedReaderImageCodec codec = co_await picture->load();
    QImage image = codec->nextFrame().image;
    if (image.isNull()) {
        throw FormatError(QStringLiteral("The picture does not decode: ") + source);
    }
    co_return image;
}

} // namespace

void DecodedImageCache::registerByteSource(const QString& prefix, ByteSource provider)
{
    forgetLoadsUnder(prefix);
    byteSources_.insert(prefix, std::move(provider));
}

// Loads begun under a provider that is gone end with its failure ("cancelled"): a reader
// opened again under the same prefix must start its own instead of waiting on those.
void DecodedImageCache::forgetLoadsUnder(const QString& prefix)
{
    for (auto it = loading_.begin(); it != loading_.end();) {
        if (it.key().source.startsWith(prefix)) {
            it = loading_.erase(it);
        } else {
            ++it;
        }
    }
}

bool DecodedImageCache::isByteSource(const QString& source) const
{
    for (auto it = byteSources_.cbegin(); it != byteSources_.cend(); ++it) {
        if (source.startsWith(it.key())) {
            return true;
        }
    }
    return false;
}

DecodedImageCache::ByteSource DecodedImageCache::byteSourceOf(const QString& source) const
{
    // Prefixes are tried in the container's order and the first match answers, so overlapping
    // prefixes would depend on that order.
    for (auto it = byteSources_.cbegin(); it != byteSources_.cend(); ++it) {
        if (source.startsWith(it.key())) {
            return it.value();
        }
    }
    return {};
}

void DecodedImageCache::unregisterByteSource(const QString& prefix)
{
    forgetLoadsUnder(prefix);
    byteSources_.remove(prefix);
}

QCoro::Task<QImage> DecodedImageCache::decodeCounted(QString path, int decodeWidth)
{
    for (auto it = byteSources_.cbegin(); it != byteSources_.cend(); ++it) {
        if (path.startsWith(it.key())) {
            // Copied before the first await, since the provider can be unregistered while this
            // coroutine is suspended. For the same reason the iterator is not touched again after
            // it.
            const ByteSource provider = it.value();
            const QByteArray bytes = co_await provider(path);
            QImage image = co_await decodePictureBytes(bytes, path, decodeWidth);
            co_return image;
        }
    }
    const qsizetype reserve = co_await decodedBytesOf(path, decodeWidth);
    // Room is made before decoding starts, so the cache shrinks ahead of the new picture's memory.
    // Both ways out below give the reservation back; a missed one would shrink the usable budget
    // for good.
    reserved_ += reserve;
    evictToBudget();
    QImage image;
    try {
        image = co_await decodeFile(path, decodeWidth);
    } catch (...) {
        reserved_ -= reserve;
        throw;
    }
    reserved_ -= reserve;
    co_return image;
}

// The ticket shows whether the entry is still the caller's own. If load 1 was forgotten and load 2
// started under the same key, load 1 finds ticket 2 here, gets false and leaves the newer entry
// alone.
bool DecodedImageCache::forgetLoad(const Key& key, quint64 ticket)
{
    const auto it = loading_.constFind(key);
    if (it == loading_.cend() || it->ticket != ticket) {
        return false;
    }
    loading_.erase(it);
    return true;
}

QCoro::Task<QImage> DecodedImageCache::loadFile(QString path, int decodeWidth)
{
    // Negative widths become 0, the natural size, so they share one key and one decode.
    const Key key{path, std::max(0, decodeWidth)};
    if (std::optional<QImage> cached = find(key)) {
        QImage image = *cached;
        co_return image;
    }
    SharedFuture<QImage> pending = loading_.value(key).picture;
    if (!pending.isValid()) {
        pending = share(decodeCounted(path, key.decodeWidth));
        const quint64 ticket = ++loadTickets_;
        // Registered before the await, so a call for the same key that arrives while this one is
        // suspended joins it instead of decoding again.
        loading_.insert(key, Load{pending, ticket});
        QImage image;
        try {
            image = co_await pending;
        } catch (...) {
            // A failed load is removed so that the next call can try again instead of meeting the
            // old failure.
            forgetLoad(key, ticket);
            throw;
        }
        // A load forgotten meanwhile came from a provider that is gone: its picture is not kept.
        if (forgetLoad(key, ticket)) {
            insert(key, image);
        }
        co_return image;
    }
    // A joined call only waits: storing the picture is left to the call that began the load, and a
    // failure is thrown to both.
    QImage image = co_await pending;
    co_return image;
}
