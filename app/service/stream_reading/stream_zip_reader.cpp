/*
 * Lists and reads a remote ZIP through byte-range requests. Listing finds the end record in the
 * file's tail, follows it to the central directory and caches the parsed entries; it may also
 * correct fileSize_, against which later reads check their offsets. Reading an entry takes its
 * 30-byte local header first, because only that tells where the data starts, then fetches the data
 * and decodes it on the pool. readEntries merges nearby ranges into shared requests and sends
 * whatever that path leaves empty through readEntry one by one. Cancellations pass through every
 * stage, while most other read failures become an empty result, with a cause kept in readFailure_.
 */
#include "app/service/stream_reading/stream_zip_reader.h"

#include "app/service/archive/archive_damaged_error.h"
#include "app/service/archive/archive_limit_error.h"
#include "app/service/archive/pool_task.h"
#include "app/service/archive/zip_bytes.h"
#include "app/service/archive/zip_entry_decoder.h"
#include "app/service/archive/zip_local_header_normalizer.h"
#include "app/service/archive/zip_password_candidates.h"
#include "app/service/cloud/cloud_interface.h"
#include "app/service/cloud/cloud_transfer.h"
#include "platform/tarvo_error.h"
#include "reader_core/src/zip/zip_central_directory.h"
#include "reader_core/src/zip/zip_inflater.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace {

// ZIP signatures in the form a little-endian 32-bit read gives them: the end record is stored as
// the bytes 50 4B 05 06.
constexpr quint32 kEndRecord = 0x06054b50u;
constexpr quint32 kZip64Locator = 0x07064b50u;
constexpr quint32 kZip64Record = 0x06064b50u;
constexpr quint32 kLocalHeader = 0x04034b50u;
// A 32-bit field filled with ones says that the real value stands in the ZIP64 end record.
constexpr quint64 kMarker = 0xFFFFFFFFu;

using EntryResults = std::shared_ptr<QList<std::optional<QByteArray>>>;

bool isEncryptedEntry(const ZipEntry& entry)
{
    // Bit 0 of the flags marks encryption. The AES method counts too, so an entry carrying it
    // without that bit still takes the password path.
    return (entry.flags & 0x1u) != 0 || entry.method == ZipEntry::winZipAes;
}

// Compressed data can be a little longer than its output (stored deflate blocks, the
// cipher's header and check bytes), never much longer: a larger claim is a hostile one
// that would make us fetch data nothing will use.
bool compressedSizeIsPlausible(const ZipEntry& entry)
{
    if (entry.compressedSize < 0 || entry.uncompressedSize < 0) {
        return false;
    }
    // An output of 1,048,576 bytes allows 1,048,576 + 1,024 + 64 = 1,049,664 compressed bytes; an
    // empty output still allows 64.
    return entry.compressedSize <= entry.uncompressedSize + entry.uncompressedSize / 1024 + 64;
}

qint64 reserveFor(const ZipEntry& entry)
{
    // The declared size is only a claim, so the reservation is also capped by what the compressed
    // bytes could inflate to. A tiny entry claiming gigabytes does not reserve them.
    return std::min(entry.uncompressedSize, ZipInflater::maxInflatedSize(entry.compressedSize));
}

// Takes the fields from the directory entry, not from the local header. decodeEncryptedEntry
// starts from the same request, then replaces the method and adds the header, the extra field and
// the password.
ZipEntryDecodeRequest plainRequest(const ZipEntry& entry)
{
    ZipEntryDecodeRequest request;
    request.flags = entry.flags;
    request.method = entry.method;
    request.crc32 = entry.crc32;
    request.compressedSize = entry.compressedSize;
    request.uncompressedSize = entry.uncompressedSize;
    return request;
}

// index is the position in the caller's entry list. It travels with the job because skipped
// entries leave gaps, so a job's place in the batch does not identify its entry.
struct PlainDecodeJob {
    int index = 0;
    ZipEntry entry;
    QByteArray data;
};

// Pool thread: every job decoded on its own; one that fails gives none.
QList<std::pair<int, std::optional<QByteArray>>> decodePlainJobs(const QList<PlainDecodeJob>& jobs)
{
    QList<std::pair<int, std::optional<QByteArray>>> out;
    out.reserve(jobs.size());
    for (const PlainDecodeJob& job : jobs) {
        try {
            ZipMemorySink sink(reserveFor(job.entry));
            ZipEntryDecoder::decode(job.data, plainRequest(job.entry), sink);
            out.append({job.index, std::move(sink.bytes)});
        } catch (const std::exception&) {
            // The empty result makes readEntries try this entry again by itself; the other jobs
            // keep their output.
            out.append({job.index, std::nullopt});
        }
    }
    return out;
}

struct EncryptedDecodeResult {
    QString password;
    QByteArray bytes;
};

// Pool thread: the candidates in order; the last one's failure when none opens it.
EncryptedDecodeResult decodeEncryptedEntry(const ZipEntry& entry, const QByteArray& header, const QByteArray& block,
                                           qsizetype nameAndExtraLength, const QStringList& candidates)
{
    // The block holds name, extra field and data back to back, so its first nameAndExtraLength
    // bytes belong to the header and the rest is the data.
    const NormalizedZipLocalHeader normalized = normalizeEncryptedZipLocalHeader(header, block.left(nameAndExtraLength));
    const QByteArray data = block.mid(nameAndExtraLength);
    // Raised as it stands when the candidate list is empty and the loop never runs.
    std::exception_ptr last = std::make_exception_ptr(ZipArchiveException::passwordError());
    for (const QString& candidate : candidates) {
        ZipEntryDecodeRequest request = plainRequest(entry);
        // The method comes from the normalized header instead of the directory entry, so it agrees
        // with the header and extra field passed along with it.
        request.method = ZipBytes::u16(normalized.header, 8);
        request.localHeader = normalized.header;
        request.nameAndExtra = normalized.nameAndExtra;
        // The data was already cut out of the block, so it starts at its own first byte.
        request.dataOffset = 0;
        request.password = zipPasswordKeyBytes(candidate);
        try {
            // A fresh sink for each candidate: output written under a wrong password must not end
            // up in front of the right one's.
            ZipMemorySink sink(reserveFor(entry));
            ZipEntryDecoder::decode(data, request, sink);
            return {candidate, std::move(sink.bytes)};
        } catch (...) {
            last = std::current_exception();
        }
    }
    std::rethrow_exception(last);
}

// Awaits every task, then raises the first failure: none is left running behind us.
QCoro::Task<> awaitEach(std::vector<QCoro::Task<>> running)
{
    std::exception_ptr failure;
    for (QCoro::Task<>& task : running) {
        try {
            co_await task;
        } catch (...) {
            // The first failure in list order is kept, not the earliest in time, and the loop goes
            // on so that the remaining tasks are awaited too.
            failure = failure ? failure : std::current_exception();
        }
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

std::optional<QByteArray> decodeOnePlain(const ZipEntry& entry, const QByteArray& data)
{
    // decodePlainJobs appends one result per job, so front() exists even when decoding fails; the
    // failure then shows as an empty optional.
    const auto decoded = decodePlainJobs({PlainDecodeJob{0, entry, data}});
    return decoded.front().second;
}

} // namespace

// Only stores its arguments; the first request goes out with the first listing or read.
StreamZipReader::StreamZipReader(std::shared_ptr<CloudInterface> cloud, QString remotePath, qint64 fileSize,
                                 CancelToken cancel, std::optional<QString> password)
    : cloud_(std::move(cloud)), remotePath_(std::move(remotePath)), fileSize_(fileSize), cancel_(std::move(cancel)),
      password_(std::move(password))
{
}

void StreamZipReader::checkCancelled() const
{
    checkCloudTransferCancelled(cancel_);
}

// Setting the same password again keeps the one that was found to work. The cached entries stay in
// either case, because listing does not use the password.
void StreamZipReader::setPassword(std::optional<QString> password)
{
    if (password != password_) {
        password_ = std::move(password);
        resolvedPassword_.reset();
    }
}

QCoro::Task<QList<ZipEntry>> StreamZipReader::getEntries()
{
    checkCancelled();
    if (cachedEntries) {
        QList<ZipEntry> cached = *cachedEntries;
        co_return cached;
    }
    std::optional<QList<ZipEntry>> listed = co_await readDirectory();
    if (!listed) {
        // A failed listing is not cached, so the next call reads the directory again. An archive
        // that lists no entries is cached like any other.
        co_return QList<ZipEntry>();
    }
    cachedEntries = *listed;
    co_return std::move(*listed); // co_return moves
}

QCoro::Task<std::optional<QList<ZipEntry>>> StreamZipReader::readDirectory()
{
    // The second round runs only after the first found no end record and the server reported a
    // different file size.
    for (int attempt = 0; attempt < 2; ++attempt) {
        checkCancelled();
        if (fileSize_ <= 0) {
            co_return std::nullopt;
        }
        // Range ends are inclusive: a 1,000-byte file shorter than tailLength is requested as 0 to
        // 999.
        const qint64 wanted = std::min(fileSize_, tailLength);
        QByteArray tail = co_await cloud_->readFileRange(remotePath_, fileSize_ - wanted, fileSize_ - 1, cancel_);
        checkCancelled();
        // The tail ends at the file's last byte; a server that sent the whole file sent a
        // longer one. A reply longer than the file means the file changed under us.
        const qint64 tailStart = fileSize_ - tail.size();
        qsizetype endAt = -1;
        if (tailStart >= 0) {
            // When the whole file came back, the search still covers only its last tailLength
            // bytes.
            const qsizetype lowest = std::max<qsizetype>(0, tail.size() - tailLength);
            // An end record takes at least 22 bytes, so the search starts there and goes backwards
            // to the signature nearest the end. For a tail under 22 bytes the start is negative
            // and the loop does not run.
            for (qsizetype i = tail.size() - 22; i >= lowest; --i) {
                if (ZipBytes::u32(tail, i) == kEndRecord) {
                    endAt = i;
                    break;
                }
            }
        }
        if (endAt < 0) {
            if (attempt > 0) {
                co_return std::nullopt;
            }
            // A missing end record may mean that the known size is out of date and the tail was
            // cut at the wrong place, so the current size is asked for.
            std::optional<CloudFileInfo> info;
            std::exception_ptr failure;
            try {
                info = co_await cloud_->getFileInfo(remotePath_);
            } catch (...) {
                failure = std::current_exception();
            }
            if (cloudErrorKind(failure) == CloudErrorKind::cancelled) {
                std::rethrow_exception(failure);
            }
            checkCancelled();
            // With an unchanged size a second round would request the same tail again, so the
            // listing gives up here.
            if (failure || !info || info->size < 1 || info->size == fileSize_) {
                co_return std::nullopt;
            }
            // The new size outlives this call: the later bounds checks and the test for whole-file
            // replies use it.
            fileSize_ = info->size;
            continue;
        }

        // The fields lie at 16 (directory offset), 12 (size) and 10 (total entry count) from the
        // start of the end record.
        DirectoryLocation location{ZipBytes::u32(tail, endAt + 16), ZipBytes::u32(tail, endAt + 12),
                                   ZipBytes::u16(tail, endAt + 10)};
        bool countIn16Bits = true;
        const bool offsetMarked = static_cast<quint64>(location.offset) == kMarker;
        const bool sizeMarked = static_cast<quint64>(location.size) == kMarker;
        // Only a marked offset or size leads to the ZIP64 record; a count of 0xFFFF alone does
        // not.
        if (offsetMarked || sizeMarked) {
            const std::optional<DirectoryLocation> zip64 = co_await readZip64End(tail, tailStart, endAt);
            if (!zip64) {
                co_return std::nullopt;
            }
            // Only the marked fields are replaced, since an unmarked one is valid in the end
            // record. The count is taken from the ZIP64 record either way.
            if (offsetMarked) {
                location.offset = zip64->offset;
            }
            if (sizeMarked) {
                location.size = zip64->size;
            }
            location.entries = zip64->entries;
            countIn16Bits = false;
        }
        // Negative values are 64-bit fields past the signed range.
        if (location.offset < 0 || location.size < 0 || location.offset > fileSize_ ||
            location.size > fileSize_ - location.offset) {
            // The check subtracts the offset from the file size instead of adding offset and size,
            // because two large 64-bit fields could overflow the sum.
            co_return std::nullopt;
        }
        // Checked before the directory is fetched, so an oversized one costs no download. It
        // throws, where a malformed location merely lists nothing.
        if (location.size > maxDirectoryBytes) {
            throw ArchiveLimitError(ArchiveLimitError::Kind::directory);
        }
        QByteArray directory;
        // A directory that starts inside the tail needs no second request. With a tail starting at
        // 934,443 and a directory at 950,000, it is cut from position 15,557; the bounds check
        // above ensures that it fits.
        if (location.offset >= tailStart) {
            directory = tail.mid(location.offset - tailStart, location.size);
        } else if (location.size > 0) {
            // An empty directory is not requested, as its last byte would come before its first. A
            // failed fetch throws out of getEntries.
            directory = co_await readExactRange(location.offset, location.offset + location.size - 1);
        }
        tail.clear();
        checkCancelled();
        ZipCentralDirectory parsed;
        // Parsing a large directory would hold up the calling thread, so it moves to the pool; a
        // small one is not worth the hop.
        if (directory.size() >= poolParseBytes) {
            parsed = co_await runOnPool(
                [](QByteArray bytes, qint64 offset) { return ZipCentralDirectory::parse(bytes, offset, maxEntries); },
                std::move(directory), location.offset);
        } else {
            parsed = ZipCentralDirectory::parse(directory, location.offset, maxEntries);
        }
        if (parsed.tooManyEntries) {
            throw ArchiveLimitError(ArchiveLimitError::Kind::directory);
        }
        // The end record counts the entries; a directory holding other than that many (a
        // count of billions over a few records) is damaged. What it holds is still read, and
        // an archive that then shows no pages says it is damaged, not empty. Writers that
        // pass 65,535 entries without ZIP64 keep the count's low 16 bits.
        const auto listed = static_cast<quint64>(parsed.entries.size());
        // 0xFFFF in the 16-bit field may be a ZIP64 marker instead of a count, so a mismatch with
        // it does not prove damage.
        const bool countKnown = !countIn16Bits || location.entries != 0xFFFF; // 0xFFFF: see the ZIP64 record
        // For 70,000 entries written without ZIP64 the field holds 70,000 - 65,536 = 4,464, which
        // equals the low 16 bits of the listed number.
        const bool counted = countIn16Bits ? (listed & 0xFFFF) == location.entries : listed == location.entries;
        listingDamaged_ = parsed.truncated || (countKnown && !counted);
        checkCancelled();
        co_return std::move(parsed.entries); // co_return moves
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<StreamZipReader::DirectoryLocation>> StreamZipReader::readZip64End(QByteArray tail,
                                                                                             qint64 tailStart,
                                                                                             qsizetype endAt)
{
    // The locator is 20 bytes long and sits directly before the end record, so it is looked for at
    // that one place only.
    if (endAt < 20 || ZipBytes::u32(tail, endAt - 20) != kZip64Locator) {
        co_return std::nullopt;
    }
    // The record's offset is the field at 8 in the locator: endAt - 20 + 8 = endAt - 12.
    const quint64 at = ZipBytes::u64(tail, endAt - 12);
    // Compared unsigned, so a value past the signed range is rejected before the cast below. The
    // first test keeps fileSize_ - 56 from going negative.
    if (fileSize_ < 56 || at > static_cast<quint64>(fileSize_ - 56)) {
        co_return std::nullopt;
    }
    const auto offset = static_cast<qint64>(at);
    QByteArray record;
    if (offset >= tailStart) {
        record = tail.mid(offset - tailStart, 56);
    } else {
        record = co_await readExactRange(offset, offset + 55);
        checkCancelled();
    }
    if (record.size() < 56 || ZipBytes::u32(record, 0) != kZip64Record) {
        co_return std::nullopt;
    }
    // Offset, size and count, from 48, 40 and 32 in the record. A value past the signed range
    // turns negative here and readDirectory rejects it.
    co_return DirectoryLocation{static_cast<qint64>(ZipBytes::u64(record, 48)),
                                static_cast<qint64>(ZipBytes::u64(record, 40)), ZipBytes::u64(record, 32)};
}

QCoro::Task<QByteArray> StreamZipReader::readExactRange(qint64 first, qint64 last)
{
    QByteArray reply = co_await readExactRange(first, last, cancel_);
    co_return reply;
}

// Returns exactly the bytes first to last, both included, or throws; callers may rely on the
// length.
QCoro::Task<QByteArray> StreamZipReader::readExactRange(qint64 first, qint64 last, CancelToken token)
{
    QByteArray reply;
    try {
        reply = co_await cloud_->readFileRange(remotePath_, first, last, token);
    } catch (...) {
        // Kept before it is passed on, because callers such as readEntryWith turn the exception
        // into an empty result and the cause would be lost.
        readFailure_ = std::current_exception();
        throw;
    }
    const qint64 expected = last - first + 1;
    if (reply.size() == expected) {
        co_return reply;
    }
    // A server that ignores ranges sends the whole file. For bytes 100 to 129 of a 5,000-byte
    // file, a 5,000-byte reply is cut to the 30 bytes from position 100.
    if (reply.size() == fileSize_ && first >= 0 && last < reply.size()) {
        co_return reply.mid(first, expected);
    }
    throw FormatError(QStringLiteral("Incomplete range response: bytes=%1-%2, actualLength=%3")
                          .arg(first)
                          .arg(last)
                          .arg(reply.size()));
}

// Merges ranges into shared requests. Sorting by start lets each range be compared with the last
// group alone.
QList<StreamZipReader::ReadGroup> StreamZipReader::groupRanges(QList<ReadRange> ranges)
{
    std::stable_sort(ranges.begin(), ranges.end(), [](const ReadRange& a, const ReadRange& b) { return a.first < b.first; });
    QList<ReadGroup> groups;
    for (const ReadRange& range : std::as_const(ranges)) {
        if (!groups.isEmpty()) {
            ReadGroup& group = groups.last();
            // The unused bytes between the two: a group ending at 99 and a range starting at 110
            // leave 10. Touching or overlapping ranges leave 0.
            const qint64 gap = range.first > group.last ? range.first - group.last - 1 : 0;
            // A range lying inside the group must not pull its end back.
            const qint64 end = std::max(group.last, range.last);
            if (gap <= groupGap && end - group.first + 1 <= maxGroupBytes) {
                group.last = end;
                group.members.append(range);
                continue;
            }
        }
        // The size cap limits merging only: a single range longer than maxGroupBytes still forms a
        // group of its own.
        groups.append({range.first, range.last, {range}});
    }
    return groups;
}

QCoro::Task<QList<std::optional<QByteArray>>> StreamZipReader::readRangesGrouped(QList<ReadRange> ranges)
{
    auto results = std::make_shared<QList<std::optional<QByteArray>>>(ranges.size());
    for (qsizetype i = 0; i < ranges.size(); ++i) {
        // groupRanges sorts the ranges, so each first notes its input position, where its result
        // goes. Values set by the caller are overwritten, which is why readBatch passes 0.
        ranges[i].index = static_cast<int>(i);
    }
    checkCancelled();
    const QList<ReadGroup> groups = groupRanges(std::move(ranges));
    // Requests go out in rounds of at most parallelRequests; a round starts once the one before
    // has finished completely.
    for (qsizetype start = 0; start < groups.size(); start += parallelRequests) {
        checkCancelled();
        std::vector<QCoro::Task<>> running;
        for (qsizetype i = start; i < std::min<qsizetype>(groups.size(), start + parallelRequests); ++i) {
            running.push_back(readGroup(groups[i], results));
        }
        co_await awaitEach(std::move(running));
    }
    // The result has one slot per input range, in input order; a range that could not be read
    // stays empty.
    QList<std::optional<QByteArray>> out = *results;
    co_return out;
}

QCoro::Task<> StreamZipReader::readGroup(ReadGroup group, EntryResults results)
{
    checkCancelled();
    std::exception_ptr failure;
    try {
        const QByteArray bytes = co_await readExactRange(group.first, group.last);
        checkCancelled();
        for (const ReadRange& member : std::as_const(group.members)) {
            // In a group starting at 1,000, a member from 1,200 to 1,229 is found at 200 with a
            // length of 30.
            const qint64 at = member.first - group.first;
            const qint64 length = member.last - member.first + 1;
            if (at >= 0 && length >= 0 && at + length <= bytes.size()) {
                (*results)[member.index] = QByteArray(bytes.constData() + at, static_cast<qsizetype>(length));
            }
        }
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    // A cancellation ends the work at once; retrying member by member would send requests that
    // nobody wants.
    if (cloudErrorKind(failure) == CloudErrorKind::cancelled) {
        std::rethrow_exception(failure);
    }
    // The group failed (a short reply, a dropped connection): each member on its own.
    for (const ReadRange& member : std::as_const(group.members)) {
        checkCancelled();
        std::exception_ptr own;
        try {
            (*results)[member.index] = co_await readExactRange(member.first, member.last);
        } catch (...) {
            // The member's slot stays empty and the next member is still tried.
            own = std::current_exception();
        }
        if (cloudErrorKind(own) == CloudErrorKind::cancelled) {
            std::rethrow_exception(own);
        }
    }
}

// Records damage only when no failure is held yet, so an earlier one is not replaced.
void StreamZipReader::noteDamagedEntry(const ZipEntry& entry)
{
    // The page's failure says why: these bytes will not read better on another try.
    if (!readFailure_) {
        readFailure_ = std::make_exception_ptr(
            ArchiveDamagedError(QStringLiteral("entry at %1 overlaps another or has no header").arg(entry.localHeaderOffset)));
    }
}

std::optional<qint64> StreamZipReader::dataStart(const ZipEntry& entry, const QByteArray& header) const
{
    if (header.size() < 30 || ZipBytes::u32(header, 0) != kLocalHeader) {
        return std::nullopt;
    }
    // The lengths of name and extra field must come from the local header, since its extra field
    // can differ from the directory's. A header at 1,000 with a 12-byte name and 28 extra bytes
    // puts the data at 1,000 + 30 + 12 + 28 = 1,070.
    const qint64 start = entry.localHeaderOffset + 30 + ZipBytes::u16(header, 26) + ZipBytes::u16(header, 28);
    if (entry.compressedSize < 0 || start > fileSize_ || entry.compressedSize > fileSize_ - start) {
        return std::nullopt;
    }
    // Data running into the next entry's header: one stream claimed by several records.
    if (entry.roomEnd > entry.localHeaderOffset && entry.compressedSize > entry.roomEnd - start) {
        // With data at 1,070 and roomEnd at 5,000, at most 3,930 compressed bytes fit. A roomEnd
        // not past the header's offset sets no limit.
        return std::nullopt;
    }
    return start;
}

// Returns one slot per entry, in the order given. Plain stored and deflated entries are planned as
// a batch; encrypted ones and other methods go through readEntry.
QCoro::Task<QList<std::optional<QByteArray>>> StreamZipReader::readEntries(QList<ZipEntry> entries)
{
    checkCancelled();
    auto results = std::make_shared<QList<std::optional<QByteArray>>>(entries.size());
    QList<int> plan;
    QList<int> oneByOne;
    for (int i = 0; i < entries.size(); ++i) {
        const ZipEntry& entry = entries[i];
        // Answered without a request, whereas readEntry checks the local header even for an empty
        // entry.
        if (entry.compressedSize == 0) {
            (*results)[i] = QByteArray();
        } else if (!isEncryptedEntry(entry) && (entry.method == ZipEntry::stored || entry.method == ZipEntry::deflated)) {
            plan.append(i);
        } else {
            oneByOne.append(i);
        }
    }
    if (!plan.isEmpty()) {
        std::exception_ptr failure;
        try {
            co_await readBatch(plan, entries, results);
        } catch (...) {
            failure = std::current_exception();
        }
        if (cloudErrorKind(failure) == CloudErrorKind::cancelled) {
            std::rethrow_exception(failure);
        }
        for (int index : std::as_const(plan)) {
            // A failure of the batch as a whole sends all its entries to the single path;
            // otherwise only those left empty go.
            if (failure || !(*results)[index]) {
                (*results)[index].reset();
                oneByOne.append(index);
            }
        }
    }
    // Retried entries were appended behind the others; sorting puts the requests back into entry
    // order.
    std::sort(oneByOne.begin(), oneByOne.end());
    for (qsizetype start = 0; start < oneByOne.size(); start += parallelRequests) {
        checkCancelled();
        std::vector<QCoro::Task<>> running;
        for (qsizetype i = start; i < std::min<qsizetype>(oneByOne.size(), start + parallelRequests); ++i) {
            running.push_back(readOne(entries[oneByOne[i]], oneByOne[i], results));
        }
        co_await awaitEach(std::move(running)); // only a cancellation gets out of readOne
    }
    QList<std::optional<QByteArray>> out = *results;
    co_return out;
}

// Leaves the slot empty on any failure but a cancellation, so an entry over the size limit, for
// which readEntry throws, does not fail the whole list.
QCoro::Task<> StreamZipReader::readOne(ZipEntry entry, int index, EntryResults results)
{
    std::exception_ptr failure;
    try {
        (*results)[index] = co_await readEntry(std::move(entry), false);
    } catch (...) {
        failure = std::current_exception();
    }
    if (cloudErrorKind(failure) == CloudErrorKind::cancelled) {
        std::rethrow_exception(failure);
    }
}

// Works in two passes, all headers and then all data, because the position of the data is known
// only from the header. Slots it does not fill are left for readEntries to retry.
QCoro::Task<> StreamZipReader::readBatch(QList<int> plan, QList<ZipEntry> entries, EntryResults results)
{
    checkCancelled();
    QList<ReadRange> headerRanges;
    QList<int> headerOwners;
    for (int index : std::as_const(plan)) {
        const ZipEntry& entry = entries[index];
        // Skipped without an error here; readEntry applies the same tests on the single path and
        // decides between throwing and an empty result.
        if (entry.uncompressedSize > maxEntryBytes || !compressedSizeIsPlausible(entry) || entry.localHeaderOffset < 0 ||
            fileSize_ < 30 || entry.localHeaderOffset > fileSize_ - 30) {
            continue;
        }
        headerRanges.append({0, entry.localHeaderOffset, entry.localHeaderOffset + 29});
        // Parallel to headerRanges: the header at position i belongs to the entry at
        // headerOwners[i]. dataOwners does the same for the second pass.
        headerOwners.append(index);
    }
    const QList<std::optional<QByteArray>> headers = co_await readRangesGrouped(headerRanges);
    QList<ReadRange> dataRanges;
    QList<int> dataOwners;
    for (qsizetype i = 0; i < headers.size(); ++i) {
        if (!headers[i]) {
            continue;
        }
        const ZipEntry& entry = entries[headerOwners[i]];
        if (const std::optional<qint64> start = dataStart(entry, *headers[i])) {
            // The end is inclusive. readEntries keeps entries with no compressed data out of the
            // plan, so the range holds at least one byte.
            dataRanges.append({0, *start, *start + entry.compressedSize - 1});
            dataOwners.append(headerOwners[i]);
        } else {
            noteDamagedEntry(entry);
        }
    }
    const QList<std::optional<QByteArray>> data = co_await readRangesGrouped(dataRanges);
    QList<PlainDecodeJob> jobs;
    for (qsizetype i = 0; i < data.size(); ++i) {
        checkCancelled();
        if (data[i]) {
            jobs.append({dataOwners[i], entries[dataOwners[i]], *data[i]});
        }
    }
    if (jobs.isEmpty()) {
        co_return;
    }
    // All jobs share one pool task and are decoded one after another there; the results are stored
    // after the await, back in this coroutine.
    const auto decoded = co_await runOnPool(decodePlainJobs, std::move(jobs));
    checkCancelled();
    for (const auto& [index, bytes] : decoded) {
        (*results)[index] = bytes;
    }
}

QCoro::Task<std::optional<QByteArray>> StreamZipReader::readEntry(ZipEntry entry, bool rethrowDecodeErrors)
{
    std::optional<QByteArray> bytes = co_await readEntryWith(std::move(entry), rethrowDecodeErrors, cancel_);
    co_return bytes;
}

QCoro::Task<std::optional<QByteArray>> StreamZipReader::readEntryUnder(ZipEntry entry, CancelToken token)
{
    // Decode errors come back as an empty result here, and the caller's token goes to the range
    // requests in place of the reader's.
    std::optional<QByteArray> bytes = co_await readEntryWith(std::move(entry), false, std::move(token));
    co_return bytes;
}

QCoro::Task<std::optional<QByteArray>> StreamZipReader::readEntryWith(ZipEntry entry, bool rethrowDecodeErrors,
                                                                      CancelToken token)
{
    // Hides the member function of the same name so that each check below covers both tokens. The
    // requests get only token, so a cancelled cancel_ is noticed between them.
    const auto checkCancelled = [this, &token] {
        this->checkCancelled();
        checkCloudTransferCancelled(token);
    };
    checkCancelled();
    // Throws instead of returning nothing, so the caller can tell an entry over the limit from an
    // unreadable one.
    if (entry.uncompressedSize > maxEntryBytes) {
        throw ArchiveLimitError(ArchiveLimitError::Kind::entry);
    }
    if (entry.localHeaderOffset < 0 || fileSize_ < 30 || entry.localHeaderOffset > fileSize_ - 30 ||
        !compressedSizeIsPlausible(entry)) {
        co_return std::nullopt;
    }
    QByteArray header;
    std::exception_ptr failure;
    try {
        header = co_await readExactRange(entry.localHeaderOffset, entry.localHeaderOffset + 29, token);
    } catch (...) {
        failure = std::current_exception();
    }
    if (cloudErrorKind(failure) == CloudErrorKind::cancelled) {
        std::rethrow_exception(failure);
    }
    checkCancelled();
    if (failure) {
        co_return std::nullopt;
    }
    if (header.size() < 30 || ZipBytes::u32(header, 0) != kLocalHeader) {
        noteDamagedEntry(entry);
        co_return std::nullopt;
    }
    // Decided only after the signature check, and before a data range is built whose end would lie
    // before its start.
    if (entry.compressedSize == 0) {
        co_return QByteArray();
    }
    const std::optional<qint64> start = dataStart(entry, header);
    if (!start) {
        noteDamagedEntry(entry);
        co_return std::nullopt;
    }
    const qint64 end = *start + entry.compressedSize - 1;

    if (!isEncryptedEntry(entry)) {
        if (entry.method != ZipEntry::stored && entry.method != ZipEntry::deflated) {
            co_return std::nullopt;
        }
        QByteArray data;
        try {
            data = co_await readExactRange(*start, end, token);
        } catch (...) {
            failure = std::current_exception();
        }
        if (cloudErrorKind(failure) == CloudErrorKind::cancelled) {
            std::rethrow_exception(failure);
        }
        checkCancelled();
        if (failure) {
            co_return std::nullopt;
        }
        // A failed decode arrives as an empty optional, so rethrowDecodeErrors makes no difference
        // for unencrypted entries.
        std::optional<QByteArray> decoded = co_await runOnPool(decodeOnePlain, entry, std::move(data));
        checkCancelled();
        co_return decoded;
    }

    // Name, extra field and data in one request. The sizes come from the central
    // directory, so a data descriptor after the data need not be read.
    const qsizetype nameAndExtra = static_cast<qsizetype>(*start - entry.localHeaderOffset - 30);
    QByteArray block;
    try {
        block = co_await readExactRange(entry.localHeaderOffset + 30, end, token);
    } catch (...) {
        failure = std::current_exception();
    }
    if (cloudErrorKind(failure) == CloudErrorKind::cancelled) {
        std::rethrow_exception(failure);
    }
    checkCancelled();
    if (failure) {
        co_return std::nullopt;
    }
    // The password that opened an earlier entry is offered along with the one that was set.
    const QStringList candidates = buildZipPasswordCandidates(password_, resolvedPassword_);
    std::optional<EncryptedDecodeResult> result;
    try {
        result = co_await runOnPool(decodeEncryptedEntry, entry, header, std::move(block), nameAndExtra, candidates);
    } catch (...) {
        failure = std::current_exception();
    }
    checkCancelled();
    if (!result) {
        // Whatever made the last candidate fail, the caller gets a password error here.
        if (rethrowDecodeErrors) {
            throw ZipArchiveException::passwordError();
        }
        co_return std::nullopt;
    }
    // Remembered for the entries that follow, until setPassword brings a different password.
    resolvedPassword_ = result->password;
    std::optional<QByteArray> bytes = std::move(result->bytes);
    co_return bytes;
}
