// A flat library's index as the library home shows it: its books outside series, its
// series and the two home lists, loaded from the database, and published again 500 ms
// after the fill or a scan changed them, never under a scrolling or selecting user. The
// selection of its books puts them into series and tags; reading lists go through the
// lists' own picker.
#include "app/page_controller/stream_library/stream_flat_library.h"

#include "app/database_controller/database_controller_stream_library_operations.h"
#include "app/page_controller/stream_library/stream_book_controller.h"
#include "app/page_controller/tag_book_page_controller.h"
#include "app/service/home_recommendations.h"
#include "app/service/main_controller.h"
#include "app/service/recent_reading_order.h"
#include "app/service/archive/pool_task.h"
#include "app/service/stream_sort_store.h"
#include "platform/background_task.h"
#include "platform/controller_registry.h"

#include <QRandomGenerator>
#include <QTimer>

#include <algorithm>

namespace {

using HomeStreamOps = DatabaseControllerStreamLibraryOperations;
using FlatActionOps = DatabaseControllerStreamLibraryOperations;

// A row is outside a series when the column is missing, holds SQL NULL, or holds the text "null".
bool homeRowInSeries(const QVariantMap& row)
{
    const QVariant series = row.value(QStringLiteral("series_id"));
    return series.isValid() && !series.isNull() && series.toString() != QLatin1String("null");
}

} // namespace

StreamFlatLibrary::StreamFlatLibrary(StreamBookController& owner, QObject* parent) : QObject(parent), owner_(owner), fill_(owner) {}

// Drops selection, series rows and wanted publications together. It emits no `selectionChanged`,
// and the fill keeps its own state.
void StreamFlatLibrary::reset()
{
    isSelecting_ = false;
    selection_.clear();
    seriesRows_.clear();
    clearIndexPublish();
    clearMetadataPublish();
}

// Reads the flat library from the database and publishes it in one step. The result is true only
// if the lists were replaced; false covers a failed query, a newer load, a changed connection or
// mount, and a publication held back.
QCoro::Task<bool> StreamFlatLibrary::loadFileList(CloudMount mount, bool onlyIfCached, bool deferWhileInteracting)
{
    QPointer<StreamFlatLibrary> self(this);
    const int generation = owner_.connection_;
    // Takes a new listing generation, so an older load still waiting fails its next `mayPublish`
    // and cannot overwrite this one.
    const int listing = owner_.listing_.advance();
    // Shares its data with the listing. If someone replaces the entries meanwhile, the sharing
    // ends and `isSharedWith` notices it without comparing the elements.
    const QList<CloudFileInfo> shownBefore = owner_.listing_.entries();
    const std::optional<qint64> mountId = mount.numericId();
    // Asked again after the waits that follow, since each of them lets other code run. `self` is
    // tested first because the rest reads through the object.
    const auto mayPublish = [&]() {
        return self && generation == owner_.connection_ && listing == owner_.listing_.generation() &&
               owner_.listing_.entries().isSharedWith(shownBefore) &&
               owner_.mount_ && owner_.mount_->selectionKey() == mount.selectionKey() &&
               !(deferWhileInteracting && isPublishHeld());
    };
    if (!mountId) {
        co_return false;
    }
    SqlRows rows;
    SqlRows seriesRows;
    try {
        rows = co_await HomeStreamOps::queryFlatStreamBooks(*mountId);
        seriesRows = co_await HomeStreamOps::queryStreamSeries(*mountId);
    } catch (const std::exception&) {
        co_return false; // the server's listing or the next load shows the library
    }
    // With `onlyIfCached` an empty database leaves the shown listing alone. Without it an empty
    // result goes on and is published as an empty library.
    if (!self || (onlyIfCached && rows.isEmpty() && seriesRows.isEmpty())) {
        co_return false;
    }
    const StreamSortSetting global = co_await StreamSortStore::readGlobal(MainController::cachedPrefs());
    if (!mayPublish()) {
        co_return false;
    }
    const StreamFolderSortSettings::State state = co_await owner_.listing_.folderSortSettings().read();
    if (!mayPublish()) {
        co_return false;
    }

    // The rows become books, entries and the sorted listing on a worker: for a scanned
    // library of thousands of books this is most of its start, and the UI thread only
    // takes the result over.
    struct FlatIndex {
        QList<StreamBook> books;
        QList<CloudFileInfo> loose; // newest first, as loaded
        QList<CloudFileInfo> listed; // the loose books in the listing's order
        QList<CloudFileInfo> picked; // the random list's candidates
        SqlRows seriesRows;
    };
    // Captures nothing and works only on its arguments, which lets it run off the UI thread
    // without touching `this` or the owner.
    const auto buildIndex = [](SqlRows rows, SqlRows seriesRows, StreamSortSetting global,
                               StreamFolderSortSettings::State state) {
        FlatIndex index;
        // Reading times are merged into the series order only for this global method; otherwise
        // the series keep the order the query returned.
        if (global.method() == QLatin1String("readTime")) {
            RecentReadingOrder(rows, false, QStringLiteral("series_id")).sortSeries(seriesRows, global.ascending());
        }
        index.seriesRows = std::move(seriesRows);
        // The entry of a stored book: its file name, size and time; an image folder stays a folder.
        const auto entryOf = [](const StreamBook& book) {
            CloudFileInfo entry;
            entry.path = book.remotePath;
            entry.isFolder = StreamBookController::isImageFolderComicBook(book);
            entry.name = entry.isFolder ? StreamBookController::getFolderName(book.remotePath, book.name)
                                        : book.remotePath.section(QLatin1Char('/'), -1, -1, QString::SectionSkipEmpty);
            // A path without a usable last part falls back to the stored name, so the tile is not
            // left without a title.
            if (entry.name.isEmpty()) {
                entry.name = book.name;
            }
            entry.size = std::max<qint64>(book.fileSize, 0);
            if (book.modifiedAt > 0) {
                entry.modifiedTime = QDateTime::fromMSecsSinceEpoch(book.modifiedAt);
            }
            return entry;
        };
        // Keyed by path because `sortFiles` receives entries, which carry no book key or reading
        // time.
        QHash<QString, qint64> readTimes;
        QHash<QString, CloudFileInfo> entryOfKey;
        index.books.reserve(rows.size());
        entryOfKey.reserve(rows.size());
        for (const SqlRow& row : std::as_const(rows)) {
            StreamBook book = StreamBook::fromMap(row);
            const CloudFileInfo entry = entryOf(book);
            // Filled for books inside series too: the recommendations below may pick the first
            // book of a series, which is not in `loose`.
            entryOfKey.insert(book.uniqueId, entry);
            if (!homeRowInSeries(row)) {
                index.loose.append(entry);
                readTimes.insert(entry.path, StreamBookController::lastTimeKey(book.lastTime));
            }
            // The move comes last, as the lines above still read the book's key and time.
            index.books.append(std::move(book));
        }
        // Every book outside a series and the first of each series.
        for (const QVariantMap& row :
             selectHomeRecommendationBooks(rows, QStringLiteral("stream_book_id"), QStringLiteral("series_id"))) {
            index.picked.append(entryOfKey.value(row.value(QStringLiteral("unique_id")).toString()));
        }
        // Sorted by the folder sort settings, while the series above follow the global setting.
        // `loose` keeps its loaded order for the recently added list.
        index.listed = StreamListing::sortFiles(index.loose, state.method, state.ascending, readTimes);
        return index;
    };
    FlatIndex index =
        co_await runOnPool(buildIndex, std::move(rows), std::move(seriesRows), global, state);
    // The rows are the stored ones even where a scroll holds the listing back.
    if (!self || generation != owner_.connection_ || !owner_.mount_ || owner_.mount_->selectionKey() != mount.selectionKey()) {
        co_return false;
    }
    for (StreamBook& book : index.books) {
        owner_.library_.putRow(std::move(book));
    }
    index.books = {};
    // The last check. No wait follows it, so the entries, series rows and home lists below change
    // together.
    if (!mayPublish()) {
        co_return false;
    }

    // Those shown already keep their places, the new ones follow in random order.
    QList<CloudFileInfo>& picked = index.picked;
    // With candidates A, B, C, D and C, A, X on screen, this becomes C, A: X is no candidate any
    // more and drops out. B and D are shuffled and follow, for example C, A, D, B.
    QList<CloudFileInfo> recommended;
    const QList<CloudFileInfo> shownRecommendations = owner_.home_.shownRecommendations(*mountId);
    if (!shownRecommendations.isEmpty()) {
        // By a path index: a scan publishes this list again and again while it runs.
        QHash<QString, qsizetype> pickedAt;
        pickedAt.reserve(picked.size());
        for (qsizetype i = 0; i < picked.size(); ++i) {
            // The first of several candidates with the same path keeps the index.
            if (!pickedAt.contains(picked[i].path)) {
                pickedAt.insert(picked[i].path, i);
            }
        }
        // Marks used candidates, so a path repeated in the shown list is added once and the
        // removal below knows what to take out.
        QList<bool> taken(picked.size(), false);
        for (const CloudFileInfo& shown : shownRecommendations) {
            const auto at = pickedAt.constFind(shown.path);
            if (at != pickedAt.cend() && !taken[*at]) {
                recommended.append(picked[*at]);
                taken[*at] = true;
            }
        }
        // Counts along with the elements `removeIf` visits, pairing each with its flag in `taken`.
        // It hides the outer `index` inside this block.
        qsizetype index = 0;
        picked.removeIf([&](const CloudFileInfo&) { return taken[index++]; });
    }
    std::shuffle(picked.begin(), picked.end(), *QRandomGenerator::global());
    recommended.append(picked);

    owner_.listing_.setEntries(std::move(index.listed));
    seriesRows_ = std::move(index.seriesRows);
    ++publications_;
    // Loaded newest first, then by name: the recently added books as they are.
    owner_.home_.setLists(*mountId, index.loose, recommended);
    // The rows were read again with the books: the fill or a scan may have changed any.
    owner_.listing_.notifyRowsChanged(QStringList());
    co_return true;
}

// ---- publishing ------------------------------------------------------------------------------

bool StreamFlatLibrary::isPublishHeld() const
{
    // A publication waits for the end of scrolling, of a selection and of a pause of the fill. The
    // callers leave `pending` set meanwhile, so the wish survives the wait.
    return owner_.metadataLoads_.isInteracting() || isSelecting_ || fill_.isHeld();
}

// Gathers changes into one publication per slot. The first change starts the timer and later ones
// do not extend it: changes at 0, 200 and 400 ms lead to one publication at 500, so a steady
// stream of books still shows progress.
void StreamFlatLibrary::startPublishTimer(PublishSlot& slot, std::function<void()> fire)
{
    // Connected on first use and only once; a second connection would call `resumePublishes` twice
    // for each signal.
    if (!publishWired_) {
        publishWired_ = true;
        // The end of a scroll (and a page above closing) lets the waiting ones go.
        connect(&owner_.metadataLoads_, &StreamMetadataLoads::resumed, this, &StreamFlatLibrary::resumePublishes);
    }
    if (slot.timerRunning) {
        return; // later changes within the 500 ms only keep the publication wanted
    }
    slot.timerRunning = true;
    // Clearing a slot does not stop its timer. If the slot is started again within the delay, the
    // old callback finds another serial and returns, leaving the new timer to fire at its own
    // time.
    const quint64 serial = ++slot.timerSerial;
    QPointer<StreamFlatLibrary> self(this);
    // Points at a member of this object, so it may be followed only after `self` has been tested.
    PublishSlot* which = &slot;
    auto fired = [self, which, serial, fire = std::move(fire)]() {
        if (!self || which->timerSerial != serial || !which->timerRunning) {
            return;
        }
        // Reset before `fire`, so that the publication can start the next timer.
        which->timerRunning = false;
        fire();
    };
    if (publishTimer_) {
        publishTimer_(publishDelayMs, std::move(fired));
    } else {
        QTimer::singleShot(publishDelayMs, this, std::move(fired));
    }
}

void StreamFlatLibrary::scheduleMetadataPublish()
{
    // Set even when a timer is already running. The flag says that a publication is wanted, the
    // timer only when to try.
    metadataPublish_.pending = true;
    const std::shared_ptr<StreamFlatFillSession> session = fill_.session();
    QPointer<StreamFlatLibrary> self(this);
    startPublishTimer(metadataPublish_, [self, session]() {
        // A timer from an earlier pass does nothing once the fill has another session or none.
        if (self && self->fill_.session() == session) {
            launchDetached(self->publishMetadata(session), QStringLiteral("flat metadata publish"));
        }
    });
}

void StreamFlatLibrary::scheduleIndexPublish(CloudMount mount)
{
    indexPublish_.pending = true;
    // Kept beside the flag so that `resumePublishes` and `publishMetadata` can schedule the index
    // again without being given the mount.
    indexPublishMount_ = mount;
    const int generation = owner_.connection_;
    QPointer<StreamFlatLibrary> self(this);
    startPublishTimer(indexPublish_, [self, mount, generation]() {
        if (self) {
            launchDetached(self->publishIndex(mount, generation), QStringLiteral("flat index publish"));
        }
    });
}

void StreamFlatLibrary::clearIndexPublish()
{
    // The timer itself runs on; its callback finds `timerRunning` false, or a newer serial, and
    // returns.
    indexPublish_.pending = false;
    indexPublish_.timerRunning = false;
    indexPublishMount_.reset();
}

void StreamFlatLibrary::clearMetadataPublish()
{
    metadataPublish_.pending = false;
    metadataPublish_.timerRunning = false;
}

void StreamFlatLibrary::resumePublishes()
{
    // Several holds can overlap: the end of a scroll changes nothing while a selection is still
    // open.
    if (isPublishHeld()) {
        return;
    }
    if (metadataPublish_.pending) {
        // Starts a fresh delay instead of publishing at once, so a user who scrolls again directly
        // is not interrupted.
        scheduleMetadataPublish();
    }
    if (indexPublish_.pending && indexPublishMount_) {
        scheduleIndexPublish(*indexPublishMount_);
    }
}

// Publishes what the fill has read so far. One publication runs at a time, with `publishing_`
// shared between this and `publishIndex`, and a refused one stays pending.
QCoro::Task<> StreamFlatLibrary::publishMetadata(std::shared_ptr<StreamFlatFillSession> session)
{
    // The fill writes its progress file itself, at most once a second.
    if (fill_.session() != session || !metadataPublish_.pending || isPublishHeld() || publishing_ || !owner_.mount_) {
        co_return; // stays wanted; a scroll's end or the selection's end sends it again
    }
    QPointer<StreamFlatLibrary> self(this);
    // Cleared before the load, not after: a book finished during the load sets it again, and the
    // check at the end then schedules another round.
    metadataPublish_.pending = false;
    publishing_ = true;
    bool loaded = false;
    try {
        loaded = co_await loadFileList(*owner_.mount_, false, true);
    } catch (const std::exception& error) {
        if (self) {
            owner_.scan_.reportBackgroundError(StreamLibraryScan::errorWordsOf(error));
        }
    }
    if (!self) {
        co_return;
    }
    // The load was refused or failed, for instance because a scroll began. The change is still
    // unseen, so it stays wanted, but only for the same session.
    if (!loaded && fill_.session() == session) {
        metadataPublish_.pending = true;
    }
    if (loaded && fill_.session() == session) {
        auto* tags = ControllerRegistry::instance().tryFind<TagBookPageController>();
        // The tag page is told only when it shows the flat library's tags.
        if (tags && tags->isFlatTagMode()) {
            TagBookPageController::tagsChanged();
        }
        owner_.listing_.notifyEntriesReset();
    }
    // Must precede the rescheduling: an attempt made while this is true is turned away.
    publishing_ = false;
    if (metadataPublish_.pending && fill_.session() == session && !isPublishHeld()) {
        scheduleMetadataPublish();
    }
    // An index publication that came due during this load was refused because of `publishing_`;
    // this sends it again.
    if (indexPublish_.pending && indexPublishMount_ && !isPublishHeld()) {
        scheduleIndexPublish(*indexPublishMount_);
    }
}

QCoro::Task<> StreamFlatLibrary::publishIndex(CloudMount mount, int generation)
{
    QPointer<StreamFlatLibrary> self(this);
    // A loop and not a single wait, because another load may have been started by the time this
    // one resumes.
    while (indexLoad_ && !indexLoad_->isDone()) {
        // A copy of the future, since the load's owner resets `indexLoad_` when it finishes.
        const SharedFuture<bool> earlier = *indexLoad_;
        co_await earlier;
        if (!self) {
            co_return;
        }
    }
    // Tested after the wait, during which the connection may have changed or another call may have
    // published already.
    if (generation != owner_.connection_ || !indexPublish_.pending || isPublishHeld() || publishing_) {
        co_return;
    }
    // As in `publishMetadata`, cleared first so that a change arriving during the load is not
    // lost.
    indexPublish_.pending = false;
    publishing_ = true;
    bool loaded = false;
    try {
        // Shared so that later calls can wait for the same load while this one takes its result.
        const SharedFuture<bool> load = share(loadFileList(mount, false, true));
        indexLoad_ = load;
        loaded = co_await load;
    } catch (const std::exception& error) {
        if (self) {
            owner_.scan_.reportBackgroundError(StreamLibraryScan::errorWordsOf(error));
        }
    }
    if (!self) {
        co_return;
    }
    indexLoad_.reset();
    publishing_ = false;
    if (loaded) {
        if (owner_.listing_.isLoading() && !owner_.listing_.entries().isEmpty()) {
            owner_.listing_.setLoading(false); // a first scan's first books
        }
        owner_.listing_.notifyEntriesReset();
    } else if (generation == owner_.connection_ && !owner_.listing_.error()) {
        // Wanted again only on the same connection and while the listing carries no error; with an
        // error set, a failing load is not repeated after every delay.
        indexPublish_.pending = true;
    }
    // Serves both a load that did not publish and a change that came in while it ran. While held,
    // `resumePublishes` takes over.
    if (generation == owner_.connection_ && indexPublish_.pending && !isPublishHeld()) {
        scheduleIndexPublish(mount);
    }
}

// ---- selection ------------------------------------------------------------------------

void StreamFlatLibrary::startSelection(std::optional<QString> initialKey)
{
    if (!owner_.isFlatMode()) {
        return;
    }
    isSelecting_ = true;
    // Starting again while already selecting begins from an empty selection, or from the given key
    // alone.
    selection_.clear();
    if (initialKey) {
        selection_.append(*initialKey);
    }
    emit selectionChanged();
}

void StreamFlatLibrary::toggleSelection(const QString& key)
{
    if (!isSelecting_) {
        return;
    }
    // `removeOne` returns false when the key was not selected, which makes this one call both the
    // test and the removal. New keys go to the end, so the order of picking is kept.
    if (!selection_.removeOne(key)) {
        selection_.append(key);
    }
    emit selectionChanged();
}

void StreamFlatLibrary::replaceSelection(const QStringList& keys)
{
    if (!isSelecting_) {
        return;
    }
    selection_.clear();
    for (const QString& key : keys) {
        // Drops repeats and keeps first positions: A, B, A becomes A, B. `toggleSelection` relies
        // on this, as it removes a single occurrence.
        if (!selection_.contains(key)) {
            selection_.append(key);
        }
    }
    emit selectionChanged();
}

QList<qint64> StreamFlatLibrary::selectedStreamBookDatabaseIds() const
{
    QList<qint64> ids;
    for (const QString& key : selection_) {
        const std::optional<StreamBook> book = owner_.library_.row(key);
        // Books without a row or without a database id are left out, so the result can be shorter
        // than the selection.
        if (book && book->streamBookId) {
            ids.append(*book->streamBookId);
        }
    }
    return ids;
}

void StreamFlatLibrary::cancelSelection()
{
    // Must be cleared before `resumePublishes`, which does nothing as long as `isPublishHeld` sees
    // a selection.
    isSelecting_ = false;
    selection_.clear();
    // The list waited while books were selected.
    resumePublishes();
    emit selectionChanged();
}

// ---- series and tags of the selected books -------------------------------------------------

std::optional<qint64> StreamFlatLibrary::libraryId() const
{
    if (!owner_.isFlatMode()) {
        return std::nullopt;
    }
    bool ok = false;
    const qint64 id = owner_.mount_->id.toLongLong(&ok);
    // An id that is not a number gives no value instead of the 0 that `toLongLong` returns on
    // failure.
    return ok ? std::optional<qint64>(id) : std::nullopt;
}

// Returns the library's series rows, without the excluded one, each with a `cover_path` added
// where a cover is known. The rows are changed as copies, so `seriesRows_` is not affected.
QCoro::Task<QList<QVariantMap>> StreamFlatLibrary::seriesChoices(qint64 libraryId,
                                                                      std::optional<qint64> excludedSeriesId)
{
    QList<QVariantMap> choices;
    QPointer<StreamFlatLibrary> self(this);
    const SqlRows rows = co_await FlatActionOps::queryStreamSeries(libraryId);
    for (QVariantMap row : rows) {
        // The owner is read further down, so once this object is gone the loop stops with the
        // choices gathered so far.
        if (!self) {
            co_return choices;
        }
        const qint64 seriesId = row.value(QStringLiteral("series_id")).toLongLong();
        if (excludedSeriesId && seriesId == *excludedSeriesId) {
            continue;
        }
        const qint64 coverId = row.value(QStringLiteral("cover_id")).toLongLong();
        std::optional<QString> key;
        // A cached book spares a query per series; only covers missing from the cache are looked
        // up, and a cover id of 0 or less is not looked up at all.
        if (const std::optional<StreamBook> cached = owner_.getCachedBookByDatabaseId(coverId)) {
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
        // Without a key or a path the row goes out without a `cover_path` entry, which the caller
        // has to expect.
        if (key) {
            if (const std::optional<QString> path = owner_.getCoverPath(*key)) {
                row.insert(QStringLiteral("cover_path"), *path);
            }
        }
        choices.append(row);
    }
    co_return choices;
}

// Gives the new series' id, or nothing when there are no books or the insert throws. The caller
// gets no exception from the insert and tells failure by the empty result.
QCoro::Task<std::optional<qint64>> StreamFlatLibrary::addBooksToNewSeries(qint64 libraryId, QString name,
                                                                                   QList<qint64> streamBookIds)
{
    if (streamBookIds.isEmpty()) {
        co_return std::nullopt;
    }
    QPointer<StreamFlatLibrary> self(this);
    std::optional<qint64> made;
    try {
        made = co_await FlatActionOps::insertStreamSeries(libraryId, name, streamBookIds);
    } catch (const std::exception&) {
        // The library has that name already (the table's unique key).
        made.reset();
    }
    // The series exists in the database even if this object has gone by now, so the id is returned
    // either way and only the refresh is skipped.
    if (made && self) {
        co_await self->owner_.refreshFileList();
        TagBookPageController::tagsChanged();
    }
    co_return made;
}

QCoro::Task<> StreamFlatLibrary::addBooksToSeries(qint64 seriesId, std::optional<qint64> subSeriesId,
                                                         QList<qint64> streamBookIds)
{
    if (streamBookIds.isEmpty()) {
        co_return;
    }
    QPointer<StreamFlatLibrary> self(this);
    // Unlike the insert of a new series, an exception here passes to the caller, and neither the
    // refresh nor the tag notice runs.
    co_await FlatActionOps::setStreamBooksSeries(seriesId, streamBookIds, subSeriesId);
    if (self) {
        co_await self->owner_.refreshFileList();
    }
    // A static call that needs no member, so the tag pages hear of the change even when this
    // object is gone.
    TagBookPageController::tagsChanged();
}

QCoro::Task<> StreamFlatLibrary::addBooksToTags(QList<qint64> streamBookIds, QList<qint64> tagIds)
{
    if (streamBookIds.isEmpty() || tagIds.isEmpty()) {
        co_return;
    }
    // No member is used after this wait, so no `QPointer` guard is needed. The file list is not
    // refreshed here, only the tags are announced as changed.
    co_await FlatActionOps::addStreamBookTags(streamBookIds, tagIds);
    TagBookPageController::tagsChanged();
}
