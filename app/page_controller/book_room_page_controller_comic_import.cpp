// The comic imports of BookRoomPageController: archives, EPUB, MOBI and PDF files become
// comic folders documents/book/<id> with an image order file and a JPEG cover.
#include "app/page_controller/book_room_page_controller.h"

#include "app/database_controller/database_controller_local_library_operations.h"
#include "app/generated/l10n.h"
#include "app/main_controller.h"
#include "app/page_controller/import_fingerprint.h"
#include "app/page_controller/library_import_steps.h"
#include "app/service/archive/archive_error_message.h"
#include "app/service/archive/comic_file_sorter.h"
#include "app/service/comic_image_decoder_service.h"
#include "app/service/convert_archive_to_comic.h"
#include "app/service/convert_epub_to_comic.h"
#include "app/service/convert_mobi_to_comic.h"
#include "app/service/convert_pdf_to_comic.h"
#include "app/service/file_password_service.h"
#include "platform/app_paths.h"
#include "platform/controller_registry.h"
#include "platform/diagnostics.h"
#include "platform/file_system_error.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <exception>

using Ops = DatabaseControllerLocalLibraryOperations;
using namespace LibraryImportSteps;

namespace {

const QString kComic = QStringLiteral("Comic");

QString comicFolder(qint64 id)
{
    return AppPaths::documentsDir() + QStringLiteral("/book/") + QString::number(id);
}

// The working folder becomes the comic folder by one rename: both lie in the documents
// folder, so nothing is copied and nothing is left half moved.
void moveIntoLibrary(const QString& workFolder, const QString& target)
{
    QDir().mkpath(QFileInfo(target).absolutePath());
    if (QFileInfo::exists(target)) {
        // No row names this id any more: what lies there is left over from a deleted book.
        QDir(target).removeRecursively();
    }
    if (!QDir().rename(workFolder, target)) {
        throw FileSystemError(QStringLiteral("Cannot move the comic into the library"), target);
    }
}

} // namespace

void BookRoomPageController::showComicProgress(int index, int count, const QString& path, qint64 done,
                                               qint64 total) const
{
    auto* main = ControllerRegistry::instance().tryFind<MainController>();
    if (!main || total <= 0) {
        return;
    }
    const S& texts = S::texts();
    MainController::LoadingOptions options;
    options.fileName = QFileInfo(path).fileName();
    options.progress = std::clamp(double(done) / double(total), 0.0, 1.0);
    main->loadingUpdate(texts.importing(),
                        texts.importingBooks() + QStringLiteral(" （%1/%2）").arg(index).arg(count), options);
}

QCoro::Task<BookRoomPageController::ComicRow> BookRoomPageController::insertComicRow(QString path, QString importKey,
                                                                                    ComicBook book, QString password)
{
    ComicRow row;
    if (book.coverImagePath) {
        QFile file(*book.coverImagePath);
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray bytes = file.readAll();
            row.jpeg = co_await ComicImageDecoderService::toJpgBytes(
                bytes, QStringLiteral("cover:") + importKey + u':' + *book.coverImagePath, *book.coverImagePath);
        }
    }
    const QString color = co_await getColor(row.jpeg.value_or(QByteArray()));
    row.id = co_await Ops::insertData(titleForImport(path, book.title).value_or(book.title), book.author, joinDate(),
                                      book.description, color, kComic, importKey, password);
    if (row.id <= 0) {
        throw StateError(QStringLiteral("Failed to create database record for ") + QFileInfo(path).fileName());
    }
    co_return row;
}

QCoro::Task<> BookRoomPageController::removeFailedComicImport(qint64 bookId)
{
    QDir(comicFolder(bookId)).removeRecursively();
    co_await removeFailedImport(bookId);
}

QCoro::Task<qint64> BookRoomPageController::storeConvertedComic(QString path, QString importKey, ComicBook book,
                                                                QString password, QString workFolder, bool copyPages,
                                                                std::optional<bool> applyMetadataSeries)
{
    const ComicRow row = co_await insertComicRow(path, importKey, book, password);
    std::exception_ptr failure;
    try {
        const QString folder = comicFolder(row.id);
        if (copyPages) {
            if (!QDir().mkpath(folder)) {
                throw FileSystemError(QStringLiteral("Cannot create the comic folder"), folder);
            }
            const QStringList pages = ComicConversionFiles::copyPagesNumbered(book.imagePaths, folder);
            co_await ComicFileSorter::saveImagePathIndex(folder, pages);
        } else {
            moveIntoLibrary(workFolder, folder);
            co_await ComicFileSorter::saveImagePathIndex(folder, book.imagePaths, workFolder);
        }
        if (row.jpeg) {
            writeCover(coverPath(row.id), *row.jpeg);
        }
        if (applyMetadataSeries) {
            co_await applyImportedBookMetadata(row.id, *applyMetadataSeries, book.series, book.seriesIndex, book.tags);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        co_await removeFailedComicImport(row.id);
        std::rethrow_exception(failure);
    }
    const qint64 id = row.id;
    co_return id;
}

QCoro::Task<qint64> BookRoomPageController::importCbzFile(QString importKey, QString path, ComicProgress onProgress,
                                                          bool applyMetadataSeries)
{
    const std::optional<QString> password = co_await FilePasswordService::prepareArchivePasswordForImport(path);
    if (!password) {
        throw FilePasswordCancelledException();
    }
    ArchiveToComicConverter converter;
    std::exception_ptr failure;
    qint64 id = 0;
    try {
        co_await converter.convert(path, *password, onProgress);
        id = co_await storeConvertedComic(path, importKey, converter.comicBook(), *password, converter.extractDir(),
                                          false, applyMetadataSeries);
    } catch (...) {
        failure = std::current_exception();
    }
    // The working folder goes after a failure as well.
    co_await converter.cleanUp();
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return id;
}

QCoro::Task<qint64> BookRoomPageController::importEpubComic(QString path, QString fingerprint, qint64 time,
                                                            ComicProgress onProgress, bool applyMetadataSeries)
{
    EpubToComicConverter converter;
    co_await converter.convert(path, onProgress);
    const qint64 id = co_await storeConvertedComic(path, fingerprint + QString::number(time), converter.comicBook(),
                                                   QString(), converter.outputDir(), false, applyMetadataSeries);
    co_await converter.cleanUp();
    co_return id;
}

QCoro::Task<qint64> BookRoomPageController::importMobiComic(QString path, QString fingerprint, qint64 time,
                                                            ComicProgress onProgress, bool applyMetadataSeries)
{
    MobiToComicConverter converter;
    co_await converter.convert(path, onProgress);
    const qint64 id = co_await storeConvertedComic(path, fingerprint + QString::number(time), converter.comicBook(),
                                                   QString(), converter.extractDir(), true, applyMetadataSeries);
    co_await converter.cleanUp();
    co_return id;
}

QCoro::Task<qint64> BookRoomPageController::importPdfComic(QString path, QString fingerprint, qint64 time,
                                                           ComicProgress onProgress)
{
    const std::optional<QString> password = co_await FilePasswordService::preparePdfPasswordForImport(path);
    if (!password) {
        throw FilePasswordCancelledException();
    }
    PdfToComicConverter converter;
    co_await converter.convert(path, onProgress, *password);
    // No metadata series or tags come with a PDF.
    const qint64 id = co_await storeConvertedComic(path, fingerprint + QString::number(time), converter.comicBook(),
                                                   *password, converter.extractDir(), false, std::nullopt);
    co_return id;
}

QCoro::Task<bool> BookRoomPageController::importOneComic(QString path, QString extensionText, bool applyMetadataSeries,
                                                         QList<qint64>& addedIds, ComicProgress onProgress)
{
    QString reason;
    try {
        const qint64 startedAt = QDateTime::currentMSecsSinceEpoch();
        const QString fingerprint = co_await computeFileFingerprintOnWorker(path);
        const QString importKey = fingerprint + QString::number(startedAt);
        const QString extension = extensionOf(path).toLower();
        static const QStringList archives = {u".cbz"_qs, u".zip"_qs, u".7z"_qs, u".rar"_qs, u".cbr"_qs};
        static const QStringList mobi = {u".mobi"_qs, u".azw3"_qs, u".azw4"_qs};
        qint64 id = 0;
        if (extension == QLatin1String(".epub")) {
            id = co_await importEpubComic(path, fingerprint, startedAt, onProgress, applyMetadataSeries);
        } else if (mobi.contains(extension)) {
            id = co_await importMobiComic(path, fingerprint, startedAt, onProgress, applyMetadataSeries);
        } else if (archives.contains(extension)) {
            id = co_await importCbzFile(importKey, path, onProgress, applyMetadataSeries);
        } else if (extension == QLatin1String(".pdf")) {
            auto* main = ControllerRegistry::instance().find<MainController>();
            const QString method =
                co_await main->getData(QStringLiteral("pdfComicImportMethod"), QStringLiteral("direct"));
            if (method == QLatin1String("extract")) {
                id = co_await importPdfComic(path, fingerprint, startedAt, onProgress);
            } else {
                id = co_await importPdfFile(path, importKey);
            }
        } else {
            co_await logImportFailure(path, QStringLiteral("Unsupported comic format: ") + extensionText);
            co_return false;
        }
        addedIds.append(id);
        co_return true;
    } catch (const std::exception& error) {
        reason = archiveErrorMessage(error);
    }
    co_await logImportFailure(path, reason);
    co_return false;
}

QCoro::Task<BookRoomPageController::ImportResult> BookRoomPageController::importComicFile(
    std::optional<BookImportOptions> options)
{
    co_return co_await runPickerImport(options, true);
}

QCoro::Task<BookRoomPageController::ImportResult> BookRoomPageController::importComicFiles(
    QStringList paths, std::optional<BookImportOptions> options)
{
    NovelRun run{true, false, true, {}};
    run.comics = true;
    co_return co_await runNovelImport(paths, options, run);
}

QCoro::Task<BookRoomPageController::ImportResult> BookRoomPageController::importExternalAsComic(
    QStringList paths, std::function<bool(const QString&)> removeAfter, bool showLoading)
{
    NovelRun run{false, true, showLoading, removeAfter};
    run.comics = true;
    co_return co_await runNovelImport(paths, std::nullopt, run);
}
