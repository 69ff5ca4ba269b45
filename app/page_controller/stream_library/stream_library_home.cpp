/*
 * Fills the home's lists for one mount and repeats its change signals, while the books themselves
 * stay with the controller it refers to. Recently read books come from the database through
 * loadRecentBooks, which also puts the rows into the shared library cache and asks for missing
 * covers. The other two lists arrive ready made through setLists, tagged with their mount id, and
 * the getters compare that id with the mount asked for. The controller's generation number is
 * compared after waits in the load, so that a reply for an older connection is dropped.
 */
#include "app/page_controller/stream_library/stream_library_home.h"

#include "app/database_controller/database_controller_stream_library_operations.h"
#include "app/page_controller/stream_library/stream_book_controller.h"
#include "app/service/cloud/opds_service.h"
#include "platform/tarvo_error.h"

#include <QPointer>
#include <QRandomGenerator>

#include <algorithm>

StreamLibraryHome::StreamLibraryHome(StreamBookController& owner, QObject* parent) : QObject(parent), owner_(owner) {}

// No signal goes out from here, so a view learns of the emptied lists only from a later load or
// its own redraw.
void StreamLibraryHome::reset()
{
    recent_.clear();
    recentlyAdded_.clear();
}

QCoro::Task<> StreamLibraryHome::loadRecentBooks(bool refreshSortOrder)
{
    // The object can be destroyed during a wait. The guarded pointer becomes null then, and
    // movedOn tests it before it touches the controller.
    QPointer<StreamLibraryHome> self(this);
    StreamBookController& owner = owner_;
    const int generation = owner.generation();
    const std::optional<qint64> mountId = owner.mount() ? owner.mount()->numericId() : std::nullopt;
    // Without a numeric id there is nothing to query by, and the list shown so far stays as it is.
    if (!mountId) {
        co_return;
    }
    const auto movedOn = [&]() { return !self || generation != owner.generation(); };
    const SqlRows rows = co_await DatabaseControllerStreamLibraryOperations::queryRecentStreamBooks(*mountId);
    if (movedOn()) {
        co_return;
    }
    QList<StreamBook> recent;
    QStringList keys;
    for (const SqlRow& row : rows) {
        recent.append(StreamBook::fromMap(row));
        keys.append(recent.back().uniqueId);
    }
    // The sort compares the keys made by lastTimeKey, not the stored text. Books with equal keys
    // keep the order the query gave them.
    std::stable_sort(recent.begin(), recent.end(), [](const StreamBook& a, const StreamBook& b) {
        return StreamBookController::lastTimeKey(a.lastTime) > StreamBookController::lastTimeKey(b.lastTime);
    });
    recent_ = recent;
    for (const StreamBook& book : recent) {
        owner.library().putRow(book);
    }
    bool resorted = false;
    if (refreshSortOrder) {
        const StreamFolderSortSettings::State state = co_await owner.listing().folderSortSettings().read();
        if (movedOn()) {
            co_return;
        }
        if (state.method == QLatin1String("readTime")) {
            co_await owner.listing().applySortSettings();
            resorted = true;
        }
    }
    if (movedOn()) {
        co_return;
    }
    emit recentBooksChanged();
    // applySortSettings has already dealt with the listing when the rows were sorted again; only
    // otherwise are the single rows reported.
    if (!resorted) {
        owner.listing().notifyRowsChanged(keys);
    }
    // The covers still missing are asked for; the queue fetches only the cover of a ready row.
    static const QStringList textTypes{"txt", "md", "markdown"};
    // The loop runs over the local list, so a reload or removal that changes recent_ during a wait
    // does not disturb it.
    for (const StreamBook& book : recent) {
        if (StreamBookController::isImageFolderComicBook(book) || textTypes.contains(book.type.toLower()) ||
            owner.getCoverPath(book.uniqueId)) {
            continue;
        }
        owner.missingCovers_.insert(book.uniqueId);
        CloudFileInfo entry;
        entry.name = book.name + QLatin1Char('.') + book.type;
        entry.path = book.remotePath;
        // A stored size below 1 is passed on as 0.
        entry.size = book.fileSize >= 1 ? book.fileSize : 0;
        if (const std::shared_ptr<CloudInterface> connector = owner.connector()) {
            try {
                const QString built = entry.name;
                entry = co_await connector->getFileInfo(book.remotePath);
                // A server answer without a name (a bare size and time) keeps the row's:
                // the scan takes the book's name and type from it.
                if (dynamic_cast<OpdsService*>(connector.get()) || entry.name.isEmpty()) {
                    entry.name = built;
                }
                if (entry.path.isEmpty()) {
                    entry.path = book.remotePath;
                }
            } catch (const std::exception&) {
                // the built entry stands in (also when the server has none)
            }
            if (movedOn()) {
                co_return;
            }
        }
        owner.requestMetadataLoad(book.uniqueId, entry, *owner.mount());
    }
}

QCoro::Task<> StreamLibraryHome::deleteRecentBook(StreamBook book)
{
    QPointer<StreamLibraryHome> self(this);
    QVariantMap fields{{QStringLiteral("lastTime"), QStringLiteral("000000")}};
    if (book.streamBookId) {
        co_await owner_.library().updateStreamBook(*book.streamBookId, fields);
    }
    if (!self) {
        co_return;
    }
    // The cached row gets the same field as the database row, and the reload then reads the list
    // and the reading-time order afresh.
    owner_.library().refreshCachedBookField(book.uniqueId, fields);
    co_await loadRecentBooks(true);
}

void StreamLibraryHome::replaceRecentBook(const StreamBook& row)
{
    bool replaced = false;
    for (StreamBook& recent : recent_) {
        if (recent.uniqueId == row.uniqueId) {
            recent = row;
            replaced = true;
        }
    }
    if (replaced) {
        emit recentBooksChanged();
    }
}

// The signal is sent only when something was removed, so unknown keys cause no redraw.
void StreamLibraryHome::forgetRecentBooks(const QSet<QString>& keys)
{
    if (recent_.removeIf([&](const StreamBook& b) { return keys.contains(b.uniqueId); }) > 0) {
        emit recentBooksChanged();
    }
}

bool StreamLibraryHome::listsOfShownMount() const
{
    const std::optional<CloudMount>& mount = owner_.mount();
    // Two empty optionals compare equal, so the middle test is needed: without it, a mount with no
    // numeric id would match lists that were never set.
    return mount && listsMountId_ && mount->numericId() == listsMountId_;
}

QList<CloudFileInfo> StreamLibraryHome::filesFor(HomeLibrarySection section) const
{
    switch (section) {
    case HomeLibrarySection::books:
        return owner_.listing().entries();
    case HomeLibrarySection::randomRecommendations:
        return listsOfShownMount() ? recommendations_ : QList<CloudFileInfo>();
    case HomeLibrarySection::recentlyAdded:
        return listsOfShownMount() ? recentlyAdded_ : QList<CloudFileInfo>();
    case HomeLibrarySection::readingLists:
    case HomeLibrarySection::series:
        break;
    }
    throw ArgumentError(QStringLiteral("section: Not a book section"));
}

// An unset list id never equals a number, so nothing is returned before the first setLists.
QList<CloudFileInfo> StreamLibraryHome::shownRecommendations(qint64 mountId) const
{
    return listsMountId_ == mountId ? recommendations_ : QList<CloudFileInfo>();
}

void StreamLibraryHome::setLists(qint64 mountId, QList<CloudFileInfo> recentlyAdded, QList<CloudFileInfo> randomRecommendations)
{
    listsMountId_ = mountId;
    recentlyAdded_ = std::move(recentlyAdded);
    recommendations_ = std::move(randomRecommendations);
    ++listsGeneration_;
    emit listsChanged();
}

void StreamLibraryHome::shuffleRecommendations()
{
    // With fewer than two books no other order exists, and first() must not be called on an empty
    // list.
    if (!listsOfShownMount() || recommendations_.size() < 2) {
        return;
    }
    const QString firstBefore = recommendations_.first().path;
    std::shuffle(recommendations_.begin(), recommendations_.end(), *QRandomGenerator::global());
    // The same book is never first twice in a row.
    if (recommendations_.first().path == firstBefore) {
        // If A, B, C is shuffled to A, C, B, the first book moves to the end and C, B, A is shown.
        recommendations_.append(recommendations_.takeFirst());
    }
    ++listsGeneration_;
    emit listsChanged();
}
