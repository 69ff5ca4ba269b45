// The comic imports of BookRoomPageController: archives, EPUB, MOBI and PDF files become
// comic folders documents/book/<id> with an image order file and a JPEG cover.
#include "app/page_controller/book_room_page_controller.h"

#include "app/database_controller/database_controller_local_library_operations.h"
#include "app/generated/l10n.h"
#include "app/service/main_controller.h"
#include "app/page_controller/import_fingerprint.h"
#include "app/database_controller/library_import_steps.h"
#include "app/service/archive/archive_error_message.h"
#include "app/service/archive/comic_file_sorter.h"
#include "app/service/archive/pool_task.h"
#include "app/service/comic_conversion_files.h"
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

// Stored as the row's "type" for comics unpacked into a folder. A PDF imported as a comic but kept
// whole goes through importPdfFile and gets "pdf" instead.
const QString kComic = QStringLiteral("Comic");

// The folder is named by the row id alone, so book 12 becomes <documents>/book/12, beside
// single-file books such as 12.epub. The path is unknown until the row exists, which is why the
// pages are staged first under a name made from the import key.
QString comicFolder(qint64 id)
{
    return AppPaths::documentsDir() + QStringLiteral("/book/") + QString::number(id);
}

// The pages go into the staging folder with their order file; the working folder lies in
// the documents folder as well, so moving it is one rename and nothing is left half moved.
void stageComicPages(const QString& workFolder, const QStringList& pages, bool copyPages, const QString& staged)
{
    // A folder left from an earlier attempt has to go first: QDir::rename does not replace an
    // existing target.
    removeStagedCopy(staged);
    // The rename below does not create missing parents either, so the staging parent is made here
    // for both branches.
    QDir().mkpath(QFileInfo(staged).absolutePath());
    if (copyPages) {
        if (!QDir().mkpath(staged)) {
            throw FileSystemError(QStringLiteral("Cannot create the comic folder"), staged);
        }
        // The order file is written from the names of the numbered copies, not from the source
        // pages, because it has to describe what lies in the staged folder. The working folder
        // stays untouched in this branch, and its owner still has to remove it.
        const QStringList copies = ComicConversionFiles::copyPagesNumbered(pages, staged);
        ComicFileSorter::saveImagePathIndexSync(staged, copies, std::nullopt);
        return;
    }
    // Relative to the working folder, the order holds in the folder it becomes.
    ComicFileSorter::saveImagePathIndexSync(workFolder, pages, workFolder);
    // The move comes last, with the order file already inside, so the staged folder appears with
    // pages and order together. QDir::rename reports failure by returning false, hence the
    // explicit throw.
    if (!QDir().rename(workFolder, staged)) {
        throw FileSystemError(QStringLiteral("Cannot move the comic into the library"), staged);
    }
}

} // namespace

// Called back by the converters through the progress function that runNovelImport builds, so it
// can run many times for one file. It replaces the plain message of showImportProgress with one
// that carries a fraction.
void BookRoomPageController::showComicProgress(int index, int count, const QString& path, qint64 done,
                                               qint64 total) const
{
    auto* main = ControllerRegistry::instance().tryFind<MainController>();
    // A total of zero or less would make the division below meaningless; the display then stays as
    // it was.
    if (!main || total <= 0) {
        return;
    }
    const S& texts = S::texts();
    MainController::LoadingOptions options;
    options.fileName = QFileInfo(path).fileName();
    // 30 of 120 gives 0.25. The clamp keeps a converter that counts past its total, say 121 of
    // 120, at 1.0.
    options.progress = std::clamp(double(done) / double(total), 0.0, 1.0);
    options.cancelText = texts.cancel();
    // The button just sets the flag. The loop in runNovelImport reads it before starting the next
    // file, so a comic already being stored is finished.
    options.onCancel = [cancelled = importCancelled_] { *cancelled = true; };
    main->loadingUpdate(texts.importing(),
                        texts.importingBooks() + QStringLiteral(" （%1/%2）").arg(index).arg(count), options);
}

// Prepares all that the database row needs without writing anything. The cover stays in memory as
// row.jpeg because its path depends on an id that does not exist yet.
QCoro::Task<BookRoomPageController::ComicRow> BookRoomPageController::prepareComicRow(QString path, QString importKey,
                                                                                     ComicBook book)
{
    ComicRow row;
    if (book.coverImagePath) {
        QFile file(*book.coverImagePath);
        // A cover over this is no picture worth reading whole for a thumbnail.
        constexpr qint64 maxCoverBytes = qint64(64) << 20;
        // The size is checked before any byte is read; the limit is 64 * 1,048,576 = 67,108,864
        // bytes. A cover that is larger or cannot be opened leaves row.jpeg empty, and the comic
        // goes on without one.
        if (file.size() <= maxCoverBytes && file.open(QIODevice::ReadOnly)) {
            const QByteArray bytes = file.readAll();
            row.jpeg = co_await ComicImageDecoderService::toJpgBytes(
                bytes, QStringLiteral("cover:") + importKey + u':' + *book.coverImagePath, *book.coverImagePath);
        }
    }
    // Without a cover getColor receives an empty array, so the row still gets the colour it
    // returns for that case.
    const QString color = co_await getColor(row.jpeg.value_or(QByteArray()));
    // "md5" holds the import key, which is the fingerprint followed by the start time in
    // milliseconds. It is therefore no plain digest of the file, and importing the same file later
    // gives another value.
    row.values = SqlValues{
        {QStringLiteral("name"), titleForImport(path, book.title).value_or(book.title)},
        {QStringLiteral("author"), book.author},
        {QStringLiteral("joinTime"), joinDate()},
        {QStringLiteral("describe"), book.description},
        {QStringLiteral("themeColor"), color},
        {QStringLiteral("type"), kComic},
        {QStringLiteral("md5"), importKey},
        // Comics are stored unpacked and never opened with their password again; the
        // library keeps none (the import told the user so).
        {QStringLiteral("filePassword"), QString()},
        {QStringLiteral("wordCount"), QVariant()},
    };
    co_return row;
}

// Undoes a comic whose row already exists. The folder is removed here because removeFailedImport
// handles just the row and the cover.
QCoro::Task<> BookRoomPageController::removeFailedComicImport(qint64 bookId)
{
    QDir(comicFolder(bookId)).removeRecursively();
    co_await removeFailedImport(bookId);
}

// The common last stage of the converted formats: stage the pages, insert the row while moving
// them into place, then add cover and metadata. With copyPages false the working folder itself is
// moved away, so the caller must not expect its pages afterwards; with true it remains. On failure
// the steps done so far are undone and the first error is rethrown.
QCoro::Task<qint64> BookRoomPageController::storeConvertedComic(QString path, QString importKey, ComicBook book,
                                                                QString workFolder, bool copyPages,
                                                                std::optional<bool> applyMetadataSeries)
{
    const ComicRow row = co_await prepareComicRow(path, importKey, book);
    const QString staged = stagedCopyPath(importKey, QStringLiteral("comic"));
    std::exception_ptr failure;
    try {
        // Copying or moving many pages is blocking disk work, so it runs on the pool while this
        // coroutine waits.
        co_await runOnPool(&stageComicPages, workFolder, book.imagePaths, copyPages, staged);
    } catch (...) {
        failure = std::current_exception();
    }
    // No row has been inserted at this point, so dropping the staged folder is the whole undo.
    if (failure) {
        removeStagedCopy(staged);
        std::rethrow_exception(failure);
    }
    // The final folder can be named only once the insert has produced an id, so the path is passed
    // as a function of it.
    const std::function<QString(qint64)> targetFor = [](qint64 id) { return comicFolder(id); };
    const qint64 id = co_await insertRowWithStagedCopy(row.values, staged, targetFor);
    try {
        // From here on the row and its folder exist, and an error needs the full undo below. That
        // includes a cover that cannot be written, which fails the comic, while importCommonFile
        // and importPdfFile carry on without one.
        if (row.jpeg) {
            writeCover(coverPath(id), *row.jpeg);
        }
        // Three states: no value skips series and tags altogether, false still lets tags through
        // but drops the file's series, and true allows both, subject to the user's settings.
        if (applyMetadataSeries) {
            co_await applyImportedBookMetadata(id, *applyMetadataSeries, book.series, book.seriesIndex, book.tags);
        }
    } catch (...) {
        // C++ does not allow co_await inside a catch block, so the exception is kept and the
        // awaited clean-up runs after it.
        failure = std::current_exception();
    }
    if (failure) {
        co_await removeFailedComicImport(id);
        std::rethrow_exception(failure);
    }
    co_return id;
}

// Receives the finished import key, while the other converters' methods build the same key from
// fingerprint and time.
QCoro::Task<qint64> BookRoomPageController::importCbzFile(QString importKey, QString path, ComicProgress onProgress,
                                                          bool applyMetadataSeries)
{
    const std::optional<QString> password = co_await FilePasswordService::prepareArchivePasswordForImport(path);
    // No value means the password question was given up. The exception ends in importOneComic,
    // which logs it and reports the file as not imported.
    if (!password) {
        throw FilePasswordCancelledException();
    }
    ArchiveToComicConverter converter;
    std::exception_ptr failure;
    qint64 id = 0;
    try {
        // The conversion has to finish before comicBook() and extractDir() are read, since both
        // describe its result.
        co_await converter.convert(path, *password, onProgress);
        id = co_await storeConvertedComic(path, importKey, converter.comicBook(), converter.extractDir(), false,
                                          applyMetadataSeries);
    } catch (...) {
        failure = std::current_exception();
    }
    // The working folder goes after a failure as well.
    co_await converter.cleanUp();
    // Rethrown only now because the clean-up above has to be awaited, which a handler cannot do.
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return id;
}

// Joins fingerprint and time into the import key: "ab12" and 1700000000000 give
// "ab121700000000000", the same text importOneComic forms for archives.
QCoro::Task<qint64> BookRoomPageController::importEpubComic(QString path, QString fingerprint, qint64 time,
                                                            ComicProgress onProgress, bool applyMetadataSeries)
{
    EpubToComicConverter converter;
    co_await converter.convert(path, onProgress);
    const QString importKey = fingerprint + QString::number(time);
    const qint64 id = co_await storeConvertedComic(path, importKey, converter.comicBook(), converter.outputDir(), false,
                                                   applyMetadataSeries);
    co_await converter.cleanUp();
    co_return id;
}

QCoro::Task<qint64> BookRoomPageController::importMobiComic(QString path, QString fingerprint, qint64 time,
                                                            ComicProgress onProgress, bool applyMetadataSeries)
{
    MobiToComicConverter converter;
    co_await converter.convert(path, onProgress);
    const QString importKey = fingerprint + QString::number(time);
    // Passing true makes stageComicPages copy the pages, so the extraction folder is still there
    // afterwards. The clean-up must follow the store, because the copies are read from that
    // folder.
    const qint64 id = co_await storeConvertedComic(path, importKey, converter.comicBook(), converter.extractDir(), true,
                                                   applyMetadataSeries);
    co_await converter.cleanUp();
    co_return id;
}

// Reached only when the import method setting is "extract". The password is settled before the
// converter is created, so giving up the question leaves no working folder.
QCoro::Task<qint64> BookRoomPageController::importPdfComic(QString path, QString fingerprint, qint64 time,
                                                           ComicProgress onProgress)
{
    const std::optional<QString> password = co_await FilePasswordService::preparePdfPasswordForImport(path);
    if (!password) {
        throw FilePasswordCancelledException();
    }
    PdfToComicConverter converter;
    co_await converter.convert(path, onProgress, *password);
    const QString importKey = fingerprint + QString::number(time);
    // No metadata series or tags come with a PDF.
    const qint64 id = co_await storeConvertedComic(path, importKey, converter.comicBook(), converter.extractDir(), false,
                                                   std::nullopt);
    co_return id;
}

// Picks the reader by extension and turns a failure into a log entry plus false, so one bad file
// does not end the run. An id enters addedIds only after its import has completed; series, tags
// and clean-up in runNovelImport rely on that.
QCoro::Task<bool> BookRoomPageController::importOneComic(QString path, QString extensionText, bool applyMetadataSeries,
                                                         QList<qint64>& addedIds, ComicProgress onProgress)
{
    QString reason;
    try {
        // Taken once and passed on, so whichever branch runs, the key carries the same start time.
        const qint64 startedAt = QDateTime::currentMSecsSinceEpoch();
        const QString fingerprint = co_await computeFileFingerprintOnWorker(path);
        const QString importKey = fingerprint + QString::number(startedAt);
        // Lower-cased here because extensionText may keep the file's own case; that text is used
        // just for the log message.
        const QString extension = extensionOf(path).toLower();
        // Which reader opens an archive is decided by its signature, past these names.
        static const QStringList archives = {u".cbz"_qs, u".zip"_qs, u".7z"_qs, u".cb7"_qs, u".rar"_qs, u".cbr"_qs};
        // Narrower than the novel import, which also takes .azw and .azw2; here those end as
        // unsupported.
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
            // Any value but "extract", including the default "direct", stores the PDF unchanged as
            // a single book file.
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
        // Only the text is taken in the handler; the log is awaited after it, as co_await is not
        // allowed here.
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
    // The empty removeAfter means files chosen by the user stay where they are. Setting comics
    // sends each one to importOneComic in the shared loop.
    NovelRun run{true, false, true, {}};
    run.comics = true;
    co_return co_await runNovelImport(paths, options, run);
}

QCoro::Task<BookRoomPageController::ImportResult> BookRoomPageController::importExternalAsComic(
    QStringList paths, std::function<bool(const QString&)> removeAfter, bool showLoading)
{
    // No options are passed on, so no series chosen in the sheet can override the one a file
    // names. removeAfter decides which handed-in copies are deleted.
    NovelRun run{false, true, showLoading, removeAfter};
    run.comics = true;
    co_return co_await runNovelImport(paths, std::nullopt, run);
}
