#pragma once

#include "app/model/cloud_file_info.h"
#include "app/model/cloud_mount.h"
#include "app/model/stream_book.h"

#include <QList>
#include <QString>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

// What the details page of a remote book needs of the mounts: its stored rows, tags and
// series, the stream cache and the stream library's cached rows. The mounts install the
// real one; until then none is installed and a remote page loads nothing of its own.
class BookInfoStreamServices {
public:
    virtual ~BookInfoStreamServices() = default;

    static BookInfoStreamServices* installed();
    static void install(std::shared_ptr<BookInfoStreamServices> services);

    // The StreamTags rows of the book, in its library.
    virtual QCoro::Task<QList<QVariantMap>> getStreamTagsByBookId(qint64 streamBookId) = 0;
    // The book's series in its library ("series_id", "series_name"), if any.
    virtual QCoro::Task<std::optional<QVariantMap>> getStreamSeriesByBookId(qint64 streamBookId) = 0;
    virtual QCoro::Task<QList<QVariantMap>> queryStreamBookByUniqueId(QString uniqueId) = 0;
    virtual QCoro::Task<> updateStreamBook(qint64 streamBookId, QVariantMap values) = 0;
    virtual std::optional<StreamBook> getCachedMetadata(const QString& uniqueId) const = 0;
    virtual std::optional<QString> refreshCoverPath(const QString& uniqueId) = 0;
    virtual void updateCachedThemeColor(const QString& uniqueId, const QString& colour) = 0;
    // The cached file of the book in the selected mount's stream cache; none when no
    // mount is connected or nothing is cached.
    virtual std::optional<QString> cachedFilePath(const QString& uniqueId, const QString& type) = 0;
    virtual QString defaultOpenModeForStreamFile(const CloudFileInfo& file, const std::optional<CloudMount>& mount,
                                                 const std::optional<StreamBook>& row) = 0;
    // The server's description of a series folder; none when it has none.
    virtual QCoro::Task<std::optional<CloudFileInfo>> loadKomgaSeriesInfo(CloudFileInfo seriesFolder) = 0;
};
