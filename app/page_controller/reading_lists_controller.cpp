#include "app/page_controller/reading_lists_controller.h"

#include "app/database_controller/reading_list_table_operations.h"
#include "app/main_controller.h"
#include "app/service/reading_list_operations.h"
#include "platform/background_task.h"
#include "platform/controller_registry.h"

#include <QPointer>
#include <QTimer>

ReadingListsController::ReadingListsController(QObject* parent) : QObject(parent)
{
    scopeSource_ = []() {
        const MainController* main = ControllerRegistry::instance().tryFind<MainController>();
        ReadingListScope scope;
        scope.privacyMode = main && main->privacyModeActive();
        return scope;
    };
    connect(&ReadingListOperations::instance(), &ReadingListOperations::changed, this,
            [this]() { launchDetached(reload(selectedId_), QStringLiteral("reading lists")); });
}

ReadingListScope ReadingListsController::scope() const
{
    return scopeSource_ ? scopeSource_() : ReadingListScope();
}

void ReadingListsController::ensureScope()
{
    const ReadingListScope now = scope();
    if (loadedScope_ == now || pendingScope_ == now) {
        return;
    }
    pendingScope_ = now;
    // Views call this while they build; the reload notifies them, so it waits for the next turn.
    QTimer::singleShot(0, this, [this]() { launchDetached(reload(), QStringLiteral("reading lists")); });
}

QList<ReadingList> ReadingListsController::lists() const
{
    return loadedScope_ == scope() ? lists_ : QList<ReadingList>();
}

std::optional<ReadingList> ReadingListsController::selected() const
{
    if (!selectedId_) {
        return std::nullopt;
    }
    for (const ReadingList& list : lists()) {
        if (list.id == *selectedId_) {
            return list;
        }
    }
    return std::nullopt;
}

QCoro::Task<> ReadingListsController::reload(std::optional<qint64> selectId)
{
    QPointer<ReadingListsController> self(this);
    const quint64 generation = ++generation_;
    const ReadingListScope where = scope();
    const ReadingListTableOperations::Scope table{where.mountId, where.privacyMode};
    const SqlRows rows = co_await ReadingListTableOperations::queryLists(table);
    QList<ReadingList> loaded;
    for (const QVariantMap& row : rows) {
        ReadingList list;
        list.id = row.value(QStringLiteral("list_id")).toLongLong();
        list.name = row.value(QStringLiteral("name")).toString();
        list.bookCount = row.value(QStringLiteral("book_count")).toInt();
        list.books = co_await ReadingListTableOperations::queryListBooks(table, list.id);
        if (!self) {
            co_return;
        }
        loaded.append(list);
    }
    // A later reload started meanwhile holds the newer answer.
    if (!self || generation != generation_) {
        co_return;
    }
    lists_ = loaded;
    loadedScope_ = where;
    pendingScope_.reset();
    selectedId_.reset();
    for (const ReadingList& list : lists_) {
        if (selectId && list.id == *selectId) {
            selectedId_ = list.id;
        }
    }
    emit changed();
}

void ReadingListsController::showReadingLists(bool show)
{
    showReadingLists_ = show;
    emit changed();
    launchDetached(reload(selectedId_), QStringLiteral("reading lists"));
}
