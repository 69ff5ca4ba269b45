#pragma once

#include "app/model/cloud_mount.h"
#include "app/service/cloud/cloud_file_info.h"
#include "platform/cancel_token.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QStringList>

#include <optional>

// The book-keeping of the stream library's metadata queue: the visible cells' requests,
// the ones waiting to go (taken newest first), the fetches running, and the one live
// cancel of each key. What may go and when (a scan holds the queue, a flat library's fill
// waits behind the cells, how many run at once) is the controller's; this only keeps
// the counts right, so that a cancel, a repeated ask and a fetch's end never disagree.
class StreamMetadataQueue {
public:
    struct Request {
        QString key;
        CloudFileInfo file;
        CloudMount mount;
        std::optional<CancelToken> token;
        quint64 tokenSerial = 0; // which live token of the key it carries
    };

    // Gives the request its key's live token: the one it carries when it has one (which
    // then becomes the live one), else the key's uncancelled one, else a new one.
    void attachToken(Request& request);
    // The key's live token is dropped while it is still the one the request carries.
    void releaseToken(const Request& request);

    // The requests of the cells in view, one per key.
    void rememberVisible(const Request& request) { visible_.insert(request.key, request); }
    std::optional<Request> visible(const QString& key) const;
    QList<Request> visibleRequests() const { return visible_.values(); }
    void forgetVisible() { visible_.clear(); }

    // Waits, in front of an earlier request of its key.
    void enqueue(Request request);
    bool isWaiting(const QString& key) const;
    bool hasWaiting() const { return !waiting_.isEmpty(); }
    Request takeNewest() { return waiting_.takeLast(); }
    void clearWaiting() { waiting_.clear(); }
    // The waiting keys, the one taken next last.
    QStringList waitingKeys() const;

    void start(const QString& key);
    // A fetch of `generation` ended: false when a cancel of everything came in between
    // (its counts went then).
    bool finish(const Request& request, int generation);
    bool isRunning(const QString& key) const { return running_.contains(key); }
    // The key may start again while its fetch still runs (its row was reset under it).
    void letStartAgain(const QString& key) { running_.remove(key); }
    int runningCount() const { return runningCount_; }
    int generation() const { return generation_; }
    int fetchesStarted() const { return fetchesStarted_; }

    // The key's request leaves the queue and the view; its running fetch is cancelled.
    void cancel(const QString& key);
    // Every request and running fetch; a new generation makes their late ends count for
    // nothing. With `keepVisible` the visible requests stay, with fresh tokens.
    void cancelAll(bool keepVisible);

private:
    QHash<QString, Request> visible_;
    QList<Request> waiting_;
    QHash<QString, std::pair<CancelToken, quint64>> tokens_;
    quint64 nextTokenSerial_ = 0;
    QSet<QString> running_;
    int runningCount_ = 0;
    int generation_ = 0;
    int fetchesStarted_ = 0;
};
