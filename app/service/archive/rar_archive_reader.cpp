/*
 * Runs RAR operations on a worker thread and gives callers awaitable answers. Each operation
 * becomes a numbered request: its completer waits in a map while the command is posted, and the
 * worker's result or error message with the same number completes it. For a remote archive the
 * worker asks back for byte ranges, which are fetched through the caller's callback and handed
 * over through a reply port. Closing, a broken message or the worker's end all lead to one
 * shutdown path that fails what is pending.
 */
#include "app/service/archive/rar_archive_reader.h"

#include "app/service/archive/rar_worker.h"
#include "platform/background_task.h"
#include "platform/tarvo_error.h"

#include <QDebug>
#include <QVariantList>

#include <algorithm>

namespace {

// The text form of a message that is not one of the protocol's.
QString messageText(const QVariant& message)
{
    QString text;
    QDebug(&text).nospace() << message;
    return text;
}

} // namespace

RarArchiveReader::RarArchiveReader(std::optional<QString> archivePath, qint64 archiveLength,
                                   RangeReader rangeReader)
    : archivePath_(std::move(archivePath)), archiveLength_(archiveLength), rangeReader_(std::move(rangeReader))
{
}

std::unique_ptr<RarArchiveReader> RarArchiveReader::local(QString archivePath)
{
    return std::unique_ptr<RarArchiveReader>(new RarArchiveReader(std::move(archivePath), 0, {}));
}

std::unique_ptr<RarArchiveReader> RarArchiveReader::remote(qint64 archiveLength, RangeReader rangeReader)
{
    return std::unique_ptr<RarArchiveReader>(
        new RarArchiveReader(std::nullopt, archiveLength, std::move(rangeReader)));
}

RarArchiveReader::~RarArchiveReader()
{
    close();
}

QCoro::Task<QList<RarEntry>> RarArchiveReader::open(std::optional<QString> password)
{
    // An empty password counts as none and is sent as a null variant.
    const QVariant argument = password && !password->isEmpty() ? QVariant(*password) : QVariant();
    const SharedFuture<QVariant> answer = request(QStringLiteral("open"), argument);
    // Nothing of this object is touched after the wait: it may be gone by then.
    const QVariant value = co_await answer;
    // An answer of another type becomes an empty list here, not an error.
    co_return value.value<QList<RarEntry>>();
}

QCoro::Task<QByteArray> RarArchiveReader::readEntry(int index, std::optional<CancelToken> token)
{
    // The token is not posted to the worker; it is kept beside the request and passed to the range
    // callback while this request is being served.
    const SharedFuture<QVariant> answer = request(QStringLiteral("read"), index, std::move(token));
    const QVariant value = co_await answer;
    co_return value.toByteArray();
}

QCoro::Task<void> RarArchiveReader::extractToDirectory(QString destination)
{
    const SharedFuture<QVariant> answer = request(QStringLiteral("extract"), destination);
    co_await answer;
}

SharedFuture<QVariant> RarArchiveReader::request(const QString& command, QVariant argument,
                                                 std::optional<CancelToken> token)
{
    start();
    // A failed start is remembered, so later requests fail with that same error and no second
    // start is tried.
    if (startError_) {
        return SharedFuture<QVariant>::failed(startError_);
    }
    // This also covers a reader shut down by a worker failure: requests pending at that moment get
    // the failure itself, later ones get cancelled.
    if (closed_) {
        return SharedFuture<QVariant>::failed(std::make_exception_ptr(RarArchiveException(RarError::cancelled)));
    }
    // Ids only grow, which lets handleMessage take the smallest pending one as the oldest request.
    const qint64 id = nextId_++;
    Completer<QVariant> answer;
    // Registered before posting, so that the answer finds its entry.
    pending_.insert(id, answer);
    if (token) {
        tokens_.insert(id, *token);
    }
    // The worker's inbox keeps requests sent before it has announced itself.
    worker_->post(QVariantList{id, command, std::move(argument),
                               archivePath_ ? QVariant(*archivePath_) : QVariant(), archiveLength_});
    return answer.future();
}

void RarArchiveReader::start()
{
    if (worker_ || startError_ || closed_) {
        return;
    }
    try {
        worker_ = WorkerThread::start(&detail::RarWorker::run, QStringLiteral("rar worker"));
    } catch (...) {
        startError_ = std::current_exception();
        return;
    }
    connect(worker_.get(), &WorkerThread::messageReceived, this, &RarArchiveReader::handleMessage);
    // Both a failure and a plain exit shut the reader down. Whichever arrives first decides the
    // error, since closeWith ignores later calls; after close() they change nothing.
    connect(worker_.get(), &WorkerThread::failed, this, [this](const QString& text) {
        closeWith(RarArchiveException(RarError::invalidArchive, text));
    });
    connect(worker_.get(), &WorkerThread::finished, this, [this]() {
        closeWith(RarArchiveException(RarError::invalidArchive, QStringLiteral("RAR worker exited")));
    });
}

void RarArchiveReader::handleMessage(const QVariant& message)
{
    // Protocol messages are lists with a tag first. Anything else, like an unknown tag at the end,
    // shuts the reader down instead of leaving callers waiting.
    if (message.userType() != QMetaType::QVariantList) {
        closeWith(RarArchiveException(RarError::invalidArchive, QStringLiteral("RAR worker exited")));
        return;
    }
    const QVariantList items = message.toList();
    const QString tag = items.value(0).toString();
    if (tag == QLatin1String("ready")) {
        return;
    }
    if (tag == QLatin1String("range")) {
        const auto reply = items.value(3).value<detail::RarRangeReplyPort>();
        if (!reply) {
            closeWith(RarArchiveException(RarError::invalidArchive, messageText(message)));
            return;
        }
        // Only weak references are kept, so replies no longer in use can be dropped here and the
        // list does not grow with each range read.
        openRanges_.removeIf([](const std::weak_ptr<detail::RarRangeReply>& open) { return open.expired(); });
        openRanges_.append(reply);
        // The worker serves requests in the order sent, and each one's answer arrives before
        // a range of the next: the range belongs to the oldest request still pending.
        std::optional<CancelToken> token;
        if (!pending_.isEmpty()) {
            // With requests 4 and 5 pending, the range is for 4, so the token of 4 is used.
            const qint64 serving = *std::min_element(pending_.keyBegin(), pending_.keyEnd());
            if (const auto found = tokens_.constFind(serving); found != tokens_.cend()) {
                token = *found;
            }
        }
        // The guarded pointer lets the coroutine notice that the reader was destroyed while the
        // bytes were being fetched.
        launchDetached(provideRange(QPointer<RarArchiveReader>(this), rangeReader_, items.value(1).toLongLong(),
                                    items.value(2).toLongLong(), std::move(token), reply),
                       QStringLiteral("RAR range"));
        return;
    }
    if (tag == QLatin1String("progress") || tag == QLatin1String("indexProgress")) {
        const bool index = tag == QLatin1String("indexProgress");
        // A copy: the callback may close this reader, which drops the callbacks.
        const ProgressCallback callback = index ? onIndexProgress : onProgress;
        if (!closed_ && callback) {
            // Index progress carries a single number, reported against a fixed total of 100.
            callback(items.value(1).toInt(), index ? 100 : items.value(2).toInt());
        }
        return;
    }
    if (tag == QLatin1String("result") || tag == QLatin1String("error")) {
        const auto it = pending_.find(items.value(1).toLongLong());
        // An answer can arrive after closeWith has emptied the map; its caller already has an
        // error, so it is ignored.
        if (it == pending_.end()) {
            return;
        }
        // The entry leaves the map before the completer runs, because completing may resume a
        // caller that sends a new request or closes this reader.
        Completer<QVariant> answer = it.value();
        tokens_.remove(it.key());
        pending_.erase(it);
        if (tag == QLatin1String("result")) {
            answer.complete(items.value(2));
            return;
        }
        std::exception_ptr error = items.value(2).value<std::exception_ptr>();
        if (!error) {
            error = std::make_exception_ptr(RarArchiveException(RarError::invalidArchive, messageText(message)));
        }
        // Rethrowing is the way to learn the type behind an exception pointer. Errors other than a
        // failed read are swallowed by the second catch and passed on as they came.
        try {
            std::rethrow_exception(error);
        } catch (const RarArchiveException& failure) {
            // A failed range reaches the caller as the range callback's own error.
            if (failure.kind() == RarError::readFailed && rangeError_) {
                error = rangeError_;
            }
        } catch (...) {
        }
        // Cleared so that a later failed read is not given this error, and done before completing,
        // after which this object is not touched.
        rangeError_ = nullptr;
        answer.completeError(error);
        return;
    }
    closeWith(RarArchiveException(RarError::invalidArchive, messageText(message)));
}

QCoro::Task<> RarArchiveReader::provideRange(QPointer<RarArchiveReader> self, RangeReader rangeReader,
                                             qint64 offset, qint64 count, std::optional<CancelToken> token,
                                             detail::RarRangeReplyPort reply)
{
    std::exception_ptr failure;
    try {
        if (!self || self->closed_ || !rangeReader) {
            throw RarArchiveException(RarError::cancelled);
        }
        // The callback is a copy in this frame, so close() dropping it cannot pull it away.
        QByteArray bytes = co_await rangeReader(offset, count, std::move(token));
        // Checked again because the reader may have been closed or destroyed during the wait.
        if (!self || self->closed_) {
            throw RarArchiveException(RarError::cancelled);
        }
        reply->answer(std::move(bytes));
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (self) {
        // The original error is stored before the worker is released. The worker only learns of
        // readFailed, and when that comes back as its error message, handleMessage puts the stored
        // one in its place.
        self->rangeError_ = failure;
    }
    reply->fail(std::make_exception_ptr(RarArchiveException(RarError::readFailed)));
}

void RarArchiveReader::close()
{
    closeWith(RarArchiveException(RarError::cancelled));
}

void RarArchiveReader::closeWith(const RarArchiveException& error)
{
    if (closed_) {
        return;
    }
    // Set before anything else, so that a nested call, made by a caller resumed below, returns at
    // once.
    closed_ = true;
    // The completers move to a local map, so code resumed by one of them cannot change the map
    // being walked.
    auto pending = std::move(pending_);
    pending_.clear();
    tokens_.clear();
    for (Completer<QVariant>& answer : pending) {
        answer.completeError(error);
    }
    if (worker_) {
        worker_->terminate();
    }
    // A worker waiting for a range wakes now instead of at its next poll.
    for (const std::weak_ptr<detail::RarRangeReply>& open : std::as_const(openRanges_)) {
        if (const auto reply = open.lock()) {
            reply->fail(std::make_exception_ptr(RarArchiveException(RarError::cancelled)));
        }
    }
    openRanges_.clear();
    // Dropping the callbacks releases whatever they captured; a range fetch already running keeps
    // its own copy.
    onProgress = {};
    onIndexProgress = {};
    rangeReader_ = {};
}
