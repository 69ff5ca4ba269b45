#include "app/page_controller/book_room_page_controller.h"

#include "app/database_controller/database_controller_local_library_operations.h"
#include "app/main_controller.h"
#include "app/page_controller/initial_data_load.h"
#include "platform/controller_registry.h"
#include "platform/tarvo_error.h"


BookRoomPageController::BookRoomPageController(QObject* parent)
    : QObject(parent), initialDataReady_(startInitialLoad(this, [this]() { return getBookList(); }))
{
}

QCoro::Task<> BookRoomPageController::getBookList()
{
    QPointer<BookRoomPageController> self(this);
    const SqlRows rows = co_await DatabaseControllerLocalLibraryOperations::queryAllBook();
    if (!self) {
        co_return;
    }
    const auto* main = ControllerRegistry::instance().tryFind<MainController>();
    QList<QVariantMap> books;
    books.reserve(rows.size());
    for (const QVariantMap& row : rows) {
        if (main && main->privacyEnabled()) {
            const bool isPrivate = row.value(QStringLiteral("isPrivate")).toInt() == 1;
            if (isPrivate != main->privacyModeActive()) {
                continue;
            }
        }
        books.append(row);
    }
    books_ = std::move(books);
    emit changed();
}

QCoro::Task<> BookRoomPageController::importFromExternalFiles(QStringList paths)
{
    // The copies stay in the inbox until an import can take them.
    Q_UNUSED(paths);
    throw UnsupportedError(QStringLiteral("Importing shared files is not available yet"));
    co_return;
}
