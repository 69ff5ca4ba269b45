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

QCoro::Task<> StreamLibraryService::updateStreamBook(qint64 streamBookId, QVariantMap fields)
{
    for (StreamBook& book : rows_) {
        if (book.streamBookId == streamBookId) {
            if (fields.contains(QStringLiteral("readStatus"))) {
                book.readStatus = fields.value(QStringLiteral("readStatus")).toString();
            }
            if (fields.contains(QStringLiteral("finishedDate"))) {
                book.finishedDate = fields.value(QStringLiteral("finishedDate")).toString();
            }
        }
    }
    co_return;
}

void StreamLibraryService::refreshCachedBookField(QString, QVariantMap) {}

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
    const bool removed = rows_.remove(entry.uniqueId) > 0;
    co_return removed;
}
