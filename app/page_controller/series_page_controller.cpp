/*
 * Builds the book lists of one series page from the database: the sub-series with their book
 * counts, the selected sub-series' books in order, and the narrower list the page shows. Actions
 * that change the series or the selection end in updateData, which reads everything again.
 * runUpdate works in a fixed sequence, since the sub-series choice needs the counts, and both the
 * rows and their sort depend on that choice. Runs may overlap, so each takes a generation number
 * and gives up once it finds a newer one.
 */
#include "app/page_controller/series_page_controller.h"

#include "app/database_controller/database_controller_local_library_operations.h"
#include "app/database_controller/sub_series_operations.h"
#include "app/service/main_controller.h"
#include "app/page_controller/book_room_page_controller.h"
#include "app/service/privacy_filter.h"
#include "app/service/recent_reading_order.h"
#include "app/service/sort_data.h"
#include "platform/background_task.h"
#include "platform/controller_registry.h"
#include "platform/diagnostics.h"
#include "platform/tarvo_error.h"

#include <algorithm>

using Ops = DatabaseControllerLocalLibraryOperations;

namespace {

QCoro::Task<> loggedFirstLoad(QCoro::Task<> load)
{
    try {
        co_await load;
    } catch (const std::exception& error) {
        // Nobody waits for the first load: the page keeps its empty state.
        debugLog(QStringLiteral("series"), QStringLiteral("Series load failed: ") + QString::fromUtf8(error.what()));
    }
}

// The null test matters: toLongLong would turn a missing value into 0, and a book outside any
// sub-series would be counted under id 0.
std::optional<qint64> subSeriesIdOf(const QVariantMap& row)
{
    const QVariant value = row.value(QStringLiteral("sub_series_id"));
    if (value.isNull()) {
        return std::nullopt;
    }
    return value.toLongLong();
}

QList<Book> booksOf(const QList<QVariantMap>& rows)
{
    QList<Book> books;
    books.reserve(rows.size());
    for (const QVariantMap& row : rows) {
        books.append(Book::fromMap(row));
    }
    return books;
}

} // namespace

SeriesPageController::SeriesPageController(qint64 seriesId, bool useBookRoomFilter, std::optional<qint64> initialSubSeriesId,
                                           std::optional<QList<qint64>> visibleBookIds, QObject* parent)
    : QObject(parent), seriesId(seriesId), useBookRoomFilter(useBookRoomFilter),
      selectedSubSeriesId(initialSubSeriesId),
      library_(ControllerRegistry::instance().tryFind<BookRoomPageController>())
{
    // A given but empty list leaves visibleBooks empty, while no list means no restriction.
    if (visibleBookIds) {
        this->visibleBookIds = QSet<qint64>(visibleBookIds->cbegin(), visibleBookIds->cend());
    }
    // QCoro tasks start running at once, so this comes last, when the members the load reads are
    // set. Passing true makes this load clean the series' tag ids and style presets as well.
    firstLoad_ = share(loggedFirstLoad(updateData(true)));
}

// None is also returned for an id that is not among the loaded sub-series, such as an initial id
// before the first load; sort and description then come from the series itself.
std::optional<SubSeries> SeriesPageController::selectedSubSeries() const
{
    if (!selectedSubSeriesId) {
        return std::nullopt;
    }
    for (const SubSeries& entry : subSeries) {
        if (entry.subSeriesId == *selectedSubSeriesId) {
            return entry;
        }
    }
    return std::nullopt;
}

// The counts come from rows already filtered by privacy, so a sub-series with only hidden books is
// left out; an id without a count reads as 0.
QList<SubSeries> SeriesPageController::readableSubSeries() const
{
    QList<SubSeries> readable;
    for (const SubSeries& entry : subSeries) {
        if (subSeriesBookCounts.value(entry.subSeriesId) > 0) {
            readable.append(entry);
        }
    }
    return readable;
}

QString SeriesPageController::sortMethod() const
{
    const std::optional<SubSeries> selected = selectedSubSeries();
    return selected ? selected->sortMethod : series.sortMethod;
}

QString SeriesPageController::sortAscending() const
{
    const std::optional<SubSeries> selected = selectedSubSeries();
    return selected ? selected->sortAscending : series.sortAscending;
}

QString SeriesPageController::description() const
{
    const std::optional<SubSeries> selected = selectedSubSeries();
    return selected ? selected->description : series.description;
}

// Text that does not parse as a time becomes 0, so one bad row does not fail the whole update.
qint64 SeriesPageController::parseLastTime(const QString& lastTime)
{
    try {
        return RecentReadingOrder::timeKey(lastTime);
    } catch (const FormatError&) {
        return 0;
    }
}

// Skips books whose time is "000000" and keeps the largest key, the earlier book winning a tie:
// keys 0, 5 and 5 give the second book. The first candidate is accepted whatever its key, so a
// book with key 0 is still returned when no larger key follows.
std::optional<Book> SeriesPageController::resolveRecentReadBook(const QList<Book>& books)
{
    std::optional<Book> recent;
    qint64 recentKey = 0;
    for (const Book& book : books) {
        if (book.lastTime == QLatin1String("000000")) {
            continue;
        }
        const qint64 key = parseLastTime(book.lastTime);
        if (!recent || key > recentKey) {
            recent = book;
            recentKey = key;
        }
    }
    return recent;
}

QCoro::Task<> SeriesPageController::updateData(bool cleanMissingTags)
{
    co_await runUpdate(QPointer<SeriesPageController>(this), cleanMissingTags);
}

void SeriesPageController::clearForMissingSeries()
{
    allBooks.clear();
    subSeriesBooks.clear();
    visibleBooks.clear();
    subSeries.clear();
    subSeriesBookCounts.clear();
    selectedSubSeriesId.reset();
    recentReadBook.reset();
}

// Keeps the selection while it still has books, else takes the first sub-series with books, else
// the first one at all. With counts A 0, B 2, C 1 and A selected, B is chosen. subSeries and the
// counts must be up to date before the call.
void SeriesPageController::chooseSubSeries()
{
    const QList<SubSeries> readable = readableSubSeries();
    const bool keep = selectedSubSeriesId && std::any_of(readable.cbegin(), readable.cend(), [this](const SubSeries& s) {
        return s.subSeriesId == *selectedSubSeriesId;
    });
    if (keep) {
        return;
    }
    if (!readable.isEmpty()) {
        selectedSubSeriesId = readable.front().subSeriesId;
    } else if (!subSeries.isEmpty()) {
        selectedSubSeriesId = subSeries.front().subSeriesId;
    } else {
        selectedSubSeriesId.reset();
    }
}

// Static and working through a guarded pointer, because the page can be destroyed during a wait.
// self must be alive on entry, since it is read at once.
QCoro::Task<> SeriesPageController::runUpdate(QPointer<SeriesPageController> self, bool cleanMissingTags)
{
    const int generation = ++self->loadGeneration_;
    const qint64 id = self->seriesId;
    // Load 1 stops at its next check once load 2 has raised the counter, and leaves the changed
    // signal to load 2.
    const auto stale = [&self, generation]() { return !self || self->loadGeneration_ != generation; };
    if (cleanMissingTags) {
        co_await Ops::cleanSeriesStylePresetIds(id, false);
    }
    const SqlRows seriesRows = co_await Ops::getSeries(id);
    if (stale()) {
        co_return;
    }
    if (seriesRows.isEmpty()) {
        self->clearForMissingSeries();
        emit self->changed();
        co_return;
    }
    Serise record = Serise::fromMap(seriesRows.front());
    if (cleanMissingTags) {
        QList<qint64> tagIds = record.seriesTagIds;
        const QList<qint64> cleaned = co_await Ops::cleanSeriesTagIds(id, tagIds);
        record = record.copyWith(cleaned);
    }
    const QList<SubSeries> entries = co_await SubSeriesOperations::querySubSeries(id, false);
    SqlRows rows = co_await Ops::querySeriesData(id);
    if (stale()) {
        co_return;
    }
    // Hidden books count nowhere: not in the sub-series counts, the order or the recent book.
    const MainController* main = ControllerRegistry::instance().tryFind<MainController>();
    rows.removeIf([main](const QVariantMap& row) {
        return !privacyShows(main, row.value(QStringLiteral("isPrivate")).toLongLong() == 1);
    });
    self->series = record;
    self->subSeries = entries;
    self->subSeriesBookCounts.clear();
    for (const QVariantMap& row : rows) {
        if (const std::optional<qint64> sub = subSeriesIdOf(row)) {
            ++self->subSeriesBookCounts[*sub];
        }
    }
    self->chooseSubSeries();
    self->allBooks = booksOf(rows);

    QList<QVariantMap> shown;
    const std::optional<qint64> selected = self->selectedSubSeriesId;
    for (const QVariantMap& row : rows) {
        // With a sub-series selected, a row without one never matches; with none selected every
        // row is shown.
        if (!selected || subSeriesIdOf(row) == selected) {
            shown.append(row);
        }
    }
    if (self->hasCustomSort()) {
        applySortData(shown, QStringLiteral("name"), QStringLiteral("author"), QStringLiteral("lastTime"),
                      self->sortMethod(), self->sortAscending() == QLatin1String("true"));
    } else {
        co_await sortData(shown);
    }
    if (stale()) {
        co_return;
    }
    // Placed books (a level above 0) lead in level order; the rest keep the sort.
    QList<QVariantMap> placed;
    QList<QVariantMap> unplaced;
    // For books A, B, C, D with levels 0, 2, 1, 0 the result is C, B, A, D. The rows are moved out
    // of shown, which must not be read afterwards.
    for (QVariantMap& row : shown) {
        (row.value(QStringLiteral("seriesLevel")).toLongLong() != 0 ? placed : unplaced).append(std::move(row));
    }
    std::stable_sort(placed.begin(), placed.end(), [](const QVariantMap& a, const QVariantMap& b) {
        return a.value(QStringLiteral("seriesLevel")).toLongLong() < b.value(QStringLiteral("seriesLevel")).toLongLong();
    });
    placed.append(unplaced);
    self->subSeriesBooks = booksOf(placed);
    self->recentReadBook = resolveRecentReadBook(self->subSeriesBooks);

    // Only visibleBooks is narrowed from here on, so the recent book may be one the page does not
    // list.
    QList<Book> visible = self->subSeriesBooks;
    if (self->visibleBookIds) {
        const QSet<qint64> ids = *self->visibleBookIds;
        visible.removeIf([&ids](const Book& book) { return !ids.contains(book.bookId); });
    }
    if (!self->useBookRoomFilter) {
        self->visibleBooks = visible;
        emit self->changed();
        co_return;
    }
    QPointer<BookRoomPageController> library = self->library_;
    QList<Book> filtered = co_await applyBookRoomFilter(library, visible);
    if (stale()) {
        co_return;
    }
    self->visibleBooks = filtered;
    emit self->changed();
}

// A book must pass each non-empty filter group, but one match within a group is enough: with tags
// 3 and 4 chosen, a book tagged only 4 passes the tag group. Type entries must be lower case,
// since the book's type is lowered before the comparison.
QCoro::Task<QList<Book>> SeriesPageController::applyBookRoomFilter(QPointer<BookRoomPageController> library,
                                                                   QList<Book> books)
{
    if (!library || !library->hasActiveFilter()) {
        co_return books;
    }
    // Copied before the first wait, because the library may be destroyed or its filter changed
    // while the tag queries run.
    const QSet<QString> statuses = library->readStatusFilter;
    const QSet<QString> types = library->formatFilter;
    const QSet<qint64> tags = library->tagIdFilter;
    QSet<qint64> tagged;
    for (qint64 tagId : tags) {
        const SqlRows rows = co_await Ops::getBooksByTagId(tagId);
        for (const SqlRow& row : rows) {
            tagged.insert(row.value(QStringLiteral("book_id")).toLongLong());
        }
    }
    books.removeIf([&](const Book& book) {
        return (!statuses.isEmpty() && !statuses.contains(book.readStatus)) ||
               (!types.isEmpty() && !types.contains(book.type.toLower())) ||
               (!tags.isEmpty() && !tagged.contains(book.bookId));
    });
    co_return books;
}

// An id that is unknown or has no books is ignored, since chooseSubSeries could replace it during
// the update.
QCoro::Task<> SeriesPageController::selectSubSeries(qint64 subSeriesId)
{
    const QList<SubSeries> readable = readableSubSeries();
    const bool known = std::any_of(readable.cbegin(), readable.cend(),
                                   [subSeriesId](const SubSeries& s) { return s.subSeriesId == subSeriesId; });
    if (!known) {
        co_return;
    }
    selectedSubSeriesId = subSeriesId;
    co_await updateData();
}

// Writes to the place sortMethod and sortAscending read from: the selected sub-series when one is
// found, else the series. The update then reads the stored values back and reorders the books.
QCoro::Task<> SeriesPageController::setSeriesSortMethod(QString method, QString ascending)
{
    QPointer<SeriesPageController> self(this);
    const std::optional<SubSeries> selected = selectedSubSeries();
    if (selected) {
        co_await SubSeriesOperations::updateSubSeriesSort(seriesId, selected->subSeriesId, method, ascending, false);
    } else {
        co_await Ops::updateSeriesSortMethod(seriesId, method, ascending);
    }
    if (self) {
        co_await self->updateData();
    }
}

QCoro::Task<> SeriesPageController::resetToFollowLibrary()
{
    const QString empty;
    co_await setSeriesSortMethod(empty, empty);
}

QCoro::Task<> SeriesPageController::setSeriesReadStatus(bool read)
{
    QPointer<SeriesPageController> self(this);
    QPointer<BookRoomPageController> library = library_;
    // A missing library is an error here, while the other methods skip it, because the write
    // itself goes through the library. The awaiting caller gets the exception.
    if (!library) {
        throw StateError(QStringLiteral("Controller not registered: BookRoomPageController"));
    }
    co_await library->setSeriesReadStatus(seriesId, read);
    if (self) {
        co_await self->updateData();
    }
}

QCoro::Task<> SeriesPageController::moveBooksToSubSeries(QList<qint64> bookIds, qint64 subSeriesId)
{
    QPointer<SeriesPageController> self(this);
    std::optional<qint64> target = subSeriesId;
    co_await SubSeriesOperations::assignBooksToSeries(seriesId, bookIds, target, false);
    if (!self) {
        co_return;
    }
    // This page is updated before the library listing, and self is tested again because the
    // controller may have gone during the update.
    co_await self->updateData();
    if (self && self->library_) {
        co_await self->library_->getBookList();
    }
}

void SeriesPageController::refreshBookList()
{
    if (library_) {
        launchDetached(library_->getBookList(), QStringLiteral("library listing"));
    }
}

// Changes only the restriction: visibleBooks keeps the book until the next update. Without a
// restriction nothing happens.
void SeriesPageController::removeVisibleBookId(qint64 bookId)
{
    if (visibleBookIds) {
        visibleBookIds->remove(bookId);
    }
}
