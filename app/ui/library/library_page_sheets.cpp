/*
 * Runs the library's dialogs as coroutines: each gathers its data, shows a sheet through
 * LibrarySheetFrame, waits until it answers or closes, and returns the choice. Local and stream
 * variants meet in two shared helpers, one for series and one for tags. Widgets and controllers
 * are passed as guarded pointers and data by value, since either kind of object may vanish while a
 * sheet is open; that is why pointers are tested again after an await. The object itself is
 * reached through a replaceable single instance.
 */
#include "app/ui/library/library_page_sheets.h"

#include "app/page_controller/stream_library/stream_book_controller.h"
#include "app/page_controller/sync/sync_service_controller.h"

#include "app/database_controller/database_controller_local_library_operations.h"
#include "app/database_controller/sub_series_operations.h"
#include "app/generated/l10n.h"
#include "app/service/main_controller.h"
#include "app/page_controller/book_room_page_controller.h"
#include "app/page_controller/cloud_mount_controller.h"
#include "app/page_controller/tag_book_page_controller.h"
#include "app/page_controller/book_open_service.h"
#include "app/service/shown_task.h"
#include "app/ui/library/book_filter_sheet.h"
#include "app/ui/library/book_rating_editor.h"
#include "app/ui/library/join_series_sheet.h"
#include "app/ui/library/join_tag_sheet.h"
#include "app/ui/library/library_sheet_frame.h"
#include "app/ui/library/reading_list_picker.h"
#include "app/ui/library/library_page_settings.h"
#include "app/ui/library/library_pages.h"
#include "app/ui/library/selection_sheet_frame.h"
#include "app/user_widget/sub_series_selection_sheet.h"
#include "platform/background_task.h"
#include "platform/controller_registry.h"
#include "platform/diagnostics.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

namespace {

// The one slot that instance() and setInstance() share. Being a local static, it is built on first
// use and does not depend on the order in which files are initialized.
std::unique_ptr<LibraryPageSheets>& current()
{
    static std::unique_ptr<LibraryPageSheets> sheets;
    return sheets;
}

using Ops = DatabaseControllerLocalLibraryOperations;

// The sheets' builders are named locals, never temporaries of a co_await expression:
// g++ 12 destroys such temporaries twice.

// A series row as the privacy mode in force lets it show (the app-wide mode, as every
// page reads it).
bool visibleHere(const SqlRow& row)
{
    // With privacy switched on, a row shows only when its flag equals the mode: a private series
    // is visible in the active mode and hidden otherwise, and an open one the other way round. A
    // row without the flag reads as 0, so it counts as not private.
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

// Takes ownership and destroys the earlier object, so a reference from instance() must not be kept
// across this call. Passing null makes the next instance() build the default again.
void LibraryPageSheets::setInstance(std::unique_ptr<LibraryPageSheets> sheets)
{
    current() = std::move(sheets);
}

namespace {

// The series sheet over `series`, then, for a series split into sub-series, which one;
// dismissing that step drops the pick. Local and stream series differ only in their tables.
QCoro::Task<std::optional<SelectedSeriesResult>> joinSeriesOf(QPointer<QWidget> context, QList<QVariantMap> series,
                                                              bool canCreate, QString documents,
                                                              std::optional<qint64> excludedSeriesId, bool isStream)
{
    if (!context) {
        co_return std::nullopt;
    }
    // Shared between this frame and the signal handler, so the answer is still there after the
    // sheet is gone. It stays empty when the sheet is dismissed, and that empty value is what the
    // caller gets.
    auto answer = std::make_shared<std::optional<SelectedSeriesResult>>();
    const std::function<JoinSeriesSheet*()> make = [series, canCreate, documents, answer]() {
        auto* sheet = new JoinSeriesSheet(series, canCreate, documents);
        QObject::connect(sheet, &JoinSeriesSheet::answered, sheet, [answer](SelectedSeriesResult result) { *answer = result; });
        return sheet;
    };
    const QString title = excludedSeriesId ? S::texts().moveToOtherSeries() : S::texts().joinSeries();
    co_await LibrarySheetFrame::showUntil(context, title, SelectionSheetFrame::heightFactor, make, &JoinSeriesSheet::answered);
    std::optional<SelectedSeriesResult> result = *answer;
    // An answer that names no existing series has no sub-series to look up, so it goes back
    // unchanged.
    if (!result || !result->seriesId) {
        co_return result;
    }
    const QList<SubSeries> subSeries = co_await SubSeriesOperations::querySubSeries(*result->seriesId, isStream);
    // A series that holds only its default sub-series is not split, and the second step is skipped
    // with the sub-series fields left as they were answered.
    const bool split = std::any_of(subSeries.begin(), subSeries.end(), [](const SubSeries& sub) { return !sub.isDefault; });
    if (!context) {
        co_return std::nullopt;
    }
    if (!split) {
        co_return result;
    }
    QHash<qint64, int> counts;
    QHash<qint64, QString> covers;
    for (const SubSeries& sub : subSeries) {
        // The member count shown for each sub-series comes from its own query, one after the
        // other, so this step grows with the number of sub-series.
        const SqlRows members = co_await SubSeriesOperations::querySubSeriesMembers(*result->seriesId, sub.subSeriesId, isStream);
        counts.insert(sub.subSeriesId, int(members.size()));
        // A sub-series without books has no cover to show; a stream book's cover is not
        // named by its id.
        if (!isStream && !members.isEmpty() && sub.coverId > 0 && !documents.isEmpty()) {
            // With documents "/d" and cover id 12 this is "/d/image/12.jpg".
            covers.insert(sub.subSeriesId, documents + QStringLiteral("/image/") + QString::number(sub.coverId)
                                               + QStringLiteral(".jpg"));
        }
    }
    // The queries above gave the page time to close, and the next sheet needs a living widget to
    // open over.
    if (!context) {
        co_return std::nullopt;
    }
    const std::optional<qint64> pickedId = co_await SubSeriesSelectionSheet::show(context, counts, covers, subSeries);
    // Without a pick the predicate matches nothing, so a dismissed sheet and an id that is not in
    // the list both end in the empty result below.
    const auto picked = std::find_if(subSeries.begin(), subSeries.end(),
                                     [&](const SubSeries& sub) { return pickedId && sub.subSeriesId == *pickedId; });
    if (picked == subSeries.end()) {
        co_return std::nullopt;
    }
    result->subSeriesId = picked->subSeriesId;
    result->subSeriesName = picked->name;
    co_return result;
}

// The tag sheet over the categories' tag controller, which must follow the books' own
// source: the local library, or the flat library `streamLibraryId`. Tags of another
// source would link ids of another table.
QCoro::Task<std::optional<SelectedTagsResult>> joinTagsFollowing(QPointer<QWidget> context, QPointer<TagBookPageController> tags,
                                                                 QSet<qint64> initialSelectedTagIds,
                                                                 std::optional<qint64> streamLibraryId)
{
    // Without the categories' tag list (no main page) the sheet follows one of its own,
    // which outlives the sheet in this frame; that one never follows a mount.
    std::unique_ptr<TagBookPageController> own;
    if (!tags) {
        own = std::make_unique<TagBookPageController>();
        tags = own.get();
    }
    // Both branches refuse before any sheet opens, so ids from one source's tag table can never be
    // linked to books of another.
    if (streamLibraryId) {
        const std::optional<CloudMount> mount = tags->selectedStreamMount();
        // A mount carries its id as text, so library 7 is compared as "7". All three conditions
        // are needed: flat mode, a selected mount, and that mount being this library.
        if (!tags->isFlatTagMode() || !mount || mount->id != QString::number(*streamLibraryId)) {
            debugLog(QStringLiteral("join tags"), QStringLiteral("the tag list does not follow this library"));
            co_return std::nullopt;
        }
    } else if (tags->isStreamTagMode()) {
        debugLog(QStringLiteral("join tags"), QStringLiteral("the tag list follows a mount, not the local library"));
        co_return std::nullopt;
    }
    // Loaded already: refreshed in place, so the categories page keeps its selected tag.
    if (tags->loadedModeKey == tags->currentModeKey()) {
        co_await tags->updateTags();
    } else {
        co_await tags->initData();
    }
    // Either object may have been destroyed while the tags were loading, and the sheet works on
    // the controller directly.
    if (!context || !tags) {
        co_return std::nullopt;
    }
    auto answer = std::make_shared<std::optional<SelectedTagsResult>>();
    // A named builder, called when the frame wants its content. It connects the handler that
    // stores the answer before it hands the sheet over.
    const std::function<JoinTagSheet*()> make = [tags, initialSelectedTagIds, answer]() {
        auto* sheet = new JoinTagSheet(tags, initialSelectedTagIds);
        QObject::connect(sheet, &JoinTagSheet::answered, sheet, [answer](SelectedTagsResult result) { *answer = result; });
        return sheet;
    };
    co_await LibrarySheetFrame::showUntil(context, S::texts().joinTag(), SelectionSheetFrame::heightFactor, make,
                                          &JoinTagSheet::answered);
    std::optional<SelectedTagsResult> result = *answer;
    co_return result;
}

} // namespace

QCoro::Task<std::optional<SelectedSeriesResult>> LibraryPageSheets::joinSeries(QPointer<QWidget> context,
                                                                            QPointer<BookRoomPageController> library,
                                                                            bool forBookIds,
                                                                            std::optional<qint64> excludedSeriesId)
{
    if (library) {
        // Awaited before the selection is read below. The controller can go away during this await
        // or the next one, so each later use tests it again.
        co_await library->getBookList();
    }
    SqlRows series = co_await Ops::queryAllSeries();
    // Removes what the current privacy mode hides and, when books are being moved, the series they
    // are leaving: with an excluded id of 5, row 5 is not offered as a target.
    series.erase(std::remove_if(series.begin(), series.end(),
                                [excludedSeriesId](const SqlRow& row) {
                                    return !visibleHere(row)
                                           || (excludedSeriesId
                                               && row.value(QStringLiteral("series_id")).toLongLong() == *excludedSeriesId);
                                }),
                 series.end());
    // A new series needs books to put in it: either the caller has named them, or the library has
    // a selection.
    const bool canCreate = forBookIds || (library && !library->selectedBooks.isEmpty());
    const QString documents = library ? library->appPath() : QString();
    co_return co_await joinSeriesOf(context, series, canCreate, documents, excludedSeriesId, false);
}

QCoro::Task<std::optional<SelectedSeriesResult>> LibraryPageSheets::joinStreamSeries(QPointer<QWidget> context,
                                                                                  QList<QVariantMap> series,
                                                                                  std::optional<qint64> excludedSeriesId)
{
    // The books were named by the caller, so a new series always has some.
    co_return co_await joinSeriesOf(context, series, true, QString(), excludedSeriesId, true);
}

QCoro::Task<std::optional<SelectedTagsResult>> LibraryPageSheets::joinTags(QPointer<QWidget> context,
                                                                        QPointer<TagBookPageController> tags,
                                                                        QSet<qint64> initialSelectedTagIds)
{
    // No library id means the local source, so the helper refuses a tag list that follows a mount.
    co_return co_await joinTagsFollowing(context, tags, initialSelectedTagIds, std::nullopt);
}

QCoro::Task<std::optional<SelectedTagsResult>> LibraryPageSheets::joinStreamTags(QPointer<QWidget> context,
                                                                              QPointer<TagBookPageController> tags,
                                                                              qint64 libraryId)
{
    // Starts with no tag ticked, unlike the local variant, where the caller passes the initial
    // selection.
    co_return co_await joinTagsFollowing(context, tags, {}, libraryId);
}

QCoro::Task<bool> LibraryPageSheets::editBookInfo(QPointer<QWidget> context, Book book)
{
    // The editor reports through a callback, not a signal, so the frame hands the builder a `done`
    // function, which is moved into the request and ends the wait when the editor calls it.
    const std::function<QWidget*(std::function<void()>)> make = [book](std::function<void()> done) {
        BookInfoEditRequest request;
        request.bookId = book.bookId;
        request.name = book.name;
        request.author = book.author;
        request.description = book.describe;
        request.saved = std::move(done);
        return LibraryPages::bookInfoEditor(request);
    };
    const bool saved = co_await LibrarySheetFrame::showUntil(context, S::texts().editInformation(), 0.7, make);
    co_return saved;
}

QCoro::Task<bool> LibraryPageSheets::rateBook(QPointer<QWidget> context, Book book)
{
    // The editor's own `saved` signal ends the wait here; closing the sheet in another way ends it
    // too, and the returned flag tells the two apart.
    const std::function<BookRatingEditor*()> make = [book]() { return new BookRatingEditor(book); };
    const bool saved = co_await LibrarySheetFrame::showUntil(context, S::texts().bookRating(), 0.5, make, &BookRatingEditor::saved);
    co_return saved;
}

QCoro::Task<> LibraryPageSheets::changeCover(QPointer<QWidget> context, QPointer<BookRoomPageController> library, Book book,
                                             QString appPath)
{
    const std::function<QWidget*(std::function<void()>)> make = [book, appPath, library](std::function<void()> done) {
        BookCoverChangeRequest request;
        request.documentsPath = appPath;
        request.book = book;
        // Passed on as a guarded pointer, which may be null by the time the builder runs.
        request.library = library;
        request.changed = std::move(done);
        return LibraryPages::coverChanger(request);
    };
    co_await LibrarySheetFrame::showUntil(context, S::texts().editCover(), 0.7, make);
}

QCoro::Task<bool> LibraryPageSheets::pickReadingList(QPointer<QWidget> context, ReadingListScope scope, QList<qint64> bookIds)
{
    // With no books there is nothing to add, so no sheet opens and the answer is the same as for a
    // dismissed one.
    if (bookIds.isEmpty()) {
        co_return false;
    }
    const std::function<ReadingListPicker*()> make = [scope, bookIds]() { return new ReadingListPicker(scope, bookIds); };
    const bool added =
        co_await LibrarySheetFrame::showUntil(context, S::texts().addToReadingList(), 0.9, make, &ReadingListPicker::added);
    co_return added;
}

QCoro::Task<> LibraryPageSheets::showSearch(QPointer<QWidget> context, LibrarySearchSources sources)
{
    QPointer<BookRoomPageController> library = sources.library;
    if (!library) {
        co_return;
    }
    // An empty text empties every result list: the sheet opens with no earlier results.
    co_await library->searchItems(QString());
    // Clearing the results was awaited, so the controller is tested again before its path is read.
    if (!library) {
        co_return;
    }
    // Read once and captured by value, so the handlers below do not need the controller to be
    // alive when a book is chosen.
    const QString documents = library->appPath();
    const QString title = S::texts().search();
    QPointer<CloudMountController> mounts = sources.mounts;
    QPointer<StreamBookController> stream = sources.stream;
    const std::function<QWidget*()> builder = [library, mounts, stream, context, documents]() -> QWidget* {
        LibrarySearchRequest request;
        request.library = library;
        request.mounts = mounts;
        request.stream = stream;
        request.bookChosen = [context, documents](QWidget* search, Book book) {
            // The setting is read at each click, so a change made while the search is open already
            // counts. Only the stored text "true" switches it on; a missing or different text
            // counts as off.
            const bool direct = BookOpenService::shouldDirectRead(
                book, LibraryPageSettings::text(QStringLiteral("singleClickDirectRead"), QStringLiteral("false")) == QLatin1String("true"));
            if (!direct) {
                // The details open over the search, which stays for the next result.
                launchShown(BookOpenService::showBookInfo(QPointer<QWidget>(search), documents, book, true),
                            QStringLiteral("book details"));
                return;
            }
            // The search sheet goes away first, and the book is then opened over `context`, the
            // page below, because `search` is about to disappear.
            LibrarySheetFrame::close(search);
            launchShown(BookOpenService::openBook(context, documents, book), QStringLiteral("open book"));
        };
        // The series page opens over the library, not inside the sheet.
        request.seriesChosen = [](QWidget* search) { LibrarySheetFrame::close(search); };
        // An entered folder is shown by the library under the sheet.
        request.folderEntered = [](QWidget* search) { LibrarySheetFrame::close(search); };
        return LibraryPages::search(request);
    };
    co_await LibrarySheetFrame::show(context, title, 0.9, builder);
}

QCoro::Task<> LibraryPageSheets::showFilter(QPointer<QWidget> context, QPointer<BookRoomPageController> library)
{
    // Loaded before the sheet is built, so the filter has its complete tag list from the start.
    const SqlRows tags = co_await Ops::queryAllTags();
    const std::function<BookFilterSheet*()> make = [library, tags]() { return new BookFilterSheet(library, tags); };
    co_await LibrarySheetFrame::showUntil(context, S::texts().filter(), 0.6, make, &BookFilterSheet::finished);
}

QCoro::Task<> LibraryPageSheets::showServerFilter(QPointer<QWidget> context, QPointer<StreamBookController> stream)
{
    if (!stream) {
        co_return;
    }
    QStringList tags;
    try {
        // Every failure is swallowed here, whatever its type, so a server that cannot be reached
        // gives a filter with an empty tag list and no error for the caller.
        tags = co_await stream->loadKomgaTags();
    } catch (...) {
        tags.clear(); // the status chips still work without the server's tags
    }
    const std::function<BookFilterSheet*()> make = [stream, tags]() { return new BookFilterSheet(stream, tags); };
    co_await LibrarySheetFrame::showUntil(context, S::texts().filter(), 0.6, make, &BookFilterSheet::finished);
}

QCoro::Task<> LibraryPageSheets::showSyncMonitor(QPointer<QWidget> context, QPointer<SyncServiceController> sync)
{
    const QString title = S::texts().syncStatus();
    // The pointer is resolved when the builder runs, not when the lambda is made, so a controller
    // destroyed in between arrives as null and not as a stale address.
    const std::function<QWidget*()> builder = [sync]() -> QWidget* { return LibraryPages::syncMonitor(sync.data()); };
    co_await LibrarySheetFrame::show(context, title, 0.65, builder);
}

bool LibraryPageSheets::shareFile(QPointer<QWidget>, QString path, std::optional<QRect>)
{
    const QUrl url = QUrl::fromLocalFile(path);
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a session bus, for example in a bare session, the call is skipped and the folder is
    // opened instead.
    if (bus.isConnected()) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
        call << QStringList{url.toString()} << QString();
        // Blocks the calling thread until the file manager answers, for 5000 ms at most. A timeout
        // comes back as an error message, so it takes the same way out as a refusal: it is logged
        // and the fallback below runs.
        const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
        if (reply.type() == QDBusMessage::ReplyMessage) {
            return true;
        }
        debugLog(QStringLiteral("share"), QStringLiteral("file manager did not show the file: %1").arg(reply.errorMessage()));
    }
    // Opens the folder that holds the file, not the file itself: "/a/b.epub" opens "/a". The file
    // is not highlighted in this case, and the result only tells whether the desktop took the
    // request.
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}
