#pragma once

#include "platform/shared_future.h"
#include "platform/worker_thread.h"

#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

// The message protocol the model workers (enhancement, bubble detection) share: the UI
// sends [id, request], ["cancel", id] and ["close"]; the thread answers "ready" once, then
// one map per request with its "id" and either its results or "error".

// ---- the worker thread --------------------------------------------------------------------

// What arrived on the port, between jobs and while one runs.
struct ModelWorkerInbox {
    WorkerPort& port;
    bool busy = false;
    bool closing = false;
    bool cancelled = false;
    bool overlapped = false; // a request came while another ran
    qint64 currentId = 0;

    // The request of an [id, request] message; control messages are handled here.
    std::optional<QVariantList> take(const QVariant& message);
    // A running job's cancellation test: takes in what arrived since its last step.
    bool pump();
};

// Fills the reply of one request (its "id" is added); an exception becomes "error".
using ModelWorkerJob = std::function<QVariantMap(ModelWorkerInbox& inbox, const QVariantMap& request)>;

// Answers requests one at a time until "close" or the port ends. A request that arrives
// while one runs cancels it and ends the loop: returns true then.
bool serveModelWorkerRequests(WorkerPort& port, const ModelWorkerJob& job);

// ---- the UI side --------------------------------------------------------------------------

struct ModelWorkerNames {
    QString thread;     // the worker thread's name
    QString exited;     // the error of a request whose thread ended
    QString concurrent; // the error of a second request while one runs
    QString logPrefix;  // before a failed shutdown in the debug log
};

namespace detail {
class ModelWorkerConnection;
}

// One model worker thread for its users: started by the first request, one request at a
// time, shut down on close or after any failure (the next request starts a fresh thread).
class ModelWorkerClient {
public:
    using CancelHook = std::function<void()>;
    using AttachCancel = std::function<void(CancelHook)>;

    ModelWorkerClient(WorkerEntry entry, ModelWorkerNames names);
    ~ModelWorkerClient();

    // The thread's reply to `request` (without "error": that is thrown), or none when
    // cancelled. The request is handed over: the caller keeps no reference to its data.
    // attach receives the hook that cancels the request on the thread.
    QCoro::Task<std::optional<QVariantMap>> run(QVariantMap request, AttachCancel attach,
                                                std::function<bool()> isCancelled);
    // Shuts the thread down. With no thread, the last shutdown's completion (which never
    // fails); its own errors reach only this caller and are logged.
    QCoro::Task<> close();

    // The "metrics" map of the latest reply.
    QVariantMap lastMetrics() const { return metrics_; }
    bool hasThread() const { return pendingStart_.has_value(); }

private:
    WorkerEntry entry_;
    ModelWorkerNames names_;
    std::optional<SharedFuture<std::shared_ptr<detail::ModelWorkerConnection>>> pendingStart_;
    SharedFuture<void> closing_;
    QVariantMap metrics_;
};
