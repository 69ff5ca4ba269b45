#pragma once

#include "app/model/cloud_mount.h"
#include "app/page_controller/stream_library/stream_flat_fill.h"
#include "app/service/cloud/cloud_file_info.h"
#include "platform/shared_future.h"

#include <QList>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class StreamBookController;

// A mount shown as one library of all its books: the index the library home shows (its
// books outside series, its series and the two home lists, loaded from the database), the
// publishing of that index while a fill or a scan changes it, the selection of its books
// and what the selection does to series and tags. The index belongs to the connection of
// its load: a newer connect, another mount or a changed listing makes an older load
// publish nothing.
class StreamFlatLibrary : public QObject {
    Q_OBJECT
public:
    explicit StreamFlatLibrary(StreamBookController& owner, QObject* parent = nullptr);

    // The background fill of the library's tags and series.
    StreamFlatFill& fill() { return fill_; }
    const StreamFlatFill& fill() const { return fill_; }

    // ---- the index ------------------------------------------------------------------------
    // The library's series with their book counts ("series_id", "series_name", "cover_id",
    // "book_count"); empty for folder browsing.
    const QList<QVariantMap>& seriesRows() const { return seriesRows_; }
    // The index load: the library's books outside series (sorted as the library is) become
    // the listing's entries, its series `seriesRows` and the home lists are made again.
    // False when it published nothing: a newer load, another mount or a changed listing
    // overtook it, the user scrolled or selected with `deferWhileInteracting`, or
    // `onlyIfCached` found nothing stored.
    QCoro::Task<bool> loadFileList(CloudMount mount, bool onlyIfCached = false, bool deferWhileInteracting = false);
    // How many times the index was published (loaded and shown).
    int publications() const { return publications_; }

    // ---- publishing -----------------------------------------------------------------------
    // An index that changed is shown again 500 ms after the last change, never while the
    // user scrolls or selects books or the fill is paused: it then waits and goes once that
    // ends. The metadata publication follows the running fill, the index publication a
    // scan that changed which books exist.
    static constexpr int publishDelayMs = 500;
    void scheduleMetadataPublish();
    void scheduleIndexPublish(CloudMount mount);
    void clearIndexPublish();
    // The fill ended or was dropped: its publication is no longer wanted.
    void clearMetadataPublish();
    bool isMetadataPublishPending() const { return metadataPublish_.pending; }
    bool isIndexPublishPending() const { return indexPublish_.pending; }
    // Publishes the index now unless a publication runs or is held (a background scan's
    // first books).
    QCoro::Task<> publishIndex(CloudMount mount, int generation);
    // The publications that wait go again (a scroll ended, a selection or pause is over).
    void resumePublishes();
    // Starts a one-shot of `delayMs` that calls `fire`; a QTimer by default, tests step
    // their own.
    using PublishTimer = std::function<void(int delayMs, std::function<void()> fire)>;
    void setPublishTimer(PublishTimer timer) { publishTimer_ = std::move(timer); }

    // ---- selection ------------------------------------------------------------------------
    // By book key, in the order the keys were added; only in a flat library.
    void startSelection(std::optional<QString> initialKey = std::nullopt);
    void toggleSelection(const QString& key);
    bool isSelected(const QString& key) const { return selection_.contains(key); }
    void replaceSelection(const QStringList& keys);
    QList<qint64> selectedStreamBookDatabaseIds() const;
    void cancelSelection();
    bool isSelecting() const { return isSelecting_; }
    const QStringList& selection() const { return selection_; }

    // ---- series, tags and reading lists of the selected books ----------------------------
    // The shown flat library's id (its books' "mount_id"); none outside a flat library.
    std::optional<qint64> libraryId() const;
    // A library's series for the series sheet: its StreamSeries rows with "book_count"
    // and, where the cover book has a cover here, "cover_path".
    QCoro::Task<QList<QVariantMap>> seriesChoices(qint64 libraryId, std::optional<qint64> excludedSeriesId);
    // A new series of the books (none when the library has the name); lists again.
    QCoro::Task<std::optional<qint64>> addBooksToNewSeries(qint64 libraryId, QString name, QList<qint64> streamBookIds);
    // Into an existing series (its default sub-series unless one is named); lists again.
    QCoro::Task<> addBooksToSeries(qint64 seriesId, std::optional<qint64> subSeriesId, QList<qint64> streamBookIds);
    // Every book gets every tag; links it has stay.
    static QCoro::Task<> addBooksToTags(QList<qint64> streamBookIds, QList<qint64> tagIds);

    // ---- the scan -------------------------------------------------------------------------
    // "<id>_<md5 of the stable id, or of id:path>": names the flags and the progress file.
    static QString scanIdentity(const CloudMount& mount);
    // The selected library's first scan has finished once (its stored flag).
    bool isScanInitialized() const;
    // The first scan, started by the connect of `generation` while nothing is stored: the
    // listing's loading state lasts until its first books show or it ends.
    QCoro::Task<> runFirstScan(int generation);
    // A flat library rescans in the background at most every 5 minutes (at once with
    // `force`); in between only the metadata fill is prepared. Its first scan shows its
    // failure on the page while nothing is stored.
    QCoro::Task<> requestAutoScan(bool force = false);
    int scanRequests() const { return scanRequests_; }
    // Walks the library: its books' placeholder rows (written as the walk goes with
    // `background`), their metadata with `withMetadata` or the import of tags and series
    // (else the fill after a background scan), the rows of vanished books removed. True
    // when the scan completed and nothing overtook it.
    QCoro::Task<bool> runScan(CloudMount mount, bool background, bool withMetadata, bool forceRefresh,
                              bool refreshAfterScan = true, bool showErrors = false);
    // The Retry of a first scan that never finished.
    QCoro::Task<> retryInitialScan();
    // Transactions the background scans wrote their placeholders in.
    int scannedBatchWrites() const { return scannedBatchWrites_; }

    // A new mount or none: the selection, the series and the waiting publications go.
    void reset();

signals:
    // The selection began, ended or took or lost a book.
    void selectionChanged();

private:
    struct PublishSlot {
        bool pending = false;
        bool timerRunning = false;
        quint64 timerSerial = 0;
    };
    void startPublishTimer(PublishSlot& slot, std::function<void()> fire);
    // A scroll, a selection or a paused fill holds both publications.
    bool isPublishHeld() const;
    QCoro::Task<> publishMetadata(std::shared_ptr<StreamFlatFillSession> session);

    // The placeholders a background scan found and has not written yet. The walk hands its
    // batches on without waiting; one writer takes all that wait in one transaction.
    struct ScannedBatchWriter {
        CloudMount mount;
        QString seenAt;
        std::function<bool()> running;
        QList<CloudFileInfo> waiting;
        bool writing = false;
        std::exception_ptr failure;
        std::optional<Completer<void>> idle;
    };
    QCoro::Task<> queueScannedBatch(std::shared_ptr<ScannedBatchWriter> writer, QList<CloudFileInfo> batch);
    QCoro::Task<> writeScannedBatches(std::shared_ptr<ScannedBatchWriter> writer);
    // Waits for the writer to write what waits; throws its failure.
    static QCoro::Task<> finishScannedBatches(std::shared_ptr<ScannedBatchWriter> writer);
    // A batch's placeholders, and the index at once while nothing shows.
    QCoro::Task<> publishScannedBatch(QList<CloudFileInfo> batch, CloudMount mount, QString seenAt,
                                      std::function<bool()> running);

    StreamBookController& owner_;
    StreamFlatFill fill_;
    QList<QVariantMap> seriesRows_;
    bool isSelecting_ = false;
    QStringList selection_;
    PublishSlot metadataPublish_;
    PublishSlot indexPublish_;
    std::optional<CloudMount> indexPublishMount_;
    std::optional<SharedFuture<bool>> indexLoad_;
    bool publishing_ = false;
    bool publishWired_ = false;
    int publications_ = 0;
    int scanRequests_ = 0;
    int scannedBatchWrites_ = 0;
    PublishTimer publishTimer_;
};
