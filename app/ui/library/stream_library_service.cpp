#include "app/ui/library/stream_library_service.h"

std::optional<StreamBook> StreamLibraryService::row(const QString& key) const
{
    const auto it = rows_.constFind(key);
    return it == rows_.cend() ? std::nullopt : std::optional<StreamBook>(*it);
}

QCoro::Task<std::optional<StreamBook>> StreamLibraryService::ensureStreamBookInDatabase(QString key)
{
    std::optional<StreamBook> found;
    if (refused_.contains(key)) {
        co_return found;
    }
    found = row(key);
    if (!found || !found->streamBookId) {
        StreamBook made = found.value_or(StreamBook{});
        made.uniqueId = key;
        qint64 id = nextId_;
        for (const StreamBook& other : rows_) {
            id = std::max(id, other.streamBookId.value_or(0) + 1);
        }
        made.streamBookId = id;
        nextId_ = id + 1;
        rows_.insert(key, made);
        found = made;
    }
    co_return found;
}

namespace {

void merge(StreamBook& book, const QVariantMap& fields)
{
    for (auto [column, field] : {std::pair{"readStatus", &StreamBook::readStatus},
                                 std::pair{"finishedDate", &StreamBook::finishedDate},
                                 std::pair{"lastTime", &StreamBook::lastTime},
                                 std::pair{"name", &StreamBook::name},
                                 std::pair{"author", &StreamBook::author},
                                 std::pair{"describe", &StreamBook::describe},
                                 std::pair{"review", &StreamBook::review}}) {
        const QString key = QString::fromLatin1(column);
        if (fields.contains(key)) {
            book.*field = fields.value(key).toString();
        }
    }
    if (fields.contains(QStringLiteral("rating"))) {
        book.rating = fields.value(QStringLiteral("rating")).toDouble();
    }
}

} // namespace

QCoro::Task<> StreamLibraryService::updateStreamBook(qint64 streamBookId, QVariantMap fields)
{
    for (StreamBook& book : rows_) {
        if (book.streamBookId == streamBookId) {
            merge(book, fields);
        }
    }
    co_return;
}

void StreamLibraryService::refreshCachedBookField(QString key, QVariantMap fields)
{
    const auto it = rows_.find(key);
    if (it != rows_.end()) {
        merge(*it, fields);
    }
    if (onChanged_) {
        onChanged_();
    }
}

QCoro::Task<> StreamLibraryService::syncKomgaReadPercent(StreamBook, int, bool)
{
    co_return;
}

QCoro::Task<> StreamLibraryService::deleteKomgaReadProgress(StreamBook)
{
    co_return;
}

QCoro::Task<bool> StreamLibraryService::deleteMountedBookFile(std::optional<StreamBook>, MountedEntry entry)
{
    bool removed = rows_.remove(entry.uniqueId) > 0;
    if (onDeleted_ && onDeleted_(entry)) {
        removed = true;
    }
    co_return removed;
}
