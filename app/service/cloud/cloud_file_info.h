#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

// One entry of a mount's listing: a file or a folder. File stores fill the first block
// and `revision`; catalogue servers fill the rest as their connectors say.
struct CloudFileInfo {
    QString name;
    QString path; // what the connector takes back for this entry; pass it on unchanged
    bool isFolder = false;
    qint64 size = 0;          // bytes; 0 when unknown (folders of most stores)
    QDateTime modifiedTime;   // invalid when the listing gave none
    bool isICloudItem = false;      // no store of this build sets it
    bool isICloudDownloaded = true;
    QString revision; // the store's version tag of the content (WebDAV ETag), empty when none

    // Catalogue entries: title and author as listed (empty when none), and a book server's own.
    QString title;
    QString author;
    QString summary;
    QString coverUrl;
    QString thumbnailUrl; // preferred over coverUrl for a thumbnail
    QString serverItemType; // "book", "series" or "library"
    QString serverId;
    QString serverTitle;
    QString serverAuthor;
    QString serverSummary;
    // A book server's own: the book's series and library, and its tag names.
    QString seriesId;
    QString libraryId;
    QString seriesTitle;
    QStringList tagNames;
    std::optional<int> pageCount;
    std::optional<int> readPage;
    std::optional<bool> readCompleted;
    std::optional<double> numberSort;
    QString serverMetadata; // JSON object text the stream library stores for the book
    QString bookType;

    // The one derivation: this record with another name and/or size.
    CloudFileInfo copyWith(std::optional<QString> newName, std::optional<qint64> newSize = std::nullopt) const
    {
        CloudFileInfo copy = *this;
        if (newName) {
            copy.name = *newName;
        }
        if (newSize) {
            copy.size = *newSize;
        }
        return copy;
    }
};
