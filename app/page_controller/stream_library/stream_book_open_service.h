#pragma once

#include "app/service/book_info_stream_services.h"

#include <QByteArray>
#include <QPointer>
#include <QWidget>

#include <exception>
#include <functional>
#include <memory>

class CloudInterface;
class StreamBookController;
class StreamCacheService;
class StreamComicReaderService;
struct ReaderPageRequest;

// A stored remote book to open from outside its details: reading lists, notes, statistics,
// continuous reading, the speech player and direct reading from a grid.
struct StreamBookOpenCall {
    QPointer<QWidget> context;
    StreamBook row;
    // Where a text book opens (a note's or the spoken sentence's place).
    std::optional<QString> targetLocation;
    bool replaceCurrentReader = false;
    bool readerTransition = false;
    bool restoreFolderContext = false;
};

// The one door to a remote book, and the stream side of the details page: the rows, tags, series and cache of the selected
// mount, and the open of a remote book in its reader. It works through the registered
// stream library controller (its connection, cache and cached rows); installed at start-up
// beside it.
//
// The open: connection, the file's current description (the cached copy when the server
// cannot be reached), the row in its open mode, the revision "size:mtime" that clears a
// changed book's cache, "lastTime", the series' style preset, then by kind: comics on a
// stream page source (by ranges, or from the cache's copy), PDF by ranges when the
// connector reads exact ranges and the size is known (else downloaded), text books always
// from the cache's copy (a legacy TXT as its EPUB conversion).
class StreamBookOpenService : public BookInfoStreamServices {
public:
    StreamBookOpenService() = default;

    // How one open ended, for the page that asked.
    enum class OpenEnd { opened, cancelled, missing, failed };
    // Every open of a remote book goes through here: the details' start button and its
    // notes, and the calls below. It connects the mount, reads the book into its reader
    // through the installed services, and says what went wrong in the user's words: "Cloud
    // service not connected", "Load Failed: ..." in the error dialog, "Book Not Exist" once
    // a book gone from the server is forgotten. A cancelled open, or a dismissed password
    // prompt, ends quietly. With `showsOverlay` the global loading overlay shows the
    // progress and offers the cancel.
    static QCoro::Task<OpenEnd> open(OpenRequest request);
    // A stored row, its modes, cover and mount taken from the row and the selected mount,
    // under the global loading overlay. Completes when the reader is pushed or the open ended.
    static QCoro::Task<> openRow(StreamBookOpenCall call);
    // The book's stored row first; StateError "Book Not Exist" when it has none.
    static QCoro::Task<> openStored(QPointer<QWidget> context, qint64 streamBookId, StreamBookOpenCall options = {});
    // What the start button and the overlay say while an open runs: "50%", or the step's
    // name and, once its total is known, its percent ("Parsing headers 50%").
    static QString progressText(qint64 done, qint64 total, const std::optional<QString>& label);
    // A book without a colour of its own takes its cover's (the grey default is never
    // stored): the colour text written to its row and the listing's copy, none when it
    // kept or got none.
    static QCoro::Task<std::optional<QString>> storeCoverThemeColor(StreamBook row, QString coverPath);
    // The modes a remote file offers and the one it opens in first, as the details show them.
    static QStringList openModesOf(const CloudFileInfo& file, const std::optional<StreamBook>& row);
    static QString firstOpenMode(const CloudFileInfo& file, const std::optional<CloudMount>& mount,
                                 const std::optional<StreamBook>& row, const QStringList& modes);

    QCoro::Task<QList<QVariantMap>> getStreamTagsByBookId(qint64 streamBookId) override;
    QCoro::Task<std::optional<QVariantMap>> getStreamSeriesByBookId(qint64 streamBookId) override;
    QCoro::Task<QList<QVariantMap>> queryStreamBookByUniqueId(QString uniqueId) override;
    QCoro::Task<> updateStreamBook(qint64 streamBookId, QVariantMap values) override;
    std::optional<StreamBook> getCachedMetadata(const QString& uniqueId) const override;
    std::optional<QString> refreshCoverPath(const QString& uniqueId) override;
    void updateCachedThemeColor(const QString& uniqueId, const QString& colour) override;
    std::optional<QString> cachedFilePath(const QString& uniqueId, const QString& type) override;
    QString defaultOpenModeForStreamFile(const CloudFileInfo& file, const std::optional<CloudMount>& mount,
                                         const std::optional<StreamBook>& row) override;
    QCoro::Task<std::optional<CloudFileInfo>> loadKomgaSeriesInfo(CloudFileInfo seriesFolder) override;

    QCoro::Task<bool> ensureMountConnected(std::optional<CloudMount> mount) override;
    QCoro::Task<> startStreamRead(OpenRequest request) override;
    QCoro::Task<std::optional<StreamBook>> ensureStreamBook(CloudFileInfo file, std::optional<CloudMount> mount,
                                                            QString mode) override;
    QCoro::Task<> downloadAndCache(StreamBook row, CancelToken cancel, TransferProgress onProgress) override;
    QCoro::Task<> deleteCachedFile(QString uniqueId) override;
    QCoro::Task<> forgetMissingStreamBook(StreamBook row) override;

    // JPEG, PNG, GIF, WebP, BMP and ISO media (AVIF, HEIF) by their first bytes.
    static bool isSupportedImageBytes(const QByteArray& bytes);
    // Whether a book-server book is read as the server's page images in `mode`.
    static bool shouldUseKomgaPageImages(const StreamBook& row, const QString& mountType, const QString& mode);
    // A book-server EPUB in comic mode falls back to a downloaded copy.
    static bool shouldFallbackKomgaComicToLocal(const StreamBook& row, const QString& mountType, const QString& mode);
    // "size:mtime" of a described file: the revision its cache entries are kept under.
    static QString revisionOf(const CloudFileInfo& file);
    // The book types a remote book's cache file may be named with.
    static bool isKnownBookType(const QString& type);
    // "2026-03-05-07:04:09": the local time, every field but the year of two digits.
    static QString lastTimeStamp(const QDateTime& time);
    // A TXT row whose saved place, bookmarks or notes are EPUB locations reads the EPUB
    // made from the TXT.
    static QCoro::Task<bool> isLegacyTxt(StreamBook row);

    // Tests: the clock of "lastTime".
    void setClock(std::function<QDateTime()> clock) { clock_ = std::move(clock); }

private:
    struct Open;
    QPointer<StreamBookController> controller() const;
    QCoro::Task<> run(std::shared_ptr<Open> open);
    static bool hasCachedCopy(const std::shared_ptr<Open>& open);
    QCoro::Task<CloudFileInfo> resolveFile(std::shared_ptr<Open> open);
    QCoro::Task<> openComic(std::shared_ptr<Open> open, bool forceDownload);
    QCoro::Task<bool> openKomgaPageImages(std::shared_ptr<Open> open, bool allowFallback);
    QCoro::Task<> openPdf(std::shared_ptr<Open> open);
    QCoro::Task<> openPdfDownload(std::shared_ptr<Open> open);
    QCoro::Task<> openNovel(std::shared_ptr<Open> open);
    QCoro::Task<> openImageFolderComic(std::shared_ptr<Open> open);
    // The row filled from the downloaded copy (its cover kept for the reader).
    static QCoro::Task<> fillFromLocalCopy(std::shared_ptr<Open> open, QString path);
    // Continuous reading goes on through the books of the folder the book lies in.
    static void restoreFolderContext(const std::shared_ptr<Open>& open);
    QCoro::Task<> openComicReader(std::shared_ptr<Open> open, std::shared_ptr<StreamComicReaderService> source);
    // Closes the details and pushes the reader built for `request`.
    QCoro::Task<> openReader(std::shared_ptr<Open> open, ReaderPageRequest request);
    // Before a row goes for a 404: the parent folder must still be there, so a mount
    // whose base path vanished does not wipe every book's reading data.
    QCoro::Task<> checkParentFolder(std::shared_ptr<CloudInterface> cloud, QString remotePath);

    std::function<QDateTime()> clock_;
};
