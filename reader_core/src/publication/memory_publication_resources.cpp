/*
 * Serves a publication's files from a private copy of the byte arrays it was built with. Reading
 * works until close, after which it throws; the sizes stay available.
 */
#include "reader_core/src/publication/memory_publication_resources.h"

#include "platform/tarvo_error.h"

MemoryPublicationResources::MemoryPublicationResources(const QMap<QString, QByteArray>& resources)
{
    for (auto it = resources.cbegin(); it != resources.cend(); ++it) {
        // A deep copy: the caller may go on writing into its buffers.
        resources_.insert(it.key(), QByteArray(it.value().constData(), it.value().size()));
    }
}

QMap<QString, qint64> MemoryPublicationResources::entries() const
{
    QMap<QString, qint64> sizes;
    for (auto it = resources_.cbegin(); it != resources_.cend(); ++it) {
        sizes.insert(it.key(), it.value().size());
    }
    return sizes;
}

QCoro::Task<QByteArray> MemoryPublicationResources::read(QString path)
{
    if (closed_) {
        throw StateError(QStringLiteral("Publication resources are closed"));
    }
    const auto it = resources_.constFind(path);
    if (it == resources_.cend()) {
        // An unknown path is an error, while a resource with no bytes is returned as an empty
        // array.
        throw FormatError(QStringLiteral("Missing publication resource"), path);
    }
    // Copied again so the caller's array shares no buffer with the stored one.
    co_return QByteArray(it->constData(), it->size());
}

QCoro::Task<> MemoryPublicationResources::close()
{
    // Only the flag changes, so a repeated call has no further effect.
    closed_ = true;
    co_return;
}
