#include "app/page_controller/reader_book_cover_service.h"

#include "app/page_controller/book_room_page_controller.h"
#include "app/page_controller/stream_library/stream_book_controller.h"
#include "platform/controller_registry.h"
#include "platform/tarvo_error.h"

QCoro::Task<> ReaderBookCoverService::setCover(Book book, QByteArray bytes, std::optional<StreamBook> streamBook)
{
    if (streamBook) {
        // A remote book's record carries its stream row's id, which may equal a local
        // book's id: its cover goes to the stream row, never through the local library.
        auto* stream = ControllerRegistry::instance().tryFind<StreamBookController>();
        if (!stream) {
            throw StateError(QStringLiteral("The remote library is not open"));
        }
        co_await stream->setMountedBookCoverFromImage(std::move(*streamBook), std::move(bytes));
        co_return;
    }
    auto* library = ControllerRegistry::instance().tryFind<BookRoomPageController>();
    if (!library) {
        throw StateError(QStringLiteral("The library is not open"));
    }
    co_await library->setBookCover(std::move(book), std::move(bytes));
}
