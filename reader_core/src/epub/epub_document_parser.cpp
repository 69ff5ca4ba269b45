#include "reader_core/src/epub/epub_document_parser.h"

#include "platform/shared_future.h"
#include "platform/worker_thread.h"
#include "reader_core/src/document/xml_format_error.h"
#include "reader_core/src/publication/publication_text.h"

#include <QVariantMap>

#include <algorithm>
#include <malloc.h>
#include <mutex>

// The pieces travel in a holder that the worker empties, so no copy of the message left
// anywhere keeps them alive while the parse frees them.
using PieceHolder = std::shared_ptr<QByteArrayList>;

Q_DECLARE_METATYPE(ReaderDocumentPtr)
Q_DECLARE_METATYPE(PieceHolder)

namespace {

void runParse(WorkerPort& port, WorkerMessage firstMessage)
{
    const QVariantMap request = firstMessage.toMap();
    try {
        const QString path = request.value(QStringLiteral("path")).toString();
        const QString mediaType = request.value(QStringLiteral("mediaType")).toString();
        ReaderDocumentPtr document;
        qsizetype sectionBytes = 0;
        if (request.contains(QStringLiteral("pieces"))) {
            QByteArrayList pieces = std::move(*request.value(QStringLiteral("pieces")).value<PieceHolder>());
            for (const QByteArray& piece : std::as_const(pieces)) {
                sectionBytes += piece.size();
            }
            // The pieces were made in the archive worker, and the memory freed into its
            // malloc arena stays resident unless handed back: every few megabytes it may be.
            qsizetype freed = 0;
            const auto pieceRead = [&freed](qsizetype size) {
                freed += size;
                if (freed >= kTrimmedSectionBytes) {
                    trimFreedHeap();
                    freed = 0;
                }
            };
            // One piece is the document as it was read (no rewrite): kept for the markup
            // fallback, so a document that is no XML is never read and inflated again.
            const QByteArray whole = pieces.size() == 1 ? pieces.front() : QByteArray();
            document = ReaderDocument::parseUtf8Xml(pieces, path, mediaType, pieceRead);
            if (!document && pieces.isEmpty() && whole.isEmpty()) {
                port.send(QVariantMap{{QStringLiteral("again"), true}});
                return;
            }
            if (!document) {
                document = ReaderDocument::parse(decodePublicationText(pieces.isEmpty() ? whole : pieces.join()), path,
                                                 mediaType);
            }
        } else {
            const QByteArray bytes = request.value(QStringLiteral("bytes")).toByteArray();
            sectionBytes = bytes.size();
            document = ReaderDocument::parseUtf8Xml(bytes, path, mediaType);
            if (!document) {
                document = ReaderDocument::parse(decodePublicationText(bytes), path, mediaType);
            }
        }
        // The parser's buffers were freed into this thread's malloc arena, which keeps them
        // resident unless handed back.
        if (sectionBytes >= kTrimmedSectionBytes) {
            trimFreedHeap();
        }
        port.send(QVariantMap{{QStringLiteral("document"), QVariant::fromValue(document)}});
    } catch (const FormatError& error) {
        port.send(QVariantMap{{QStringLiteral("format"), error.message()},
                              {QStringLiteral("source"), error.source().value_or(QString())}});
    }
}

QVariantMap parseMessage(const QString& kind, QVariant content, const QString& path, QString mediaType)
{
    QVariantMap message{{QStringLiteral("path"), path}, {QStringLiteral("mediaType"), std::move(mediaType)}};
    message.insert(kind, std::move(content));
    return message;
}

QCoro::Task<ReaderDocumentPtr> parseRequest(QVariantMap request, QString path)
{
    Completer<ReaderDocumentPtr> done;
    auto worker = WorkerThread::start(runParse, QStringLiteral("epub-parse"), std::move(request));
    QObject::connect(worker.get(), &WorkerThread::messageReceived, worker.get(), [done, path](const QVariant& message) mutable {
        if (done.isCompleted()) {
            return;
        }
        const QVariantMap reply = message.toMap();
        if (reply.contains(QStringLiteral("document"))) {
            done.complete(reply.value(QStringLiteral("document")).value<ReaderDocumentPtr>());
        } else if (reply.contains(QStringLiteral("again"))) {
            done.complete(nullptr);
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

} // namespace

bool trimFreedHeap(std::size_t retained)
{
    // Chunks a trim handed back still count as free, so what counts is the growth since
    // then: the least free seen since the last trim is where the pages filled again began.
    static std::mutex lock;
    static std::size_t least = 0;
    // Free chunks and top chunks of every arena: a read of malloc's lists, no system call.
    const std::size_t free = mallinfo2().fordblks;
    const std::lock_guard guard(lock);
    least = std::min(least, free);
    if (free - least <= retained) {
        return false;
    }
    malloc_trim(0);
    least = free;
    return true;
}

QCoro::Task<ReaderDocumentPtr> parseDocumentOffThread(QByteArray bytes, QString path, QString mediaType)
{
    ReaderDocumentPtr document =
        co_await parseRequest(parseMessage(QStringLiteral("bytes"), std::move(bytes), path, std::move(mediaType)), path);
    if (!document) {
        throw StateError(QStringLiteral("Document parser ended without a result"));
    }
    co_return document;
}

QCoro::Task<ReaderDocumentPtr> parseXmlPiecesOffThread(QByteArrayList pieces, QString path, QString mediaType)
{
    QVariant content = QVariant::fromValue(std::make_shared<QByteArrayList>(std::move(pieces)));
    co_return co_await parseRequest(
        parseMessage(QStringLiteral("pieces"), std::move(content), path, std::move(mediaType)), path);
}
