/*
 * Runs the sheet, confirmation, database write and refresh behind each bulk action as one
 * coroutine. The user's choice comes first, and nothing is written until it has been checked and
 * the page is known to be still there. After the write the tag lists are refreshed and true is
 * returned; an early false means that the action stopped before changing anything.
 */
#include "app/user_widget/series_widget/series_book_actions.h"

#include "app/database_controller/database_controller.h"
#include "app/database_controller/database_controller_local_library_operations.h"
#include "app/database_controller/sql_batch.h"
#include "app/database_controller/sqlite_database.h"
#include "app/database_controller/sub_series_operations.h"
#include "app/generated/l10n.h"
#include "app/page_controller/tag_book_page_controller.h"
#include "app/ui/library/library_page_sheets.h"
#include "app/user_widget/confirmation_dialog.h"
#include "app/user_widget/show_default_toast.h"

namespace {

QCoro::Task<> updateSeriesBookTagLists(QPointer<TagBookPageController> tags)
{
    // The pointer is tested here, after the database work, because the controller may have gone
    // during the earlier waits.
    if (tags) {
        co_await tags->updateTags();
    }
}

} // namespace

QCoro::Task<bool> SeriesBookActions::confirm(QPointer<QWidget> context, QString title, QString message)
{
    if (!context) {
        co_return false;
    }
    const bool yes = co_await askConfirmation(context, title, message, S::texts().sure());
    // The page can be destroyed while the question is open, so a yes counts only if the context
    // still exists.
    co_return yes && context;
}

QCoro::Task<bool> SeriesBookActions::moveSeriesBooks(QPointer<QWidget> context, LibraryParts parts, QList<qint64> bookIds,
                                                    qint64 currentSeriesId, bool isPrivate)
{
    const std::optional<SelectedSeriesResult> picked =
        co_await LibraryPageSheets::instance().joinSeries(context, parts.library, true, currentSeriesId);
    // Choosing the series the books are already in ends here as no change, whichever sub-series
    // was picked with it.
    if (!picked || !context || (picked->seriesId && *picked->seriesId == currentSeriesId)) {
        co_return false;
    }
    const S& s = S::texts();
    // A new series is made without a further question; only a move into an existing one is
    // confirmed.
    if (picked->createNew) {
        const bool made = co_await DatabaseControllerLocalLibraryOperations::insertSeries(picked->seriesName, bookIds, isPrivate);
        if (!made) {
            showDefaultToast(s.seriesToast());
            co_return false;
        }
        showDefaultToast(s.createSuccess());
    } else {
        // The question shows the target, for example "Name · Part" when a sub-series was picked.
        const QString shown = picked->subSeriesId ? picked->seriesName + QStringLiteral(" · ") + picked->subSeriesName
                                                  : picked->seriesName;
        const bool yes = co_await confirm(context, s.moveToOtherSeries(), shown);
        if (!yes) {
            co_return false;
        }
        co_await SubSeriesOperations::assignBooksToSeries(*picked->seriesId, bookIds, picked->subSeriesId);
        showDefaultToast(s.joinSuccess());
    }
    co_await updateSeriesBookTagLists(parts.tags);
    co_return true;
}

QCoro::Task<bool> SeriesBookActions::addSeriesBookTags(QPointer<QWidget> context, LibraryParts parts, QList<qint64> bookIds)
{
    const std::optional<SelectedTagsResult> picked = co_await LibraryPageSheets::instance().joinTags(context, parts.tags);
    // An empty choice of tags stops here, before the user is asked to confirm anything.
    if (!picked || picked->tagIds.isEmpty() || !context) {
        co_return false;
    }
    const S& s = S::texts();
    const bool yes = co_await confirm(context, s.joinTag(), s.joinTagHint());
    if (!yes) {
        co_return false;
    }
    // Three books and two tags queue six inserts. With the ignore rule, a pair that conflicts with
    // an existing row is skipped and the others still go in.
    SqlBatch batch;
    for (qint64 bookId : bookIds) {
        for (qint64 tagId : picked->tagIds) {
            batch.insert(QStringLiteral("Book_Tags"), SqlValues{{QStringLiteral("book_id"), bookId}, {QStringLiteral("tag_id"), tagId}},
                         ConflictAlgorithm::ignore);
        }
    }
    auto db = co_await DatabaseController::instance().database();
    co_await db->commitBatch(batch);
    co_await updateSeriesBookTagLists(parts.tags);
    showDefaultToast(s.joinSuccess());
    co_return true;
}
