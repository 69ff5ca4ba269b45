#pragma once

#include "app/model/cloud_mount.h"
#include "app/page_controller/stream_library/stream_metadata_queue.h"
#include "app/service/cloud/cloud_file_info.h"
#include "platform/shared_future.h"

#include <QList>
#include <QObject>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class StreamBookController;
struct StreamFlatFillSession;

// The background fill of a flat library's metadata (its tags and series) for the books a
// scan found: one pass over the books not done yet, kept in the library's progress file,
// so a pass cut short goes on where it stopped. Its books wait on the controller's
// metadata queue behind the visible tiles' requests; a cancel of the scan monitor pauses
// it, and a newer connection or scan drops it.
class StreamFlatFill : public QObject {
    Q_OBJECT
public:
    using Request = StreamMetadataQueue::Request;

    explicit StreamFlatFill(StreamBookController& owner, QObject* parent = nullptr);
    ~StreamFlatFill() override;

    // A preference the fill and the flat scan keep (their generations and scan marks).
    static QString storedPreference(const QString& key, const QString& fallback);

    // ---- what the scan monitor shows -----------------------------------------------------
    bool hasSession() const { return session_ != nullptr; }
    int total() const;
    int processed() const;
    int failures() const;
    bool isIncomplete() const;
    // Paused by the user with books left to do.
    bool isPaused() const { return paused_ && isIncomplete(); }
    // Paused, whether or not books are left: the fill's books wait and the index holds.
    bool isHeld() const { return paused_; }

    // ---- the pass --------------------------------------------------------------------------
    // The pass of the mount's books whose tags or series are not done (nothing for a
    // library that imports neither); it shows as the background metadata pass.
    QCoro::Task<> prepare(CloudMount mount);
    // Drops and rebuilds the fill of the selected flat library.
    QCoro::Task<> retry();
    // The user paused it: its running books end, no new one starts, and its progress file
    // keeps what it did. The pass ends at the next `settle`.
    void pause();
    // Forgets the library's fill (its data was cleared); its progress file goes too.
    void discard(const QString& mountId);
    // The pass goes, its progress file written once more.
    void invalidate();
    // A new connection or none: no pass and no scan listing of the old one stays.
    void reset();
    // The last scan's books, in its order: the next pass takes them instead of the rows.
    void setScannedFiles(QList<CloudFileInfo> files) { scannedFiles_ = std::move(files); }
    // Waits for the running pass (tests and the close of the app).
    QCoro::Task<> waitUntilIdle();

    // ---- on the metadata queue -------------------------------------------------------------
    // A book waits that may go now (not while paused, a scan runs or the tiles are held).
    bool isReady() const;
    // The next book of the pass, taken after the visible requests.
    Request takeNext() { return queue_.takeLast(); }
    // Whether the key's fetch is the fill's own.
    bool isFillRequest(const QString& key) const;
    // The books not done and not running wait again, in the fill's order.
    void requeue();
    // Ends the pass when nothing waits or runs any more.
    void settle();
    // Reads one book of the pass.
    QCoro::Task<> fill(Request request);
    // The waiting books, the one taken next last.
    QStringList queuedKeys() const;
    // The pass running now, none between passes; the index's publication follows it.
    const std::shared_ptr<StreamFlatFillSession>& session() const { return session_; }

    // Milliseconds for the progress file's once-a-second writes; tests step their own.
    void setProgressClock(std::function<qint64()> clock) { progressClock_ = std::move(clock); }
    // Called with the count of books done after each book (crash tests).
    void setStepHook(std::function<void(int)> hook) { stepHook_ = std::move(hook); }

private:
    friend struct StreamFlatFillSession;
    struct Item;
    QCoro::Task<> fillItem(std::shared_ptr<StreamFlatFillSession> session, Item item, std::function<bool()> current);
    QCoro::Task<> end(std::shared_ptr<StreamFlatFillSession> session);

    StreamBookController& owner_;
    std::shared_ptr<StreamFlatFillSession> session_;
    int generation_ = 0;
    bool paused_ = false;
    QList<Request> queue_;
    std::optional<QList<CloudFileInfo>> scannedFiles_;
    std::optional<Completer<void>> idle_;
    std::function<qint64()> progressClock_;
    std::function<void(int)> stepHook_;
};
