// The imports of BookRoomPageController: the import run, the common step of the novel
// formats, TXT and PDF books, and files handed in from outside.
#include "app/page_controller/book_room_page_controller.h"

#include "app/database_controller/database_controller.h"
#include "app/database_controller/database_controller_local_library_operations.h"
#include "app/database_controller/sqlite_transaction.h"
#include "app/database_controller/sub_series_operations.h"
#include "app/generated/l10n.h"
#include "app/service/main_controller.h"
#include "app/page_controller/import_fingerprint.h"
#include "app/database_controller/library_import_steps.h"
#include "app/service/archive/archive_error_message.h"
#include "app/service/archive/pool_task.h"
#include "app/service/comic_image_decoder_service.h"
#include "app/service/file_password_service.h"
#include "app/service/import_log_service.h"
#include "app/service/pdf/pdf_cover_renderer.h"
#include "app/service/recognition_regex_service.h"
#include "app/service/reader_book_route.h"
#include "app/service/shared_files_inbox.h"
#include "app/service/user_notice.h"
#include "platform/app_paths.h"
#include "platform/controller_registry.h"
#include "platform/diagnostics.h"
#include "platform/file_system_error.h"
#include "platform/page_navigator.h"
#include "platform/tarvo_error.h"
#include "reader_core/src/metadata/book_title_policy.h"
#include "reader_core/src/metadata/native_book_metadata_service.h"
#include "reader_core/src/txt/txt_publication.h"
#include "reader_core/src/txt/txt_recognition_rule.h"

#include <QBuffer>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QStandardPaths>

#include <exception>

using Ops = DatabaseControllerLocalLibraryOperations;
using namespace LibraryImportSteps;

namespace {

// What the comic import reads as an archive of pages.
const QStringList& comicArchives()
{
    // These match the archive extensions importOneComic accepts. A format added there but not here
    // would be reported as unsupported when picked as a novel, without the hint to import it as a
    // comic.
    static const QStringList archives = {QStringLiteral(".cbz"), QStringLiteral(".zip"), QStringLiteral(".7z"),
                                         QStringLiteral(".cb7"), QStringLiteral(".rar"), QStringLiteral(".cbr")};
    return archives;
}

// The type comes without a dot: id 12 and "epub" give <documents>/book/12.epub. The clean-up after
// a failure rebuilds the path from the same two values, so the type must be the one stored in the
// row.
QString documentsBookPath(qint64 id, const QString& type)
{
    return AppPaths::documentsDir() + QStringLiteral("/book/") + QString::number(id) + u'.' + type;
}

// A copy cut short (a crash, a full disk) leaves only a ".part" file, which start-up removes.
QString stagedBookPath(const QString& importKey, const QString& type)
{
    return stagedCopyPath(importKey, type);
}

// Blocking disk work, run on the pool by insertBookWithFile. It leaves either a complete staged
// copy or an exception.
void stageBookFile(const QString& source, const QString& staged)
{
    QDir().mkpath(QFileInfo(staged).absolutePath());
    // QFile::copy refuses to overwrite, so a leftover of the same name would make the copy fail.
    QFile::remove(staged);
    // The copy reports failure by returning false; a partial target is removed before that becomes
    // an exception.
    if (!QFile::copy(source, staged)) {
        QFile::remove(staged);
        throw FileSystemError(QStringLiteral("Cannot copy the book file"), staged);
    }
}

// The file is copied first; the row and the move into place then commit together.
// The arguments are the caller's named locals, awaited at once: g++ 12 destroys the
// by-value temporaries of such a call twice.
QCoro::Task<qint64> insertBookWithFile(const SqlValues& values, const QString& source, const QString& type,
                                       const QString& importKey)
{
    const QString staged = stagedBookPath(importKey, type);
    co_await runOnPool(&stageBookFile, source, staged);
    // The type is captured by value because the function is called later, once the insert knows
    // the new id.
    const std::function<QString(qint64)> targetFor = [type](qint64 id) { return documentsBookPath(id, type); };
    const qint64 id = co_await insertRowWithStagedCopy(values, staged, targetFor);
    co_return id;
}

// The row shape shared by the single-file formats. PDF passes empty author and description, since
// it brings only a title.
SqlValues bookRowValues(const QString& name, const QString& author, const QString& description, const QString& color,
                        const QString& type, const QString& importKey)
{
    return SqlValues{
        {QStringLiteral("name"), name},
        {QStringLiteral("author"), author},
        {QStringLiteral("joinTime"), joinDate()},
        {QStringLiteral("describe"), description},
        {QStringLiteral("themeColor"), color},
        {QStringLiteral("type"), type},
        {QStringLiteral("md5"), importKey},
        {QStringLiteral("wordCount"), QVariant()},
    };
}

// A cover is not worth the book: one that cannot be written (a full disk) is left out.
void writeCoverIfPossible(qint64 id, const std::optional<QByteArray>& jpeg)
{
    // No cover is a normal case, as with a book file that has none, and is not logged.
    if (!jpeg) {
        return;
    }
    // Errors stop here, so the callers continue with a stored book that merely lacks its picture.
    try {
        writeCover(coverPath(id), *jpeg);
    } catch (const std::exception& error) {
        debugLog(QStringLiteral("library"), QStringLiteral("No cover for book %1: %2").arg(id).arg(errorText(error)));
    }
}

// Settings arrive as text, and only the exact lower-case "true" counts; "True", "1" and an empty
// value are all false.
bool flag(const QString& value)
{
    return value == QLatin1String("true");
}

} // namespace

// ---- shared steps ---------------------------------------------------------------------

std::optional<QString> BookRoomPageController::titleForImport(const QString& path,
                                                              const std::optional<QString>& metadataTitle) const
{
    // Without a main controller the file name preference counts as off. Callers fall back to the
    // metadata title when the policy returns nothing.
    auto* main = ControllerRegistry::instance().tryFind<MainController>();
    return BookTitlePolicy::forImport(path, metadataTitle, main && main->useFilenameAsBookTitle());
}

// Shown before each file is begun, with counting from 1: the second of five appears as （2/5）. No
// fraction is set, since nothing of the file has been done yet; comics replace this message as
// their progress comes in.
void BookRoomPageController::showImportProgress(int index, int count, const QString& path) const
{
    auto* main = ControllerRegistry::instance().tryFind<MainController>();
    if (!main) {
        return;
    }
    const S& texts = S::texts();
    MainController::LoadingOptions options;
    options.fileName = QFileInfo(path).fileName();
    options.cancelText = texts.cancel();
    // The flag is captured by value as a shared pointer. runNovelImport puts a new flag into
    // importCancelled_ at each start, so this button stays tied to the run it was shown for.
    options.onCancel = [cancelled = importCancelled_] { *cancelled = true; };
    main->loadingUpdate(texts.importing(),
                        texts.importingBooks() + QStringLiteral(" （%1/%2）").arg(index).arg(count), options);
}

// Does not pass on a standard exception from the log itself, because it is called inside the
// import loop and one unwritable entry would otherwise end the run.
QCoro::Task<> BookRoomPageController::logImportFailure(QString path, QString reason)
{
    try {
        // shownNames_ holds a sender's file name while importFromLanFile runs. Other paths have no
        // entry and fall back to their own file name.
        co_await ImportLogService::instance().addLog(shownNames_.value(path, QFileInfo(path).fileName()), reason);
    } catch (const std::exception& error) {
        // The run goes on; the failure is still counted, and what the log could not
        // keep (a full disk) is said at once.
        const QString text = errorText(error);
        debugLog(QStringLiteral("Cannot write the import log: ") + text);
        UserNotice::current().showToast(shownNames_.value(path, QFileInfo(path).fileName()) + QStringLiteral(": ") + reason);
    }
}

// Narrows what the file offers down to what the user wants before storing it. Three settings and
// the caller's flag each remove something; nothing here adds to the metadata.
QCoro::Task<> BookRoomPageController::applyImportedBookMetadata(qint64 bookId, bool applyMetadataSeries,
                                                                std::optional<QString> seriesName,
                                                                std::optional<double> seriesIndex, QStringList tags)
{
    auto* main = ControllerRegistry::instance().find<MainController>();
    // All three settings default to "false", so a user who has changed nothing gets neither series
    // nor tags from files.
    const bool readSeries = flag(co_await main->getData(QStringLiteral("readMetadataSeriesOnImport"), QStringLiteral("false")));
    const bool readOrder =
        flag(co_await main->getData(QStringLiteral("readMetadataSeriesOrderOnImport"), QStringLiteral("false")));
    const bool readTags = flag(co_await main->getData(QStringLiteral("readMetadataTagsOnImport"), QStringLiteral("false")));
    // The caller's flag is false when the import sheet already chose a series, and the file's own
    // series then gives way. Tags do not depend on that flag.
    if (!readSeries || !applyMetadataSeries) {
        seriesName.reset();
    }
    // Must follow the step above, since it tests the series after it may have been dropped: a
    // position without a series has no meaning. Series "Saga" with index 2 and the order setting
    // off is stored as "Saga" without a position.
    if (!seriesName || !readOrder) {
        seriesIndex.reset();
    }
    if (!readTags) {
        tags.clear();
    }
    co_await Ops::applyBookMetadataAssociations(bookId, main->privacyModeActive(), seriesIndex, seriesName, tags);
}

// Shared by the novel and comic clean-up. The book's file or folder is left to the caller, because
// its path differs between the two.
QCoro::Task<> BookRoomPageController::removeFailedImport(qint64 bookId)
{
    try {
        co_await Ops::deleteBook(bookId);
    } catch (const std::exception& error) {
        // Logged and not rethrown, so the caller can still report the error that made the import
        // fail, and the cover below is removed in either case.
        debugLog(QStringLiteral("Cannot remove the row of a failed import: ") + errorText(error));
    }
    QFile::remove(coverPath(bookId));
}

QCoro::Task<BookRoomPageController::CommonImportResult> BookRoomPageController::importCommonFile(QString importKey,
                                                                                                 QString path,
                                                                                                 bool applyMetadataSeries)
{
    // Drops the dot and the case, so ".EPUB" becomes "epub". This value is the row's type as well
    // as the extension of the stored file.
    const QString type = extensionOf(path).mid(1).toLower();
    // The metadata is parsed before anything is written, so an exception from the parser leaves no
    // row and no copy behind.
    const NativeBookMetadata metadata = co_await NativeBookMetadataService::parseFile(path);
    std::optional<QByteArray> jpeg;
    // Without cover bytes jpeg stays empty; getColor then gets an empty array and
    // writeCoverIfPossible does nothing.
    if (metadata.coverBytes) {
        jpeg = co_await ComicImageDecoderService::toJpgBytes(*metadata.coverBytes,
                                                             QStringLiteral("cover_common:") + importKey);
    }
    const QString color = co_await getColor(jpeg.value_or(QByteArray()));
    const QString name = titleForImport(path, metadata.title).value_or(metadata.title);
    const SqlValues values = bookRowValues(name, metadata.author, metadata.description, color, type, importKey);
    const qint64 id = co_await insertBookWithFile(values, path, type, importKey);
    // Needs the new id for its path, and cannot fail the import over a standard exception.
    writeCoverIfPossible(id, jpeg);
    // The series and tags come once the book is whole: a failed copy leaves no series behind.
    std::exception_ptr failure;
    try {
        co_await applyImportedBookMetadata(id, applyMetadataSeries, metadata.series, metadata.seriesIndex, metadata.tags);
    } catch (...) {
        // Kept for later, because the undo below uses co_await, which C++ forbids in a handler.
        failure = std::current_exception();
    }
    if (failure) {
        // The row, the cover and then the file are removed before the original error goes on to
        // importOneNovel, which logs it.
        co_await removeFailedImport(id);
        // Removed separately because removeFailedImport gets only the id and cannot tell the
        // file's extension.
        QFile::remove(documentsBookPath(id, type));
        std::rethrow_exception(failure);
    }
    co_return CommonImportResult{id, documentsBookPath(id, type)};
}

// Opens the text as a publication just to read its title, authors and description, then stores the
// source file itself unchanged. It takes no series flag, and applies neither series nor tags.
QCoro::Task<BookRoomPageController::CommonImportResult> BookRoomPageController::importTxtFile(QString importKey,
                                                                                              QString path)
{
    const RecognitionRegexService recognition;
    // The recognition rules are an argument of open, so they have to be loaded first.
    const std::vector<TxtRecognitionRule> rules = co_await recognition.loadNativeRules();
    std::shared_ptr<TxtPublication> publication = co_await TxtPublication::open(path, rules);
    std::exception_ptr failure;
    CommonImportResult result;
    try {
        // A reference into the publication, which is why the row values are built before close()
        // is called further down.
        const PublicationMetadata& metadata = publication->metadata();
        // A text file brings no cover, so getColor is given an empty array.
        const QString color = co_await getColor(QByteArray());
        const QString name = titleForImport(path, metadata.title).value_or(metadata.title);
        const QString txt = QStringLiteral("txt");
        const SqlValues values =
            bookRowValues(name, metadata.authors.join(QStringLiteral(", ")), metadata.description, color, txt, importKey);
        const qint64 id = co_await insertBookWithFile(values, path, txt, importKey);
        result = CommonImportResult{id, documentsBookPath(id, txt)};
    } catch (...) {
        // The error waits here so that the publication is closed on both paths; the awaited close
        // could not stand inside the handler.
        failure = std::current_exception();
    }
    try {
        // A standard exception from closing is dropped. By now the book is either stored, or a
        // more telling error is waiting to be rethrown.
        co_await publication->close();
    } catch (const std::exception&) {
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return result;
}

// Keeps the PDF whole. Both kinds of import use it: novels for .pdf files, comics unless the
// method setting is "extract". The title comes from the file name whatever the title preference
// says.
QCoro::Task<qint64> BookRoomPageController::importPdfFile(QString path, QString importKey)
{
    const QString title = BookTitlePolicy::baseName(path);
    const std::optional<QString> password = co_await FilePasswordService::preparePdfPasswordForImport(path);
    // The question comes before any write, so giving it up leaves nothing to undo. The file then
    // counts as failed.
    if (!password) {
        throw FilePasswordCancelledException();
    }
    std::optional<QByteArray> cover;
    // A page that cannot be rendered costs the cover and the colour drawn from it, not the book.
    try {
        cover = co_await PdfCoverRenderer::render(path, *password, kPdfCoverWidth, kMaxPdfCoverHeight);
    } catch (const std::exception& error) {
        debugLog(QStringLiteral("No cover for a PDF: ") + errorText(error));
    }
    const QString color = co_await getColor(cover.value_or(QByteArray()));
    const QString pdf = QStringLiteral("pdf");
    // The password never goes into the row: it is kept in the secure store, or asked again.
    const SqlValues values = bookRowValues(title, QString(), QString(), color, pdf, importKey);
    const qint64 id = co_await insertBookWithFile(values, path, pdf, importKey);
    writeCoverIfPossible(id, cover);
    // Must follow the insert, because the password is remembered under the new id. An empty one
    // means there is nothing to remember.
    if (!password->isEmpty()) {
        co_await FilePasswordService::rememberPdfPassword(id, *password);
    }
    co_return id;
}

// ---- options of the import sheet ------------------------------------------------------

QCoro::Task<std::optional<BookImportOptions>> BookRoomPageController::prepareImportOptionsAfterFileSelected(
    std::optional<BookImportOptions> options)
{
    // Only a new series with a name needs a row. An existing series, tags alone or no options at
    // all pass through unchanged.
    if (!options || !options->isNewSeries || !options->seriesName || options->seriesName->isEmpty()) {
        co_return options;
    }
    auto* main = ControllerRegistry::instance().find<MainController>();
    const std::optional<qint64> id = co_await Ops::insertEmptySeries(*options->seriesName, main->privacyModeActive());
    // No id is taken to mean that the name already exists. The throw ends the run before its first
    // file, so books never land in a series the user did not mean.
    if (!id) {
        UserNotice::current().showToast(S::texts().seriesToast());
        throw StateError(QStringLiteral("Duplicate Series Name"));
    }
    // The id goes into a copy that is handed back, and runNovelImport replaces its own options
    // with it. Later steps then treat a new series and an existing one alike, by seriesId.
    BookImportOptions prepared = *options;
    prepared.seriesId = *id;
    std::optional<BookImportOptions> out = prepared;
    co_return out;
}

QCoro::Task<> BookRoomPageController::applyImportOptions(std::optional<BookImportOptions> options, QList<qint64> bookIds)
{
    // Stopping on an empty list also guarantees that front() below has an element.
    if (!options || bookIds.isEmpty()) {
        co_return;
    }
    // Runs after the loop, so the books are assigned in one call, in the order they were imported.
    if (options->seriesId && options->seriesName) {
        co_await SubSeriesOperations::assignBooksToSeries(*options->seriesId, bookIds, options->subSeriesId);
        // The first book that was imported supplies the series cover; files that failed before it
        // do not count.
        co_await Ops::setSeriesCover(bookIds.front(), *options->seriesId);
    }
    // Each tag is given to each book: two tags and three books make six inserts.
    for (const qint64 tagId : options->tagIds) {
        for (const qint64 bookId : bookIds) {
            co_await Ops::insertBookTag(bookId, tagId);
        }
    }
}

// Undoes the series made for this import when no file came through. The isNewSeries test matters:
// without it, a failed import into an existing series would delete that series.
QCoro::Task<> BookRoomPageController::cleanupCreatedSeriesIfUnused(std::optional<BookImportOptions> options,
                                                                   QList<qint64> bookIds)
{
    if (options && options->seriesId && options->isNewSeries && bookIds.isEmpty()) {
        co_await Ops::deleteSeries(*options->seriesId);
    }
}

// ---- runs -----------------------------------------------------------------------------

QCoro::Task<bool> BookRoomPageController::importOneNovel(QString path, QString extensionText, bool applyMetadataSeries,
                                                         QList<qint64>& addedIds)
{
    // Declared outside the try block because the log entry is awaited after the handler has ended.
    QString reason;
    try {
        // Part of the import key, so a second import of the same file normally gets a key and a
        // staging name of its own.
        const qint64 startedAt = QDateTime::currentMSecsSinceEpoch();
        // One unreadable file fails alone; the run goes on with the next.
        const QString importKey = co_await computeFileFingerprintOnWorker(path) + QString::number(startedAt);
        const QString extension = extensionOf(path).toLower();
        // These formats share one path through importCommonFile. The stored type is the file's own
        // extension, so ".md" and ".markdown" remain distinct.
        static const QStringList common = {u".epub"_qs, u".mobi"_qs,  u".azw"_qs, u".azw2"_qs,
                                           u".azw3"_qs, u".azw4"_qs, u".md"_qs,  u".markdown"_qs};
        if (common.contains(extension)) {
            const CommonImportResult result = co_await importCommonFile(importKey, path, applyMetadataSeries);
            addedIds.append(result.bookId);
        } else if (extension == QLatin1String(".txt")) {
            const CommonImportResult result = co_await importTxtFile(importKey, path);
            addedIds.append(result.bookId);
        } else if (extension == QLatin1String(".pdf")) {
            addedIds.append(co_await importPdfFile(path, importKey));
        } else if (comicArchives().contains(extension)) {
            // A comic picked as a novel: say how it imports.
            co_await logImportFailure(path, S::texts().importComicAsComic(QFileInfo(path).fileName()));
            // False makes the run count the file as failed, though its log entry tells the user
            // what to do instead.
            co_return false;
        } else {
            co_await logImportFailure(path, QStringLiteral("Unsupported file format: ") + extensionText);
            co_return false;
        }
        co_return true;
    } catch (const std::exception& error) {
        // Catches standard exceptions only; anything else leaves this method and ends the whole
        // run in runNovelImport.
        reason = archiveErrorMessage(error);
    }
    co_await logImportFailure(path, reason);
    co_return false;
}

// The patterns repeat the extensions the two import methods accept and have to change along with
// them. The second filter lets the user pick any file, so the extension is still checked at
// import.
QStringList BookRoomPageController::importFileFilters(bool comics)
{
    const S& s = S::texts();
    const QString reads = comics ? QStringLiteral("*.cbz *.cbr *.cb7 *.zip *.rar *.7z *.epub *.mobi *.azw3 *.azw4 *.pdf")
                                 : QStringLiteral("*.epub *.mobi *.azw *.azw2 *.azw3 *.azw4 *.txt *.md *.markdown *.pdf");
    return {(comics ? s.comicFiles() : s.bookFiles()) + QStringLiteral(" (") + reads + QLatin1Char(')'),
            s.allFiles() + QStringLiteral(" (*)")};
}

QString BookRoomPageController::importStartFolder()
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // Qt returns an empty path when it knows no documents folder; the home folder serves then.
    return documents.isEmpty() ? QDir::homePath() : documents;
}

QCoro::Task<QStringList> BookRoomPageController::pickImportFiles(bool comics)
{
    auto* main = ControllerRegistry::instance().tryFind<MainController>();
    // getOpenFileNames runs its own event loop until the dialog closes, so other events are
    // handled meanwhile and the controller may be gone on return. A dismissed dialog gives an
    // empty list. Qt separates filters with ";;".
    co_return QFileDialog::getOpenFileNames(main ? main->context() : nullptr, QString(), importStartFolder(),
                                            importFileFilters(comics).join(QStringLiteral(";;")));
}

QCoro::Task<BookRoomPageController::ImportResult> BookRoomPageController::importNovelFile(
    std::optional<BookImportOptions> options)
{
    co_return co_await runPickerImport(options, false);
}

// Shared by the novel and the comic picker. The loading display opened here is closed at the end
// of runNovelImport. A dismissed picker also goes that way, with an empty list and the result {0,
// 0, 0}.
QCoro::Task<BookRoomPageController::ImportResult> BookRoomPageController::runPickerImport(
    std::optional<BookImportOptions> options, bool comics)
{
    // A guarded pointer turns null when the controller is destroyed, which can happen while the
    // file dialog is open.
    QPointer<BookRoomPageController> self(this);
    auto* main = ControllerRegistry::instance().find<MainController>();
    main->loadingUpdate(S::texts().importing(), S::texts().preparingImport());
    QStringList paths;
    try {
        paths = co_await pickImportFiles(comics);
    } catch (...) {
        main->loadingEnd();
        throw;
    }
    // From here on members may be used only if the controller still exists, so a plain empty
    // result is returned without touching any.
    if (!self) {
        co_return ImportResult{0, 0, 0};
    }
    if (comics) {
        co_return co_await importComicFiles(paths, options);
    }
    co_return co_await importNovelFiles(paths, options);
}

QCoro::Task<BookRoomPageController::ImportResult> BookRoomPageController::importNovelFiles(
    QStringList paths, std::optional<BookImportOptions> options)
{
    // Carries the sheet's options, shows loading and has no removeAfter, so the user's own files
    // are not deleted.
    co_return co_await runNovelImport(paths, options, NovelRun{true, false, true, {}});
}

QCoro::Task<BookRoomPageController::ImportResult> BookRoomPageController::importExternalAsNovel(
    QStringList paths, std::function<bool(const QString&)> removeAfter, bool showLoading)
{
    // Passes no options, so a series named in the file can be used if the settings allow it.
    co_return co_await runNovelImport(paths, std::nullopt, NovelRun{false, true, showLoading, removeAfter});
}

// The one loop behind every import, novel or comic, picked or handed in. It prepares the series,
// imports file by file, applies the sheet's options to what came through, clears handed-in copies
// and reports the counts. A single bad file is counted; an exception outside a file's import ends
// the run, but the closing steps still happen.
QCoro::Task<BookRoomPageController::ImportResult> BookRoomPageController::runNovelImport(
    QStringList paths, std::optional<BookImportOptions> options, NovelRun run)
{
    auto* main = ControllerRegistry::instance().find<MainController>();
    int n = static_cast<int>(paths.size());
    int failed = 0;
    // A new flag for each run, so a cancel from an earlier one cannot stop this one. The local
    // copy keeps the loop on its own flag even if the member is replaced while it waits.
    importCancelled_ = std::make_shared<bool>(false);
    const std::shared_ptr<bool> cancelled = importCancelled_;
    if (run.showLoading) {
        main->loadingUpdate(S::texts().importing(), S::texts().preparingImport());
    }
    std::exception_ptr failure;
    try {
        // With no files picked, no series is created for them.
        if (n > 0 && run.withOptions) {
            options = co_await prepareImportOptionsAfterFileSelected(options);
        }
        // The sheet's series wins over the one a file names.
        const bool applyMetadataSeries = !options || !options->seriesId;
        QList<qint64> added;
        for (int i = 0; i < n; ++i) {
            // Cancelled: the files not begun are neither imported nor failed.
            if (*cancelled) {
                // Lowering n makes the result cover just the files that were begun. Cancelling
                // after two of five, one of them failed, gives {2, 1, 1}.
                n = i;
                break;
            }
            const QString& path = paths[i];
            if (run.showLoading) {
                showImportProgress(i + 1, n, path);
            }
            // A file that is gone is a failure like any other, not a silent success.
            if (!QFileInfo(path).isFile()) {
                // Counted and logged here, then skipped, so no reader is started on a missing
                // path.
                ++failed;
                co_await logImportFailure(path, QStringLiteral("File not found"));
                continue;
            }
            // Affects just the text shown for an unsupported format; both import methods
            // lower-case the extension themselves before choosing a reader.
            const QString extension = run.lowerExtension ? extensionOf(path).toLower() : extensionOf(path);
            bool imported = false;
            if (run.comics) {
                // Stays empty when no loading is shown, so a silent import does not bring up the
                // display through its progress.
                ComicProgress progress;
                if (run.showLoading) {
                    // Position, count and path are captured by value, so each callback keeps
                    // describing the file it was made for.
                    progress = [this, i, n, path](qint64 done, qint64 total) {
                        showComicProgress(i + 1, n, path, done, total);
                    };
                }
                imported = co_await importOneComic(path, extension, applyMetadataSeries, added, progress);
            } else {
                imported = co_await importOneNovel(path, extension, applyMetadataSeries, added);
            }
            if (!imported) {
                ++failed;
            }
            // Done after each file, imported or not, so handed-in copies do not pile up during a
            // long run.
            if (run.removeAfter && run.removeAfter(path)) {
                SharedFilesInbox::remove(path);
            }
        }
        // importFromLanFile reads this afterwards to find the book it has just added, since the
        // result carries counts and no ids.
        lastAddedIds_ = added;
        if (n > 0 || !run.withOptions) {
            co_await applyImportOptions(options, added);
            co_await cleanupCreatedSeriesIfUnused(options, added);
            co_await getBookList();
        }
    } catch (...) {
        // Held back so that the handed-in copies are cleared and the loading display closed before
        // the error goes on.
        failure = std::current_exception();
    }
    // However the run ended, no handed-over copy outlives it.
    if (run.removeAfter) {
        // Walks the full list and not the first n, because a cancelled or broken run leaves files
        // it never reached. std::as_const keeps the loop from detaching the Qt list.
        for (const QString& path : std::as_const(paths)) {
            if (run.removeAfter(path)) {
                SharedFilesInbox::remove(path);
            }
        }
    }
    if (run.showLoading) {
        main->loadingEnd();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    // The order is files begun, failed, imported, and readers use it by index: five files with two
    // failures give {5, 2, 3}.
    const ImportResult result{n, failed, n - failed};
    // Reached only when no exception is pending, so listeners hear of completed runs, including
    // those cut short by the user.
    emit importFinished(result);
    co_return result;
}

// Returns "novel" or "comic", or no value when the user closes the question.
// importFromExternalFiles compares against the same text, so the two must change together.
QCoro::Task<std::optional<QString>> BookRoomPageController::chooseImportMode()
{
    auto* main = ControllerRegistry::instance().tryFind<MainController>();
    QPointer<QWidget> context = main ? main->context() : nullptr;
    if (!context) {
        // Not a dismissal: shared copies stay in the inbox rather than being dropped unasked.
        throw StateError(QStringLiteral("No main page to ask the import mode on"));
    }
    UserNotice& notice = UserNotice::current();
    const S& texts = notice.textsAt(context);
    const std::shared_ptr<UserNotice::Shown> shown =
        notice.ask(context, {texts.importBooks(),
                             texts.selectImportMode(),
                             {{texts.importNovelBook(), QStringLiteral("novel")},
                              {texts.importComicBook(), QStringLiteral("comic")}}});
    if (!shown) {
        co_return std::nullopt;
    }
    const QVariant answer = co_await awaitShared(shown->result());
    // An invalid answer is how a question closed without a choice is told apart from a picked
    // mode.
    if (!answer.isValid()) {
        co_return std::nullopt;
    }
    co_return answer.toString();
}

// Returns null when there is nothing to report or no page to show it on, and callers have to test
// for that. The size check protects the reads of result[1] and result[2] below.
std::shared_ptr<UserNotice::Shown> BookRoomPageController::showImportResultDialog(ImportResult result)
{
    auto* main = ControllerRegistry::instance().tryFind<MainController>();
    QWidget* context = main ? main->context() : nullptr;
    if (result.size() < 3 || result[0] == 0 || !context) {
        return nullptr;
    }
    UserNotice& notice = UserNotice::current();
    const S& texts = notice.textsAt(context);
    UserNotice::Question question{texts.importSuccess(), texts.success() + QString::number(result[2]) + texts.books() +
                                                             QStringLiteral(", ") + texts.failure() +
                                                             QString::number(result[1]) + texts.books()};
    if (result[1] > 0) {
        // The reasons are in the import log: the dialog leads there.
        question.answers.append({texts.importLog(), QVariant(), []() {
                                     UserNotice::current().openRoute(QStringLiteral("/import-log"));
                                 }});
    }
    question.answers.append({texts.sure(), QVariant()});
    // The handle is returned and not awaited here, which leaves the caller free to wait for the
    // dialog to close.
    return notice.ask(context, std::move(question));
}

// Imports one received file without asking for a mode: "novel" is matched exactly, and any other
// text imports a comic. True means the book was added; an exception from the run is passed on.
QCoro::Task<bool> BookRoomPageController::importFromLanFile(QString path, QString mode, QString shownName)
{
    QPointer<BookRoomPageController> self(this);
    // The future is copied out of the member before waiting, so the wait does not depend on a
    // controller that may be destroyed meanwhile.
    const SharedFuture<void> ready = initialDataReady_;
    co_await ready;
    if (!self) {
        co_return false;
    }
    // Registered before the import so that failure messages name the file as the sender did.
    if (!shownName.isEmpty()) {
        shownNames_.insert(path, shownName);
    }
    std::exception_ptr failure;
    ImportResult result;
    try {
        const QStringList paths{path};
        // An empty function tells runNovelImport to delete nothing, so the received file is still
        // there afterwards. The false in the calls below keeps the loading display away.
        const std::function<bool(const QString&)> keep;
        if (mode == QLatin1String("novel")) {
            result = co_await importExternalAsNovel(paths, keep, false);
        } else {
            result = co_await importExternalAsComic(paths, keep, false);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return false;
    }
    // Comes before the rethrow, so the name is dropped on both paths and cannot label a later
    // import of the same path.
    shownNames_.remove(path);
    if (failure) {
        std::rethrow_exception(failure);
    }
    // All three tests are needed before first() is used below: the counts say one file succeeded,
    // and the id list must hold exactly that book.
    const bool added = result.size() >= 3 && result[2] == 1 && lastAddedIds_.size() == 1;
    if (added && !shownName.isEmpty()) {
        // A title taken from the stored file's name is the sender's name instead.
        const qint64 id = lastAddedIds_.first();
        const SqlRows rows = co_await Ops::queryData(id);
        if (!self) {
            // The book is in the library even though its name can no longer be adjusted here.
            co_return true;
        }
        const QString stored = BookTitlePolicy::baseName(path);
        // The name is replaced only while it still equals the stored file's base name. A title
        // that came from the book's metadata differs from it and is kept.
        if (!rows.isEmpty() && rows.first().value(QStringLiteral("name")).toString() == stored) {
            QVariantMap values{{QStringLiteral("name"), BookTitlePolicy::baseName(shownName)}};
            co_await Ops::updateData(id, values);
            if (self) {
                // The run has already loaded the list once, with the old name, so it is loaded
                // again.
                co_await getBookList();
            }
        }
    }
    co_return added;
}

// Takes its turn among the modals, asks for the mode, runs the import and shows the result. After
// each wait the controller is checked again before its members are used.
QCoro::Task<> BookRoomPageController::importFromExternalFiles(QStringList paths)
{
    QPointer<BookRoomPageController> self(this);
    // Files handed in from outside come unasked: their questions and result take one turn
    // among the other such modals (the update notes), never over them.
    auto* main = ControllerRegistry::instance().tryFind<MainController>();
    // Held in a local until the coroutine ends, so the turn covers the mode question, the import
    // and the result dialog.
    const std::shared_ptr<void> turn =
        co_await UserNotice::current().waitModalTurn(QPointer<QWidget>(main ? main->context() : nullptr));
    if (!self) {
        co_return;
    }
    const std::optional<QString> mode = co_await chooseImportMode();
    if (!self) {
        co_return;
    }
    // Only copies that came through the shared-files inbox are ever removed.
    const auto inboxCopy = [](const QString& path) { return SharedFilesInbox::contains(path); };
    if (!mode) {
        // No run follows a dismissed question, so the clean-up that runNovelImport would have done
        // happens here.
        for (const QString& path : paths) {
            SharedFilesInbox::remove(path);
        }
        co_return;
    }
    ImportResult result;
    if (*mode == QLatin1String("novel")) {
        result = co_await importExternalAsNovel(paths, inboxCopy);
    } else {
        result = co_await importExternalAsComic(paths, inboxCopy);
    }
    // A run that began no file has nothing to report; the emptiness test must come before the
    // index.
    if (self && !result.isEmpty() && result[0] != 0) {
        if (const std::shared_ptr<UserNotice::Shown> shown = showImportResultDialog(result)) {
            const SharedFuture<QVariant> closed = shown->result();
            // Waiting for the dialog to close keeps the modal turn until the user has finished
            // with the result.
            co_await closed;
        }
    }
}
