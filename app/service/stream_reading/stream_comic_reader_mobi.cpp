// The pages of a MOBI/AZW/AZW3 comic on a server: its image records, found from the
// record table and the first bytes of each record, each page read later by one exact range.

#include "app/service/stream_reading/stream_comic_reader_service.h"

#include "app/errors/cloud_http_error.h"
#include "app/service/cloud/cloud_interface.h"
#include "platform/async_timers.h"
#include "platform/tarvo_error.h"
#include "reader_core/src/metadata/book_metadata_parser.h"

#include <QAbstractSocket>

#include <algorithm>

namespace detail {

// One record to examine: first to last are the bytes read to recognise an image, while first to
// end is the whole record, kept as the page's range if it is one.
struct MobiProbe {
    int record = 0;
    qint64 first = 0;
    qint64 last = 0; // inclusive
    qint64 end = 0;  // exclusive
};

// One range read, both ends inclusive, that covers its probes.
struct MobiProbeGroup {
    qint64 first = 0;
    qint64 last = 0;
    QList<MobiProbe> probes;
};

// Records [first, end) grouped into range reads: neighbours within 64 KiB, at most eight
// probes, 256 KiB of span and 64 KiB read for no probe.
QList<MobiProbeGroup> buildMobiProbeGroups(int first, int end, const QList<qint64>& offsets, qint64 fileSize)
{
    QList<MobiProbe> probes;
    const int count = static_cast<int>(offsets.size());
    for (int i = first; i < end; ++i) {
        const qint64 start = offsets[i];
        const qint64 stop = i + 1 < count ? offsets[i + 1] : fileSize;
        // Empty records and offsets that do not fit the file get no probe, so they end up as no
        // page.
        if (start < 0 || start >= stop || stop > fileSize) {
            continue;
        }
        // At most 64 bytes: a record from 1000 to 5000 is probed at 1000 to 1063, one from 1000 to
        // 1040 at 1000 to 1039.
        probes.append({i, start, std::min(start + 63, stop - 1), stop});
    }
    QList<MobiProbeGroup> groups;
    // Bytes of the open group that belong to probes; the span less this is what would be read for
    // nothing. With 64-byte probes at 0, 30000 and 60000 the waste is 60064 - 192 = 59872, so they
    // share a group. A fourth at 90000 would make it 90064 - 256 = 89808, so it starts a new one.
    qint64 useful = 0;
    for (const MobiProbe& probe : probes) {
        const qint64 length = probe.last - probe.first + 1;
        if (!groups.isEmpty()) {
            MobiProbeGroup& open = groups.last();
            const qint64 gap = probe.first > open.last ? probe.first - open.last - 1 : 0;
            const qint64 span = std::max(open.last, probe.last) - open.first + 1;
            const bool split = probe.first < open.first || gap > 65536 || span > 262144 || open.probes.size() >= 8 ||
                               span - (useful + length) > 65536;
            if (!split) {
                open.probes.append(probe);
                open.last = std::max(open.last, probe.last);
                useful += length;
                continue;
            }
        }
        groups.append({probe.first, probe.last, {probe}});
        useful = length;
    }
    return groups;
}

// Tells whether initMobi may read a batch again. Statuses 401, 408, 429 and from 500 up qualify,
// and other HTTP errors only when marked as transient transport. Anything else, such as the
// FormatError of a short reply, ends the opening.
bool isRetryableMobiProbeError(const std::exception_ptr& error)
{
    // A cancellation (CancelledError, whatever stopped it) is never another try.
    try {
        std::rethrow_exception(error);
    } catch (const CloudHttpError& http) {
        if (http.status() && (*http.status() == 401 || *http.status() == 408 || *http.status() == 429 || *http.status() >= 500)) {
            return true;
        }
        return http.isTransientTransport();
    } catch (...) {
        return false;
    }
}

} // namespace detail

namespace {

// The caller must make sure that four bytes exist from the given position. Reading them as
// unsigned keeps bytes from 0x80 up from being sign-extended: 00 01 00 00 gives 65536.
quint32 mobiBigEndian32(const QByteArray& bytes, qsizetype at)
{
    const auto* p = reinterpret_cast<const uchar*>(bytes.constData() + at);
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
}

// Record numbers with their page range, or none for a record that is not an image.
struct StreamMobiGroupResult {
    QList<std::pair<int, std::optional<StreamMobiRange>>> records;
};

} // namespace

// Returns exactly the bytes first to last, both inclusive, or throws, so callers can index the
// reply without checking its length.
QCoro::Task<QByteArray> StreamComicReaderService::readExactMobiRange(qint64 first, qint64 last)
{
    checkCancelled();
    const auto self = shared_from_this();
    QByteArray reply = co_await cloudService_->readFileRange(remotePath_, first, last, cancelToken_);
    checkCancelled();
    const qint64 wanted = last - first + 1;
    if (reply.size() == wanted) {
        co_return reply;
    }
    // A server may ignore the range and send the whole file. For 100 to 163 of a 5000-byte file, a
    // reply of 5000 bytes is cut to the 64 wanted.
    if (reply.size() == fileSize_ && first >= 0 && last < reply.size()) {
        QByteArray cut = reply.mid(first, wanted);
        co_return cut;
    }
    throw FormatError(QStringLiteral("Incomplete MOBI range: %1-%2, actual=%3").arg(first).arg(last).arg(reply.size()));
}

// Returns the file up to the start of record 1: the record table and record 0. It begins with a
// guess of 64 KiB, or the fixed 78 bytes for a smaller file, and reads again only if that falls
// short. The file must have at least 78 bytes, which initMobi checks first.
QCoro::Task<QByteArray> StreamComicReaderService::readMobiHeaderBytes()
{
    const auto self = shared_from_this();
    QByteArray bytes = co_await readExactMobiRange(0, fileSize_ > 65536 ? 65535 : 77);
    const int count = (uchar(bytes[76]) << 8) | uchar(bytes[77]);
    // Two records are the least that work: the offset of record 1 is needed below, and with two
    // rows the table ends at byte 94, past the four bytes read at 86.
    if (count < 2) {
        throw FormatError(QStringLiteral("Invalid MOBI file: invalid record count"));
    }
    // Eight bytes a row after the 78-byte header: 200 records end the table at 1678. The offset of
    // record 1 opens the second row, at 78 + 8 = 86.
    const qint64 tableEnd = 78 + 8LL * count;
    if (fileSize_ < tableEnd) {
        throw FormatError(QStringLiteral("Invalid MOBI file: incomplete record table"));
    }
    if (bytes.size() < tableEnd) {
        bytes = co_await readExactMobiRange(0, tableEnd - 1);
    }
    const qint64 recordOneStart = mobiBigEndian32(bytes, 86);
    if (!(tableEnd < recordOneStart && recordOneStart <= fileSize_)) {
        throw FormatError(QStringLiteral("Invalid MOBI file: invalid record offsets"));
    }
    if (bytes.size() < recordOneStart) {
        bytes = co_await readExactMobiRange(0, recordOneStart - 1);
    }
    bytes.truncate(recordOneStart);
    co_return bytes;
}

namespace {

// Reads one group and examines its probes. Several of these run at once, so the parameters are
// taken by value and live in the coroutine's own frame.
QCoro::Task<StreamMobiGroupResult> readStreamMobiProbeGroup(std::shared_ptr<CloudInterface> cloud, QString path, qint64 fileSize,
                                                CancelToken token, detail::MobiProbeGroup group)
{
    QByteArray reply = co_await cloud->readFileRange(path, group.first, group.last, token);
    const qint64 wanted = group.last - group.first + 1;
    if (reply.size() == fileSize && reply.size() != wanted && group.last < reply.size()) {
        reply = reply.mid(group.first, wanted);
    }
    if (reply.size() != wanted) {
        throw FormatError(QStringLiteral("Incomplete MOBI range: %1-%2, actual=%3").arg(group.first).arg(group.last).arg(reply.size()));
    }
    StreamMobiGroupResult result;
    for (const detail::MobiProbe& probe : group.probes) {
        // Probe positions are counted from the start of the file, the reply from the start of the
        // group.
        const qint64 at = probe.first - group.first;
        const qint64 stop = probe.last - group.first + 1;
        if (at < 0 || reply.size() < stop) {
            throw FormatError(QStringLiteral("Incomplete MOBI probe group: %1-%2").arg(group.first).arg(group.last));
        }
        // The type is judged from the probe's few bytes, but the range stored runs to the record's
        // end.
        const std::optional<QString> type =
            BookMetadataParser::detectImageType(QByteArrayView(reply.constData() + at, stop - at));
        result.records.append({probe.record, type ? std::optional<StreamMobiRange>(StreamMobiRange{probe.first, probe.end, *type})
                                                  : std::nullopt});
    }
    co_return result;
}

} // namespace

// Finds the pages in three steps: the record table is read and checked, the first bytes of the
// candidate records are probed in groups, and the records recognised as images become the pages in
// record order.
QCoro::Task<> StreamComicReaderService::initMobi()
{
    checkCancelled();
    const auto self = shared_from_this();
    if (co_await restoreParsedIndex(QStringLiteral("mobi"))) {
        co_return;
    }
    if (fileSize_ < 78) {
        throw FormatError(QStringLiteral("Invalid MOBI file: file is too small"));
    }
    localImagePaths_.reset();
    imageLoader_ = nullptr;
    cache_.clear();
    cacheIndex_.clear();
    cachedBytes_ = 0;
    report(0, 1);
    const QByteArray header = co_await readMobiHeaderBytes();
    checkCancelled();
    const std::optional<QVariantMap> parsed = BookMetadataParser::parseMobiHeader(header);
    if (!parsed) {
        throw FormatError(QStringLiteral("Invalid MOBI file: failed to parse header"));
    }
    const int numRecords = parsed->value(QStringLiteral("numRecords")).toInt();
    QList<qint64> offsets;
    for (const QVariant& value : parsed->value(QStringLiteral("recordOffsets")).toList()) {
        offsets.append(value.toLongLong());
    }
    if (offsets.size() != numRecords) {
        throw FormatError(QStringLiteral("Invalid MOBI file: incomplete record offsets"));
    }
    // The record table is the server's claim: offsets that run backwards or past the file,
    // or a record too large to be a page, would lead to huge range reads.
    for (qsizetype i = 0; i < offsets.size(); ++i) {
        const qint64 end = i + 1 < offsets.size() ? offsets[i + 1] : fileSize_;
        if (offsets[i] < 0 || offsets[i] > fileSize_ || end < offsets[i] || end > fileSize_) {
            throw FormatError(QStringLiteral("Invalid MOBI record table"));
        }
    }
    const QVariant firstImage = parsed->value(QStringLiteral("firstImageIndex"));
    // Without a usable first image the search starts at record 1, since record 0 holds the header.
    qint64 first = firstImage.isValid() && !firstImage.isNull() ? firstImage.toLongLong() : 1;
    if (first == BookMetadataParser::kNoImageIndex || first < 0 || first >= numRecords) {
        first = 1;
    }
    qint64 end = numRecords;
    const QVariant lastContent = parsed->value(QStringLiteral("lastContentRecord"));
    if (lastContent.isValid() && !lastContent.isNull()) {
        const qint64 last = lastContent.toLongLong();
        if (first <= last && last < numRecords) {
            // The last content record is inclusive, end is not: with first 10 and last 249, end is
            // 250 and 240 records are examined. A value before first or past the table is ignored.
            end = last + 1;
        }
    }
    for (qint64 i = first; i < end; ++i) {
        const qint64 stop = i + 1 < offsets.size() ? offsets[i + 1] : fileSize_;
        if (stop - offsets[i] > kMaxMobiRecordBytes) {
            throw FormatError(QStringLiteral("Invalid MOBI record table"));
        }
    }
    const int total = static_cast<int>(end - first);
    report(0, total);
    const QList<detail::MobiProbeGroup> groups =
        detail::buildMobiProbeGroups(static_cast<int>(first), static_cast<int>(end), offsets, fileSize_);
    QList<std::optional<StreamMobiRange>> recordRanges(total);
    int next = 0;
    // The number of groups read at once. It grows by one after two good batches in a row, up to
    // cap, and is halved on a failure that can be retried.
    int batch = 2;
    int cap = 6;
    int streak = 0;
    int attempt = 0;
    int lastReported = 0;
    while (next < groups.size()) {
        checkCancelled();
        const int stop = std::min<int>(next + batch, static_cast<int>(groups.size()));
        QList<SharedFuture<StreamMobiGroupResult>> running;
        for (int g = next; g < stop; ++g) {
            running.append(share(readStreamMobiProbeGroup(cloudService_, remotePath_, fileSize_, cancelToken_, groups[g])));
        }
        std::exception_ptr failure;
        QList<StreamMobiGroupResult> results;
        // Awaits the remaining reads even after one has failed, so none of them is still running
        // when the batch is tried again. The first failure is the one that counts.
        for (const SharedFuture<StreamMobiGroupResult>& future : running) {
            try {
                results.append(co_await future);
            } catch (...) {
                if (!failure) {
                    failure = std::current_exception();
                }
            }
        }
        checkCancelled();
        if (failure) {
            if (!detail::isRetryableMobiProbeError(failure)) {
                std::rethrow_exception(failure);
            }
            streak = 0;
            if (batch > 2) {
                batch = std::max(2, batch / 2);
                // The lower size becomes the ceiling for the rest of the run: a failure at 6
                // leaves both at 3. The same groups are then read again at once. At a batch of 2
                // there is a wait of 250 ms, then 500 ms, and the third failure in a row is
                // thrown.
                cap = batch;
                attempt = 0;
                continue;
            }
            if (++attempt >= 3) {
                std::rethrow_exception(failure);
            }
            co_await delay(std::chrono::milliseconds(250 * attempt));
            continue;
        }
        for (const StreamMobiGroupResult& result : results) {
            for (const auto& [record, range] : result.records) {
                const qint64 slot = record - first;
                if (slot < 0 || slot >= total) {
                    throw FormatError(QStringLiteral("Invalid MOBI record table"));
                }
                recordRanges[slot] = range;
            }
        }
        if (++streak >= 2 && batch < cap) {
            ++batch;
            streak = 0;
        }
        lastReported = std::clamp<int>(groups[stop - 1].probes.last().record - static_cast<int>(first) + 1, 0, total);
        report(lastReported, total);
        attempt = 0;
        next = stop;
    }
    // Records without a probe at the end of the range can leave the last report short of the
    // total.
    if (lastReported != total) {
        report(total, total);
    }
    QList<ZipEntry> pages;
    QList<StreamMobiRange> ranges;
    for (const std::optional<StreamMobiRange>& range : recordRanges) {
        if (!range) {
            continue;
        }
        ZipEntry entry;
        // Numbered by page, not by record, so names have no gaps where records were skipped.
        entry.name = QStringLiteral("%1.%2").arg(pages.size() + 1, 5, 10, QLatin1Char('0')).arg(range->type);
        entry.compressedSize = range->end - range->first;
        entry.uncompressedSize = entry.compressedSize;
        pages.append(entry);
        ranges.append(*range);
    }
    images_ = pages;
    folders_ = {StreamArchiveFolder{QString(), pages}};
    // Runs parallel to images_: the range at an index belongs to the page at that index, so
    // neither list may be changed alone.
    mobiRanges_ = ranges;
    chapters_.reset();
    co_await saveParsedIndex(QStringLiteral("mobi"));
}
