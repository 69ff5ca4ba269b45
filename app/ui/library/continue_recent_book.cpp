#include "app/ui/library/continue_recent_book.h"

#include "app/service/main_controller.h"
#include "app/page_controller/book_room_page_controller.h"
#include "app/page_controller/book_open_service.h"
#include "platform/preferences_store.h"

QCoro::Task<> continueRecentLocalBook(QPointer<QWidget> context, Book book, BookRoomPageController& library,
                                      bool forceDirectRead)
{
    const QString documents = library.appPath();
    const bool singleClick = MainController::cachedPrefs()
                                 .getString(QStringLiteral("singleClickDirectRead"))
                                 .value_or(QStringLiteral("false")) == QLatin1String("true");
    if (!forceDirectRead && !BookOpenService::shouldDirectRead(book, singleClick)) {
        co_await BookOpenService::showBookInfo(context, documents, book);
        co_return;
    }
    co_await BookOpenService::openBook(context, documents, book);
}
