/*
 * Keeps the entry list behind the stream grids and puts it in order. The controller hands in a
 * list through setEntries; sortEntries then reads the stored setting and applies one of three
 * orders: the global sort for a book server's series, the server's own order for a catalogue
 * without a folder sort, or the folder's setting. Reading settings suspends the coroutine, so
 * generation_ moves on with each new list, removal or sort and tells a resumed sort that it was
 * overtaken. Sorting itself emits nothing; applySortSettings raises entriesReset once it went
 * through.
 */
#include "app/page_controller/stream_library/stream_listing.h"

#include "app/page_controller/stream_library/stream_book_controller.h"
#include "app/service/archive/natural_sort.h"
#include "app/service/main_controller.h"
#include "app/service/stream_sort_store.h"

#include <QPointer>

#include <algorithm>

namespace {

QDateTime listingSeriesTimeOf(const CloudFileInfo& entry)
{
    // A missing time counts as the start of 1970, so two undated series tie here and fall through
    // to the title.
    return entry.modifiedTime.isValid() ? entry.modifiedTime : QDateTime(QDate(1970, 1, 1), QTime(0, 0));
}

} // namespace

StreamListing::StreamListing(StreamBookController& owner, QObject* parent) : QObject(parent), owner_(owner) {}

std::optional<CloudFileInfo> StreamListing::entry(const QString& path) const
{
    for (const CloudFileInfo& file : entries_) {
        if (file.path == path) {
            return file;
        }
    }
    return std::nullopt;
}

void StreamListing::setEntries(QList<CloudFileInfo> entries, QList<CloudFileInfo> series)
{
    ++generation_;
    entries_ = std::move(entries);
    series_ = std::move(series);
}

void StreamListing::rememberServerOrder()
{
    // Call this while entries_ still stands as the server sent it: a later sort reorders the list,
    // and only these paths can bring the first order back.
    serverOrder_.clear();
    for (const CloudFileInfo& entry : std::as_const(entries_)) {
        serverOrder_.append(entry.path);
    }
}

void StreamListing::clear()
{
    ++generation_;
    entries_.clear();
    series_.clear();
    loading_ = false;
    error_.reset();
}

bool StreamListing::forget(const std::function<bool(const CloudFileInfo&)>& gone)
{
    // Moves on even when nothing matches, so a sort still waiting for its settings is dropped
    // either way.
    ++generation_;
    series_.removeIf(gone);
    return entries_.removeIf(gone) > 0;
}

void StreamListing::replaceEntry(const QString& path, const CloudFileInfo& fresh)
{
    // Both lists hold their own copies, so each is patched. Position and generation stay: a
    // changed size or date moves the entry only at the next sort.
    for (CloudFileInfo& listed : series_) {
        if (listed.path == path) {
            listed = fresh;
        }
    }
    for (CloudFileInfo& listed : entries_) {
        if (listed.path == path) {
            listed = fresh;
        }
    }
}

// ---- the sort --------------------------------------------------------------------------------

QList<CloudFileInfo> StreamListing::sortFiles(QList<CloudFileInfo> entries, const QString& method, bool ascending,
                                              const QHash<QString, qint64>& readTimes)
{
    using Key = NaturalSort::PinyinKey;
    // Negative, zero or positive, so that the caller can negate it for a descending sort. An
    // unknown method falls through to the name.
    auto compareBy = [&](const Key& nameA, const Key& nameB, const CloudFileInfo& a, const CloudFileInfo& b) -> int {
        auto order = [](auto x, auto y) { return x < y ? -1 : (y < x ? 1 : 0); };
        if (method == QLatin1String("size")) {
            return order(a.size, b.size);
        }
        if (method == QLatin1String("modifiedTime")) {
            return order(a.modifiedTime.toMSecsSinceEpoch(), b.modifiedTime.toMSecsSinceEpoch());
        }
        if (method == QLatin1String("readTime")) {
            // An entry without a recorded time reads as 0 and so ties with the others that have
            // none.
            return order(readTimes.value(a.path, 0), readTimes.value(b.path, 0));
        }
        return NaturalSort::compareKeys(nameA, nameB);
    };
    NaturalSort::stableSortByPinyinKeys(entries, [](const CloudFileInfo& entry) { return entry.name; },
                                        [&](const Key& nameA, const Key& nameB, const CloudFileInfo& a, const CloudFileInfo& b) {
                                            // Decided before the direction is applied, so folders
                                            // stay on top in a descending sort too.
                                            if (a.isFolder != b.isFolder) {
                                                return a.isFolder ? -1 : 1;
                                            }
                                            int result = compareBy(nameA, nameB, a, b);
                                            if (result == 0 && method != QLatin1String("name")) {
                                                result = NaturalSort::compareKeys(nameA, nameB);
                                            }
                                            if (result == 0) {
                                                result = QString::compare(a.path, b.path);
                                            }
                                            // Example by size, descending: 10 against 20 gives -1,
                                            // negated to 1, so the 20 comes first. The name and
                                            // path tie-breakers are negated as well.
                                            return ascending ? result : -result;
                                        });
    return entries;
}

void StreamListing::sortSeries(QList<CloudFileInfo>& series, const QString& method, bool ascending)
{
    if (method == QLatin1String("readTime")) {
        return; // the server answered in read-date order
    }
    const auto compare = [&method, ascending](const NaturalSort::PinyinKey& titleA, const NaturalSort::PinyinKey& titleB,
                                              const CloudFileInfo& a, const CloudFileInfo& b) {
        int order = 0;
        if (method == QLatin1String("size")) {
            order = a.size < b.size ? -1 : (a.size > b.size ? 1 : 0);
        } else if (method == QLatin1String("modifiedTime")) {
            const QDateTime ta = listingSeriesTimeOf(a);
            const QDateTime tb = listingSeriesTimeOf(b);
            order = ta < tb ? -1 : (ta > tb ? 1 : 0);
        } else {
            order = NaturalSort::compareKeys(titleA, titleB);
        }
        if (order == 0 && method != QLatin1String("name")) {
            order = NaturalSort::compareKeys(titleA, titleB);
        }
        if (order == 0) {
            order = NaturalSort::compare(a.path, b.path);
        }
        return ascending ? order : -order;
    };
    // The keys come from komgaEntryTitle, not from entry.name as in sortFiles.
    NaturalSort::stableSortByPinyinKeys(series, &StreamBookController::komgaEntryTitle, compare);
}

QString StreamListing::folderSortIdOf(const CloudMount& mount, const QString& path)
{
    // A stable id keeps a folder's sort when the server's address changes.
    const QString folder = StreamBookController::normalizedDirectoryPath(path);
    if (mount.stableId && !mount.stableId->isEmpty()) {
        // The library is part of the key, by its own stable id or else by its path, so equal
        // folder paths in two libraries keep separate sorts. With stable id s1 and library path
        // /lib the first part is s1|/lib.
        const QString library = mount.libraryStableId.isEmpty() ? mount.libraryPath : mount.libraryStableId;
        return StreamBook::generateUniqueId(*mount.stableId + QLatin1Char('|') + library, folder, QString());
    }
    return legacyFolderSortIdOf(mount, path);
}

QString StreamListing::legacyFolderSortIdOf(const CloudMount& mount, const QString& path)
{
    // Follows the mount's URL and account, so it changes with them. For a mount without a stable
    // id this is also the key folderSortId returns.
    return StreamBook::generateUniqueId(mount.identityUrl(), StreamBookController::normalizedDirectoryPath(path),
                                        mount.identityAccount());
}

std::optional<QString> StreamListing::folderSortId() const
{
    const std::optional<CloudMount>& mount = owner_.mount();
    // A catalogue's root has a sort of its own too: the global one would re-sort its feeds.
    if (!mount || (!owner_.browsing().canGoBack() && !owner_.isOpdsMount()) || owner_.isFlatMode() ||
        owner_.isKomgaMount()) {
        return std::nullopt;
    }
    return folderSortIdOf(*mount, owner_.browsing().currentPath());
}

std::optional<QString> StreamListing::legacyFolderSortId() const
{
    // A value here also proves that a mount is set, which the dereference below relies on.
    if (!folderSortId()) {
        return std::nullopt;
    }
    return legacyFolderSortIdOf(*owner_.mount(), owner_.browsing().currentPath());
}

StreamFolderSortSettings StreamListing::folderSortSettings() const
{
    const std::optional<CloudMount>& mount = owner_.mount();
    return StreamFolderSortSettings(folderSortId(), legacyFolderSortId(), mount && mount->type == QLatin1String("local_folder"));
}

QCoro::Task<bool> StreamListing::sortEntries()
{
    QPointer<StreamListing> self(this);
    const int connection = owner_.generation();
    // Taking a new number makes this the current sort: an earlier call still waiting finds
    // generation_ changed and gives up, so the latest one wins.
    const int listing = advance();
    const QString path = owner_.browsing().currentPath();
    // self is tested first, because the last test reads a member that no longer exists once the
    // listing is gone.
    const auto movedOn = [&]() {
        return !self || connection != owner_.generation() || path != owner_.browsing().currentPath() ||
               listing != generation_;
    };
    const StreamFolderSortSettings::State state = co_await folderSortSettings().read();
    // Gone, or moved to another folder, mount or listing while the setting was read.
    if (movedOn()) {
        co_return false;
    }
    if (owner_.isKomgaSeriesView()) {
        // A library's series follow the global sort; by reading time the server's order.
        const StreamSortSetting global = co_await StreamSortStore::readGlobal(MainController::cachedPrefs());
        if (movedOn()) {
            co_return false;
        }
        sortSeries(entries_, global.method(), global.ascending());
        // At this view both lists show the same series, so series_ takes over the order just made.
        series_ = entries_;
        co_return true;
    }
    if (owner_.isOpdsMount() && state.useGlobal) {
        // A catalogue means its order (newest first, a series in reading order): it gives
        // way only to a sort picked for this folder.
        QHash<QString, qsizetype> position;
        // With a, b and c remembered, their positions are 0, 1 and 2. A path not among them gets 3
        // and lands behind, where the stable sort keeps such entries in their present order.
        for (qsizetype i = 0; i < serverOrder_.size(); ++i) {
            position.insert(serverOrder_[i], i);
        }
        std::stable_sort(entries_.begin(), entries_.end(), [&position](const CloudFileInfo& a, const CloudFileInfo& b) {
            return position.value(a.path, position.size()) < position.value(b.path, position.size());
        });
        co_return true;
    }
    QHash<QString, qint64> readTimes;
    if (state.method == QLatin1String("readTime")) {
        // Only cached rows give a time; an entry without one stays out of the map and sortFiles
        // takes it as 0.
        for (const CloudFileInfo& entry : std::as_const(entries_)) {
            if (const auto row = owner_.getCachedMetadata(owner_.bookKey(entry.path))) {
                readTimes.insert(entry.path, StreamBookController::lastTimeKey(row->lastTime));
            }
        }
    }
    entries_ = sortFiles(entries_, state.method, state.ascending, readTimes);
    co_return true;
}

QCoro::Task<> StreamListing::applySortSettings()
{
    QPointer<StreamListing> self(this);
    if (owner_.isKomgaSeriesView()) {
        // The server sorts its series by read date; by name they sort here.
        const StreamSortSetting global = co_await StreamSortStore::readGlobal(MainController::cachedPrefs());
        if (!self) {
            co_return;
        }
        // sortSeries leaves this order alone, so the list has to be fetched again instead of
        // sorted here.
        if (global.method() == QLatin1String("readTime")) {
            co_await owner_.reloadFileList();
            co_return;
        }
    }
    // Awaited into a local: g++ 12 resumes a dead frame after a co_await in a condition.
    const bool sorted = co_await sortEntries();
    if (sorted && self) {
        emit entriesReset();
    }
}

QCoro::Task<> StreamListing::refreshSortSettingsAfterSync()
{
    if (!owner_.mount()) {
        co_return;
    }
    // Raised before the signal, so a slot running on it already reads the new number. The grids
    // hear a second signal once the sort is done.
    ++sortSettingsRevision_;
    emit entriesReset();
    co_await applySortSettings();
}
