/*
 * Builds the long-press menu of a series and carries out its actions as coroutines. Each item's
 * tap starts a static method with its own copy of the options, so a running action does not depend
 * on the menu object. Actions that ask first go through confirmSeriesAction() and check the
 * context widget again afterwards, since it can be destroyed while a dialog is open. Editing and
 * tagging branch on whether a stream library id is set. Privacy changes and both kinds of deletion
 * end in finish(), which runs the caller's callback and then closes.
 */
#include "app/user_widget/series_management_menu.h"

#include "app/database_controller/database_controller_local_library_operations.h"
#include "app/database_controller/database_controller_stream_library_operations.h"
#include "app/model/stream_book.h"
#include "app/page_controller/tag_book_page_controller.h"
#include "app/generated/l10n.h"
#include "app/service/main_controller.h"
#include "app/page_controller/book_room_page_controller.h"
#include "app/service/shown_task.h"
#include "app/ui/library/library_pages.h"
#include "app/user_widget/confirmation_dialog_confirm_first.h"
#include "app/user_widget/desktop_theme.h"
#include "app/user_widget/series_tag_setting_sheet.h"
#include "app/user_widget/show_default_toast.h"
#include "app/user_widget/marked_as_label.h"
#include "platform/controller_registry.h"
#include "platform/diagnostics.h"
#include "platform/tarvo_error.h"

using Ops = DatabaseControllerLocalLibraryOperations;
using StreamOps = DatabaseControllerStreamLibraryOperations;

namespace {

QPointer<BookRoomPageController> seriesMenuLibrary()
{
    return ControllerRegistry::instance().tryFind<BookRoomPageController>();
}

// For actions that cannot go on without the library page: a missing controller becomes an
// exception in the calling coroutine instead of a null pointer.
BookRoomPageController& requireSeriesMenuLibrary()
{
    BookRoomPageController* library = seriesMenuLibrary();
    if (!library) {
        throw StateError(QStringLiteral("The library is not open"));
    }
    return *library;
}

// A stream series' book as the series editor shows it: its stream book id as its id.
Book seriesMenuEditorBook(const SqlRow& row, qint64 seriesId)
{
    const StreamBook stream = StreamBook::fromMap(row);
    Book book = detailsBookOf(stream);
    book.finishedDate.clear();
    book.filePassword.clear();
    book.seriesLevel = row.value(QStringLiteral("seriesLevel")).toLongLong();
    // NULL, zero and negative ids mean no sub-series here and leave the field as detailsBookOf()
    // made it; an id of 7 is taken over.
    const QVariant sub = row.value(QStringLiteral("sub_series_id"));
    if (!sub.isNull() && sub.toLongLong() > 0) {
        book.subSeriesId = sub.toLongLong();
    }
    book.seriesId = QString::number(seriesId);
    book.joinTime = stream.joinTime;
    return book;
}

// The series and sub-series menus put "Confirm" first.
QCoro::Task<bool> confirmSeriesAction(QPointer<QWidget> context, QString title, QString message, bool destructive)
{
    if (!context) {
        co_return false;
    }
    const bool yes = co_await askConfirmationConfirmFirst(context, title, message, S::texts().sure(), destructive);
    co_return yes;
}

} // namespace

QList<LongPressMenuItem> SeriesManagementMenu::build(QPointer<QWidget> context) const
{
    const S& s = S::texts();
    const Serise& series = options_.series;
    QList<LongPressMenuItem> items;
    const auto* main = ControllerRegistry::instance().tryFind<MainController>();
    // The taps run after build() has returned, so they capture this copy and not the reference to
    // the series above.
    const Options self = options_;
    const auto launch = [](QCoro::Task<> task, const char* label) { launchShown(std::move(task), QString::fromLatin1(label)); };
    // The privacy item appears just while the main controller exists and has privacy turned on.
    if (main && main->privacyEnabled()) {
        LongPressMenuItem privacy;
        privacy.key = QStringLiteral("seriesPrivacy");
        // Label and icon show the state the tap leads to, not the current one: a private series
        // offers to become public.
        privacy.label = series.isPrivate ? s.setSeriesPublic() : s.setSeriesPrivate();
        privacy.icon = series.isPrivate ? QStringLiteral("🔓") : QStringLiteral("🔒");
        privacy.onTap = [self, context, launch]() { launch(SeriesManagementMenu::togglePrivacy(self, context), "series privacy"); };
        items.append(privacy);
    }
    LongPressMenuItem edit;
    edit.key = QStringLiteral("seriesEdit");
    edit.label = s.editInformation();
    edit.icon = QStringLiteral("✎");
    edit.onTap = [self, context, launch]() { launch(SeriesManagementMenu::edit(self, context), "edit series"); };
    items.append(edit);
    LongPressMenuItem tags;
    tags.key = QStringLiteral("seriesTags");
    tags.label = s.editSeriesTags();
    tags.icon = QStringLiteral("🏷");
    tags.onTap = [self, context, launch]() { launch(SeriesManagementMenu::editTags(self, context), "edit series tags"); };
    items.append(tags);
    LongPressMenuItem read;
    read.key = QStringLiteral("seriesMarkRead");
    read.label = markedAsLabel(s, s.read());
    read.icon = QStringLiteral("✓");
    // Needs no context, as marking opens no dialog and closes nothing.
    read.onTap = [self, launch]() { launch(SeriesManagementMenu::markRead(self, true), "mark series read"); };
    items.append(read);
    LongPressMenuItem unread;
    unread.key = QStringLiteral("seriesMarkUnread");
    unread.label = markedAsLabel(s, s.unread());
    unread.icon = QStringLiteral("✕");
    unread.onTap = [self, launch]() { launch(SeriesManagementMenu::markRead(self, false), "mark series unread"); };
    items.append(unread);
    LongPressMenuItem disband;
    disband.key = QStringLiteral("seriesDisband");
    // Easily confused with the last item: this one shows the deleteSeries() text and runs
    // disband(), while the last shows delete_() and runs deleteWithBooks(), which deletes the
    // books as well.
    disband.label = s.deleteSeries();
    disband.icon = QStringLiteral("⧄");
    disband.onTap = [self, context, launch]() { launch(SeriesManagementMenu::disband(self, context), "disband series"); };
    items.append(disband);
    LongPressMenuItem remove;
    remove.key = QStringLiteral("seriesDelete");
    remove.label = s.delete_();
    remove.labelColor = DesktopTheme::of(context.data()).role(QStringLiteral("error"));
    remove.icon = QStringLiteral("🗑");
    remove.onTap = [self, context, launch]() { launch(SeriesManagementMenu::deleteWithBooks(self, context), "delete series"); };
    items.append(remove);
    return items;
}

// The callback is awaited before closing, so its work is done by the time onClosed runs, and an
// exception from it skips the closing. An empty callback is passed over, and onClosed is not
// called once the context is gone.
QCoro::Task<> SeriesManagementMenu::finish(Options options, QPointer<QWidget> context, std::function<QCoro::Task<>()> after)
{
    if (after) {
        co_await after();
    }
    if (context && options.onClosed) {
        options.onClosed();
    }
}

QCoro::Task<> SeriesManagementMenu::togglePrivacy(Options options, QPointer<QWidget> context)
{
    const S& s = S::texts();
    // Read once, so the question, the new value and the toast agree even if the refresh replaces
    // the series elsewhere.
    const bool isPrivate = options.series.isPrivate;
    const QString title = isPrivate ? s.setSeriesPublic() : s.setSeriesPrivate();
    const QString hint = isPrivate ? s.setSeriesPublicHint() : s.setSeriesPrivateHint();
    const bool yes = co_await confirmSeriesAction(context, title, hint, false);
    if (!yes || !context) {
        co_return;
    }
    co_await requireSeriesMenuLibrary().setSeriesPrivate(options.series.seriesId, !isPrivate);
    co_await finish(options, context, options.onRefresh);
    showDefaultToast(title);
}

QCoro::Task<> SeriesManagementMenu::edit(Options options, QPointer<QWidget> context)
{
    const bool isStream = options.streamLibraryId.has_value();
    SqlRows rows;
    if (isStream) {
        rows = co_await StreamOps::queryStreamSeriesBooks(options.series.seriesId);
    } else {
        rows = co_await Ops::querySeriesData(options.series.seriesId);
    }
    // The widget may have been destroyed during the query, and the editor page needs it.
    if (!context) {
        co_return;
    }
    SeriesEditRequest page;
    page.seriesId = options.series.seriesId;
    page.seriesName = options.series.seriesName;
    page.description = options.series.description;
    page.isStream = isStream;
    page.stream = options.stream;
    for (const SqlRow& row : rows) {
        // Stream rows have another shape than local ones and are converted first, so the editor
        // gets a plain Book either way.
        page.books.append(isStream ? seriesMenuEditorBook(row, options.series.seriesId) : Book::fromMap(row));
    }
    page.onChanged = options.onRefresh;
    page.appPath = options.appPath;
    co_await LibraryPages::editSeries(context, page);
}

QCoro::Task<> SeriesManagementMenu::editTags(Options options, QPointer<QWidget> context)
{
    const std::function<QCoro::Task<>()> refresh = options.onRefresh;
    // The sheet expects a plain function while the refresh is a coroutine, so it is launched on
    // its own and the sheet does not wait for it.
    const std::function<void()> onSaved = [refresh]() {
        if (refresh) {
            launchShown(refresh(), QStringLiteral("refresh series"));
        }
    };
    // A local series uses the sheet without load and save functions; a stream series passes its
    // own below.
    if (!options.streamLibraryId) {
        co_await SeriesTagSettingSheet::show(context, options.series, onSaved);
        co_return;
    }
    const qint64 libraryId = *options.streamLibraryId;
    const qint64 seriesId = options.series.seriesId;
    const SeriesTagSettingSheet::LoadTags load = [libraryId]() { return StreamOps::queryStreamTags(libraryId); };
    // A coroutine lambda reads its captures from the closure, not from its own frame, so the
    // function object has to live until the save has finished.
    const SeriesTagSettingSheet::SaveTags save = [seriesId](QList<qint64> tagIds, bool autoAdd, bool override,
                                                            QList<qint64> added, QList<qint64> removed) -> QCoro::Task<> {
        co_await StreamOps::updateStreamSeriesTagSettings(seriesId, tagIds, autoAdd, override);
        // When just autoAdd or override changed, both lists are empty: the settings are stored,
        // but the books and the tag page are left alone.
        if (added.isEmpty() && removed.isEmpty()) {
            co_return;
        }
        co_await StreamOps::applyStreamSeriesTagDiffToBooks(seriesId, added, removed);
        // The tag page is refreshed just when its controller is registered; its absence is no
        // error.
        if (QPointer<TagBookPageController> tags = ControllerRegistry::instance().tryFind<TagBookPageController>()) {
            co_await tags->updateTags();
        }
    };
    co_await SeriesTagSettingSheet::show(context, options.series, onSaved, load, save);
}

QCoro::Task<> SeriesManagementMenu::markRead(Options options, bool read)
{
    // A caller's own setReadStatus replaces the library call entirely, so the library page need
    // not be open then.
    if (options.setReadStatus) {
        co_await options.setReadStatus(read);
    } else {
        co_await requireSeriesMenuLibrary().setSeriesReadStatus(options.series.seriesId, read);
    }
    if (options.onRefresh) {
        co_await options.onRefresh();
    }
}

QCoro::Task<> SeriesManagementMenu::disband(Options options, QPointer<QWidget> context)
{
    const S& s = S::texts();
    const bool yes = co_await confirmSeriesAction(context, s.deleteSeries(), s.deleteSeriesHint(), false);
    if (!yes || !context) {
        co_return;
    }
    co_await Ops::deleteSeries(options.series.seriesId);
    // Passes onDeleted instead of onRefresh, as the series itself is gone.
    co_await finish(options, context, options.onDeleted);
}

QCoro::Task<> SeriesManagementMenu::deleteWithBooks(Options options, QPointer<QWidget> context)
{
    const S& s = S::texts();
    const bool yes = co_await confirmSeriesAction(context, s.delete_(), s.deleteSeriesBooksHint(), true);
    if (!yes || !context) {
        co_return;
    }
    // C++ does not allow co_await inside a catch handler, so the handler sets this flag and the
    // refresh is awaited after it.
    bool failed = false;
    try {
        co_await requireSeriesMenuLibrary().deleteSeriesAndBooks(options.series.seriesId);
        // Inside the try on purpose of order: an exception from the onDeleted callback also ends
        // in the failure branch, even though the deletion itself went through.
        co_await finish(options, context, options.onDeleted);
    } catch (const std::exception& error) {
        debugLog(QStringLiteral("Delete series failed: ") + errorText(error));
        failed = true;
    }
    if (failed) {
        // Reloads the caller's view, since its contents may no longer match the data after a
        // failed run. onClosed is not called from this branch.
        if (options.onRefresh) {
            co_await options.onRefresh();
        }
        showDefaultToast(S::texts().failure());
    }
}
