// The imports of BookRoomPageController: the import run, the common step of the novel
// formats, TXT and PDF books, and files handed in from outside.
#include "app/page_controller/book_room_page_controller.h"

#include "app/database_controller/database_controller.h"
#include "app/database_controller/database_controller_local_library_operations.h"
#include "app/database_controller/sqlite_transaction.h"
#include "app/database_controller/sub_series_operations.h"
#include "app/generated/l10n.h"
#include "app/main_controller.h"
#include "app/page_controller/import_fingerprint.h"
#include "app/page_controller/library_import_steps.h"
#include "app/service/archive/archive_error_message.h"
#include "app/service/archive/pool_task.h"
#include "app/service/comic_image_decoder_service.h"
#include "app/service/file_password_service.h"
#include "app/service/import_log_service.h"
#include "app/service/pdf_cover_renderer.h"
#include "app/service/shared_files_inbox.h"
#include "app/user_widget/desktop_dialog.h"
#include "app/user_widget/show_default_toast.h"
#include "platform/app_paths.h"
#include "platform/controller_registry.h"
#include "platform/diagnostics.h"
#include "platform/file_system_error.h"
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

#include <exception>

using Ops = DatabaseControllerLocalLibraryOperations;
using namespace LibraryImportSteps;

namespace {

const QString kBooks = QStringLiteral("Books");

QString documentsBookPath(qint64 id, const QString& type)
{
    return AppPaths::documentsDir() + QStringLiteral("/book/") + QString::number(id) + u'.' + type;
}

// Copies through a temporary name so a failed copy leaves no partial book behind.
void copyBookFile(const QString& source, const QString& target)
{
    QDir().mkpath(QFileInfo(target).absolutePath());
    const QString partial = target + QStringLiteral(".part");
    QFile::remove(partial);
    if (!QFile::copy(source, partial)) {
        QFile::remove(partial);
        throw FileSystemError(QStringLiteral("Cannot copy the book file"), target);
    }
    QFile::remove(target);
    if (!QFile::rename(partial, target)) {
        QFile::remove(partial);
        throw FileSystemError(QStringLiteral("Cannot copy the book file"), target);
    }
}

QCoro::Task<std::vector<TxtRecognitionRule>> loadTxtRules()
{
    std::vector<TxtRecognitionRule> rules;
    for (const char* target : {"title", "author", "chapter"}) {
        const SqlRows rows = co_await Ops::queryEnabledRecognitionRegexRules(QString::fromLatin1(target));
        for (const QVariantMap& row : rows) {
            try {
                rules.push_back(TxtRecognitionRule::fromMap(row));
            } catch (const TarvoError& error) {
                debugLog(QStringLiteral("Skipping a recognition rule: ") + error.toString());
            }
        }
    }
    co_return rules;
}

struct TxtInsert {
    SqlValues values;
    QString source;
    QString target;
};

QCoro::Task<qint64> insertTxtRow(SqliteTransaction& txn, TxtInsert* insert)
{
    const qint64 id = co_await txn.insert(kBooks, insert->values);
    insert->target = documentsBookPath(id, QStringLiteral("txt"));
    co_await runOnPool(&copyBookFile, insert->source, insert->target);
    co_return id;
}

bool flag(const QString& value)
{
    return value == QLatin1String("true");
}

} // namespace

// ---- shared steps ---------------------------------------------------------------------

std::optional<QString> BookRoomPageController::titleForImport(const QString& path,
                                                              const std::optional<QString>& metadataTitle) const
{
    auto* main = ControllerRegistry::instance().tryFind<MainController>();
    return BookTitlePolicy::forImport(path, metadataTitle, main && main->useFilenameAsBookTitle());
}

void BookRoomPageController::showImportProgress(int index, int count, const QString& path) const
{
    auto* main = ControllerRegistry::instance().tryFind<MainController>();
    if (!main) {
        return;
    }
    const S& texts = S::texts();
    MainController::LoadingOptions options;
    options.fileName = QFileInfo(path).fileName();
    main->loadingUpdate(texts.importing(),
                        texts.importingBooks() + QStringLiteral(" （%1/%2）").arg(index).arg(count), options);
}

QCoro::Task<> BookRoomPageController::logImportFailure(QString path, QString reason)
{
    try {
        co_await ImportLogService::instance().addLog(QFileInfo(path).fileName(), reason);
    } catch (const std::exception& error) {
        // The run goes on; the failure is still counted.
        debugLog(QStringLiteral("Cannot write the import log: ") + errorText(error));
    }
}

QCoro::Task<> BookRoomPageController::applyImportedBookMetadata(qint64 bookId, bool applyMetadataSeries,
                                                                std::optional<QString> seriesName,
                                                                std::optional<double> seriesIndex, QStringList tags)
{
    auto* main = ControllerRegistry::instance().find<MainController>();
    const bool readSeries = flag(co_await main->getData(QStringLiteral("readMetadataSeriesOnImport"), QStringLiteral("false")));
    const bool readOrder =
        flag(co_await main->getData(QStringLiteral("readMetadataSeriesOrderOnImport"), QStringLiteral("false")));
    const bool readTags = flag(co_await main->getData(QStringLiteral("readMetadataTagsOnImport"), QStringLiteral("false")));
    if (!readSeries || !applyMetadataSeries) {
        seriesName.reset();
    }
    if (!seriesName || !readOrder) {
        seriesIndex.reset();
    }
    if (!readTags) {
        tags.clear();
    }
    co_await Ops::applyBookMetadataAssociations(bookId, main->privacyModeActive(), seriesIndex, seriesName, tags);
}

QCoro::Task<> BookRoomPageController::removeFailedImport(qint64 bookId)
{
    QFile::remove(coverPath(bookId));
    try {
        co_await Ops::deleteBook(bookId);
    } catch (const std::exception& error) {
        debugLog(QStringLiteral("Cannot remove the row of a failed import: ") + errorText(error));
    }
}

QCoro::Task<BookRoomPageController::CommonImportResult> BookRoomPageController::importCommonFile(QString importKey,
                                                                                                 QString path,
                                                                                                 bool applyMetadataSeries)
{
    const QString type = extensionOf(path).mid(1).toLower();
    const NativeBookMetadata metadata = co_await NativeBookMetadataService::parseFile(path);
    std::optional<QByteArray> jpeg;
    if (metadata.coverBytes) {
        jpeg = co_await ComicImageDecoderService::toJpgBytes(*metadata.coverBytes,
                                                             QStringLiteral("cover_common:") + importKey);
    }
    const QString color = co_await getColor(jpeg.value_or(QByteArray()));
    const qint64 id = co_await Ops::insertData(titleForImport(path, metadata.title).value_or(metadata.title),
                                               metadata.author, joinDate(), metadata.description, color, type,
                                               importKey);
    if (id <= 0) {
        throw StateError(QStringLiteral("Failed to create database record for ") + QFileInfo(path).fileName());
    }
    // Whatever fails from here on takes the row and the cover with it: a book row
    // without its file would show in the library and fail to open.
    std::exception_ptr failure;
    const QString target = documentsBookPath(id, type);
    try {
        if (jpeg) {
            writeCover(coverPath(id), *jpeg);
        }
        co_await applyImportedBookMetadata(id, applyMetadataSeries, metadata.series, metadata.seriesIndex, metadata.tags);
        co_await runOnPool(&copyBookFile, path, target);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        co_await removeFailedImport(id);
        std::rethrow_exception(failure);
    }
    co_return CommonImportResult{id, target};
}

QCoro::Task<BookRoomPageController::CommonImportResult> BookRoomPageController::importTxtFile(QString importKey,
                                                                                              QString path)
{
    const std::vector<TxtRecognitionRule> rules = co_await loadTxtRules();
    std::shared_ptr<TxtPublication> publication = co_await TxtPublication::open(path, rules);
    std::exception_ptr failure;
    CommonImportResult result;
    QString target;
    try {
        const PublicationMetadata& metadata = publication->metadata();
        const QString color = co_await getColor(QByteArray());
        const SqlValues values{
            {QStringLiteral("name"), titleForImport(path, metadata.title).value_or(metadata.title)},
            {QStringLiteral("author"), metadata.authors.join(QStringLiteral(", "))},
            {QStringLiteral("joinTime"), joinDate()},
            {QStringLiteral("describe"), metadata.description},
            {QStringLiteral("themeColor"), color},
            {QStringLiteral("type"), QStringLiteral("txt")},
            {QStringLiteral("md5"), importKey},
            {QStringLiteral("wordCount"), QVariant()},
        };
        std::shared_ptr<SqliteDatabase> db = co_await DatabaseController::instance().database();
        if (!db) {
            throw StateError(QStringLiteral("Database is unavailable"));
        }
        TxtInsert insert{values, path, QString()};
        // The row and the copy commit together: a failed copy rolls the row back. The
        // body captures one pointer: g++ 12 may destroy a temporary of a co_await twice,
        // harmless only for a function object without heap state.
        TxtInsert* state = &insert;
        try {
            const qint64 id =
                co_await db->transaction<qint64>([state](SqliteTransaction& txn) { return insertTxtRow(txn, state); });
            result = CommonImportResult{id, insert.target};
        } catch (...) {
            target = insert.target;
            throw;
        }
    } catch (...) {
        failure = std::current_exception();
        if (!target.isEmpty()) {
            QFile::remove(target);
        }
    }
    try {
        co_await publication->close();
    } catch (const std::exception&) {
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return result;
}

QCoro::Task<qint64> BookRoomPageController::importPdfFile(QString path, QString importKey)
{
    const QString title = BookTitlePolicy::baseName(path);
    const std::optional<QString> password = co_await FilePasswordService::preparePdfPasswordForImport(path);
    if (!password) {
        throw FilePasswordCancelledException();
    }
    std::optional<QByteArray> cover;
    try {
        cover = co_await PdfCoverRenderer::render(path, *password, kPdfCoverWidth, kMaxPdfCoverHeight);
    } catch (const std::exception& error) {
        debugLog(QStringLiteral("No cover for a PDF: ") + errorText(error));
    }
    const QString color = co_await getColor(cover.value_or(QByteArray()));
    const qint64 id = co_await Ops::insertData(title, QString(), joinDate(), QString(), color, QStringLiteral("pdf"),
                                               importKey, *password);
    if (id <= 0) {
        throw StateError(QStringLiteral("Failed to create database record for ") + QFileInfo(path).fileName());
    }
    std::exception_ptr failure;
    try {
        co_await runOnPool(&copyBookFile, path, documentsBookPath(id, QStringLiteral("pdf")));
        if (cover) {
            writeCover(coverPath(id), *cover);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        QFile::remove(documentsBookPath(id, QStringLiteral("pdf")));
        co_await removeFailedImport(id);
        std::rethrow_exception(failure);
    }
    co_return id;
}

// ---- options of the import sheet ------------------------------------------------------

QCoro::Task<std::optional<BookImportOptions>> BookRoomPageController::prepareImportOptionsAfterFileSelected(
    std::optional<BookImportOptions> options)
{
    if (!options || !options->isNewSeries || !options->seriesName || options->seriesName->isEmpty()) {
        co_return options;
    }
    auto* main = ControllerRegistry::instance().find<MainController>();
    const std::optional<qint64> id = co_await Ops::insertEmptySeries(*options->seriesName, main->privacyModeActive());
    if (!id) {
        showDefaultToast(S::texts().seriesToast());
        throw StateError(QStringLiteral("Duplicate Series Name"));
    }
    BookImportOptions prepared = *options;
    prepared.seriesId = *id;
    std::optional<BookImportOptions> out = prepared;
    co_return out;
}

QCoro::Task<> BookRoomPageController::applyImportOptions(std::optional<BookImportOptions> options, QList<qint64> bookIds)
{
    if (!options || bookIds.isEmpty()) {
        co_return;
    }
    if (options->seriesId && options->seriesName) {
        co_await SubSeriesOperations::assignBooksToSeries(*options->seriesId, bookIds, options->subSeriesId);
        co_await Ops::setSeriesCover(bookIds.front(), *options->seriesId);
    }
    for (const qint64 tagId : options->tagIds) {
        for (const qint64 bookId : bookIds) {
            co_await Ops::insertBookTag(bookId, tagId);
        }
    }
}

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
    QString reason;
    try {
        const qint64 startedAt = QDateTime::currentMSecsSinceEpoch();
        // One unreadable file fails alone; the run goes on with the next.
        const QString importKey = co_await computeFileFingerprintOnWorker(path) + QString::number(startedAt);
        const QString extension = extensionOf(path).toLower();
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
        } else {
            co_await logImportFailure(path, QStringLiteral("Unsupported file format: ") + extensionText);
            co_return false;
        }
        co_return true;
    } catch (const std::exception& error) {
        reason = archiveErrorMessage(error);
    }
    co_await logImportFailure(path, reason);
    co_return false;
}

QCoro::Task<QStringList> BookRoomPageController::pickImportFiles()
{
    auto* main = ControllerRegistry::instance().tryFind<MainController>();
    co_return QFileDialog::getOpenFileNames(main ? main->context() : nullptr);
}

QCoro::Task<BookRoomPageController::ImportResult> BookRoomPageController::importNovelFile(
    std::optional<BookImportOptions> options)
{
    co_return co_await runPickerImport(options, false);
}

QCoro::Task<BookRoomPageController::ImportResult> BookRoomPageController::runPickerImport(
    std::optional<BookImportOptions> options, bool comics)
{
    QPointer<BookRoomPageController> self(this);
    auto* main = ControllerRegistry::instance().find<MainController>();
    main->loadingUpdate(S::texts().importing(), S::texts().preparingImport());
    QStringList paths;
    try {
        paths = co_await pickImportFiles();
    } catch (...) {
        main->loadingEnd();
        throw;
    }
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
    co_return co_await runNovelImport(paths, options, NovelRun{true, false, true, {}});
}

QCoro::Task<BookRoomPageController::ImportResult> BookRoomPageController::importExternalAsNovel(
    QStringList paths, std::function<bool(const QString&)> removeAfter, bool showLoading)
{
    co_return co_await runNovelImport(paths, std::nullopt, NovelRun{false, true, showLoading, removeAfter});
}

QCoro::Task<BookRoomPageController::ImportResult> BookRoomPageController::runNovelImport(
    QStringList paths, std::optional<BookImportOptions> options, NovelRun run)
{
    auto* main = ControllerRegistry::instance().find<MainController>();
    const int n = static_cast<int>(paths.size());
    int failed = 0;
    if (run.showLoading) {
        main->loadingUpdate(S::texts().importing(), S::texts().preparingImport());
    }
    std::exception_ptr failure;
    try {
        if (n > 0 && run.withOptions) {
            options = co_await prepareImportOptionsAfterFileSelected(options);
        }
        // The sheet's series wins over the one a file names.
        const bool applyMetadataSeries = !options || !options->seriesId;
        QList<qint64> added;
        for (int i = 0; i < n; ++i) {
            const QString& path = paths[i];
            if (run.showLoading) {
                showImportProgress(i + 1, n, path);
            }
            // A file that is gone is a failure like any other, not a silent success.
            if (!QFileInfo(path).isFile()) {
                ++failed;
                co_await logImportFailure(path, QStringLiteral("File not found"));
                continue;
            }
            const QString extension = run.lowerExtension ? extensionOf(path).toLower() : extensionOf(path);
            bool imported = false;
            if (run.comics) {
                ComicProgress progress;
                if (run.showLoading) {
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
            if (run.removeAfter && run.removeAfter(path)) {
                SharedFilesInbox::remove(path);
            }
        }
        if (n > 0 || !run.withOptions) {
            co_await applyImportOptions(options, added);
            co_await cleanupCreatedSeriesIfUnused(options, added);
            co_await getBookList();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (run.showLoading) {
        main->loadingEnd();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    const ImportResult result{n, failed, n - failed};
    emit importFinished(result);
    co_return result;
}

QCoro::Task<std::optional<QString>> BookRoomPageController::chooseImportMode()
{
    auto* main = ControllerRegistry::instance().tryFind<MainController>();
    QPointer<QWidget> context = main ? main->context() : nullptr;
    if (!context) {
        // Not a dismissal: shared copies stay in the inbox rather than being dropped unasked.
        throw StateError(QStringLiteral("No main page to ask the import mode on"));
    }
    const S& texts = DesktopDialog::textsAt(context);
    auto* dialog = new DesktopDialog(context, texts.importBooks());
    dialog->setContent(dialog->createContentText(texts.selectImportMode()));
    dialog->addAction(texts.importNovelBook(), [dialog]() { dialog->close(QStringLiteral("novel")); });
    dialog->addAction(texts.importComicBook(), [dialog]() { dialog->close(QStringLiteral("comic")); });
    dialog->open();
    const QVariant answer = co_await dialog->result();
    if (!answer.isValid()) {
        co_return std::nullopt;
    }
    co_return answer.toString();
}

void BookRoomPageController::showImportResultDialog(ImportResult result)
{
    auto* main = ControllerRegistry::instance().tryFind<MainController>();
    QWidget* context = main ? main->context() : nullptr;
    if (result.size() < 3 || result[0] == 0 || !context) {
        return;
    }
    const S& texts = DesktopDialog::textsAt(context);
    auto* dialog = new DesktopDialog(context, texts.importSuccess());
    dialog->setContent(dialog->createContentText(texts.success() + QString::number(result[2]) + texts.books() +
                                                 QStringLiteral(", ") + texts.failure() + QString::number(result[1]) +
                                                 texts.books()));
    dialog->addAction(texts.sure(), [dialog]() { dialog->close(); });
    dialog->open();
}

QCoro::Task<> BookRoomPageController::importFromExternalFiles(QStringList paths)
{
    QPointer<BookRoomPageController> self(this);
    const std::optional<QString> mode = co_await chooseImportMode();
    if (!self) {
        co_return;
    }
    // Only copies that came through the shared-files inbox are ever removed.
    const auto inboxCopy = [](const QString& path) { return SharedFilesInbox::contains(path); };
    if (!mode) {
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
    if (self && !result.isEmpty() && result[0] != 0) {
        showImportResultDialog(result);
    }
}
