#pragma once

#include "platform/worker_request_channel.h"
#include "platform/worker_thread.h"
#include "reader_core/src/document/reader_document.h"

#include <QMetaType>
#include <QVariant>

#include <memory>
#include <optional>

class MobiBook;

Q_DECLARE_METATYPE(ReaderDocumentPtr)

// A section's markup as a document, with legacy Kindle attributes turned into the link
// forms the reader understands and SVG wrappers around images inlined. Worker thread only.
ReaderDocumentPtr mobiDocument(MobiBook& book, int section);

// The worker thread's entry: serves one book, one request at a time.
void runMobiWorker(WorkerPort& port, WorkerMessage firstMessage);

namespace detail {

// The UI side of the channel to a book's worker thread. Error replies come back as
// format errors, or as unsupported-operation errors when the reply flags "unsupported".
class MobiWorker {
public:
    static QCoro::Task<std::unique_ptr<MobiWorker>> open(QString path);
    ~MobiWorker();

    QCoro::Task<QVariant> request(QString operation, QVariant argument = {});
    // A second call does nothing.
    QCoro::Task<> close();

private:
    MobiWorker() = default;
    void fail(const QString& message);

    std::unique_ptr<WorkerRequestChannel> channel_;
    std::optional<QString> failure_;
    bool closed_ = false;
};

}
