#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

// What the import side needs of a local RAR file. Each operation opens the archive on the
// thread pool, and leaves nothing open when it returns.
class LocalRarExtractor {
public:
    using Progress = std::function<void(int done, int total)>;

    // Every entry written under destination; links, root escapes and paths outside it are refused.
    static QCoro::Task<void> extractToDirectoryWithProgress(QString archivePath, QString destination,
                                                            std::optional<QString> password,
                                                            Progress onProgress = {});
    static QCoro::Task<bool> hasEncryptedEntries(QString archivePath);
    static QCoro::Task<bool> validatePassword(QString archivePath, QString password);

    // The same, blocking, for callers already on a worker thread.
    static void extractSync(const QString& archivePath, const QString& destination, const QString& password,
                            const Progress& onProgress);
    static bool hasEncryptedEntriesSync(const QString& archivePath);
    static bool validatePasswordSync(const QString& archivePath, const QString& password);
};
