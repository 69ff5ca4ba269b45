// Book-server series: where the stream library stands in the server's virtual tree, the
// order of a library's series, the books of one series, the listing filters and the
// reading progress a server hears of in percent or as marks.
#include "app/page_controller/stream_library/stream_book_controller.h"

#include "app/database_controller/database_controller_stream_library_operations.h"
#include "app/database_controller/sub_series_operations.h"
#include "app/generated/l10n.h"
#include "app/service/archive/natural_sort.h"
#include "app/service/main_controller.h"
#include "platform/controller_registry.h"
#include "platform/file_system_error.h"
#include "platform/tarvo_error.h"
#include "app/service/cloud/book_server_service.h"
#include "app/service/cloud/kavita_service.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

namespace {

QString streamSeriesIdOf(const CloudFileInfo& entry)
{
    return !entry.seriesId.isEmpty() ? entry.seriesId : entry.serverId;
}

std::optional<QString> streamSeriesLibraryOf(const CloudFileInfo& entry)
{
    return entry.libraryId.isEmpty() ? std::nullopt : std::optional<QString>(entry.libraryId);
}


} // namespace

QString StreamBookController::komgaSeriesIdFromPath(const QString& path)
{
    const QString normal = normalizeKomgaVirtualPath(path);
    static const QString prefix = QStringLiteral("/series/");
    return normal.startsWith(prefix) ? normal.mid(prefix.size()) : QString();
}

bool StreamBookController::isKomgaFollowCloudLibrary(const CloudMount& mount)
{
    return mount.isBookServer() && mount.libraryType == QLatin1String("server");
}

QString StreamBookController::komgaEntryTitle(const CloudFileInfo& entry)
{
    if (!entry.serverTitle.isEmpty()) {
        return entry.serverTitle;
    }
    return !entry.title.isEmpty() ? entry.title : entry.name;
}


QCoro::Task<std::optional<CloudFileInfo>> StreamBookController::loadKomgaSeriesInfo(CloudFileInfo series)
{
    const std::shared_ptr<CloudInterface> connector = connector_;
    auto* server = dynamic_cast<BookServerService*>(connector.get());
    const QString id = streamSeriesIdOf(series);
    if (!server || id.isEmpty()) {
        co_return std::nullopt;
    }
    const std::optional<CloudFileInfo> info = co_await server->getSeriesInfo(id, streamSeriesLibraryOf(series));
    co_return info;
}

QCoro::Task<QList<CloudFileInfo>> StreamBookController::loadKomgaSeriesBooks(CloudFileInfo series, CloudMount mount,
                                                                             bool applyFilters, CancelToken token)
{
    Q_UNUSED(mount);
    QPointer<StreamBookController> self(this);
    const std::shared_ptr<CloudInterface> connector = connector_;
    auto* server = dynamic_cast<BookServerService*>(connector.get());
    const QString id = streamSeriesIdOf(series);
    QList<CloudFileInfo> books;
    if (!server || id.isEmpty()) {
        co_return books;
    }
    const QStringList statuses = applyFilters ? komgaReadStatusFilter_ : QStringList();
    const QStringList tags = applyFilters ? komgaTagFilter_ : QStringList();
    books = co_await server->listBooks(id, statuses, tags, token);
    token.throwIfCancelled();
    if (self) {
        co_await loadCachedMetadataForFiles(books);
    }
    co_return books;
}

QCoro::Task<std::optional<CloudFileInfo>> StreamBookController::loadLatestReadKomgaSeriesBook(CloudFileInfo series,
                                                                                              CloudMount mount,
                                                                                              CancelToken token)
{
    Q_UNUSED(mount);
    QPointer<StreamBookController> self(this);
    const std::shared_ptr<CloudInterface> connector = connector_;
    auto* server = dynamic_cast<BookServerService*>(connector.get());
    const QString id = streamSeriesIdOf(series);
    if (!server || id.isEmpty()) {
        co_return std::nullopt;
    }
    const std::optional<CloudFileInfo> book = co_await server->getLatestReadBookInSeries(id, token);
    if (book && self) {
        QList<CloudFileInfo> listed;
        listed.append(*book);
        co_await loadCachedMetadataForFiles(listed);
    }
    co_return book;
}

QCoro::Task<> StreamBookController::refetchKomgaSeriesInfo(CloudFileInfo series)
{
    QPointer<StreamBookController> self(this);
    if (!bookServer()) {
        co_return;
    }
    const std::optional<CloudMount> mount = mount_;
    const QString key = bookKey(series.path);
    const std::optional<CloudFileInfo> fresh = co_await loadKomgaSeriesInfo(series);
    if (!self) {
        co_return;
    }
    CloudFileInfo entry = series;
    if (fresh) {
        listing_.replaceEntry(series.path, *fresh);
        entry = *fresh;
    }
    if (mount) {
        co_await folderCovers_.refetchSeriesCover(key, entry, *mount);
        if (!self) {
            co_return;
        }
    }
    listing_.notifyEntriesReset();
    listing_.notifyCoverChanged(key);
}

QCoro::Task<std::optional<QString>> StreamBookController::fetchKomgaBookCover(QString bookKey, CloudFileInfo book)
{
    QPointer<StreamBookController> self(this);
    std::optional<QString> path;
    const StreamMetadataResult metadata = co_await metadataFromCloudFile(book, CancelToken());
    if (!self || !metadata.coverBytes || !metadata.coverExtension) {
        co_return path;
    }
    const std::optional<SavedCover> saved = co_await saveStreamCover(bookKey, *metadata.coverBytes, metadata.coverExtension);
    if (self && saved) {
        path = getCoverPath(bookKey);
    }
    co_return path;
}

QCoro::Task<> StreamBookController::syncKomgaBookFields(StreamBook book, CloudFileInfo entry)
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
        const QString metadata = komgaServerMetadata(entry).value_or(QStringLiteral("null"));
        if (metadata != book.md5.value_or(QString())) {
            changes.insert(QStringLiteral("md5"), metadata);
        }
    }
    if (changes.isEmpty()) {
        co_return;
    }
    QPointer<StreamBookController> self(this);
    co_await DatabaseControllerStreamLibraryOperations::updateStreamBook(*book.streamBookId, changes);
    if (self) {
        library_.refreshCachedBookField(book.uniqueId, changes);
    }
}

QCoro::Task<> StreamBookController::syncKavitaTextReadPercent(StreamBook book, int percent, bool completed)
{
    const std::shared_ptr<CloudInterface> connector = connector_;
    if (!dynamic_cast<KavitaService*>(connector.get()) || !mount_ || book.mountId != mount_->numericId().value_or(-1)) {
        co_return;
    }
    co_await syncKomgaReadPercent(std::move(book), percent, completed);
}

QCoro::Task<StreamBookController::SeriesMarks> StreamBookController::markKomgaSeries(CloudFileInfo series, bool read)
{
    QPointer<StreamBookController> self(this);
    SeriesMarks marks;
    if (!bookServer() || !mount_) {
        co_return marks;
    }
    const CloudMount mount = *mount_;
    const QList<CloudFileInfo> books = co_await loadKomgaSeriesBooks(series, mount, false, CancelToken());
    marks.total = int(books.size());
    for (const CloudFileInfo& entry : books) {
        if (!self) {
            co_return marks;
        }
        const std::optional<StreamBook> row = co_await ensureKomgaBookRow(entry);
        if (!self) {
            co_return marks;
        }
        QList<StreamBook> one;
        one.append(row.value_or(createPlaceholderStreamBook(entry, bookKey(entry.path))));
        // One request per book: the books marked before a failure stay marked.
        const int failed = co_await markKomgaBooks(one, read);
        if (!self) {
            co_return marks;
        }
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
            if (row->finishedDate.isEmpty()) {
                fields.insert(QStringLiteral("finishedDate"), QDateTime::currentDateTime().toString(Qt::ISODate));
            }
        }
        co_await DatabaseControllerStreamLibraryOperations::updateStreamBook(*row->streamBookId, fields);
        if (self) {
            library_.refreshCachedBookField(row->uniqueId, fields);
        }
    }
    if (self) {
        listing_.notifyRowsChanged(QStringList());
    }
    co_return marks;
}

QCoro::Task<> StreamBookController::applyKomgaFilters(QStringList readStatuses, QStringList tags)
{
    readStatuses.removeDuplicates();
    tags.removeDuplicates();
    komgaReadStatusFilter_ = std::move(readStatuses);
    komgaTagFilter_ = std::move(tags);
    co_await refreshFileList();
}

QCoro::Task<> StreamBookController::clearKomgaFilters()
{
    komgaReadStatusFilter_.clear();
    komgaTagFilter_.clear();
    co_await refreshFileList();
}

std::optional<int> StreamBookController::komgaPageCountFromBook(const StreamBook& book)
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

std::optional<int> StreamBookController::komgaPageForPercent(const StreamBook& book, int percent)
{
    const std::optional<int> pages = komgaPageCountFromBook(book);
    if (!pages || *pages <= 0) {
        return std::nullopt;
    }
    const int clamped = std::clamp(percent, 0, 100);
    const double page = std::round(clamped / 100.0 * double(*pages - 1)); // halves away from zero
    return std::clamp(int(page), 0, *pages - 1);
}

QCoro::Task<> StreamBookController::syncKomgaReadPercent(StreamBook book, int percent, bool completed)
{
    const std::optional<int> page = komgaPageForPercent(book, percent);
    if (!page) {
        co_return;
    }
    co_await syncKomgaReadProgress(std::move(book), *page, completed);
}

QCoro::Task<int> StreamBookController::markKomgaBooks(QList<StreamBook> books, bool read)
{
    const std::shared_ptr<CloudInterface> connector = connector_;
    auto* server = dynamic_cast<BookServerService*>(connector.get());
    if (!server) {
        co_return 0;
    }
    int failed = 0;
    for (const StreamBook& book : books) {
        if (pendingProgress_ && pendingProgress_->remotePath == book.remotePath) {
            // The mark is the newer word: the pending page must not overwrite it.
            pendingProgress_.reset();
            progressTimer_.stop();
        }
        try {
            if (read) {
                const std::optional<int> pages = komgaPageCountFromBook(book);
                co_await server->updateReadProgress(book.remotePath, pages && *pages > 0 ? *pages - 1 : 0, true);
            } else if (dynamic_cast<KavitaService*>(server)) {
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

QCoro::Task<std::optional<StreamBook>> StreamBookController::ensureKomgaBookRow(CloudFileInfo file)
{
    const QString key = bookKey(file.path);
    if (!library_.row(key) && mount_ && mount_->numericId()) {
        StreamBook book = placeholderRow(file);
        book.name = komgaEntryTitle(file);
        if (!file.serverAuthor.isEmpty()) {
            book.author = file.serverAuthor;
        }
        book.readPercent = komgaReadPercent(file);
        book.lastRead = file.readPage ? QString::number(*file.readPage) : QStringLiteral("null");
        book.readStatus = komgaReadStatus(file);
        book.md5 = komgaServerMetadata(file).value_or(QStringLiteral("null"));
        book.remotePath = file.path;
        library_.putRow(book);
    }
    QPointer<StreamBookController> self(this);
    std::optional<StreamBook> row = co_await library_.ensureStreamBookInDatabase(key);
    // A row kept from before takes what the server lists now.
    if (self && row && (!file.serverId.isEmpty() || !file.serverTitle.isEmpty())) {
        co_await syncKomgaBookFields(*row, file);
        if (self) {
            row = library_.row(key).value_or(*row);
        }
    }
    co_return row;
}

QCoro::Task<> StreamBookController::deleteSubSeriesAndBooks(qint64 seriesId, std::optional<qint64> subSeriesId)
{
    co_await deleteSeriesBooks(seriesId, true, subSeriesId);
}

QCoro::Task<> StreamBookController::deleteSeriesBooks(qint64 seriesId, bool subSeriesOnly, std::optional<qint64> subSeriesId)
{
    if (!canDeleteMountedFiles()) {
        throw StateError(QStringLiteral("Current mount does not support file deletion"));
    }
    QPointer<StreamBookController> self(this);
    SqlRows rows;
    if (subSeriesOnly) {
        rows = co_await SubSeriesOperations::querySubSeriesMembers(seriesId, subSeriesId, true);
    } else {
        rows = co_await DatabaseControllerStreamLibraryOperations::queryStreamSeriesBooks(seriesId);
    }
    auto* main = ControllerRegistry::instance().tryFind<MainController>();
    const S& texts = S::texts();
    if (main) {
        main->loadingUpdate(texts.deleting(), texts.preparingDeletion());
    }
    std::exception_ptr failure;
    try {
        const int count = int(rows.size());
        for (int i = 0; i < count && self; ++i) {
            if (main) {
                main->loadingUpdate(texts.deleting(), texts.deletingBooks() + QStringLiteral(" （") + QString::number(i + 1) +
                                                          QLatin1Char('/') + QString::number(count) + QStringLiteral("）"));
            }
            const StreamBook book = StreamBook::fromMap(rows[i]);
            // A local folder's book whose file is gone is forgotten by the look-up itself.
            const std::optional<CloudFileInfo> entry = co_await resolveStreamFileInfo(book);
            if (!self || !entry) {
                continue;
            }
            const std::optional<StreamBook> stored = book;
            const bool deleted = co_await deleteMountedBookFile(stored, *entry);
            if (!deleted) {
                throw FileSystemError(QStringLiteral("Failed to delete series book"), entry->path);
            }
        }
        if (self) {
            if (subSeriesOnly) {
                co_await SubSeriesOperations::dissolveSubSeries(seriesId, subSeriesId, true, true);
            } else {
                co_await DatabaseControllerStreamLibraryOperations::deleteStreamSeries(seriesId);
            }
        }
        if (self) {
            co_await refreshFileList();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (main) {
        main->loadingEnd();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}
