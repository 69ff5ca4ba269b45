#include "app/service/archive/local_zip_extractor.h"

#include "app/service/archive/archive_output_folder.h"
#include "app/service/archive/outside_destination_error.h"
#include "app/service/archive/zip_bytes.h"
#include "app/service/archive/zip_entry_decoder.h"
#include "app/service/archive/zip_local_header_normalizer.h"
#include "app/service/archive/zip_password_candidates.h"

#include "platform/file_system_error.h"
#include "platform/shared_future.h"
#include "platform/worker_thread.h"
#include "reader_core/src/zip/zip_central_directory.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <cstdio>

namespace {

// Bytes thrown away after counting, for a password test.
class NullSink : public ZipEntrySink {
public:
    void reset() override {}
    void write(const char*, qsizetype) override {}
};

// Extracted entries go through a part file beside their target.
class FileSink : public ZipEntrySink {
public:
    explicit FileSink(std::unique_ptr<ArchiveOutputFile> file) : file_(std::move(file)) {}

    void reset() override { file_->restart(); }
    void write(const char* data, qsizetype size) override { file_->write(data, size); }
    void commit() { file_->commit(); }

private:
    std::unique_ptr<ArchiveOutputFile> file_;
};

// A name that would lead outside the destination: absolute, a ".." segment, or a NUL.
bool isUnsafeName(const QString& name)
{
    if (name.startsWith(u'/') || name.contains(QChar(0))) {
        return true;
    }
    const auto segments = QStringView(name).split(u'/');
    return std::any_of(segments.begin(), segments.end(), [](QStringView s) { return s == u".."; });
}

const QString outsideReason = QStringLiteral("path leads outside the destination");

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

ZipExtractionLimits ZipExtractionLimits::comicPages(qint64 remaining)
{
    ZipExtractionLimits limits;
    limits.maxEntryBytes = qint64(512) << 20;
    limits.maxArchiveBytes = std::max<qint64>(remaining, 0);
    limits.maxEntryRatio = 100;
    limits.ratioFloorBytes = qint64(32) << 20;
    return limits;
}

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
    entries_ = ZipCentralDirectory::read(*raf_, path_, limits_.maxCentralDirectoryBytes).entries;
}

LocalZipExtractor::EntryResult LocalZipExtractor::decodeEntry(const ZipEntry& entry, ZipEntrySink& sink,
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
    if (entry.compressedSize > entry.roomEnd - dataOffset) {
        return {Outcome::damaged, QStringLiteral("overlaps another entry")};
    }
    if (entry.uncompressedSize < 0 || entry.uncompressedSize > sizeLimit) {
        return {Outcome::refused, QStringLiteral("larger than the extraction limit")};
    }
    if (limits_.maxEntryRatio > 0 && entry.uncompressedSize > limits_.ratioFloorBytes &&
        entry.uncompressedSize / limits_.maxEntryRatio > entry.compressedSize) {
        return {Outcome::refused, QStringLiteral("compressed further than any picture")};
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

void LocalZipExtractor::decodeEncryptedEntry(const ZipEntry& entry, const QByteArray& header,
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

std::optional<QByteArray> LocalZipExtractor::readEntrySync(const ZipEntry& entry)
{
    ZipMemorySink sink(std::min(entry.uncompressedSize, limits_.maxMemoryEntryBytes));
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
    QList<ZipEntry> sorted = entries_;
    std::stable_sort(sorted.begin(), sorted.end(), [](const ZipEntry& a, const ZipEntry& b) {
        return a.localHeaderOffset < b.localHeaderOffset;
    });

    ZipExtractionReport report;
    ArchiveOutputFolder output(destination);
    // One entry that cannot be placed is reported; the others still go on.
    auto place = [&report](const ZipEntry& entry, const auto& work) {
        if (isUnsafeName(entry.name)) {
            report.skipped.append({entry.name, outsideReason});
            return false;
        }
        try {
            work();
            return true;
        } catch (const OutsideDestinationError&) {
            report.skipped.append({entry.name, outsideReason});
        } catch (const FileSystemError& error) {
            report.skipped.append({entry.name, errorText(error)});
        }
        return false;
    };
    for (const ZipEntry& entry : std::as_const(sorted)) {
        if (entry.isDirectory()) {
            place(entry, [&] { output.makeFolder(entry.name); });
        }
    }

    const int total = static_cast<int>(
        std::count_if(sorted.begin(), sorted.end(), [](const ZipEntry& e) { return !e.isDirectory(); }));
    qint64 budget = limits_.maxArchiveBytes;
    for (const ZipEntry& entry : std::as_const(sorted)) {
        if (entry.isDirectory()) {
            continue;
        }
        if (entry.uncompressedSize > budget) {
            throw ZipBudgetExceeded();
        }
        if (entry.uncompressedSize > output.freeBytes()) {
            report.skipped.append({entry.name, QStringLiteral("not enough free disk space"), true});
            continue;
        }
        place(entry, [&] {
            FileSink sink(output.createFile(entry.name));
            const EntryResult result =
                decodeEntry(entry, sink, std::min({limits_.maxEntryBytes, budget, output.freeBytes()}));
            if (result.outcome != Outcome::decoded) {
                report.skipped.append({entry.name, result.reason, result.outcome == Outcome::refused});
                return;
            }
            sink.commit();
            budget -= entry.uncompressedSize;
            report.bytesWritten += entry.uncompressedSize;
            ++report.written;
            if (onWritten) {
                onWritten(report.written, total);
            }
        });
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
        LocalZipExtractor extractor(args.value(0).toString(), passwordArgument(args.value(2)),
                                    args.value(3).value<ZipExtractionLimits>());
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
        LocalZipExtractor extractor(args.value(0).toString(), passwordArgument(args.value(2)),
                                    args.value(3).value<ZipExtractionLimits>());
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
                                 [](const ZipEntry& e) { return !e.isDirectory() && e.isEncrypted(); });
        if (test == all.end()) {
            test = std::find_if(all.begin(), all.end(), [](const ZipEntry& e) { return !e.isDirectory(); });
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
        port.send(std::any_of(all.begin(), all.end(), [](const ZipEntry& e) { return e.isEncrypted(); }));
    } catch (...) {
        port.send(QVariant::fromValue(ZipWorkerFailure{std::current_exception()}));
    }
}

QCoro::Task<ZipExtractionReport> LocalZipExtractor::extractToDirectory(QString zipPath, QString destination,
                                                                       std::optional<QString> password,
                                                                       ZipExtractionLimits limits)
{
    QVariantList arguments{zipPath, destination, passwordVariant(password), QVariant::fromValue(limits)};
    const QVariant result = co_await runOnWorker(&LocalZipExtractor::extractWorker, workerName(0), arguments);
    co_return result.value<ZipExtractionReport>();
}

QCoro::Task<ZipExtractionReport> LocalZipExtractor::extractToDirectoryWithProgress(QString zipPath,
                                                                                   QString destination,
                                                                                   ProgressCallback onProgress,
                                                                                   std::optional<QString> password,
                                                                                   ZipExtractionLimits limits)
{
    QVariantList arguments{zipPath, destination, passwordVariant(password), QVariant::fromValue(limits)};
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
