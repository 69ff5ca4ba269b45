// The stream forms of the library's series and tag sheets: a flat library's own series
// and tags, which live in the stream tables.
#include "app/ui/library/library_page_sheets.h"

#include "app/database_controller/sub_series_operations.h"
#include "app/generated/l10n.h"
#include "app/page_controller/tag_book_page_controller.h"
#include "app/ui/library/join_series_sheet.h"
#include "app/ui/library/join_tag_sheet.h"
#include "app/ui/library/library_sheet_frame.h"
#include "app/ui/library/selection_sheet_frame.h"
#include "app/user_widget/sub_series_selection_sheet.h"
#include "platform/controller_registry.h"
#include "platform/diagnostics.h"

#include <algorithm>

// Asks for a series first and, when that series is split, for one of its sub-series. The result is
// empty when the sheet gave no answer, when `context` is destroyed during one of the later
// queries, or when the sub-series step ends without a pick.
QCoro::Task<std::optional<SelectedSeriesResult>> LibraryPageSheets::joinStreamSeries(QPointer<QWidget> context,
                                                                                  QList<QVariantMap> series,
                                                                                  std::optional<qint64> excludedSeriesId)
{
    if (!context) {
        co_return std::nullopt;
    }
    // Shared between this coroutine and the sheet's slot, so the slot never writes into a dead
    // frame. It is still empty after the wait if `answered` was never emitted.
    auto answer = std::make_shared<std::optional<SelectedSeriesResult>>();
    // The books were named by the caller, so a new series always has some.
    const std::function<JoinSeriesSheet*()> make = [series, answer]() {
        auto* sheet = new JoinSeriesSheet(series, true, QString());
        QObject::connect(sheet, &JoinSeriesSheet::answered, sheet, [answer](SelectedSeriesResult result) { *answer = result; });
        return sheet;
    };
    const QString title = excludedSeriesId ? S::texts().moveToOtherSeries() : S::texts().joinSeries();
    co_await LibrarySheetFrame::showUntil(context, title, SelectionSheetFrame::heightFactor, make, &JoinSeriesSheet::answered);
    std::optional<SelectedSeriesResult> result = *answer;
    // A new series carries no id, so it has no stored sub-series to ask about and is returned as
    // it is, like an empty answer.
    if (!result || !result->seriesId) {
        co_return result;
    }
    const QList<SubSeries> subSeries = co_await SubSeriesOperations::querySubSeries(*result->seriesId, true);
    // Only a non-default entry makes a series split: a list holding just the default one returns
    // the series at once, while the default plus one more leads to the second sheet.
    const bool split = std::any_of(subSeries.begin(), subSeries.end(), [](const SubSeries& sub) { return !sub.isDefault; });
    // The widget can be destroyed while the query is suspended, so `context` is tested again after
    // the waits and before it carries another sheet.
    if (!context) {
        co_return std::nullopt;
    }
    if (!split) {
        co_return result;
    }
    // Member counts by sub-series id, from one awaited query per entry. `subSeries` is a const
    // local of the coroutine, so iterating over it across the waits is sound.
    QHash<qint64, int> counts;
    for (const SubSeries& sub : subSeries) {
        const SqlRows members = co_await SubSeriesOperations::querySubSeriesMembers(*result->seriesId, sub.subSeriesId, true);
        counts.insert(sub.subSeriesId, int(members.size()));
    }
    if (!context) {
        co_return std::nullopt;
    }
    const std::optional<qint64> pickedId = co_await SubSeriesSelectionSheet::show(context, counts, {}, subSeries);
    // With no pick the predicate matches nothing and the search ends at `end()`. The series chosen
    // earlier is then dropped too, so a caller never gets a split series without its sub-series.
    const auto picked = std::find_if(subSeries.begin(), subSeries.end(),
                                     [&](const SubSeries& sub) { return pickedId && sub.subSeriesId == *pickedId; });
    if (picked == subSeries.end()) {
        co_return std::nullopt;
    }
    result->subSeriesId = picked->subSeriesId;
    result->subSeriesName = picked->name;
    co_return result;
}

// Offers the tag list only while it follows the library `libraryId`, and loads it before the sheet
// opens.
QCoro::Task<std::optional<SelectedTagsResult>> LibraryPageSheets::joinStreamTags(QPointer<QWidget> context, qint64 libraryId)
{
    QPointer<TagBookPageController> tags = ControllerRegistry::instance().tryFind<TagBookPageController>();
    // Declared at coroutine scope so that a list made here outlives the sheet, which works on it
    // through `tags`.
    std::unique_ptr<TagBookPageController> own;
    if (!tags) {
        own = std::make_unique<TagBookPageController>();
        tags = own.get();
    }
    // Tag ids of another library (or of the local one) would link the wrong rows.
    const std::optional<CloudMount> mount = tags->selectedStreamMount();
    // Mount ids are text, so library 12 matches only a mount whose id is "12".
    if (!tags->isFlatTagMode() || !mount || mount->id != QString::number(libraryId)) {
        debugLog(QStringLiteral("join stream tags"), QStringLiteral("the tag list does not follow this library"));
        co_return std::nullopt;
    }
    // A list already loaded for the current mode is only updated; one loaded for another mode, or
    // not yet, goes through the full initial load.
    if (tags->loadedModeKey == tags->currentModeKey()) {
        co_await tags->updateTags();
    } else {
        co_await tags->initData();
    }
    if (!context || !tags) {
        co_return std::nullopt;
    }
    auto answer = std::make_shared<std::optional<SelectedTagsResult>>();
    const std::function<JoinTagSheet*()> make = [tags, answer]() {
        auto* sheet = new JoinTagSheet(tags);
        QObject::connect(sheet, &JoinTagSheet::answered, sheet, [answer](SelectedTagsResult result) { *answer = result; });
        return sheet;
    };
    co_await LibrarySheetFrame::showUntil(context, S::texts().joinTag(), SelectionSheetFrame::heightFactor, make,
                                          &JoinTagSheet::answered);
    std::optional<SelectedTagsResult> result = *answer;
    co_return result;
}
