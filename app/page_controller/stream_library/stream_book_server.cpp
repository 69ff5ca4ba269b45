// A book server's series, its listing filters and the reading position it hears of, in
// percent, as pages or as marks.
#include "app/page_controller/stream_library/stream_book_server.h"

#include "app/database_controller/database_controller_stream_library_operations.h"
#include "app/page_controller/stream_library/stream_book_controller.h"
#include "app/service/cloud/book_server_service.h"
#include "app/service/cloud/kavita_service.h"
#include "platform/background_task.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace {

// A series id on the entry wins over the entry's own id: an entry with seriesId "12" and serverId
// "340" gives "12", and one without a seriesId gives "340". With neither, the result is empty,
// which the callers take as naming no series.
QString serverSeriesIdOf(const CloudFileInfo& entry)
{
    return !entry.seriesId.isEmpty() ? entry.seriesId : entry.serverId;
}

// An empty library id becomes no value, so getSeriesInfo can tell an unknown library from a named
// one.
std::optional<QString> serverSeriesLibraryOf(const CloudFileInfo& entry)
{
    return entry.libraryId.isEmpty() ? std::nullopt : std::optional<QString>(entry.libraryId);
}

} // namespace

StreamBookServer::StreamBookServer(StreamBookController& owner, QObject* parent) : QObject(parent), owner_(owner)
{
    timer_.setSingleShot(true);
    timer_.setInterval(progressDelayMs);
    // The timer has no waiter, so the flush runs detached. Since it is single-shot, it fires once
    // per start, and syncReadProgress has to start it again for each new position.
    connect(&timer_, &QTimer::timeout, this,
            [this] { launchDetached(flushReadProgress(), QStringLiteral("Book server progress")); });
}

void StreamBookServer::sendPendingProgress()
{
    timer_.stop();
    // With nothing pending no task is launched. Otherwise flushReadProgress takes the position out
    // of pending_ itself, so it must not be cleared here first.
    if (pending_) {
        launchDetached(flushReadProgress(), QStringLiteral("Book server progress"));
    }
}

QCoro::Task<std::optional<CloudFileInfo>> StreamBookServer::loadSeriesInfo(CloudFileInfo series)
{
    // The shared pointer is held for the whole coroutine: the raw server pointer below stays valid
    // across the wait even if the owner changes its connection meanwhile. The other methods that
    // await a server call do the same.
    const std::shared_ptr<CloudInterface> connector = owner_.connector();
    auto* server = dynamic_cast<BookServerService*>(connector.get());
    const QString id = serverSeriesIdOf(series);
    if (!server || id.isEmpty()) {
        co_return std::nullopt;
    }
    const std::optional<CloudFileInfo> info = co_await server->getSeriesInfo(id, serverSeriesLibraryOf(series));
    co_return info;
}

QCoro::Task<QList<CloudFileInfo>> StreamBookServer::loadSeriesBooks(CloudFileInfo series, CloudMount mount, bool applyFilters,
                                                                    CancelToken token)
{
    Q_UNUSED(mount);
    QPointer<StreamBookServer> self(this);
    const std::shared_ptr<CloudInterface> connector = owner_.connector();
    auto* server = dynamic_cast<BookServerService*>(connector.get());
    const QString id = serverSeriesIdOf(series);
    QList<CloudFileInfo> books;
    if (!server || id.isEmpty()) {
        co_return books;
    }
    // The filters are copied before the request starts, so a change made during the wait does not
    // affect this listing. Without applyFilters both lists stay empty, which is how markSeries
    // gets at books the user has filtered out of view.
    const QStringList statuses = applyFilters ? readStatusFilter_ : QStringList();
    const QStringList tags = applyFilters ? tagFilter_ : QStringList();
    books = co_await server->listBooks(id, statuses, tags, token);
    // Checked again after the wait, so a cancelled listing ends with an exception before the
    // cached metadata is looked up.
    token.throwIfCancelled();
    // owner_ is reached through this object, which may have been destroyed during the wait. The
    // list is a local of the coroutine and can still be returned.
    if (self) {
        co_await owner_.loadCachedMetadataForFiles(books);
    }
    co_return books;
}

QCoro::Task<std::optional<CloudFileInfo>> StreamBookServer::loadLatestReadSeriesBook(CloudFileInfo series, CloudMount mount,
                                                                                     CancelToken token)
{
    Q_UNUSED(mount);
    QPointer<StreamBookServer> self(this);
    const std::shared_ptr<CloudInterface> connector = owner_.connector();
    auto* server = dynamic_cast<BookServerService*>(connector.get());
    const QString id = serverSeriesIdOf(series);
    if (!server || id.isEmpty()) {
        co_return std::nullopt;
    }
    const std::optional<CloudFileInfo> book = co_await server->getLatestReadBookInSeries(id, token);
    if (book && self) {
        // The metadata lookup takes a list, so the one book is wrapped in a copy. The entry
        // returned below is the one the server gave, untouched by that lookup.
        QList<CloudFileInfo> listed;
        listed.append(*book);
        co_await owner_.loadCachedMetadataForFiles(listed);
    }
    co_return book;
}

QCoro::Task<> StreamBookServer::refetchSeriesInfo(CloudFileInfo series)
{
    QPointer<StreamBookServer> self(this);
    if (!owner_.connectedBookServer()) {
        co_return;
    }
    // Mount and key are taken before the first wait, so they belong to the connection this refresh
    // was asked for, and the key matches the path the listing knew the series by.
    const std::optional<CloudMount> mount = owner_.mount();
    const QString key = owner_.bookKey(series.path);
    const std::optional<CloudFileInfo> fresh = co_await loadSeriesInfo(series);
    if (!self) {
        co_return;
    }
    CloudFileInfo entry = series;
    // Without a fresh entry the listed one stays as it is, and the cover is still fetched again
    // using the entry passed in.
    if (fresh) {
        owner_.listing().replaceEntry(series.path, *fresh);
        entry = *fresh;
    }
    if (mount) {
        co_await owner_.folderCovers().refetchSeriesCover(key, entry, *mount);
        if (!self) {
            co_return;
        }
    }
    // Listeners are told last, once the entry is replaced and the cover work is over, so what they
    // read back is the new state.
    owner_.listing().notifyEntriesReset();
    owner_.listing().notifyCoverChanged(key);
}

QCoro::Task<std::optional<QString>> StreamBookServer::fetchBookCover(QString bookKey, CloudFileInfo book)
{
    QPointer<StreamBookServer> self(this);
    std::optional<QString> path;
    const CancelToken uncancelled;
    const StreamMetadataResult metadata = co_await owner_.metadataFromCloudFile(book, uncancelled);
    // Both the bytes and the extension are needed to store a cover. If either is missing nothing
    // is written and the caller gets no path.
    if (!self || !metadata.coverBytes || !metadata.coverExtension) {
        co_return path;
    }
    const std::optional<StreamBookController::SavedCover> saved =
        co_await owner_.saveStreamCover(bookKey, *metadata.coverBytes, metadata.coverExtension);
    // The path is read back from the owner only after the save succeeded; a failed save answers
    // none instead of an older cover's path.
    if (self && saved) {
        path = owner_.getCoverPath(bookKey);
    }
    co_return path;
}

// Collects only the fields that differ, so an unchanged book costs no database write. An empty
// text or a size of 0 from the server counts as not told and never wipes a stored value: a row
// with author "A" keeps it when the entry's serverAuthor is empty.
QCoro::Task<> StreamBookServer::syncBookFields(StreamBook book, CloudFileInfo entry)
{
    if (!book.streamBookId) {
        co_return;
    }
    QVariantMap changes;
    if (!entry.serverTitle.isEmpty() && entry.serverTitle != book.name) {
        changes.insert(QStringLiteral("name"), entry.serverTitle);
    }
    if (!entry.serverAuthor.isEmpty() && entry.serverAuthor != book.author) {
        changes.insert(QStringLiteral("author"), entry.serverAuthor);
    }
    if (!entry.serverSummary.isEmpty() && entry.serverSummary != book.describe) {
        changes.insert(QStringLiteral("describe"), entry.serverSummary);
    }
    if (entry.size > 0 && entry.size != book.fileSize) {
        changes.insert(QStringLiteral("fileSize"), entry.size);
    }
    if (!entry.serverId.isEmpty() && book.md5.value_or(QString()) != entry.serverId) {
        const QString metadata = StreamBookController::komgaServerMetadata(entry).value_or(QStringLiteral("null"));
        if (metadata != book.md5.value_or(QString())) {
            changes.insert(QStringLiteral("md5"), metadata);
        }
    }
    if (changes.isEmpty()) {
        co_return;
    }
    // The guard covers the database wait. The database is written first and the cached row second,
    // so the cache never holds values whose update threw.
    QPointer<StreamBookServer> self(this);
    co_await DatabaseControllerStreamLibraryOperations::updateStreamBook(*book.streamBookId, changes);
    if (self) {
        owner_.library().refreshCachedBookField(book.uniqueId, changes);
    }
}

QCoro::Task<> StreamBookServer::syncKavitaTextReadPercent(StreamBook book, int percent, bool completed)
{
    const std::shared_ptr<CloudInterface> connector = owner_.connector();
    // The book must belong to the mount that is connected now, or its position would go to another
    // server. A mount without a numeric id compares as -1.
    if (!dynamic_cast<KavitaService*>(connector.get()) || !owner_.mount() || book.mountId != owner_.mount()->numericId().value_or(-1)) {
        co_return;
    }
    co_await syncReadPercent(std::move(book), percent, completed);
}

// Works book by book: get the stored row, mark it on the server, then write the local reading
// state. After each wait self is checked, and if this object is gone the counts so far are
// returned. Of 10 books with 2 refused requests the answer is total 10, failed 2, and 8 rows at
// most are changed here.
QCoro::Task<StreamBookServer::SeriesMarks> StreamBookServer::markSeries(CloudFileInfo series, bool read)
{
    QPointer<StreamBookServer> self(this);
    SeriesMarks marks;
    if (!owner_.connectedBookServer() || !owner_.mount()) {
        co_return marks;
    }
    const CloudMount mount = *owner_.mount();
    const CancelToken uncancelled;
    const QList<CloudFileInfo> books = co_await loadSeriesBooks(series, mount, false, uncancelled);
    marks.total = int(books.size());
    for (const CloudFileInfo& entry : books) {
        if (!self) {
            co_return marks;
        }
        const std::optional<StreamBook> row = co_await ensureBookRow(entry);
        if (!self) {
            co_return marks;
        }
        QList<StreamBook> one;
        // A book that got no row is still marked on the server through a placeholder, which is
        // enough for its remote path. Only the local update further down needs a real row.
        one.append(row.value_or(StreamBookController::createPlaceholderStreamBook(entry, owner_.bookKey(entry.path))));
        // One request per book: the books marked before a failure stay marked.
        const int failed = co_await markBooks(one, read);
        if (!self) {
            co_return marks;
        }
        // The list holds one book, so failed is 0 or 1. A refused mark skips the local update,
        // which keeps the row from claiming a state the server did not take.
        if (failed > 0) {
            ++marks.failed;
            continue;
        }
        if (!row || !row->streamBookId) {
            continue;
        }
        QVariantMap fields;
        fields.insert(QStringLiteral("readStatus"), read ? QString::fromLatin1("read") : QString::fromLatin1("unread"));
        if (!read) {
            fields.insert(QStringLiteral("finishedDate"), QString());
        } else {
            // A book finished earlier keeps its first finishing date when it is marked read again;
            // marking it unread clears the date.
            if (row->finishedDate.isEmpty()) {
                fields.insert(QStringLiteral("finishedDate"), QDateTime::currentDateTime().toString(Qt::ISODate));
            }
        }
        co_await DatabaseControllerStreamLibraryOperations::updateStreamBook(*row->streamBookId, fields);
        if (self) {
            owner_.library().refreshCachedBookField(row->uniqueId, fields);
        }
    }
    // Told once after the loop instead of once per book.
    if (self) {
        owner_.listing().notifyRowsChanged(QStringList());
    }
    co_return marks;
}

QCoro::Task<> StreamBookServer::applyFilters(QStringList readStatuses, QStringList tags)
{
    readStatuses.removeDuplicates();
    tags.removeDuplicates();
    // Both filters are stored before the refresh, because loadSeriesBooks reads them from these
    // fields when a filtered listing is asked for.
    readStatusFilter_ = std::move(readStatuses);
    tagFilter_ = std::move(tags);
    co_await owner_.refreshFileList();
}

QCoro::Task<> StreamBookServer::clearFilters()
{
    readStatusFilter_.clear();
    tagFilter_.clear();
    co_await owner_.refreshFileList();
}

// Takes a JSON number or a numeric string: 24.9 gives 24, " 24 " gives 24, and the string "24.5"
// gives none. Zero and negative counts are passed on, so callers have to test for a positive count
// themselves.
std::optional<int> StreamBookServer::pageCountOf(const StreamBook& book)
{
    const QString text = book.md5.value_or(QString());
    if (text.isEmpty() || text == QLatin1String("null")) {
        return std::nullopt;
    }
    const QJsonDocument decoded = QJsonDocument::fromJson(text.toUtf8());
    if (!decoded.isObject()) {
        return std::nullopt;
    }
    const QJsonValue count = decoded.object().value(QStringLiteral("pageCount"));
    if (count.isDouble()) {
        const double value = count.toDouble();
        // Converting a double outside the range of int is undefined behaviour; the bound of 1e9
        // keeps the cast below valid.
        if (!std::isfinite(value) || std::abs(value) > 1e9) {
            return std::nullopt;
        }
        return int(std::trunc(value));
    }
    if (count.isString()) {
        bool ok = false;
        const int value = count.toString().trimmed().toInt(&ok);
        return ok ? std::optional<int>(value) : std::nullopt;
    }
    return std::nullopt;
}

// Pages count from 0, so the percent is scaled by the page count less one. With 200 pages, 25 % is
// 49.75 and gives page 50, and 100 % gives page 199; with 10 pages, 50 % is 4.5 and gives page 5.
// A one-page book always gives page 0.
std::optional<int> StreamBookServer::pageForPercent(const StreamBook& book, int percent)
{
    const std::optional<int> pages = pageCountOf(book);
    // Rejecting counts below 1 also keeps the upper bound of the last clamp from falling under its
    // lower bound, which std::clamp does not allow.
    if (!pages || *pages <= 0) {
        return std::nullopt;
    }
    const int clamped = std::clamp(percent, 0, 100);
    const double page = std::round(clamped / 100.0 * double(*pages - 1)); // halves away from zero
    return std::clamp(int(page), 0, *pages - 1);
}

QCoro::Task<> StreamBookServer::syncReadPercent(StreamBook book, int percent, bool completed)
{
    const std::optional<int> page = pageForPercent(book, percent);
    // Without a known page count a percent cannot be turned into a page, so the position is
    // dropped and a pending one is left alone.
    if (!page) {
        co_return;
    }
    co_await syncReadProgress(std::move(book), *page, completed);
}

QCoro::Task<int> StreamBookServer::markBooks(QList<StreamBook> books, bool read)
{
    const std::shared_ptr<CloudInterface> connector = owner_.connector();
    auto* server = dynamic_cast<BookServerService*>(connector.get());
    if (!server) {
        co_return 0;
    }
    int failed = 0;
    for (const StreamBook& book : books) {
        // Looked at for each book just before its own request, since a new position can become
        // pending while an earlier book's request is awaited. Another book's pending position
        // stays and keeps its timer.
        if (pending_ && pending_->remotePath == book.remotePath) {
            // The mark is the newer word: the pending page must not overwrite it.
            pending_.reset();
            timer_.stop();
        }
        try {
            if (read) {
                const std::optional<int> pages = pageCountOf(book);
                // An unknown page count sends page 0, and the completed flag alone carries the
                // mark. A book of 24 pages sends page 23.
                co_await server->updateReadProgress(book.remotePath, pages && *pages > 0 ? *pages - 1 : 0, true);
            } else if (dynamic_cast<KavitaService*>(server)) {
                // Kavita is set back to page 0, not completed; other book servers have their
                // progress record deleted. deleteReadProgress makes the same choice.
                co_await server->updateReadProgress(book.remotePath, 0, false);
            } else {
                co_await server->deleteReadProgress(book.remotePath);
            }
        } catch (...) {
            ++failed; // the others still get their mark
        }
    }
    co_return failed;
}

QCoro::Task<std::optional<StreamBook>> StreamBookServer::ensureBookRow(CloudFileInfo file)
{
    const QString key = owner_.bookKey(file.path);
    // A new row is built only when the library has none for this key and the mount has a numeric
    // id. It goes into the library before ensureStreamBookInDatabase is called, which is given
    // nothing but the key.
    if (!owner_.library().row(key) && owner_.mount() && owner_.mount()->numericId()) {
        StreamBook book = owner_.placeholderRow(file);
        book.name = StreamBookController::komgaEntryTitle(file);
        if (!file.serverAuthor.isEmpty()) {
            book.author = file.serverAuthor;
        }
        book.readPercent = StreamBookController::komgaReadPercent(file);
        book.lastRead = file.readPage ? QString::number(*file.readPage) : QStringLiteral("null");
        book.readStatus = StreamBookController::komgaReadStatus(file);
        book.md5 = StreamBookController::komgaServerMetadata(file).value_or(QStringLiteral("null"));
        book.remotePath = file.path;
        owner_.library().putRow(book);
    }
    QPointer<StreamBookServer> self(this);
    std::optional<StreamBook> row = co_await owner_.library().ensureStreamBookInDatabase(key);
    // A row kept from before takes what the server lists now.
    if (self && row && (!file.serverId.isEmpty() || !file.serverTitle.isEmpty())) {
        co_await syncBookFields(*row, file);
        if (self) {
            // syncBookFields works on a copy, so the row is read again to return the updated
            // fields; if the library no longer has it, the earlier row is returned.
            row = owner_.library().row(key).value_or(*row);
        }
    }
    co_return row;
}


// ---- reading progress ------------------------------------------------------------------------

QCoro::Task<> StreamBookServer::syncReadProgress(StreamBook book, int page, bool completed)
{
    if (!owner_.connectedBookServer()) {
        co_return;
    }
    // There is one pending slot, so another book's position must leave it before this one is
    // stored, or it would be lost. For the same book the new page simply replaces the old: pages
    // 3, 4 and 5 turned within 500 ms lead to one send, of page 5.
    if (pending_ && pending_->remotePath != book.remotePath) {
        const PendingProgress other = *pending_;
        pending_.reset();
        launchDetached(send(other), QStringLiteral("Book server progress"));
    }
    pending_ = PendingProgress{book.remotePath, page, completed};
    timer_.start(); // restarted by every change: one send per pause
}

QCoro::Task<> StreamBookServer::deleteReadProgress(StreamBook book)
{
    const std::shared_ptr<CloudInterface> connector = owner_.connector();
    auto* server = dynamic_cast<BookServerService*>(connector.get());
    if (!server) {
        co_return;
    }
    // A position still waiting for the timer would otherwise be sent after the deletion and bring
    // the progress back.
    if (pending_ && pending_->remotePath == book.remotePath) {
        pending_.reset();
        timer_.stop();
    }
    try {
        if (dynamic_cast<KavitaService*>(server)) {
            co_await server->updateReadProgress(book.remotePath, 0, false);
        } else {
            co_await server->deleteReadProgress(book.remotePath);
        }
    } catch (...) {
        // The local row keeps its own reading state whatever the server says.
    }
}

QCoro::Task<> StreamBookServer::flushReadProgress()
{
    timer_.stop();
    if (pending_) {
        const PendingProgress progress = *pending_;
        // The slot is emptied before the send starts, so the same position cannot go out twice and
        // a position arriving during the wait finds the slot free.
        pending_.reset();
        launchDetached(send(progress), QStringLiteral("Book server progress"));
    }
    // Every send queued before this one has reached the server, or failed, once it ends.
    std::function<QCoro::Task<>()> nothing = []() -> QCoro::Task<> { co_return; };
    // QCoro tasks start running when called, so the send above has already joined the chain when
    // this empty job is queued behind it. Waiting for the empty job therefore waits for that send
    // too.
    co_await sends_.run<void>(std::move(nothing));
}

QCoro::Task<> StreamBookServer::send(PendingProgress progress)
{
    const std::shared_ptr<CloudInterface> connector = owner_.connector();
    if (!dynamic_cast<BookServerService*>(connector.get())) {
        co_return;
    }
    // The job keeps the connector that was current when the position was queued. However long it
    // waits in the chain, it goes to that server, even after the owner has connected to another
    // one.
    std::function<QCoro::Task<>()> job = [connector, progress]() { return sendRequest(connector, progress); };
    co_await sends_.run<void>(std::move(job));
}

// Static, with its arguments held by value, so a request under way does not depend on this object.
// The static_cast relies on send having checked the connector's type.
QCoro::Task<> StreamBookServer::sendRequest(std::shared_ptr<CloudInterface> connector, PendingProgress progress)
{
    try {
        co_await static_cast<BookServerService*>(connector.get())
            ->updateReadProgress(progress.remotePath, progress.page, progress.completed);
    } catch (...) {
        // Never fails, so the chain never breaks.
    }
}
