/*
 * Opens a remote book from a list, either as a details sheet or straight in its reader. Both ways
 * wait for the controller's library to put the book's row in the database, then fall back to other
 * data when there is none. Host and controller are held as guarded pointers and tested again after
 * the wait, since either may be destroyed while the coroutine is suspended.
 */
#include "app/user_page/stream_book_details.h"

#include "app/model/book.h"
#include "app/page_controller/stream_library/stream_book_controller.h"
#include "app/page_controller/stream_library/stream_book_open_service.h"
#include "app/ui/library/book_cover_transition.h"
#include "app/user_page/book_info_page.h"

QCoro::Task<> StreamBookDetails::show() const
{
    QPointer<QWidget> context = host;
    QPointer<StreamBookController> controller = stream;
    if (!context || !controller) {
        co_return;
    }
    // The coroutine keeps its own copy: the object it was called on may be gone once the first
    // co_await suspends, so later steps read details and not the members.
    const StreamBookDetails details = *this;
    if (details.holdLoads) {
        controller->cancelTransientLoads(true);
    }
    std::optional<StreamBook> stored = co_await controller->library().ensureStreamBookInDatabase(details.key);
    if (context && controller) {
        // The stored row comes first, then the controller's cached metadata, then the caller's
        // fallback.
        const StreamBook shown = stored ? *stored : controller->getCachedMetadata(details.key).value_or(details.fallback);
        BookInfoPage::Input input;
        input.documentsPath = controller->documentsPath();
        input.book = detailsBookOf(shown);
        input.host = context;
        input.remoteFile = details.file;
        input.mount = details.mount;
        input.streamBook = shown;
        input.stream = controller;
        input.coverPath = controller->getCoverPath(details.key);
        input.switchTagInCurrentPage = details.switchTagInCurrentPage;
        input.restoreFolderContext = details.fromFolder;
        const std::function<QWidget*()> builder = [input]() -> QWidget* { return new BookInfoPage(input); };
        co_await BookCoverTransition::showSheet(context, builder, BookCoverTransition::SheetOptions());
    }
    // The controller serves every stream grid: it is never left holding its loads.
    if (details.holdLoads && controller) {
        controller->resumeVisibleMetadataLoads();
    }
}

QCoro::Task<> StreamBookDetails::openAtOnce() const
{
    QPointer<QWidget> context = host;
    QPointer<StreamBookController> controller = stream;
    if (!context || !controller) {
        co_return;
    }
    const StreamBookDetails details = *this;
    std::optional<StreamBook> stored = co_await controller->library().ensureStreamBookInDatabase(details.key);
    // The controller is not used after this point, so the host alone decides whether to go on.
    if (!context) {
        co_return;
    }
    StreamBookOpenCall call;
    call.context = context;
    call.row = stored.value_or(details.fallback);
    // A row without a remote path takes the path of the listed file.
    if (call.row.remotePath.isEmpty()) {
        call.row.remotePath = details.file.path;
    }
    call.restoreFolderContext = details.fromFolder;
    co_await StreamBookOpenService::openRow(std::move(call));
}
