// What every format reader of StreamMetadataService shares: the plain result, the
// request's range reads and its cancellation.
#include "app/errors/cloud_http_error.h"
#include "app/service/cloud/cloud_interface.h"
#include "app/service/stream_reading/stream_metadata_readers.h"
#include "platform/tarvo_error.h"

// "a.b.cbz" gives "a.b". A name without a dot, or with its only dot in front (".cbz"), stays
// whole, so the title is not emptied by the cut.
StreamMetadataResult StreamMetadataResult::plain(const QString& fileName)
{
    StreamMetadataResult result;
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    result.title = dot > 0 ? fileName.left(dot) : fileName;
    return result;
}

namespace detail {

void StreamMetadataFetch::throwIfCancelled() const
{
    if (token.isCancelled()) {
        throw CancelledError(QStringLiteral("Request cancelled: stream_metadata"));
    }
}

QCoro::Task<QByteArray> StreamMetadataFetch::read(qint64 first, qint64 last) const
{
    // The coroutine holds its own reference, so the connector outlives the transfer.
    std::shared_ptr<CloudInterface> store = cloud;
    QByteArray bytes = co_await store->readFileRange(path, first, last, token);
    co_return bytes;
}

// Cancellation passes even outside strict mode; otherwise a withdrawn request would end as a plain
// result and look finished.
bool StreamMetadataFetch::mustPropagate(const std::exception_ptr& error) const
{
    return strict || cloudErrorKind(error) == CloudErrorKind::cancelled;
}

} // namespace detail

