#pragma once

#include "app/model/cloud_mount.h"
#include "app/service/cloud/cloud_file_info.h"

#include <QHash>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <optional>

// The metadata requests of the stream grids' visible cells. A cell asks while it is in
// view and lets go when it leaves; the requests wait while a grid scrolls faster than
// `fastScrollSpeed` (cells flying past ask for nothing) and while a page above the grid
// holds them, and go out for the cells still in view once that ends.
class StreamMetadataLoads : public QObject {
    Q_OBJECT
public:
    static constexpr double fastScrollSpeed = 1800; // pixels a second
    static constexpr qint64 resumeDelayMs = 150;    // after the end of a scroll
    // Milliseconds on a monotonic clock; tests step their own.
    using Clock = std::function<qint64()>;
    using Send = std::function<void(const QString& key, const CloudFileInfo& file, const CloudMount& mount)>;

    explicit StreamMetadataLoads(Send send, QObject* parent = nullptr);

    void setClock(Clock clock) { clock_ = std::move(clock); }
    qint64 now() const { return clock_(); }

    // Repeats of a key in view are one request.
    void request(const QString& key, const CloudFileInfo& file, const CloudMount& mount);
    // A request that has not gone out is cancelled with `reason`.
    void release(const QString& key, const QString& reason);
    void scrollStart();
    void scrollUpdate(double offset);
    void scrollEnd();
    // Cancels the waiting requests ("page_closed") unless `keepVisible`, and holds every
    // request until `resume`.
    void cancelTransient(bool keepVisible);
    void resume();
    // The page that held the requests belongs to a mount that was left: the next ones go
    // out as they come, and none still waiting is sent for the old mount.
    void endHold() { held_ = false; }

    // A scroll's first step has no speed yet: its cells wait for the next one or the end.
    bool isPaused() const { return fastScroll_ || held_ || (scrolling_ && !speedKnown_); }
    // A scroll goes on, or ended less than `resumeDelayMs` ago.
    bool isInteracting() const { return scrolling_ || endedAt_.has_value(); }
    int sentCount() const { return sent_; }
    QStringList waitingKeys() const;

signals:
    void sent(QString key);
    void cancelled(QString key, QString reason);
    // The hold is over (a scroll's end, a page above closed): the other loads may go.
    void resumed();

private:
    struct Request {
        CloudFileInfo file;
        CloudMount mount;
        bool sent = false;
    };
    void flush();
    void checkResume();

    Send send_;
    Clock clock_;
    QHash<QString, Request> requests_;
    QStringList order_; // of `requests_`, first asked first
    bool scrolling_ = false;
    bool fastScroll_ = false;
    bool speedKnown_ = false;
    bool held_ = false;
    std::optional<std::pair<double, qint64>> lastScroll_; // offset, time
    std::optional<qint64> endedAt_;
    QTimer resumeTimer_;
    int sent_ = 0;
};
