#include "app/ui/library/library_page_sheets.h"

#include "app/database_controller/database_controller_local_library_operations.h"
#include "app/database_controller/reading_list_table_operations.h"
#include "app/generated/l10n.h"
#include "app/main_controller.h"
#include "app/page_controller/book_room_page_controller.h"
#include "app/service/book_open_service.h"
#include "app/ui/library/book_filter_sheet.h"
#include "app/ui/library/book_rating_editor.h"
#include "app/ui/library/change_book_cover_page.h"
#include "app/ui/library/edit_book_info_page.h"
#include "app/ui/library/join_series_sheet.h"
#include "app/ui/library/join_tag_sheet.h"
#include "app/ui/library/library_sheet_frame.h"
#include "app/ui/library/reading_list_picker.h"
#include "app/ui/library/search_page.h"
#include "app/ui/library/sync_monitor_page.h"
#include "platform/background_task.h"
#include "platform/controller_registry.h"
#include "platform/diagnostics.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

namespace {

std::unique_ptr<LibraryPageSheets>& current()
{
    static std::unique_ptr<LibraryPageSheets> sheets;
    return sheets;
}

using Ops = DatabaseControllerLocalLibraryOperations;

// The sheets' titles and builders are named locals, never temporaries of a co_await
// expression: g++ 12 destroys such temporaries twice.

QPointer<BookRoomPageController> libraryController()
{
    return ControllerRegistry::instance().tryFind<BookRoomPageController>();
}

// A series row as the privacy mode in force lets it show.
bool visibleHere(const SqlRow& row)
{
    const auto* main = ControllerRegistry::instance().tryFind<MainController>();
    if (!main || !main->privacyEnabled()) {
        return true;
    }
    const bool isPrivate = row.value(QStringLiteral("isPrivate")).toLongLong() == 1;
    return isPrivate == main->privacyModeActive();
}

} // namespace

LibraryPageSheets& LibraryPageSheets::instance()
{
    if (!current()) {
        current() = std::make_unique<LibraryPageSheets>();
    }
    return *current();
}

void LibraryPageSheets::setInstance(std::unique_ptr<LibraryPageSheets> sheets)
{
    current() = std::move(sheets);
}

QCoro::Task<std::optional<SelectedSeriesResult>> LibraryPageSheets::joinSeries(QPointer<QWidget> context, bool forBookIds)
{
    QPointer<BookRoomPageController> library = libraryController();
    if (library) {
        co_await library->getBookList();
    }
    SqlRows series = co_await Ops::queryAllSeries();
    series.erase(std::remove_if(series.begin(), series.end(), [](const SqlRow& row) { return !visibleHere(row); }),
                 series.end());
    const bool canCreate = forBookIds || (library && !library->selectedBooks.isEmpty());
    auto answer = std::make_shared<std::optional<SelectedSeriesResult>>();
    const QString title = S::texts().joinSeries();
    const std::function<QWidget*()> builder = [series, canCreate, answer]() -> QWidget* {
        auto* sheet = new JoinSeriesSheet(series, canCreate);
        QObject::connect(sheet, &JoinSeriesSheet::answered, sheet, [sheet, answer](SelectedSeriesResult result) {
            *answer = std::move(result);
            LibrarySheetFrame::close(sheet);
        });
        return sheet;
    };
    co_await LibrarySheetFrame::show(context, title, 0.7, builder);
    std::optional<SelectedSeriesResult> result = *answer;
    co_return result;
}

QCoro::Task<std::optional<SelectedTagsResult>> LibraryPageSheets::joinTags(QPointer<QWidget> context)
{
    const SqlRows tags = co_await Ops::queryAllTags();
    auto answer = std::make_shared<std::optional<SelectedTagsResult>>();
    const QString title = S::texts().joinTag();
    const std::function<QWidget*()> builder = [tags, answer]() -> QWidget* {
        auto* sheet = new JoinTagSheet(tags);
        QObject::connect(sheet, &JoinTagSheet::answered, sheet, [sheet, answer](SelectedTagsResult result) {
            *answer = std::move(result);
            LibrarySheetFrame::close(sheet);
        });
        return sheet;
    };
    co_await LibrarySheetFrame::show(context, title, 0.7, builder);
    std::optional<SelectedTagsResult> result = *answer;
    co_return result;
}

QCoro::Task<bool> LibraryPageSheets::editBookInfo(QPointer<QWidget> context, Book book)
{
    auto saved = std::make_shared<bool>(false);
    const QString title = S::texts().editInformation();
    const std::function<QWidget*()> builder = [book, saved]() -> QWidget* {
        auto* editor = new EditBookInfoPage(book.bookId, book.name, book.author, book.describe);
        QObject::connect(editor, &EditBookInfoPage::saved, editor, [editor, saved]() {
            *saved = true;
            LibrarySheetFrame::close(editor);
        });
        return editor;
    };
    co_await LibrarySheetFrame::show(context, title, 0.7, builder);
    const bool result = *saved;
    co_return result;
}

QCoro::Task<bool> LibraryPageSheets::rateBook(QPointer<QWidget> context, Book book)
{
    auto saved = std::make_shared<bool>(false);
    const QString title = S::texts().bookRating();
    const std::function<QWidget*()> builder = [book, saved]() -> QWidget* {
        auto* editor = new BookRatingEditor(book);
        QObject::connect(editor, &BookRatingEditor::saved, editor, [editor, saved]() {
            *saved = true;
            LibrarySheetFrame::close(editor);
        });
        return editor;
    };
    co_await LibrarySheetFrame::show(context, title, 0.5, builder);
    const bool result = *saved;
    co_return result;
}

QCoro::Task<> LibraryPageSheets::changeCover(QPointer<QWidget> context, Book book, QString appPath)
{
    QPointer<BookRoomPageController> library = libraryController();
    const QString title = S::texts().editCover();
    const std::function<QWidget*()> builder = [book, appPath, library]() -> QWidget* {
        auto* changer = new ChangeBookCoverPage(book, appPath, library);
        QObject::connect(changer, &ChangeBookCoverPage::changed, changer, [changer]() { LibrarySheetFrame::close(changer); });
        return changer;
    };
    co_await LibrarySheetFrame::show(context, title, 0.7, builder);
}

QCoro::Task<bool> LibraryPageSheets::pickReadingList(QPointer<QWidget> context, ReadingListScope scope, QList<qint64> bookIds)
{
    if (bookIds.isEmpty()) {
        co_return false;
    }
    const ReadingListTableOperations::Scope where{scope.mountId, scope.privacyMode};
    const SqlRows lists = co_await ReadingListTableOperations::queryLists(where);
    auto added = std::make_shared<bool>(false);
    const QString title = S::texts().addToReadingList();
    const std::function<QWidget*()> builder = [where, bookIds, lists, added]() -> QWidget* {
        auto* picker = new ReadingListPicker(where, bookIds, lists);
        QObject::connect(picker, &ReadingListPicker::added, picker, [picker, added]() {
            *added = true;
            LibrarySheetFrame::close(picker);
        });
        return picker;
    };
    co_await LibrarySheetFrame::show(context, title, 0.9, builder);
    const bool result = *added;
    co_return result;
}

QCoro::Task<> LibraryPageSheets::showSearch(QPointer<QWidget> context)
{
    QPointer<BookRoomPageController> library = libraryController();
    if (!library) {
        co_return;
    }
    // An empty text empties every result list: the sheet opens with no earlier results.
    co_await library->searchItems(QString());
    if (!library) {
        co_return;
    }
    const QString documents = library->appPath();
    const QString title = S::texts().search();
    const std::function<QWidget*()> builder = [library, context, documents]() -> QWidget* {
        auto* search = new SearchPage(library);
        QObject::connect(search, &SearchPage::bookChosen, search, [search, context, documents](Book book) {
            LibrarySheetFrame::close(search);
            launchDetached(BookOpenService::openBook(context, documents, book), QStringLiteral("open book"));
        });
        return search;
    };
    co_await LibrarySheetFrame::show(context, title, 0.9, builder);
}

QCoro::Task<> LibraryPageSheets::showFilter(QPointer<QWidget> context)
{
    QPointer<BookRoomPageController> library = libraryController();
    const SqlRows tags = co_await Ops::queryAllTags();
    const QString title = S::texts().filter();
    const std::function<QWidget*()> builder = [library, tags]() -> QWidget* {
        auto* filter = new BookFilterSheet(library, tags);
        QObject::connect(filter, &BookFilterSheet::finished, filter, [filter]() { LibrarySheetFrame::close(filter); });
        return filter;
    };
    co_await LibrarySheetFrame::show(context, title, 0.6, builder);
}

QCoro::Task<> LibraryPageSheets::showSyncMonitor(QPointer<QWidget> context)
{
    const QString title = S::texts().syncStatus();
    const std::function<QWidget*()> builder = []() -> QWidget* { return new SyncMonitorPage; };
    co_await LibrarySheetFrame::show(context, title, 0.65, builder);
}

bool LibraryPageSheets::shareFile(QPointer<QWidget>, QString path, std::optional<QRect>)
{
    const QUrl url = QUrl::fromLocalFile(path);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
        call << QStringList{url.toString()} << QString();
        const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
        if (reply.type() == QDBusMessage::ReplyMessage) {
            return true;
        }
        debugLog(QStringLiteral("share"), QStringLiteral("file manager did not show the file: %1").arg(reply.errorMessage()));
    }
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}
