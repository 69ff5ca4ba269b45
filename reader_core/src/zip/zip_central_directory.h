#pragma once

#include "reader_core/src/zip/zip_entry.h"

#include <QByteArray>
#include <QList>

#include <functional>
#include <limits>

class RandomAccessFile;

// The one reader of ZIP central directories (ZIP64 included), for EPUB containers and comic
// archives alike. Every size and offset is checked against the file before it is read.
struct ZipCentralDirectory {
    // Lets a format mend the raw directory before it is parsed.
    using Filter = std::function<QByteArray(const QByteArray&)>;

    // FormatError (with the path) when the file has no end record, unusable ZIP64 records,
    // or a directory outside the file or larger than `maxBytes`.
    static ZipCentralDirectory read(const RandomAccessFile& file, const QString& path, qint64 maxBytes,
                                    const Filter& filter = {});

    // The records of a directory already in memory, which starts at `directoryOffset` of
    // its file. The walk stops after `maxEntries` records, with tooManyEntries set.
    static ZipCentralDirectory parse(const QByteArray& directory, qint64 directoryOffset,
                                     qsizetype maxEntries = std::numeric_limits<qsizetype>::max());

    // The name of a record: the Info-ZIP Unicode Path field (0x7075) when it matches the
    // stored name; UTF-8 when bit 11 says so; else ASCII, valid non-ASCII UTF-8 (what
    // Info-ZIP writes on Linux without the flag), GBK, and Latin-1 in that order.
    static QString decodeName(const QByteArray& raw, quint16 flags, const char* extra, qsizetype extraLength);

    // In directory order.
    QList<ZipEntry> entries;
    // A damaged record ended the walk; the entries before it are kept.
    bool truncated = false;
    // More records than the parse was allowed to take.
    bool tooManyEntries = false;
    qint64 directoryOffset = 0;
};
