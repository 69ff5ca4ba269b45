#include "app/page_controller/book_room_page_controller.h"

#include "platform/tarvo_error.h"

QCoro::Task<> BookRoomPageController::importFromExternalFiles(QStringList paths)
{
    // The copies stay in the inbox until an import can take them.
    Q_UNUSED(paths);
    throw UnsupportedError(QStringLiteral("Importing shared files is not available yet"));
    co_return;
}
