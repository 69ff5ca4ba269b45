// What the selection of a flat library (the library page's or a series page's) does to
// the stream tables: series and tags. Reading lists go through the lists' own picker.
#include "app/page_controller/stream_library/stream_book_controller.h"

#include "app/database_controller/database_controller_stream_library_operations.h"
#include "app/page_controller/tag_book_page_controller.h"

namespace {

using FlatActionOps = DatabaseControllerStreamLibraryOperations;

} // namespace

std::optional<qint64> StreamBookController::flatLibraryId() const
{
    // Outside flat mode there is no library id to give, and callers get an empty optional.
    if (!isFlatMode()) {
        return std::nullopt;
    }
    bool ok = false;
    const qint64 id = mount_->id.toLongLong(&ok);
    // An id that is not a number gives no value instead of 0, which a caller could take for a real
    // id: "12" gives 12, "abc" gives nothing.
    return ok ? std::optional<qint64>(id) : std::nullopt;
}

// Lists the library's series without the excluded one, adding a cover_path to each row whose cover
// can be found.
QCoro::Task<QList<QVariantMap>> StreamBookController::flatSeriesChoices(qint64 libraryId,
                                                                      std::optional<qint64> excludedSeriesId)
{
    QList<QVariantMap> choices;
    QPointer<StreamBookController> self(this);
    const SqlRows rows = co_await FlatActionOps::queryStreamSeries(libraryId);
    // Each row is copied because the cover path is added to it below.
    for (QVariantMap row : rows) {
        // Covers both the series query and the cover query of the round before. Choices gathered
        // so far are still returned.
        if (!self) {
            co_return choices;
        }
        const qint64 seriesId = row.value(QStringLiteral("series_id")).toLongLong();
        if (excludedSeriesId && seriesId == *excludedSeriesId) {
            continue;
        }
        // A missing or null cover id reads as 0, and the test below then saves a database query.
        const qint64 coverId = row.value(QStringLiteral("cover_id")).toLongLong();
        std::optional<QString> key;
        // Books already in memory answer first, so the database is asked only for covers not held
        // there.
        if (const std::optional<StreamBook> cached = getCachedBookByDatabaseId(coverId)) {
            key = cached->uniqueId;
        } else if (coverId > 0) {
            // The cover book was never listed this session: its key comes from its row.
            const SqlRows book = co_await FlatActionOps::queryStreamBook(coverId);
            if (!self) {
                co_return choices;
            }
            if (!book.isEmpty()) {
                key = book.front().value(QStringLiteral("unique_id")).toString();
            }
        }
        // A series without a cover key or a saved cover stays in the list, only without
        // cover_path.
        if (key) {
            if (const std::optional<QString> path = getCoverPath(*key)) {
                row.insert(QStringLiteral("cover_path"), *path);
            }
        }
        choices.append(row);
    }
    co_return choices;
}

QCoro::Task<std::optional<qint64>> StreamBookController::addFlatBooksToNewSeries(qint64 libraryId, QString name,
                                                                                   QList<qint64> streamBookIds)
{
    // An empty selection makes no series, so nothing is left behind without books.
    if (streamBookIds.isEmpty()) {
        co_return std::nullopt;
    }
    QPointer<StreamBookController> self(this);
    std::optional<qint64> made;
    try {
        made = co_await FlatActionOps::insertStreamSeries(libraryId, name, streamBookIds);
    } catch (const std::exception&) {
        // The library has that name already (the table's unique key).
        made.reset();
    }
    // Nothing is reloaded when the insert failed or the controller is gone.
    if (made && self) {
        co_await self->refreshFileList();
        TagBookPageController::tagsChanged();
    }
    // The new id is returned even if the controller went away meanwhile, since the series is
    // stored by then.
    co_return made;
}

// Puts the books into an existing series, and into one of its sub-series when subSeriesId is
// given.
QCoro::Task<> StreamBookController::addFlatBooksToSeries(qint64 seriesId, std::optional<qint64> subSeriesId,
                                                         QList<qint64> streamBookIds)
{
    if (streamBookIds.isEmpty()) {
        co_return;
    }
    QPointer<StreamBookController> self(this);
    co_await FlatActionOps::setStreamBooksSeries(seriesId, streamBookIds, subSeriesId);
    if (self) {
        co_await self->refreshFileList();
    }
    // Sent even without the controller: the rows have changed, and the call needs no instance.
    TagBookPageController::tagsChanged();
}

QCoro::Task<> StreamBookController::addFlatBooksToTags(QList<qint64> streamBookIds, QList<qint64> tagIds)
{
    // Without a book or without a tag there is no pair to store, so neither the database nor the
    // tag page is bothered.
    if (streamBookIds.isEmpty() || tagIds.isEmpty()) {
        co_return;
    }
    co_await FlatActionOps::addStreamBookTags(streamBookIds, tagIds);
    TagBookPageController::tagsChanged();
}
