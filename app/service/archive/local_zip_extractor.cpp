#include "app/service/archive/local_zip_extractor.h"

#include "app/service/archive/part_file.h"

#include "platform/gbk_codec.h"
#include "app/service/archive/zip64_extra_field.h"
#include "app/service/archive/zip_bytes.h"
#include "app/service/archive/zip_entry_decoder.h"
#include "app/service/archive/zip_local_header_normalizer.h"
#include "app/service/archive/zip_password_candidates.h"

#include "platform/file_system_error.h"
#include "platform/shared_future.h"
#include "platform/worker_thread.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <cstdio>

namespace {

constexpr qint64 kTailLength = 65558;
constexpr qint64 kMarker32 = 0xFFFFFFFFLL;

// Bytes thrown away after counting, for a password test.
class NullSink : public ZipEntrySink {
public:
    void reset() override {}
    void write(const char*, qsizetype) override {}
};

class MemorySink : public ZipEntrySink {
public:
    explicit MemorySink(qint64 expected) : expected_(expected) {}
    void reset() override
    {
        bytes.clear();
        bytes.reserve(static_cast<qsizetype>(expected_));
    }
    void write(const char* data, qsizetype size) override { bytes.append(data, size); }

    QByteArray bytes;

private:
    qint64 expected_;
};

// Extracted entries go through a part file beside their target.
class FileSink : public ZipEntrySink {
public:
    explicit FileSink(QString path) : file_(std::move(path)) {}

    void reset() override { file_.open(); }
    void write(const char* data, qsizetype size) override { file_.write(data, size); }
    void commit() { file_.commit(); }
    void discard() { file_.discard(); }

private:
    PartFile file_;
};

QString decodeName(const QByteArray& raw, quint16 flags)
{
    if ((flags & 0x800u) != 0) {
        return QString::fromUtf8(raw);
    }
    if (std::all_of(raw.begin(), raw.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        return QString::fromLatin1(raw);
    }
    if (auto gbk = GbkCodec::decodeStrict(raw)) {
        return *gbk;
    }
    return QString::fromUtf8(raw);
}

// A name that would lead outside the destination: absolute, a ".." segment, or a NUL.
bool isUnsafeName(const QString& name)
{
    if (name.startsWith(u'/') || name.contains(QChar(0))) {
        return true;
    }
    const auto segments = QStringView(name).split(u'/');
    return std::any_of(segments.begin(), segments.end(), [](QStringView s) { return s == u".."; });
}

bool liesInside(const QString& canonicalRoot, const QString& folder)
{
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    return !canonical.isEmpty() && (canonical == canonicalRoot || canonical.startsWith(canonicalRoot + u'/'));
}

// Worker results travel as a value or as the exception itself, so callers catch the same
// error types as on the worker.
struct ZipWorkerFailure {
    std::exception_ptr error;
};

} // namespace

Q_DECLARE_METATYPE(ZipWorkerFailure)

namespace {

QCoro::Task<QVariant> runOnWorker(WorkerEntry entry, QString name, QVariant first,
                                  std::function<void(const QVariantMap&)> onMessage = {})
{
    Completer<QVariant> done;
    auto worker = WorkerThread::start(std::move(entry), name, std::move(first));
    QObject::connect(worker.get(), &WorkerThread::messageReceived, worker.get(),
                     [done, onMessage](const QVariant& message) mutable {
                         if (done.isCompleted()) {
                             return;
                         }
                         if (message.canConvert<ZipWorkerFailure>() &&
                             message.metaType() == QMetaType::fromType<ZipWorkerFailure>()) {
                             done.completeError(message.value<ZipWorkerFailure>().error);
                         } else if (onMessage && message.metaType() == QMetaType::fromType<QVariantMap>()) {
                             const QVariantMap map = message.toMap();
                             if (map.contains(QStringLiteral("progress"))) {
                                 onMessage(map);
                                 return;
                             }
                             done.complete(message);
                         } else {
                             done.complete(message);
                         }
                     });
    QObject::connect(worker.get(), &WorkerThread::failed, worker.get(), [done](const QString& text) mutable {
        if (!done.isCompleted()) {
            done.completeError(ZipArchiveException(text));
        }
    });
    QObject::connect(worker.get(), &WorkerThread::finished, worker.get(), [done]() mutable {
        if (!done.isCompleted()) {
            done.completeError(ZipArchiveException(QStringLiteral("ZIP worker ended without a result")));
        }
    });
    co_return co_await done.future();
}

} // namespace

LocalZipExtractor::LocalZipExtractor(QString path, std::optional<QString> password, ZipExtractionLimits limits)
    : path_(std::move(path)), password_(std::move(password)), limits_(limits)
{
}

LocalZipExtractor::~LocalZipExtractor()
{
    close();
}

void LocalZipExtractor::openSync()
{
    raf_.emplace(RandomAccessFile::open(path_));
    fileSize_ = raf_->length();
    parseZipCentralDirectorySync();
}

void LocalZipExtractor::close()
{
    try {
        if (raf_) {
            raf_->close();
        }
    } catch (...) {
    }
    raf_.reset();
}

void LocalZipExtractor::parseZipCentralDirectorySync()
{
    entries_.clear();
    if (fileSize_ == 0) {
        return;
    }
    const qint64 tailLength = std::min(fileSize_, kTailLength);
    const QByteArray tail = raf_->read(fileSize_ - tailLength, tailLength);
    qsizetype endRecord = -1;
    for (qsizetype pos = tail.size() - 22; pos >= 0; --pos) {
        if (tail[pos] == 'P' && tail[pos + 1] == 'K' && tail[pos + 2] == 5 && tail[pos + 3] == 6) {
            endRecord = pos;
            break;
        }
    }
    if (endRecord < 0) {
        return;
    }
    qint64 size = ZipBytes::u32(tail, endRecord + 12);
    qint64 offset = ZipBytes::u32(tail, endRecord + 16);
    if (size == kMarker32 || offset == kMarker32) {
        qint64 size64 = 0;
        qint64 offset64 = 0;
        if (!parseZip64EocdSync(tail, endRecord, size64, offset64)) {
            return;
        }
        if (size == kMarker32) {
            size = size64;
        }
        if (offset == kMarker32) {
            offset = offset64;
        }
    }
    if (size < 0 || offset < 0 || size > fileSize_ || offset > fileSize_ - size ||
        size > limits_.maxCentralDirectoryBytes) {
        return;
    }
    const QByteArray directory = raf_->read(offset, size);
    qsizetype pos = 0;
    while (directory.size() - pos >= 46) {
        if (ZipBytes::u32(directory, pos) != 0x02014B50u) {
            break;
        }
        LocalZipEntry entry;
        entry.flags = ZipBytes::u16(directory, pos + 8);
        entry.method = ZipBytes::u16(directory, pos + 10);
        entry.crc32 = ZipBytes::u32(directory, pos + 16);
        entry.compressedSize = ZipBytes::u32(directory, pos + 20);
        entry.uncompressedSize = ZipBytes::u32(directory, pos + 24);
        const quint16 nameLength = ZipBytes::u16(directory, pos + 28);
        const quint16 extraLength = ZipBytes::u16(directory, pos + 30);
        const quint16 commentLength = ZipBytes::u16(directory, pos + 32);
        entry.localHeaderOffset = ZipBytes::u32(directory, pos + 42);
        const qsizetype nameStart = pos + 46;
        if (nameStart + nameLength > directory.size()) {
            break;
        }
        const qsizetype extraStart = nameStart + nameLength;
        if (extraLength > 0 && extraStart + extraLength <= directory.size() &&
            (entry.compressedSize == kMarker32 || entry.uncompressedSize == kMarker32 ||
             entry.localHeaderOffset == kMarker32)) {
            try {
                const Zip64Sizes sizes = parseZip64ExtraField(directory, extraStart, extraLength, entry.compressedSize,
                                                              entry.uncompressedSize, entry.localHeaderOffset);
                entry.compressedSize = sizes.compressedSize;
                entry.uncompressedSize = sizes.uncompressedSize;
                entry.localHeaderOffset = sizes.localHeaderOffset;
            } catch (const RangeError&) {
                break; // a damaged record ends the walk
            }
        }
        entry.name = decodeName(directory.mid(nameStart, nameLength), entry.flags);
        entries_.append(std::move(entry));
        pos = nameStart + nameLength + extraLength + commentLength;
    }
}

bool LocalZipExtractor::parseZip64EocdSync(const QByteArray& tail, qsizetype endRecord, qint64& size, qint64& offset)
{
    if (endRecord < 20) {
        return false;
    }
    const qsizetype locator = endRecord - 20;
    if (ZipBytes::u32(tail, locator) != 0x07064B50u) {
        return false;
    }
    const auto recordOffset = static_cast<qint64>(ZipBytes::u64(tail, locator + 8));
    if (recordOffset < 0 || recordOffset > fileSize_ - 56) {
        return false;
    }
    const qint64 tailStart = fileSize_ - tail.size();
    QByteArray record;
    if (recordOffset >= tailStart && recordOffset + 56 <= fileSize_) {
        record = tail.mid(static_cast<qsizetype>(recordOffset - tailStart), 56);
    } else {
        record = raf_->read(recordOffset, 56);
    }
    if (record.size() < 56 || ZipBytes::u32(record, 0) != 0x06064B50u) {
        return false;
    }
    size = static_cast<qint64>(ZipBytes::u64(record, 40));
    offset = static_cast<qint64>(ZipBytes::u64(record, 48));
    return true;
}

LocalZipExtractor::EntryResult LocalZipExtractor::decodeEntry(const LocalZipEntry& entry, ZipEntrySink& sink,
                                                              qint64 sizeLimit)
{
    if (!raf_) {
        throw StateError(QStringLiteral("ZIP file is not open"));
    }
    const bool encrypted = entry.isEncrypted();
    if (entry.localHeaderOffset < 0 || entry.localHeaderOffset > fileSize_ - 30) {
        return {Outcome::damaged, QStringLiteral("local header outside the file")};
    }
    const QByteArray header = raf_->read(entry.localHeaderOffset, 30);
    if (header.size() < 30 || ZipBytes::u32(header, 0) != 0x04034B50u) {
        return {Outcome::damaged, QStringLiteral("missing local header")};
    }
    const qint64 nameAndExtraLength = ZipBytes::u16(header, 26) + ZipBytes::u16(header, 28);
    const QByteArray nameAndExtra = raf_->read(entry.localHeaderOffset + 30, nameAndExtraLength);
    const qint64 dataOffset = entry.localHeaderOffset + 30 + nameAndExtraLength;
    if (entry.compressedSize == 0) {
        sink.reset();
        return {};
    }
    if (entry.compressedSize < 0 || dataOffset > fileSize_ || entry.compressedSize > fileSize_ - dataOffset) {
        return {Outcome::damaged, QStringLiteral("data outside the file")};
    }
    if (entry.uncompressedSize < 0 || entry.uncompressedSize > sizeLimit) {
        return {Outcome::refused, QStringLiteral("larger than the extraction limit")};
    }
    if (encrypted) {
        decodeEncryptedEntry(entry, header, nameAndExtra, dataOffset, sink);
        return {};
    }
    if (entry.method != 0 && entry.method != 8) {
        return {Outcome::unsupported, QStringLiteral("unsupported compression method %1").arg(entry.method)};
    }
    ZipEntryDecodeRequest request;
    request.flags = entry.flags;
    request.method = entry.method;
    request.crc32 = entry.crc32;
    request.compressedSize = entry.compressedSize;
    request.uncompressedSize = entry.uncompressedSize;
    request.localHeader = header;
    request.nameAndExtra = nameAndExtra;
    request.dataOffset = dataOffset;
    try {
        ZipEntryDecoder::decode(*raf_, request, sink);
    } catch (const FileSystemError&) {
        throw; // the destination failed, not the entry
    } catch (const std::exception& error) {
        return {Outcome::damaged, errorText(error)};
    }
    return {};
}

void LocalZipExtractor::decodeEncryptedEntry(const LocalZipEntry& entry, const QByteArray& header,
                                             const QByteArray& nameAndExtra, qint64 dataOffset, ZipEntrySink& sink)
{
    std::exception_ptr lastError;
    for (const QString& candidate : buildZipPasswordCandidates(password_, preferredPassword_)) {
        try {
            const NormalizedZipLocalHeader normalized = normalizeEncryptedZipLocalHeader(header, nameAndExtra);
            ZipEntryDecodeRequest request;
            request.flags = entry.flags;
            request.method = ZipBytes::u16(normalized.header, 8);
            request.crc32 = entry.crc32;
            request.compressedSize = entry.compressedSize;
            request.uncompressedSize = entry.uncompressedSize;
            request.localHeader = normalized.header;
            request.nameAndExtra = normalized.nameAndExtra;
            request.dataOffset = dataOffset;
            request.password = zipPasswordKeyBytes(candidate);
            ZipEntryDecoder::decode(*raf_, request, sink);
            preferredPassword_ = candidate;
            return;
        } catch (const FileSystemError& error) {
            if (error.path() != path_) {
                throw; // the destination failed; another password will not help
            }
            lastError = std::current_exception();
        } catch (...) {
            lastError = std::current_exception();
        }
    }
    std::rethrow_exception(lastError);
}

std::optional<QByteArray> LocalZipExtractor::readEntrySync(const LocalZipEntry& entry)
{
    MemorySink sink(std::min(entry.uncompressedSize, limits_.maxMemoryEntryBytes));
    const EntryResult result = decodeEntry(entry, sink, limits_.maxMemoryEntryBytes);
    if (result.outcome != Outcome::decoded) {
        return std::nullopt;
    }
    return sink.bytes;
}

ZipExtractionReport LocalZipExtractor::extractAllSync(const QString& destination)
{
    return extract(destination, {});
}

ZipExtractionReport LocalZipExtractor::extractAllSyncWithProgress(const QString& destination,
                                                                  const ProgressCallback& onWritten)
{
    return extract(destination, onWritten ? onWritten : ProgressCallback([](int, int) {}));
}

ZipExtractionReport LocalZipExtractor::extract(const QString& destination, const ProgressCallback& onWritten)
{
    QList<LocalZipEntry> sorted = entries_;
    std::stable_sort(sorted.begin(), sorted.end(), [](const LocalZipEntry& a, const LocalZipEntry& b) {
        return a.localHeaderOffset < b.localHeaderOffset;
    });

    ZipExtractionReport report;
    QStringList folders{destination};
    QSet<QString> seen{destination};
    auto addFolder = [&](const QString& folder) {
        if (!seen.contains(folder)) {
            seen.insert(folder);
            folders.append(folder);
        }
    };
    for (const LocalZipEntry& entry : std::as_const(sorted)) {
        if (isUnsafeName(entry.name)) {
            continue;
        }
        if (entry.isDirectory()) {
            addFolder(destination + u'/' + entry.name);
        } else if (const qsizetype slash = entry.name.lastIndexOf(u'/'); slash > 0) {
            addFolder(destination + u'/' + entry.name.left(slash));
        }
    }
    for (const QString& folder : std::as_const(folders)) {
        if (!QDir().mkpath(folder)) {
            throw FileSystemError(QStringLiteral("Cannot create directory"), folder);
        }
    }
    const QString root = QFileInfo(destination).canonicalFilePath();

    const int total = static_cast<int>(
        std::count_if(sorted.begin(), sorted.end(), [](const LocalZipEntry& e) { return !e.isDirectory(); }));
    qint64 budget = limits_.maxArchiveBytes;
    for (const LocalZipEntry& entry : std::as_const(sorted)) {
        if (entry.isDirectory()) {
            continue;
        }
        if (isUnsafeName(entry.name)) {
            report.skipped.append({entry.name, QStringLiteral("path leads outside the destination")});
            continue;
        }
        const QString target = destination + u'/' + entry.name;
        // A link already in the destination must not carry the write elsewhere.
        if (!liesInside(root, QFileInfo(target).absolutePath())) {
            report.skipped.append({entry.name, QStringLiteral("path leads outside the destination")});
            continue;
        }
        if (entry.uncompressedSize > budget) {
            throw UnsupportedError(QStringLiteral("ZIP archive expands beyond the extraction limit"));
        }
        FileSink sink(target);
        EntryResult result;
        try {
            result = decodeEntry(entry, sink, std::min(limits_.maxEntryBytes, budget));
        } catch (...) {
            sink.discard();
            throw;
        }
        if (result.outcome != Outcome::decoded) {
            sink.discard();
            report.skipped.append({entry.name, result.reason});
            continue;
        }
        sink.commit();
        budget -= entry.uncompressedSize;
        ++report.written;
        if (onWritten) {
            onWritten(report.written, total);
        }
    }
    return report;
}

namespace {

std::optional<QString> passwordArgument(const QVariant& value)
{
    return value.isNull() ? std::nullopt : std::optional<QString>(value.toString());
}

QVariant passwordVariant(const std::optional<QString>& password)
{
    return password ? QVariant(*password) : QVariant();
}

} // namespace

void LocalZipExtractor::extractWorker(WorkerPort& port, const QVariant& first)
{
    const QVariantList args = first.toList();
    try {
        LocalZipExtractor extractor(args.value(0).toString(), passwordArgument(args.value(2)));
        extractor.openSync();
        const ZipExtractionReport report = extractor.extractAllSync(args.value(1).toString());
        extractor.close();
        port.send(QVariant::fromValue(report));
    } catch (...) {
        port.send(QVariant::fromValue(ZipWorkerFailure{std::current_exception()}));
    }
}

void LocalZipExtractor::extractWithProgressWorker(WorkerPort& port, const QVariant& first)
{
    const QVariantList args = first.toList();
    try {
        LocalZipExtractor extractor(args.value(0).toString(), passwordArgument(args.value(2)));
        extractor.openSync();
        const ZipExtractionReport report =
            extractor.extractAllSyncWithProgress(args.value(1).toString(), [&port](int done, int total) {
                port.send(QVariantMap{{QStringLiteral("progress"), done}, {QStringLiteral("total"), total}});
            });
        extractor.close();
        port.send(QVariantMap{{QStringLiteral("done"), true}, {QStringLiteral("report"), QVariant::fromValue(report)}});
    } catch (const std::exception& error) {
        port.send(QVariantMap{{QStringLiteral("error"), errorText(error)}});
    } catch (...) {
        port.send(QVariantMap{{QStringLiteral("error"), QStringLiteral("Unknown ZIP error")}});
    }
}

void LocalZipExtractor::validatePasswordWorker(WorkerPort& port, const QVariant& first)
{
    const QVariantList args = first.toList();
    bool valid = false;
    try {
        LocalZipExtractor extractor(args.value(0).toString(), args.value(1).toString());
        extractor.openSync();
        const auto& all = extractor.entries();
        auto test = std::find_if(all.begin(), all.end(),
                                 [](const LocalZipEntry& e) { return !e.isDirectory() && e.isEncrypted(); });
        if (test == all.end()) {
            test = std::find_if(all.begin(), all.end(), [](const LocalZipEntry& e) { return !e.isDirectory(); });
        }
        if (test != all.end()) {
            NullSink sink;
            valid = extractor.decodeEntry(*test, sink, extractor.limits_.maxEntryBytes).outcome == Outcome::decoded;
        }
    } catch (...) {
        valid = false;
    }
    port.send(valid);
}

void LocalZipExtractor::encryptionWorker(WorkerPort& port, const QVariant& first)
{
    try {
        LocalZipExtractor extractor(first.toString());
        extractor.openSync();
        const auto& all = extractor.entries();
        port.send(std::any_of(all.begin(), all.end(), [](const LocalZipEntry& e) { return e.isEncrypted(); }));
    } catch (...) {
        port.send(QVariant::fromValue(ZipWorkerFailure{std::current_exception()}));
    }
}

QCoro::Task<ZipExtractionReport> LocalZipExtractor::extractToDirectory(QString zipPath, QString destination,
                                                                       std::optional<QString> password)
{
    QVariantList arguments{zipPath, destination, passwordVariant(password)};
    const QVariant result = co_await runOnWorker(&LocalZipExtractor::extractWorker, workerName(0), arguments);
    co_return result.value<ZipExtractionReport>();
}

QCoro::Task<ZipExtractionReport> LocalZipExtractor::extractToDirectoryWithProgress(QString zipPath,
                                                                                   QString destination,
                                                                                   ProgressCallback onProgress,
                                                                                   std::optional<QString> password)
{
    QVariantList arguments{zipPath, destination, passwordVariant(password)};
    const QVariant result = co_await runOnWorker(&LocalZipExtractor::extractWithProgressWorker, workerName(1),
                                                 arguments, progressForwarder(std::move(onProgress)));
    co_return reportFromProgressResult(result.toMap());
}

QCoro::Task<bool> LocalZipExtractor::validatePassword(QString zipPath, QString password)
{
    QVariantList arguments{zipPath, password};
    const QVariant result = co_await runOnWorker(&LocalZipExtractor::validatePasswordWorker, workerName(2), arguments);
    co_return result.toBool();
}

QCoro::Task<bool> LocalZipExtractor::hasEncryptedEntries(QString zipPath)
{
    const QVariant result = co_await runOnWorker(&LocalZipExtractor::encryptionWorker, workerName(3), zipPath);
    co_return result.toBool();
}

QString LocalZipExtractor::workerName(int operation)
{
    static const char* const names[] = {"zip-extract", "zip-extract-progress", "zip-password", "zip-encryption"};
    return QString::fromLatin1(names[operation]);
}

std::function<void(const QVariantMap&)> LocalZipExtractor::progressForwarder(ProgressCallback onProgress)
{
    return [onProgress = std::move(onProgress)](const QVariantMap& map) {
        if (onProgress) {
            onProgress(map.value(QStringLiteral("progress")).toInt(), map.value(QStringLiteral("total")).toInt());
        }
    };
}

ZipExtractionReport LocalZipExtractor::reportFromProgressResult(const QVariantMap& map)
{
    if (map.value(QStringLiteral("done")).toBool()) {
        return map.value(QStringLiteral("report")).value<ZipExtractionReport>();
    }
    if (map.contains(QStringLiteral("error"))) {
        throw ZipArchiveException(map.value(QStringLiteral("error")).toString());
    }
    throw ZipArchiveException(QStringLiteral("ZIP worker ended without a result"));
}
