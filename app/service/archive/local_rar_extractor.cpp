#include "app/service/archive/local_rar_extractor.h"

#include "app/service/archive/rar_archive_exception.h"
#include "app/service/archive/rar_archive_reader.h"

#include <exception>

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

QCoro::Task<void> LocalRarExtractor::extractToDirectoryWithProgress(QString archivePath, QString destination,
                                                                    std::optional<QString> password,
                                                                    Progress onProgress)
{
    const std::unique_ptr<RarArchiveReader> reader = RarArchiveReader::local(archivePath);
    reader->onProgress = std::move(onProgress);
    std::exception_ptr failure;
    try {
        co_await reader->open(password);
        co_await reader->extractToDirectory(destination);
    } catch (...) {
        failure = std::current_exception();
    }
    reader->close();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

QCoro::Task<bool> LocalRarExtractor::hasEncryptedEntries(QString archivePath)
{
    const std::unique_ptr<RarArchiveReader> reader = RarArchiveReader::local(archivePath);
    std::exception_ptr failure;
    bool encrypted = false;
    try {
        const QList<RarEntry> entries = co_await reader->open();
        for (const RarEntry& entry : entries) {
            encrypted = encrypted || entry.isEncrypted;
        }
    } catch (const RarArchiveException& error) {
        if (error.kind() == RarError::passwordRequired) {
            encrypted = true;
        } else {
            failure = std::current_exception();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    reader->close();
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return encrypted;
}

QCoro::Task<bool> LocalRarExtractor::validatePassword(QString archivePath, QString password)
{
    const std::unique_ptr<RarArchiveReader> reader = RarArchiveReader::local(archivePath);
    std::exception_ptr failure;
    bool valid = false;
    try {
        const QList<RarEntry> entries = co_await reader->open(password);
        // Decoding the whole entry checks its checksum, which proves the password.
        co_await reader->readEntry(passwordTestEntry(entries));
        valid = true;
    } catch (const RarArchiveException& error) {
        if (error.kind() != RarError::passwordRequired && error.kind() != RarError::passwordOrCorrupt) {
            failure = std::current_exception();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    reader->close();
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return valid;
}
