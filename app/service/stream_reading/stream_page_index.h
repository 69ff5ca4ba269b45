#pragma once

#include "app/service/stream_reading/stream_archive_reader.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>

class StreamCacheService;
class StreamZipReader;

// The image range of one MOBI page: [first, end) and its type ("jpg").
struct StreamMobiRange {
    qint64 first = 0;
    qint64 end = 0;
    QString type;
    bool operator==(const StreamMobiRange&) const = default;
};

// The worked-out pages of a remote comic, saved in the stream cache (slot "parsed") under
// the book's revision and the kind of page list ("archive", "mobi", "epub:true"...), so the
// next opening of the same revision needs no range read to list them.
struct StreamPageIndex {
    QList<ZipEntry> images;
    QList<StreamArchiveFolder> directories;
    // The whole central directory, so reading a page needs no listing; none for MOBI.
    std::optional<QList<ZipEntry>> zipEntries;
    std::optional<QStringList> chapters;
    std::optional<QList<StreamMobiRange>> mobiRanges;

    // {"images", "directories", "zipEntries", "chapters", "mobiRanges"}; entries as
    // [name, flags, method, crc32, compressedSize, uncompressedSize, localHeaderOffset].
    QJsonObject toJson() const;
    // None when a value has the wrong kind or a position lies outside its list.
    static std::optional<StreamPageIndex> fromJson(const QJsonObject& data);

    static QString key(const QString& cacheRevision, const QString& kind) { return cacheRevision + QLatin1Char(':') + kind; }

    // Saving does nothing without pages. Restoring gives none when nothing is saved for
    // this revision and kind; a broken index deletes the book's reading folder first.
    static QCoro::Task<> save(StreamCacheService& cache, QString uniqueId, QString cacheRevision, QString kind,
                              StreamPageIndex index);
    static QCoro::Task<std::optional<StreamPageIndex>> restore(StreamCacheService& cache, QString uniqueId,
                                                              QString cacheRevision, QString kind);

    // The pages of a ZIP or CBZ comic: restored when saved for this revision (the reader
    // then gets the saved central directory), else listed through the reader and saved.
    static QCoro::Task<StreamPageIndex> loadArchivePages(StreamZipReader& reader, StreamCacheService* cache,
                                                         QString uniqueId, QString cacheRevision);
};
