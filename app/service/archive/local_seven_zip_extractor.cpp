/*
 * Extracts 7z archives and answers questions about their encryption, with the blocking work done
 * on a one-off worker thread. The static coroutines pack their arguments into a list, and a worker
 * lambda unpacks them by position, opens an extractor of its own and does the job. Results,
 * progress and exceptions travel back as map messages that runSevenZipWorker turns into one
 * awaited future. Within an extractor, openSync must succeed before the database or a folder can
 * be used, and closeSync drops both the file and the parsed database.
 */
#include "app/service/archive/local_seven_zip_extractor.h"

#include "app/service/archive/archive_output_folder.h"
#include "app/service/archive/seven_zip_folder_decoder.h"
#include "app/service/archive/seven_zip_folder_file_writer.h"
#include "app/service/archive/seven_zip_header_parser.h"
#include "app/service/archive/seven_zip_output_path.h"
#include "app/service/archive/seven_zip_password_exception.h"
#include "app/service/archive/seven_zip_progress_reporter.h"
#include "platform/file_system_error.h"
#include "platform/shared_future.h"
#include "platform/tarvo_error.h"
#include "platform/worker_thread.h"

#include <QDir>
#include <QVariantList>
#include <QVariantMap>

#include <algorithm>
#include <exception>

namespace detail {

// An error crossing from the worker with its type intact.
struct SevenZipWorkerError {
    std::exception_ptr error;
};

} // namespace detail

// Lets the exception pointer travel inside a QVariant; it has to stand at global scope, ahead of
// the fromValue and value calls that use the type.
Q_DECLARE_METATYPE(detail::SevenZipWorkerError)

namespace {

// Extraction stops short of filling a disk from a tiny archive.

std::optional<QString> optionalText(const QVariant& value)
{
    // A null variant means no password at all, which is kept apart from a password that is empty.
    // passwordArgument makes the same distinction on the way in.
    if (value.isNull()) {
        return std::nullopt;
    }
    return value.toString();
}

QVariant passwordArgument(const std::optional<QString>& password)
{
    return password ? QVariant(*password) : QVariant();
}

void sendError(WorkerPort& port, std::exception_ptr error)
{
    port.send(QVariantMap{{QStringLiteral("error"), QVariant::fromValue(detail::SevenZipWorkerError{error})},
                          {QStringLiteral("stack"), errorText(error)}});
}

void sendResult(WorkerPort& port, QVariant result = {})
{
    port.send(QVariantMap{{QStringLiteral("done"), true}, {QStringLiteral("result"), std::move(result)}});
}

// Runs work on a one-off worker thread; the work reports through port and every
// failure comes back as the "error" message, so the caller gets the same error.
template <typename Work>
WorkerEntry workerEntry(Work work)
{
    // The first message to the worker is the argument list. Anything thrown, whatever its type, is
    // caught here and sent back instead of leaving the thread's entry function.
    return [work](WorkerPort& port, WorkerMessage first) {
        try {
            sendResult(port, work(port, first.toList()));
        } catch (...) {
            sendError(port, std::current_exception());
        }
    };
}

QCoro::Task<QVariant> runSevenZipWorker(WorkerEntry entry, QString name, QVariantList arguments,
                                        std::function<void(qint64, qint64)> onProgress)
{
    Completer<QVariant> completer;
    std::unique_ptr<WorkerThread> worker = WorkerThread::start(std::move(entry), std::move(name), arguments);
    // Both handlers hold copies of the completer that settle the same future. The first outcome
    // wins, and later messages are ignored.
    QObject::connect(worker.get(), &WorkerThread::messageReceived, worker.get(),
                     [completer, onProgress](const QVariant& message) mutable {
                         if (completer.isCompleted() || message.typeId() != QMetaType::QVariantMap) {
                             return;
                         }
                         const QVariantMap map = message.toMap();
                         if (map.contains(QStringLiteral("progress"))) {
                             if (onProgress) {
                                 onProgress(map.value(QStringLiteral("progress")).toLongLong(),
                                            map.value(QStringLiteral("total")).toLongLong());
                             }
                         } else if (map.value(QStringLiteral("done")).toBool()) {
                             completer.complete(map.value(QStringLiteral("result")));
                         } else if (map.contains(QStringLiteral("error"))) {
                             completer.completeError(
                                 map.value(QStringLiteral("error")).value<detail::SevenZipWorkerError>().error);
                         }
                     });
    // A worker that ends without a result (the thread died) must not leave us waiting.
    QObject::connect(worker.get(), &WorkerThread::finished, worker.get(), [completer]() mutable {
        if (!completer.isCompleted()) {
            completer.completeError(StateError(QStringLiteral("7z worker ended without a result")));
        }
    });
    // The worker is owned by this coroutine, so it stays alive while the result is awaited.
    co_return co_await completer.future();
}

struct ExtractorCloser {
    LocalSevenZipExtractor& extractor;
    // Declared after the extractor in each job, so it closes the archive on return and on a throw,
    // before the extractor itself is destroyed.
    ~ExtractorCloser() { extractor.closeSync(); }
};

} // namespace

// password_ takes a copy and aesKeyCache_ takes the argument by move, so password_ must be
// initialised first; that order follows the member declarations in the class.
LocalSevenZipExtractor::LocalSevenZipExtractor(QString archivePath, std::optional<QString> password)
    : archivePath_(std::move(archivePath)), password_(password), aesKeyCache_(std::move(password))
{
}

LocalSevenZipExtractor::~LocalSevenZipExtractor()
{
    closeSync();
}

void LocalSevenZipExtractor::openSync()
{
    // Closing first makes a second open start from nothing. On failure the catch block closes
    // again, so the extractor is never left with an open file and no database.
    closeSync();
    headerEncrypted_ = false;
    try {
        archiveInput_.emplace(RandomAccessFile::open(archivePath_));
        detail::SevenZipDecodeContext context{*archiveInput_, aesKeyCache_};
        database_ = detail::parseSevenZipArchive(context, headerEncrypted_);
    } catch (...) {
        closeSync();
        throw;
    }
}

// May be called repeatedly or without an open archive. It ends the life of the object that
// database() refers to, so no reference from there may be kept across it.
void LocalSevenZipExtractor::closeSync()
{
    if (archiveInput_) {
        archiveInput_->close();
        archiveInput_.reset();
    }
    database_.reset();
    aesKeyCache_.clear();
}

const detail::SevenZipDatabase& LocalSevenZipExtractor::database() const
{
    if (!database_) {
        throw StateError(QStringLiteral("7z archive is not open"));
    }
    return *database_;
}

// Throws StateError when the archive is not open, before archiveInput_ is dereferenced. The
// password check passes a null sink, as it needs only the outcome of decoding.
void LocalSevenZipExtractor::decodeFolderToSink(qint64 folderIndex, detail::SevenZipChunkSink* sink)
{
    const detail::SevenZipDatabase& db = database();
    detail::SevenZipDecodeContext context{*archiveInput_, aesKeyCache_};
    detail::decodeFolderToSink(context, db, folderIndex, sink);
}

void LocalSevenZipExtractor::extractAll(const QString& outputDirectory, WorkerPort* port)
{
    QDir output(outputDirectory);
    // Hidden and system entries count too. The check stands outside the try block because the
    // failure path deletes the whole directory, which must not happen to files that were there
    // before.
    if (output.exists()
        && !output.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System).isEmpty()) {
        throw FileSystemError(QStringLiteral("7z output directory must be empty"), QString());
    }
    try {
        // Lives only inside the try block, so it is destroyed before the catch block removes the
        // directory.
        ArchiveOutputFolder output(outputDirectory);
        extractFiles(output, port);
    } catch (...) {
        QDir(outputDirectory).removeRecursively();
        throw;
    }
}

// Creates directories and empty files first, then adds up the folder sizes, and only then decodes.
// An archive over the limits is thus refused before any folder is unpacked; what was already
// created is removed by extractAll.
void LocalSevenZipExtractor::extractFiles(ArchiveOutputFolder& output, WorkerPort* port)
{
    const detail::SevenZipDatabase& db = database();
    detail::SevenZipProgressReporter reporter(port, db.totalFileBytes());
    reporter.emitProgress(true);

    for (const detail::SevenZipFileItem& entry : db.files) {
        if (entry.isDirectory) {
            detail::makeSevenZipFolder(output, detail::sevenZipRelativeOutputPath(output, entry.name));
        }
    }

    // groupOrder and groups run in parallel: entry i of one is the folder whose files are in entry
    // i of the other. Grouping lets each folder be decoded once for all its files, in the order
    // the folders first appear.
    std::vector<qint64> groupOrder;
    std::vector<std::vector<const detail::SevenZipFileItem*>> groups;
    for (const detail::SevenZipFileItem& entry : db.files) {
        if (entry.hasStream) {
            // The index is checked against the list before it is used; an entry without a valid
            // one skips this limit.
            if (entry.subStreamIndex && *entry.subStreamIndex >= 0 && *entry.subStreamIndex < qint64(db.subStreams.size()) &&
                db.subStreams[size_t(*entry.subStreamIndex)].size > maxEntryBytes_) {
                throw UnsupportedError(QStringLiteral("7z entry is larger than any comic page: ") + entry.name);
            }
            // Entries without a folder are gathered under -1, which the size sum below leaves out.
            const qint64 folder = entry.folderIndex.value_or(-1);
            auto found = std::find(groupOrder.begin(), groupOrder.end(), folder);
            if (found == groupOrder.end()) {
                groupOrder.push_back(folder);
                groups.emplace_back();
                // push_back may have moved the storage, so the iterator is taken again.
                found = groupOrder.end() - 1;
            }
            // Points into the open database, which therefore has to stay open until the last
            // writer is done.
            groups[size_t(found - groupOrder.begin())].push_back(&entry);
        } else if (!entry.isDirectory) {
            detail::writeEmptySevenZipFile(output, detail::sevenZipRelativeOutputPath(output, entry.name));
            reporter.emitProgress(true);
        }
    }

    qint64 planned = 0;
    for (const qint64 folder : groupOrder) {
        if (folder >= 0 && folder < qint64(db.folders.size())) {
            const qint64 size = db.folders[size_t(folder)].unpackSize();
            // Sizes are those declared for whole folders. With a limit of 100, folders of 60 and
            // 50 are refused at the second, when the sum is 110. The overflow test comes before
            // the comparison so that a wrapped sum is not taken for a small one.
            if (size < 0 || __builtin_add_overflow(planned, size, &planned) || planned > maxBytes_) {
                throw UnsupportedError(QStringLiteral("7z archive is too large to extract"));
            }
        }
    }

    for (size_t i = 0; i < groups.size(); ++i) {
        detail::SevenZipFolderFileWriter writer(db, groups[i], output, reporter);
        decodeFolderToSink(groupOrder[i], &writer);
        // Called only once the folder has decoded without an exception.
        writer.finish();
    }
    reporter.emitProgress(true);
}

QCoro::Task<> LocalSevenZipExtractor::extractToDirectory(QString archivePath, QString outputDirectory,
                                                         std::optional<QString> password, qint64 maxBytes,
                                                         qint64 maxEntryBytes)
{
    // The lambda captures nothing: all it needs comes through the list, so the positions read here
    // must match the order in which arguments is built below.
    auto work = [](WorkerPort&, const QVariantList& arguments) -> QVariant {
        LocalSevenZipExtractor extractor(arguments.value(0).toString(), optionalText(arguments.value(2)));
        ExtractorCloser closer{extractor};
        extractor.setLimits(arguments.value(3).toLongLong(), arguments.value(4).toLongLong());
        extractor.openSync();
        extractor.extractAll(arguments.value(1).toString());
        return {};
    };
    const QVariantList arguments{archivePath, outputDirectory, passwordArgument(password), maxBytes, maxEntryBytes};
    co_await runSevenZipWorker(workerEntry(work), QStringLiteral("7z extract"), arguments, nullptr);
}

QCoro::Task<> LocalSevenZipExtractor::extractToDirectoryWithProgress(
    QString archivePath, QString outputDirectory, std::function<void(qint64, qint64)> onProgress,
    std::optional<QString> password, qint64 maxBytes, qint64 maxEntryBytes)
{
    auto work = [](WorkerPort& port, const QVariantList& arguments) -> QVariant {
        LocalSevenZipExtractor extractor(arguments.value(0).toString(), optionalText(arguments.value(2)));
        ExtractorCloser closer{extractor};
        extractor.setLimits(arguments.value(3).toLongLong(), arguments.value(4).toLongLong());
        extractor.openSync();
        // Handing over the port is what makes this variant report progress; the reporter sends
        // through it, and the messages end up in onProgress.
        extractor.extractAll(arguments.value(1).toString(), &port);
        return {};
    };
    const QVariantList arguments{archivePath, outputDirectory, passwordArgument(password), maxBytes, maxEntryBytes};
    co_await runSevenZipWorker(workerEntry(work), QStringLiteral("7z extract"), arguments, std::move(onProgress));
}

// Opens the archive with the password and decodes every encrypted folder in full, discarding the
// output. Only a password exception means false; other errors reach the caller. An archive with
// nothing encrypted accepts any password.
QCoro::Task<bool> LocalSevenZipExtractor::validatePassword(QString archivePath, QString password)
{
    auto work = [](WorkerPort&, const QVariantList& arguments) -> QVariant {
        LocalSevenZipExtractor extractor(arguments.value(0).toString(), arguments.value(1).toString());
        ExtractorCloser closer{extractor};
        try {
            extractor.openSync();
            const auto& folders = extractor.database().folders;
            for (size_t i = 0; i < folders.size(); ++i) {
                if (folders[i].isEncrypted()) {
                    extractor.decodeFolderToSink(qint64(i), nullptr);
                }
            }
        } catch (const SevenZipPasswordException&) {
            return false;
        }
        return true;
    };
    const QVariantList arguments{archivePath, password};
    const QVariant result =
        co_await runSevenZipWorker(workerEntry(work), QStringLiteral("7z password"), arguments, nullptr);
    co_return result.toBool();
}

QCoro::Task<bool> LocalSevenZipExtractor::hasEncryptedEntries(QString archivePath)
{
    auto work = [](WorkerPort&, const QVariantList& arguments) -> QVariant {
        // Opened without a password on purpose: if that alone raises a password exception, the
        // headers are encrypted and the answer is already true.
        LocalSevenZipExtractor extractor(arguments.value(0).toString());
        ExtractorCloser closer{extractor};
        try {
            extractor.openSync();
        } catch (const SevenZipPasswordException&) {
            return true;
        }
        const auto& folders = extractor.database().folders;
        return extractor.headerEncrypted()
               || std::any_of(folders.begin(), folders.end(), [](const auto& folder) { return folder.isEncrypted(); });
    };
    const QVariantList arguments{archivePath};
    const QVariant result =
        co_await runSevenZipWorker(workerEntry(work), QStringLiteral("7z encryption"), arguments, nullptr);
    co_return result.toBool();
}
