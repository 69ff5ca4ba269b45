#pragma once

#include <qcoro/qcorotask.h>

#include <QString>

#include <chrono>
#include <memory>

class QLockFile;

// Turns among the processes that write one keychain entry. A write reads the entry, changes
// it and writes it back whole, so two processes writing at once (two libraries open, or a
// token refreshed in each) would each drop what the other added. The turn is a lock file in
// the user's cache folder, named after the entry; a process that died holding it loses it.
class KeychainEntryLock {
public:
    // The turn, held until the lock is destroyed; none when the folder cannot hold a lock
    // or another process has kept it past `patience` (the write then goes on as before).
    static QCoro::Task<std::unique_ptr<QLockFile>> take(QString service, QString key,
                                                        std::chrono::milliseconds patience = std::chrono::seconds(10));
    // Where the lock of an entry lives; empty without a cache folder.
    static QString path(const QString& service, const QString& key);
};
