/*
 * Keeps one process-wide slot for the mounts' services and gives the stream actions default
 * answers that an implementation may override. By default, questions come back negative or empty,
 * a read raises an error, and downloading or forgetting finishes without effect.
 */
#include "app/service/book_info_stream_services.h"

namespace {

// Built on first use, so it is ready whenever install is called; until then the slot is null and
// installed() returns null.
std::shared_ptr<BookInfoStreamServices>& installedStreamServices()
{
    static std::shared_ptr<BookInfoStreamServices> services;
    return services;
}

} // namespace

BookInfoStreamServices* BookInfoStreamServices::installed()
{
    // The slot keeps the ownership: a later install may destroy the object behind this pointer.
    return installedStreamServices().get();
}

void BookInfoStreamServices::install(std::shared_ptr<BookInfoStreamServices> services)
{
    installedStreamServices() = std::move(services);
}

QCoro::Task<bool> BookInfoStreamServices::ensureMountConnected(std::optional<CloudMount>)
{
    co_return false;
}

QCoro::Task<> BookInfoStreamServices::startStreamRead(OpenRequest)
{
    throw StreamNotConnectedError();
    // Unreachable, but it makes the function a coroutine: the error is kept in the task and raised
    // where the task is awaited.
    co_return;
}

QCoro::Task<std::optional<StreamBook>> BookInfoStreamServices::ensureStreamBook(CloudFileInfo, std::optional<CloudMount>, QString)
{
    co_return std::nullopt;
}

QCoro::Task<> BookInfoStreamServices::downloadAndCache(StreamBook, CancelToken, TransferProgress)
{
    co_return;
}

QCoro::Task<> BookInfoStreamServices::deleteCachedFile(QString)
{
    co_return;
}

QCoro::Task<> BookInfoStreamServices::forgetMissingStreamBook(StreamBook)
{
    co_return;
}
