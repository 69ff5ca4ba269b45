#include "reader_core/src/epub/epub_document_parser.h"

#include "platform/shared_future.h"
#include "platform/worker_thread.h"
#include "reader_core/src/document/xml_format_error.h"
#include "reader_core/src/publication/publication_text.h"

#include <QVariantMap>

#include <malloc.h>

Q_DECLARE_METATYPE(ReaderDocumentPtr)

namespace {

void runParse(WorkerPort& port, WorkerMessage firstMessage)
{
    const QVariantMap request = firstMessage.toMap();
    try {
        const QByteArray bytes = request.value(QStringLiteral("bytes")).toByteArray();
        const QString path = request.value(QStringLiteral("path")).toString();
        const QString mediaType = request.value(QStringLiteral("mediaType")).toString();
        ReaderDocumentPtr document = ReaderDocument::parseUtf8Xml(bytes, path, mediaType);
        if (!document) {
            document = ReaderDocument::parse(decodePublicationText(bytes), path, mediaType);
        }
        // The parser's buffers were freed into this thread's malloc arena, which keeps them
        // resident for good unless handed back now.
        malloc_trim(0);
        port.send(QVariantMap{{QStringLiteral("document"), QVariant::fromValue(document)}});
    } catch (const FormatError& error) {
        port.send(QVariantMap{{QStringLiteral("format"), error.message()},
                              {QStringLiteral("source"), error.source().value_or(QString())}});
    }
}

} // namespace

QCoro::Task<ReaderDocumentPtr> parseDocumentOffThread(QByteArray bytes, QString path, QString mediaType)
{
    Completer<ReaderDocumentPtr> done;
    auto worker = WorkerThread::start(runParse, QStringLiteral("epub-parse"),
                                      QVariantMap{{QStringLiteral("bytes"), bytes},
                                                  {QStringLiteral("path"), path},
                                                  {QStringLiteral("mediaType"), mediaType}});
    QObject::connect(worker.get(), &WorkerThread::messageReceived, worker.get(), [done, path](const QVariant& message) mutable {
        if (done.isCompleted()) {
            return;
        }
        const QVariantMap reply = message.toMap();
        if (reply.contains(QStringLiteral("document"))) {
            done.complete(reply.value(QStringLiteral("document")).value<ReaderDocumentPtr>());
        } else {
            const QString source = reply.value(QStringLiteral("source")).toString();
            done.completeError(FormatError(reply.value(QStringLiteral("format")).toString(),
                                           source.isEmpty() ? std::optional<QString>(path) : source));
        }
    });
    QObject::connect(worker.get(), &WorkerThread::failed, worker.get(), [done](const QString& text) mutable {
        if (!done.isCompleted()) {
            done.completeError(StateError(text));
        }
    });
    QObject::connect(worker.get(), &WorkerThread::finished, worker.get(), [done]() mutable {
        if (!done.isCompleted()) {
            done.completeError(StateError(QStringLiteral("Document parser ended without a result")));
        }
    });
    co_return co_await done.future();
}
