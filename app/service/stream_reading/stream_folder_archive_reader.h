#pragma once

#include "app/service/stream_reading/stream_archive_reader.h"

// An archive already extracted into a folder of the stream cache (a 7z comic), read as
// the archive readers read one on a server: entries by their path below the folder.
// Symbolic links are skipped, and the walk and each read are bounded.
class StreamFolderArchiveReader : public StreamArchiveReader {
public:
    explicit StreamFolderArchiveReader(QString folder) : folder_(std::move(folder)) {}

    // Entries past this many are not listed.
    static constexpr int mostEntries = 20000;
    // A larger file is not read.
    static constexpr qint64 largestEntry = 64LL << 20;

    QCoro::Task<QList<ZipEntry>> getEntries() override;
    QCoro::Task<std::optional<QByteArray>> readEntry(ZipEntry entry, bool rethrowDecodeErrors = false) override;
    QCoro::Task<QList<std::optional<QByteArray>>> readEntries(QList<ZipEntry> entries) override;
    void setPassword(std::optional<QString>) override {}

private:
    QString folder_;
};
