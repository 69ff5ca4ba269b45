#pragma once

#include "app/model/stream_book.h"
#include "app/service/cloud/cloud_file_info.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class CloudInterface;
class StreamCacheService;
class StreamComicReaderService;

// Opens a remote comic for the comic reader: a page source made for the book's kind and
// initialised, with the password of an encrypted archive found (the one kept for the book,
// then the password library, then the user). The caller hands the source to the reader,
// which disposes of it; an abandoned opening (a declined password) ends with
// StreamComicCancelledException.
//
// By kind: "epub" reads its spine's images, "mobi"/"azw"/"azw3"/"azw4" its image records,
// "zip"/"cbz"/"rar"/"cbr" the archive's images by ranges, "7z"/"cb7" is downloaded into the
// stream cache and extracted there first, and an image folder reads its listed images (or
// the list kept in "stream_cache/K_images.json").
class StreamComicOpener {
public:
    struct Request {
        std::shared_ptr<CloudInterface> cloud;
        StreamBook book;
        // The stream cache of the mount; none for a catalogue server's book.
        std::shared_ptr<StreamCacheService> cache;
        // The listing's modification time: with the size it forms the revision.
        QDateTime modifiedTime;
        QString hostName;
        // Any server but Komga and Kavita.
        bool ignoreKindleMagnificationImages = true;
        // An image-folder comic: its images and folder (the list file wins when kept).
        std::optional<QList<CloudFileInfo>> folderImages;
        QString folderPath;
        std::function<void(int done, int total)> onProgress;
    };

    static QCoro::Task<std::shared_ptr<StreamComicReaderService>> open(Request request);

    // "SIZE:MILLISECONDS" of the listed file.
    static QString revisionOf(qint64 size, const QDateTime& modified);
    // The password kept for the book; empty when none.
    static QCoro::Task<QString> storedPassword(StreamBook book);
};
