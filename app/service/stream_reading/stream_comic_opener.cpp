/*
 * Turns a book on a server into a reader with its pages listed and its password settled. Opening
 * first drops cached data of an older remote file, then picks a way in by type: a list of images,
 * an EPUB, a Kindle format, a 7z archive downloaded and unpacked on disk, or an archive read in
 * place. Encrypted archives read in place go through unlockStreamComic, while 7z settles its
 * password before unpacking. A failure after the reader is created disposes of it before the error
 * goes on, and a declined or wrong password ends as StreamComicCancelledException.
 */
#include "app/service/stream_reading/stream_comic_opener.h"

#include "app/service/archive/archive_damaged_error.h"
#include "app/service/stream_reading/stream_file_password.h"

#include "app/service/archive/comic_file_sorter.h"
#include "app/service/archive/local_seven_zip_extractor.h"
#include "app/service/cloud/cloud_interface.h"
#include "app/service/password_library_service.h"
#include "app/service/user_notice.h"
#include "app/service/secure_storage_service.h"
#include "app/service/stream_reading/stream_cache_service.h"
#include "app/service/stream_reading/stream_comic_reader_service.h"
#include "app/generated/l10n.h"
#include "app/service/file_password_service.h"
#include "platform/tarvo_error.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// The image list an image-folder comic keeps: an array of {"path", "size"} objects (or of
// paths); none when absent or not of that shape.
std::optional<QList<CloudFileInfo>> streamComicKeptImageList(const QString& file)
{
    QFile in(file);
    // A list over 16 MiB is treated like a missing one, so the caller falls back to the images it
    // was given.
    if (!in.open(QIODevice::ReadOnly) || in.size() > (16LL << 20)) {
        return std::nullopt;
    }
    const QJsonDocument document = QJsonDocument::fromJson(in.readAll());
    // Two shapes are accepted: a bare array, or an object with the array under "images". Text that
    // is not JSON ends as an empty list and so as none.
    const QJsonArray list = document.isArray() ? document.array() : document.object().value(QStringLiteral("images")).toArray();
    if (list.isEmpty()) {
        return std::nullopt;
    }
    QList<CloudFileInfo> files;
    for (const QJsonValue& value : list) {
        CloudFileInfo info;
        if (value.isString()) {
            info.path = value.toString();
        } else if (value.isObject()) {
            info.path = value.toObject().value(QStringLiteral("path")).toString();
            info.size = value.toObject().value(QStringLiteral("size")).toInteger();
        }
        // One entry without a path rejects the whole list, rather than opening a comic with a page
        // silently missing.
        if (info.path.isEmpty()) {
            return std::nullopt;
        }
        info.name = info.path.section(QLatin1Char('/'), -1);
        files.append(info);
    }
    return files;
}

// Candidates for an encrypted book: the kept one, then the library, then the user until a
// password opens it or the user declines.
QCoro::Task<> unlockStreamComic(std::shared_ptr<StreamComicReaderService> source, StreamBook book)
{
    const QString kept = co_await StreamComicOpener::storedPassword(book);
    // A kept password is tested again, since it may no longer fit the file.
    if (!kept.isEmpty() && co_await source->validatePassword(kept)) {
        co_return;
    }
    // The lambda owns a share of the reader, so the reader stays alive while the library tries its
    // candidates.
    PasswordLibraryService::Test test = [source](QString candidate) { return source->validatePassword(candidate); };
    QSet<QString> tried;
    if (!kept.isEmpty()) {
        // Already found wrong above, so it is passed on as tried.
        tried.insert(kept);
    }
    const std::optional<QString> fromLibrary = co_await PasswordLibraryService::findFirstValidPassword(test, tried);
    if (fromLibrary) {
        // Kept for the book, in the keychain only: the synced row never holds it.
        co_await StreamFilePassword::store(book.uniqueId, *fromLibrary);
        co_return;
    }
    // One prompt per open: a wrong answer ends the attempt below instead of asking again.
    const std::optional<QString> typed = co_await FilePasswordService::promptPassword(book.name);
    if (!typed) {
        throw StreamComicCancelledException();
    }
    const bool accepted = co_await source->validatePassword(*typed);
    if (!accepted) {
        // Said once, and the open ends: the next "Start Reading" asks again.
        const QString type = book.type.toLower();
        UserNotice::current().showToast(type == QLatin1String("rar") || type == QLatin1String("cbr")
                                            ? S::texts().rarPasswordOrCorrupt()
                                            : S::texts().passwordWrong());
        throw StreamComicCancelledException();
    }
    // Stored only after the reader accepted it, so a mistyped password does not replace the kept
    // one.
    co_await StreamFilePassword::store(book.uniqueId, *typed);
}

QStringList streamComicLocalImages(const QString& folder)
{
    QStringList paths;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (ComicFileSorter::isImageFile(path)) {
            paths.append(path);
        }
    }
    // The directory iterator promises no order, and the order of this list is what the reader
    // receives. Full paths are compared, so the folder counts as well as the file name.
    std::sort(paths.begin(), paths.end(),
              [](const QString& a, const QString& b) { return ComicFileSorter::naturalCompare(a, b) < 0; });
    return paths;
}

} // namespace

// Size and time in one text: 1048576 bytes changed one second after the epoch gives
// "1048576:1000". With no valid time the second part is 0, and only the size tells two versions
// apart.
QString StreamComicOpener::revisionOf(qint64 size, const QDateTime& modified)
{
    return QString::number(size) + QLatin1Char(':') + QString::number(modified.isValid() ? modified.toMSecsSinceEpoch() : 0);
}

QCoro::Task<QString> StreamComicOpener::storedPassword(StreamBook book)
{
    // Also moves a password an older version left in the row into the keychain.
    const QString kept = co_await StreamFilePassword::load(book);
    co_return kept;
}

QCoro::Task<std::shared_ptr<StreamComicReaderService>> StreamComicOpener::open(Request request)
{
    const QString type = request.book.type.toLower();
    StreamComicReaderService::Options options;
    options.modifiedTime = request.modifiedTime;
    options.hostName = request.hostName;
    // Without a cache or a well-formed id the comic still opens, just uncached; 7z is the
    // exception and throws below.
    const bool cached = request.cache && StreamCacheService::isValidCacheId(request.book.uniqueId);
    const QString revision = revisionOf(request.book.fileSize, request.modifiedTime);
    if (cached && !request.folderImages) {
        // Awaited before the reader gets the cache, so it does not start from data of an older
        // remote file. Image folders skip this step and get no cache options.
        co_await request.cache->prepareBookRevision(request.book.uniqueId, revision);
        options.cacheService = request.cache;
        options.cacheUniqueId = request.book.uniqueId;
        options.cacheRevision = revision;
    }
    auto source = std::make_shared<StreamComicReaderService>(request.cloud, request.book.remotePath, request.book.fileSize,
                                                             options);
    // Set before the init calls, so that progress made during them can be reported.
    source->onProgress = request.onProgress;
    try {
        if (request.folderImages) {
            std::optional<QList<CloudFileInfo>> files;
            if (cached) {
                files = streamComicKeptImageList(request.cache->cacheDirPath() + QLatin1Char('/') + request.book.uniqueId +
                                          QStringLiteral("_images.json"));
            }
            // The kept list, when it can be read, wins over the one in the request.
            source->initCloudImageFolder(files.value_or(*request.folderImages), request.folderPath);
        } else if (type == QLatin1String("epub")) {
            co_await source->initEpub(request.ignoreKindleMagnificationImages);
        } else if (type == QLatin1String("mobi") || type == QLatin1String("azw3") || type == QLatin1String("azw") ||
                   type == QLatin1String("azw4")) {
            co_await source->initMobi();
        } else if (type == QLatin1String("7z") || type == QLatin1String("cb7")) {
            if (!cached) {
                throw UnsupportedError(QStringLiteral("A 7z comic needs the stream cache"));
            }
            // Returns at once when the book is cached, so opening it again costs no transfer.
            const QString file = co_await request.cache->downloadAndCache(request.book.remotePath, request.book.uniqueId, type);
            const QString folder = request.cache->cacheDirPath() + QLatin1Char('/') + request.book.uniqueId;
            // A folder with something in it is reused, with no unpacking and no password question.
            // It cannot belong to an older remote file: prepareBookRevision deletes the folder
            // "id" together with the book when the revision changes.
            if (!QDir(folder).exists() || QDir(folder).isEmpty()) {
                std::optional<QString> password;
                if (co_await LocalSevenZipExtractor::hasEncryptedEntries(file)) {
                    const QString kept = co_await storedPassword(request.book);
                    // Only the kept password and then the user are asked here; the password
                    // library is not searched for 7z.
                    if (!kept.isEmpty() && co_await LocalSevenZipExtractor::validatePassword(file, kept)) {
                        password = kept;
                    } else {
                        const std::optional<QString> typed = co_await FilePasswordService::promptPassword(request.book.name);
                        if (!typed) {
                            throw StreamComicCancelledException();
                        }
                        const bool accepted = co_await LocalSevenZipExtractor::validatePassword(file, *typed);
                        if (!accepted) {
                            UserNotice::current().showToast(S::texts().sevenZipPasswordOrCorrupt());
                            throw StreamComicCancelledException();
                        }
                        password = typed;
                        co_await StreamFilePassword::store(request.book.uniqueId, *typed);
                    }
                }
                // Unpacking starts from a clean path, so an empty folder left there is removed
                // first.
                QDir(folder).removeRecursively();
                co_await LocalSevenZipExtractor::extractToDirectory(file, folder, password);
            }
            source->initLocalImages(streamComicLocalImages(folder), folder);
        } else {
            // Takes every type not named above, so an unknown type is also tried as an archive.
            co_await source->init();
        }
        // Inside the try, so declining the password disposes of the reader like any other failure.
        if (source->hasEncryptedEntries()) {
            co_await unlockStreamComic(source, request.book);
        }
    } catch (...) {
        // The caller has not received the reader yet, so nobody else could dispose of it.
        source->dispose();
        throw;
    }
    if (source->pageCount() == 0) {
        // Asked before dispose, while the reader still has its state. It separates a damaged
        // archive from one that simply holds no images, so the user gets the right message. This
        // check is outside the try and therefore disposes by itself.
        const bool damaged = source->archiveListingDamaged();
        source->dispose();
        if (damaged) {
            throw ArchiveDamagedError(QStringLiteral("its directory does not hold the entries it counts"));
        }
        throw FormatError(QStringLiteral("The comic has no images"));
    }
    co_return source;
}
