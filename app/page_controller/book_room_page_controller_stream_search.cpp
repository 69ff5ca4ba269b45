// The library search while a mount is selected: the mount's stored books and folders,
// or a catalogue server's own search.
#include "app/page_controller/book_room_page_controller.h"

#include "app/database_controller/database_controller_stream_library_operations.h"
#include "app/page_controller/stream_library/stream_book_controller.h"
#include "app/service/archive/natural_sort.h"
#include "platform/controller_registry.h"

#include <QFileInfo>
#include <QPointer>

#include <algorithm>

namespace detail {

// Judges by the text after the last dot alone, ignoring case: "Saga.CBZ" passes, while
// "Saga.cbz.part" is judged as "part" and dropped, as is a name without a dot.
bool streamSearchListsBook(const QString& name)
{
    static const QStringList extensions = {"epub", "mobi", "azw", "azw2", "azw3", "azw4", "cbz", "zip",
                                           "7z",   "cb7",  "rar", "cbr",  "pdf",  "txt",  "md",   "markdown"};
    return extensions.contains(QFileInfo(name).suffix().toLower());
}

QString streamSearchFolderName(const QString& folder)
{
    // The trailing slash has to go first, or the last segment would be the empty text after it:
    // "/Comics/Saga/" gives "Saga". The root "/" gives an empty name.
    QString path = folder;
    if (path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }
    return path.section(QLatin1Char('/'), -1);
}

// Folders by the pinyin order of their last segment, ties by the whole path.
void sortStreamSearchFolders(QStringList& folders)
{
    NaturalSort::stableSortByPinyinKeys(folders, &streamSearchFolderName,
                                        [](const NaturalSort::PinyinKey& nameA, const NaturalSort::PinyinKey& nameB,
                                           const QString& a, const QString& b) {
                                            const int byName = NaturalSort::compareKeys(nameA, nameB);
                                            return byName != 0 ? byName : NaturalSort::compare(a, b);
                                        });
}

} // namespace detail

void BookRoomPageController::resetSearchState()
{
    ++searchGeneration_;
    searchKeyword_.clear();
    streamResults_ = {};
    // Comes after the clearing, so a slot that runs directly on it reads an empty keyword and
    // empty results.
    emit searchResultsChanged();
}

// The entries of books and files pair up by index on both routes below. The arguments are taken by
// value because the coroutine still needs them after it has been suspended.
QCoro::Task<BookRoomPageController::StreamSearchResults> BookRoomPageController::searchMount(CloudMount mount, QString keyword)
{
    using StreamOps = DatabaseControllerStreamLibraryOperations;
    StreamSearchResults out;
    // Held weakly because the controller may be destroyed during the database waits; it is tested
    // again before the open listing is read.
    QPointer<StreamBookController> stream = ControllerRegistry::instance().tryFind<StreamBookController>();
    // One generic lambda serves catalogue entries and stored books alike. The sort is stable, so
    // equal names keep the order in which they were found.
    const auto sortByName = [](auto& items) {
        NaturalSort::stableSortByPinyinKeys(items, [](const auto& item) { return item.name; },
                                            [](const NaturalSort::PinyinKey& a, const NaturalSort::PinyinKey& b, const auto&,
                                               const auto&) { return NaturalSort::compareKeys(a, b); });
    };
    if (!StreamBookController::isFileTreeType(mount.type)) {
        QList<CloudFileInfo> entries;
        if (stream) {
            try {
                entries = co_await stream->searchCatalogue(keyword);
            } catch (const std::exception&) {
                entries.clear(); // a failed server search finds nothing
            }
        }
        QList<CloudFileInfo> files;
        for (const CloudFileInfo& entry : entries) {
            // A catalogue lists its series as folders that carry a series title.
            if (entry.isFolder && !entry.seriesTitle.isEmpty()) {
                // A series is kept as the whole entry, a plain folder below only as its path.
                out.serverSeries.append(entry);
            } else if (entry.isFolder) {
                out.folders.append(entry.path);
            } else if (detail::streamSearchListsBook(entry.name)) {
                files.append(entry);
            }
        }
        sortByName(out.serverSeries);
        // Must happen before the loop that builds the books: sorting one of the two lists
        // afterwards would break their pairing by index.
        sortByName(files);
        detail::sortStreamSearchFolders(out.folders);
        for (const CloudFileInfo& file : files) {
            StreamBook book = StreamBookController::createPlaceholderStreamBook(
                file, StreamBook::generateUniqueId(mount.identityUrl(), file.path, mount.identityAccount()));
            out.books.append(book);
            out.files.append(file);
        }
        co_return out;
    }
    bool numbered = false;
    // The flag tells a real number from a failed conversion, which also yields 0. An id such as
    // "abc" ends the search with empty results.
    const qint64 mountId = mount.id.toLongLong(&numbered);
    if (!numbered) {
        co_return out;
    }
    QCoro::Task<SqlRows> booksFound = StreamOps::searchStreamBooks(mountId, keyword);
    const SqlRows rows = co_await std::move(booksFound);
    for (const QVariantMap& row : rows) {
        out.books.append(StreamBook::fromMap(row));
    }
    sortByName(out.books);
    for (const StreamBook& book : std::as_const(out.books)) {
        CloudFileInfo file;
        // Puts a file name back together from the stored parts: name "Saga 1" and type "cbz" give
        // "Saga 1.cbz".
        file.name = book.name + QLatin1Char('.') + book.type;
        file.path = book.remotePath;
        file.size = book.fileSize;
        out.files.append(file);
    }
    if (!mount.flatMode) {
        QCoro::Task<QStringList> foldersFound = StreamOps::searchStreamFolders(mountId, keyword);
        out.folders = co_await std::move(foldersFound);
        // The folders of the open listing count too, stored books or not.
        const QString needle = keyword.toLower();
        // The listing belongs to whatever mount is open now, which may have changed during the
        // waits above, so it counts only when the ids agree.
        if (stream && stream->mount() && stream->mount()->id == mount.id) {
            for (const CloudFileInfo& entry : stream->listing().entries()) {
                if (!entry.isFolder) {
                    continue;
                }
                QString path = entry.path;
                // The duplicate test below compares whole strings, so the path first gets a slash
                // at both ends: "Comics/Saga" becomes "/Comics/Saga/".
                if (!path.startsWith(QLatin1Char('/'))) {
                    path.prepend(QLatin1Char('/'));
                }
                if (!path.endsWith(QLatin1Char('/'))) {
                    path.append(QLatin1Char('/'));
                }
                // Either name may match, since the shown name of an entry can differ from the last
                // segment of its path.
                const bool matches = entry.name.toLower().contains(needle) ||
                                     detail::streamSearchFolderName(path).toLower().contains(needle);
                if (matches && !out.folders.contains(path)) {
                    out.folders.append(path);
                }
            }
        }
        // Sorted only after the merge, so that stored folders and those of the listing form one
        // order.
        detail::sortStreamSearchFolders(out.folders);
    }
    co_return out;
}
