/*
 * Serves byte ranges of an archive from a header cache, then from recently read blocks, then by a
 * fetch from the local file or the callback. What a read returns goes through finish, which may
 * remember it as a header and report progress. Seeded header copies answer from the header cache
 * too, but stay listed as unproven until a fetch covers them and compares them with the real
 * bytes. A walk over the headers can thus run on copies, and a later data read exposes one that
 * differs.
 */
#include "app/service/archive/rar_cached_source.h"

#include "app/service/archive/rar_archive_exception.h"
#include "platform/random_access_file.h"
#include "platform/tarvo_error.h"

#include <algorithm>

namespace detail {

// path_ is declared before length_, so it already holds the moved path when the length is taken
// from the file.
RarCachedSource::RarCachedSource(std::optional<QString> path, qint64 length, RangeFetcher fetcher,
                                 ProgressSink progress, StopCheck stopRequested)
    : path_(std::move(path)), length_(path_ ? RandomAccessFile::fileLength(*path_) : length),
      fetcher_(std::move(fetcher)), progress_(std::move(progress)), stopRequested_(std::move(stopRequested))
{
}

QByteArray RarCachedSource::read(qint64 offset, qint64 count)
{
    // Asked ahead of the caches, so a stopped reader gets cancelled even for bytes already held.
    if (stopRequested_ && stopRequested_()) {
        throw RarArchiveException(RarError::cancelled);
    }
    if (offset < 0 || count < 0) {
        throw ArgumentError(QStringLiteral("Invalid range %1+%2").arg(offset).arg(count));
    }
    // Subtracting avoids the overflow that offset + count could have. With length 100, a read of
    // 20 at 90 fails as 20 > 10; an offset past the end makes the right side negative and fails
    // even for count 0.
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
            // takeAt ends the life of the reference block, so only used is read from here.
            // Appending it marks it most recently used; readTotal_ stays, as the same bytes
            // return.
            Block used = readCache_.takeAt(i);
            QByteArray part = used.bytes.mid(offset - used.offset, count);
            readCache_.append(std::move(used));
            return finish(offset, std::move(part));
        }
    }
    // The data of an entry listed from a copy of its header comes with the real header.
    qint64 from = offset;
    // Steps back to the last unproven copy that starts before offset. A copy of 50 bytes at 1000
    // ends where a read at 1050 starts, so the fetch begins at 1000 and brings the real header
    // along.
    if (auto copy = unproven_.lowerBound(offset); copy != unproven_.begin()) {
        --copy;
        if (copy.key() + copy.value().size() == offset) {
            from = copy.key();
        }
    }
    // Small reads are widened to smallestFetch but stop at the archive's end: from 1000 in a
    // 3000-byte archive, 100 bytes at 1050 fetch 2000.
    const qint64 size = std::min(length_ - from, std::max(offset - from + count, smallestFetch));
    QByteArray block = fetch(from, size);
    if (block.size() != size) {
        throw RarArchiveException(RarError::readFailed, QStringLiteral("Incomplete range response"));
    }
    // Comes before caching and returning, so a block that contradicts a copy leaves nothing
    // behind.
    prove(from, block);
    QByteArray part = block.mid(offset - from, count);
    if (size <= largestCachedBlock) {
        // A block with the same start was too short for this range, or the search above would have
        // used it. It is replaced so its bytes are not counted twice.
        for (qsizetype i = 0; i < readCache_.size(); ++i) {
            if (readCache_[i].offset == from) {
                readTotal_ -= readCache_[i].bytes.size();
                readCache_.removeAt(i);
                break;
            }
        }
        readCache_.append(Block{from, std::move(block)});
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
        // Reaches 99 at most, at the archive's last byte; a read ending at 500 of 1000 gives 49.
        // Jumps back in the archive report nothing, since the value must exceed the last one sent.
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
    // rememberHeader keeps ranges from lying inside one another, so their ends rise with their
    // starts. The last range starting at or before offset therefore reaches furthest, and one
    // lookup is enough.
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

// Every copy the fetched bytes cover is compared with them.
void RarCachedSource::prove(qint64 offset, const QByteArray& fetched)
{
    const qint64 end = offset + fetched.size();
    // Copies that start before the fetched range or run past its end are not compared and stay
    // unproven.
    auto it = unproven_.lowerBound(offset);
    while (it != unproven_.end() && it.key() + it.value().size() <= end) {
        if (fetched.mid(it.key() - offset, it.value().size()) != it.value()) {
            throw RarArchiveException(RarError::invalidArchive,
                                      QStringLiteral("The quick-open copy of a header differs from the header"));
        }
        it = unproven_.erase(it);
    }
}

bool RarCachedSource::rememberHeader(qint64 offset, const QByteArray& bytes)
{
    if (fromHeaderCache(offset, bytes.size())) {
        return false;
    }
    const auto same = headerCache_.constFind(offset);
    // A shorter range with the same start is replaced, so its size is taken off: 60 bytes over 40
    // add 20. A full cache refuses the new range instead of evicting old ones.
    const qint64 newTotal = headerTotal_ + bytes.size() - (same != headerCache_.constEnd() ? same->size() : 0);
    if (newTotal > headerCacheLimit) {
        return false;
    }
    headerTotal_ = newTotal;
    QByteArray copy(bytes.constData(), bytes.size());
    headerCache_.insert(offset, copy);
    const qint64 end = offset + bytes.size();
    auto it = headerCache_.upperBound(offset);
    // Drops the ranges the new one encloses, which keeps the order of ends that fromHeaderCache
    // relies on.
    while (it != headerCache_.end() && it.key() + it.value().size() <= end) {
        headerTotal_ -= it.value().size();
        it = headerCache_.erase(it);
    }
    return true;
}

void RarCachedSource::resetIndexProgress()
{
    // Reporting is switched off here, so a caller that wants progress sets the flag after this
    // call.
    reportIndexProgress = false;
    lastPercent_ = 0;
    if (progress_) {
        progress_(0);
    }
}

void RarCachedSource::seedHeaders(const QMap<qint64, QByteArray>& headers)
{
    for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
        // Where the real bytes were read already, they stand and the copy is not needed.
        const qint64 at = it.key();
        const qint64 end = at + it.value().size();
        const bool read = std::any_of(readCache_.cbegin(), readCache_.cend(), [at, end](const Block& block) {
            return block.offset <= at && end <= block.offset + block.bytes.size();
        });
        // A copy that was not stored answers no read, so it needs no proof and is not listed.
        if (!read && rememberHeader(at, it.value())) {
            unproven_.insert(at, it.value());
        }
    }
}

} // namespace detail
