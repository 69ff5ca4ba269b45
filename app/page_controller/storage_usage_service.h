#pragma once

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

struct StorageUsageItem {
    qint64 bytes = 0;
    QString formattedSize() const;
};

// One measurement of the documents folder, item by item.
struct StorageUsageSnapshot {
    StorageUsageItem localBooks;      // "book"
    StorageUsageItem database;        // "bookData.db" and its -wal, -shm, -journal files
    StorageUsageItem localBookCovers; // "image"
    StorageUsageItem streamCovers;    // "stream_covers"
    StorageUsageItem streamBookCache; // "stream_cache", the only one that can be cleared
    StorageUsageItem fonts;           // "font"

    QList<StorageUsageItem> protectedItems() const { return {localBooks, database, localBookCovers, streamCovers, fonts}; }
    QList<StorageUsageItem> cleanableItems() const { return {streamBookCache}; }
    qint64 totalBytes() const;
};

// Measures and clears the documents folder's items. Only regular files count: symbolic
// links are neither counted nor followed. File-system failures are passed on.
class StorageUsageService {
public:
    // The documents folder by default.
    explicit StorageUsageService(QString root = {});

    QCoro::Task<StorageUsageSnapshot> loadSnapshot() const;
    // Deletes everything inside "stream_cache", first stopping reading aloud of a remote
    // book; the folder itself stays, and a missing one is no failure.
    QCoro::Task<> clearStreamBookCache() const;

    // "0 B", "1023 B", "1.00 KB", "10.0 KB", "100 KB" ... up to TB.
    static QString formatBytes(qint64 bytes);
    // The sum of the regular files under `path`; 0 when there is no folder there.
    static qint64 directorySize(const QString& path);

private:
    QString root_;
};
