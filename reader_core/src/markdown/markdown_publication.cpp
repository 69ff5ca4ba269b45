/*
 * Converts Markdown on a worker and opens the result as a publication. The worker receives the
 * path and answers with one message, a QVariantMap from file name to bytes; open() turns that back
 * into typed files and serves them from memory.
 */
#include "reader_core/src/markdown/markdown_publication.h"

#include "platform/worker_thread.h"
#include "reader_core/src/markdown/markdown_book_builder.h"
#include "reader_core/src/publication/memory_publication_resources.h"

#include <QVariantMap>

namespace {

void runConversion(WorkerPort& port, WorkerMessage firstMessage)
{
    // The job's first message is the path that open() passed in.
    const QMap<QString, QByteArray> files = MarkdownBookBuilder::buildFile(firstMessage.toString());
    QVariantMap message;
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        message.insert(it.key(), it.value());
    }
    port.send(message);
}

} // namespace

QCoro::Task<std::shared_ptr<EpubPublication>> MarkdownPublication::open(QString path)
{
    const QVariantMap message = (co_await runWorkerJob(runConversion, QStringLiteral("markdown"), path)).toMap();
    QMap<QString, QByteArray> files;
    for (auto it = message.cbegin(); it != message.cend(); ++it) {
        files.insert(it.key(), it.value().toByteArray());
    }
    co_return co_await EpubPublication::fromResources(std::make_shared<MemoryPublicationResources>(files));
}
