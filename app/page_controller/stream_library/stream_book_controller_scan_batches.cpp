// A background flat scan's placeholders, written while its walk goes on: the walk queues
// each batch and moves on; one writer at a time takes everything queued since its last
// write into one transaction. The first batch is written as it comes, so the library shows
// at once; on a slow disk the writes grow instead of the walk waiting for each one.
#include "app/page_controller/stream_library/stream_book_controller.h"

#include "platform/background_task.h"

#include <utility>

QCoro::Task<> StreamBookController::queueScannedBatch(std::shared_ptr<ScannedBatchWriter> writer, QList<CloudFileInfo> batch)
{
    writer->waiting.append(std::move(batch));
    if (!writer->writing) {
        writer->writing = true;
        launchDetached(writeScannedBatches(writer), QStringLiteral("flat scan placeholders"));
    }
    co_return;
}

QCoro::Task<> StreamBookController::writeScannedBatches(std::shared_ptr<ScannedBatchWriter> writer)
{
    QPointer<StreamBookController> self(this);
    try {
        while (self && !writer->waiting.isEmpty() && writer->running()) {
            QList<CloudFileInfo> batch = std::exchange(writer->waiting, {});
            ++scannedBatchWrites_;
            co_await publishScannedBatch(std::move(batch), writer->mount, writer->seenAt, writer->running);
        }
    } catch (...) {
        writer->failure = std::current_exception();
    }
    // A stopped scan writes nothing more.
    writer->waiting.clear();
    writer->writing = false;
    if (writer->idle) {
        Completer<void> idle = std::move(*writer->idle);
        writer->idle.reset();
        idle.complete();
    }
}

QCoro::Task<> StreamBookController::finishScannedBatches(std::shared_ptr<ScannedBatchWriter> writer)
{
    while (writer->writing) {
        if (!writer->idle) {
            writer->idle = Completer<void>();
        }
        const SharedFuture<void> idle = writer->idle->future();
        co_await idle;
    }
    if (writer->failure) {
        std::rethrow_exception(writer->failure);
    }
}
