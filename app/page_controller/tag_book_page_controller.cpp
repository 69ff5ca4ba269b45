/*
 * Loads the tags of the selected source with the books of one tag, or the books of one author, and
 * arranges them as single books or merged series. initData reads the switches and tags, then
 * queryTags picks the loader for local, flat mount or Komga books. Each loader sorts what it read,
 * and the local and flat ones then group by series. Loads are coroutines that can overlap, so they
 * compare a generation number, mode key or current tag before storing results. Edits go to the
 * tables of the current mode, and updateTags reads the tags again afterwards.
 */
#include "app/page_controller/tag_book_page_controller.h"

#include "app/database_controller/database_controller_local_library_operations.h"
#include "app/database_controller/database_controller_stream_library_operations.h"
#include "app/service/main_controller.h"
#include "app/model/stream_book.h"
#include "app/page_controller/cloud_mount_controller.h"
#include "app/page_controller/stream_library/stream_book_controller.h"
#include "app/service/archive/natural_sort.h"
#include "app/service/privacy_filter.h"
#include "app/service/sort_data.h"
#include "platform/app_paths.h"
#include "platform/background_task.h"
#include "platform/controller_registry.h"
#include "platform/tarvo_error.h"

#include <QHash>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QUrl>

#include <algorithm>

using Ops = DatabaseControllerLocalLibraryOperations;
using StreamOps = DatabaseControllerStreamLibraryOperations;

namespace {

const QString tagIdKey = QStringLiteral("tag_id");
const QString tagNameKey = QStringLiteral("tag_name");
const QString groupIdKey = QStringLiteral("group_id");

// The failure's own message, without its kind.
QString failureMessage(const std::exception& error)
{
    // TarvoError is tested first because its message() gives the bare text; other exceptions only
    // offer what(), which is read as UTF-8.
    if (const auto* own = dynamic_cast<const TarvoError*>(&error)) {
        return own->message();
    }
    return QString::fromUtf8(error.what());
}

// Meant for tags with a numeric id. A missing id, or one that is not a number, comes out as 0, so
// Komga tags, whose id is their name, must go through tagIdOf instead.
qint64 localTagId(const QVariantMap& tag)
{
    return tag.value(tagIdKey).toLongLong();
}

QString settingText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// A coroutine does not copy reference parameters, so key and value must stay alive in the caller
// until this finishes. Callers hold them in named locals and await the call at once. With no
// MainController registered nothing is stored.
QCoro::Task<> storeSetting(const QString& key, const QString& value)
{
    if (auto* main = ControllerRegistry::instance().tryFind<MainController>()) {
        co_await main->putData(key, value);
    }
}

// A switch that was never stored counts as on, because the fallback is "true". Any stored text
// other than exactly "true" reads as off.
QCoro::Task<bool> flagSetting(const QString& key)
{
    const QString fallback = QStringLiteral("true");
    const QString value = co_await librarySetting(key, fallback);
    co_return value == QLatin1String("true");
}

// The server's title wins, then the file's own title, and the file name is the last resort, so a
// book without metadata still sorts by something readable.
QString displayTitle(const CloudFileInfo& file)
{
    if (!file.serverTitle.isEmpty()) {
        return file.serverTitle;
    }
    return file.title.isEmpty() ? file.name : file.title;
}

QString displayAuthor(const CloudFileInfo& file)
{
    return file.serverAuthor.isEmpty() ? file.author : file.serverAuthor;
}

} // namespace

TagBookPageController::TagBookPageController(std::optional<QString> authorFilter, std::optional<CloudMount> authorMount,
                                             QObject* parent)
    : QObject(parent), authorFilter(std::move(authorFilter)), authorMount(std::move(authorMount))
{
    // The author takes the place of the current tag as a map with a name and no id. Loading is set
    // here already, so the page does not look empty before initData has run.
    if (this->authorFilter) {
        currentTag = QVariantMap{{tagNameKey, *this->authorFilter}};
        isLoadingBooks = true;
    }
}

// The stored type decides the kind of id: text for Komga tags, a number for the rest. Ids of
// different kinds therefore never compare equal, and a tag without an id yields the number 0.
TagId TagBookPageController::tagIdOf(const QVariantMap& tag)
{
    const QVariant value = tag.value(tagIdKey);
    if (value.typeId() == QMetaType::QString) {
        return value.toString();
    }
    return value.toLongLong();
}

// ---- source -------------------------------------------------------------------------

std::optional<CloudMount> TagBookPageController::selectedStreamMount() const
{
    // An author page keeps the mount it was built with, whatever is selected elsewhere later. With
    // an author but no mount the result is empty, which means the local library.
    if (authorFilter) {
        return authorMount;
    }
    if (auto* mounts = ControllerRegistry::instance().tryFind<CloudMountController>()) {
        return mounts->selectedStreamMount();
    }
    return std::nullopt;
}

bool TagBookPageController::isKomgaTagMode() const
{
    const std::optional<CloudMount> mount = selectedStreamMount();
    return mount && mount->isBookServer();
}

// True for a file mount in flat mode, and on an author page for a file mount of either kind. A
// book server is excluded first, since isKomgaTagMode covers it.
bool TagBookPageController::isFlatTagMode() const
{
    const std::optional<CloudMount> mount = selectedStreamMount();
    if (!mount || mount->isBookServer()) {
        return false;
    }
    // An author's books of any file mount live in the stream tables.
    return authorFilter.has_value() || mount->flatMode;
}

// Turns the mount's text id into the number the stream tables use: "12" gives 12, while "abc" or
// no mount gives nothing. Callers must handle the empty case, as 0 would look like a real id.
std::optional<qint64> TagBookPageController::mountNumber() const
{
    const std::optional<CloudMount> mount = selectedStreamMount();
    bool ok = false;
    const qint64 id = mount ? mount->id.toLongLong(&ok) : 0;
    return ok ? std::optional<qint64>(id) : std::nullopt;
}

QString TagBookPageController::mountIdText() const
{
    const std::optional<qint64> id = mountNumber();
    return QString::number(id.value_or(0));
}

// Names the source that the tags belong to, such as "flat:12" or "local". Loads remember this key
// and compare it after a wait to notice that the user has switched source, so two sources must not
// share a key.
QString TagBookPageController::currentModeKey() const
{
    const std::optional<CloudMount> mount = selectedStreamMount();
    if (mount && mount->isBookServer()) {
        return QStringLiteral("komga:") + mountIdText();
    }
    if (mount && mount->flatMode) {
        return QStringLiteral("flat:") + mountIdText();
    }
    return QStringLiteral("local");
}

// Author pages and tag pages keep separate sort settings, so changing the order on one leaves the
// other alone.
QString TagBookPageController::bookSortMethodKey() const
{
    return authorFilter ? QStringLiteral("authorBookSortMethod") : QStringLiteral("tagBookSortMethod");
}

QString TagBookPageController::bookSortAscendingKey() const
{
    return authorFilter ? QStringLiteral("authorBookSortAscending") : QStringLiteral("tagBookSortAscending");
}

// ---- loading ----------------------------------------------------------------------------

void TagBookPageController::clearBookLists()
{
    // Empties the raw lists together with the display lists built from them, so no entry is left
    // showing a book of the former tag or source.
    tagBooks.clear();
    streamTagFiles.clear();
    streamTagSeries.clear();
    streamDisplayItems.clear();
    flatTagBookRows.clear();
    displayItems.clear();
}

// Keeps the order of the rows, so it can run after sorting. Books that the privacy check hides are
// dropped here, before grouping, and so do not count towards the size of a series.
QList<Book> TagBookPageController::visibleBooks(const QList<QVariantMap>& rows) const
{
    const MainController* main = ControllerRegistry::instance().tryFind<MainController>();
    QList<Book> books;
    for (const QVariantMap& row : rows) {
        Book book = Book::fromMap(row);
        if (privacyShows(main, book.isPrivate)) {
            books.append(std::move(book));
        }
    }
    return books;
}

// Starts a full load for the current source. Everything shown is cleared and announced first, then
// the settings, the tags and the first tag's books are read. An author page has no tag list and
// takes its own path.
QCoro::Task<> TagBookPageController::initData()
{
    if (authorFilter) {
        co_await initAuthorData();
        co_return;
    }
    QPointer<TagBookPageController> self(this);
    cancelTagSelection(false);
    const QString key = currentModeKey();
    // Each call takes a new number, so an older load for the same source can tell that it has been
    // overtaken even though the mode key still matches.
    const int generation = ++tagsGeneration;
    pendingModeKey = key;
    isLoadingTags = true;
    isLoadingBooks = false;
    tagsError.reset();
    booksError.reset();
    tags.clear();
    tagGroups.clear();
    clearBookLists();
    currentTag.clear();
    emit changed();
    documentsPath = AppPaths::documentsDir();
    // The page can be destroyed during any wait, so self is tested before a member is touched. The
    // load is current only while both the source and the generation are those it started with.
    const auto current = [&self, &key, generation]() {
        return self && self->currentModeKey() == key && self->tagsGeneration == generation;
    };
    try {
        const QString mergeKey = QStringLiteral("tagMergeSeries");
        const QString showSeriesKey = QStringLiteral("komgaTagShowSeries");
        const bool merge = co_await flagSetting(mergeKey);
        const bool showSeries = co_await flagSetting(showSeriesKey);
        if (!self) {
            co_return;
        }
        mergeSeriesInTag = merge;
        komgaShowSeries = showSeries;
        if (isKomgaTagMode()) {
            co_await initKomgaTags(key, generation);
        } else {
            co_await initStoredTags(key, generation);
        }
    } catch (const std::exception& error) {
        // An overtaken load must not report its failure or clear lists, because they now belong to
        // the newer load.
        if (current()) {
            self->tagsError = failureMessage(error);
            self->tags.clear();
            self->tagGroups.clear();
            self->clearBookLists();
            self->currentTag.clear();
        }
    }
    if (!current()) {
        co_return;
    }
    isLoadingTags = false;
    // Recorded after a failure too, so ensureDataForCurrentMode does not retry a failing source
    // again and again. The error stays in tagsError until the next load.
    loadedModeKey = key;
    if (pendingModeKey == key) {
        pendingModeKey.reset();
    }
    emit changed();
}

QCoro::Task<> TagBookPageController::initAuthorData()
{
    QPointer<TagBookPageController> self(this);
    documentsPath = AppPaths::documentsDir();
    const QString mergeKey = QStringLiteral("authorMergeSeries");
    const bool merge = co_await flagSetting(mergeKey);
    if (!self) {
        co_return;
    }
    mergeSeriesInTag = merge;
    // One author setting drives both switches: the merge of local or flat books and the series
    // view of a book server.
    komgaShowSeries = merge;
    try {
        QVariantMap author{{tagNameKey, *authorFilter}};
        co_await queryTags(author);
    } catch (const std::exception& error) {
        if (self) {
            self->booksError = failureMessage(error);
            self->isLoadingBooks = false;
            emit self->changed();
        }
    }
}

// The generation and key are those of the calling initData and are checked after both waits, as
// reading the names and sorting them can each be overtaken.
QCoro::Task<> TagBookPageController::initKomgaTags(QString key, int generation)
{
    QPointer<TagBookPageController> self(this);
    QStringList names;
    if (auto* stream = ControllerRegistry::instance().tryFind<StreamBookController>()) {
        names = co_await stream->loadKomgaTags();
    }
    if (!self || currentModeKey() != key || tagsGeneration != generation) {
        co_return;
    }
    QList<QVariantMap> loaded;
    for (const QString& name : names) {
        // Komga tags have only a name, which serves as the id as well. Group 0 puts them among the
        // ungrouped tags, so the same views can show them.
        loaded.append(QVariantMap{{tagIdKey, name}, {tagNameKey, name}, {QStringLiteral("tag_color"), QString()}, {groupIdKey, 0}});
    }
    co_await sortTagData(loaded);
    if (!self || currentModeKey() != key || tagsGeneration != generation) {
        co_return;
    }
    tags = loaded;
    tagGroups.clear();
    // The books load separately, so the tag list appears without waiting for the server. Their
    // failure goes to booksError and leaves the tags in place.
    if (!tags.isEmpty()) {
        launchDetached(queryTags(tags.front()), QStringLiteral("tag books"));
    } else {
        currentTag.clear();
        streamTagFiles.clear();
        streamTagSeries.clear();
    }
}

// Reads tags and groups into a local result without changing the page, which lets the caller
// decide after the wait whether they still apply. An empty result means that the flat mount has no
// numeric id.
QCoro::Task<std::optional<TagBookPageController::StoredTags>> TagBookPageController::readStoredTags() const
{
    StoredTags stored;
    if (isFlatTagMode()) {
        const std::optional<qint64> id = mountNumber();
        if (!id) {
            co_return std::nullopt;
        }
        const qint64 libraryId = *id;
        stored.tags = co_await StreamOps::queryStreamTags(libraryId);
        stored.groups = co_await StreamOps::queryStreamTagGroups(libraryId);
    } else {
        stored.tags = co_await Ops::queryAllTags();
        stored.groups = co_await Ops::queryAllTagGroups();
    }
    co_await sortTagData(stored.tags);
    co_return stored;
}

QCoro::Task<> TagBookPageController::initStoredTags(QString key, int generation)
{
    QPointer<TagBookPageController> self(this);
    const std::optional<StoredTags> stored = co_await readStoredTags();
    // A load that another source or a newer load overtook stores nothing.
    if (!stored || !self || currentModeKey() != key || tagsGeneration != generation) {
        co_return;
    }
    tags = stored->tags;
    tagGroups = stored->groups;
    if (!tags.isEmpty()) {
        // Unlike the Komga path, this waits for the first tag's books, so initData keeps the tags
        // marked as loading until they are there. A failed read of local books passes up to
        // initData and becomes tagsError.
        QVariantMap first = tags.front();
        co_await queryTags(first);
    } else {
        currentTag.clear();
        clearBookLists();
    }
}

// Cheap to call repeatedly: it returns at once when the current source is loaded or already on its
// way.
void TagBookPageController::ensureDataForCurrentMode()
{
    const QString key = currentModeKey();
    if (loadedModeKey == key || pendingModeKey == key) {
        return;
    }
    // The key is set before the timer fires, so further calls in the meantime do not queue a
    // second load. The load itself waits for the event loop, which keeps changed() from being
    // emitted inside the caller.
    pendingModeKey = key;
    QTimer::singleShot(0, this, [this, key]() {
        // If the source changed before the timer fired, this load is dropped and the next call for
        // the new source starts its own.
        if (currentModeKey() == key) {
            launchDetached(initData(), QStringLiteral("tag data"));
        }
    });
}

// Refreshes the tags after an edit while keeping the current tag where possible. Komga instead
// runs the full load again, which goes back to the first tag.
QCoro::Task<> TagBookPageController::updateTags()
{
    QPointer<TagBookPageController> self(this);
    if (isKomgaTagMode()) {
        loadedModeKey.reset();
        co_await initData();
        co_return;
    }
    const std::optional<StoredTags> stored = co_await readStoredTags();
    if (!stored || !self) {
        co_return;
    }
    tags = stored->tags;
    tagGroups = stored->groups;
    QSet<qint64> existing;
    for (const QVariantMap& tag : tags) {
        existing.insert(localTagId(tag));
    }
    // Tags deleted elsewhere leave the selection too; otherwise its size would not match the list
    // and a later delete would ask for ids that are gone.
    selectedTagIds.removeIf([&existing](qint64 id) { return !existing.contains(id); });
    QVariantMap next;
    if (!currentTag.isEmpty()) {
        // Matching by id keeps the choice when a tag was renamed or moved to another group, and
        // next takes over its new values. If the tag is gone, the first one is chosen instead.
        const TagId previous = tagIdOf(currentTag);
        for (const QVariantMap& tag : tags) {
            if (tagIdOf(tag) == previous) {
                next = tag;
                break;
            }
        }
    }
    if (next.isEmpty() && !tags.isEmpty()) {
        next = tags.front();
    }
    currentTag = next;
    if (!next.isEmpty()) {
        co_await queryTags(next);
        if (!self) {
            co_return;
        }
    } else {
        // No tag is left, so no loader will run to reset the books, the loading mark and the
        // error; it has to happen here.
        clearBookLists();
        isLoadingBooks = false;
        booksError.reset();
    }
    emit changed();
}

// The order of the tests matters. An author outside stream mode must be caught first, because the
// last branch looks books up by tag id and the author's map has none.
QCoro::Task<> TagBookPageController::queryTags(QVariantMap tag)
{
    if (authorFilter && !isStreamTagMode()) {
        co_await queryLocalAuthorBooks();
    } else if (isKomgaTagMode()) {
        co_await queryKomgaTagItems(tag);
    } else if (isFlatTagMode()) {
        co_await queryFlatTagBooks(tag);
    } else {
        co_await queryLocalTagBooks(tag);
    }
}

// Here a result is current while the same tag is chosen, not by generation number. The former
// books stay visible until the new ones are ready, since tagBooks is not cleared and no loading
// state is set.
QCoro::Task<> TagBookPageController::queryLocalTagBooks(QVariantMap tag)
{
    QPointer<TagBookPageController> self(this);
    currentTag = tag;
    isLoadingBooks = false;
    booksError.reset();
    streamTagFiles.clear();
    streamTagSeries.clear();
    streamDisplayItems.clear();
    flatTagBookRows.clear();
    QList<QVariantMap> rows = co_await Ops::getBooksByTagId(localTagId(tag));
    co_await sortTagBookData(rows);
    // A later choice of tag owns the lists now.
    if (!self || !isCurrentTag(tag)) {
        co_return;
    }
    tagBooks = visibleBooks(rows);
    co_await rebuildDisplayList();
    if (self) {
        emit changed();
    }
}

// Loads the author's local books, with failures kept in booksError rather than thrown to the
// caller.
QCoro::Task<> TagBookPageController::queryLocalAuthorBooks()
{
    QPointer<TagBookPageController> self(this);
    const int generation = ++booksGeneration;
    const QString author = *authorFilter;
    currentTag = QVariantMap{{tagNameKey, author}};
    isLoadingBooks = true;
    booksError.reset();
    emit changed();
    // A load with an older number stores nothing and leaves the loading mark alone, as the newer
    // load will clear it.
    const auto current = [&self, generation]() { return self && self->booksGeneration == generation; };
    try {
        QList<QVariantMap> rows = co_await Ops::getBooksByAuthor(author);
        // The page may have been left, or another load begun, while the books were read.
        if (!current()) {
            co_return;
        }
        const QString methodKey = bookSortMethodKey();
        const QString ascendingKey = bookSortAscendingKey();
        const QString fallback = QStringLiteral("time");
        const QString method = co_await librarySetting(methodKey, fallback);
        const bool ascending = co_await flagSetting(ascendingKey);
        applySortData(rows, QStringLiteral("name"), QStringLiteral("author"), QStringLiteral("lastTime"), method, ascending);
        if (current()) {
            tagBooks = visibleBooks(rows);
            co_await rebuildDisplayList();
        }
    } catch (const std::exception& error) {
        if (current()) {
            self->booksError = failureMessage(error);
            self->tagBooks.clear();
            self->displayItems.clear();
        }
    }
    if (current()) {
        isLoadingBooks = false;
        emit changed();
    }
}

// Makes a stored stream book look like a file of a mount, so flat books can share sorting and
// display with server books.
CloudFileInfo TagBookPageController::flatFileOf(const QVariantMap& row) const
{
    const StreamBook book = StreamBook::fromMap(row);
    CloudFileInfo file;
    // The last part of the path is the name: "a/b.epub" gives "b.epub". A path that ends in a
    // slash gives empty text, and then the stored book name is used.
    const QString segment = book.remotePath.section(u'/', -1);
    file.name = segment.isEmpty() ? book.name : segment;
    file.path = book.remotePath;
    file.size = book.fileSize;
    const qint64 modified = row.value(QStringLiteral("modified_at")).toLongLong();
    // Zero or a missing time leaves modifiedTime invalid instead of turning into 1970;
    // sortStreamFiles then treats it as 0.
    if (modified > 0) {
        file.modifiedTime = QDateTime::fromMSecsSinceEpoch(modified);
    }
    if (authorFilter) {
        file.title = book.name;
        file.author = book.author;
    }
    return file;
}

// Reads the rows, makes files of them and sorts these. Rows and files are stored together, because
// rebuildFlatStreamDisplayList looks up each file's series in the rows by path.
QCoro::Task<> TagBookPageController::queryFlatTagBooks(QVariantMap tag)
{
    QPointer<TagBookPageController> self(this);
    const int generation = ++booksGeneration;
    currentTag = tag;
    isLoadingBooks = true;
    booksError.reset();
    streamTagFiles.clear();
    streamTagSeries.clear();
    emit changed();
    const auto current = [&self, generation]() { return self && self->booksGeneration == generation; };
    try {
        QList<QVariantMap> rows;
        if (authorFilter) {
            const qint64 mountId = mountNumber().value_or(0);
            const QString author = *authorFilter;
            rows = co_await StreamOps::queryStreamBooksByAuthor(mountId, author);
        } else {
            const qint64 tagId = localTagId(tag);
            rows = co_await StreamOps::queryStreamBooksByTag(tagId);
        }
        if (current()) {
            QList<CloudFileInfo> files;
            for (const QVariantMap& row : rows) {
                files.append(flatFileOf(row));
            }
            co_await sortStreamFiles(files);
            if (current()) {
                flatTagBookRows = rows;
                streamTagFiles = files;
                rebuildFlatStreamDisplayList();
            }
        }
    } catch (const std::exception& error) {
        if (current()) {
            self->booksError = failureMessage(error);
            self->streamTagFiles.clear();
            self->streamDisplayItems.clear();
            self->flatTagBookRows.clear();
        }
    }
    if (current()) {
        isLoadingBooks = false;
        emit changed();
    }
}

// Loads either series or single books from the server. No display list is built here: the result
// stays in streamTagSeries or streamTagFiles.
QCoro::Task<> TagBookPageController::queryKomgaTagItems(QVariantMap tag)
{
    QPointer<TagBookPageController> self(this);
    const QString key = currentModeKey();
    const int generation = ++booksGeneration;
    currentTag = tag;
    isLoadingBooks = true;
    booksError.reset();
    clearBookLists();
    emit changed();
    // Fixed for the whole load, so the kind of request and the list that receives the answer agree
    // even if the switch is flipped during a wait.
    const bool showSeries = komgaShowSeries;
    const auto current = [&self, &key, generation]() {
        return self && self->currentModeKey() == key && self->booksGeneration == generation;
    };
    try {
        QList<CloudFileInfo> list;
        QList<CloudFileInfo> authorBooks;
        auto* stream = ControllerRegistry::instance().tryFind<StreamBookController>();
        if (authorFilter) {
            // Without a stream controller an author page reports an error, while a tag page below
            // simply ends up with an empty list.
            if (!stream) {
                throw StateError(QStringLiteral("Komga library is not connected"));
            }
            const QString author = *authorFilter;
            StreamBookController::AuthorItems items = co_await stream->loadKomgaAuthorItems(author, showSeries);
            list = items.entries;
            authorBooks = items.books;
        } else {
            const QString name = tag.value(tagNameKey).toString();
            if (stream && !name.isEmpty()) {
                if (showSeries) {
                    list = co_await stream->loadKomgaTagSeries(name);
                } else {
                    list = co_await stream->loadKomgaTagBooks(name);
                }
            }
        }
        if (current()) {
            co_await sortStreamFiles(list);
            if (current()) {
                if (showSeries) {
                    streamTagSeries = list;
                    // In the series view an author page also keeps the single books, next to the
                    // series entries.
                    if (authorFilter) {
                        streamTagFiles = authorBooks;
                    }
                } else {
                    streamTagFiles = list;
                }
            }
        }
    } catch (const std::exception& error) {
        if (current()) {
            self->booksError = failureMessage(error);
            self->streamTagFiles.clear();
            self->streamTagSeries.clear();
        }
    }
    if (current()) {
        isLoadingBooks = false;
        emit changed();
    }
}

// Builds displayItems from tagBooks in their sorted order. A merged series stands where its first
// book stood: A (series 1), B (no series), C (series 1) becomes the series with A and C, then B.
QCoro::Task<> TagBookPageController::rebuildDisplayList()
{
    QPointer<TagBookPageController> self(this);
    const QList<Book> books = tagBooks;
    QList<TagBookDisplayItem> items;
    if (!mergeSeriesInTag) {
        for (const Book& book : books) {
            items.append(TagBookDisplayItem{book, std::nullopt});
        }
        displayItems = items;
        co_return;
    }
    const SqlRows seriesRows = co_await Ops::queryAllSeries();
    if (!self) {
        co_return;
    }
    QHash<QString, QVariantMap> seriesById;
    for (const SqlRow& row : seriesRows) {
        seriesById.insert(row.value(QStringLiteral("series_id")).toString(), row);
    }
    QHash<QString, QList<Book>> groups;
    for (const Book& book : books) {
        groups[book.seriesId].append(book);
    }
    QSet<QString> done;
    for (const Book& book : books) {
        // Local books without a series carry the text "null" as series id. They must be handled
        // before grouping is looked at, or all of them would be taken for one series.
        if (book.seriesId == QLatin1String("null")) {
            items.append(TagBookDisplayItem{book, std::nullopt});
            continue;
        }
        if (done.contains(book.seriesId)) {
            continue;
        }
        const QList<Book>& group = groups[book.seriesId];
        const auto row = seriesById.constFind(book.seriesId);
        // A series with just one book here, or without a row in the series table, is shown as
        // single books. It is not added to done, so every such book still gets its own entry.
        if (group.size() < 2 || row == seriesById.cend()) {
            items.append(TagBookDisplayItem{book, std::nullopt});
            continue;
        }
        done.insert(book.seriesId);
        TagSeriesCoverData series;
        series.seriesId = row->value(QStringLiteral("series_id")).toLongLong();
        series.seriesName = row->value(QStringLiteral("series_name")).toString();
        series.books = group;
        const qint64 cover = row->value(QStringLiteral("cover_id")).toLongLong();
        // An author sees a cover only from the author's own books.
        const bool ownCover = !authorFilter || series.bookIds().contains(cover);
        // If the series cover is book 9 but the author's books are 4 and 7, book 4 supplies the
        // cover. On a tag page it would stay 9.
        series.coverId = ownCover ? cover : group.front().bookId;
        items.append(TagBookDisplayItem{std::nullopt, series});
    }
    displayItems = items;
}

// Does for flat mounts what rebuildDisplayList does for local books, but the series details are
// already in the rows. It never waits, so it needs no check that the page still exists.
void TagBookPageController::rebuildFlatStreamDisplayList()
{
    QHash<QString, QVariantMap> rowsByPath;
    for (const QVariantMap& row : flatTagBookRows) {
        rowsByPath.insert(row.value(QStringLiteral("remote_path")).toString(), row);
    }
    streamDisplayItems.clear();
    if (!mergeSeriesInTag) {
        for (const CloudFileInfo& file : streamTagFiles) {
            streamDisplayItems.append(StreamTagBookDisplayItem::book(file));
        }
        return;
    }
    // A null series column means no series. Testing for null first keeps such files from being
    // grouped under 0.
    const auto seriesOf = [&rowsByPath](const CloudFileInfo& file) -> std::optional<qint64> {
        const QVariant value = rowsByPath.value(file.path).value(QStringLiteral("flat_series_id"));
        return value.isNull() ? std::nullopt : std::optional<qint64>(value.toLongLong());
    };
    QHash<qint64, QList<CloudFileInfo>> groups;
    QHash<qint64, QList<qint64>> groupIds;
    for (const CloudFileInfo& file : streamTagFiles) {
        if (const std::optional<qint64> series = seriesOf(file)) {
            groups[*series].append(file);
            // Appended in step with the file above, which keeps streamBookIds in the same order as
            // files in the finished entry.
            groupIds[*series].append(rowsByPath.value(file.path).value(QStringLiteral("stream_book_id")).toLongLong());
        }
    }
    QSet<qint64> done;
    for (const CloudFileInfo& file : streamTagFiles) {
        const std::optional<qint64> series = seriesOf(file);
        if (!series) {
            streamDisplayItems.append(StreamTagBookDisplayItem::book(file));
            continue;
        }
        if (done.contains(*series)) {
            continue;
        }
        if (groups[*series].size() < 2) {
            streamDisplayItems.append(StreamTagBookDisplayItem::book(file));
            continue;
        }
        done.insert(*series);
        // The entry exists, because seriesOf has just found this file's series in it. The series
        // name and cover are repeated on each row, so the first file's row is enough.
        const QVariantMap& row = rowsByPath[file.path];
        StreamTagSeriesCoverData entry;
        entry.seriesId = *series;
        entry.seriesName = row.value(QStringLiteral("flat_series_name")).toString();
        entry.files = groups[*series];
        entry.streamBookIds = groupIds[*series];
        const qint64 cover = row.value(QStringLiteral("flat_series_cover_id")).toLongLong();
        // Same cover rule as for local books, but with stream book ids; the front id is there
        // because a merged group has at least two files.
        entry.coverId = !authorFilter || entry.streamBookIds.contains(cover) ? cover : entry.streamBookIds.front();
        streamDisplayItems.append(StreamTagBookDisplayItem{std::nullopt, entry});
    }
}

// Sorts the caller's list in place by the stored method and direction. The list must outlive the
// waits, as it is held by reference. Without a mount the order is left as it is.
QCoro::Task<> TagBookPageController::sortStreamFiles(QList<CloudFileInfo>& files)
{
    const std::optional<CloudMount> mount = selectedStreamMount();
    if (!mount) {
        co_return;
    }
    const QString methodKey = bookSortMethodKey();
    const QString ascendingKey = bookSortAscendingKey();
    const QString fallback = QStringLiteral("time");
    const QString method = co_await librarySetting(methodKey, fallback);
    const bool ascending = co_await flagSetting(ascendingKey);
    const auto* stream = ControllerRegistry::instance().tryFind<StreamBookController>();
    // Each record's value is read once before the sort.
    std::vector<std::pair<QString, qint64>> keys;
    keys.reserve(static_cast<size_t>(files.size()));
    for (const CloudFileInfo& file : files) {
        if (method == QLatin1String("sort")) {
            keys.emplace_back(displayTitle(file), 0);
        } else if (method == QLatin1String("author")) {
            keys.emplace_back(displayAuthor(file), 0);
        } else if (method == QLatin1String("readTime")) {
            // Reading times are not part of the file, so they come from cached metadata, found by
            // mount address, path and account. Books not in the cache get empty text and sort as
            // the oldest.
            const QString key = StreamBook::generateUniqueId(mount->identityUrl(), file.path, mount->identityAccount());
            const std::optional<StreamBook> cached = stream ? stream->getCachedMetadata(key) : std::nullopt;
            keys.emplace_back(cached ? cached->lastTime : QString(), 0);
        } else {
            // This is the "time" method and also the fallback for an unknown one. Files without a
            // valid time count as 0 and come first when ascending.
            keys.emplace_back(QString(), file.modifiedTime.isValid() ? file.modifiedTime.toMSecsSinceEpoch() : 0);
        }
    }
    const bool pinyin = method == QLatin1String("sort") || method == QLatin1String("author");
    const bool text = method == QLatin1String("readTime");
    std::vector<NaturalSort::PinyinKey> pinyinKeys;
    // Pinyin keys are built once for each file, since the comparison runs many times during a
    // sort.
    if (pinyin) {
        pinyinKeys.reserve(keys.size());
        for (const auto& key : keys) {
            pinyinKeys.push_back(NaturalSort::pinyinKey(key.first));
        }
    }
    std::vector<qsizetype> order(static_cast<size_t>(files.size()));
    for (size_t i = 0; i < order.size(); ++i) {
        order[i] = static_cast<qsizetype>(i);
    }
    // Sorts positions rather than the files, so that keys, pinyinKeys and files stay aligned by
    // index until the new list is built.
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        const auto& x = keys[static_cast<size_t>(a)];
        const auto& y = keys[static_cast<size_t>(b)];
        int result = 0;
        if (pinyin) {
            result = NaturalSort::compareKeys(pinyinKeys[static_cast<size_t>(a)], pinyinKeys[static_cast<size_t>(b)]);
        } else if (text) {
            result = QString::compare(x.first, y.first);
        } else {
            result = x.second < y.second ? -1 : (x.second > y.second ? 1 : 0);
        }
        // Negating the result reverses the order but leaves ties at 0, so equal files keep their
        // incoming order in both directions. Times 100 and 300 give 1 for (300, 100), so
        // descending puts 300 first.
        return (ascending ? result : -result) < 0;
    });
    QList<CloudFileInfo> sorted;
    sorted.reserve(files.size());
    for (qsizetype index : order) {
        sorted.append(files[index]);
    }
    files = sorted;
}

// On a book server the series view needs a different request, so the books are loaded again. Other
// sources regroup the books they already have, through setMergeSeriesInTag.
QCoro::Task<> TagBookPageController::setShowsSeriesInTag(bool show)
{
    if (!isKomgaTagMode()) {
        co_await setMergeSeriesInTag(show);
        co_return;
    }
    QPointer<TagBookPageController> self(this);
    komgaShowSeries = show;
    const QString key = authorFilter ? QStringLiteral("authorMergeSeries") : QStringLiteral("komgaTagShowSeries");
    const QString value = settingText(show);
    co_await storeSetting(key, value);
    if (!self) {
        co_return;
    }
    if (!currentTag.isEmpty()) {
        // A copy is passed on, as the loader assigns currentTag while it runs.
        QVariantMap tag = currentTag;
        co_await queryTags(tag);
    } else {
        emit changed();
    }
}

// Saves the switch and rebuilds the display list from the books in memory, without another query
// for books. The self check after each wait covers a page closed in the meantime.
QCoro::Task<> TagBookPageController::setMergeSeriesInTag(bool merge)
{
    QPointer<TagBookPageController> self(this);
    mergeSeriesInTag = merge;
    const QString key = authorFilter ? QStringLiteral("authorMergeSeries") : QStringLiteral("tagMergeSeries");
    const QString value = settingText(merge);
    co_await storeSetting(key, value);
    if (!self) {
        co_return;
    }
    if (isFlatTagMode()) {
        rebuildFlatStreamDisplayList();
    } else {
        co_await rebuildDisplayList();
        if (!self) {
            co_return;
        }
    }
    emit changed();
}

// Komga tags are compared by name and others by id. An empty current tag matches nothing; without
// that test it would equal any tag whose id reads as 0.
bool TagBookPageController::isCurrentTag(const QVariantMap& tag) const
{
    if (currentTag.isEmpty()) {
        return false;
    }
    if (isKomgaTagMode()) {
        return currentTag.value(tagNameKey).toString() == tag.value(tagNameKey).toString();
    }
    return tagIdOf(currentTag) == tagIdOf(tag);
}

// Swaps a possibly partial or outdated tag map for the loaded one with its full values. If no
// loaded tag matches, the given map comes back unchanged.
QVariantMap TagBookPageController::findLoadedTag(const QVariantMap& tag) const
{
    const bool byName = isKomgaTagMode();
    for (const QVariantMap& loaded : tags) {
        const bool same = byName ? loaded.value(tagNameKey).toString() == tag.value(tagNameKey).toString()
                                 : tagIdOf(loaded) == tagIdOf(tag);
        if (same) {
            return loaded;
        }
    }
    return tag;
}

// Makes sure the current source is loaded before looking up the tag. initData chooses the first
// tag by itself, so the wanted one is queried afterwards unless it is already current.
QCoro::Task<QVariantMap> TagBookPageController::selectTagForNavigation(QVariantMap tag)
{
    QPointer<TagBookPageController> self(this);
    if (loadedModeKey != currentModeKey() || tags.isEmpty()) {
        co_await initData();
        if (!self) {
            co_return tag;
        }
    }
    QVariantMap found = findLoadedTag(tag);
    if (!isCurrentTag(found)) {
        co_await queryTags(found);
    }
    co_return found;
}

QString TagBookPageController::tagBooksRouteName(const QVariantMap& tag) const
{
    if (isKomgaTagMode()) {
        // A name may hold slashes or spaces, and encoding keeps it a single part of the route:
        // "a/b c" becomes "a%2Fb%20c". The listed characters stay as they are.
        const QByteArray name = QUrl::toPercentEncoding(tag.value(tagNameKey).toString(), "!*'()");
        return QStringLiteral("/komga-tag-books/") + mountIdText() + u'/' + QString::fromLatin1(name);
    }
    const QString id = tag.value(tagIdKey).toString();
    if (isFlatTagMode()) {
        return QStringLiteral("/flat-tag-books/") + mountIdText() + u'/' + id;
    }
    return QStringLiteral("/tag-books/") + id;
}

// A tag with group 0 and a tag with no group value both count as ungrouped, since a missing value
// reads as 0.
QList<QVariantMap> TagBookPageController::ungroupedTags() const
{
    QList<QVariantMap> out;
    for (const QVariantMap& tag : tags) {
        if (tag.value(groupIdKey).toLongLong() == 0) {
            out.append(tag);
        }
    }
    return out;
}

QList<QVariantMap> TagBookPageController::tagsInGroup(qint64 groupId) const
{
    QList<QVariantMap> out;
    for (const QVariantMap& tag : tags) {
        // The key must be present, so asking for group 0 does not return tags that lack a group
        // value.
        if (tag.contains(groupIdKey) && tag.value(groupIdKey).toLongLong() == groupId) {
            out.append(tag);
        }
    }
    return out;
}

void TagBookPageController::tagsChanged()
{
    auto* tags = ControllerRegistry::instance().tryFind<TagBookPageController>();
    // A page that has not finished its first load is left alone. The local name tags is the
    // registered controller here and hides the member list.
    if (tags && tags->loadedModeKey) {
        launchDetached(tags->updateTags(), QStringLiteral("tag list"));
    }
}

// ---- editing --------------------------------------------------------------------------

QCoro::Task<bool> TagBookPageController::createTag(QString name)
{
    // The local insert reports success by its return value, while the stream insert signals
    // failure by throwing; both end up as a bool. The lists are not refreshed here, so the caller
    // has to do that.
    if (!isFlatTagMode()) {
        co_return co_await Ops::insertTag(name);
    }
    const std::optional<qint64> id = mountNumber();
    if (!id) {
        co_return false;
    }
    const qint64 libraryId = *id;
    try {
        co_await StreamOps::insertStreamTag(libraryId, name);
        co_return true;
    } catch (const std::exception&) {
        co_return false;
    }
}

QCoro::Task<QList<QVariantMap>> TagBookPageController::loadTagGroups()
{
    if (!isFlatTagMode()) {
        co_return co_await Ops::queryAllTagGroups();
    }
    // Reads the groups fresh from the database and leaves tagGroups untouched. A mount without a
    // numeric id yields an empty list.
    const std::optional<qint64> id = mountNumber();
    if (!id) {
        co_return QList<QVariantMap>();
    }
    const qint64 libraryId = *id;
    co_return co_await StreamOps::queryStreamTagGroups(libraryId);
}

QCoro::Task<bool> TagBookPageController::createTagGroup(QString name)
{
    if (!isFlatTagMode()) {
        co_return co_await Ops::insertTagGroup(name);
    }
    const std::optional<qint64> id = mountNumber();
    if (!id) {
        co_return false;
    }
    const qint64 libraryId = *id;
    co_return co_await StreamOps::insertStreamTagGroup(libraryId, name);
}

QCoro::Task<bool> TagBookPageController::updateTagGroup(qint64 groupId, QString name)
{
    // The two calls take the id and the name in opposite order, so the arguments cannot simply be
    // copied from one branch to the other.
    if (isFlatTagMode()) {
        co_return co_await StreamOps::updateStreamTagGroup(groupId, name);
    }
    co_return co_await Ops::updateTagGroup(name, groupId);
}

QCoro::Task<> TagBookPageController::deleteTagGroup(qint64 groupId)
{
    if (isFlatTagMode()) {
        co_await StreamOps::deleteStreamTagGroup(groupId);
    } else {
        co_await Ops::deleteTagGroup(groupId);
    }
}

QCoro::Task<bool> TagBookPageController::updateTagDetails(qint64 tagId, QString name, QString color, qint64 groupId,
                                                          QString description)
{
    // The two database calls order their arguments differently. Name, color and description are
    // all text, so the compiler would not notice a swap.
    if (isFlatTagMode()) {
        co_return co_await StreamOps::updateStreamTag(tagId, color, description, groupId, name);
    }
    co_return co_await Ops::updateTagFull(tagId, name, color, groupId, description);
}

QCoro::Task<> TagBookPageController::deleteTag(qint64 tagId)
{
    if (isFlatTagMode()) {
        co_await StreamOps::deleteStreamTag(tagId);
    } else {
        co_await Ops::deleteTag(tagId);
    }
}

// ---- selection ------------------------------------------------------------------------

bool TagBookPageController::isSelectingTags() const
{
    // The selection counts only in the mode it was started in. After a switch of source its ids
    // belong to other tables, so it stops applying even before it is cleared.
    return tagSelectionMode && tagSelectionModeKey == currentModeKey() && !isReadOnly();
}

void TagBookPageController::toggleTagSelectionMode()
{
    if (isSelectingTags()) {
        cancelTagSelection();
        return;
    }
    // Selection works with numeric ids and stored tags, so author pages and Komga are refused, and
    // an empty list offers nothing to select.
    if (authorFilter || isKomgaTagMode() || tags.isEmpty()) {
        return;
    }
    tagSelectionMode = true;
    tagSelectionModeKey = currentModeKey();
    selectedTagIds.clear();
    emit changed();
}

void TagBookPageController::toggleTagSelection(qint64 tagId)
{
    if (!isSelectingTags()) {
        return;
    }
    // removeOne reports whether the id was there, so one call serves as both the test and the
    // removal.
    if (!selectedTagIds.removeOne(tagId)) {
        selectedTagIds.append(tagId);
    }
    emit changed();
}

void TagBookPageController::selectAllTags()
{
    if (!isSelectingTags()) {
        return;
    }
    // Acts as a toggle: with 3 tags and 2 selected the third is added, and with all 3 selected the
    // selection is emptied. The size test relies on the selection holding no duplicates or deleted
    // ids.
    if (selectedTagIds.size() == tags.size()) {
        selectedTagIds.clear();
    } else {
        for (const QVariantMap& tag : tags) {
            const qint64 id = localTagId(tag);
            if (!selectedTagIds.contains(id)) {
                selectedTagIds.append(id);
            }
        }
    }
    emit changed();
}

// Passing false suppresses the signal, for callers that go on to change more state and emit
// changed() themselves.
void TagBookPageController::cancelTagSelection(bool notify)
{
    tagSelectionMode = false;
    tagSelectionModeKey.reset();
    selectedTagIds.clear();
    if (notify) {
        emit changed();
    }
}

QCoro::Task<> TagBookPageController::deleteSelectedTags()
{
    if (!isSelectingTags() || selectedTagIds.isEmpty()) {
        co_return;
    }
    QPointer<TagBookPageController> self(this);
    // A copy, because the selection can change while a delete is awaited, for instance when
    // updateTags drops ids that no longer exist.
    const QList<qint64> ids = selectedTagIds;
    for (qint64 id : ids) {
        co_await deleteTag(id);
        if (!self) {
            co_return;
        }
    }
    // Selection ends only after the deletes are done; if one throws, it stays as it was.
    // updateTags then reloads the tags and picks another current tag if that one was deleted.
    cancelTagSelection(false);
    co_await updateTags();
}
