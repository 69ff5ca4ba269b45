/*
 * Serves the entries of one EPUB by sending named requests to a worker thread and awaiting the
 * replies. Opening fetches the entry sizes first, and reads check their path against that map
 * before they ask the worker. Large documents use a separate request, which can add pictures to
 * the map. A failure text, once recorded, is thrown by later requests. Closing and destruction
 * both terminate the channel.
 */
#include "reader_core/src/epub/zip_publication_resources.h"

#include "platform/tarvo_error.h"

namespace {

const QString kClosed = QStringLiteral("Publication resources are closed");
const QString kExited = QStringLiteral("Publication resource worker exited");

} // namespace

QCoro::Task<std::shared_ptr<ZipPublicationResources>> ZipPublicationResources::open(QString path)
{
    std::shared_ptr<ZipPublicationResources> store(new ZipPublicationResources());
    store->channel_ = std::make_unique<WorkerRequestChannel>(
        WorkerThread::start(runEpubArchiveWorker, QStringLiteral("epub-resources"), path));
    ZipPublicationResources* raw = store.get();
    QObject::connect(store->channel_->worker(), &WorkerThread::failed, store->channel_.get(),
                     [raw](const QString& text) { raw->fail(text); });
    QObject::connect(store->channel_->worker(), &WorkerThread::finished, store->channel_.get(), [raw]() {
        // An exit after `closing_` is set is expected, so it is not recorded as a failure.
        if (!raw->closing_) {
            raw->fail(kExited);
        }
    });
    try {
        const QVariantMap sizes = (co_await store->send(QStringLiteral("entries"))).toMap();
        for (auto it = sizes.cbegin(); it != sizes.cend(); ++it) {
            store->entries_.insert(it.key(), it.value().toLongLong());
        }
    } catch (...) {
        store->closing_ = true;
        store->channel_->terminate();
        throw;
    }
    co_return store;
}

ZipPublicationResources::~ZipPublicationResources()
{
    closing_ = true;
    if (channel_) {
        channel_->terminate();
    }
}

void ZipPublicationResources::fail(const QString& message)
{
    // The first text wins: a worker that reports an error and then finishes keeps that error
    // instead of the general exit text.
    if (!failure_) {
        failure_ = message;
    }
}

QCoro::Task<QVariant> ZipPublicationResources::send(QString operation, std::optional<QString> path)
{
    if (failure_) {
        throw StateError(*failure_);
    }
    // `close` sets `closing_` before it sends its own request, so that one operation must still
    // pass.
    if (closing_ && operation != QLatin1String("close")) {
        throw StateError(kClosed);
    }
    QVariantMap request{{QStringLiteral("operation"), operation},
                        {QStringLiteral("path"), path ? QVariant(*path) : QVariant()}};
    QVariantMap reply;
    try {
        reply = co_await channel_->request(std::move(request));
    } catch (const WorkerGoneError& gone) {
        // The worker's own error text when it reported one; else why it went away.
        if (failure_) {
            throw StateError(*failure_);
        }
        throw StateError(gone.reason() == QLatin1String("Worker ended") ? kExited : kClosed);
    }
    if (reply.contains(QStringLiteral("error"))) {
        rethrowWorkerError(reply);
    }
    co_return reply.value(QStringLiteral("value"));
}

QCoro::Task<QByteArray> ZipPublicationResources::read(QString path)
{
    if (!entries_.contains(path)) {
        throw FormatError(QStringLiteral("Missing EPUB resource"), path);
    }
    co_return (co_await send(QStringLiteral("read"), path)).toByteArray();
}

namespace {

// Out of the answer, so the caller holds the only reference and a parser can free the
// pieces as it goes.
QByteArrayList takePieces(QVariantMap& answer)
{
    return answer.take(QStringLiteral("pieces")).value<QByteArrayList>();
}

} // namespace

QCoro::Task<QByteArray> ZipPublicationResources::readDocument(QString path)
{
    co_return (co_await readDocumentPieces(std::move(path))).join();
}

QCoro::Task<QByteArrayList> ZipPublicationResources::readDocumentPieces(QString path)
{
    QByteArrayList pieces;
    // An unknown path counts as size 0 and goes to `read`, which throws the missing resource
    // error. A document of exactly 8388608 bytes is already streamed.
    if (entries_.value(path, 0) < kStreamedDocumentSize) {
        pieces.append(co_await read(std::move(path)));
        co_return pieces;
    }
    QVariant value = co_await send(QStringLiteral("document"), path);
    if (value.typeId() == QMetaType::QByteArray) {
        pieces.append(value.toByteArray());
        co_return pieces;
    }
    QVariantMap answer = value.toMap();
    // Drops the second reference to the reply map, so taking the pieces out of `answer` does not
    // have to detach a shared copy.
    value = QVariant();
    const QVariantMap images = answer.value(QStringLiteral("entries")).toMap();
    for (auto it = images.cbegin(); it != images.cend(); ++it) {
        // Each picture goes into both sets of names: `entries_` lets `read` accept its path,
        // `inlineImages_` lets `isInlineImage` recognise it.
        inlineImages_.insert(it.key());
        entries_.insert(it.key(), it.value().toLongLong());
    }
    co_return takePieces(answer);
}

QCoro::Task<> ZipPublicationResources::close()
{
    if (closing_) {
        co_return;
    }
    // Set before the await, so a second call returns at once and new requests are refused
    // meanwhile.
    closing_ = true;
    std::exception_ptr error;
    if (!failure_) {
        try {
            co_await send(QStringLiteral("close"));
        } catch (...) {
            // Held back until the channel is terminated and the closed text is recorded; then the
            // caller gets it.
            error = std::current_exception();
        }
    }
    channel_->terminate();
    failure_ = kClosed;
    if (error) {
        std::rethrow_exception(error);
    }
}
