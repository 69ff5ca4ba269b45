/*
 * Serves requests from a port in a loop: each message is dispatched by command, and its value or
 * its mapped exception goes back under the request's id. An open request builds the table of
 * contents, the entry list and the decoder, which later read and extract requests use. The byte
 * source outlives single opens, so a second open reuses what it holds. Stop requests are polled
 * between entries, on each decoded chunk and while waiting for a remote range.
 */
#include "app/service/archive/rar_worker.h"

#include "app/service/archive/archive_output_folder.h"
#include "app/service/archive/outside_destination_error.h"
#include "app/service/archive/rar_archive_exception.h"
#include "app/service/archive/rar_header_parser.h"
#include "app/service/archive/rar_quick_open_reader.h"
#include "app/service/archive/rar_range_reply.h"
#include "app/service/archive/rar_resource_check.h"
#include "platform/file_system_error.h"
#include "platform/tarvo_error.h"

#include <QDir>
#include <QFileInfo>

namespace detail {

namespace {


std::optional<QString> optionalText(const QVariant& value)
{
    if (value.isNull() || !value.isValid()) {
        return std::nullopt;
    }
    return value.toString();
}

} // namespace

// Dot segments are dropped, not resolved: "C:\docs\..\a.txt" becomes "docs/a.txt". The result can
// be empty, for example for "..".
QString rarEntryName(const QString& storedName)
{
    QString name = storedName;
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (name.size() >= 2 && name[1] == QLatin1Char(':')) {
        name.remove(0, 2);
    }
    QStringList kept;
    for (const QString& part : name.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part != QLatin1String(".") && part != QLatin1String("..")) {
            kept.append(part);
        }
    }
    return kept.join(QLatin1Char('/'));
}

RarWorker::RarWorker(WorkerPort& port) : port_(port) {}

void RarWorker::run(WorkerPort& port, WorkerMessage)
{
    RarWorker(port).serve();
}

void RarWorker::serve()
{
    port_.send(QVariantList{QStringLiteral("ready")});
    while (std::optional<WorkerMessage> message = port_.receive()) {
        if (message->userType() != QMetaType::QVariantList) {
            // A malformed message has no dependable id to answer under, so this leaves the loop
            // instead of sending an error reply.
            throw StateError(QStringLiteral("Malformed RAR worker message"));
        }
        const QVariantList request = message->toList();
        if (request.size() < 2) {
            throw StateError(QStringLiteral("Malformed RAR worker message"));
        }
        const QVariant id = request[0];
        try {
            QVariant value = handle(request[1].toString(), request);
            port_.send(QVariantList{QStringLiteral("result"), id, std::move(value)});
        } catch (...) {
            port_.send(QVariantList{QStringLiteral("error"), id, QVariant::fromValue(mapped(std::current_exception()))});
        }
        // Both switches belong to an open request. They are cleared after success and failure
        // alike, so that a following read or extract runs without them.
        if (source_) {
            source_->rememberHeaders = false;
            source_->reportIndexProgress = false;
        }
    }
}

QVariant RarWorker::handle(const QString& command, const QVariantList& request)
{
    const QVariant argument = request.value(2);
    if (command == QLatin1String("open")) {
        return QVariant::fromValue(
            open(optionalText(argument), optionalText(request.value(3)), request.value(4).toLongLong()));
    }
    if (command == QLatin1String("read")) {
        return read(argument);
    }
    if (command == QLatin1String("extract")) {
        extract(argument.toString());
    }
    // Reached after an extract, which has no value to return, and also for an unknown command.
    return {};
}

void RarWorker::throwIfStopped() const
{
    if (stopRequested()) {
        throw RarArchiveException(RarError::cancelled);
    }
}

QByteArray RarWorker::fetchRange(qint64 offset, qint64 size)
{
    // Shared ownership lets the receiver still answer after wait() has thrown on a stop request
    // and this frame is gone.
    auto reply = std::make_shared<RarRangeReply>();
    port_.send(QVariantList{QStringLiteral("range"), offset, size, QVariant::fromValue(reply)});
    return reply->wait([this] { return stopRequested(); });
}

QList<RarEntry> RarWorker::open(const std::optional<QString>& password, const std::optional<QString>& path,
                                qint64 length)
{
    // Dropped first, so a failed open leaves nothing open, and read and extract then refuse to
    // run.
    opened_.reset();
    password_ = password.value_or(QString());
    // Created on the first open only; path and length of later requests are ignored. This suits a
    // retry with another password on the same archive.
    if (!source_) {
        source_.emplace(
            path, length, [this](qint64 offset, qint64 size) { return fetchRange(offset, size); },
            [this](int percent) { port_.send(QVariantList{QStringLiteral("indexProgress"), percent}); },
            [this] { return stopRequested(); });
    }
    RarCachedSource& source = *source_;
    source.resetIndexProgress();
    source.rememberHeaders = true;

    const QByteArray head = source.read(0, std::min<qint64>(source.length(), 8));
    int format = 0;
    // The RAR 4 signature is 7 bytes and the RAR 5 one 8, so an archive of exactly 7 bytes can
    // still pass as RAR 4.
    if (head.size() >= 7 && head.left(7) == rar4Signature) {
        format = 4;
    } else if (head.size() == 8 && head == rar5Signature) {
        format = 5;
    } else {
        throw RarArchiveException(RarError::invalidArchive);
    }
    // Done once per source. The flag is set last, so a read that throws here is tried again on the
    // next open.
    if (format == 5 && !quickOpenRead_) {
        // Remembering is switched off while the quick-open data itself is read, and on again for
        // the header walk.
        source.rememberHeaders = false;
        source.seedHeaders(readRarQuickOpenHeaders(source));
        source.rememberHeaders = true;
        quickOpenRead_ = true;
    }
    source.reportIndexProgress = true;

    auto opened = std::make_unique<Opened>();
    RarHeaderParser parser([&source](qint64 offset, qint64 count) { return source.read(offset, count); },
                           source.length());
    opened->toc = parser.readAtStart(format, password_);
    if (opened->toc.headersEncrypted && password_.isEmpty()) {
        throw RarArchiveException(RarError::passwordRequired);
    }
    // Runs before the decoder is built, so read and extract only ever see an archive within the
    // limits.
    checkRarResources(opened->toc, source.length());

    for (qsizetype i = 0; i < opened->toc.files.size(); ++i) {
        const RarFileHeader& file = opened->toc.files[i];
        RarEntry entry;
        // The index is the position in toc.files; read() and writeFile() pass the same number to
        // the decoder.
        entry.index = static_cast<int>(i);
        entry.name = rarEntryName(file.name);
        entry.size = file.unpackedSize;
        entry.packedSize = file.packedSize;
        entry.isDirectory = file.isDirectory;
        entry.isEncrypted = file.encrypted;
        entry.isFile = !file.isDirectory && !file.isSymlink && !file.isHardLink;
        entry.escapesRoot = file.escapesRoot;
        opened->entries.append(entry);
    }
    // The callback refers to the object inside source_, which is never replaced. opened_ is
    // declared after source_ and so is destroyed before it.
    opened->decoder = std::make_unique<RarEntryDecoder>(
        [&source](qint64 offset, qint64 count) { return source.read(offset, count); }, opened->toc);
    // Published only when complete; an exception anywhere above leaves opened_ empty.
    opened_ = std::move(opened);
    port_.send(QVariantList{QStringLiteral("indexProgress"), 100});
    return opened_->entries;
}

QByteArray RarWorker::read(const QVariant& index)
{
    if (!opened_) {
        throw RarArchiveException(RarError::invalidArchive, QStringLiteral("No archive open"));
    }
    bool isNumber = false;
    // toInt reports failure for a missing or non-numeric argument, which is then treated like an
    // index out of range.
    const int at = index.toInt(&isNumber);
    if (!isNumber || at < 0 || at >= opened_->entries.size()) {
        throw RarArchiveException(RarError::invalidArchive, QStringLiteral("No such entry"));
    }
    QByteArray bytes;
    // The size comes from the archive, but checkRarResources has already capped it at 64 MiB.
    bytes.reserve(static_cast<qsizetype>(opened_->entries[at].size));
    opened_->decoder->read(at, password_, [this, &bytes](const char* data, qsizetype size) {
        // Throwing from the chunk callback is how a stop request interrupts the decoding of a
        // large entry.
        throwIfStopped();
        bytes.append(data, size);
    });
    return bytes;
}

void RarWorker::extract(const QString& destination)
{
    ArchiveOutputFolder output(destination);
    if (!opened_) {
        throw RarArchiveException(RarError::invalidArchive, QStringLiteral("No archive open"));
    }
    const int total = static_cast<int>(opened_->entries.size());
    for (int done = 0; done < total; ++done) {
        throwIfStopped();
        const RarEntry& entry = opened_->entries[done];
        // Anything neither file nor directory is a link. The first such entry, or one escaping the
        // root, ends the whole extraction.
        if (entry.escapesRoot || (!entry.isFile && !entry.isDirectory)) {
            throw RarArchiveException(RarError::unsupported, QString::fromLatin1(linkOrEscapeMessage));
        }
        try {
            if (entry.isDirectory) {
                output.makeFolder(entry.name);
            } else {
                writeFile(done, output, entry.name);
            }
        } catch (const OutsideDestinationError&) {
            // A link already in the destination would carry the entry out of it.
            throw RarArchiveException(RarError::unsupported, QString::fromLatin1(linkOrEscapeMessage));
        }
        // Sent after the entry is finished, so the last message of a complete run reads total of
        // total.
        port_.send(QVariantList{QStringLiteral("progress"), done + 1, total});
    }
}

void RarWorker::writeFile(int index, ArchiveOutputFolder& output, const QString& name)
{
    const std::unique_ptr<ArchiveOutputFile> out = output.createFile(name);
    // Entries are written in order, so a solid run is decoded once for the whole extraction.
    const qsizetype last = opened_->entries.size() - 1;
    opened_->decoder->read(
        index, password_,
        [this, &out](const char* data, qsizetype size) {
            throwIfStopped();
            out->write(data, size);
        },
        last);
    // Reached only if the decoder returned without throwing, so a cancelled or damaged entry is
    // never committed.
    out->commit();
}

std::exception_ptr RarWorker::mapped(std::exception_ptr error) const
{
    try {
        std::rethrow_exception(error);
    } catch (const RarArchiveException&) {
        return error;
    } catch (const TarvoError& other) {
        return std::make_exception_ptr(RarArchiveException(RarError::invalidArchive, other.message()));
    } catch (const std::exception& other) {
        return std::make_exception_ptr(RarArchiveException(RarError::invalidArchive, QString::fromUtf8(other.what())));
    } catch (...) {
        return std::make_exception_ptr(RarArchiveException(RarError::invalidArchive));
    }
}

} // namespace detail
