#pragma once

#include "app/model/cloud_mount.h"
#include "app/model/stream_book.h"
#include "app/page_controller/stream_library/stream_scan_state.h"
#include "app/service/cloud/cloud_file_info.h"
#include "app/service/scan_walk_guard.h"

#include <QList>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class FlatMetadataProgressStore;
class StreamBookController;

// A full scan of the selected mount: the walk over its folder tree (bounded, one listing
// per folder, image-folder comics told apart as it goes), every book's row, metadata and
// cover, a forced scan's folder covers, and the removal of the books the server no longer
// has, asked first when many would go. It owns what the scan monitor shows; a flat
// library's scan and its background fill run on the same steps and write the same state.
// Every step checks the controller's generation after each wait: a newer connect or a
// disconnect ends a scan without a write.
class StreamLibraryScan : public QObject {
    Q_OBJECT
    // A flat library's scan and fill run on the scan's steps.
    friend class StreamFlatLibrary;
    friend class StreamFlatFill;

public:
    explicit StreamLibraryScan(StreamBookController& owner, QObject* parent = nullptr);

    // What the scan monitor shows of the running scan or fill, and when it moved on.
    StreamScanState& state() { return state_; }
    const StreamScanState& state() const { return state_; }
    bool isFullScanning() const { return progress_.fullScanning; }
    bool isAutoScanning() const { return progress_.autoScanning; }

    // A full scan of the selected mount (a flat library runs its flat scan): every book
    // below the library root gets its row, metadata and cover, rows of vanished books go.
    // Without `forceRefresh` books with metadata and a cover and known image-folder comics
    // are not read again. Nothing on a book server, while a scan runs or unconnected.
    QCoro::Task<> start(bool forceRefresh = false);
    // Stops the running scan at its next step (the background metadata pass: pauses it).
    void cancel();
    // "lastFullScanTime_<id>" of the selected mount into the state's `lastTime`.
    QCoro::Task<> loadLastTime();
    // The "Fetch metadata while scanning" switch of the selected mount or library.
    QCoro::Task<> setMetadataEnabled(bool enabled);
    // How far a walk may go (tests set smaller bounds).
    void setBounds(ScanWalkBounds bounds) { bounds_ = bounds; }
    // Scans that would remove many books ask through this first (a manual scan only):
    // true removes them. Unset, the user is asked through the notice port.
    using RemovalQuestion = std::function<QCoro::Task<bool>(int count)>;
    void setRemovalQuestion(RemovalQuestion question) { removalQuestion_ = std::move(question); }

    // The listing of a scan: every book file and image-folder comic below `root`, handed
    // to `onDiscovered` in batches of at most 250 while the walk runs.
    struct Listing {
        QList<CloudFileInfo>* allFolders = nullptr;
        std::function<QCoro::Task<>(QList<CloudFileInfo>)> onDiscovered;
        std::function<bool()> shouldContinue;
    };
    QCoro::Task<QList<CloudFileInfo>> listFiles(QString root, bool forceRefresh, CloudMount mount, Listing listing);
    static bool isBookFile(const QString& fileName);
    // The failure's own words for the monitor, not its kind.
    static QString errorWordsOf(const std::exception& error);

    // A new connection or none: no state of the old scan stays.
    void reset();

private:
    struct Walk;
    static QCoro::Task<QList<QString>> visitFolder(std::shared_ptr<Walk> walk, QString path);
    // The monitor's words for the bound that stopped a walk; none when it ran whole.
    static std::optional<QString> boundWords(const ScanWalkGuard& guard);
    void startMonitor();
    void stopMonitor();
    // A run is over: the monitor stops and shows no phase and no book.
    void endRun();
    // The visible books wait: the scan reads them itself.
    void begin(const CloudMount& mount);
    QCoro::Task<> finish(CloudMount mount, bool succeeded);
    // One book of a scan, shown among the active files while it runs.
    QCoro::Task<> fileStep(CloudFileInfo entry, CloudMount mount, bool forceRefresh,
                           std::shared_ptr<FlatMetadataProgressStore> progress, std::function<bool()> running);
    // False when the book's metadata could not be read (its row is marked failed).
    QCoro::Task<bool> processFile(CloudFileInfo entry, CloudMount mount, bool forceRefresh,
                                  std::shared_ptr<FlatMetadataProgressStore> progress, std::function<bool()> current);
    // Whether the rows not seen may go: false (with the reason kept) after an empty
    // listing where books were, or when the user declines a large removal.
    QCoro::Task<bool> mayRemoveUnseen(int removing, int stored, int found, bool manual);
    QCoro::Task<> forgetScannedRows(QList<StreamBook> rows);
    // A forced scan's "folderCover" phase: every seen folder but comics and hand-picked
    // covers looks for its cover again.
    QCoro::Task<> refetchFolderCovers(QList<CloudFileInfo> folders, CloudMount mount, int books, int threads,
                                      std::function<bool()> running);
    QCoro::Task<> folderCoverStep(QString key, CloudFileInfo folder, CloudMount mount, std::function<bool()> running);
    // The placeholder rows of a walk's books (and of its image-folder comics in a flat
    // library), in chunks the database takes in one statement.
    QCoro::Task<> savePlaceholders(QList<CloudFileInfo> entries, CloudMount mount, QString seenAt, bool reportProgress,
                                   std::function<bool()> shouldContinue);
    // A background scan's or fill's failure shown in the monitor.
    void reportBackgroundError(const QString& words);

    StreamBookController& owner_;
    StreamScanState state_;
    // The scans write the state through it.
    StreamScanState::Progress& progress_ = state_.progress();
    ScanWalkBounds bounds_;
    RemovalQuestion removalQuestion_;
};
