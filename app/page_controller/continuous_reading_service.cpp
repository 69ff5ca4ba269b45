/*
 * Remembers the list a book was opened from, such as a series or a folder, and opens the next or
 * previous item when the reader reaches an edge. The list, its current index and the button
 * overrides live in one process-wide state. A reader turns its scroll position into a boundary,
 * asks for a target with targetForPageTurn or targetForBoundary, and passes it to openTarget.
 * Changes to the context raise a generation number, so that a slow database lookup can tell that
 * its answer is out of date.
 */
#include "app/page_controller/continuous_reading_service.h"
#include "app/page_controller/stream_library/stream_book_open_service.h"

#include "app/database_controller/database_controller_local_library_operations.h"
#include "app/service/main_controller.h"
#include "app/model/serise.h"
#include "app/page_controller/book_open_service.h"
#include "app/page_controller/stream_library/stream_book_controller.h"
#include "app/service/sort_data.h"
#include "platform/preferences_store.h"
#include "platform/tarvo_error.h"

#include <QFileInfo>
#include <QScrollBar>

#include <algorithm>

namespace {

using Ops = DatabaseControllerLocalLibraryOperations;

struct State {
    std::optional<ContinuousReadingContext> current;
    // syncCurrentLocalBook notes this number before its queries and stores their result only if it
    // is still the same.
    qint64 generation = 0;
    std::optional<bool> returnEnabledCache;
    std::optional<bool> continueEnabledCache;
    ContinuousReadingService::LocalOpener opener;
};

State& state()
{
    static State s;
    return s;
}

// Before the preferences are loaded this gives nullopt, so callers fall back to their defaults
// instead of waiting.
std::optional<QString> setting(const QString& key)
{
    if (!MainController::hasCachedPrefs()) {
        return std::nullopt;
    }
    return MainController::cachedPrefs().getString(key);
}

// A button setting is off only when its text is exactly "false"; absent, it takes the
// shared "showContinuousReadingButton".
bool buttonSetting(const QString& key)
{
    std::optional<QString> value = setting(key);
    if (!value) {
        value = setting(QStringLiteral("showContinuousReadingButton"));
    }
    // With both keys absent the text is empty, which is not "false", so the button is shown.
    return value.value_or(QString()) != QLatin1String("false");
}

bool atEnd(ContinuousReadingBoundary b) { return b == ContinuousReadingBoundary::end || b == ContinuousReadingBoundary::both; }
bool atStart(ContinuousReadingBoundary b) { return b == ContinuousReadingBoundary::start || b == ContinuousReadingBoundary::both; }

// The list does not wrap: past the first or last item there is no target.
std::optional<ContinuousReadingTarget> targetAt(const ContinuousReadingContext& context, int index, bool previous)
{
    if (index < 0 || index >= context.items.size()) {
        return std::nullopt;
    }
    return ContinuousReadingTarget{index, context.items[index], previous};
}

// The local opener used when none has been set. The none and routeDefault transitions are not
// passed on as a reader transition, and the callback runs through beforeReaderOpen.
QCoro::Task<> openWithBookService(QPointer<QWidget> context, QString documentsPath, Book book,
                                  ContinuousReadingService::Transition transition,
                                  std::function<QCoro::Task<>()> transitionCompleted)
{
    BookOpenOptions options;
    options.replaceCurrentReader = true;
    options.readerTransition = transition != ContinuousReadingService::Transition::none
                               && transition != ContinuousReadingService::Transition::routeDefault;
    options.beforeReaderOpen = std::move(transitionCompleted);
    co_await BookOpenService::openBook(context, documentsPath, std::move(book), std::move(options));
}

// A neighbour on the mount: its row (or the listing's placeholder) opens in place of the
// current reader, which keeps the folder's context.
QCoro::Task<> openRemoteTarget(QPointer<QWidget> context, ContinuousReadingItem item,
                               ContinuousReadingService::Transition transition,
                               std::function<QCoro::Task<>()> transitionCompleted)
{
    StreamBook row;
    if (item.streamBook) {
        row = *item.streamBook;
    } else {
        const CloudMount mount = item.mount.value_or(CloudMount{});
        // Without a row, the id is built from the mount's identity and the path, the same inputs
        // komgaSeries uses, so both arrive at the same key for one file.
        row.uniqueId = StreamBook::generateUniqueId(mount.identityUrl(), item.remotePath, mount.identityAccount());
        row.mountId = mount.numericId().value_or(0);
        row.remotePath = item.remotePath;
        row.name = item.title;
        row.type = QFileInfo(item.remotePath).suffix().toLower();
    }
    if (transitionCompleted) {
        co_await transitionCompleted();
    }
    // The widget may have been destroyed while the callback was awaited.
    if (!context) {
        co_return;
    }
    StreamBookOpenCall call;
    call.context = context;
    call.row = row;
    call.replaceCurrentReader = true;
    call.readerTransition = transition != ContinuousReadingService::Transition::none &&
                            transition != ContinuousReadingService::Transition::routeDefault;
    // A folder's list is rebuilt from the listing; a series keeps its own list.
    call.restoreFolderContext = !state().current || state().current->sourceKey.startsWith(QLatin1String("stream_folder_"));
    co_await StreamBookOpenService::openRow(std::move(call));
}

} // namespace

// Only the exact text "button" selects the button mode; an absent or unknown value means page
// turning.
QString ContinuousReadingService::mode()
{
    return setting(QStringLiteral("continuousReadingMode")) == QStringLiteral("button") ? QStringLiteral("button")
                                                                                          : QStringLiteral("pageTurn");
}

// The cached value, when set, wins over the stored settings.
bool ContinuousReadingService::returnEnabled()
{
    if (state().returnEnabledCache) {
        return *state().returnEnabledCache;
    }
    return buttonSetting(QStringLiteral("showReturnReadingButton"));
}

bool ContinuousReadingService::continueEnabled()
{
    if (state().continueEnabledCache) {
        return *state().continueEnabledCache;
    }
    return buttonSetting(QStringLiteral("showContinueReadingButton"));
}

// Passing nullopt removes the override, and the stored settings decide again.
void ContinuousReadingService::setReturnEnabledCache(std::optional<bool> value) { state().returnEnabledCache = value; }
void ContinuousReadingService::setContinueEnabledCache(std::optional<bool> value) { state().continueEnabledCache = value; }

const std::optional<ContinuousReadingContext>& ContinuousReadingService::current() { return state().current; }
qint64 ContinuousReadingService::generation() { return state().generation; }

// A list of fewer than two items has no neighbour to open, so it clears the context instead of
// replacing it.
void ContinuousReadingService::store(std::optional<ContinuousReadingContext> context)
{
    if (context && context->items.size() >= 2) {
        state().current = std::move(context);
    } else {
        state().current.reset();
    }
}

void ContinuousReadingService::setContext(ContinuousReadingContext context)
{
    // Raised even when store() then rejects the list, so a lookup already under way cannot put its
    // older result in place.
    ++state().generation;
    store(std::move(context));
}

// An index outside the list leaves the context as it is but still raises the generation.
void ContinuousReadingService::updateCurrentIndex(int index)
{
    ++state().generation;
    auto& current = state().current;
    if (current && index >= 0 && index < current->items.size()) {
        current = current->copyWith(index);
    }
}

// Besides replacing the item, this makes index the current position.
void ContinuousReadingService::updateItem(int index, ContinuousReadingItem item)
{
    ++state().generation;
    auto& current = state().current;
    if (current && index >= 0 && index < current->items.size()) {
        QList<ContinuousReadingItem> items = current->items;
        items[index] = std::move(item);
        current = current->copyWith(index, std::move(items));
    }
}

void ContinuousReadingService::reset()
{
    State& s = state();
    s.current.reset();
    s.returnEnabledCache.reset();
    s.continueEnabledCache.reset();
    s.opener = nullptr;
}

// currentIndex is taken as given; targetAt later checks the neighbour's index against the list.
ContinuousReadingContext ContinuousReadingService::localBooks(QString documentsPath, const QList<Book>& books,
                                                              int currentIndex, QString sourceKey)
{
    ContinuousReadingContext context;
    context.sourceKey = std::move(sourceKey);
    context.documentsPath = std::move(documentsPath);
    for (const Book& book : books) {
        context.items.append(ContinuousReadingItem::local(book));
    }
    context.currentIndex = currentIndex;
    return context;
}

// Builds the series in its display order and locates bookId in it. A missing series, a series
// without books, or one that does not contain the book gives nullopt.
QCoro::Task<std::optional<ContinuousReadingContext>> ContinuousReadingService::localSeries(QString documentsPath, qint64 bookId,
                                                                                          qint64 seriesId, QString sourceKey)
{
    const SqlRows seriesRows = co_await Ops::getSeries(seriesId);
    if (seriesRows.isEmpty()) {
        co_return std::nullopt;
    }
    const Serise series = Serise::fromMap(seriesRows.front());
    SqlRows rows = co_await Ops::querySeriesData(seriesId);
    if (rows.isEmpty()) {
        co_return std::nullopt;
    }
    // A series with its own sort method uses it, ascending only for the text "true"; otherwise the
    // rows go through sortData.
    if (!series.sortMethod.isEmpty()) {
        applySortData(rows, QStringLiteral("name"), QStringLiteral("author"), QStringLiteral("lastTime"), series.sortMethod,
                      series.sortAscending == QLatin1String("true"));
    } else {
        co_await sortData(rows);
    }
    // Books with a series level lead, by level; the others follow in the order above.
    const auto level = [](const SqlRow& row) { return row.value(QStringLiteral("seriesLevel")).toLongLong(); };
    // Both steps are stable, so ties keep the order from the sort above. Books A, B, C, D with
    // levels 0, 2, 0, 1 become B, D, A, C after the partition and D, B, A, C after sorting the
    // leveled part. A row without a level reads as 0.
    std::stable_partition(rows.begin(), rows.end(), [&](const SqlRow& row) { return level(row) != 0; });
    const auto leveledEnd = std::find_if(rows.begin(), rows.end(), [&](const SqlRow& row) { return level(row) == 0; });
    std::stable_sort(rows.begin(), leveledEnd, [&](const SqlRow& a, const SqlRow& b) { return level(a) < level(b); });

    QList<Book> books;
    int position = -1;
    for (const SqlRow& row : rows) {
        books.append(Book::fromMap(row));
        if (books.back().bookId == bookId) {
            position = static_cast<int>(books.size()) - 1;
        }
    }
    if (position < 0) {
        co_return std::nullopt;
    }
    std::optional<ContinuousReadingContext> context = localBooks(documentsPath, books, position, sourceKey);
    co_return context;
}

// Makes one item per file in the order of files, so currentIndex points at the same entry in both
// lists. A cached row is preferred because it has the stored details; otherwise a placeholder is
// made and given the mount's id.
ContinuousReadingContext ContinuousReadingService::komgaSeries(QString documentsPath, const StreamBookController& stream,
                                                               int currentIndex, const QList<CloudFileInfo>& files,
                                                               const CloudMount& mount, QString sourceKey)
{
    ContinuousReadingContext context;
    context.sourceKey = std::move(sourceKey);
    context.documentsPath = std::move(documentsPath);
    for (const CloudFileInfo& file : files) {
        const QString key = StreamBook::generateUniqueId(mount.identityUrl(), file.path, mount.identityAccount());
        std::optional<StreamBook> row = stream.getCachedMetadata(key);
        if (!row) {
            row = StreamBookController::createPlaceholderStreamBook(file, key);
            row->mountId = mount.numericId().value_or(0);
        }
        const QString title = row->name.isEmpty() ? StreamBookController::komgaEntryTitle(file) : row->name;
        context.items.append(ContinuousReadingItem::stream(file.path, mount, row, title, stream.getCoverPath(key)));
    }
    context.currentIndex = currentIndex;
    return context;
}

// Moves the current position to the opened stream book, found by row id or by remote path. If the
// book is not in the list, the context is dropped, since its neighbours would belong to a list the
// reader has left.
void ContinuousReadingService::syncCurrentStreamBook(const QString& remotePath, const QString& uniqueId)
{
    ++state().generation;
    const auto& current = state().current;
    if (!current) {
        return;
    }
    for (int i = 0; i < current->items.size(); ++i) {
        const ContinuousReadingItem& item = current->items[i];
        // Empty ids and paths are excluded, as two empty values would otherwise count as the same
        // book.
        const bool sameRow = item.streamBook && !uniqueId.isEmpty() && item.streamBook->uniqueId == uniqueId;
        const bool samePath = item.isRemote() && !remotePath.isEmpty() && item.remotePath == remotePath;
        if (sameRow || samePath) {
            // This replaces the context that item refers into, so the function returns at once and
            // does not use item again.
            updateCurrentIndex(i);
            return;
        }
    }
    state().current.reset();
}

// Looks for the book in the present list first and queries its series only when it is not there.
// If started is 8 and setContext raises the generation to 9 during a query, the result is
// discarded and the newer context stays.
QCoro::Task<> ContinuousReadingService::syncCurrentLocalBook(qint64 bookId, QString documentsPath)
{
    const qint64 started = ++state().generation;
    const bool hadContext = state().current.has_value();
    if (hadContext) {
        const auto& items = state().current->items;
        for (int i = 0; i < items.size(); ++i) {
            if (items[i].book && items[i].book->bookId == bookId) {
                state().current = state().current->copyWith(i);
                co_return;
            }
        }
    }
    bool rebuilt = false;
    const SqlRows rows = co_await Ops::queryData(bookId);
    if (state().generation == started && !rows.isEmpty()) {
        bool isInteger = false;
        // The series id is stored as text; a value such as "null" does not parse and means the
        // book has no series.
        const qint64 seriesId = rows.front().value(QStringLiteral("seriesId")).toString().toLongLong(&isInteger);
        if (isInteger) {
            std::optional<ContinuousReadingContext> series =
                co_await localSeries(documentsPath, bookId, seriesId, QStringLiteral("local_series_") + QString::number(seriesId));
            // localSeries waits on the database as well, so the generation is checked again before
            // its result is stored.
            if (state().generation == started && series && series->items.size() >= 2) {
                state().current = std::move(series);
                rebuilt = true;
            }
        }
    }
    // The old list does not contain this book and no series replaced it, so it must not supply
    // neighbours.
    if (!rebuilt && state().generation == started && hadContext) {
        state().current.reset();
    }
}

// Gives a target only when the turn leaves the book: forward needs the end boundary and leads to
// the next item, backward needs the start and leads to the previous one.
std::optional<ContinuousReadingTarget> ContinuousReadingService::targetForPageTurn(std::optional<ContinuousReadingBoundary> boundary,
                                                                                   bool forward)
{
    const auto& current = state().current;
    if (!usesPageTurn() || !boundary || !current) {
        return std::nullopt;
    }
    if (forward ? !atEnd(*boundary) : !atStart(*boundary)) {
        return std::nullopt;
    }
    return targetAt(*current, current->currentIndex + (forward ? 1 : -1), !forward);
}

std::optional<ContinuousReadingTarget> ContinuousReadingService::targetForBoundary(std::optional<ContinuousReadingBoundary> boundary)
{
    const auto& current = state().current;
    if (!current || current->items.size() < 2 || !boundary) {
        return std::nullopt;
    }
    // When a book is at both edges, the next item wins and the previous one is offered only if
    // there is no next. In a list of three with index 2, index 3 does not exist, so index 1 is
    // returned if the return button is enabled.
    if (continueEnabled() && atEnd(*boundary)) {
        if (auto next = targetAt(*current, current->currentIndex + 1, false)) {
            return next;
        }
    }
    if (returnEnabled() && atStart(*boundary)) {
        return targetAt(*current, current->currentIndex - 1, true);
    }
    return std::nullopt;
}

// Positions within 2 units of an edge count as being there. For a range of 0 to 1000, 2 is the
// start, 998 is the end and 997 is neither.
std::optional<ContinuousReadingBoundary> ContinuousReadingService::boundaryForScrollRange(double minimum, double maximum,
                                                                                         double offset)
{
    // Content that hardly scrolls is at both edges at once.
    if (maximum - minimum <= 2) {
        return ContinuousReadingBoundary::both;
    }
    const double clamped = std::clamp(offset, minimum, maximum);
    const bool start = clamped <= minimum + 2;
    const bool end = clamped >= maximum - 2;
    // Still possible in a short range: from 0 to 3, offset 1 is within 2 of either edge.
    if (start && end) {
        return ContinuousReadingBoundary::both;
    }
    if (start) {
        return ContinuousReadingBoundary::start;
    }
    if (end) {
        return ContinuousReadingBoundary::end;
    }
    return std::nullopt;
}

std::optional<ContinuousReadingBoundary> ContinuousReadingService::boundaryForScrollBar(const QScrollBar* bar)
{
    if (!bar) {
        return std::nullopt;
    }
    return boundaryForScrollRange(bar->minimum(), bar->maximum(), bar->value());
}

ContinuousReadingService::Transition ContinuousReadingService::transitionFor(const ContinuousReadingTarget& target,
                                                                             const OpenOptions& options)
{
    if (options.transitionCompleted) {
        return Transition::none; // the caller's animation already showed the change
    }
    if (!options.pageTurn) {
        return Transition::routeDefault;
    }
    // An absent setting reads as "true", so the fade is used unless the text is exactly "false".
    if (setting(QStringLiteral("reduceVisualEffects")).value_or(QStringLiteral("true")) != QLatin1String("false")) {
        return Transition::fade;
    }
    const bool horizontal = options.axis == Qt::Horizontal;
    // Going to the next item with reverse off gives right or below, and going to the previous one
    // gives left or above. Turning reverse on swaps them, so previous with reverse also comes from
    // the right or below.
    if (options.reverse == target.previous) {
        return horizontal ? Transition::fromRight : Transition::fromBelow;
    }
    return horizontal ? Transition::fromLeft : Transition::fromAbove;
}

// An empty opener brings back openWithBookService.
void ContinuousReadingService::setLocalOpener(LocalOpener opener) { state().opener = std::move(opener); }

// Remote items go through the stream opener and local ones through the set or default opener.
// Without a context, or for a local item without a book, nothing is opened.
QCoro::Task<> ContinuousReadingService::openTarget(QPointer<QWidget> context, ContinuousReadingTarget target, OpenOptions options)
{
    if (!state().current) {
        co_return;
    }
    // Copied before any wait, because opening a book can replace or clear the context.
    const QString documentsPath = state().current->documentsPath;
    const Transition transition = transitionFor(target, options);
    if (target.item.isRemote()) {
        co_await openRemoteTarget(context, target.item, transition, std::move(options.transitionCompleted));
        co_return;
    }
    if (!target.item.book) {
        co_return;
    }
    // A local copy keeps the opener alive while it is awaited, even if setLocalOpener or reset
    // changes the stored one.
    LocalOpener opener = state().opener ? state().opener : LocalOpener(openWithBookService);
    co_await opener(context, documentsPath, *target.item.book, transition, std::move(options.transitionCompleted));
}

// Builds a Book for code that expects one. With a row, the progress and password come from it;
// without one, only the title and path are known and the book counts as unread.
Book ContinuousReadingService::streamItemToBook(const ContinuousReadingItem& item)
{
    Book book;
    // The stream row does not carry these yet.
    book.lastTime = QStringLiteral("000000");
    book.themeColor = QStringLiteral("0xFF888888");
    if (item.streamBook) {
        const StreamBook& row = *item.streamBook;
        // This is the id of the stream row, or 0 when the item has not been stored.
        book.bookId = row.streamBookId.value_or(0);
        book.name = row.name;
        book.type = row.type;
        book.readPercent = row.readPercent;
        book.lastRead = row.lastRead;
        book.readStatus = row.readStatus;
        book.finishedDate = row.finishedDate;
        book.md5 = row.md5.value_or(QString());
        book.filePassword = row.filePassword.value_or(QString());
    } else {
        book.name = item.title;
        const QString fileName = QFileInfo(item.remotePath).fileName();
        const qsizetype dot = fileName.lastIndexOf(u'.');
        // "a/b.cbz" gives "cbz". A path that is empty, ends in a slash or has no dot in its last
        // part is taken as a folder.
        book.type = item.remotePath.isEmpty() || item.remotePath.endsWith(u'/') || dot < 0 ? QStringLiteral("folder")
                                                                                           : fileName.mid(dot + 1);
        book.lastRead = QStringLiteral("null");
        book.md5 = QStringLiteral("null");
        book.readStatus = QStringLiteral("unread");
    }
    book.themeColorValue = Book::parseThemeColor(book.themeColor).value_or(0xFF888888);
    book.seriesLevel = 0;
    book.setCover = QStringLiteral("false");
    // The text "null" does not parse as an integer, the same test syncCurrentLocalBook uses to
    // recognise a book without a series.
    book.seriesId = QStringLiteral("null");
    book.syncStatus = QStringLiteral("local");
    return book;
}
