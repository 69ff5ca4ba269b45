#include "app/page_controller/reader_book_cover_service.h"

#include "app/page_controller/book_room_page_controller.h"
#include "platform/controller_registry.h"
#include "platform/tarvo_error.h"

QCoro::Task<> ReaderBookCoverService::setCover(Book book, QByteArray bytes, std::optional<StreamBook> streamBook)
{
    if (streamBook) {
        // The mounted books' covers are not kept by this build.
        throw StateError(QStringLiteral("A remote book's cover cannot be changed"));
    }
    auto* library = ControllerRegistry::instance().tryFind<BookRoomPageController>();
    if (!library) {
        throw StateError(QStringLiteral("The library is not open"));
    }
    co_await library->setBookCover(std::move(book), std::move(bytes));
}
