#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

// What the import side needs of a local RAR file. Each operation opens its own
// RarArchiveReader on the file and closes it before it returns, also after a failure.
class LocalRarExtractor {
public:
    using Progress = std::function<void(int done, int total)>;

    // Every entry written under destination; links, root escapes and paths outside it are refused.
    static QCoro::Task<void> extractToDirectoryWithProgress(QString archivePath, QString destination,
                                                            std::optional<QString> password,
                                                            Progress onProgress = {});
    // True when an entry or the headers are encrypted.
    static QCoro::Task<bool> hasEncryptedEntries(QString archivePath);
    // True when the test entry decodes with password; false on a password error.
    static QCoro::Task<bool> validatePassword(QString archivePath, QString password);
};
