#pragma once

#include "app/database_controller/sql_executor.h"
#include "app/model/book.h"
#include "app/service/cloud/cloud_file_info.h"
#include "app/model/cloud_mount.h"
#include "app/model/stream_book.h"
#include "app/model/comic_book.h"
#include "app/model/book_import_options.h"
#include "app/model/home_library_section.h"
#include "app/service/user_notice.h"
#include "platform/cancel_token.h"
#include "platform/shared_future.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QRandomGenerator>
#include <QSet>
#include <QStringList>
#include <QVariantMap>

#include <functional>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

// The library controller, registered once at start-up and alive until the end. Every
// change to local books or series ends with getBookList (or refreshBookList), which
// replaces the lists together and then notifies; views read the lists after `changed`.
//
// Rows that cannot become a Book (or carry a last-opened text that is no time) are
// skipped and logged, so one damaged row never blanks or tears the library.
class CloudInterface;

class BookRoomPageController : public QObject {
    Q_OBJECT
public:
    explicit BookRoomPageController(QObject* parent = nullptr);

    SharedFuture<void> initialDataReady() const { return initialDataReady_; }

    // ---- listing ----------------------------------------------------------------------
    // Reloads the loose books, the series, the recent list and the recommendations.
    virtual QCoro::Task<> getBookList();
    // Reloads only the loose books and the recommendations.
    QCoro::Task<> refreshBookList();

    // Start-up check of the book files: a synced book without its local file becomes
    // "remote" again (it downloads when opened); a local-only one keeps its row and reading
    // data and is shown as missing its file until the file comes back.
    QCoro::Task<> repairMissingBookFiles();
    bool bookFileMissing(qint64 bookId) const { return missingFiles_.contains(bookId); }

    const QList<Book>& bookList() const { return bookList_; }
    const QList<QVariantMap>& seriesList() const { return seriesList_; }
    const QList<Book>& recentReadBooks() const { return recentReadBooks_; }
    // The books of the recent cards: the first ten of the recent list.
    const QList<Book>& recentEntries() const { return recentEntries_; }
    // The shuffled recommendations, every book of them.
    QList<Book> recommendationBooks() const;
    const QString& appPath() const { return appPath_; }

    // ---- filters ----------------------------------------------------------------------
    QSet<QString> readStatusFilter;
    QSet<QString> formatFilter; // lower case; "comic" keeps "Comic"
    QSet<qint64> tagIdFilter;
    QSet<QString> serverTagFilter; // a catalogue server's; the local filter ignores it
    bool hasActiveFilter() const;
    // Empties the four sets and reloads without waiting.
    void clearFilter();

    // ---- selection (kept for the library page) ---------------------------------------
    QHash<qint64, bool> bookSelection;
    QList<Book> selectedBooks;
    bool isSelectMode = false;

    // ---- cover image keys -------------------------------------------------------------
    QString imageKeyForBook(qint64 bookId);
    QString imageKeyForSeries(qint64 seriesId);
    // New keys for the books and for the series whose cover is one of them.
    void updateImage(const QList<qint64>& bookIds);
    // The theme colour text of cover bytes ("0xFF888888" when none can be computed).
    static QCoro::Task<QString> getColor(QByteArray imageBytes);

    // ---- recent list and recommendations ----------------------------------------------
    void generateRecentWidgetList();
    // Marks the book as never opened and reloads; the book stays in the library.
    QCoro::Task<> deleteRecentReadBook(qint64 bookId);
    // The same from a menu: errors are shown, not lost.
    void deleteRecentReadBookFromMenu(qint64 bookId);
    void refreshRandomRecommendations();
    // ArgumentError "Not a book section" for a section that lists no books. With a limit,
    // only the section's first books (a home strip shows a few of ten thousand).
    QList<Book> booksForHomeSection(HomeLibrarySection section, std::optional<qsizetype> limit = std::nullopt) const;
    // How many books the section lists, without copying them.
    qsizetype homeSectionBookCount(HomeLibrarySection section) const;

    // ---- search -----------------------------------------------------------------------
    // Trims the text; none repeats the last search. Searches the local library.
    QCoro::Task<> searchItems(std::optional<QString> text);
    const QString& searchKeyword() const { return searchKeyword_; }
    const QList<Book>& bookResults() const { return bookResults_; }
    const QList<Book>& authorResults() const { return authorResults_; }
    const QList<QVariantMap>& seriesResults() const { return seriesResults_; }
    // The results in the selected mount's library: a catalogue server's series, folder
    // paths ("/a/b/"), books, and the listing entry of each book (entry i of book i).
    struct StreamSearchResults {
        QList<CloudFileInfo> serverSeries;
        QStringList folders;
        QList<StreamBook> books;
        QList<CloudFileInfo> files;
    };
    const StreamSearchResults& streamResults() const { return streamResults_; }
    // The search closed: no stored text, no mount results, and no search still running
    // may fill them.
    void resetSearchState();

    // ---- deleting, privacy, read status ----------------------------------------------
    // Deletes the book's file (a comic's folder), cover and saved first cover, its row,
    // bookmarks and reading log. Lenient by default: missing files are no error; strict:
    // a file that exists and cannot go stops everything before the row.
    QCoro::Task<> deleteBook(qint64 bookId, QString type, bool refreshLibrary = true, bool strictFileDeletion = false);
    QCoro::Task<> deleteListBook(QList<Book> books);
    // A deletion asked from a menu: runs without being awaited and shows its own error.
    void deleteBooksFromMenu(QList<Book> books);
    QCoro::Task<> deleteSeriesAndBooks(qint64 seriesId);
    QCoro::Task<> deleteSubSeriesAndBooks(qint64 seriesId, std::optional<qint64> subSeriesId);
    QCoro::Task<> setBookPrivate(qint64 bookId, bool isPrivate);
    QCoro::Task<> setListBookPrivate(QList<Book> books, bool isPrivate);
    QCoro::Task<> setSeriesPrivate(qint64 seriesId, bool isPrivate);
    QCoro::Task<> setSeriesReadStatus(qint64 seriesId, bool read);
    // Makes the image the book's cover (as JPEG) and its colour the theme colour. The
    // first change keeps the cover the book came with beside it as "<id>.bak".
    QCoro::Task<> setBookCover(Book book, QByteArray imageBytes, std::optional<QString> filePath = std::nullopt);

    // A description given as HTML as plain text: paragraphs, blocks, list items and rows
    // on lines of their own (an empty line between), "<br>" a line break.
    static QString extractTextWithNewlines(const QString& html);

    // The file or folder of a book under `documents`/book, from its stored type; none
    // for a type that is not one of the known formats (a synced row may hold anything).
    static std::optional<QString> bookFilePath(const QString& documents, qint64 bookId, const QString& type);

    // Tests: the source of the recommendation shuffles.
    void setRandomSeed(quint32 seed) { random_.seed(seed); }

    // ---- imports -----------------------------------------------------------------------
    // Every run answers [files given, failed, imported]. A file's failure never stops a
    // run: it is counted and written to the import log, and the run goes on.
    using ImportResult = QList<int>;
    struct CommonImportResult {
        qint64 bookId = 0;
        QString bookPath;
    };

    // Asks whether the files are novels or comics, imports them, and removes each one
    // once handled through SharedFilesInbox::remove, which deletes only inbox copies:
    // picked and dropped files are the user's originals and stay where they are.
    virtual QCoro::Task<> importFromExternalFiles(QStringList paths);
    // The picker run: lets the user pick files, then importNovelFiles.
    QCoro::Task<ImportResult> importNovelFile(std::optional<BookImportOptions> options);
    // The import run over files already chosen, with the import sheet's options.
    QCoro::Task<ImportResult> importNovelFiles(QStringList paths, std::optional<BookImportOptions> options);
    // Files handed in from outside; those `removeAfter` accepts are removed after their
    // own import, whatever its outcome.
    QCoro::Task<ImportResult> importExternalAsNovel(QStringList paths, std::function<bool(const QString&)> removeAfter,
                                                    bool showLoading = true);
    QCoro::Task<CommonImportResult> importCommonFile(QString importKey, QString path, bool applyMetadataSeries = true);
    QCoro::Task<CommonImportResult> importTxtFile(QString importKey, QString path);
    QCoro::Task<qint64> importPdfFile(QString path, QString importKey);
    // The comic runs: archives, EPUB, MOBI and (with "pdfComicImportMethod" "extract") PDF
    // files become comic folders under documents/book/<id>.
    QCoro::Task<ImportResult> importComicFile(std::optional<BookImportOptions> options);
    QCoro::Task<ImportResult> importComicFiles(QStringList paths, std::optional<BookImportOptions> options);
    QCoro::Task<ImportResult> importExternalAsComic(QStringList paths, std::function<bool(const QString&)> removeAfter,
                                                    bool showLoading = true);
    // Called with (done, total) as a converter reports it.
    using ComicProgress = std::function<void(qint64 done, qint64 total)>;
    // Each answers the new book id. A failure after the row was written removes the row,
    // the cover and the comic folder again.
    QCoro::Task<qint64> importCbzFile(QString importKey, QString path, ComicProgress onProgress,
                                      bool applyMetadataSeries = true);
    QCoro::Task<qint64> importEpubComic(QString path, QString fingerprint, qint64 time, ComicProgress onProgress,
                                        bool applyMetadataSeries = true);
    QCoro::Task<qint64> importMobiComic(QString path, QString fingerprint, qint64 time, ComicProgress onProgress,
                                        bool applyMetadataSeries = true);
    QCoro::Task<qint64> importPdfComic(QString path, QString fingerprint, qint64 time, ComicProgress onProgress);
    // One file received over the local network ("novel" or "comic"), once the first
    // load is done: the same import as picked files, without the loading overlay and
    // without removing the file. `shownName` is the name the sender gave the file, which
    // is stored under a fixed name: it stands in for it as title and in the import log.
    // True when exactly one book was added.
    QCoro::Task<bool> importFromLanFile(QString path, QString mode, QString shownName = QString());
    // The "Import Completed" dialog, open, leading to the error log when a file failed;
    // none when no file was given or no page is shown.
    virtual std::shared_ptr<UserNotice::Shown> showImportResultDialog(ImportResult result);

    // ---- imports from a mount ------------------------------------------------------------
    // The chosen remote files are downloaded one at a time into documents/cloud_import_temp
    // (the k-th into its folder "k"), then imported as picked files are. The answer counts
    // every remote file as given; a cancelled download imports nothing and answers [0].
    // Files that could not be downloaded are named in `lastCloudDownloadFailures`.
    QCoro::Task<ImportResult> importNovelFromCloud(std::shared_ptr<CloudInterface> cloud, QList<CloudFileInfo> files,
                                                   std::optional<BookImportOptions> options);
    QCoro::Task<ImportResult> importComicFromCloud(std::shared_ptr<CloudInterface> cloud, QList<CloudFileInfo> files,
                                                   std::optional<BookImportOptions> options);
    void cancelCloudDownload();
    bool isCloudDownloadCancelled() const { return cloudDownloadCancelled_; }
    const QStringList& lastCloudDownloadFailures() const { return cloudDownloadFailures_; }
    static QString cloudTempDir();
    // The remote name (else the path's last part) with \ / : * ? " < > | as "_".
    static QString cloudSafeName(const CloudFileInfo& file);
    // "1023 B", "1.5 KB", "1.0 GB".
    static QString formatCloudBytes(qint64 bytes);

    // The largest cover height a PDF page may give, whatever its aspect ratio.
    static constexpr int kMaxPdfCoverHeight = 4096;
    static constexpr int kPdfCoverWidth = 600;

signals:
    // A run finished (tests and the page wait for it).
    void importFinished(QList<int> result);

public:
    // The file picker's filters for an import of novels or comics: the formats that
    // import reads, then all files.
    static QStringList importFileFilters(bool comics);
    // Where the file picker opens: the user's documents folder.
    static QString importStartFolder();

protected:
    // The platform picker; an empty list when cancelled.
    virtual QCoro::Task<QStringList> pickImportFiles(bool comics);
    // "novel", "comic" or none when dismissed; StateError when there is no page to ask on.
    virtual QCoro::Task<std::optional<QString>> chooseImportMode();

signals:
    void changed();
    // The search sections alone: a keystroke does not rebuild the library's grid.
    void searchResultsChanged();

private:
    QHash<qint64, QString> missingFiles_; // book id, the file it lacks
    // Files stored under a name of our own, with the name their sender gave them.
    QHash<QString, QString> shownNames_;
    // The books the last import run added.
    QList<qint64> lastAddedIds_;
    // How a novel run differs: the picker's run takes the sheet's options and the
    // extension as written; files from outside are lower-cased and may be removed after.
    struct NovelRun {
        bool withOptions = true;
        bool lowerExtension = false;
        bool showLoading = true;
        std::function<bool(const QString&)> removeAfter;
        bool comics = false;
    };
    QCoro::Task<ImportResult> runPickerImport(std::optional<BookImportOptions> options, bool comics);
    QCoro::Task<ImportResult> runNovelImport(QStringList paths, std::optional<BookImportOptions> options, NovelRun run);
    QCoro::Task<bool> importOneNovel(QString path, QString extensionText, bool applyMetadataSeries,
                                     QList<qint64>& addedIds);
    QCoro::Task<bool> importOneComic(QString path, QString extensionText, bool applyMetadataSeries,
                                     QList<qint64>& addedIds, ComicProgress onProgress);
    // The row values of a converted comic and its JPEG cover (none when the cover does not decode).
    struct ComicRow {
        SqlValues values;
        std::optional<QByteArray> jpeg;
    };
    // Reads the cover before anything moves.
    QCoro::Task<ComicRow> prepareComicRow(QString path, QString importKey, ComicBook book);
    QCoro::Task<> removeFailedComicImport(qint64 bookId);
    // Pages (moved from workFolder, or copied and renumbered) and order file go into a staging
    // folder first; the row and the move into place commit together; then the cover and, when
    // applyMetadataSeries is given, the metadata. A failure takes all of it back out.
    QCoro::Task<qint64> storeConvertedComic(QString path, QString importKey, ComicBook book,
                                            QString workFolder, bool copyPages, std::optional<bool> applyMetadataSeries);
    void showComicProgress(int index, int count, const QString& path, qint64 done, qint64 total) const;
    QCoro::Task<std::optional<BookImportOptions>> prepareImportOptionsAfterFileSelected(
        std::optional<BookImportOptions> options);
    QCoro::Task<> applyImportOptions(std::optional<BookImportOptions> options, QList<qint64> bookIds);
    QCoro::Task<> cleanupCreatedSeriesIfUnused(std::optional<BookImportOptions> options, QList<qint64> bookIds);
    QCoro::Task<> applyImportedBookMetadata(qint64 bookId, bool applyMetadataSeries, std::optional<QString> seriesName,
                                            std::optional<double> seriesIndex, QStringList tags);
    QCoro::Task<> removeFailedImport(qint64 bookId);
    std::optional<QString> titleForImport(const QString& path, const std::optional<QString>& metadataTitle) const;
    void showImportProgress(int index, int count, const QString& path) const;
    QCoro::Task<> logImportFailure(QString path, QString reason);

    QCoro::Task<> deleteSeriesBooks(qint64 seriesId, std::optional<qint64> subSeriesId, bool subSeriesOnly);
    QCoro::Task<QList<Book>> applyBookFilter(QList<Book> books, QList<QVariantMap>& series) const;
    bool passesPrivacy(bool isPrivate) const;
    void showDeletionProgress(int index, int count) const;

    SharedFuture<void> initialDataReady_;
    QList<Book> bookList_;
    QList<QVariantMap> seriesList_;
    QList<Book> recentReadBooks_;
    QList<Book> recentEntries_;
    // The shuffled recommendations, each the place of a book in bookList_ (n >= 0) or in
    // recommendationCopies_ (-1 - n), which holds the few bookList_ has not (the first of
    // each series, books privacy or a filter leaves out): ten thousand places rather than
    // ten thousand more copies of the books.
    QList<qsizetype> recommendations_;
    QList<Book> recommendationCopies_;
    void setRecommendations(const QList<qint64>& ids, const QHash<qint64, Book>& others);
    const Book& recommendationAt(qsizetype entry) const;
    QString appPath_;
    QString searchKeyword_;
    // Takes the new results, frees the old ones off the UI thread and notifies.
    void replaceSearchResults(QList<Book> byName, QList<QVariantMap> series, QList<Book> byAuthor,
                              StreamSearchResults stream = {});
    QCoro::Task<StreamSearchResults> searchMount(CloudMount mount, QString keyword);
    StreamSearchResults streamResults_;
    quint64 searchGeneration_ = 0;
    QList<Book> bookResults_;
    QList<Book> authorResults_;
    QList<QVariantMap> seriesResults_;
    QHash<qint64, QString> bookImageKeys_;
    QHash<qint64, QString> seriesImageKeys_;
    quint64 imageKeyCounter_ = 0;
    QRandomGenerator random_{QRandomGenerator::global()->generate()};
    // Set by the overlay's cancel button during an import run, which then stops before
    // its next file; each run starts with a fresh one.
    std::shared_ptr<bool> importCancelled_ = std::make_shared<bool>(false);
    QCoro::Task<ImportResult> runCloudImport(std::shared_ptr<CloudInterface> cloud, QList<CloudFileInfo> files,
                                             std::optional<BookImportOptions> options, bool comics);
    QCoro::Task<QStringList> downloadCloudFiles(std::shared_ptr<CloudInterface> cloud, QList<CloudFileInfo> files,
                                                QString folder);
    std::optional<CancelToken> cloudCancelToken_;
    bool cloudDownloadCancelled_ = false;
    QStringList cloudDownloadFailures_;
};
