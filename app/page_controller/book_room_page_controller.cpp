/*
 * Keeps the library's lists for the views: loose books, series, recently read books, random
 * recommendations and search results. A listing reads the book rows once, sorts and picks inside a
 * LibraryListing, applies privacy and filters, and then replaces the member lists without a wait
 * in between, so that a view does not meet half of a new listing. Changes such as privacy or read
 * status go to the database first and reach the lists through a new getBookList. The longer
 * coroutines hold a QPointer to the controller and test it after waits before they touch its
 * lists. Searches are numbered, so a slow older one cannot replace the results of a newer one.
 */
#include "app/page_controller/book_room_page_controller.h"

#include "app/database_controller/database_controller.h"
#include "app/database_controller/database_controller_local_library_operations.h"
#include "app/database_controller/database_controller_reading_log_operations.h"
#include "app/database_controller/sqlite_transaction.h"
#include "app/database_controller/sub_series_operations.h"
#include "app/generated/l10n.h"
#include "app/service/main_controller.h"
#include "app/page_controller/cloud_mount_controller.h"
#include "app/service/archive/pool_task.h"
#include "app/service/comic_image_decoder_service.h"
#include "app/page_controller/initial_data_load.h"
#include "app/service/home_recommendations.h"
#include "app/page_controller/reader_speech_session_controller.h"
#include "app/database_controller/reading_list_operations.h"
#include "app/service/recent_reading_order.h"
#include "app/service/shown_task.h"
#include "app/service/sort_data.h"
#include "app/service/theme_color_service.h"
#include "platform/app_paths.h"
#include "platform/controller_registry.h"
#include "platform/diagnostics.h"
#include "platform/file_system_error.h"
#include "platform/tarvo_error.h"
#include "reader_core/src/document/markup_tree_reader.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPointer>
#include <QRegularExpression>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <filesystem>
#include <limits>

using Ops = DatabaseControllerLocalLibraryOperations;

namespace {

// The stored spelling, compared with case. It also decides how a book lies on disk: a comic is a
// folder, the other types are single files.
const QString comicType = QStringLiteral("Comic");

// Rows that convert, with their books; the others are logged and left out.
struct UsableRows {
    // rows[i] and books[i] describe the same book, as both are appended together.
    QList<QVariantMap> rows;
    QList<Book> books;
};

// One damaged row costs only itself and not the whole listing. Only TarvoError is caught; any
// other exception passes to the caller.
UsableRows usableRows(const QList<QVariantMap>& rows, const char* listing)
{
    UsableRows usable;
    usable.rows.reserve(rows.size());
    usable.books.reserve(rows.size());
    for (const QVariantMap& row : rows) {
        try {
            Book book = Book::fromMap(row);
            // The value is not used: should timeKey refuse the time with a TarvoError, the row is
            // skipped here instead of failing a later sort. It comes before both appends, which
            // keeps the two lists level.
            RecentReadingOrder::timeKey(book.lastTime);
            usable.rows.append(row);
            usable.books.append(std::move(book));
        } catch (const TarvoError& error) {
            debugLog(QStringLiteral("library"), QStringLiteral("Skipped book row %1 of %2: %3")
                                                    .arg(row.value(QStringLiteral("book_id")).toString(),
                                                         QLatin1String(listing), error.message()));
        }
    }
    return usable;
}

QList<Book> booksOf(const QList<QVariantMap>& rows, const char* listing)
{
    return usableRows(rows, listing).books;
}

// The book of one table row, none when the row does not convert (logged).
std::optional<Book> usableBook(const SqlTable& table, const Book::TableColumns& columns, qsizetype row,
                               const char* listing)
{
    // The same two checks as in usableRows, so a row that one listing skips is skipped by the
    // other too.
    try {
        Book book = Book::fromTableRow(table, row, columns);
        RecentReadingOrder::timeKey(book.lastTime);
        return book;
    } catch (const TarvoError& error) {
        debugLog(QStringLiteral("library"),
                 QStringLiteral("Skipped book row %1 of %2: %3")
                     .arg(table.value(row, Book::columnName(Book::bookIdColumn)).toString(), QLatin1String(listing),
                          error.message()));
    }
    return std::nullopt;
}

// The listed rows of the library as books, each made on the database thread as its row is
// stepped: no table of every row's values comes between (at ten thousand books that is
// megabytes of fresh memory, and on some machines its page faults cost more than the
// books). The count, read in the same transaction, sizes the list once.
QCoro::Task<void> readListedBooks(SqliteTransaction& transaction, std::shared_ptr<QList<Book>> books)
{
    const SqlRows counted =
        co_await transaction.rawQuery(QStringLiteral("SELECT count(*) AS listed FROM Books WHERE state = 'default'"));
    // Only a reservation: rows that do not convert are counted as well, so the list can end up
    // shorter.
    books->reserve(counted.isEmpty() ? 0 : counted.front().value(QStringLiteral("listed")).toLongLong());
    std::function<void(const SqlTable&)> read = [books, columns = std::optional<Book::TableColumns>()](
                                                   const SqlTable& row) mutable {
        // The places of the columns are worked out from the first row and kept in the mutable
        // lambda, since all rows of one query have the same columns.
        if (!columns) {
            columns.emplace(row);
        }
        // Each call brings a table with just the row being stepped, hence row 0.
        if (std::optional<Book> book = usableBook(row, *columns, 0, "the library")) {
            books->append(*std::move(book));
        }
    };
    co_await transaction.readRows(QStringLiteral("SELECT * FROM \"Books\" WHERE state = 'default'"), QVariantList(),
                                  std::move(read));
}

QCoro::Task<QList<Book>> listedBooks()
{
    auto db = co_await DatabaseController::instance().database();
    // Shared with the callbacks that fill it on the database thread, so the list lives as long as
    // they can reach it.
    auto books = std::make_shared<QList<Book>>();
    // Named, not a temporary of the co_await: g++ 12 destroys such a temporary twice.
    std::function<QCoro::Task<void>(SqliteTransaction&)> body = [books](SqliteTransaction& transaction) {
        return readListedBooks(transaction, books);
    };
    // Deferred because both statements only read: SQLite then takes no write lock for them.
    co_await db->transaction<void>(std::move(body), TransactionMode::deferred);
    // Moved by hand, since *books is not a local variable. Without the move the list would stay
    // shared with the pointer, and the next change could copy every book.
    co_return std::move(*books);
}

// The whole library read once: each usable row made a Book once, with the loose books
// (outside any series) and the opened ones taken from it as the listing's own queries
// would give them, in the same order. Sorting and choosing read the books' own fields by
// place; only the opened books get a small row map, for the recent order. A library of
// ten thousand books starts in a fraction of the time and memory.
struct LibraryListing {
    QList<Book> books;
    QList<qsizetype> loose; // places in books
    // Small rows for the opened books only. getBookList sorts them in place to get the recent
    // order.
    QList<QVariantMap> read;
    QHash<qint64, qsizetype> at; // book id, its place in books

    // Goes over the books once and records places without moving a book, so loose and at hold
    // until takeLooseBooks changes the order.
    explicit LibraryListing(QList<Book> listed) : books(std::move(listed))
    {
        // Static, so each key is built once and its text is shared by all the rows.
        static const QString author = QStringLiteral("author");
        static const QString bookId = QStringLiteral("book_id");
        static const QString lastTime = QStringLiteral("lastTime");
        static const QString name = QStringLiteral("name");
        static const QString seriesId = QStringLiteral("seriesId");
        static const QString seriesLevel = QStringLiteral("seriesLevel");
        at.reserve(books.size());
        for (qsizetype place = 0; place < books.size(); ++place) {
            const Book& book = books[place];
            // The series id is text, and the word "null" marks a book outside any series.
            if (book.seriesId == QLatin1String("null")) {
                loose.append(place);
            }
            // "000000" marks a book that does not belong in the recent list; deleteRecentReadBook
            // writes that value.
            if (book.lastTime != QLatin1String("000000")) {
                QVariantMap row; // in key order, so each insert lands at the end
                // A new key has to go in at its sorted place among these inserts. A wrong hint
                // would still give the right map, but lose the cheap insertion.
                row.insert(row.cend(), author, book.author);
                row.insert(row.cend(), bookId, book.bookId);
                row.insert(row.cend(), lastTime, book.lastTime);
                row.insert(row.cend(), name, book.name);
                row.insert(row.cend(), seriesId, book.seriesId);
                row.insert(row.cend(), seriesLevel, book.seriesLevel);
                read.append(std::move(row));
            }
            at.insert(book.bookId, place);
        }
    }

    // What a row map of a book in the listing would hold under a key: a book read by place.
    QVariant value(qsizetype place, const QString& key) const
    {
        const Book& book = books[place];
        if (key == QLatin1String("book_id")) {
            return book.bookId;
        }
        if (key == QLatin1String("name")) {
            return book.name;
        }
        if (key == QLatin1String("author")) {
            return book.author;
        }
        if (key == QLatin1String("lastTime")) {
            return book.lastTime;
        }
        if (key == QLatin1String("seriesId")) {
            return book.seriesId;
        }
        if (key == QLatin1String("seriesLevel")) {
            return book.seriesLevel;
        }
        // An invalid QVariant, just as QVariantMap::value answers for a key it does not hold. A
        // sort that needs another column needs a branch above.
        return {};
    }
    // The same for the place-th loose book.
    std::function<QVariant(qsizetype, const QString&)> looseValues() const
    {
        // row counts the loose books, not all books: with loose = {0, 3}, row 1 reads books[3].
        // The function points at this listing and must not outlive it.
        return [this](qsizetype row, const QString& key) { return value(loose[row], key); };
    }
    // Puts the loose books in the order of `order` (places in `loose`).
    void reorderLoose(const QList<qsizetype>& order)
    {
        // Each entry of order names an old place in loose: {0, 3, 5} with the order {2, 0, 1}
        // becomes {5, 0, 3}.
        QList<qsizetype> sorted;
        sorted.reserve(order.size());
        for (const qsizetype index : order) {
            sorted.append(loose[index]);
        }
        loose = std::move(sorted);
    }
    QList<qint64> looseIds() const
    {
        // One id per loose book at the same place, so an order worked out over these ids can go
        // straight to reorderLoose.
        QList<qint64> ids;
        ids.reserve(loose.size());
        for (const qsizetype place : loose) {
            ids.append(books[place].bookId);
        }
        return ids;
    }

    // The books of rows taken from this listing, in their order.
    QList<Book> booksOf(const QList<QVariantMap>& rows) const
    {
        QList<Book> out;
        out.reserve(rows.size());
        for (const QVariantMap& row : rows) {
            // An id that is not in the listing would get place 0, the default of value(), and so
            // another book. That is why only rows made from this listing may come in.
            out.append(books[at.value(row.value(QStringLiteral("book_id")).toLongLong())]);
        }
        return out;
    }
    // The loose books in their order, for the listing's last use: the list of books is
    // reordered in place and cut, not copied, since a second list of ten thousand books
    // is fresh memory, and on some machines its page faults cost more than the books.
    QList<Book> takeLooseBooks()
    {
        // The places stop being true once books move, so the index goes first. After this call the
        // listing must not be read again.
        at.clear();
        const qsizetype kept = loose.size();
        // Where each book goes: the loose ones first, in order, then the rest.
        std::vector<qsizetype> from;
        // With five books and loose = {3, 1}, from becomes {3, 1, 0, 2, 4}: the first two places
        // are the result, and the rest is cut off at the end.
        from.reserve(size_t(books.size()));
        std::vector<bool> taken(size_t(books.size()), false);
        for (const qsizetype place : loose) {
            from.push_back(place);
            taken[size_t(place)] = true;
        }
        for (qsizetype place = 0; place < books.size(); ++place) {
            if (!taken[size_t(place)]) {
                from.push_back(place);
            }
        }
        // Follows each cycle of the permutation once: place i takes the book at from[i].
        Book* data = books.data();
        std::vector<bool> done(from.size(), false);
        for (size_t start = 0; start < from.size(); ++start) {
            // A place that keeps its own book is a cycle of one and needs no move.
            if (done[start] || from[start] == qsizetype(start)) {
                done[start] = true;
                continue;
            }
            // With from = {3, 1, 0, 2, 4}, book 0 is held, place 0 takes book 3, place 3 takes
            // book 2, and place 2 gets the held book. One spare Book is enough for a cycle of any
            // length.
            Book held = std::move(data[start]);
            size_t hole = start;
            while (size_t(from[hole]) != start) {
                data[hole] = std::move(data[from[hole]]);
                done[hole] = true;
                hole = size_t(from[hole]);
            }
            data[hole] = std::move(held);
            done[hole] = true;
        }
        books.resize(kept);
        loose.clear();
        // books is a member, so a plain return would hand out a shared copy instead of moving the
        // list.
        return std::move(books);
    }
};

// Every loose book and the first of each series, shuffled, by id: the books are shared
// with the listed ones, and only those the listed books will not hold (the first of each
// series, books privacy or a filter leaves out) are kept as copies of their own.
struct ShuffledRecommendations {
    // In shuffled order, which setRecommendations keeps.
    QList<qint64> ids;
    // Looked up by setRecommendations for the ids it does not find in bookList_.
    QHash<qint64, Book> others;

    // Takes the books `drop` picks out of `books`, keeping them here.
    template <typename Drop>
    void dropFrom(QList<Book>& books, Drop drop)
    {
        // The predicate also does the saving: a book is stored in others just before removeIf
        // drops it from the list.
        books.removeIf([this, &drop](const Book& book) {
            if (!drop(book)) {
                return false;
            }
            others.insert(book.bookId, book);
            return true;
        });
    }
    // Keeps the books of `before` that `after` left out.
    void keepLeftOut(const QList<Book>& before, const QList<Book>& after)
    {
        // With the kept ids in a set, two long lists are compared in one pass over each instead of
        // a search per book.
        QSet<qint64> kept;
        kept.reserve(after.size());
        for (const Book& book : after) {
            kept.insert(book.bookId);
        }
        for (const Book& book : before) {
            if (!kept.contains(book.bookId)) {
                others.insert(book.bookId, book);
            }
        }
    }
};

// Has to run before takeLooseBooks: it reads the books by place, and that call moves them and cuts
// the list.
ShuffledRecommendations shuffledRecommendations(const LibraryListing& listing, QRandomGenerator& random)
{
    QList<qsizetype> places = selectHomeRecommendationPlaces(
        listing.books.size(), [&listing](qsizetype row, const QString& key) { return listing.value(row, key); },
        QStringLiteral("book_id"), QStringLiteral("seriesId"));
    std::shuffle(places.begin(), places.end(), random);
    ShuffledRecommendations picked;
    picked.ids.reserve(places.size());
    for (const qsizetype place : places) {
        const Book& book = listing.books[place];
        picked.ids.append(book.bookId);
        // A book inside a series is not among the loose books, so it could not be found in the
        // list later; its copy is stored now.
        if (book.seriesId != QLatin1String("null")) {
            picked.others.insert(book.bookId, book);
        }
    }
    return picked;
}

// Can be null. passesPrivacy then lets everything through, and the progress displays are left out.
MainController* mainController()
{
    return ControllerRegistry::instance().tryFind<MainController>();
}

bool seriesIsPrivate(const QVariantMap& row)
{
    // A missing or null value converts to 0, so such a series counts as public.
    return row.value(QStringLiteral("isPrivate")).toLongLong() == 1;
}

// Lenient deletion tries and ignores failures; strict deletion removes what exists and
// stops at the first thing that will not go.
void removePath(const QString& path, bool isFolder, bool strict)
{
    const QFileInfo info(path);
    // exists() follows links, so a link whose target is gone reports false. Asking isSymLink as
    // well lets such a link be removed too.
    if (!info.exists() && !info.isSymLink()) {
        return;
    }
    bool removed = false;
    // A link to a folder is removed as a link through QFile::remove, so the folder it points to
    // keeps its contents.
    if (isFolder && info.isDir() && !info.isSymLink()) {
        removed = QDir(path).removeRecursively();
    } else {
        removed = QFile::remove(path);
    }
    if (!removed && strict) {
        throw FileSystemError(QStringLiteral("Cannot delete"), path);
    }
}

// Whether removePath can take `path` away: checked before a strict deletion drops the row.
void checkRemovable(const QString& path, bool isFolder)
{
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink()) {
        return;
    }
    // removePath would give a real folder to QFile::remove when no folder was expected, and that
    // call fails for folders.
    const bool wrongKind = !info.isSymLink() && info.isDir() && !isFolder;
    // On POSIX systems, taking an entry away needs write permission on the folder that holds it,
    // not on the file itself.
    if (wrongKind || !QFileInfo(info.absolutePath()).isWritable()) {
        throw FileSystemError(QStringLiteral("Cannot delete"), path);
    }
}

// Decoding is bounded by the image reader's own allocation limit.
QByteArray encodeJpeg(const QByteArray& bytes)
{
    // An empty result stands for failure, which setBookCover turns into a FormatError. QImage can
    // be used off the UI thread, so this may run on a pool thread.
    QImage image;
    if (!image.loadFromData(bytes) || image.isNull()) {
        return {};
    }
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    // JPEG has no alpha channel, so the picture is brought to plain RGB first. 90 is the quality
    // on Qt's scale from 0 to 100.
    if (!image.convertToFormat(QImage::Format_RGB32).save(&buffer, "JPG", 90)) {
        return {};
    }
    return jpeg;
}

void writeFlushed(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // A full disk can take fewer bytes than asked, so the count is compared. flush brings out an
    // error that the buffer would otherwise hide until the file closes.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size() || !file.flush()) {
        throw FileSystemError(QStringLiteral("Cannot write file"), path, file.errorString());
    }
}

} // namespace

// The first getBookList is handed to startInitialLoad here, so the lists can still be empty when
// the constructor returns.
BookRoomPageController::BookRoomPageController(QObject* parent)
    : QObject(parent), initialDataReady_(startInitialLoad(this, [this]() { return getBookList(); }))
{
}

// With privacy on, the two sides exclude each other: in privacy mode only private items pass,
// outside it only public ones. With privacy off, or without a main controller, everything passes.
bool BookRoomPageController::passesPrivacy(bool isPrivate) const
{
    const MainController* main = mainController();
    if (!main || !main->privacyEnabled()) {
        return true;
    }
    return isPrivate == main->privacyModeActive();
}

// ---- listing ------------------------------------------------------------------------

QCoro::Task<> BookRoomPageController::getBookList()
{
    // Rebuilds all the library lists. The work is done on local values first; the pointer tells
    // after the waits whether there is still a controller to give them to.
    QPointer<BookRoomPageController> self(this);
    ReadingListOperations::notifyChanged();
    const QString documents = AppPaths::documentsDir();
    LibraryListing listing(co_await listedBooks());
    QList<QVariantMap> series = co_await Ops::queryAllSeries();
    // One order for up to three sorts: the recent rows and, with the method "readTime", the loose
    // books and the series as well.
    const RecentReadingOrder order(listing.read);
    order.sortBooks(listing.read);
    // Taken now, because takeLooseBooks later moves the books and drops the index from ids to
    // places.
    const QList<Book> recent = listing.booksOf(listing.read);

    const QString method = co_await librarySetting(QStringLiteral("sortMethod"), QStringLiteral("time"));
    const bool ascending = co_await librarySetting(QStringLiteral("sortAscending"), QStringLiteral("true")) == QLatin1String("true");
    // "readTime" follows the last opening. Other methods go to the general sort, which works on
    // places for the books and on the rows themselves for the series.
    if (method == QLatin1String("readTime")) {
        listing.reorderLoose(order.bookOrder(listing.looseIds(), ascending));
        order.sortSeries(series, ascending);
    } else {
        listing.reorderLoose(sortDataOrder(listing.loose.size(), listing.looseValues(), QStringLiteral("name"),
                                           QStringLiteral("author"), QStringLiteral("lastTime"), method, ascending));
        applySortData(series, QStringLiteral("series_name"), std::nullopt, std::nullopt, method, ascending);
    }
    if (!self) {
        co_return;
    }
    // Picked before privacy and filters apply. booksForHomeSection tests privacy again as it reads
    // the recommendations, so hidden books can stay among them.
    ShuffledRecommendations recommendations = shuffledRecommendations(listing, random_);
    QList<Book> books = listing.takeLooseBooks();

    const auto hidden = [this](const Book& book) { return !passesPrivacy(book.isPrivate); };
    recommendations.dropFrom(books, hidden);
    QList<Book> recentShown = recent;
    recentShown.removeIf(hidden);
    series.removeIf([this](const QVariantMap& row) { return !passesPrivacy(seriesIsPrivate(row)); });
    if (hasActiveFilter()) {
        // QList shares its data, so this costs little until applyBookFilter changes its own list.
        const QList<Book> unfiltered = books;
        books = co_await applyBookFilter(std::move(books), series);
        if (!self) {
            co_return;
        }
        recommendations.keepLeftOut(unfiltered, books);
    }
    // From here to the end there is no wait, so the lists change together, and changed() goes out
    // once they agree.
    appPath_ = documents;
    // A file that came back (put back by hand, downloaded) reads again; only these few are looked at.
    for (auto it = missingFiles_.begin(); it != missingFiles_.end();) {
        // erase returns the entry after the removed one, so the loop must not step on by itself as
        // well.
        it = QFileInfo::exists(it.value()) ? missingFiles_.erase(it) : std::next(it);
    }
    bookList_ = std::move(books);
    seriesList_ = std::move(series);
    recentReadBooks_ = std::move(recentShown);
    // Has to follow the assignment of bookList_, since most of what it stores are places in that
    // list.
    setRecommendations(recommendations.ids, recommendations.others);
    generateRecentWidgetList();
}

namespace {

// The places in the list of the files that are not there; one look each, on a worker.
QList<qsizetype> absentFiles(const QStringList& paths)
{
    // Uses nothing but its argument, so it can run on a worker while the controller changes or
    // goes away.
    QList<qsizetype> absent;
    for (qsizetype i = 0; i < paths.size(); ++i) {
        if (!QFileInfo::exists(paths[i])) {
            absent.append(i);
        }
    }
    return absent;
}

} // namespace

// Compares the rows with the disk. A synced book without its file has its row set to remote, while
// any other book without a file keeps its row and is noted in missingFiles_, which
// bookFileMissing's callers rely on before opening.
QCoro::Task<> BookRoomPageController::repairMissingBookFiles()
{
    QPointer<BookRoomPageController> self(this);
    const QString documents = AppPaths::documentsDir();
    const SqlTable rows = co_await Ops::queryAllBookFiles();
    QList<qint64> ids;
    QStringList paths;
    QSet<qint64> synced;
    for (qsizetype r = 0; r < rows.rowCount(); ++r) {
        // The columns are read by place: 0 is the id, 1 the type and 2 the sync status.
        const qint64 id = rows.value(r, 0).toLongLong();
        const QString status = rows.value(r, 2).toString();
        // A remote book is not expected to have a local file, so its absence says nothing.
        if (id <= 0 || status == QLatin1String("remote")) {
            continue;
        }
        const std::optional<QString> path = bookFilePath(documents, id, rows.value(r, 1).toString());
        // A type without a known path cannot be looked for, so it is not reported as missing
        // either.
        if (!path) {
            continue;
        }
        // ids and paths grow together, so a place reported by absentFiles names the same book in
        // both lists.
        ids.append(id);
        paths.append(*path);
        if (status == QLatin1String("both")) {
            synced.insert(id);
        }
    }
    // One disk lookup per book adds up in a large library, so the lookups leave the UI thread
    // free.
    const QList<qsizetype> absent = co_await runOnPool(&absentFiles, paths);
    if (!self || absent.isEmpty()) {
        co_return;
    }
    for (const qsizetype i : absent) {
        const qint64 id = ids[i];
        if (!synced.contains(id)) {
            // Kept in memory only, with the path, so the next listing can test it again and drop
            // the note.
            missingFiles_.insert(id, paths[i]);
            continue;
        }
        // The sync backend still has it: the book downloads again when it is opened.
        const QVariantMap remote{{QStringLiteral("syncStatus"), QStringLiteral("remote")}};
        co_await Ops::updateData(id, remote);
        if (!self) {
            co_return;
        }
    }
    debugLog(QStringLiteral("library"), QStringLiteral("%1 books have no file").arg(absent.size()));
    // Brings the changed sync states into the lists.
    co_await getBookList();
}

// The short form of getBookList: loose books and recommendations are renewed, while the series and
// the recent books keep the state of the last full listing.
QCoro::Task<> BookRoomPageController::refreshBookList()
{
    QPointer<BookRoomPageController> self(this);
    LibraryListing listing(co_await listedBooks());
    // The library's "sortMethod" and "sortAscending", as sortData reads them.
    const QString method = co_await librarySetting(QStringLiteral("sortMethod"), QStringLiteral("time"));
    const bool ascending = co_await librarySetting(QStringLiteral("sortAscending"), QStringLiteral("true")) == QLatin1String("true");
    listing.reorderLoose(sortDataOrder(listing.loose.size(), listing.looseValues(), QStringLiteral("name"),
                                       QStringLiteral("author"), QStringLiteral("lastTime"), method, ascending));
    if (!self) {
        co_return;
    }
    ShuffledRecommendations recommendations = shuffledRecommendations(listing, random_);
    QList<Book> books = listing.takeLooseBooks();
    recommendations.dropFrom(books, [this](const Book& book) { return !passesPrivacy(book.isPrivate); });
    if (hasActiveFilter()) {
        // Only the books are refreshed: the series keep the listing's filter.
        QList<QVariantMap> series = seriesList_;
        const QList<Book> unfiltered = books;
        books = co_await applyBookFilter(std::move(books), series);
        if (!self) {
            co_return;
        }
        recommendations.keepLeftOut(unfiltered, books);
    }
    bookList_ = std::move(books);
    setRecommendations(recommendations.ids, recommendations.others);
    emit changed();
}

bool BookRoomPageController::hasActiveFilter() const
{
    return !readStatusFilter.isEmpty() || !formatFilter.isEmpty() || !tagIdFilter.isEmpty() || !serverTagFilter.isEmpty();
}

void BookRoomPageController::clearFilter()
{
    readStatusFilter.clear();
    formatFilter.clear();
    tagIdFilter.clear();
    serverTagFilter.clear();
    // Clearing the sets alone changes nothing on screen, because filters are applied while
    // listing. The new listing runs on without being awaited.
    launchShown(getBookList(), QStringLiteral("library listing"));
}

// Inside one filter any chosen value is enough, across the filters all must agree, and an empty
// one lets everything through. With status "read" and the formats "epub" and "pdf", a read PDF
// stays and an unread one goes.
QCoro::Task<QList<Book>> BookRoomPageController::applyBookFilter(QList<Book> books, QList<QVariantMap>& series) const
{
    // The filters are copied before the first wait, so a change made in the meantime cannot mix
    // two settings in one result.
    const QSet<QString> statuses = readStatusFilter;
    const QSet<QString> formats = formatFilter;
    const QList<qint64> tags(tagIdFilter.begin(), tagIdFilter.end());
    // All books are read, not just the loose ones passed in, because a series matches as soon as
    // one of its members does.
    const QList<Book> all = booksOf(co_await Ops::queryAllBook(), "the filter");
    QSet<qint64> tagged;
    // The tags add up: a book with any one of them lands in the set.
    for (qint64 tagId : tags) {
        const SqlRows rows = co_await Ops::getBooksByTagId(tagId);
        for (const QVariantMap& row : rows) {
            tagged.insert(row.value(QStringLiteral("book_id")).toLongLong());
        }
    }
    QSet<qint64> matching;
    QSet<QString> matchingSeries;
    for (const Book& book : all) {
        // The type is lower-cased before the comparison, so chosen formats must be lower case:
        // "Comic" is found by "comic".
        const bool matches = (statuses.isEmpty() || statuses.contains(book.readStatus)) &&
                             (formats.isEmpty() || formats.contains(book.type.toLower())) &&
                             (tags.isEmpty() || tagged.contains(book.bookId));
        if (matches) {
            matching.insert(book.bookId);
            if (book.seriesId != QLatin1String("null")) {
                matchingSeries.insert(book.seriesId);
            }
        }
    }
    books.removeIf([&matching](const Book& book) { return !matching.contains(book.bookId); });
    series.removeIf([&matchingSeries](const QVariantMap& row) {
        // The id is a number in a series row but text in a book, so it is turned into text before
        // the lookup.
        return !matchingSeries.contains(QString::number(row.value(QStringLiteral("series_id")).toLongLong()));
    });
    co_return books;
}

// ---- cover image keys ---------------------------------------------------------------

QString BookRoomPageController::imageKeyForBook(qint64 bookId)
{
    // A key stays the same until updateImage replaces it. The counter makes each new key
    // different, so "book-12-5" may turn into "book-12-9", and a holder of the old key can tell
    // that the cover has changed.
    auto found = bookImageKeys_.find(bookId);
    if (found == bookImageKeys_.end()) {
        found = bookImageKeys_.insert(bookId, QStringLiteral("book-%1-%2").arg(bookId).arg(++imageKeyCounter_));
    }
    return *found;
}

QString BookRoomPageController::imageKeyForSeries(qint64 seriesId)
{
    // Uses the same counter as the books; the prefix keeps a series and a book with equal ids
    // apart.
    auto found = seriesImageKeys_.find(seriesId);
    if (found == seriesImageKeys_.end()) {
        found = seriesImageKeys_.insert(seriesId, QStringLiteral("series-%1-%2").arg(seriesId).arg(++imageKeyCounter_));
    }
    return *found;
}

void BookRoomPageController::updateImage(const QList<qint64>& bookIds)
{
    if (bookIds.isEmpty()) {
        return;
    }
    // A set, so a book named twice still gets one new key.
    const QSet<qint64> ids(bookIds.begin(), bookIds.end());
    for (qint64 id : ids) {
        bookImageKeys_.insert(id, QStringLiteral("book-%1-%2").arg(id).arg(++imageKeyCounter_));
    }
    // A series takes its cover from the book in cover_id, so it needs a new key when that book is
    // among the changed ones. Rows without a cover or an id are passed over.
    for (const QVariantMap& row : std::as_const(seriesList_)) {
        const QVariant cover = row.value(QStringLiteral("cover_id"));
        const QVariant series = row.value(QStringLiteral("series_id"));
        if (!cover.isNull() && !series.isNull() && ids.contains(cover.toLongLong())) {
            const qint64 seriesId = series.toLongLong();
            seriesImageKeys_.insert(seriesId, QStringLiteral("series-%1-%2").arg(seriesId).arg(++imageKeyCounter_));
        }
    }
    emit changed();
}

QCoro::Task<QString> BookRoomPageController::getColor(QByteArray imageBytes)
{
    co_return co_await ThemeColorService::extractThemeColor(imageBytes);
}

// ---- recent list and recommendations --------------------------------------------------

void BookRoomPageController::generateRecentWidgetList()
{
    // mid stops at the end of the list, so a shorter one is taken whole. getBookList ends with
    // this call and relies on it for its changed() signal.
    recentEntries_ = recentReadBooks_.mid(0, 10);
    emit changed();
}

QCoro::Task<> BookRoomPageController::deleteRecentReadBook(qint64 bookId)
{
    // Only the time is reset: the book and its other reading data stay, and the next listing
    // leaves it out of the recent books.
    QVariantMap values{{QStringLiteral("lastTime"), QStringLiteral("000000")}};
    co_await Ops::updateData(bookId, values);
    co_await getBookList();
}

void BookRoomPageController::deleteRecentReadBookFromMenu(qint64 bookId)
{
    launchShown(deleteRecentReadBook(bookId), QStringLiteral("removing a recent book"));
}

QList<Book> BookRoomPageController::booksForHomeSection(HomeLibrarySection section,
                                                        std::optional<qsizetype> limit) const
{
    // No limit means all books, and a negative limit is taken as zero.
    const qsizetype wanted = std::max<qsizetype>(0, limit.value_or(std::numeric_limits<qsizetype>::max()));
    // Both answers are worked out once, so the main controller is not looked up again for each
    // book.
    const auto shownNow = [publicShown = passesPrivacy(false), privateShown = passesPrivacy(true)](const Book& book) {
        return book.isPrivate ? privateShown : publicShown;
    };
    QList<Book> books;
    switch (section) {
    case HomeLibrarySection::books:
        // Returned as it stands, because the listing has already taken the hidden books out.
        return wanted >= bookList_.size() ? bookList_ : bookList_.mid(0, wanted);
    case HomeLibrarySection::randomRecommendations:
        for (const qsizetype entry : recommendations_) {
            if (books.size() >= wanted) {
                break;
            }
            // Recommendations can hold hidden books, so each is tested here, and the limit counts
            // only those that show.
            const Book& book = recommendationAt(entry);
            if (shownNow(book)) {
                books.append(book);
            }
        }
        return books;
    case HomeLibrarySection::recentlyAdded: {
        // Newest first. The view asks again on every rebuild, for a row or two of the
        // library's books: only the newest as many as wanted are held, in a heap whose top
        // is the oldest of them, not a place for every book.
        const auto newer = [](const Book* a, const Book* b) { return a->bookId > b->bookId; };
        // The front of this heap is the smallest id held. For ids 4, 9, 2, 7 and two wanted, it
        // holds 4 and 9, passes over 2, then replaces 4 by 7; sorted, the answer is 9, 7. A larger
        // id counts as newer.
        std::vector<const Book*> newest;
        newest.reserve(size_t(std::min(wanted, bookList_.size())));
        for (const Book& book : bookList_) {
            // With zero wanted nothing is ever pushed, and the test for an empty heap below keeps
            // front() from being called on it.
            if (qsizetype(newest.size()) < wanted) {
                if (shownNow(book)) {
                    newest.push_back(&book);
                    std::push_heap(newest.begin(), newest.end(), newer);
                }
            } else if (!newest.empty() && book.bookId > newest.front()->bookId && shownNow(book)) {
                // pop_heap moves the oldest pointer to the back, where the newer book overwrites
                // it before it is pushed into place.
                std::pop_heap(newest.begin(), newest.end(), newer);
                newest.back() = &book;
                std::push_heap(newest.begin(), newest.end(), newer);
            }
        }
        std::sort_heap(newest.begin(), newest.end(), newer);
        books.reserve(qsizetype(newest.size()));
        for (const Book* book : newest) {
            books.append(*book);
        }
        return books;
    }
    case HomeLibrarySection::readingLists:
    case HomeLibrarySection::series:
        break;
    }
    // Reading lists and series are no lists of books, so asking for them here is a caller's
    // mistake.
    throw ArgumentError(QStringLiteral("Not a book section (section)"));
}

qsizetype BookRoomPageController::homeSectionBookCount(HomeLibrarySection section) const
{
    // Has to agree with what booksForHomeSection returns without a limit, so a change to the
    // privacy rule belongs in both.
    const auto shownNow = [publicShown = passesPrivacy(false), privateShown = passesPrivacy(true)](const Book& book) {
        return book.isPrivate ? privateShown : publicShown;
    };
    // With privacy off every book shows: the count is the list's size, not a look at each
    // of thousands of books on every rebuild of the view.
    const bool allShown = passesPrivacy(false) && passesPrivacy(true);
    const auto shown = [&shownNow, allShown](const QList<Book>& list) {
        return allShown ? list.size() : qsizetype(std::count_if(list.begin(), list.end(), shownNow));
    };
    switch (section) {
    case HomeLibrarySection::books:
        // No privacy test, just as booksForHomeSection returns this list untested.
        return bookList_.size();
    case HomeLibrarySection::randomRecommendations:
        if (allShown) {
            return recommendations_.size();
        }
        return qsizetype(std::count_if(recommendations_.begin(), recommendations_.end(),
                                       [&](qsizetype entry) { return shownNow(recommendationAt(entry)); }));
    case HomeLibrarySection::recentlyAdded:
        return shown(bookList_);
    case HomeLibrarySection::readingLists:
    case HomeLibrarySection::series:
        break;
    }
    throw ArgumentError(QStringLiteral("Not a book section (section)"));
}

// Shuffles the entries that show now and leaves hidden ones in their places: A, x, C with x hidden
// can become C, x, A.
void BookRoomPageController::refreshRandomRecommendations()
{
    QList<qsizetype> shown;
    for (const qsizetype entry : recommendations_) {
        if (passesPrivacy(recommendationAt(entry).isPrivate)) {
            shown.append(entry);
        }
    }
    // With fewer than two shown entries there is no other order to offer.
    if (shown.size() < 2) {
        return;
    }
    const qint64 first = recommendationAt(shown.front()).bookId;
    std::shuffle(shown.begin(), shown.end(), random_);
    // If the shuffle left the same book in front, it goes to the end so that a change is visible:
    // A, C, B becomes C, B, A.
    if (recommendationAt(shown.front()).bookId == first) {
        shown.append(shown.takeFirst());
    }
    qsizetype next = 0;
    for (qsizetype& entry : recommendations_) {
        // The old entry is tested before it is overwritten. The same entries pass as in the first
        // loop, so next stays inside shown.
        if (passesPrivacy(recommendationAt(entry).isPrivate)) {
            entry = shown.at(next++);
        }
    }
    emit changed();
}

// Stores each recommendation as one number: zero and up is a place in bookList_, below zero a
// place in recommendationCopies_. It must be called again whenever bookList_ is replaced, or the
// places point at other books.
void BookRoomPageController::setRecommendations(const QList<qint64>& ids, const QHash<qint64, Book>& others)
{
    QHash<qint64, qsizetype> listed;
    listed.reserve(bookList_.size());
    for (qsizetype place = 0; place < bookList_.size(); ++place) {
        listed.insert(bookList_[place].bookId, place);
    }
    recommendations_.clear();
    recommendationCopies_.clear();
    recommendations_.reserve(ids.size());
    for (const qint64 id : ids) {
        const auto found = listed.constFind(id);
        if (found != listed.cend()) {
            recommendations_.append(*found);
            continue;
        }
        const auto other = others.constFind(id);
        // An id found neither in the list nor among the copies is left out.
        if (other != others.cend()) {
            recommendationCopies_.append(*other);
            // Taken after the append: the first copy gives -1, which recommendationAt turns back
            // into -1 - (-1) = 0, and the second gives -2 for place 1.
            recommendations_.append(-recommendationCopies_.size());
        }
    }
}

// The reference holds only until bookList_ or recommendationCopies_ changes.
const Book& BookRoomPageController::recommendationAt(qsizetype entry) const
{
    return entry >= 0 ? bookList_[entry] : recommendationCopies_[-1 - entry];
}

// Unlike booksForHomeSection, this applies no privacy test and no limit.
QList<Book> BookRoomPageController::recommendationBooks() const
{
    QList<Book> books;
    books.reserve(recommendations_.size());
    for (const qsizetype entry : recommendations_) {
        books.append(recommendationAt(entry));
    }
    return books;
}

// ---- search ---------------------------------------------------------------------------

namespace detail {

// The books of a search, made off the UI thread: a short key matches most of a large
// library, and turning ten thousand rows into books (and letting the rows go) would hold
// up the next keystroke. `privateShown`: none keeps every book, else only books whose
// privacy is that.
struct LibrarySearchBooks {
    // A book whose name and author both match stands in both lists.
    QList<Book> byName;
    QList<Book> byAuthor;
};

// Lets go of a search's rows or books on a worker: at ten thousand books that is many
// thousand strings, freed on every keystroke.
template <typename Value>
void releaseSearchOnWorker(Value value)
{
    // The shared pointer lets the lambda be copied without copying the value, and reset() frees
    // the value on the worker rather than wherever the lambda itself is destroyed.
    QThreadPool::globalInstance()->start([held = std::make_shared<Value>(std::move(value))]() mutable { held.reset(); });
}

// Runs on a pool thread, so it gets all it needs by value, the answer about privacy included, and
// asks no controller.
LibrarySearchBooks librarySearchBooksOfTable(SqlTable table, std::optional<bool> privateShown)
{
    LibrarySearchBooks found;
    const Book::TableColumns columns(table);
    // These columns mark why a row was found. A negative place, tested below, counts as no match.
    const int byName = table.column(QStringLiteral("matchesName"));
    const int byAuthor = table.column(QStringLiteral("matchesAuthor"));
    const qsizetype count = table.rowCount();
    for (qsizetype r = 0; r < count; ++r) {
        std::optional<Book> book = usableBook(table, columns, r, "the search");
        if (!book || (privateShown && book->isPrivate != *privateShown)) {
            continue;
        }
        const bool author = byAuthor >= 0 && table.value(r, byAuthor).toLongLong() == 1;
        if (byName >= 0 && table.value(r, byName).toLongLong() == 1) {
            // Copied when the author list needs the book too, moved otherwise. The move into
            // byAuthor comes last, so the book is not read after it has been moved away.
            found.byName.append(author ? *book : *std::move(book));
        }
        if (author) {
            found.byAuthor.append(*std::move(book));
        }
    }
    return found;
}

} // namespace detail

void BookRoomPageController::replaceSearchResults(QList<Book> byName, QList<QVariantMap> series, QList<Book> byAuthor,
                                                  StreamSearchResults stream)
{
    streamResults_ = std::move(stream);
    // Puts the new lists in and takes the old ones out in one step. The old ones stay alive here
    // until after the signal.
    std::tuple<QList<Book>, QList<QVariantMap>, QList<Book>> released(
        std::exchange(bookResults_, std::move(byName)), std::exchange(seriesResults_, std::move(series)),
        std::exchange(authorResults_, std::move(byAuthor)));
    // The pages showing the results share the lists: they take the new ones first, so the
    // old ones are freed on a worker, not here.
    emit searchResultsChanged();
    // A small result is freed on the spot, as handing it over would gain little. Only the books of
    // both lists count towards 256, not the series.
    if (std::get<0>(released).size() + std::get<2>(released).size() > 256) {
        detail::releaseSearchOnWorker(std::move(released));
    }
}

// Searches for the given text, or repeats the last keyword when there is none. A blank text clears
// both the keyword and the results.
QCoro::Task<> BookRoomPageController::searchItems(std::optional<QString> text)
{
    QPointer<BookRoomPageController> self(this);
    // Searches race one keystroke after another: only the latest may fill the results.
    const quint64 generation = ++searchGeneration_;
    if (text) {
        const QString trimmed = text->trimmed();
        if (trimmed.isEmpty()) {
            searchKeyword_.clear();
            // The number was already raised above, so an older search still waiting finds itself
            // outdated and cannot bring its results back.
            replaceSearchResults({}, {}, {});
            co_return;
        }
        searchKeyword_ = trimmed;
    }
    const QString keyword = searchKeyword_.trimmed();
    if (keyword.isEmpty()) {
        replaceSearchResults({}, {}, {});
        co_return;
    }
    const auto* mounts = ControllerRegistry::instance().tryFind<CloudMountController>();
    if (mounts && mounts->selectedStreamMount()) {
        // The local results belong to the other source.
        StreamSearchResults found = co_await searchMount(*mounts->selectedStreamMount(), keyword);
        // self is tested first, because the number is a member and cannot be read from a destroyed
        // controller.
        if (self && generation == searchGeneration_) {
            replaceSearchResults({}, {}, {}, std::move(found));
        }
        co_return;
    }
    // The keyword is bound as a LIKE parameter: "%" and "_" are characters to find. Both
    // queries go out with the keystroke, so the database answers the searches in the order
    // they were typed and a later keystroke never waits behind half an earlier one. Books
    // by name and by author come from one pass over the books, as one table.
    QCoro::Task<SqlTable> bookRows = Ops::searchBooksOrAuthors(keyword);
    QCoro::Task<SqlRows> seriesRows = Ops::searchSeries(keyword);
    // QCoro tasks start when they are called, so both queries are already under way and only their
    // answers are collected here.
    SqlTable table = co_await std::move(bookRows);
    QList<QVariantMap> series = co_await std::move(seriesRows);
    // An outdated search stops before the costly conversion and lets its rows go on a worker.
    if (!self || generation != searchGeneration_) {
        detail::releaseSearchOnWorker(std::move(table));
        co_return;
    }
    const MainController* main = mainController();
    // Worked out here on the UI thread, since the worker does not ask the main controller.
    const std::optional<bool> privateShown =
        main && main->privacyEnabled() ? std::optional<bool>(main->privacyModeActive()) : std::nullopt;
    QCoro::Task<detail::LibrarySearchBooks> converting =
        runOnPool(&detail::librarySearchBooksOfTable, std::move(table), privateShown);
    detail::LibrarySearchBooks found = co_await std::move(converting);
    if (!self || generation != searchGeneration_) {
        detail::releaseSearchOnWorker(std::move(found));
        co_return;
    }
    // The series did not go through the worker, so their privacy is tested here, after the last
    // wait.
    series.removeIf([this](const QVariantMap& row) { return !passesPrivacy(seriesIsPrivate(row)); });
    replaceSearchResults(std::move(found.byName), std::move(series), std::move(found.byAuthor));
}

// ---- deleting, privacy, read status -------------------------------------------------

std::optional<QString> BookRoomPageController::bookFilePath(const QString& documents, qint64 bookId, const QString& type)
{
    static const QSet<QString> fileTypes = {QStringLiteral("epub"), QStringLiteral("mobi"), QStringLiteral("azw"),
                                            QStringLiteral("azw2"), QStringLiteral("azw3"), QStringLiteral("azw4"),
                                            QStringLiteral("txt"),  QStringLiteral("md"),   QStringLiteral("markdown"),
                                            QStringLiteral("pdf")};
    // Comic 12 is the folder book/12 and type "EPUB" gives book/12.epub. An unknown type gives
    // none, so callers neither test nor delete a made-up path.
    const QString folder = documents + QStringLiteral("/book/") + QString::number(bookId);
    if (type == comicType) {
        return folder;
    }
    // Opening lower-cases the extension, so every file is stored that way.
    const QString extension = type.toLower();
    if (!fileTypes.contains(extension)) {
        return std::nullopt;
    }
    return folder + QLatin1Char('.') + extension;
}

QCoro::Task<> BookRoomPageController::deleteBook(qint64 bookId, QString type, bool refreshLibrary, bool strictFileDeletion)
{
    QPointer<BookRoomPageController> self(this);
    if (ReaderSpeechSessionController::hasActiveSession()) {
        auto& speech = ReaderSpeechSessionController::instance();
        // Only speech for this very book is stopped, before its row and file go; another book goes
        // on being read.
        if (speech.bookKey() == QStringLiteral("book:") + QString::number(bookId)) {
            co_await speech.stop(false);
        }
    }
    const QString documents = AppPaths::documentsDir();
    const std::optional<QString> file = bookFilePath(documents, bookId, type);
    const QString image = documents + QStringLiteral("/image/") + QString::number(bookId);
    if (strictFileDeletion && file) {
        checkRemovable(*file, type == comicType);
    }
    // The row goes first: a failed delete then leaves the book whole, never a listed
    // book without its file.
    co_await Ops::deleteBook(bookId);
    // The rows and files are dealt with even when the controller is gone; only its own members
    // need this test.
    if (self) {
        missingFiles_.remove(bookId);
    }
    // Bookmarks and the reading log are rows of their own and are removed separately from the
    // book's row.
    const SqlRows bookmarks = co_await Ops::queryBookmark(bookId);
    for (const QVariantMap& bookmark : bookmarks) {
        co_await Ops::deleteBookmark(bookId, bookmark.value(QStringLiteral("bookmark_cfi")).toString());
    }
    co_await DatabaseControllerReadingLogOperations::deleteReadingLogByBookId(bookId);

    if (file) {
        removePath(*file, type == comicType, strictFileDeletion);
    } else {
        debugLog(QStringLiteral("library"), QStringLiteral("Book %1 has no file of a known type: %2").arg(bookId).arg(type));
    }
    // The .jpg is the current cover, the .bak the first one, which setBookCover puts aside.
    removePath(image + QStringLiteral(".jpg"), false, strictFileDeletion);
    removePath(image + QStringLiteral(".bak"), false, strictFileDeletion);
    if (refreshLibrary && self) {
        co_await getBookList();
    }
}

void BookRoomPageController::showDeletionProgress(int index, int count) const
{
    if (MainController* main = mainController()) {
        const S& s = S::texts();
        main->loadingUpdate(s.deleting(), s.deletingBooks() + QStringLiteral(" （%1/%2）").arg(index).arg(count));
    }
}

QCoro::Task<> BookRoomPageController::deleteListBook(QList<Book> books)
{
    QPointer<BookRoomPageController> self(this);
    if (MainController* main = mainController()) {
        main->loadingUpdate(S::texts().deleting(), S::texts().preparingDeletion());
    }
    // C++ does not allow co_await in a handler, so the failure is kept and thrown again after the
    // new listing. Books deleted before the failure are thus gone from the view too.
    std::exception_ptr failure;
    try {
        for (int i = 0; i < books.size(); ++i) {
            showDeletionProgress(i + 1, static_cast<int>(books.size()));
            // No listing per book, as one follows at the end. Deletion is lenient here, so a file
            // that will not go does not stop the remaining books.
            co_await deleteBook(books[i].bookId, books[i].type, false, false);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (MainController* main = mainController()) {
        main->loadingEnd();
    }
    if (self) {
        co_await getBookList();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void BookRoomPageController::deleteBooksFromMenu(QList<Book> books)
{
    launchShown(deleteListBook(std::move(books)), QStringLiteral("deleting books"));
}

QCoro::Task<> BookRoomPageController::deleteSeriesAndBooks(qint64 seriesId)
{
    co_await deleteSeriesBooks(seriesId, std::nullopt, false);
}

QCoro::Task<> BookRoomPageController::deleteSubSeriesAndBooks(qint64 seriesId, std::optional<qint64> subSeriesId)
{
    co_await deleteSeriesBooks(seriesId, subSeriesId, true);
}

// Deletes the members first and the series or sub-series last, so a failure on the way leaves the
// group with the books not yet deleted. subSeriesOnly tells the two uses apart, because
// subSeriesId may be none in both.
QCoro::Task<> BookRoomPageController::deleteSeriesBooks(qint64 seriesId, std::optional<qint64> subSeriesId, bool subSeriesOnly)
{
    QPointer<BookRoomPageController> self(this);
    MainController* main = mainController();
    try {
        SqlRows members;
        if (subSeriesOnly) {
            members = co_await SubSeriesOperations::querySubSeriesMembers(seriesId, subSeriesId);
        } else {
            members = co_await Ops::querySeriesData(seriesId, true);
        }
        if (main) {
            main->loadingUpdate(S::texts().deleting(), S::texts().preparingDeletion());
        }
        for (int i = 0; i < members.size(); ++i) {
            showDeletionProgress(i + 1, static_cast<int>(members.size()));
            const QVariantMap& row = members[i];
            // Strict, unlike deleteListBook: a file that cannot be deleted stops the loop before
            // the group itself is removed.
            co_await deleteBook(row.value(QStringLiteral("book_id")).toLongLong(), row.value(QStringLiteral("type")).toString(),
                                false, true);
        }
        if (subSeriesOnly) {
            co_await SubSeriesOperations::dissolveSubSeries(seriesId, subSeriesId, false, true);
        } else {
            co_await Ops::deleteSeries(seriesId);
        }
        if (self) {
            co_await getBookList();
        }
    } catch (...) {
        // Looked up again, because the pointer from the start may be out of date after the waits.
        if ((main = mainController())) {
            main->loadingEnd();
        }
        throw;
    }
    if ((main = mainController())) {
        main->loadingEnd();
    }
}

QCoro::Task<> BookRoomPageController::setBookPrivate(qint64 bookId, bool isPrivate)
{
    QVariantMap values{{QStringLiteral("isPrivate"), isPrivate ? 1 : 0}};
    co_await Ops::updateData(bookId, values);
    co_await getBookList();
}

QCoro::Task<> BookRoomPageController::setListBookPrivate(QList<Book> books, bool isPrivate)
{
    for (const Book& book : books) {
        // Asked for each book, since the mode can change while the updates are awaited.
        const MainController* main = mainController();
        const bool inPrivacyMode = main && main->privacyModeActive();
        if (isPrivate && !inPrivacyMode && book.seriesId != QLatin1String("null")) {
            // A private book outside privacy mode would leave a public series half hidden.
            QVariantMap leave{{QStringLiteral("seriesId"), QStringLiteral("null")}, {QStringLiteral("seriesLevel"), 0}};
            co_await Ops::updateData(book.bookId, leave);
        }
        QVariantMap mark{{QStringLiteral("isPrivate"), isPrivate ? 1 : 0}};
        co_await Ops::updateData(book.bookId, mark);
    }
    co_await getBookList();
}

QCoro::Task<> BookRoomPageController::setSeriesPrivate(qint64 seriesId, bool isPrivate)
{
    // The series and its members get the same flag, because listings test books and series each by
    // their own.
    const int flag = isPrivate ? 1 : 0;
    auto db = co_await DatabaseController::instance().database();
    const SqlValues values{{QStringLiteral("isPrivate"), flag}};
    co_await db->update(QStringLiteral("Series"), values, QStringLiteral("series_id = ?"), sqlArgs(seriesId));
    const SqlRows members = co_await Ops::querySeriesData(seriesId);
    for (const QVariantMap& row : members) {
        QVariantMap mark{{QStringLiteral("isPrivate"), flag}};
        co_await Ops::updateData(row.value(QStringLiteral("book_id")).toLongLong(), mark);
    }
    co_await getBookList();
}

QCoro::Task<> BookRoomPageController::setSeriesReadStatus(qint64 seriesId, bool read)
{
    // One time for the whole series, so the books finished by this call carry the same date.
    const QString now = QDateTime::currentDateTime().toString(Qt::ISODateWithMs);
    const SqlRows members = co_await Ops::querySeriesData(seriesId);
    for (const QVariantMap& row : members) {
        QVariantMap values{{QStringLiteral("readStatus"), read ? QStringLiteral("read") : QStringLiteral("unread")}};
        // Unread clears the date. Read fills it only where it is empty, so a book finished earlier
        // keeps its own date.
        if (!read) {
            values.insert(QStringLiteral("finishedDate"), QString());
        } else if (row.value(QStringLiteral("finishedDate")).toString().isEmpty()) {
            values.insert(QStringLiteral("finishedDate"), now);
        }
        co_await Ops::updateData(row.value(QStringLiteral("book_id")).toLongLong(), values);
    }
    co_await getBookList();
}

// Makes the JPEG and its theme colour, then replaces the cover file and updates the row. Decoding,
// the colour and the look for the row come before any file is touched, so a bad picture or an
// unknown book leaves the old cover as it was.
QCoro::Task<> BookRoomPageController::setBookCover(Book book, QByteArray imageBytes, std::optional<QString> filePath)
{
    QPointer<BookRoomPageController> self(this);
    // The key joins the book's id with a hash of the picture, so two different pictures for one
    // book do not share a key.
    const QString key = QStringLiteral("cover_change:%1:").arg(book.bookId)
        + QString::fromLatin1(QCryptographicHash::hash(imageBytes, QCryptographicHash::Sha256).toHex());
    const std::optional<QByteArray> normalized = co_await ComicImageDecoderService::normalizeBytes(imageBytes, key, filePath);
    QByteArray jpeg;
    if (normalized && !normalized->isEmpty()) {
        QFuture<QByteArray> encoding = QtConcurrent::run(encodeJpeg, *normalized);
        jpeg = co_await encoding;
    }
    // Covers a failed normalisation and a failed encoding alike, as both leave the array empty.
    if (jpeg.isEmpty()) {
        throw FormatError(QStringLiteral("Cannot decode cover image"));
    }
    const QString color = co_await getColor(jpeg);
    const SqlRows rows = co_await Ops::queryData(book.bookId);
    if (rows.isEmpty()) {
        throw RangeError(QStringLiteral("No book with id %1").arg(book.bookId));
    }
    const QVariantMap row = rows.front();
    const QString cover = AppPaths::documentsDir() + QStringLiteral("/image/") + QString::number(book.bookId) + QStringLiteral(".jpg");
    // chopped(4) takes off ".jpg", so image/12.jpg is kept as image/12.bak.
    const QString saved = cover.chopped(4) + QStringLiteral(".bak");
    const QString temporary = cover + QStringLiteral(".tmp");
    const bool firstChange = row.value(QStringLiteral("setCover")).toString() == QLatin1String("false");
    // A .bak that already exists stays, so a later picture cannot take the place of the first
    // cover.
    const bool keepFirst = firstChange && !QFileInfo::exists(saved) && QFileInfo::exists(cover);
    QDir().mkpath(QFileInfo(cover).absolutePath());
    try {
        writeFlushed(temporary, jpeg);
        if (keepFirst && !QFile::copy(cover, saved)) {
            throw FileSystemError(QStringLiteral("Cannot keep the first cover"), saved);
        }
        std::error_code error;
        // The picture is written whole beside the old one and then renamed over it; on POSIX
        // systems that replaces the file in one step, so no half-written cover is seen.
        // QFile::rename would refuse a target that exists.
        std::filesystem::rename(temporary.toStdString(), cover.toStdString(), error);
        if (error) {
            throw FileSystemError(QStringLiteral("Cannot replace the cover"), cover, QString::fromStdString(error.message()));
        }
        QVariantMap changes{{QStringLiteral("themeColor"), color}};
        if (firstChange) {
            // On the first change setCover goes from "false" to the former theme colour, which
            // both keeps that colour and marks the cover as changed.
            changes.insert(QStringLiteral("setCover"), row.value(QStringLiteral("themeColor")));
        }
        co_await Ops::updateData(book.bookId, changes);
    } catch (...) {
        // Clears away a temporary left by a failed write or copy; after a successful rename there
        // is none, and this does nothing.
        QFile::remove(temporary);
        throw;
    }
    QFile::remove(temporary);
    if (self) {
        co_await getBookList();
    }
    // The listing above is a wait too, so the pointer is tested again. Coming after it,
    // updateImage looks for affected series in the new seriesList_.
    if (self) {
        updateImage({book.bookId});
    }
}

QString BookRoomPageController::extractTextWithNewlines(const QString& html)
{
    // A fragment parses into the body of a whole document, so both forms read the body.
    const detail::ParsedTree tree = detail::readHtmlTree(html);
    // Without a root or a body the result is an empty text. The node belongs to tree, which has to
    // stay alive during the whole walk.
    const ReaderNode* body = tree.root ? ReaderNodeRange(tree.root.get(), QStringLiteral("body")).first() : nullptr;
    QString text;
    if (body) {
        static const QSet<QString> breaks = {QStringLiteral("p"), QStringLiteral("div"), QStringLiteral("br"),
                                             QStringLiteral("li"), QStringLiteral("tr")};
        // An explicit stack: descriptions come from books and may nest without end.
        struct Step {
            const ReaderNode* node;
            // Set on the second visit to a block element, after its children, when its closing
            // line break is due.
            bool closing;
        };
        std::vector<Step> stack;
        // Pushed from last to first, so the first child is popped first and the text comes out in
        // document order.
        for (int i = body->childCount() - 1; i >= 0; --i) {
            stack.push_back({body->child(i), false});
        }
        while (!stack.empty()) {
            const Step step = stack.back();
            stack.pop_back();
            const ReaderNode* node = step.node;
            if (node->isText()) {
                text += node->text();
                continue;
            }
            const QString name = node->localName().toString().toLower();
            if (step.closing) {
                text += u'\n';
                continue;
            }
            // A block gives a break before and after its content, br just one: <p>a</p><p>b</p>
            // gives "\na\n\nb\n", which the clean-up below turns into "a\n\nb".
            if (breaks.contains(name)) {
                text += u'\n';
                if (name != QLatin1String("br")) {
                    stack.push_back({node, true});
                }
            }
            for (int i = node->childCount() - 1; i >= 0; --i) {
                stack.push_back({node->child(i), false});
            }
        }
    }
    static const QRegularExpression spaceBeforeBreak(QStringLiteral("[ \\t]+\\n"));
    static const QRegularExpression manyBreaks(QStringLiteral("\\n{2,}"));
    static const QRegularExpression leadingBreaks(QStringLiteral("^\\n+"));
    // Blanks before a break have to go first: "\n \n\n" becomes three breaks in a row, which the
    // next step then cuts to two.
    text.replace(spaceBeforeBreak, QStringLiteral("\n"));
    text.replace(manyBreaks, QStringLiteral("\n\n"));
    text.remove(leadingBreaks);
    // White space at the end goes, breaks included. At the start only breaks were removed, so
    // leading spaces stay.
    while (!text.isEmpty() && text.back().isSpace()) {
        text.chop(1);
    }
    return text;
}
