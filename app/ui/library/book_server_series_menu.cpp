/*
 * Builds the tile menu of a book server's series and runs its actions: the refetch goes into the
 * entries of MountedBookMenu, and two more entries lead to markSeries. The stream is held by
 * QPointer throughout, so an entry chosen after it is gone does nothing.
 */
#include "app/ui/library/book_server_series_menu.h"

#include "app/generated/l10n.h"
#include "app/page_controller/stream_library/stream_book_controller.h"
#include "app/service/shown_task.h"
#include "app/service/user_notice.h"
#include "app/ui/library/mounted_book_menu.h"
#include "app/user_widget/marked_as_label.h"

namespace BookServerSeriesMenu {

QList<BookMenuEntry> entries(QPointer<StreamBookController> stream, CloudFileInfo series)
{
    const S& s = S::texts();
    MountedBookMenu::Actions actions;
    actions.refetch = [stream, series]() {
        if (stream) {
            launchShown(stream->bookServer().refetchSeriesInfo(series), QStringLiteral("refetch series"));
        }
    };
    QList<BookMenuEntry> list = MountedBookMenu::seriesEntries(actions);
    // Appends the read entry before the unread one, behind the shared entries. `read` is captured
    // by value, so each action keeps its own direction.
    for (const bool read : {true, false}) {
        list.append(BookMenuEntry::make(read ? QStringLiteral("markRead") : QStringLiteral("markUnread"),
                                        markedAsLabel(s, read ? s.read() : s.unread()),
                                        read ? QStringLiteral("✓") : QStringLiteral("✗"), [stream, series, read]() {
                                            launchShown(markSeries(stream, series, read), QStringLiteral("mark series"));
                                        }));
    }
    return list;
}

QCoro::Task<> markSeries(QPointer<StreamBookController> stream, CloudFileInfo series, bool read)
{
    if (!stream) {
        co_return;
    }
    // `stream` is not touched after this await, as it may be gone by then. Full success stays
    // silent.
    const StreamBookServer::SeriesMarks marks = co_await stream->bookServer().markSeries(series, read);
    if (marks.failed > 0) {
        UserNotice::current().showToast(S::texts().booksNotMarked(marks.failed, marks.total));
    }
}

} // namespace BookServerSeriesMenu
