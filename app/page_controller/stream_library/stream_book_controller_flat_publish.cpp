// A flat library's list as the library home shows it: its books outside series, its
// series and the two home lists, loaded from the database, and published again 500 ms
// after the fill or a scan changed them, never under a scrolling or selecting user.
#include "app/page_controller/stream_library/stream_book_controller.h"

#include "app/database_controller/database_controller_stream_library_operations.h"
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

bool homeRowInSeries(const QVariantMap& row)
{
    const QVariant series = row.value(QStringLiteral("series_id"));
    return series.isValid() && !series.isNull() && series.toString() != QLatin1String("null");
}

} // namespace

QCoro::Task<bool> StreamBookController::loadFlatFileList(CloudMount mount, bool onlyIfCached, bool deferWhileInteracting)
{
    QPointer<StreamBookController> self(this);
    const int generation = connection_;
    const int listing = listing_.advance();
    const QList<CloudFileInfo> shownBefore = listing_.entries();
    const std::optional<qint64> mountId = mount.numericId();
    const auto mayPublish = [&]() {
        return self && generation == connection_ && listing == listing_.generation() &&
               listing_.entries().isSharedWith(shownBefore) &&
               mount_ && mount_->selectionKey() == mount.selectionKey() &&
               !(deferWhileInteracting && isFlatPublishHeld());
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
    if (!self || (onlyIfCached && rows.isEmpty() && seriesRows.isEmpty())) {
        co_return false;
    }
    const StreamSortSetting global = co_await StreamSortStore::readGlobal(MainController::cachedPrefs());
    if (!mayPublish()) {
        co_return false;
    }
    const StreamFolderSortSettings::State state = co_await listing_.folderSortSettings().read();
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
    const auto buildIndex = [](SqlRows rows, SqlRows seriesRows, StreamSortSetting global,
                               StreamFolderSortSettings::State state) {
        FlatIndex index;
        if (global.method() == QLatin1String("readTime")) {
            RecentReadingOrder(rows, false, QStringLiteral("series_id")).sortSeries(seriesRows, global.ascending());
        }
        index.seriesRows = std::move(seriesRows);
        // The entry of a stored book: its file name, size and time; an image folder stays a folder.
        const auto entryOf = [](const StreamBook& book) {
            CloudFileInfo entry;
            entry.path = book.remotePath;
            entry.isFolder = isImageFolderComicBook(book);
            entry.name = entry.isFolder ? getFolderName(book.remotePath, book.name)
                                        : book.remotePath.section(QLatin1Char('/'), -1, -1, QString::SectionSkipEmpty);
            if (entry.name.isEmpty()) {
                entry.name = book.name;
            }
            entry.size = std::max<qint64>(book.fileSize, 0);
            if (book.modifiedAt > 0) {
                entry.modifiedTime = QDateTime::fromMSecsSinceEpoch(book.modifiedAt);
            }
            return entry;
        };
        QHash<QString, qint64> readTimes;
        QHash<QString, CloudFileInfo> entryOfKey;
        index.books.reserve(rows.size());
        entryOfKey.reserve(rows.size());
        for (const SqlRow& row : std::as_const(rows)) {
            StreamBook book = StreamBook::fromMap(row);
            const CloudFileInfo entry = entryOf(book);
            entryOfKey.insert(book.uniqueId, entry);
            if (!homeRowInSeries(row)) {
                index.loose.append(entry);
                readTimes.insert(entry.path, lastTimeKey(book.lastTime));
            }
            index.books.append(std::move(book));
        }
        // Every book outside a series and the first of each series.
        for (const QVariantMap& row :
             selectHomeRecommendationBooks(rows, QStringLiteral("stream_book_id"), QStringLiteral("series_id"))) {
            index.picked.append(entryOfKey.value(row.value(QStringLiteral("unique_id")).toString()));
        }
        index.listed = StreamListing::sortFiles(index.loose, state.method, state.ascending, readTimes);
        return index;
    };
    FlatIndex index =
        co_await runOnPool(buildIndex, std::move(rows), std::move(seriesRows), global, state);
    // The rows are the stored ones even where a scroll holds the listing back.
    if (!self || generation != connection_ || !mount_ || mount_->selectionKey() != mount.selectionKey()) {
        co_return false;
    }
    for (StreamBook& book : index.books) {
        library_.putRow(std::move(book));
    }
    index.books = {};
    if (!mayPublish()) {
        co_return false;
    }

    // Those shown already keep their places, the new ones follow in random order.
    QList<CloudFileInfo>& picked = index.picked;
    QList<CloudFileInfo> recommended;
    const QList<CloudFileInfo> shownRecommendations = home_.shownRecommendations(*mountId);
    if (!shownRecommendations.isEmpty()) {
        // By a path index: a scan publishes this list again and again while it runs.
        QHash<QString, qsizetype> pickedAt;
        pickedAt.reserve(picked.size());
        for (qsizetype i = 0; i < picked.size(); ++i) {
            if (!pickedAt.contains(picked[i].path)) {
                pickedAt.insert(picked[i].path, i);
            }
        }
        QList<bool> taken(picked.size(), false);
        for (const CloudFileInfo& shown : shownRecommendations) {
            const auto at = pickedAt.constFind(shown.path);
            if (at != pickedAt.cend() && !taken[*at]) {
                recommended.append(picked[*at]);
                taken[*at] = true;
            }
        }
        qsizetype index = 0;
        picked.removeIf([&](const CloudFileInfo&) { return taken[index++]; });
    }
    std::shuffle(picked.begin(), picked.end(), *QRandomGenerator::global());
    recommended.append(picked);

    listing_.setEntries(std::move(index.listed));
    flatSeriesRows_ = std::move(index.seriesRows);
    ++flatListPublications_;
    // Loaded newest first, then by name: the recently added books as they are.
    home_.setLists(*mountId, index.loose, recommended);
    // The rows were read again with the books: the fill or a scan may have changed any.
    listing_.notifyRowsChanged(QStringList());
    co_return true;
}

// ---- publishing ------------------------------------------------------------------------------

bool StreamBookController::isFlatPublishHeld() const
{
    return metadataLoads_.isInteracting() || isFlatSelecting_ || metadataPaused_;
}

void StreamBookController::startFlatPublishTimer(FlatPublishSlot& slot, std::function<void()> fire)
{
    if (!flatPublishWired_) {
        flatPublishWired_ = true;
        // The end of a scroll (and a page above closing) lets the waiting ones go.
        connect(&metadataLoads_, &StreamMetadataLoads::resumed, this, &StreamBookController::resumeFlatPublishes);
    }
    if (slot.timerRunning) {
        return; // later changes within the 500 ms only keep the publication wanted
    }
    slot.timerRunning = true;
    const quint64 serial = ++slot.timerSerial;
    QPointer<StreamBookController> self(this);
    FlatPublishSlot* which = &slot;
    auto fired = [self, which, serial, fire = std::move(fire)]() {
        if (!self || which->timerSerial != serial || !which->timerRunning) {
            return;
        }
        which->timerRunning = false;
        fire();
    };
    if (flatPublishTimer_) {
        flatPublishTimer_(flatPublishDelayMs, std::move(fired));
    } else {
        QTimer::singleShot(flatPublishDelayMs, this, std::move(fired));
    }
}

void StreamBookController::scheduleFlatMetadataPublish()
{
    flatMetadataPublish_.pending = true;
    const std::shared_ptr<FlatMetadataSession> session = flatSession_;
    QPointer<StreamBookController> self(this);
    startFlatPublishTimer(flatMetadataPublish_, [self, session]() {
        if (self && self->flatSession_ == session) {
            launchDetached(self->publishFlatMetadata(session), QStringLiteral("flat metadata publish"));
        }
    });
}

void StreamBookController::scheduleFlatIndexPublish(CloudMount mount)
{
    flatIndexPublish_.pending = true;
    flatIndexPublishMount_ = mount;
    const int generation = connection_;
    QPointer<StreamBookController> self(this);
    startFlatPublishTimer(flatIndexPublish_, [self, mount, generation]() {
        if (self) {
            launchDetached(self->publishFlatIndex(mount, generation), QStringLiteral("flat index publish"));
        }
    });
}

void StreamBookController::clearFlatIndexPublish()
{
    flatIndexPublish_.pending = false;
    flatIndexPublish_.timerRunning = false;
    flatIndexPublishMount_.reset();
}

void StreamBookController::resumeFlatPublishes()
{
    if (isFlatPublishHeld()) {
        return;
    }
    if (flatMetadataPublish_.pending) {
        scheduleFlatMetadataPublish();
    }
    if (flatIndexPublish_.pending && flatIndexPublishMount_) {
        scheduleFlatIndexPublish(*flatIndexPublishMount_);
    }
}

QCoro::Task<> StreamBookController::publishFlatMetadata(std::shared_ptr<FlatMetadataSession> session)
{
    // The fill writes its progress file itself, at most once a second.
    if (flatSession_ != session || !flatMetadataPublish_.pending || isFlatPublishHeld() || flatPublishing_ || !mount_) {
        co_return; // stays wanted; a scroll's end or the selection's end sends it again
    }
    QPointer<StreamBookController> self(this);
    flatMetadataPublish_.pending = false;
    flatPublishing_ = true;
    bool loaded = false;
    try {
        loaded = co_await loadFlatFileList(*mount_, false, true);
    } catch (const std::exception& error) {
        if (self) {
            reportFlatBackgroundError(errorWordsOf(error));
        }
    }
    if (!self) {
        co_return;
    }
    if (!loaded && flatSession_ == session) {
        flatMetadataPublish_.pending = true;
    }
    if (loaded && flatSession_ == session) {
        auto* tags = ControllerRegistry::instance().tryFind<TagBookPageController>();
        if (tags && tags->isFlatTagMode()) {
            TagBookPageController::tagsChanged();
        }
        listing_.notifyEntriesReset();
    }
    flatPublishing_ = false;
    if (flatMetadataPublish_.pending && flatSession_ == session && !isFlatPublishHeld()) {
        scheduleFlatMetadataPublish();
    }
    if (flatIndexPublish_.pending && flatIndexPublishMount_ && !isFlatPublishHeld()) {
        scheduleFlatIndexPublish(*flatIndexPublishMount_);
    }
}

QCoro::Task<> StreamBookController::publishFlatIndex(CloudMount mount, int generation)
{
    QPointer<StreamBookController> self(this);
    while (flatIndexLoad_ && !flatIndexLoad_->isDone()) {
        const SharedFuture<bool> earlier = *flatIndexLoad_;
        co_await earlier;
        if (!self) {
            co_return;
        }
    }
    if (generation != connection_ || !flatIndexPublish_.pending || isFlatPublishHeld() || flatPublishing_) {
        co_return;
    }
    flatIndexPublish_.pending = false;
    flatPublishing_ = true;
    bool loaded = false;
    try {
        const SharedFuture<bool> load = share(loadFlatFileList(mount, false, true));
        flatIndexLoad_ = load;
        loaded = co_await load;
    } catch (const std::exception& error) {
        if (self) {
            reportFlatBackgroundError(errorWordsOf(error));
        }
    }
    if (!self) {
        co_return;
    }
    flatIndexLoad_.reset();
    flatPublishing_ = false;
    if (loaded) {
        if (listing_.isLoading() && !listing_.entries().isEmpty()) {
            listing_.setLoading(false); // a first scan's first books
        }
        listing_.notifyEntriesReset();
    } else if (generation == connection_ && !listing_.error()) {
        flatIndexPublish_.pending = true;
    }
    if (generation == connection_ && flatIndexPublish_.pending && !isFlatPublishHeld()) {
        scheduleFlatIndexPublish(mount);
    }
}
