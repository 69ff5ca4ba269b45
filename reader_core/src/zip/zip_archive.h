#pragma once

#include "platform/random_access_file.h"
#include "reader_core/src/zip/zip_entry.h"

#include <QByteArray>
#include <QList>

#include <functional>
#include <optional>

// A ZIP file read through its central directory (ZIP64 included), with stored and deflated
// entries checked against their recorded size and CRC-32. Used on one thread at a time.
class ZipArchive {
public:
    // Lets a format mend the raw central directory before it is parsed.
    using DirectoryFilter = std::function<QByteArray(const QByteArray&)>;

    // FormatError when the file is no ZIP archive or its directory is broken.
    static ZipArchive open(const QString& path, const DirectoryFilter& filter = {});

    const QList<ZipEntry>& entries() const { return entries_; }
    // The whole entry, checked; ZipEntryError on any mismatch.
    QByteArray extract(const ZipEntry& entry) const;
    // Where the entry's compressed data begins and how long it is, checked against the file.
    qint64 dataOffset(const ZipEntry& entry) const;
    QByteArray readRaw(qint64 offset, qint64 count) const { return file_.read(offset, count); }
    qint64 fileLength() const { return file_.length(); }
    void close() { file_.close(); }

private:
    explicit ZipArchive(RandomAccessFile file) : file_(std::move(file)) {}

    RandomAccessFile file_;
    QList<ZipEntry> entries_;
};

namespace detail {

quint16 readLe16(const char* data);
quint32 readLe32(const char* data);
quint64 readLe64(const char* data);

} // namespace detail
