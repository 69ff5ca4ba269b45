#pragma once

#include "platform/turn_end_call.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <optional>
#include <utility>

// What the full-scan monitor and the flat library's status show of a scan of the selected
// mount, or of a flat library's background metadata fill: the phase, the counts, the
// books being read, the last scan's time and failure. The scans write it (`StreamLibraryScan`,
// and a flat library's scan and fill through it) and say when it moved; this decides when
// the views hear of it.
//
// `changed` goes out once at the end of an event-loop turn however many changes the turn
// made, and unforced at most once per `noticeSpacingMs`: a change held back by the spacing
// is told when the spacing ends, so the last counts always reach the monitor. A scan also
// tells it once a second while it runs. The spacing's clock (milliseconds, monotonic) and
// its one-shot (`delayMs`, then `fire`) are a QElapsedTimer and a QTimer; tests step their own.
class StreamScanState : public QObject {
    Q_OBJECT
public:
    struct Progress {
        bool fullScanning = false;
        bool autoScanning = false;
        bool cancelRequested = false;
        // "idle", "listing", "indexing", "metadata", "cleanup" or "folderCover".
        QString phase = QStringLiteral("idle");
        int processed = 0;
        int total = 0;
        int threads = 1;
        QList<std::pair<QString, QString>> active; // key -> shown name, in order
        // Milliseconds since 1970 as text, or "none".
        QString lastTime = QStringLiteral("none");
        std::optional<QString> lastError;
        // The books the last scan found once it ran to its end; none while one runs, after a
        // cancel or a failure.
        std::optional<int> finishedBooks;
        // Set by a walk that met an empty listing where books were stored.
        bool emptyListingOfKnownFolder = false;
    };

    static constexpr qint64 noticeSpacingMs = 120;
    using NoticeClock = std::function<qint64()>;
    using NoticeTimer = std::function<void(int delayMs, std::function<void()> fire)>;

    explicit StreamScanState(QObject* parent = nullptr);

    const Progress& progress() const { return progress_; }
    // The scans' own access.
    Progress& progress() { return progress_; }
    QStringList activeFileNames() const;
    void setActive(const QString& key, const QString& name);
    void clearActive(const QString& key);

    // The state moved on; `force` tells it at this turn's end whatever the spacing says (a
    // new phase, an end).
    void notify(bool force = false);
    // While a scan runs it is told once a second.
    void startMonitor();
    void stopMonitor();
    // A new connection or none: nothing of the old scan stays.
    void reset();

    void setNoticeClock(NoticeClock clock) { clock_ = std::move(clock); }
    void setNoticeTimer(NoticeTimer timer) { timer_ = std::move(timer); }
    // How many notices went out.
    int noticeCount() const { return notices_; }

signals:
    void changed();

private:
    qint64 now() const;
    void endSpacing();

    Progress progress_;
    QTimer monitor_;
    qint64 lastNoticeMs_ = -1;
    TurnEndCall notice_{this, [this]() {
        owed_ = false;
        ++notices_;
        emit changed();
    }};
    bool owed_ = false;    // a change waits for the spacing's end
    bool spacing_ = false; // the spacing's one-shot is running
    int notices_ = 0;
    NoticeClock clock_;
    NoticeTimer timer_;
};
