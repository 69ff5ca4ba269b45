#include "app/service/archive/rar_cached_source.h"

#include "app/service/archive/rar_archive_exception.h"
#include "platform/random_access_file.h"
#include "platform/tarvo_error.h"

namespace detail {

RarCachedSource::RarCachedSource(std::optional<QString> path, qint64 length, RangeFetcher fetcher,
                                 ProgressSink progress, StopCheck stopRequested)
    : path_(std::move(path)), length_(path_ ? RandomAccessFile::fileLength(*path_) : length),
      fetcher_(std::move(fetcher)), progress_(std::move(progress)), stopRequested_(std::move(stopRequested))
{
}

QByteArray RarCachedSource::read(qint64 offset, qint64 count)
{
    if (stopRequested_ && stopRequested_()) {
        throw RarArchiveException(RarError::cancelled);
    }
    if (offset < 0 || count < 0) {
        throw ArgumentError(QStringLiteral("Invalid range %1+%2").arg(offset).arg(count));
    }
    if (count > length_ - offset) {
        throw RarArchiveException(RarError::invalidArchive, QStringLiteral("Unexpected end of archive"));
    }
    if (count == 0) {
        return {};
    }
    if (auto cached = fromHeaderCache(offset, count)) {
        return finish(offset, *cached);
    }
    for (qsizetype i = readCache_.size() - 1; i >= 0; --i) {
        const Block& block = readCache_[i];
        if (block.offset <= offset && offset + count <= block.offset + block.bytes.size()) {
            Block used = readCache_.takeAt(i);
            QByteArray part = used.bytes.mid(offset - used.offset, count);
            readCache_.append(std::move(used));
            return finish(offset, std::move(part));
        }
    }
    const qint64 size = std::min(length_ - offset, std::max(count, smallestFetch));
    QByteArray block = fetch(offset, size);
    if (block.size() != size) {
        throw RarArchiveException(RarError::readFailed, QStringLiteral("Incomplete range response"));
    }
    QByteArray part = block.left(count);
    if (size <= largestCachedBlock) {
        for (qsizetype i = 0; i < readCache_.size(); ++i) {
            if (readCache_[i].offset == offset) {
                readTotal_ -= readCache_[i].bytes.size();
                readCache_.removeAt(i);
                break;
            }
        }
        readCache_.append(Block{offset, std::move(block)});
        readTotal_ += size;
        while (readTotal_ > readCacheLimit && !readCache_.isEmpty()) {
            readTotal_ -= readCache_.first().bytes.size();
            readCache_.removeFirst();
        }
    }
    return finish(offset, std::move(part));
}

QByteArray RarCachedSource::fetch(qint64 offset, qint64 size)
{
    if (path_) {
        // Opened per fetch: the worker keeps no descriptor between requests.
        RandomAccessFile file = RandomAccessFile::open(*path_);
        QByteArray bytes = file.read(offset, size);
        file.close();
        return bytes;
    }
    return fetcher_(offset, size);
}

QByteArray RarCachedSource::finish(qint64 offset, QByteArray result)
{
    if (rememberHeaders) {
        rememberHeader(offset, result);
    }
    if (reportIndexProgress && length_ > 0) {
        const int percent = static_cast<int>((offset + result.size()) * 99 / length_);
        if (percent > lastPercent_) {
            lastPercent_ = percent;
            if (progress_) {
                progress_(percent);
            }
        }
    }
    return result;
}

std::optional<QByteArray> RarCachedSource::fromHeaderCache(qint64 offset, qint64 count) const
{
    auto it = headerCache_.upperBound(offset);
    if (it == headerCache_.constBegin()) {
        return std::nullopt;
    }
    --it;
    if (it.key() + it.value().size() < offset + count) {
        return std::nullopt;
    }
    return it.value().mid(offset - it.key(), count);
}

void RarCachedSource::rememberHeader(qint64 offset, const QByteArray& bytes)
{
    if (fromHeaderCache(offset, bytes.size())) {
        return;
    }
    const auto same = headerCache_.constFind(offset);
    const qint64 newTotal = headerTotal_ + bytes.size() - (same != headerCache_.constEnd() ? same->size() : 0);
    if (newTotal > headerCacheLimit) {
        return;
    }
    headerTotal_ = newTotal;
    QByteArray copy(bytes.constData(), bytes.size());
    headerCache_.insert(offset, copy);
    const qint64 end = offset + bytes.size();
    auto it = headerCache_.upperBound(offset);
    while (it != headerCache_.end() && it.key() + it.value().size() <= end) {
        headerTotal_ -= it.value().size();
        it = headerCache_.erase(it);
    }
}

void RarCachedSource::resetIndexProgress()
{
    reportIndexProgress = false;
    lastPercent_ = 0;
    if (progress_) {
        progress_(0);
    }
}

void RarCachedSource::seedHeaders(const QMap<qint64, QByteArray>& headers)
{
    for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
        rememberHeader(it.key(), it.value());
    }
}

} // namespace detail
