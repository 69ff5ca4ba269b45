#include "app/service/archive/local_rar_extractor.h"

#include "app/service/archive/rar_archive_exception.h"
#include "app/service/archive/rar_archive_reader.h"

#include <algorithm>

namespace {

// The test entry of a password check: the first encrypted file, else the first file.
int passwordTestEntry(const QList<RarEntry>& entries)
{
    int first = -1;
    for (const RarEntry& entry : entries) {
        if (!entry.isFile) {
            continue;
        }
        if (entry.isEncrypted) {
            return entry.index;
        }
        if (first < 0) {
            first = entry.index;
        }
    }
    if (first < 0) {
        throw RarArchiveException(RarError::noImages);
    }
    return first;
}

} // namespace

// Each operation's reader is closed when it goes out of scope, also when the operation fails.

QCoro::Task<void> LocalRarExtractor::extractToDirectoryWithProgress(QString archivePath, QString destination,
                                                                    std::optional<QString> password,
                                                                    Progress onProgress)
{
    const std::unique_ptr<RarArchiveReader> reader = RarArchiveReader::local(archivePath);
    reader->onProgress = std::move(onProgress);
    co_await reader->open(password);
    co_await reader->extractToDirectory(destination);
}

QCoro::Task<bool> LocalRarExtractor::hasEncryptedEntries(QString archivePath)
{
    const std::unique_ptr<RarArchiveReader> reader = RarArchiveReader::local(archivePath);
    try {
        const QList<RarEntry> entries = co_await reader->open();
        co_return std::any_of(entries.begin(), entries.end(), [](const RarEntry& entry) { return entry.isEncrypted; });
    } catch (const RarArchiveException& error) {
        // Encrypted headers cannot be listed without the password.
        if (error.kind() != RarError::passwordRequired) {
            throw;
        }
    }
    co_return true;
}

QCoro::Task<bool> LocalRarExtractor::validatePassword(QString archivePath, QString password)
{
    const std::unique_ptr<RarArchiveReader> reader = RarArchiveReader::local(archivePath);
    try {
        const QList<RarEntry> entries = co_await reader->open(password);
        // Decoding the whole entry checks its checksum, which proves the password.
        co_await reader->readEntry(passwordTestEntry(entries));
        co_return true;
    } catch (const RarArchiveException& error) {
        if (error.kind() != RarError::passwordRequired && error.kind() != RarError::passwordOrCorrupt) {
            throw;
        }
    }
    co_return false;
}
