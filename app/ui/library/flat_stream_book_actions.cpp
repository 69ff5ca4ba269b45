/*
 * Runs the dialogs and writes behind the book actions as coroutines that answer whether something
 * changed. Each one rejects an empty selection, lets the user pick a target, and only then writes.
 * Series and tag actions test their QPointers again after every sheet or dialog, since the page or
 * controller may be destroyed while the coroutine is suspended. Parameters are taken by value for
 * the same reason: they must outlive the caller's statement.
 */
#include "app/ui/library/flat_stream_book_actions.h"

#include "app/generated/l10n.h"
#include "app/page_controller/stream_library/stream_book_controller.h"
#include "app/page_controller/tag_book_page_controller.h"
#include "app/service/user_notice.h"
#include "app/ui/library/library_page_sheets.h"
#include "app/user_widget/confirmation_dialog.h"
#include "app/user_widget/reading_list_actions.h"

QCoro::Task<bool> FlatStreamBookActions::addToSeries(QPointer<QWidget> context, QPointer<StreamBookController> stream,
                                                     qint64 libraryId, QList<qint64> bookIds,
                                                     std::optional<qint64> leavingSeriesId)
{
    if (!stream || bookIds.isEmpty()) {
        co_return false;
    }
    // The choices are loaded before the sheet opens, and this wait too can outlast the page, hence
    // the test that follows.
    const QList<QVariantMap> series = co_await stream->flat().seriesChoices(libraryId, leavingSeriesId);
    if (!context || !stream) {
        co_return false;
    }
    const std::optional<SelectedSeriesResult> picked =
        co_await LibraryPageSheets::instance().joinStreamSeries(context, series, leavingSeriesId);
    if (!picked || !context || !stream) {
        co_return false;
    }
    const S& s = S::texts();
    // A new series is made without a further confirmation. An empty result means it was not
    // created, so the user gets a toast and the caller hears false.
    if (picked->createNew) {
        const std::optional<qint64> made = co_await stream->flat().addBooksToNewSeries(libraryId, picked->seriesName, bookIds);
        if (!made) {
            UserNotice::current().showToast(s.seriesToast());
            co_return false;
        }
        UserNotice::current().showToast(s.createSuccess());
        co_return true;
    }
    // Neither a missing choice nor the series the books are leaving is worth a question: moving
    // from series 7 to series 7 ends here with nothing written.
    if (!picked->seriesId || (leavingSeriesId && *picked->seriesId == *leavingSeriesId)) {
        co_return false;
    }
    // One flow serves both actions; leavingSeriesId decides only the wording of the question at
    // this point.
    const QString question = leavingSeriesId ? s.moveToOtherSeries() : s.joinSeries();
    const bool yes = co_await askConfirmation(context, question, s.joinSeriesHint(), s.sure());
    if (!yes || !context || !stream) {
        co_return false;
    }
    // Nothing is tested after this wait: the write has been made, so the answer is true even if
    // the page has since closed.
    co_await stream->flat().addBooksToSeries(*picked->seriesId, picked->subSeriesId, bookIds);
    UserNotice::current().showToast(s.joinSuccess());
    co_return true;
}

QCoro::Task<bool> FlatStreamBookActions::addToTags(QPointer<QWidget> context, QPointer<StreamBookController> stream,
                                                   QPointer<TagBookPageController> tags, qint64 libraryId,
                                                   QList<qint64> bookIds)
{
    if (!stream || bookIds.isEmpty()) {
        co_return false;
    }
    const std::optional<SelectedTagsResult> picked =
        co_await LibraryPageSheets::instance().joinStreamTags(context, tags, libraryId);
    // A closed sheet and a sheet confirmed with no tags are treated alike, before any question is
    // asked.
    if (!picked || picked->tagIds.isEmpty() || !context || !stream) {
        co_return false;
    }
    const S& s = S::texts();
    const bool yes = co_await askConfirmation(context, s.joinTag(), s.joinTagHint(), s.sure());
    if (!yes || !context || !stream) {
        co_return false;
    }
    // The write is a static call that does not use the stream; the stream test above only ensures
    // the library is still open on the page.
    co_await StreamFlatLibrary::addBooksToTags(bookIds, picked->tagIds);
    UserNotice::current().showToast(s.joinSuccess());
    co_return true;
}

bool FlatStreamBookActions::supportsReadingLists(const StreamBookController& stream)
{
    // A library without a mount answers false as well. OPDS is tested by its type string, in
    // addition to the isBookServer check.
    const std::optional<CloudMount>& mount = stream.mount();
    return mount && !mount->isBookServer() && mount->type != QLatin1String("opds");
}

QCoro::Task<bool> FlatStreamBookActions::addToReadingList(QPointer<QWidget> context, qint64 libraryId, QList<qint64> bookIds)
{
    if (bookIds.isEmpty()) {
        co_return false;
    }
    const bool added = co_await ReadingListActions::pick(context, ReadingListScope::stream(libraryId), bookIds);
    // The answer is also false when the page went while the picker was open, so a caller that gets
    // true still had its page at that moment.
    co_return added && context;
}
